// ntuple_reference.mjs -- expected histograms of the cabinetry import over
// the TRExFitter test ntuples (tests/translate/cabinetry/fixtures/ntuple.yml),
// computed independently of the program: jsroot (npm package "jsroot"
// 7.11.2) reads the branches of tree "nominal_Loose", and the configuration's
// regions, samples, weights and filters are written out below by hand in
// JavaScript, not parsed from the configuration.
//
// Binning: bin = searchsorted(edges, x, side="right") - 1, kept when
// 0 <= bin < nbins. An entry counts when the region filter and the sample
// filter both hold (== compares with an absolute tolerance of 2^-52). sumw
// adds the weight, sumw2 its square; a systematic template replaces the
// sample's weight by the template's.
//
// Usage (node_modules with jsroot beside this script: `npm install
// --omit=optional --ignore-scripts`):
//   node ntuple_reference.mjs NTUPLE_DIR OUTPUT.json
import { openFile } from 'jsroot/io';
import { TSelector, treeProcess } from 'jsroot/tree';
import { version_id as JSROOT_VERSION } from 'jsroot/core';
import fs from 'node:fs';
import path from 'node:path';

const [ntupleDir, outPath] = process.argv.slice(2);
const BRANCHES = ['HT_all', 'TTHClassBDTOutput_2017paper', 'HF_SimpleClassification', 'nJets', 'weight_normalise',
  'weight_mc', 'weight_pileup', 'weight_pileup_UP', 'weight_pileup_DOWN', 'weight_jvt_UP', 'weight_jvt_DOWN'];

async function readRows(file) {
  const tree = await (await openFile(path.join(ntupleDir, file))).readObject('nominal_Loose');
  const sel = new TSelector();
  for (const b of BRANCHES) sel.addBranch(b, b);
  const rows = [];
  sel.Process = function () {
    const r = {};
    for (const b of BRANCHES) r[b] = Number(this.tgtobj[b]);
    rows.push(r);
  };
  await treeProcess(tree, sel, {});
  if (rows.length !== tree.fEntries) throw new Error(`${file}: read ${rows.length} of ${tree.fEntries} entries`);
  return rows;
}

const eq = (a, b) => Math.abs(a - b) < 2.220446049250313e-16;

function fill(rows, edges, variable, selection, weight) {
  const n = edges.length - 1, sumw = new Array(n).fill(0), sumw2 = new Array(n).fill(0);
  for (const r of rows) {
    if (!selection(r)) continue;
    const x = variable(r);
    if (Number.isNaN(x)) continue;
    let i = 0;
    while (i < edges.length && edges[i] <= x) ++i;
    const bin = i - 1;
    if (bin < 0 || bin >= n) continue;
    const w = weight(r);
    sumw[bin] += w;
    sumw2[bin] += w * w;
  }
  return { sumw, sumw2 };
}

const files = {};
for (const f of ['tt_aMCNloP8.root', 'tt_PP8.root', 'ttH_PP8.root']) files[f] = await readRows(f);

const base = r => r.weight_normalise * r.weight_mc;
const regions = [
  { name: 'HT_5j', edges: [200, 300, 400, 500, 650, 800], variable: r => r.HT_all / 1e3, filter: r => eq(r.nJets, 5) },
  { name: 'BDT_6j', edges: [-1, -0.5, 0, 0.25, 0.5, 1], variable: r => r.TTHClassBDTOutput_2017paper,
    filter: r => r.nJets >= 6 },
];
const samples = [
  { name: 'ttlight', file: 'tt_PP8.root', filter: r => eq(r.HF_SimpleClassification, 0),
    weight: r => base(r) * r.weight_pileup * 11000,
    systematics: { Pileup: [r => base(r) * r.weight_pileup_UP * 11000, r => base(r) * r.weight_pileup_DOWN * 11000] } },
  { name: 'ttb', file: 'tt_PP8.root', filter: r => eq(r.HF_SimpleClassification, 1),
    weight: r => base(r) * r.weight_pileup * 11000,
    systematics: { Pileup: [r => base(r) * r.weight_pileup_UP * 11000, r => base(r) * r.weight_pileup_DOWN * 11000] } },
  { name: 'ttH', file: 'ttH_PP8.root', filter: () => true,
    weight: r => base(r) * r.weight_pileup * 11000 * 50,
    systematics: { jvt_ttH: [r => base(r) * r.weight_pileup * r.weight_jvt_UP * 11000 * 50,
                             r => base(r) * r.weight_pileup * r.weight_jvt_DOWN * 11000 * 50] } },
];

const out = {
  generator: `jsroot ${JSROOT_VERSION} (npm) via tools/reference/cabinetry/ntuple_reference.mjs`,
  source: 'trex/test/inputs/Ntuple, tree nominal_Loose',
  entries: Object.fromEntries(Object.entries(files).map(([f, rows]) => [f, rows.length])),
  regions: {},
};
for (const reg of regions) {
  const region = { samples: {} };
  for (const s of samples) {
    const rows = files[s.file];
    const sel = r => reg.filter(r) && s.filter(r);
    const h = fill(rows, reg.edges, reg.variable, sel, s.weight);
    const entry = { nominal: h.sumw, sumw2: h.sumw2, systematics: {} };
    for (const [name, [up, down]] of Object.entries(s.systematics)) {
      entry.systematics[name] = {
        up: fill(rows, reg.edges, reg.variable, sel, up).sumw,
        down: fill(rows, reg.edges, reg.variable, sel, down).sumw,
      };
    }
    region.samples[s.name] = entry;
  }
  region.data = fill(files['tt_aMCNloP8.root'], reg.edges, reg.variable, reg.filter, () => 1.0).sumw;
  out.regions[reg.name] = region;
}
fs.writeFileSync(outPath, JSON.stringify(out, null, 2) + '\n');
