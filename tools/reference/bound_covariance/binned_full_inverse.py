#!/usr/bin/python3
"""The covariance of a binned fit whose parameter of interest ends on its
lower bound 0 with a positive definite Hessian there: the inverse of the
whole Hessian, the parameter of interest's row and column included, as
pyhf's fit (MINUIT's HESSE) reports it.

The workspace has one channel whose samples carry NormFactor and NormSys
modifiers (NormSys by the polynomial interpolation code4 within |alpha| < 1,
exponential beyond; the coefficients of ../joint_minima/histfactory_minima.py).
The likelihood is written from the model's definition with its gradient and
Hessian in closed form: the expected counts are
nu_b = sum_s prod(normfactors) prod(normsys factors) nominal_s,b, the NLL
sum_b (nu_b - d_b ln nu_b) + sum alpha^2 / 2. The fit holds the parameter of
interest at 0 and minimises over the others (Newton steps from 0, the
others having no bound within reach), then checks that the NLL rises into
the range (its slope along the parameter of interest is positive) and that
the whole Hessian is positive definite; it prints the slope, the Hessian's
eigenvalues, the uncertainties sqrt(diag(H^-1)) and H^-1. With --scale S
every count is first multiplied by S.

Usage: binned_full_inverse.py WORKSPACE [--scale S]
Run by hand with Debian's interpreter (python3-scipy, python3-numpy); the
CLI test tests/cli/commands/bound_covariance_test.cpp carries the numbers.
"""
import argparse
import json
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "joint_minima"))
from histfactory_minima import code4_coefficients  # noqa: E402


def normsys_terms(a, hi, lo):
    """The factor, its first and its second derivative in alpha."""
    if abs(a) >= 1.0:
        base = hi if a >= 0 else lo
        e = a if a >= 0 else -a
        l = np.log(base) * (1.0 if a >= 0 else -1.0)
        v = base ** e
        return v, v * l, v * l * l
    c = code4_coefficients(hi, lo)
    v = 1.0 + sum(c[i - 1] * a ** i for i in range(1, 7))
    d1 = sum(i * c[i - 1] * a ** (i - 1) for i in range(1, 7))
    d2 = sum(i * (i - 1) * c[i - 1] * a ** (i - 2) for i in range(2, 7))
    return v, d1, d2


class Model:
    def __init__(self, ws, scale):
        ch = ws["channels"][0]
        self.d = np.array(ws["observations"][0]["data"], float) * scale
        self.poi = ws["measurements"][0]["config"]["poi"]
        self.samples = []
        names = []
        for s in ch["samples"]:
            mods = [(m["name"], m["type"], m.get("data")) for m in s["modifiers"]]
            for n, _, _ in mods:
                if n not in names:
                    names.append(n)
            self.samples.append((np.array(s["data"], float) * scale, mods))
        self.names = names
        self.kind = {}
        for _, mods in self.samples:
            for n, t, _ in mods:
                self.kind[n] = t

    def terms(self, x):
        """nu, its gradient (k x bins) and Hessian (k x k x bins)."""
        k = len(self.names)
        nb = len(self.d)
        nu = np.zeros(nb)
        g = np.zeros((k, nb))
        h = np.zeros((k, k, nb))
        for nom, mods in self.samples:
            f = np.ones(k)   # each modifier's factor
            f1 = np.zeros(k)
            f2 = np.zeros(k)
            used = []
            for n, t, data in mods:
                i = self.names.index(n)
                used.append(i)
                if t == "normfactor":
                    f[i], f1[i], f2[i] = x[i], 1.0, 0.0
                else:
                    f[i], f1[i], f2[i] = normsys_terms(x[i], data["hi"], data["lo"])
            prod = np.prod([f[i] for i in used])
            nu += prod * nom
            for i in used:
                others_i = np.prod([f[j] for j in used if j != i])
                g[i] += f1[i] * others_i * nom
                h[i, i] += f2[i] * others_i * nom
                for j in used:
                    if j == i:
                        continue
                    rest = np.prod([f[m] for m in used if m not in (i, j)])
                    h[i, j] += f1[i] * f1[j] * rest * nom
        return nu, g, h

    def nll_derivatives(self, x):
        nu, g, h = self.terms(x)
        w = 1.0 - self.d / nu
        grad = g @ w
        hess = np.einsum("ijb,b->ij", h, w) + np.einsum("ib,jb,b->ij", g, g, self.d / nu ** 2)
        for i, n in enumerate(self.names):
            if self.kind[n] == "normsys":
                grad[i] += x[i]
                hess[i, i] += 1.0
        return grad, hess


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("workspace")
    ap.add_argument("--scale", type=float, default=1.0)
    a = ap.parse_args()
    m = Model(json.load(open(a.workspace)), a.scale)
    p = m.names.index(m.poi)
    others = [i for i in range(len(m.names)) if i != p]
    x = np.array([1.0 if m.kind[n] == "normfactor" else 0.0 for n in m.names])
    x[p] = 0.0
    for _ in range(100):
        grad, hess = m.nll_derivatives(x)
        step = np.linalg.solve(hess[np.ix_(others, others)], grad[others])
        x[others] -= step
        if np.max(np.abs(step)) < 1e-15:
            break
    grad, hess = m.nll_derivatives(x)
    print("point:", " ".join(f"{n}={v:.12g}" for n, v in zip(m.names, x)))
    print(f"slope along {m.poi} into the range: {grad[p]:.9g}; others' gradient {np.max(np.abs(grad[others])):.2g}")
    print(f"Hessian eigenvalues: {np.linalg.eigvalsh(hess)}")
    assert grad[p] > 0 and np.all(np.linalg.eigvalsh(hess) > 0)
    cov = np.linalg.inv(hess)
    print("sigma:", " ".join(f"{n}={np.sqrt(cov[i, i]):.10g}" for i, n in enumerate(m.names)))
    for i, n in enumerate(m.names):
        print(f"cov {n}: [" + " ".join(f"{cov[i, j]:.10g}" for j in range(len(m.names))) + "]")


if __name__ == "__main__":
    main()
