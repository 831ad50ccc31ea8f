// fitexample_ntuple_reference.mjs -- the model TRExFitter builds from its own
// NTUP test job test/configs/FitExampleNtuple.config (reference/trex), with
// the BDT region's automatic binning replaced by the edges BDT_EDGES below,
// computed independently of the program: jsroot (npm package "jsroot"
// 7.11.2) reads the branches of the three ntuples (tree "nominal_Loose"), and
// the job is written out below by hand in JavaScript, not parsed from the
// configuration.
//
// What TRExFitter does, as written out here:
// - Files: NtuplePaths + NtupleFile(s) give <path>/<name>.root; the data
//   sample's two files are read and summed.
// - MC weight: the Job's MCweight times the sample's MCweight (ttH: 50.0)
//   times Lumi (1.0); MC entries count where the region's and the sample's
//   Selection hold. Data count 1 per entry where the region's and the data
//   sample's Selection hold.
// - Formulas as ROOT's TTreeFormula evaluates them: a division by zero gives
//   0; a comparison or logical operator gives 1 or 0.
// - Histograms as ROOT's TH1 fills them: an equal-bin axis finds the bin as
//   1 + int(nbins * (x - lo) / (hi - lo)); x >= hi is overflow, x < lo
//   underflow, neither kept. The BDT region is filled into its 20 equal bins
//   and then rebinned to BDT_EDGES (each new bin sums the old bins whose low
//   edge lies in it).
// - Systematics without Samples apply to every MC sample. HISTO with
//   WeightSufUp/Down: the nominal weight times the suffix. NtupleFilesUp: the
//   other file with the nominal weight (times WeightSufUp 0.5), no down
//   variation. Symmetrisation TWOSIDED: up' = nom * (1 + (up/nom - down/nom)/2)
//   (0 where nom is 0), down' = 2 nom - up'; ONESIDED: down = 2 nom - up;
//   a mirrored bin below 0 is set to 0.
// - MC statistical uncertainty: every MC sample but ttH (UseMCstat FALSE);
//   per bin, rel = sqrt(sum of sumw2) / sum of sumw over those samples; a bin
//   with rel below MCstatThreshold 0.01 has none (its gamma is constant).
//
// Output: per region, per sample the nominal sumw and sumw2 and each
// systematic's final up and down templates (the normalisation systematic as
// its two factors), the staterror widths per sample after the threshold, the
// relative widths of the gammas, and the observed counts.
//
// Usage (node_modules with jsroot beside this script: `npm install
// --omit=optional --ignore-scripts`):
//   node fitexample_ntuple_reference.mjs NTUPLE_DIR OUTPUT.json
import { openFile } from 'jsroot/io';
import { TSelector, treeProcess } from 'jsroot/tree';
import { version_id as JSROOT_VERSION } from 'jsroot/core';
import fs from 'node:fs';
import path from 'node:path';

const [ntupleDir, outPath] = process.argv.slice(2);

const BDT_EDGES = [-1, -0.6, -0.3, 0, 0.3, 0.6, 1];

const BRANCHES = [
  'HT_all', 'TTHClassBDTOutput_2017paper', 'HF_SimpleClassification', 'nJets', 'weight_normalise', 'weight_pileup',
  'weight_mc', 'weight_leptonSF', 'weight_bTagSF_MV2c10_Continuous', 'weight_jvt', 'weight_pileup_UP',
  'weight_pileup_DOWN', 'weight_jvt_UP', 'weight_jvt_DOWN',
];

async function readRows(name) {
  const file = await openFile(path.join(ntupleDir, name + '.root'));
  const tree = await file.readObject('nominal_Loose');
  const sel = new TSelector();
  for (const b of BRANCHES) sel.addBranch(b, b);
  const rows = [];
  sel.Process = function () {
    const r = {};
    for (const b of BRANCHES) r[b] = this.tgtobj[b];
    rows.push(r);
  };
  await treeProcess(tree, sel, {});
  if (rows.length !== tree.fEntries) throw new Error(`${name}: read ${rows.length} of ${tree.fEntries} entries`);
  return rows;
}

const div = (a, b) => (b === 0 ? 0 : a / b);  // TTreeFormula's division
const truth = b => (b ? 1 : 0);

// TH1 fill over an equal-bin axis: the inner bins, sumw and sumw2.
function fillEqual(rows, nbins, lo, hi, variable, selection, weight) {
  const sumw = new Array(nbins).fill(0), sumw2 = new Array(nbins).fill(0);
  for (const r of rows) {
    if (!selection(r)) continue;
    const x = variable(r);
    if (!(x >= lo) || !(x < hi)) continue;
    const bin = Math.floor(nbins * (x - lo) / (hi - lo));
    if (bin < 0 || bin >= nbins) continue;
    const w = weight(r);
    sumw[bin] += w;
    sumw2[bin] += w * w;
  }
  return { sumw, sumw2 };
}

// TH1::Rebin to new edges that lie on the old edges.
function rebin(h, nbins, lo, hi, edges) {
  const width = (hi - lo) / nbins;
  const out = { sumw: new Array(edges.length - 1).fill(0), sumw2: new Array(edges.length - 1).fill(0) };
  for (let i = 0; i < nbins; ++i) {
    const low = lo + i * width;
    let k = 0;
    while (k + 1 < edges.length - 1 && low >= edges[k + 1] - 1e-9 * width) ++k;
    out.sumw[k] += h.sumw[i];
    out.sumw2[k] += h.sumw2[i];
  }
  return out;
}

const files = {};
for (const name of ['tt_PP8', 'tt_aMCNloP8', 'ttH_PP8']) files[name] = await readRows(name);

const jobWeight = r => r.weight_normalise * r.weight_pileup * r.weight_mc * r.weight_leptonSF *
  r.weight_bTagSF_MV2c10_Continuous * r.weight_jvt * 11000;
const LUMI = 1.0;

const regions = [
  { name: 'ljets_5j3b_HT', nbins: 6, lo: 200, hi: 800, edges: null, variable: r => r.HT_all / 1e3,
    selection: r => r.nJets === 5 },
  { name: 'ljets_6j4b_BDT', nbins: 20, lo: -1, hi: 1, edges: BDT_EDGES, variable: r => r.TTHClassBDTOutput_2017paper,
    selection: r => r.nJets >= 6 },
];

const samples = [
  { name: 'ttlight', file: 'tt_PP8', selection: r => r.HF_SimpleClassification === 0, weight: jobWeight, mcstat: true },
  { name: 'ttc', file: 'tt_PP8', selection: r => r.HF_SimpleClassification === -1, weight: jobWeight, mcstat: true },
  { name: 'ttb', file: 'tt_PP8', selection: r => r.HF_SimpleClassification === 1, weight: jobWeight, mcstat: true },
  { name: 'ttH', file: 'ttH_PP8', selection: () => true, weight: r => jobWeight(r) * 50.0, mcstat: false },
];

const dataSelection = r => truth((r.weight_normalise < 10e-8 && r.weight_mc >= 1355.5) ||
                                 (r.weight_normalise > 10e-8 && r.HT_all > 1500000));

function histogram(region, rows, selection, weight) {
  const h = fillEqual(rows, region.nbins, region.lo, region.hi, region.variable,
                      r => region.selection(r) && selection(r), weight);
  return region.edges ? rebin(h, region.nbins, region.lo, region.hi, region.edges) : h;
}

function mirror(nominal, variation) {
  return nominal.map((n, i) => Math.max(0, 2 * n - variation[i]));
}

function twoSided(nominal, up, down) {
  const newUp = nominal.map((n, i) => (n === 0 ? 0 : n * (1 + (up[i] / n - down[i] / n) / 2)));
  return { up: newUp, down: mirror(nominal, newUp) };
}

const out = {
  generator: `jsroot ${JSROOT_VERSION} (npm) via fitexample_ntuple_reference.mjs`,
  source: 'trex/test/inputs/Ntuple',
  bdt_edges: BDT_EDGES,
  channels: {},
};

for (const region of regions) {
  const ch = { samples: {}, data: null, staterror_rel: null };
  for (const s of samples) {
    const rows = files[s.file];
    const weight = r => s.weight(r) * LUMI;
    const nominal = histogram(region, rows, s.selection, weight);
    const entry = { nominal, modifiers: {} };
    entry.modifiers.ATLAS_lumi = { hi: 1.02, lo: 0.98 };
    for (const [name, upW, downW] of [
      ['ATLAS_PRW_DATASF', r => div(r.weight_pileup_UP, r.weight_pileup), r => div(r.weight_pileup_DOWN, r.weight_pileup)],
      ['ATLAS_JVT', r => div(r.weight_jvt_UP, r.weight_jvt), r => div(r.weight_jvt_DOWN, r.weight_jvt)],
    ]) {
      const up = histogram(region, rows, s.selection, r => weight(r) * upW(r)).sumw;
      const down = histogram(region, rows, s.selection, r => weight(r) * downW(r)).sumw;
      entry.modifiers[name] = twoSided(nominal.sumw, up, down);
    }
    if (s.name !== 'ttH') {
      const up = histogram(region, files.tt_aMCNloP8, s.selection, r => weight(r) * 0.5).sumw;
      entry.modifiers[s.name + '_Gen'] = { up, down: mirror(nominal.sumw, up) };
    }
    ch.samples[s.name] = entry;
  }
  // MC statistical uncertainty over the samples that take part.
  const n = ch.samples.ttlight.nominal.sumw.length;
  const rel = [];
  for (let i = 0; i < n; ++i) {
    let sumw = 0, sumw2 = 0;
    for (const s of samples) {
      if (!s.mcstat) continue;
      sumw += ch.samples[s.name].nominal.sumw[i];
      sumw2 += ch.samples[s.name].nominal.sumw2[i];
    }
    const r = sumw > 0 ? Math.sqrt(sumw2) / sumw : 0;
    rel.push(r >= 0.01 ? r : null);
  }
  ch.staterror_rel = rel;
  for (const s of samples) {
    if (!s.mcstat) continue;
    const e = ch.samples[s.name];
    e.staterror = e.nominal.sumw2.map((w2, i) => (rel[i] === null ? 0 : Math.sqrt(w2)));
  }
  const data = new Array(n).fill(0);
  for (const file of ['tt_aMCNloP8', 'ttH_PP8']) {
    const h = histogram(region, files[file], dataSelection, () => 1);
    for (let i = 0; i < n; ++i) data[i] += h.sumw[i];
  }
  ch.data = data;
  out.channels[region.name] = ch;
}

const sum = a => a.reduce((x, y) => x + y, 0);
for (const [name, ch] of Object.entries(out.channels)) {
  const line = Object.entries(ch.samples).map(([s, e]) => `${s} ${sum(e.nominal.sumw).toFixed(3)}`).join(', ');
  console.log(`${name}: ${line}; data ${sum(ch.data)}`);
}
fs.writeFileSync(outPath, JSON.stringify(out, null, 2) + '\n');
