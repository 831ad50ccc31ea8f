#!/usr/bin/python3
"""Reference values of the Faddeeva function w(z) = exp(-z^2) erfc(-i z) and
its derivative w'(z) = -2 z w(z) + 2i / sqrt(pi) in the upper half plane,
written to tests/unbinned/golden/faddeeva.json.

Run by hand from the repository root with Debian's interpreter and packages
(python3-mpmath, python3-scipy):

    /usr/bin/python3 tools/reference/unbinned/faddeeva_reference.py

The points: a grid over both representations of the density's Faddeeva
function and their seam at |z| = 8 (|Re z| from 1e-3 to 1e4, Im z from 1e-30
to 8, on a fixed random stream), plus the real axis's neighbourhood far out,
where exp(-x^2) and the Lorentzian tail y / (sqrt(pi) x^2) compete. Values at
40 digits by mpmath; scipy's special.wofz (S. G. Johnson's package, the one
scipy's voigt_profile uses) beside them, for comparison.
"""

import json
import os
import random

import mpmath as mp
from scipy import special

mp.mp.dps = 40

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "..", "..", "tests", "unbinned", "golden", "faddeeva.json")


def points():
    rng = random.Random(20270113)
    out = []
    for _ in range(300):
        x = 10 ** rng.uniform(-3, 4) * rng.choice([-1, 1])
        y = 10 ** rng.uniform(-30, 0.9)
        out.append((x, y))
    for r in (7.9, 8.0, 8.1):
        for k in range(7):
            angle = 1e-6 + k * 0.5
            z = mp.mpc(mp.cos(angle), mp.sin(angle)) * r
            out.append((float(z.real), float(z.imag)))
    for x in (3.0, 5.0, 7.5, 9.0, 30.0):
        for y in (1e-20, 1e-12, 1e-8, 1e-3):
            out.append((x, y))
    return out


def main():
    rows = []
    for x, y in points():
        z = mp.mpc(x, y)
        w = mp.exp(-z * z) * mp.erfc(-1j * z)
        dw = -2 * z * w + 2j / mp.sqrt(mp.pi)
        s = special.wofz(complex(x, y))
        rows.append({"x": x, "y": y, "w": [float(w.real), float(w.imag)], "dw": [float(dw.real), float(dw.imag)],
                     "scipy_w": [float(s.real), float(s.imag)]})
    with open(OUT, "w") as f:
        json.dump({"script": "tools/reference/unbinned/faddeeva_reference.py", "points": rows}, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
