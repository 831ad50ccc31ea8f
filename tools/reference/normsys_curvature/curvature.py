#!/usr/bin/python3
"""Uncertainties at the free minimum of a pyhf-JSON workspace from a
finite-difference Hessian of its NLL, independent of the program.

The likelihood is the one of ../joint_minima/histfactory_minima.py (written
from the model's definition; default codes NormSys code4, HistoSys code4p).
Its lowest free minimum is found there by many starts; here the Hessian of
the NLL at that point is formed by central differences of the NLL itself
(steps h, entries (f(x+hi+hj) - f(x+hi-hj) - f(x-hi+hj) + f(x-hi-hj)) / 4 hi hj)
at two step sizes, which must agree, and inverted with numpy. Prints the
minimum and sqrt(diag(H^-1)) for every parameter.

Usage: curvature.py WORKSPACE [--codes root|pyhf]
Run by hand with Debian's interpreter (python3-scipy, python3-numpy); the
tests carry the printed numbers.
"""
import argparse
import json
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "joint_minima"))
from histfactory_minima import Model, minimise  # noqa: E402


def hessian(f, x, h):
    n = len(x)
    out = np.zeros((n, n))
    for i in range(n):
        for j in range(i, n):
            def at(si, sj):
                y = x.copy()
                y[i] += si * h[i]
                y[j] += sj * h[j]
                return f(y)
            v = (at(1, 1) - at(1, -1) - at(-1, 1) + at(-1, -1)) / (4.0 * h[i] * h[j])
            out[i, j] = out[j, i] = v
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("workspace")
    ap.add_argument("--codes", choices=("pyhf", "root"), default="root")
    a = ap.parse_args()
    model = Model(json.load(open(a.workspace)), a.codes)
    fval, x = minimise(model, {})
    free = [i for i in range(len(x)) if model.lo[i] < model.hi[i]]
    f = lambda y: model.nll(y)
    sig = {}
    for scale in (3e-4, 1e-4):
        h = np.array([scale * max(abs(v), 1.0) for v in x])
        hf = hessian(f, x, h)[np.ix_(free, free)]
        sig[scale] = np.sqrt(np.diag(np.linalg.inv(hf)))
    spread = np.max(np.abs(sig[3e-4] - sig[1e-4]) / sig[1e-4])
    print(f"twice_nll={2 * fval:.8f} (step agreement {spread:.1e})")
    for k, i in enumerate(free):
        name = next(n for n in model.names if model.offset[n] <= i < model.offset[n] + model.info[n]["width"])
        print(f"{name}: value={x[i]:.6f} sigma={sig[1e-4][k]:.6f}")


if __name__ == "__main__":
    main()
