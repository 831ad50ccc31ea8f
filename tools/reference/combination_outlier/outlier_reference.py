"""Reference numbers for combinations with an outlier whose error is uncertain.

Writes outlier_reference.json beside this script. Each measurement's whole
error is its own systematic with an uncertain size (error on error eps_i, no
statistical error), so the profile likelihood of mu has the closed form of
G. Cowan, "Statistical models with uncertain error parameters", EPJC 79
(2019) 133:

    -2 ln L(mu) = sum_i (1 + 1/(2 eps_i^2)) ln(1 + 2 eps_i^2 (y_i - mu)^2 / s_i^2).

Each term has heavy tails, so a precise measurement far from the others
keeps a minimum of its own (a local minimum of the profile) while the global
minimum lies with the others: the paper's point that an outlier with an
uncertain error loses its pull. The covariance-weighted estimate, which the
outlier pulls towards itself, lies in the outlier's basin.

For each case: the global minimum of -2 ln L (a grid of 400001 points over
the measurements' range widened by five of the largest s, then scipy's
Brent search from the best grid point), every local minimum of the grid with
its rise above the global one, and the confidence set at level 0.68 (where
-2 ln L rises by less than the chi-square(1) quantile q above its minimum) as
its pieces, each end found with brentq. "outlier" and "four" have one piece
(their second minimum rises above q); "split" has two, since its second
minimum rises by less than q.

Run from the repository root with Debian's python3 (python3-scipy):
  /usr/bin/python3 tools/reference/combination_outlier/outlier_reference.py
"""
import json
import os

import numpy as np
from scipy import optimize, stats

CI_LEVEL = 0.68
Q = float(stats.chi2.ppf(CI_LEVEL, 1))

CASES = {
    "outlier": {"values": [0.0, 0.5, 6.0], "magnitudes": [0.5, 0.5, 0.1], "error_on_error": [0.2, 0.2, 0.4]},
    "four": {"values": [0.0, 0.0, 0.0, 8.0], "magnitudes": [1.0, 1.0, 1.0, 0.1], "error_on_error": [0.3] * 4},
    "split": {"values": [0.0, 10.0], "magnitudes": [1.0, 1.2], "error_on_error": [1.0, 1.0]},
}


def m2lnl(case):
    y = np.array(case["values"])
    s = np.array(case["magnitudes"])
    e = np.array(case["error_on_error"])
    return lambda mu: float(np.sum((1 + 1 / (2 * e ** 2)) * np.log1p(2 * e ** 2 * (y - mu) ** 2 / s ** 2)))


def solve(case):
    f = m2lnl(case)
    y = np.array(case["values"])
    pad = 5 * max(case["magnitudes"])
    grid = np.linspace(y.min() - pad, y.max() + pad, 400001)
    values = np.array([f(m) for m in grid])
    dx = grid[1] - grid[0]
    minima = []
    for k in range(1, len(grid) - 1):
        if values[k] < values[k - 1] and values[k] <= values[k + 1]:
            r = optimize.minimize_scalar(f, bracket=(grid[k - 1], grid[k], grid[k + 1]), tol=1e-13)
            minima.append((float(r.x), float(r.fun)))
    best_mu, best = min(minima, key=lambda m: m[1])
    below = values < best + Q
    pieces = []
    k = 0
    while k < len(grid):
        if not below[k]:
            k += 1
            continue
        start = k
        while k + 1 < len(grid) and below[k + 1]:
            k += 1
        g = lambda m: f(m) - best - Q
        lo = optimize.brentq(g, grid[start] - dx, grid[start], xtol=1e-14, rtol=1e-15)
        hi = optimize.brentq(g, grid[k], grid[k] + dx, xtol=1e-14, rtol=1e-15)
        pieces.append([lo, hi])
        k += 1
    return {
        "mu_hat": best_mu,
        "minima": [{"mu": m, "rise": v - best} for m, v in minima],
        "pieces": pieces,
        "q": Q,
    }


out = {"ci_level": CI_LEVEL, "cases": {}}
for name, case in CASES.items():
    entry = dict(case)
    entry.update(solve(case))
    out["cases"][name] = entry
    print(name, entry["mu_hat"], entry["pieces"], [(round(m["mu"], 4), round(m["rise"], 4)) for m in entry["minima"]])

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "outlier_reference.json"), "w") as fh:
    json.dump(out, fh, indent=1)
    fh.write("\n")
