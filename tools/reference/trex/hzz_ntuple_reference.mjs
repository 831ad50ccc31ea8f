// hzz_ntuple_reference.mjs -- expected yields of the NTUP-mode import of
// tests/translate/trex/fixtures/hzz_ntuple.config, computed independently of
// the program: jsroot (npm package "jsroot" 7.11.2) reads the branches of
// reference/root-files/uproot-HZZ.root (tree "events"), and the model of the
// configuration is written out below by hand in JavaScript (selections,
// weights, binning), not parsed from the configuration.
//
// Binning: bin = searchsorted(edges, x, side="right") - 1, kept when
// 0 <= bin < nbins (so x equal to the last edge and NaN fall outside).
// An entry counts when the region selection is > 0. sumw adds the weight,
// sumw2 its square. "b[0]" of an entry without elements reads 0.0; a
// computed index outside the entry's elements reads NaN.
//
// Usage (node_modules with jsroot beside this script: `npm install
// --omit=optional --ignore-scripts`):
//   node hzz_ntuple_reference.mjs ROOT_FILES_DIR OUTPUT.json
import { openFile } from 'jsroot/io';
import { TSelector, treeProcess } from 'jsroot/tree';
import { version_id as JSROOT_VERSION } from 'jsroot/core';
import fs from 'node:fs';
import path from 'node:path';

const [rootDir, outPath] = process.argv.slice(2);
const FILE = 'uproot-HZZ.root';
const BRANCHES = ['NMuon', 'NJet', 'MET_px', 'MET_py', 'EventWeight', 'Muon_Px', 'Jet_E'];

async function readColumns(file) {
  const tree = await file.readObject('events');
  const sel = new TSelector();
  for (const b of BRANCHES) sel.addBranch(b, b);
  const rows = [];
  sel.Process = function () {
    const r = {};
    for (const b of BRANCHES) {
      const v = this.tgtobj[b];
      r[b] = (typeof v === 'number') ? v : Array.from(v);
    }
    rows.push(r);
  };
  await treeProcess(tree, sel, {});
  return { rows, entries: tree.fEntries };
}

const elem = (arr, k) => (k < arr.length ? arr[k] : 0.0);              // b[k]
const dyn = (arr, k) => (Number.isInteger(k) && k >= 0 && k < arr.length ? arr[k] : NaN);  // b[expr]
const truth = b => (b ? 1.0 : 0.0);
const eq = (a, b) => truth(Math.abs(a - b) < 2.220446049250313e-16);

function fill(rows, edges, variable, selection, weight) {
  const n = edges.length - 1, sumw = new Array(n).fill(0), sumw2 = new Array(n).fill(0);
  for (const r of rows) {
    if (selection && !(selection(r) > 0)) continue;
    const x = variable(r);
    if (Number.isNaN(x)) continue;
    let i = 0;
    while (i < edges.length && edges[i] <= x) ++i;   // searchsorted right
    const bin = i - 1;
    if (bin < 0 || bin >= n) continue;
    const w = weight ? weight(r) : 1.0;
    sumw[bin] += w;
    sumw2[bin] += w * w;
  }
  return { sumw, sumw2 };
}

function uniformEdges(n, lo, hi) {
  const w = (hi - lo) / n, e = [];
  for (let i = 0; i <= n; ++i) e.push(i * w + lo);
  return e;
}

const { rows, entries } = await readColumns(await openFile(path.join(rootDir, FILE)));

// Weight pieces of the configuration.
const eventWeight = r => r.EventWeight;
const metUp = r => r.EventWeight * (1 + 0.01 * Math.abs(r.MET_px));
const metDown = r => r.EventWeight * (1 - 0.01 * Math.abs(r.MET_px));
const jetUp = r => 1 + 0.02 * truth(r.NJet > 1);
const jetDown = r => 1 - 0.02 * truth(r.NJet > 1);
const bkgSelection = r => truth(elem(r.Muon_Px, 0) > 0);
const bkgSelectionSR = r => truth(elem(r.Muon_Px, 0) > 0 && r.MET_py > -20);
const regionWeightCR = r => 1 + 0.5 * truth(r.NJet > 0);
const times = (...fs) => r => fs.reduce((acc, f) => acc * f(r), 1.0);

const regions = [
  { name: 'SR', edges: uniformEdges(8, -60, 60), variable: r => r.MET_px, selection: r => truth(r.NMuon >= 2),
    bkgBase: bkgSelectionSR, data: true },
  { name: 'MuonCR', edges: [-100, -50, -20, 0, 20, 50, 100], variable: r => elem(r.Muon_Px, 0),
    selection: r => eq(r.NMuon, 1), regionWeight: regionWeightCR, bkgBase: bkgSelection },
  { name: 'JetVR', edges: [0, 50, 100, 200, 400], variable: r => dyn(r.Jet_E, r.NJet - 1),
    selection: r => truth(r.NJet >= 1), bkgBase: bkgSelection },
  { name: 'Count', edges: [0, 1], variable: r => 0.5, counting: true },
];

const out = {
  generator: `jsroot ${JSROOT_VERSION} (npm) via hzz_ntuple_reference.mjs`,
  source: `root-files/${FILE}`,
  entries,
  channels: {},
};
for (const reg of regions) {
  const ch = { samples: {}, data: null };
  const rw = reg.regionWeight ? [reg.regionWeight] : [];
  if (reg.counting) {
    ch.samples.counting = { nominal: fill(rows, reg.edges, reg.variable, reg.selection, null) };
  } else {
    const sig = { nominal: fill(rows, reg.edges, reg.variable, reg.selection, times(...rw, eventWeight)) };
    sig.met_weight = {
      up: fill(rows, reg.edges, reg.variable, reg.selection, times(...rw, metUp)).sumw,
      down: fill(rows, reg.edges, reg.variable, reg.selection, times(...rw, metDown)).sumw,
    };
    ch.samples.signal = sig;
    const base = times(...rw, reg.bkgBase);
    const bkg = { nominal: fill(rows, reg.edges, reg.variable, reg.selection, base) };
    if (reg.name !== 'JetVR') {
      bkg.jet_weight = {
        up: fill(rows, reg.edges, reg.variable, reg.selection, times(base, jetUp)).sumw,
        down: fill(rows, reg.edges, reg.variable, reg.selection, times(base, jetDown)).sumw,
      };
    }
    ch.samples.background = bkg;
  }
  if (reg.data) ch.data = fill(rows, reg.edges, reg.variable, reg.selection, null).sumw;
  out.channels[reg.name] = ch;
}
fs.writeFileSync(outPath, JSON.stringify(out, null, 2) + '\n');
