#!/usr/bin/python3
"""Reference minima of a badly scaled extended unbinned model, written to
tests/cli/golden/unbinned/scaled_fit_reference.json.

Run by hand from the repository root with Debian's interpreter and packages
(python3-scipy 1.10, python3-numpy):

    /usr/bin/python3 tools/reference/unbinned/scaled_fit_reference.py

The model puts a background yield in the thousands beside a peak width in
the hundredths (a factor 1e5 between the parameters' scales): on
m in [5.0, 5.6], a Gaussian peak (m0, sigma) of 150 mu events over an
exponential background exp(lam m) with the free yield n_b. The extended NLL,
written from scratch here, is

    NLL = nu_s + n_b - sum_i ln(nu_s f_s(m_i) + n_b f_b(m_i)),  nu_s = 150 mu

with f_s the Gaussian truncated to the range and f_b = exp(lam m)
normalised on it.

Datasets. Dataset k is drawn from a splitmix64 stream seeded with
SEED0 + k, in this order: the signal count 120 + (next mod 61), the
background count 4800 + (next mod 401), then per signal event two uniforms
u = (next >> 11) 2^-53 giving m = 5.28 + 0.02 sqrt(-2 ln(1 - u1)) cos(2 pi u2)
(redrawn outside the range), then per background event one uniform through
the inverse CDF of the exponential with lam = -1.5. Only integer arithmetic
and the C library's exp, log, cos and sqrt are used (Python's math module
calls them), so the C++ test draws the same events bit for bit and this
file carries no events.

Fits. scipy.optimize.minimize (L-BFGS-B) works in variables divided by the
parameters' approximate uncertainties, with the analytic gradient; the
minimum is then polished with Newton steps on the exact Hessian (central
differences of the analytic gradient). A peak over a large background can
have more than one minimum (a narrow spike, a broad bump), so the search
starts from INIT and from four further points of the peak's parameters and
keeps the lowest. For every dataset the file keeps the minimum reached from
INIT, the start the program's fit uses (best point, NLL, projected gradient
norm), and the lowest minimum found ("nll_lowest", "bestfit_lowest"); for
dataset 0 also the minima with mu fixed (the asymptotic q_mu and q0, and a
profile scan).
"""

import json
import math
import os

import numpy as np
from scipy import optimize, special

from peak_fit_common import SplitMix64

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "..", "..", "tests", "cli", "golden", "unbinned", "scaled_fit_reference.json")

LO, HI = 5.0, 5.6
NAMES = ["mu", "m0", "sigma", "lam", "n_b"]
INIT = [1.0, 5.28, 0.03, -1.0, 4500.0]
BOUNDS = [(0.0, 10.0), (5.2, 5.36), (0.005, 0.1), (-10.0, 5.0), (0.0, 1e7)]
# Rough uncertainties: the scipy fit works in x / SCALE.
SCALE = np.array([0.1, 0.002, 0.002, 0.1, 80.0])
BASE_SIGNAL = 150.0
SEED0 = 1000
N_DATASETS = 300
HYPOTEST_MU = 1.6
SCAN_MU = [0.8, 1.0, 1.2, 1.4, 1.6, 1.8]
# Further starts (m0, sigma) of the search for the lowest minimum.
STARTS = [(5.27, 0.01), (5.29, 0.01), (5.27, 0.05), (5.29, 0.05)]


def draw_dataset(k):
    rng = SplitMix64(SEED0 + k)
    n_s = 120 + rng.next() % 61
    n_b = 4800 + rng.next() % 401
    out = []
    while len(out) < n_s:
        u1 = rng.uniform()
        u2 = rng.uniform()
        m = 5.28 + 0.02 * (math.sqrt(-2.0 * math.log(1.0 - u1)) * math.cos(2.0 * math.pi * u2))
        if LO <= m <= HI:
            out.append(m)
    lam = -1.5
    a = math.exp(lam * LO)
    b = math.exp(lam * HI)
    for _ in range(n_b):
        u = rng.uniform()
        out.append(math.log(a + u * (b - a)) / lam)
    return np.array(out)


def ndtr(z):
    return 0.5 * special.erfc(-z / math.sqrt(2.0))


def parts(theta, x):
    """Densities and their derivatives at every event."""
    mu, m0, sigma, lam, n_b = theta
    z = (x - m0) / sigma
    zl, zh = (LO - m0) / sigma, (HI - m0) / sigma
    norm = ndtr(zh) - ndtr(zl)
    phi = lambda t: math.exp(-0.5 * t * t) / math.sqrt(2.0 * math.pi)
    f_s = np.exp(-0.5 * z * z) / (math.sqrt(2.0 * math.pi) * sigma * norm)
    # d ln f_s / d m0 and d sigma
    dnorm_dm0 = (-phi(zh) + phi(zl)) / sigma
    dnorm_ds = (-phi(zh) * zh + phi(zl) * zl) / sigma
    dls_dm0 = z / sigma - dnorm_dm0 / norm
    dls_ds = (z * z - 1.0) / sigma - dnorm_ds / norm
    # exponential: f_b = lam e^{lam x} / (e^{lam HI} - e^{lam LO}); d ln f_b / d lam
    eh, el = math.exp(lam * HI), math.exp(lam * LO)
    f_b = lam * np.exp(lam * x) / (eh - el)
    dlb_dl = 1.0 / lam + x - (HI * eh - LO * el) / (eh - el)
    return f_s, f_b, dls_dm0, dls_ds, dlb_dl


def nll(theta, x):
    mu, m0, sigma, lam, n_b = theta
    f_s, f_b, *_ = parts(theta, x)
    nu_s = BASE_SIGNAL * mu
    return nu_s + n_b - float(np.sum(np.log(nu_s * f_s + n_b * f_b)))


def grad(theta, x):
    mu, m0, sigma, lam, n_b = theta
    f_s, f_b, dls_dm0, dls_ds, dlb_dl = parts(theta, x)
    nu_s = BASE_SIGNAL * mu
    d = nu_s * f_s + n_b * f_b
    ws = nu_s * f_s / d
    wb = n_b * f_b / d
    return np.array([
        BASE_SIGNAL - BASE_SIGNAL * float(np.sum(f_s / d)),
        -float(np.sum(ws * dls_dm0)),
        -float(np.sum(ws * dls_ds)),
        -float(np.sum(wb * dlb_dl)),
        1.0 - float(np.sum(f_b / d)),
    ])


def hessian(theta, x):
    n = len(theta)
    hm = np.zeros((n, n))
    for i in range(n):
        step = 1e-5 * SCALE[i]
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
    sc = SCALE[free]

    def full(y):
        t = base.copy()
        t[free] = y * sc
        return t

    f = lambda y: nll(full(y), x)
    g = lambda y: grad(full(y), x)[free] * sc
    bnds = [(BOUNDS[i][0] / SCALE[i], BOUNDS[i][1] / SCALE[i]) for i in free]
    res = optimize.minimize(f, base[free] / sc, jac=g, method="L-BFGS-B", bounds=bnds,
                            options={"ftol": 1e-15, "gtol": 1e-10, "maxiter": 20000, "maxcor": 30})
    t = full(res.x)
    # Newton steps while they shrink the gradient of the parameters inside
    # their bounds (the NLL itself changes below its rounding there).
    for _ in range(8):
        interior = [i for i in free if BOUNDS[i][0] + 1e-9 < t[i] < BOUNDS[i][1] - 1e-9]
        if not interior:
            break
        gs = grad(t, x)[interior]
        hs = hessian(t, x)[np.ix_(interior, interior)]
        trial = t.copy()
        trial[interior] -= np.linalg.pinv(hs, rcond=1e-12) @ gs
        inside = all(BOUNDS[i][0] <= trial[i] <= BOUNDS[i][1] for i in free)
        if not inside or np.linalg.norm(grad(trial, x)[interior]) >= np.linalg.norm(gs):
            break
        t = trial
    return t, nll(t, x), projected_gradient_norm(t, x, free)


def projected_gradient_norm(t, x, free):
    """Gradient norm without the entries that push a parameter out through its bound."""
    g = grad(t, x)
    keep = [g[i] for i in free
            if not (t[i] <= BOUNDS[i][0] + 1e-12 and g[i] > 0.0) and not (t[i] >= BOUNDS[i][1] - 1e-12 and g[i] < 0.0)]
    return float(np.linalg.norm(keep))


def global_minimum(x, from_init):
    """The lowest of the minima from INIT and from STARTS (the peak's
    parameters moved): a peak over a large background can have several."""
    found = [from_init]
    for m0, sigma in STARTS:
        start = list(INIT)
        start[1], start[2] = m0, sigma
        found.append(minimise(x, start=start))
    return min(found, key=lambda r: r[1])


def main():
    datasets = []
    worst = 0.0
    for k in range(N_DATASETS):
        x = draw_dataset(k)
        best, v, gnorm = minimise(x)
        low, v_low, g_low = global_minimum(x, (best, v, gnorm))
        worst = max(worst, gnorm, g_low)
        datasets.append({"n_events": int(len(x)), "bestfit": [float(t) for t in best], "nll": v,
                         "grad_norm": gnorm, "nll_lowest": v_low, "bestfit_lowest": [float(t) for t in low]})

    x = draw_dataset(0)
    best = np.array(datasets[0]["bestfit"])
    nll_hat = datasets[0]["nll"]

    def profiled(mu):
        t, v, _ = minimise(x, {0: mu}, start=best)
        return v, (0.0 if best[0] > mu else max(2.0 * (v - nll_hat), 0.0))

    scan = []
    for mu in SCAN_MU:
        v, q = profiled(mu)
        scan.append({"mu": mu, "nll_mu": v, "q_mu": q})
    nll_test, q_test = profiled(HYPOTEST_MU)
    nll_zero, _ = profiled(0.0)
    q0 = 0.0 if best[0] < 0 else max(2.0 * (nll_zero - nll_hat), 0.0)

    doc = {
        "source": "tools/reference/unbinned/scaled_fit_reference.py (scipy L-BFGS-B in scaled variables + Newton polish)",
        "observable": {"name": "m", "bounds": [LO, HI]},
        "generator": {"seed0": SEED0, "base_signal": BASE_SIGNAL},
        "parameter_names": NAMES,
        "init": INIT,
        "bounds": [list(b) for b in BOUNDS],
        "datasets": datasets,
        "scan": scan,
        "hypotest": {"mu": HYPOTEST_MU, "nll_mu": nll_test, "q_mu": q_test, "nll_mu0": nll_zero, "q0": q0},
    }
    os.makedirs(os.path.dirname(OUT), exist_ok=True)
    with open(OUT, "w") as f:
        json.dump(doc, f, indent=1)
        f.write("\n")
    print("datasets", N_DATASETS, "worst |g|", worst, "dataset 0:", datasets[0], "hypotest", doc["hypotest"])


if __name__ == "__main__":
    main()
