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
templates, observations) is multiplied by S first, as the CLI test does;
with --zero-data every observed count is 0. A parameter whose best fit lies
on a bound has no room on that side: its interval there has width 0, and
the other side is its one-sided interval into the range.

With --hessian the uncertainties sqrt(diag(H^-1)) of every free parameter at
the best fit are printed as well, H by central differences of the NLL
(../normsys_curvature/curvature.py) at steps of 1e-3 of each parameter's
spread (from a first Hessian); --hold NAME ... first holds the named
parameters at their best fit, which removes a direction along which the
likelihood is flat (two normalisations of one sample: holding one leaves
the others' covariance that of the profile with both free).

--codes root takes the default codes (NormSys code4, HistoSys code4p) in
place of pyhf's. --fit-regions CH ... keeps only the named channels (their
parameters alone: those of the other channels are not in the likelihood).

Usage: profile_intervals.py WORKSPACE NAME [NAME ...] [--impacts] [--scale S]
       [--zero-data] [--codes pyhf|root] [--fit-regions CH ...]
       [--hessian [--hold NAME ...] [--value-steps]]
Run by hand with Debian's interpreter (python3-scipy, python3-numpy); the
CLI test tests/cli/commands/kink_uncertainty_test.cpp carries the numbers.
"""
import argparse
import json
import os
import sys

import numpy as np
from scipy import optimize

for folder in ("joint_minima", "normsys_curvature"):
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", folder))
from curvature import hessian  # noqa: E402
from histfactory_minima import Model, minimise  # noqa: E402


def flat_names(model):
    out = []
    for n in model.names:
        w = model.info[n]["width"]
        out += [n] if w == 1 else [f"{n}[{j}]" for j in range(w)]
    return out


def hessian_uncertainties(model, x0, held, value_steps=False):
    """sqrt(diag(H^-1)) over the free parameters not held, at x0."""
    names = flat_names(model)
    free = [i for i in range(len(x0)) if model.lo[i] < model.hi[i] and names[i] not in held]
    f = lambda y: model.nll(y)
    spread = np.maximum(np.abs(x0), 1.0)
    if value_steps:
        h = hessian(f, x0, 1e-3 * spread)[np.ix_(free, free)]
        sigma = np.sqrt(np.diag(np.linalg.inv(h)))
        return [(names[i], sigma[k]) for k, i in enumerate(free)]
    for _ in range(3):
        h = hessian(f, x0, 1e-3 * spread)[np.ix_(free, free)]
        spread[free] = np.sqrt(np.diag(np.linalg.inv(h)))
    h = hessian(f, x0, 1e-3 * spread)[np.ix_(free, free)]
    sigma = np.sqrt(np.diag(np.linalg.inv(h)))
    return [(names[i], sigma[k]) for k, i in enumerate(free)]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("workspace")
    ap.add_argument("names", nargs="*")
    ap.add_argument("--impacts", action="store_true")
    ap.add_argument("--scale", type=float, default=1.0)
    ap.add_argument("--zero-data", action="store_true")
    ap.add_argument("--codes", choices=("pyhf", "root"), default="pyhf")
    ap.add_argument("--hessian", action="store_true")
    ap.add_argument("--hold", nargs="*", default=[])
    ap.add_argument("--value-steps", action="store_true")
    ap.add_argument("--fit-regions", nargs="*", default=[])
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
    if a.fit_regions:
        ws["channels"] = [c for c in ws["channels"] if c["name"] in a.fit_regions]
        ws["observations"] = [o for o in ws["observations"] if o["name"] in a.fit_regions]
    if a.zero_data:
        for o in ws["observations"]:
            o["data"] = [0.0 for _ in o["data"]]
    model = Model(ws, a.codes)
    f0, x0 = minimise(model, {}, n_random=20)
    p = model.poi_index
    print(f"free: twice_nll={2 * f0:.10f} mu_hat={x0[p]:.8f}")
    for name in a.names:
        # NAME[j]: entry j of a parameter of several (a shape factor's bin).
        base, _, rest = name.partition("[")
        k = model.offset[base] + (int(rest.rstrip("]")) if rest else 0)
        seen = {}

        def held(t):
            if t not in seen:
                near = [v[1] for _, v in sorted(seen.items(), key=lambda kv: abs(kv[0] - t))[:2]]
                seen[t] = minimise(model, {k: t}, extra_starts=[x0] + near, n_random=4)
            return seen[t]

        q = lambda t: 2.0 * (held(t)[0] - f0) - 1.0
        ends = []
        for side in (-1.0, 1.0):
            bound = model.lo[k] if side < 0 else model.hi[k]
            if abs(x0[k] - bound) <= 1e-9 * max(1.0, abs(bound)):
                ends.append(bound)
                continue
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
    if a.hessian:
        held = f" holding {', '.join(a.hold)}" if a.hold else ""
        for name, sigma in hessian_uncertainties(model, x0, set(a.hold), a.value_steps):
            print(f"hessian{held}: {name} sigma={sigma:.7g}")


if __name__ == "__main__":
    main()
