// Dumps four branches of the HZZ sample (MET_px, MET_py, NJet, EventWeight)
// entry by entry with jsroot, an independent ROOT reader, for
// make_template_golden.py. The dump is a working file, not committed.
//
// Run by hand with jsroot 7.11.2 installed beside it (npm install jsroot@7.11.2
// in some directory, then point NODE_PATH there):
//   NODE_PATH=/path/to/node_modules node tests/unbinned/dump_hzz_branches.mjs \
//       tests/reference/root-files/uproot-HZZ.root /tmp/hzz_branches.json
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';

const require = createRequire(path.join(process.env.NODE_PATH ?? '.', 'noop.js'));
const { openFile } = await import(require.resolve('jsroot/io'));
const { TSelector, treeProcess } = await import(require.resolve('jsroot/tree'));

const [input, output] = process.argv.slice(2);
const file = await openFile(input);
const tree = await file.readObject('events');
const names = ['MET_px', 'MET_py', 'NJet', 'EventWeight'];
const out = {};
for (const name of names) {
  const sel = new TSelector();
  sel.addBranch(name, name);
  const values = [];
  sel.Process = function () { values.push(Number(this.tgtobj[name])); };
  await treeProcess(tree, sel, {});
  out[name] = values;
}
fs.writeFileSync(output, JSON.stringify(out));
console.log(`dumped ${names.join(', ')} (${out.NJet.length} entries) to ${output}`);
