#!/usr/bin/python3
"""The two minima of the observed held fit of ladder139.json at mu =
1.1547126926926188 under code1/code0 (`--interp-defaults pyhf`), checked on
a likelihood independent of the program, written to
tools/reference/limits/ladder139_branches.json.

Run by hand from the repository root with Debian's interpreter and packages
(python3-scipy, python3-numpy):

    /usr/bin/python3 tools/reference/limits/ladder139_branches.py

The likelihood is that of ../joint_minima/histfactory_minima.py, written
from the model's definition (workspace: tests/reference/kinked-limit-interval/).
The points (ladder139_held_points.json) are where two searches of the
program ended: "neighbour" from the held minimum of a neighbouring mu, as
the bisection searched it, and "lone" from the starts of a lone hypotest,
whose far-side trials stopped after five iterations. Each is searched again
with scipy's L-BFGS-B (gradients by central differences, mu held): neither
moves, so both are minima of the likelihood, and "neighbour" lies 0.013
(in NLL) below "lone", on the other side of the kink of sys_09.
"""

import json
import os
import re
import sys

import numpy as np
from scipy import optimize

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..", "..")
sys.path.insert(0, os.path.join(HERE, "..", "joint_minima"))
from histfactory_minima import Model  # noqa: E402

WORKSPACE = os.path.join(ROOT, "tests", "reference", "kinked-limit-interval", "ladder139.json")
POINTS = os.path.join(HERE, "ladder139_held_points.json")
OUT = os.path.join(HERE, "ladder139_branches.json")


def main():
    m = Model(json.load(open(WORKSPACE)), "pyhf")
    pts = json.load(open(POINTS))
    p = m.poi_index

    def at(values):
        x = m.init.copy()
        for n, v in zip(pts["parameter_names"], values):
            b = re.match(r"(.*)\[(\d+)\]$", n)
            x[m.offset[b.group(1)] + int(b.group(2)) if b else m.offset[n]] = v
        x[p] = pts["mu"]
        return x

    lo, hi = m.lo.copy(), m.hi.copy()
    lo[p] = hi[p] = pts["mu"]
    free = [i for i in range(len(lo)) if lo[i] < hi[i]]
    out = {"script": "tools/reference/limits/ladder139_branches.py",
           "workspace": "tests/reference/kinked-limit-interval/ladder139.json", "interp": "pyhf", "mu": pts["mu"]}
    for name in ("neighbour", "lone"):
        x0 = at(pts[name])

        def full(y):
            x = x0.copy()
            x[free] = y
            return x

        def f(y):
            return m.nll(full(y))

        r = optimize.minimize(f, x0[free], method="L-BFGS-B", bounds=[(lo[i], hi[i]) for i in free],
                              options={"ftol": 1e-15, "gtol": 1e-10, "maxiter": 5000, "maxfun": 10 ** 6})
        out[name] = {"nll_at_point": m.nll(x0), "nll_searched_again": float(r.fun),
                     "moved": float(np.max(np.abs(r.x - x0[free]))), "sys_09": float(x0[m.offset["sys_09"]])}
    out["difference"] = out["lone"]["nll_searched_again"] - out["neighbour"]["nll_searched_again"]
    with open(OUT, "w") as o:
        json.dump(out, o, indent=2)
        o.write("\n")


if __name__ == "__main__":
    main()
