// Reads one output of `tarvelin convert` with the independent readers: the
// HZZ tree of tests/reference/root-files/uproot-HZZ.root converted with
// three observables (one renamed, one from an integer branch) and the event
// weights, then checked against the jsroot dump of the same tree
// (root-files/expected/uproot-HZZ.root.json: first five and last values,
// sum, minimum, maximum of every branch):
//   hyparquet:                   row count, column names, every checked value;
//   parquet-wasm + apache-arrow: Float64 fields, the tarvelin.* schema
//                                metadata to the byte, the same values;
//   DuckDB:                      count, sums, extremes in SQL.
//
//   node check_converted.mjs TARVELIN_BINARY [REFERENCE_DIR]
//
// Run by hand after `npm ci --ignore-scripts`; not part of CTest or CI.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { DuckDBInstance } from '@duckdb/node-api';
import * as arrow from 'apache-arrow';
import * as wasm from 'parquet-wasm/node';
import { parquetReadObjects } from 'hyparquet';

const here = dirname(fileURLToPath(import.meta.url));
const binary = process.argv[2];
const reference = process.argv[3] ?? join(here, '..', '..', '..', 'shared', 'reference');
if (!binary) {
  console.error('usage: node check_converted.mjs TARVELIN_BINARY [REFERENCE_DIR]');
  process.exit(2);
}

const work = mkdtempSync(join(tmpdir(), 'tarvelin-convert-'));
const out = join(work, 'hzz.parquet');
execFileSync(binary, ['convert', '-i', join(reference, 'root-files', 'uproot-HZZ.root'), '--tree', 'events',
  '-o', out, '--observable', 'MET_px:-300:400', '--observable', 'met_y:MET_py:-300:300',
  '--observable', 'njet:NJet:0:10', '--weight', 'EventWeight'], { stdio: ['ignore', 'ignore', 'inherit'] });

const dump = JSON.parse(readFileSync(join(reference, 'root-files', 'expected', 'uproot-HZZ.root.json'), 'utf8'));
const branches = Object.fromEntries(dump.trees[0].branches.map((b) => [b.name, b]));
const columns = { MET_px: 'MET_px', met_y: 'MET_py', njet: 'NJet', _weight: 'EventWeight' };
const names = Object.keys(columns);
const rowsWant = dump.trees[0].entries;

const failures = [];
const check = (ok, what) => { if (!ok) failures.push(what); };
const num = (v) => (typeof v === 'bigint' ? Number(v) : v);

function checkValues(reader, column, values) {
  const want = branches[columns[column]];
  const sum = values.reduce((s, v) => s + v, 0);
  check(want.first.every((v, i) => values[i] === v), `${reader}: first values of ${column}`);
  check(values[values.length - 1] === want.last, `${reader}: last value of ${column}`);
  check(Math.min(...values) === want.min && Math.max(...values) === want.max, `${reader}: extremes of ${column}`);
  check(Math.abs(sum - want.sum) <= 1e-9 * Math.max(1, Math.abs(want.sum)), `${reader}: sum of ${column} ${sum}`);
}

const bytes = new Uint8Array(readFileSync(out));
const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);

// hyparquet
{
  const rows = await parquetReadObjects({ file: buffer });
  check(rows.length === rowsWant, `hyparquet: ${rows.length} rows`);
  check(JSON.stringify(Object.keys(rows[0])) === JSON.stringify(names), `hyparquet: columns ${Object.keys(rows[0])}`);
  for (const n of names) checkValues('hyparquet', n, rows.map((r) => num(r[n])));
}

// parquet-wasm + apache-arrow
{
  const table = arrow.tableFromIPC(wasm.readParquet(bytes).intoIPCStream());
  check(table.schema.fields.every((f) => f.type.toString() === 'Float64'), 'parquet-wasm: field types');
  const metadata = Object.fromEntries(table.schema.metadata);
  check(metadata['tarvelin.schema_version'] === 'tarvelin_unbinned_events_v1', 'parquet-wasm: schema version');
  check(metadata['tarvelin.observables'] ===
    '[{"name":"MET_px","bounds":[-300.0,400.0]},{"name":"met_y","bounds":[-300.0,300.0]},' +
    '{"name":"njet","bounds":[0.0,10.0]}]', `parquet-wasm: observables ${metadata['tarvelin.observables']}`);
  for (const n of names) {
    const col = table.getChild(n);
    checkValues('parquet-wasm', n, Array.from({ length: table.numRows }, (_, i) => col.get(i)));
  }
}

// DuckDB
{
  const duck = await (await DuckDBInstance.create(':memory:')).connect();
  const res = await duck.runAndReadAll(
    `SELECT count(*), sum(MET_px), min(met_y), max(njet), sum(_weight) FROM read_parquet('${out}')`);
  const [count, sumPx, minY, maxJ, sumW] = res.getRows()[0].map(num);
  check(count === rowsWant, `DuckDB: count ${count}`);
  check(Math.abs(sumPx - branches.MET_px.sum) <= 1e-9 * Math.abs(branches.MET_px.sum), `DuckDB: sum ${sumPx}`);
  check(minY === branches.MET_py.min && maxJ === branches.NJet.max, 'DuckDB: extremes');
  check(Math.abs(sumW - branches.EventWeight.sum) <= 1e-12, `DuckDB: weight sum ${sumW}`);
}

rmSync(work, { recursive: true, force: true });
if (failures.length > 0) {
  for (const f of failures) console.error(`FAIL ${f}`);
  process.exit(1);
}
console.log(`ok: the converted HZZ tree (${rowsWant} events, 3 observables + weights) read by hyparquet, ` +
  'parquet-wasm + apache-arrow and DuckDB agrees with the jsroot dump');
