// Writes tests/cli/fixtures/churn_customers.parquet, a 3000-row customer
// table, with hyparquet-writer (an independent Parquet writer), and beside
// it churn_customers.expected.json: the churn data set that the mapping
// churn_customers.yaml must give, worked out here from the same values by
// the ingest rules (label codes by first appearance over all rows, rows with
// a time that is not > 0, no churn status, no group, a missing covariate or
// a treated value other than 0 and 1 (an empty one too) dropped, censoring
// at observation_end 30).
//
// Run by hand after `npm ci --ignore-scripts` in this directory:
//   node make_fixture.mjs
// CI never runs it; the outputs are committed.
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { parquetWriteBuffer } from 'hyparquet-writer';

const here = dirname(fileURLToPath(import.meta.url));
const out = join(here, '..', '..', 'tests', 'cli', 'fixtures');

const n = 3000;
const labels = ['gold', 'silver', 'bronze', 'free'];
const tenure = [], churned = [], segment = [], treated = [], age = [], score = [];
for (let i = 0; i < n; i++) {
  tenure.push(i % 700 === 3 ? null : i % 500 === 17 ? 0 : ((i * 7) % 37) + 0.5);
  churned.push(i % 311 === 5 ? null : (i * 13) % 10 < 6);
  segment.push(i % 401 === 9 ? null : labels[(i * i + 3 * i) % 4]);
  treated.push(i % 997 === 4 ? 2n : i % 1009 === 6 ? -1n : i % 991 === 8 ? 256n : i % 613 === 1 ? null
               : BigInt(i % 3 === 0 ? 1 : 0));
  age.push(20 + (i % 50));
  score.push(i % 853 === 11 ? null : (i % 17) / 4 + 0.1);
}

const buffer = parquetWriteBuffer({
  columnData: [
    { name: 'tenure', data: tenure, type: 'DOUBLE' },
    { name: 'churned', data: churned, type: 'BOOLEAN' },
    { name: 'segment', data: segment, type: 'STRING' },
    { name: 'treated', data: treated, type: 'INT64' },
    { name: 'age', data: age, type: 'INT32' },
    { name: 'score', data: score, type: 'FLOAT' },
  ],
  rowGroupSize: 1000,
});
writeFileSync(join(out, 'churn_customers.parquet'), new Uint8Array(buffer));

// The ingest rules, applied to the same values.
const codes = new Map();
const code = (label) => {
  if (label === null || label === '') return null;
  if (!codes.has(label)) codes.set(label, codes.size);
  return codes.get(label);
};
const groupCodes = segment.map(code);
const expected = { times: [], events: [], groups: [], treated: [], covariates: [], n_dropped: 0 };
for (let i = 0; i < n; i++) {
  const t = tenure[i] ?? NaN;
  const tr = treated[i] === null ? -1 : Number(treated[i]);
  const s = score[i] === null ? NaN : Math.fround(score[i]);
  if (!(Number.isFinite(t) && t > 0) || churned[i] === null || groupCodes[i] === null ||
      !Number.isFinite(s) || tr < 0 || tr > 1) {
    expected.n_dropped++;
    continue;
  }
  const censored = t > 30;
  expected.times.push(censored ? 30 : t);
  expected.events.push(censored ? false : churned[i] === true);
  expected.groups.push(groupCodes[i]);
  expected.treated.push(tr);
  expected.covariates.push([age[i], s]);
}
expected.n = expected.times.length;
expected.n_events = expected.events.filter((e) => e).length;
writeFileSync(join(out, 'churn_customers.expected.json'), JSON.stringify(expected));
console.log(`rows ${n}, kept ${expected.n}, dropped ${expected.n_dropped}, events ${expected.n_events}`);
