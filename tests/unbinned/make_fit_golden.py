#!/usr/bin/python3
"""Reference fits of an extended unbinned Gauss+Exp model, written to
tests/cli/golden/unbinned/gauss_exp_fit.json.

Run by hand from the repository root with Debian's interpreter and packages
(python3-scipy 1.10, python3-numpy):

    /usr/bin/python3 tests/unbinned/make_fit_golden.py

1. Draws a sample with numpy (fixed seed): a Gaussian peak (200 expected
   events) over an exponential background (1000 expected events) on
   x in [100, 160].
2. Fits the extended NLL

     NLL = nu_s + nu_b - sum_i ln(nu_s f_s(x_i) + nu_b f_b(x_i))
           + ln(1) + ln(2 pi)/2 + alpha^2 / 2

   with nu_s = 200 mu exp(alpha ln 1.1) (a symmetric NormSys), nu_b = n_b,
   f_s the Gaussian truncated to the range and f_b = exp(lam x) normalised on
   it, with scipy.optimize.minimize (L-BFGS-B, complex-step gradient), then
   polishes the minimum with Newton steps.
3. Takes the uncertainties from the inverse of a central finite-difference
   Hessian of that gradient.
4. Profiles the NLL in mu: q_mu on a grid and at one tested value (upper-limit
   clipping), q0, and the refits of the post-fit ranking (alpha fixed at its
   best fit plus and minus its uncertainty from step 3).

The C++ test writes the events as a Parquet event file, builds a JSON
specification of the same model and compares the binary's documents with
these numbers; CI runs no Python.
"""

import json
import math
import os

import numpy as np
from scipy import optimize, special

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "cli", "golden", "unbinned", "gauss_exp_fit.json")

LO, HI = 100.0, 160.0
NAMES = ["mu", "m0", "sigma", "lam", "n_b", "alpha"]
INIT = [1.0, 124.0, 3.0, -0.03, 900.0, 0.0]
BOUNDS = [(0.0, 5.0), (115.0, 135.0), (0.5, 10.0), (-0.2, 0.05), (0.0, 5000.0), (-5.0, 5.0)]
BASE_SIGNAL = 200.0
LN_HI = math.log(1.1)
LN_SQRT_2PI = 0.5 * math.log(2.0 * math.pi)


def draw_events(seed=20240607):
    rng = np.random.default_rng(seed)
    n_s = rng.poisson(200.0)
    n_b = rng.poisson(1000.0)
    s = []
    while len(s) < n_s:
        v = rng.normal(125.0, 2.5)
        if LO <= v <= HI:
            s.append(v)
    lam = -0.03
    u = rng.uniform(size=n_b)
    # Inverse CDF of exp(lam x) on [LO, HI].
    b = np.log(np.exp(lam * LO) + u * (np.exp(lam * HI) - np.exp(lam * LO))) / lam
    x = np.concatenate([np.array(s), b])
    rng.shuffle(x)
    return x


def ndtr(z):
    return 0.5 * special.erfc(-z / math.sqrt(2.0))


def nll(theta, x):
    mu, m0, sigma, lam, n_b, alpha = theta
    nu_s = BASE_SIGNAL * mu * np.exp(alpha * LN_HI)
    z = (x - m0) / sigma
    norm_s = ndtr((HI - m0) / sigma) - ndtr((LO - m0) / sigma)
    f_s = np.exp(-0.5 * z * z) / (math.sqrt(2.0 * math.pi) * sigma * norm_s)
    f_b = lam * np.exp(lam * x) / (np.exp(lam * HI) - np.exp(lam * LO))
    return nu_s + n_b - np.sum(np.log(nu_s * f_s + n_b * f_b)) + LN_SQRT_2PI + 0.5 * alpha * alpha


def grad(theta, x):
    """Complex-step derivative: exact to rounding for this analytic NLL."""
    h = 1e-30
    g = np.zeros(len(theta))
    for i in range(len(theta)):
        t = np.array(theta, dtype=complex)
        t[i] += 1j * h
        g[i] = nll(t, x).imag / h
    return g


def hessian(theta, x):
    n = len(theta)
    hm = np.zeros((n, n))
    for i in range(n):
        step = 1e-5 * max(abs(theta[i]), 1.0)
        tp = np.array(theta, dtype=float)
        tm = np.array(theta, dtype=float)
        tp[i] += step
        tm[i] -= step
        hm[i] = (grad(tp, x) - grad(tm, x)) / (2.0 * step)
    return 0.5 * (hm + hm.T)


def minimise(x, fixed=None, start=None):
    """The minimum with the parameters in `fixed` (index -> value) held."""
    fixed = fixed or {}
    free = [i for i in range(len(INIT)) if i not in fixed]
    base = np.array(start if start is not None else INIT, dtype=float)
    for i, v in fixed.items():
        base[i] = v

    def full(y):
        t = base.copy()
        t[free] = y
        return t

    f = lambda y: float(nll(full(y), x).real)
    g = lambda y: grad(full(y), x)[free]
    res = optimize.minimize(f, base[free], jac=g, method="L-BFGS-B", bounds=[BOUNDS[i] for i in free],
                            options={"ftol": 1e-15, "gtol": 1e-11, "maxiter": 20000, "maxcor": 30})
    y = res.x.copy()
    # Newton polish on the free parameters that sit inside their bounds.
    for _ in range(4):
        t = full(y)
        interior = [k for k, i in enumerate(free) if BOUNDS[i][0] + 1e-9 < t[i] < BOUNDS[i][1] - 1e-9]
        if not interior:
            break
        hs = hessian(t, x)[np.ix_(free, free)][np.ix_(interior, interior)]
        gs = grad(t, x)[free][interior]
        # pinv: at mu = 0 the peak's shape parameters leave the NLL flat.
        y[interior] -= np.linalg.pinv(hs, rcond=1e-12) @ gs
    t = full(y)
    return t, float(nll(t, x).real), float(np.linalg.norm(grad(t, x)[free]))


def main():
    x = draw_events()
    best, nll_hat, gnorm = minimise(x)
    cov = np.linalg.inv(hessian(best, x))
    sig = np.sqrt(np.diag(cov))

    def q_mu(mu):
        t, v, _ = minimise(x, {0: mu})
        q = 0.0 if best[0] > mu else max(2.0 * (v - nll_hat), 0.0)
        return t, v, q

    scan = []
    for mu in [0.0, 0.5, 1.0, 1.5, 2.0]:
        _, v, q = q_mu(mu)
        scan.append({"mu": mu, "nll_mu": v, "q_mu": q})
    _, nll_test, q_test = q_mu(1.5)
    _, nll_zero, _ = q_mu(0.0)
    q0 = 0.0 if best[0] < 0 else max(2.0 * (nll_zero - nll_hat), 0.0)
    val_up = min(best[5] + sig[5], BOUNDS[5][1])
    val_down = max(best[5] - sig[5], BOUNDS[5][0])
    up, nll_up, _ = minimise(x, {5: val_up}, start=best)
    down, nll_down, _ = minimise(x, {5: val_down}, start=best)

    doc = {
        "source": "tests/unbinned/make_fit_golden.py (numpy draw, scipy L-BFGS-B + Newton polish)",
        "observable": {"name": "x", "bounds": [LO, HI]},
        "events": [float(v) for v in x],
        "parameter_names": NAMES,
        "init": INIT,
        "bounds": [list(b) for b in BOUNDS],
        "fit": {"bestfit": [float(v) for v in best], "nll": nll_hat, "uncertainties": [float(v) for v in sig],
                "grad_norm": gnorm},
        "scan": scan,
        "hypotest": {"mu": 1.5, "nll_mu": nll_test, "q_mu": q_test, "nll_mu0": nll_zero, "q0": q0},
        "ranking": {"alpha": {"val_up": float(val_up), "val_down": float(val_down), "mu_up": float(up[0]),
                              "mu_down": float(down[0]), "nll_up": nll_up, "nll_down": nll_down}},
    }
    os.makedirs(os.path.dirname(OUT), exist_ok=True)
    with open(OUT, "w") as f:
        json.dump(doc, f, indent=1)
        f.write("\n")
    print("events", len(x), "best", best, "nll", nll_hat, "|g|", gnorm, "sigma", sig)


if __name__ == "__main__":
    main()
