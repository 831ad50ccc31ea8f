// Writes the Parquet reader fixtures of tests/arrow/fixtures with three
// independent writers (DuckDB, parquet-wasm over apache-arrow tables, and
// hyparquet-writer), reads each file back with a reader of the same family,
// and records what that reader saw in tests/arrow/fixtures/expected.json.
// The C++ tests read every fixture with our reader and compare.
//
// Run by hand after `npm ci --ignore-scripts` in this directory:
//   node make_fixtures.mjs
// CI never runs it; the fixtures and expected.json are committed.
import { mkdirSync, readFileSync, writeFileSync, rmSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { DuckDBInstance } from '@duckdb/node-api';
import * as arrow from 'apache-arrow';
import * as wasm from 'parquet-wasm/node';
import { parquetMetadata, parquetReadObjects } from 'hyparquet';
import { parquetWriteBuffer } from 'hyparquet-writer';

const here = dirname(fileURLToPath(import.meta.url));
const out = join(here, '..', '..', 'tests', 'arrow', 'fixtures');
mkdirSync(out, { recursive: true });

const expected = {};

// JSON-safe form of a value a peer reader returned.
function plain(v) {
  if (v === null || v === undefined) return null;
  if (typeof v === 'bigint') {
    if (v > BigInt(Number.MAX_SAFE_INTEGER) || v < BigInt(Number.MIN_SAFE_INTEGER)) throw new Error(`unsafe ${v}`);
    return Number(v);
  }
  if (typeof v === 'number' && !Number.isFinite(v)) throw new Error('non-finite value in a fixture');
  if (typeof v === 'number' || typeof v === 'string' || typeof v === 'boolean') return v;
  return String(v);
}

// ---------------------------------------------------------------- DuckDB

const duck = await (await DuckDBInstance.create(':memory:')).connect();
const duckVersion = (await duck.runAndReadAll('SELECT version()')).getRows()[0][0];

// Arrow type names of the DuckDB column types used here.
const duckToArrow = {
  BOOLEAN: 'Boolean', INTEGER: 'Int32', BIGINT: 'Int64', DOUBLE: 'Float64', FLOAT: 'Float32',
  VARCHAR: 'Utf8', UTINYINT: 'UInt8', DATE: 'Date32',
};

async function duckFile(name, select, options, note) {
  const path = join(out, name);
  rmSync(path, { force: true });
  await duck.run(`COPY (${select}) TO '${path}' (FORMAT parquet${options ? ', ' + options : ''})`);
  return path;
}

async function duckExpect(name, path, note) {
  const res = await duck.runAndReadAll(`SELECT * FROM read_parquet('${path}')`);
  const names = res.columnNames();
  const types = res.columnTypes().map((t) => t.toString());
  const rows = res.getRows();
  const repetition = Object.fromEntries(
    (await duck.runAndReadAll(`SELECT name, repetition_type FROM parquet_schema('${path}')`)).getRows());
  const groups = await duck.runAndReadAll(
    `SELECT DISTINCT row_group_id, row_group_num_rows, compression FROM parquet_metadata('${path}') ORDER BY row_group_id`);
  const columns = names.map((n, j) => ({
    name: n,
    type: duckToArrow[types[j]],
    nullable: repetition[n] === 'OPTIONAL',
    // Values of types our reader does not decode are not compared.
    values: duckToArrow[types[j]] === 'Date32' ? null : rows.map((r) => plain(r[j])),
  }));
  expected[name] = {
    writer: `DuckDB ${duckVersion}`,
    read_by: `DuckDB ${duckVersion}`,
    note,
    num_rows: rows.length,
    row_groups: groups.getRows().map((g) => Number(g[1])),
    compression: [...new Set(groups.getRows().map((g) => g[2]))],
    columns,
    metadata: [],
  };
}

async function duckError(name, path, variant, contains, note) {
  const meta = await duck.runAndReadAll(`SELECT path_in_schema, encodings, compression FROM parquet_metadata('${path}')`);
  expected[name] = {
    writer: `DuckDB ${duckVersion}`, note, error: { variant, contains },
    peer_metadata: meta.getRows().map((r) => r.map(plain)),
  };
}

// Nullable columns of every decoded type with nulls, a Date32 column that is
// carried but not decoded, low-cardinality texts (dictionary pages), and
// three row groups.
const typed = `SELECT
    CASE WHEN i % 7 = 3 THEN NULL ELSE i % 2 = 0 END AS flag,
    CASE WHEN i % 5 = 1 THEN NULL ELSE (i - 2000)::INTEGER END AS i32,
    CASE WHEN i % 6 = 2 THEN NULL ELSE (i * 1000003)::BIGINT END AS i64,
    CASE WHEN i % 4 = 0 THEN NULL ELSE (i % 251)::UTINYINT END AS u8,
    CASE WHEN i % 9 = 5 THEN NULL ELSE (i * 0.25 - 7)::FLOAT END AS f32,
    CASE WHEN i % 8 = 7 THEN NULL ELSE i * 1.0e-3 + 0.1 END AS f64,
    CASE WHEN i % 10 = 9 THEN NULL ELSE 'cat-' || (i % 4)::VARCHAR END AS label,
    'row ' || i::VARCHAR || ' \u00e9\u00df' AS text,
    DATE '2020-01-01' + (i % 30)::INTEGER AS day
  FROM range(2600) t(i)`;
let p = await duckFile('duckdb_types_snappy.parquet', typed, 'COMPRESSION snappy, ROW_GROUP_SIZE 2048');
await duckExpect('duckdb_types_snappy.parquet', p, 'nullable columns of each type, 2 row groups, dictionary texts, Snappy');
p = await duckFile('duckdb_types_uncompressed.parquet', typed, 'COMPRESSION uncompressed, ROW_GROUP_SIZE 2048');
await duckExpect('duckdb_types_uncompressed.parquet', p, 'the same table uncompressed');
// The two files hold one table; keep its values once.
if (JSON.stringify(expected['duckdb_types_uncompressed.parquet'].columns) ===
    JSON.stringify(expected['duckdb_types_snappy.parquet'].columns)) {
  delete expected['duckdb_types_uncompressed.parquet'].columns;
  expected['duckdb_types_uncompressed.parquet'].columns_as = 'duckdb_types_snappy.parquet';
}

p = await duckFile('duckdb_2500_rows.parquet',
  'SELECT i::BIGINT AS id, (i * 0.5 + 0.25)::DOUBLE AS x FROM range(2500) t(i)', 'COMPRESSION snappy');
await duckExpect('duckdb_2500_rows.parquet', p, '2500 rows in one row group: batches of 1024, 1024, 452');

p = await duckFile('duckdb_empty.parquet', 'SELECT i::BIGINT AS id, (i * 0.5)::DOUBLE AS x FROM range(0) t(i)', 'COMPRESSION snappy');
await duckExpect('duckdb_empty.parquet', p, 'no rows: no batch');

// The same small table under each codec DuckDB writes besides Snappy: a
// nullable double, an integer and dictionary texts.
const codecTable = `SELECT (i * 0.5)::DOUBLE AS x,
    CASE WHEN i % 4 = 1 THEN NULL ELSE (i * 3 - 50)::BIGINT END AS n,
    'cat-' || (i % 3)::VARCHAR AS label
  FROM range(700) t(i)`;
for (const codec of ['zstd', 'gzip', 'brotli', 'lz4_raw']) {
  const name = `duckdb_${codec}.parquet`;
  p = await duckFile(name, codecTable, `COMPRESSION ${codec}`);
  await duckExpect(name, p, `${codec.toUpperCase()} pages`);
}

p = await duckFile('duckdb_delta.parquet', 'SELECT i::BIGINT AS n FROM range(100) t(i)', 'PARQUET_VERSION V2');
await duckError('duckdb_delta.parquet', p, 'Parquet', 'DELTA_BINARY_PACKED', 'an encoding the reader does not decode');

p = await duckFile('duckdb_nested.parquet', 'SELECT [i, i + 1] AS pair FROM range(10) t(i)', '');
await duckError('duckdb_nested.parquet', p, 'Parquet', "'pair'", 'a nested (list) column');

// ---------------------------------------------------------------- parquet-wasm over apache-arrow

function arrowTypeName(t) {
  // Arrow's names as our reader prints them.
  if (arrow.DataType.isDictionary(t)) return `Dictionary(${arrowTypeName(t.indices)}, ${arrowTypeName(t.dictionary)})`;
  const s = t.toString();
  return { Bool: 'Boolean' }[s] ?? s;
}

function wasmExpect(name, bytes, note) {
  const table = arrow.tableFromIPC(wasm.readParquet(bytes).intoIPCStream());
  const columns = table.schema.fields.map((f) => ({
    name: f.name,
    type: arrowTypeName(f.type),
    nullable: f.nullable,
    values: Array.from({ length: table.numRows }, (_, i) => plain(table.getChild(f.name).get(i))),
  }));
  // The reader keeps schema metadata in a hash map: its order is not the
  // file's, so the entries are recorded sorted by key.
  const schemaMeta = [...table.schema.metadata.entries()].sort((a, b) => (a[0] < b[0] ? -1 : 1));
  expected[name] = {
    writer: 'parquet-wasm 0.8.0 (apache-arrow 21.2.0 tables)',
    read_by: 'parquet-wasm 0.8.0 + apache-arrow 21.2.0',
    note,
    num_rows: table.numRows,
    columns,
    metadata: schemaMeta,
    metadata_order: 'sorted',
  };
}

{
  const n = 3000;
  const x = new Float64Array(n), f = new Float32Array(n), k = new BigInt64Array(n);
  const labels = [], channels = [], flags = [];
  for (let i = 0; i < n; ++i) {
    x[i] = Math.sin(i) * 100;
    f[i] = i / 8 - 3;
    k[i] = BigInt(i) * 4294967311n - 7n;
    labels.push(i % 11 === 4 ? null : `label ${i % 97} \u00fc`);
    channels.push(['SR', 'CR_top', 'CR_w'][i % 3]);
    flags.push(i % 13 === 0 ? null : i % 3 === 1);
  }
  const vec = (type, values) => arrow.vectorFromArray(values, type);
  const dictType = new arrow.Dictionary(new arrow.Utf8(), new arrow.Int32());
  const table = new arrow.Table({
    x: arrow.makeVector(x),
    f: arrow.makeVector(f),
    k: arrow.makeVector(k),
    label: vec(new arrow.LargeUtf8(), labels),
    _channel: vec(dictType, channels),
    flag: vec(new arrow.Bool(), flags),
  });
  // Nullability as the schema states it: x, f, k and _channel hold no nulls.
  const fields = table.schema.fields.map((fl) =>
    fl.clone({ nullable: ['label', 'flag'].includes(fl.name) }));
  const md = new Map([
    ['tarvelin.schema_version', 'tarvelin_unbinned_events_v1'],
    ['tarvelin.observables', '[{"name":"x","bounds":[-100.0,100.0]}]'],
  ]);
  const withMeta = new arrow.Table(new arrow.Schema(fields, md), table.batches.map(
    (b) => new arrow.RecordBatch(new arrow.Schema(fields, md), b.data)));
  const wasmTable = wasm.Table.fromIPCStream(arrow.tableToIPC(withMeta, 'stream'));
  const props = new wasm.WriterPropertiesBuilder()
    .setCompression(wasm.Compression.SNAPPY)
    .setWriterVersion(wasm.WriterVersion.V2)
    .setMaxRowGroupSize(1200)
    .build();
  const bytes = wasm.writeParquet(wasmTable, props);
  writeFileSync(join(out, 'wasm_v2_dictionary.parquet'), bytes);
  wasmExpect('wasm_v2_dictionary.parquet', bytes,
    'V2 pages, LargeUtf8 and Dictionary(Int32, Utf8) from ARROW:schema, Float32, Int64, RLE booleans, custom metadata');
}

// Each page codec of the Rust writer, and BYTE_STREAM_SPLIT floating-point
// and integer columns without dictionaries.
{
  const n = 1500;
  const x = new Float64Array(n), f = new Float32Array(n), k = new BigInt64Array(n), m = new Int32Array(n);
  for (let i = 0; i < n; ++i) {
    x[i] = Math.cos(i) * 250 + i * 1e-3;
    f[i] = i / 16 - 40;
    k[i] = BigInt(i) * 1000003n - 99n;
    m[i] = (i * 7919) % 100003 - 50000;
  }
  const table = new arrow.Table({ x: arrow.makeVector(x), f: arrow.makeVector(f), k: arrow.makeVector(k), m: arrow.makeVector(m) });
  const fields = table.schema.fields.map((fl) => fl.clone({ nullable: false }));
  const plainTable = new arrow.Table(new arrow.Schema(fields), table.batches.map(
    (b) => new arrow.RecordBatch(new arrow.Schema(fields), b.data)));
  const ipc = arrow.tableToIPC(plainTable, 'stream');
  const variants = [
    ['wasm_gzip.parquet', wasm.Compression.GZIP, null, 'GZIP pages'],
    ['wasm_brotli.parquet', wasm.Compression.BROTLI, null, 'BROTLI pages'],
    ['wasm_zstd.parquet', wasm.Compression.ZSTD, null, 'ZSTD pages'],
    ['wasm_lz4_raw.parquet', wasm.Compression.LZ4_RAW, null, 'LZ4_RAW pages'],
    ['wasm_byte_stream_split.parquet', wasm.Compression.ZSTD, wasm.Encoding.BYTE_STREAM_SPLIT,
      'BYTE_STREAM_SPLIT values (doubles, floats, int64, int32), ZSTD pages'],
  ];
  for (const [name, compression, encoding, note] of variants) {
    let builder = new wasm.WriterPropertiesBuilder().setCompression(compression).setMaxRowGroupSize(1000);
    if (encoding !== null) builder = builder.setDictionaryEnabled(false).setEncoding(encoding);
    const bytes = wasm.writeParquet(wasm.Table.fromIPCStream(ipc), builder.build());
    writeFileSync(join(out, name), bytes);
    wasmExpect(name, bytes, note);
  }
}

// ---------------------------------------------------------------- hyparquet-writer

{
  const x = Array.from({ length: 40 }, (_, i) => i * 0.125 - 2);
  const y = Array.from({ length: 40 }, (_, i) => (i % 5 === 0 ? null : i * 1.5));
  const buffer = parquetWriteBuffer({
    columnData: [
      { name: 'x', data: x, type: 'DOUBLE', nullable: false },
      { name: 'y', data: y, type: 'DOUBLE' },
    ],
    kvMetadata: [{ key: 'tarvelin.observables', value: '[{"name":"x","bounds":[-2.0,3.0]}]' }],
  });
  const bytes = new Uint8Array(buffer);
  writeFileSync(join(out, 'hyparquet_observables.parquet'), bytes);
  const rows = await parquetReadObjects({ file: buffer });
  const meta = parquetMetadata(buffer);
  const schema = meta.schema.slice(1);
  expected['hyparquet_observables.parquet'] = {
    writer: 'hyparquet-writer 0.17.0',
    read_by: 'hyparquet 1.33.0',
    note: 'a top-level tarvelin.observables entry and no ARROW:schema',
    num_rows: rows.length,
    columns: schema.map((s) => ({
      name: s.name,
      type: { DOUBLE: 'Float64' }[s.type],
      nullable: s.repetition_type !== 'REQUIRED',
      values: rows.map((r) => plain(r[s.name])),
    })),
    metadata: (meta.key_value_metadata ?? []).map((kv) => [kv.key, kv.value]),
  };
}

// One line per column keeps the file small and its diffs readable.
const lines = ['{'];
const files = Object.keys(expected);
files.forEach((name, fi) => {
  const e = expected[name];
  const keys = Object.keys(e);
  lines.push(` ${JSON.stringify(name)}: {`);
  keys.forEach((k, ki) => {
    const comma = ki + 1 < keys.length ? ',' : '';
    if (k === 'columns') {
      lines.push('  "columns": [');
      e.columns.forEach((c, ci) => lines.push(`   ${JSON.stringify(c)}${ci + 1 < e.columns.length ? ',' : ''}`));
      lines.push(`  ]${comma}`);
    } else {
      lines.push(`  ${JSON.stringify(k)}: ${JSON.stringify(e[k])}${comma}`);
    }
  });
  lines.push(` }${fi + 1 < files.length ? ',' : ''}`);
});
lines.push('}');
writeFileSync(join(out, 'expected.json'), lines.join('\n') + '\n');
console.log(`wrote ${Object.keys(expected).length} fixtures to ${out}`);
