#!/usr/bin/python3
"""Reference values of the 353H-twice smoother, computed independently of the
program: the running medians come from scipy.ndimage.median_filter with
mode="nearest" (windows repeat the end values past either end), the Hanning
step from numpy slicing.

Writes tests/translate/preprocess/golden/smooth_353h_twice.json: series of
realistic template differences (50 bins; a few short and spiky ones) with
their smoothed values, printed with 17 significant digits.

Usage: /usr/bin/python3 tools/reference/preprocess/smooth_reference.py OUT.json
"""
import json
import sys

import numpy as np
from scipy.ndimage import median_filter


def smooth_353h(x):
    y = median_filter(median_filter(median_filter(x, size=3, mode="nearest"), size=5, mode="nearest"),
                      size=3, mode="nearest")
    if len(y) < 3:
        return y.copy()
    out = y.copy()
    out[1:-1] = (0.25 * y[:-2] + 0.5 * y[1:-1]) + 0.25 * y[2:]
    return out


def smooth_353h_twice(x):
    s = smooth_353h(x)
    return s + smooth_353h(x - s)


def main():
    rng = np.random.default_rng(20240917)
    series = []
    for k in range(12):
        n = 50
        bins = np.arange(n)
        nominal = 1000.0 * np.exp(-bins / 15.0) + 5.0
        shift = (0.03 + 0.01 * k) * nominal * (1.0 + 0.5 * np.sin(bins / 7.0 + k))
        noise = rng.normal(0.0, np.sqrt(nominal) * 0.3)
        series.append(shift + noise)
    series.append(np.array([0.0, 0.0, 0.0, 5.0, 0.0, 0.0, 0.0]))
    series.append(np.array([8.0, 3.0, 0.0, 3.0, 8.0]))
    series.append(np.array([1.0, -4.0, 2.5]))
    series.append(rng.normal(0.0, 1.0, 4))
    cases = [{"x": [float(v) for v in x], "smoothed": [float(v) for v in smooth_353h_twice(np.asarray(x))]}
             for x in series]
    with open(sys.argv[1], "w") as f:
        f.write("{\n  \"generator\": \"tools/reference/preprocess/smooth_reference.py (scipy %s, numpy %s)\",\n"
                % (__import__("scipy").__version__, np.__version__))
        f.write("  \"cases\": [\n")
        for i, c in enumerate(cases):
            xs = ", ".join(repr(v) for v in c["x"])
            ss = ", ".join(repr(v) for v in c["smoothed"])
            f.write("    {\"x\": [%s],\n     \"smoothed\": [%s]}%s\n" % (xs, ss, "," if i + 1 < len(cases) else ""))
        f.write("  ]\n}\n")


main()
