#!/usr/bin/python3
"""Reference numbers for a combination whose covariance is exactly singular.

Writes singular_blue_reference.json beside this script: four measurements of
which the second is a copy of the first (same value, same statistical and
systematic rows, correlation 1), so that the total covariance V has rank 3.
The best linear unbiased estimate then comes from the Moore-Penrose
pseudo-inverse of V (numpy.linalg.pinv, Debian python3-numpy):
mu = 1' V+ y / 1' V+ 1, sigma = (1' V+ 1)^-1/2, chi2 = r' V+ r with
r = y - mu, on rank(V) - 1 = 2 degrees of freedom, p = scipy.stats.chi2.sf.
The script checks that these are the numbers of the three distinct
measurements combined without the copy (the copy adds no information), and
writes the p-value that n - 1 = 3 degrees of freedom would give beside them.

Run from the repository root:
  /usr/bin/python3 tools/reference/combination_singular/singular_blue_reference.py
"""
import json
import os

import numpy as np
import scipy
from scipy import stats

HERE = os.path.dirname(os.path.abspath(__file__))

VALUES = [172.5, 172.5, 173.6, 171.9]
STAT = [[0.36, 0.36, 0.0, 0.0], [0.36, 0.36, 0.0, 0.0], [0.0, 0.0, 0.64, 0.0], [0.0, 0.0, 0.0, 0.81]]
SYSTEMATICS = [{"name": "jes", "magnitudes": [0.4, 0.4, 0.5, 0.3],
                "corr": [[1.0, 1.0, 0.3, 0.2], [1.0, 1.0, 0.3, 0.2], [0.3, 0.3, 1.0, 0.4], [0.2, 0.2, 0.4, 1.0]]}]


def total(values, stat, systematics):
    v = np.array(stat, dtype=float)
    for s in systematics:
        m = np.array(s["magnitudes"])
        v = v + np.outer(m, m) * np.array(s["corr"])
    return v


def blue(y, v):
    y = np.asarray(y, dtype=float)
    p = np.linalg.pinv(v, rcond=1e-10, hermitian=True)
    ones = np.ones(len(y))
    d = ones @ p @ ones
    mu = ones @ p @ y / d
    r = y - mu
    return mu, 1.0 / np.sqrt(d), float(r @ p @ r), int(np.linalg.matrix_rank(v, tol=1e-10 * np.abs(v).max()))


def main():
    v = total(VALUES, STAT, SYSTEMATICS)
    mu, sigma, chi2, rank = blue(VALUES, v)
    keep = [0, 2, 3]
    mu3, sigma3, chi23, rank3 = blue(np.array(VALUES)[keep], v[np.ix_(keep, keep)])
    assert rank == 3 and rank3 == 3
    assert abs(mu - mu3) < 1e-12 * abs(mu) and abs(sigma - sigma3) < 1e-12 and abs(chi2 - chi23) < 1e-10
    df = rank - 1
    doc = {
        "generator": f"tools/reference/combination_singular/singular_blue_reference.py with numpy {np.__version__} "
                     f"and scipy {scipy.__version__}",
        "values": VALUES,
        "stat_covariance": STAT,
        "systematics": SYSTEMATICS,
        "rank": rank,
        "mu_hat": float(mu),
        "sigma": float(sigma),
        "chi2": chi2,
        "df": df,
        "p_value": float(stats.chi2.sf(chi2, df)),
        "p_value_with_n_minus_1": float(stats.chi2.sf(chi2, len(VALUES) - 1)),
    }
    with open(os.path.join(HERE, "singular_blue_reference.json"), "w") as f:
        json.dump(doc, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
