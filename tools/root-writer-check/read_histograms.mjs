// Reads every TH1 of a ROOT file with jsroot (an independent reader) and
// prints one JSON document: per key path, the class, the bin contents, the
// fSumw2 cells, the axis, and the streamer-info entries jsroot decoded.
// Usage: node read_histograms.mjs FILE.root
import { openFile } from 'jsroot/io';

async function walk(dir, prefix, out) {
  for (const key of dir.fKeys) {
    if (key.fName === 'StreamerInfo' && key.fClassName === 'TList') continue;  // listed with the keys by jsroot
    const path = prefix + key.fName;
    if (key.fClassName === 'TDirectory' || key.fClassName === 'TDirectoryFile') {
      const sub = await dir.readObject(key.fName + ';' + key.fCycle);
      await walk(sub, path + '/', out);
      continue;
    }
    // The cycle keeps a ';' in the name from being read as one.
    const obj = await dir.readObject(key.fName + ';' + key.fCycle);
    const n = obj.fXaxis.fNbins;
    out[path] = {
      class: obj._typename,
      title: obj.fTitle,
      cycle: key.fCycle,
      n_cells: obj.fNcells,
      contents: Array.from(obj.fArray).slice(1, n + 1),
      flow: [obj.fArray[0], obj.fArray[n + 1]],
      sumw2: Array.from(obj.fSumw2),
      axis: { n_bins: n, x_min: obj.fXaxis.fXmin, x_max: obj.fXaxis.fXmax, x_bins: Array.from(obj.fXaxis.fXbins) },
      entries: obj.fEntries,
      tsumw: obj.fTsumw,
      stat_overflows: obj.fStatOverflows,
      functions: obj.fFunctions ? obj.fFunctions.arr.length : null,
    };
  }
}

const file = await openFile(process.argv[2]);
const out = {};
await walk(file, '', out);
const infos = (file.fStreamerInfos?.arr ?? []).map(s => `${s.fName} v${s.fClassVersion} checksum ${s.fCheckSum}`);
console.log(JSON.stringify({ histograms: out, streamer_infos: infos }, null, 1));
