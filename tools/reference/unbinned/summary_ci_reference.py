#!/usr/bin/python3
"""BCa intervals of a mean computed with numpy from the formulas of Efron and
Tibshirani, "An Introduction to the Bootstrap" (1993), eqs. 14.14 and 14.15,
written to summary_ci_reference.json beside this script.

Run by hand with Debian's interpreter and packages (python3-numpy,
python3-scipy for the normal distribution):

    /usr/bin/python3 tools/reference/unbinned/summary_ci_reference.py

Each case holds the estimates, the bootstrap replicates of their mean (drawn
here with numpy), the leave-one-out means and the interval:

    z0     = Phi^-1(#{theta*_b < theta_hat} / B), ties counted half
    a      = sum (m - theta_(i))^3 / (6 (sum (m - theta_(i))^2)^(3/2))
    alpha1 = Phi(z0 + (z0 + z_a) / (1 - a (z0 + z_a)))     (a = (1 - level) / 2)
    alpha2 = Phi(z0 + (z0 + z_1-a) / (1 - a (z0 + z_1-a)))

and the ends are the replicates' quantiles at alpha1 and alpha2 with linear
interpolation between order statistics (numpy's default). The C++ test feeds
the same replicates and jackknife values to bca_interval; CI runs no Python.
"""

import json
import os

import numpy as np
from scipy import stats

HERE = os.path.dirname(os.path.abspath(__file__))


def bca(theta_hat, reps, jack, level):
    b = len(reps)
    share = (np.sum(reps < theta_hat) + 0.5 * np.sum(reps == theta_hat)) / b
    share = min(max(share, 1e-12), 1 - 1e-12)
    z0 = stats.norm.ppf(share)
    d = jack.mean() - jack
    a = np.sum(d ** 3) / (6.0 * np.sum(d ** 2) ** 1.5)
    alpha = (1.0 - level) / 2.0
    out = {"z0": z0, "acceleration": a}
    for key, p in (("low", alpha), ("high", 1.0 - alpha)):
        z = stats.norm.ppf(p)
        adj = stats.norm.cdf(z0 + (z0 + z) / (1.0 - a * (z0 + z)))
        out["alpha_" + key + "_adj"] = adj
        out[key] = np.quantile(reps, adj)
    return out


def case(name, estimates, n_boot, level, rng):
    x = np.asarray(estimates, dtype=float)
    n = len(x)
    theta = x.sum() / n
    reps = np.array([x[rng.integers(0, n, size=n)].mean() for _ in range(n_boot)])
    jack = (x.sum() - x) / (n - 1)
    r = bca(theta, reps, jack, level)
    return {"name": name, "conf_level": level, "theta_hat": theta, "estimates": x.tolist(),
            "replicates": reps.tolist(), "jackknife": jack.tolist(),
            "lower": float(r["low"]), "upper": float(r["high"]), "z0": float(r["z0"]),
            "acceleration": float(r["acceleration"]), "alpha_low_adj": float(r["alpha_low_adj"]),
            "alpha_high_adj": float(r["alpha_high_adj"])}


def main():
    rng = np.random.default_rng(77)
    cases = [
        # Toy POI estimates around 1 with a slight skew.
        case("normal_200_68", rng.normal(1.0, 0.15, 200), 1000, 0.68, rng),
        # A strongly skewed sample: a non-zero acceleration matters.
        case("lognormal_40_95", rng.lognormal(0.0, 0.8, 40), 2000, 0.95, rng),
        case("exponential_15_90", rng.exponential(2.0, 15), 500, 0.90, rng),
    ]
    with open(os.path.join(HERE, "summary_ci_reference.json"), "w") as f:
        json.dump({"source": "tools/reference/unbinned/summary_ci_reference.py (numpy 1.24, scipy 1.10)",
                   "cases": cases}, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
