#!/usr/bin/python3
"""Twice the NLL of the 1,108-parameter scale workspace at given points, from
the likelihood written from the model's definition
(../joint_minima/histfactory_minima.py, polynomial codes: NormSys code4,
HistoSys code4p), and a polish of each point by L-BFGS-B over the free
parameters with the POI on its bound (numerical gradient), to tell whether
the point is a minimum and how far below it the nearest one lies.

Usage: check_points.py WORKSPACE FIT_JSON... (each a `fit` result: its
parameter_names and bestfit). Run by hand; the tests carry the numbers.
"""
import json
import os
import sys

import numpy as np
from scipy import optimize

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "joint_minima"))
from histfactory_minima import Model  # noqa: E402


def main():
    ws = json.load(open(sys.argv[1]))
    model = Model(ws, "root")
    for path in sys.argv[2:]:
        fit = json.load(open(path))
        x = np.array(model.init, dtype=float)
        for name, v in zip(fit["parameter_names"], fit["bestfit"]):
            base, _, rest = name.partition("[")
            k = model.offset[base] + (int(rest[:-1]) if rest else 0)
            x[k] = v
        f0 = model.nll(x)
        lo, hi = model.lo.copy(), model.hi.copy()
        p = model.poi_index
        lo[p] = hi[p] = x[p]
        free = [i for i in range(len(lo)) if lo[i] < hi[i]]

        def f(y):
            z = x.copy()
            z[free] = y
            return model.nll(z)

        r = optimize.minimize(f, x[free], method="L-BFGS-B", bounds=[(lo[i], hi[i]) for i in free],
                              options={"ftol": 1e-14, "gtol": 1e-8, "maxiter": 200})
        print(f"{path}: twice_nll={2 * f0:.6f} polished={2 * r.fun:.6f} iterations={r.nit}")


if __name__ == "__main__":
    main()
