// Writes the multi-channel event files of the event-file tests with two
// independent Parquet writers, since our writer writes no text column:
//   events_utf8_channels.parquet       DuckDB, "_channel" VARCHAR (Utf8)
//   events_large_utf8_channels.parquet parquet-wasm over an apache-arrow
//                                      table, "_channel" LargeUtf8
//   events_dictionary_channels.parquet parquet-wasm, "_channel"
//                                      Dictionary(Int32, Utf8)
// Both hold 3000 rows: x = (i mod 100) / 10, _weight = 1 + (i mod 3),
// _channel cycling B, A, C (so batches of 1024 rows mix all three), and the
// per-channel counts and sums computed here go to events_channels.json.
//
// Run by hand from the repository root, after `npm ci --ignore-scripts` in
// tools/parquet-crosscheck:
//   node tests/unbinned/make_event_fixtures.mjs
// CI never runs it; the files are committed.
import { createRequire } from 'node:module';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const modules = resolve(here, '..', '..', 'tools', 'parquet-crosscheck', 'node_modules');
const require = createRequire(join(modules, 'noop.js'));
const { DuckDBInstance } = await import(require.resolve('@duckdb/node-api'));
const arrow = await import(join(modules, 'apache-arrow', 'Arrow.node.mjs'));
const wasm = await import(join(modules, 'parquet-wasm', 'node', 'parquet_wasm.js'));

const out = join(here, 'fixtures');
mkdirSync(out, { recursive: true });

const n = 3000;
const names = ['B', 'A', 'C'];
const x = Float64Array.from({ length: n }, (_, i) => (i % 100) / 10);
const w = Float64Array.from({ length: n }, (_, i) => 1 + (i % 3));
const ch = Array.from({ length: n }, (_, i) => names[i % 3]);

const expected = { rows: n, channels: {} };
for (const c of [...names].sort()) {
  let count = 0, sx = 0, sw = 0;
  for (let i = 0; i < n; ++i) if (ch[i] === c) { ++count; sx += x[i]; sw += w[i]; }
  expected.channels[c] = { count, sum_x: sx, sum_weight: sw };
}

// DuckDB: Utf8 text.
{
  const path = join(out, 'events_utf8_channels.parquet');
  rmSync(path, { force: true });
  const duck = await (await DuckDBInstance.create(':memory:')).connect();
  await duck.run(`COPY (SELECT ((i % 100) / 10.0)::DOUBLE AS x, (1 + i % 3)::DOUBLE AS _weight,
      ['B', 'A', 'C'][i % 3 + 1] AS _channel FROM range(${n}) t(i) ORDER BY i)
      TO '${path}' (FORMAT parquet, COMPRESSION snappy)`);
}

// parquet-wasm: LargeUtf8 text, carried by its ARROW:schema.
{
  const table = new arrow.Table({
    x: arrow.makeVector(x),
    _weight: arrow.makeVector(w),
    _channel: arrow.vectorFromArray(ch, new arrow.LargeUtf8()),
  });
  const props = new wasm.WriterPropertiesBuilder().setCompression(wasm.Compression.SNAPPY).build();
  const bytes = wasm.writeParquet(wasm.Table.fromIPCStream(arrow.tableToIPC(table, 'stream')), props);
  writeFileSync(join(out, 'events_large_utf8_channels.parquet'), bytes);
}

// parquet-wasm: dictionary-encoded text, as a categorical column is written.
{
  const table = new arrow.Table({
    x: arrow.makeVector(x),
    _weight: arrow.makeVector(w),
    _channel: arrow.vectorFromArray(ch, new arrow.Dictionary(new arrow.Utf8(), new arrow.Int32())),
  });
  const props = new wasm.WriterPropertiesBuilder().setCompression(wasm.Compression.SNAPPY).build();
  const bytes = wasm.writeParquet(wasm.Table.fromIPCStream(arrow.tableToIPC(table, 'stream')), props);
  writeFileSync(join(out, 'events_dictionary_channels.parquet'), bytes);
}

writeFileSync(join(out, 'events_channels.json'), JSON.stringify(expected, null, 1) + '\n');
console.log('wrote the event fixtures to', out);
