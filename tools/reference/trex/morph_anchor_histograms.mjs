// morph_anchor_histograms.mjs -- bin contents of the template-morphing anchors
// used by the HIST-mode morphing test: the histograms
// nominal/width_{0p7,1p0,1p5,2p0}/reco_mlb150 of TRExFitter's test input
// reference/trex/test/inputs/Morph/ttbar.root, read with jsroot (npm package
// "jsroot" 7.11.2), inner bins only. The anchor values are the widths.
//
// Usage: node morph_anchor_histograms.mjs TTBAR_ROOT OUTPUT.json
// Then: python3 morphing_reference.py OUTPUT.json FIXTURE.json
import { openFile } from 'jsroot/io';
import { version_id as JSROOT_VERSION } from 'jsroot/core';
import fs from 'node:fs';

const [input, outPath] = process.argv.slice(2);
const file = await openFile(input);
const anchors = [['0p7', 0.7], ['1p0', 1.0], ['1p5', 1.5], ['2p0', 2.0]];
const out = { generator: `jsroot ${JSROOT_VERSION} (npm) via morph_anchor_histograms.mjs`,
              source: 'trex/test/inputs/Morph/ttbar.root', anchors: [] };
for (const [tag, value] of anchors) {
  const path = `nominal/width_${tag}/reco_mlb150`;
  const h = await file.readObject(path);
  const n = h.fXaxis.fNbins;
  out.anchors.push({ path, value, contents: Array.from(h.fArray).slice(1, n + 1) });
}
fs.writeFileSync(outPath, JSON.stringify(out, null, 2) + '\n');
