#!/usr/bin/python3
"""The covariance of a binned fit whose parameter of interest ends on its
lower bound 0 with the likelihood still falling below it, and an indefinite
Hessian there: the other parameters' covariance with the parameter of
interest held at 0, and its one-sided interval.

The likelihood is the one written from the model's definition in
../joint_minima/histfactory_minima.py, independent of the program. The
others are minimised with the parameter of interest held at its lower bound
(many starts); their Hessian there is formed by central differences of the
NLL (../normsys_curvature/curvature.py) at steps of 1e-3 of each parameter's standard error (from a first
Hessian, twice) and inverted. The full Hessian (the parameter of interest's
column one-sided, forward second differences into its range) is printed with
its eigenvalues, to show that it is indefinite. The one-sided interval is the
distance into the range at which the profile (the others fitted again) has
risen by 1/2 (brentq).

Usage: binned_poi_bound.py WORKSPACE [--codes pyhf|root]
Run by hand with Debian's interpreter (python3-scipy, python3-numpy); the CLI
test tests/cli/commands/bound_covariance_test.cpp carries the numbers.
"""
import argparse
import json
import os
import sys

import numpy as np
from scipy import optimize

for folder in ("joint_minima", "normsys_curvature"):
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", folder))
from curvature import hessian as full_hessian  # noqa: E402
from histfactory_minima import Model, minimise  # noqa: E402


def hessian(f, x, steps, idx):
    """The Hessian over the coordinates idx by central differences of f
    (../normsys_curvature/curvature.py)."""
    return full_hessian(f, x, steps)[np.ix_(idx, idx)]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("workspace")
    ap.add_argument("--codes", choices=("pyhf", "root"), default="root")
    a = ap.parse_args()
    model = Model(json.load(open(a.workspace)), a.codes)
    p = model.poi_index
    f_free, x_free = minimise(model, {})
    print(f"free: twice_nll={2 * f_free:.10f} mu_hat={x_free[p]:.3g}")
    f0, x0 = minimise(model, {p: model.lo[p]}, extra_starts=[x_free])
    print(f"held at {model.lo[p]:g}: twice_nll={2 * f0:.10f}")
    others = [i for i in range(len(x0)) if i != p and model.lo[i] < model.hi[i]]
    f = lambda x: model.nll(x)
    sigma = np.ones(len(x0))
    for _ in range(3):
        hm = hessian(f, x0, 1e-3 * sigma, others)
        sigma[others] = np.sqrt(np.diag(np.linalg.inv(hm)))
    cov = np.linalg.inv(hessian(f, x0, 1e-3 * sigma, others))
    flat = []
    for n in model.names:
        w = model.info[n]["width"]
        flat += [n] if w == 1 else [f"{n}[{j}]" for j in range(w)]
    for a_, i in enumerate(others):
        row = " ".join(f"{cov[a_, b_]:.9g}" for b_ in range(len(others)))
        print(f"{flat[i]}: sigma={np.sqrt(cov[a_, a_]):.9g} cov_row=[{row}]")

    def held(t):
        return minimise(model, {p: model.lo[p] + t}, extra_starts=[x0], n_random=4)[0]

    reach = 1e-6
    while held(reach) < f0 + 0.5:
        reach *= 2.0
    one_sided = optimize.brentq(lambda t: held(t) - f0 - 0.5, 0.0, reach, xtol=1e-12)
    print(f"poi one-sided interval: {one_sided:.9g}")
    # The full Hessian with the parameter of interest's column one-sided.
    idx = [p] + others
    k = len(idx)
    full = np.zeros((k, k))
    full[1:, 1:] = hessian(f, x0, 1e-3 * sigma, others)
    hp = 1e-3 * one_sided
    g = lambda x: np.array([(f(x + hq * e) - f(x - hq * e)) / (2 * hq)
                            for i, hq, e in ((i, 1e-3 * sigma[i], np.eye(len(x))[i]) for i in idx)])
    xp1, xp2 = x0.copy(), x0.copy()
    xp1[p] += hp
    xp2[p] += 2 * hp
    full[:, 0] = (-3.0 * g(x0) + 4.0 * g(xp1) - g(xp2)) / (2 * hp)
    full[0, :] = full[:, 0]
    print(f"full Hessian eigenvalues: {np.linalg.eigvalsh(full)}")


if __name__ == "__main__":
    main()
