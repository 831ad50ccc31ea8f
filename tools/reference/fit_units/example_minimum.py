#!/usr/bin/python3
"""The minimum of the free fit of examples/two_channel_workspace.json under
the default codes (NormSys code4, HistoSys code4p), written to
tests/cli/golden/fit_units/example_minimum.json.

Run by hand from the repository root with Debian's interpreter and packages
(python3-scipy, python3-numpy):

    /usr/bin/python3 tools/reference/fit_units/example_minimum.py

The likelihood is that of ../joint_minima/histfactory_minima.py, written
from the model's definition. The search: scipy's L-BFGS-B from the model's
initial values on gradients by central differences, then Newton steps on
the Hessian of those gradients (central differences again) until the NLL no
longer falls. The parameters are written in the model's order, each entry
of a per-bin modifier named "name[bin]".
"""

import json
import os
import sys

import numpy as np
from scipy import optimize

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..", "..")
sys.path.insert(0, os.path.join(HERE, "..", "joint_minima"))
from histfactory_minima import Model  # noqa: E402

WORKSPACE = os.path.join(ROOT, "examples", "two_channel_workspace.json")
OUT = os.path.join(ROOT, "tests", "cli", "golden", "fit_units", "example_minimum.json")


def main():
    m = Model(json.load(open(WORKSPACE)), "root")
    free = [i for i in range(len(m.lo)) if m.lo[i] < m.hi[i]]

    def full(y):
        x = m.lo.copy()
        x[free] = y
        return x

    def f(y):
        return m.nll(full(y))

    def grad(y, h=1e-6):
        g = np.zeros_like(y)
        for i in range(len(y)):
            e = np.zeros_like(y)
            e[i] = h * max(1.0, abs(y[i]))
            g[i] = (f(y + e) - f(y - e)) / (2.0 * e[i])
        return g

    r = optimize.minimize(f, m.init[free], jac=grad, method="L-BFGS-B", bounds=[(m.lo[i], m.hi[i]) for i in free],
                          options={"ftol": 1e-16, "gtol": 1e-12, "maxiter": 5000})
    y, best = r.x, r.fun
    for _ in range(5):
        n = len(y)
        h = np.zeros((n, n))
        for i in range(n):
            e = np.zeros(n)
            e[i] = 1e-4 * max(1.0, abs(y[i]))
            h[:, i] = (grad(y + e) - grad(y - e)) / (2.0 * e[i])
        step = np.linalg.solve(0.5 * (h + h.T), grad(y))
        if not f(y - step) < best:
            break
        y = y - step
        best = f(y)
    names = []
    for n in m.names:
        width = m.info[n]["width"]
        names += [n] if width == 1 and m.info[n]["kind"] not in ("staterror", "shapesys", "shapefactor") else \
            [f"{n}[{j}]" for j in range(width)]
    doc = {"script": "tools/reference/fit_units/example_minimum.py", "workspace": "examples/two_channel_workspace.json",
           "parameter_names": names, "nll": best, "bestfit": [float(v) for v in full(y)]}
    with open(OUT, "w") as out:
        json.dump(doc, out, indent=2)
        out.write("\n")


if __name__ == "__main__":
    main()
