#!/usr/bin/python3
"""Profile-likelihood intervals of parameters that end on their kink.

The likelihood is the one written from the model's definition in
../joint_minima/histfactory_minima.py (pyhf's codes: NormSys code1, HistoSys
code0), independent of the program. For each named parameter theta the free
minimum is searched from many starts; then the profile
q(t) = 2 (min over the others of NLL(theta = t) - NLL_min) is followed up and
down from theta_hat, and the ends of the 1-sigma interval are the roots of
q(t) = 1 (brentq; every held fit a many-start search seeded by the free
minimum and the neighbouring held fit). With --impacts the parameter of
interest is also fitted with theta held at both ends (the ranking's refits at
the real interval) and its shifts from mu_hat are printed.

With --scale S every count of the workspace (sample data, HistoSys
templates, observations) is multiplied by S first, as the CLI test does.

Usage: profile_intervals.py WORKSPACE NAME [NAME ...] [--impacts] [--scale S]
Run by hand with Debian's interpreter (python3-scipy, python3-numpy); the
CLI test tests/cli/commands/kink_uncertainty_test.cpp carries the numbers.
"""
import argparse
import json
import os
import sys

import numpy as np
from scipy import optimize

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "joint_minima"))
from histfactory_minima import Model, minimise  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("workspace")
    ap.add_argument("names", nargs="+")
    ap.add_argument("--impacts", action="store_true")
    ap.add_argument("--scale", type=float, default=1.0)
    a = ap.parse_args()
    ws = json.load(open(a.workspace))
    if a.scale != 1.0:
        for ch in ws["channels"]:
            for smp in ch["samples"]:
                smp["data"] = [a.scale * v for v in smp["data"]]
                for m in smp["modifiers"]:
                    if m["type"] == "histosys":
                        for key in ("hi_data", "lo_data"):
                            m["data"][key] = [a.scale * v for v in m["data"][key]]
        for o in ws["observations"]:
            o["data"] = [a.scale * v for v in o["data"]]
    model = Model(ws, "pyhf")
    f0, x0 = minimise(model, {}, n_random=20)
    p = model.poi_index
    print(f"free: twice_nll={2 * f0:.10f} mu_hat={x0[p]:.8f}")
    for name in a.names:
        k = model.offset[name]
        seen = {}

        def held(t):
            if t not in seen:
                near = [v[1] for _, v in sorted(seen.items(), key=lambda kv: abs(kv[0] - t))[:2]]
                seen[t] = minimise(model, {k: t}, extra_starts=[x0] + near, n_random=4)
            return seen[t]

        q = lambda t: 2.0 * (held(t)[0] - f0) - 1.0
        ends = []
        for side in (-1.0, 1.0):
            step = 1e-7
            inner, outer = x0[k], x0[k] + side * step
            while q(outer) < 0.0:
                inner, outer = outer, outer + side * step
                step *= 3.0
            ends.append(optimize.brentq(q, min(inner, outer), max(inner, outer), xtol=1e-14))
        down, up = ends
        print(f"{name}: value={x0[k]:.7g} interval=[{down:.7g}, {up:.7g}] "
              f"sigma_down={x0[k] - down:.7g} sigma_up={up - x0[k]:.7g}")
        if a.impacts:
            shift_up = held(up)[1][p] - x0[p]
            shift_down = held(down)[1][p] - x0[p]
            print(f"{name}: delta_mu_up={shift_up:.7g} delta_mu_down={shift_down:.7g}")


if __name__ == "__main__":
    main()
