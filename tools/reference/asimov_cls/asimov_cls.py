#!/usr/bin/python3
"""Asymptotic CLs at one mu of a pyhf-JSON workspace, independent of the
program, for workspaces too large for the many-start search of
../joint_minima/histfactory_minima.py (whose likelihood, written from the
model's definition, is used here; default codes NormSys code4, HistoSys
code4p).

Each minimum is one L-BFGS-B search (scipy, numerical gradient) from the
model's initial values: the free fit, the fit with mu held at 0 (it makes
the Asimov data and auxiliary data, as pyhf builds them), and the Asimov fit
with mu held at the tested value. The Asimov free minimum is the point the
Asimov data were made at (its NLL is checked against a search from there);
the observed held fit is needed only when mu_hat lies below the tested mu.
Prints the fits and CLs, CLs+b, CLb, q_mu, q_mu_A.

Usage: asimov_cls.py WORKSPACE --mu M
Run by hand with Debian's interpreter (python3-scipy); the tests carry the
printed numbers.
"""
import argparse
import json
import os
import sys

import numpy as np
from scipy import optimize

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "joint_minima"))
from histfactory_minima import Model, cls_obs  # noqa: E402


def search(model, fixed, start, data=None, aux=None):
    lo, hi = model.lo.copy(), model.hi.copy()
    for k, v in fixed.items():
        lo[k] = hi[k] = v
    free = [i for i in range(len(lo)) if lo[i] < hi[i]]

    def full(y):
        x = lo.copy()
        x[free] = y
        return x

    r = optimize.minimize(lambda y: model.nll(full(y), data, aux), np.clip(start, lo, hi)[free], method="L-BFGS-B",
                          bounds=[(lo[i], hi[i]) for i in free],
                          options={"ftol": 1e-15, "gtol": 1e-9, "maxiter": 20000, "maxfun": 10 ** 7})
    return r.fun, full(r.x)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("workspace")
    ap.add_argument("--mu", type=float, required=True)
    a = ap.parse_args()
    m = Model(json.load(open(a.workspace)), "root")
    p = m.poi_index
    free = search(m, {}, m.init)
    print(f"free: twice_nll={2 * free[0]:.8f} mu_hat={free[1][p]:.8f}", flush=True)
    zero = search(m, {p: 0.0}, free[1])
    x0 = zero[1]
    print(f"mu=0: twice_nll={2 * zero[0]:.8f}", flush=True)
    asimov = m.expected(x0)
    aux = m.asimov_aux(x0)
    nll_a_hat = m.nll(x0, asimov, aux)
    check = search(m, {}, x0, asimov, aux)
    print(f"asimov free: twice_nll={2 * nll_a_hat:.8f} (a search from there: {2 * check[0]:.8f})", flush=True)
    held_a = search(m, {p: a.mu}, x0, asimov, aux)
    qa = max(2 * (held_a[0] - nll_a_hat), 0.0)
    if free[1][p] > a.mu:
        q = 0.0
    else:
        held = search(m, {p: a.mu}, free[1])
        q = max(2 * (held[0] - free[0]), 0.0)
    cls, clsb, clb = cls_obs(q, qa)
    print(f"mu={a.mu}: q_mu={q:.8f} q_mu_A={qa:.8f} CLs={cls:.8f} CLsb={clsb:.8f} CLb={clb:.8f}")


if __name__ == "__main__":
    main()
