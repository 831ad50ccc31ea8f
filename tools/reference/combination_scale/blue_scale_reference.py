"""Reference numbers for the scale-free covariance-weighted combination.

Writes blue_scale_reference.json beside this script: two combinations of
four measurements, their best linear unbiased estimate, its standard error,
the chi-square of the residuals and its p-value, all at 50 significant digits
with mpmath (the p-value is the regularised upper incomplete gamma function
Q(df/2, chi2/2), cross-checked against scipy.stats.chi2.sf).

- "ill_conditioned": values near 5, small statistical variances and two
  systematics, one fully correlated (0.3 on every measurement), so that the
  total covariance has a condition number near 3e9.
- "far_apart": four measurements that disagree by many standard deviations,
  whose goodness-of-fit p-value lies far in the upper tail.

Run from the repository root with Debian's python3 (python3-mpmath,
python3-scipy, python3-numpy):
  /usr/bin/python3 tools/reference/combination_scale/blue_scale_reference.py
"""
import json
import os

import mpmath as mp
import numpy as np
from scipy import stats

mp.mp.dps = 50


def total_covariance(case):
    n = len(case["values"])
    v = mp.matrix(case["stat_covariance"])
    for s in case["systematics"]:
        m = s["magnitudes"]
        for i in range(n):
            for j in range(n):
                v[i, j] += mp.mpf(m[i]) * mp.mpf(s["corr"][i][j]) * mp.mpf(m[j])
    return v


def blue(case):
    n = len(case["values"])
    v = total_covariance(case)
    p = v ** -1
    y = mp.matrix([mp.mpf(x) for x in case["values"]])
    ones = mp.matrix([1] * n)
    d = (ones.T * p * ones)[0]
    mu = (ones.T * p * y)[0] / d
    r = y - mu * ones
    chi2 = (r.T * p * r)[0]
    df = n - 1
    pval = mp.gammainc(mp.mpf(df) / 2, chi2 / 2, mp.inf, regularized=True)
    vf = np.array([[float(v[i, j]) for j in range(n)] for i in range(n)])
    return {
        "mu_hat": float(mu),
        "sigma": float(mp.sqrt(1 / d)),
        "chi2": float(chi2),
        "df": df,
        "p_value": float(pval),
        "p_value_scipy": float(stats.chi2.sf(float(chi2), df)),
        "condition_number": float(np.linalg.cond(vf)),
        "digits": {"mu_hat": mp.nstr(mu, 20), "sigma": mp.nstr(mp.sqrt(1 / d), 20), "chi2": mp.nstr(chi2, 20),
                   "p_value": mp.nstr(pval, 20)},
    }


def systematic(name, magnitudes, corr):
    return {"name": name, "magnitudes": magnitudes, "corr": corr}


ill = {
    "values": [5.01, 5.010012, 5.009992, 5.010006],
    "stat_covariance": [[0.5e-10, 0.1e-10, 0.0, 0.0], [0.1e-10, 1.0e-10, 0.0, 0.0], [0.0, 0.0, 1.5e-10, 0.0],
                        [0.0, 0.0, 0.0, 2.0e-10]],
    "systematics": [
        systematic("common", [0.3, 0.3, 0.3, 0.3], [[1.0] * 4 for _ in range(4)]),
        systematic("partial", [1.0e-5, 2.0e-5, 1.5e-5, 0.5e-5],
                   [[1.0, 0.5, 0.2, 0.0], [0.5, 1.0, 0.3, 0.1], [0.2, 0.3, 1.0, 0.4], [0.0, 0.1, 0.4, 1.0]]),
    ],
}
far = {
    "values": [1.0, 11.0, 21.0, 31.0],
    "stat_covariance": [[1.0, 0.0, 0.0, 0.0], [0.0, 1.0, 0.0, 0.0], [0.0, 0.0, 1.0, 0.0], [0.0, 0.0, 0.0, 1.0]],
    "systematics": [],
}

out = {}
for name, case in [("ill_conditioned", ill), ("far_apart", far)]:
    out[name] = dict(case)
    out[name].update(blue(case))
here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "blue_scale_reference.json"), "w") as f:
    json.dump(out, f, indent=1)
    f.write("\n")
