#!/usr/bin/python3
"""Reference templates of the tree-trained densities of the specification
compiler, written to golden/hzz_templates.json.

Run by hand from the repository root with Debian's python3-numpy, after
dumping the HZZ branches with jsroot (tests/unbinned/dump_hzz_branches.mjs):

    /usr/bin/python3 tests/unbinned/make_template_golden.py /tmp/hzz_branches.json

The training sample of each case is built here from the dumped branch values
with numpy (the selection, weight and systematic expressions of the case
written out in numpy), the bins found with numpy.searchsorted and filled with
numpy.bincount, and the yield factors of the weight systematics taken as the
ratios of the weight totals. The C++ test compiles the same specification
over the ROOT file and compares. CI runs no Python.
"""

import json
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "golden", "hzz_templates.json")

d = json.load(open(sys.argv[1]))
met = np.asarray(d["MET_px"], dtype=np.float64)   # Float_t values widened to double
njet = np.asarray(d["NJet"], dtype=np.float64)
weight = np.asarray(d["EventWeight"], dtype=np.float64)


def bins(edges, x):
    edges = np.asarray(edges)
    idx = np.searchsorted(edges, x, side="right") - 1
    idx[x >= edges[-1]] = len(edges) - 2
    assert (idx >= 0).all()
    return idx


def fill(edges, x, w):
    return np.bincount(bins(edges, x), weights=w, minlength=len(edges) - 1).tolist()


cases = {}

# histogram_from_tree: selection "NJet >= 1", weight "EventWeight * 1000",
# max_events 1500; weight systematics jes_w (shape and yield, up
# "1 + 0.1 * NJet", down "1 - 0.05 * NJet") and eff (yield only, up "1.05",
# down "0.97"); horizontal systematic met_scale (up "MET_px * 1.02", down
# "MET_px * 0.98").
sel = njet >= 1
x = met[sel][:1500]
w = (weight * 1000)[sel][:1500]
nj = njet[sel][:1500]
edges = [-250.0, -100.0, -50.0, 0.0, 25.0, 50.0, 100.0, 350.0]
S = w.sum()
u_jes, d_jes = 1 + 0.1 * nj, 1 - 0.05 * nj
cases["histogram"] = {
    "events": int(len(x)),
    "bin_edges": edges,
    "nominal": fill(edges, x, w),
    "jes_w": {"up": fill(edges, x, w * u_jes), "down": fill(edges, x, w * d_jes),
              "lo": float((w * d_jes).sum() / S), "hi": float((w * u_jes).sum() / S)},
    "eff": {"lo": float((w * 0.97).sum() / S), "hi": float((w * 1.05).sum() / S)},
    "met_scale": {"up": fill(edges, x * 1.02, w), "down": fill(edges, x * 0.98, w)},
}

# kde_from_tree: no selection, no weight, max_events 800, weight systematic
# jes_w as above.
x = met[:800]
nj = njet[:800]
S = float(len(x))
cases["kde"] = {
    "events": int(len(x)),
    "jes_w": {"lo": float((1 - 0.05 * nj).sum() / S), "hi": float((1 + 0.1 * nj).sum() / S)},
}

with open(OUT, "w") as f:
    json.dump({"source": "tests/unbinned/make_template_golden.py (numpy " + np.__version__ + ")", "cases": cases},
              f, indent=1)
    f.write("\n")
print("wrote", os.path.relpath(OUT))
