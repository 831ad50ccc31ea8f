#!/usr/bin/python3
"""Exact (Clopper-Pearson) 95% intervals of a binomial proportion.

Writes clopper_pearson_reference.json beside this script: for each (k, n),
k top events in n scenarios, the bounds from scipy's (Debian python3-scipy)
Beta quantiles, lower = beta.ppf(0.025, k, n - k + 1) (0 at k = 0) and
upper = beta.ppf(0.975, k + 1, n - k) (1 at k = n), cross-checked against
statsmodels' proportion_confint(method="beta").

Run from the repository root:
  /usr/bin/python3 tools/reference/fault_tree/clopper_pearson_reference.py
"""
import json
import os

import scipy
from scipy import stats
from statsmodels.stats.proportion import proportion_confint

HERE = os.path.dirname(os.path.abspath(__file__))
CASES = [(0, 10_000_000), (5, 10_000_000), (0, 1000), (3, 1000), (500, 1000), (1000, 1000), (20000, 20000),
         (12, 20000), (1, 1)]


def interval(k, n):
    lower = 0.0 if k == 0 else float(stats.beta.ppf(0.025, k, n - k + 1))
    upper = 1.0 if k == n else float(stats.beta.ppf(0.975, k + 1, n - k))
    lo, hi = proportion_confint(k, n, alpha=0.05, method="beta")
    assert abs(lo - lower) <= 1e-12 * max(lower, 1e-300) and abs(hi - upper) <= 1e-12 * upper, (k, n)
    return {"k": k, "n": n, "lower": lower, "upper": upper}


def main():
    doc = {
        "generator": f"tools/reference/fault_tree/clopper_pearson_reference.py with scipy {scipy.__version__}",
        "level": 0.95,
        "intervals": [interval(k, n) for k, n in CASES],
    }
    with open(os.path.join(HERE, "clopper_pearson_reference.json"), "w") as f:
        json.dump(doc, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
