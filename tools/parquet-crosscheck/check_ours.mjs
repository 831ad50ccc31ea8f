// Reads the Parquet files our writer produced (tests/arrow/fixtures/ours,
// contents listed in tables.json) with three independent readers and checks:
//   hyparquet:                     every value; "ARROW:schema" is the only key-value entry;
//   parquet-wasm + apache-arrow:   field names, Float64 types, nullable flags,
//                                  the tarvelin.* schema metadata, every value;
//   DuckDB:                        parquet_metadata (codec SNAPPY), parquet_kv_metadata, every value.
// What the readers report is stored in ours/peer_dumps.json; the run fails
// when a check fails or the dumps differ from the committed ones
// (`node check_ours.mjs --update` rewrites them).
//
// Run by hand or through CTest (arrow_peer_check) after `npm ci --ignore-scripts`.
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { isDeepStrictEqual } from 'node:util';

import { DuckDBInstance } from '@duckdb/node-api';
import * as arrow from 'apache-arrow';
import * as wasm from 'parquet-wasm/node';
import { parquetMetadata, parquetReadObjects } from 'hyparquet';

const here = dirname(fileURLToPath(import.meta.url));
const dir = join(here, '..', '..', 'tests', 'arrow', 'fixtures', 'ours');
const tables = JSON.parse(readFileSync(join(dir, 'tables.json'), 'utf8'));
const update = process.argv.includes('--update');

const failures = [];
function check(ok, what) {
  if (!ok) failures.push(what);
}

// Values as the peers return them, made comparable: bigints to numbers.
const num = (v) => (typeof v === 'bigint' ? Number(v) : v);

function sameValues(got, want) {
  if (got.length !== want.length) return false;
  return got.every((g, i) => Object.is(num(g), want[i]) || num(g) === want[i]);
}

const duck = await (await DuckDBInstance.create(':memory:')).connect();
const dumps = {};

for (const [file, want] of Object.entries(tables)) {
  const path = join(dir, file);
  const bytes = new Uint8Array(readFileSync(path));
  const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
  const names = want.fields.map((f) => f.name);
  const dump = {};

  // hyparquet
  {
    const meta = parquetMetadata(buffer);
    const rows = await parquetReadObjects({ file: buffer });
    const kv = (meta.key_value_metadata ?? []).map((e) => e.key);
    check(isDeepStrictEqual(kv, ['ARROW:schema']), `${file}: hyparquet key-value keys ${JSON.stringify(kv)}`);
    check(rows.length === want.num_rows, `${file}: hyparquet rows ${rows.length}`);
    for (const n of names) {
      check(sameValues(rows.map((r) => r[n]), want.columns[n]), `${file}: hyparquet values of ${n}`);
    }
    dump.hyparquet = {
      num_rows: Number(meta.num_rows),
      schema: meta.schema.map((s) => ({ name: s.name, type: s.type ?? null, repetition: s.repetition_type ?? null })),
      key_value_keys: kv,
      codecs: [...new Set(meta.row_groups.flatMap((g) => g.columns.map((c) => c.meta_data.codec)))],
      encodings: [...new Set(meta.row_groups.flatMap((g) => g.columns.flatMap((c) => c.meta_data.encodings)))],
    };
  }

  // parquet-wasm + apache-arrow
  {
    const table = arrow.tableFromIPC(wasm.readParquet(bytes).intoIPCStream());
    const fields = table.schema.fields.map((f) => ({ name: f.name, type: f.type.toString(), nullable: f.nullable }));
    check(isDeepStrictEqual(fields, want.fields.map((f) => ({ name: f.name, type: 'Float64', nullable: f.nullable }))),
      `${file}: parquet-wasm fields ${JSON.stringify(fields)}`);
    const metadata = Object.fromEntries(table.schema.metadata);
    for (const [k, v] of want.metadata) check(metadata[k] === v, `${file}: parquet-wasm metadata ${k}`);
    check(table.numRows === want.num_rows, `${file}: parquet-wasm rows ${table.numRows}`);
    for (const n of names) {
      const col = table.getChild(n);
      const got = Array.from({ length: table.numRows }, (_, i) => col.get(i));
      check(sameValues(got, want.columns[n]), `${file}: parquet-wasm values of ${n}`);
    }
    dump.parquet_wasm = {
      fields,
      metadata: Object.entries(metadata).sort((a, b) => (a[0] < b[0] ? -1 : 1)),
    };
  }

  // DuckDB
  {
    const meta = (await duck.runAndReadAll(
      `SELECT row_group_id, path_in_schema, type, encodings, compression, num_values FROM parquet_metadata('${path}')`))
      .getRowObjects().map((r) => Object.fromEntries(Object.entries(r).map(([k, v]) => [k, num(v)])));
    const kv = (await duck.runAndReadAll(
      `SELECT decode(key) AS key FROM parquet_kv_metadata('${path}')`)).getRows().map((r) => r[0]);
    check(meta.every((m) => m.compression === 'SNAPPY'), `${file}: DuckDB compression`);
    check(isDeepStrictEqual(kv, ['ARROW:schema']), `${file}: DuckDB key-value keys ${JSON.stringify(kv)}`);
    const res = await duck.runAndReadAll(`SELECT * FROM read_parquet('${path}')`);
    const rows = res.getRows();
    check(rows.length === want.num_rows, `${file}: DuckDB rows ${rows.length}`);
    check(isDeepStrictEqual(res.columnNames(), names), `${file}: DuckDB column names`);
    names.forEach((n, j) => check(sameValues(rows.map((r) => r[j]), want.columns[n]), `${file}: DuckDB values of ${n}`));
    dump.duckdb = {
      parquet_metadata: meta,
      parquet_kv_keys: kv,
      column_types: res.columnTypes().map((t) => t.toString()),
    };
  }
  dumps[file] = dump;
}

const dumpPath = join(dir, 'peer_dumps.json');
const text = JSON.stringify(dumps, null, 1) + '\n';
if (update) {
  writeFileSync(dumpPath, text);
} else {
  let committed = '';
  try {
    committed = readFileSync(dumpPath, 'utf8');
  } catch {
    failures.push('ours/peer_dumps.json is missing (run with --update)');
  }
  if (committed && committed !== text) failures.push('the peers report differs from ours/peer_dumps.json');
}

if (failures.length > 0) {
  for (const f of failures) console.error(`FAIL ${f}`);
  process.exit(1);
}
console.log(`ok: ${Object.keys(tables).length} files read by hyparquet, parquet-wasm + apache-arrow and DuckDB`);
