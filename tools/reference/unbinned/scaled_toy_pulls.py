#!/usr/bin/python3
"""POI pulls of toys of the badly scaled unbinned model of
scaled_fit_reference.py, for the toy-study test of
tests/cli/commands/unbinned/scaled_fit_test.cpp.

Run by hand from the repository root with Debian's interpreter and packages
(python3-scipy 1.10, python3-numpy 1.24):

    /usr/bin/python3 tools/reference/unbinned/scaled_toy_pulls.py SEED N_TOYS

Toys are generated at the spec's initial values (mu 1, m0 5.28, sigma 0.03,
lam -1, n_b 4500; `unbinned-fit-toys --gen init`) with numpy's generator:
Poisson counts of 150 mu signal and n_b background events, the signal
Gaussian truncated to [5.0, 5.6] by rejection, the background by the inverse
CDF. Each toy is fitted with L-BFGS-B in scaled coordinates from the
generating point, and sigma(mu) is the square root of the inverse of a
central-difference Hessian of the extended NLL written from scratch here.

Printed for seeds 1, 2, 3, 4 and 500 toys each (2000 pooled):
    frac |pull| < 1: 0.619, 0.680, 0.664, 0.652  (pooled 0.654)
    q16:  -1.095, -1.051, -0.962, -1.111          (mean -1.05)
    q50:   0.130,  0.071,  0.045,  0.094          (mean  0.085)
    q84:   1.132,  0.971,  1.050,  0.997          (mean  1.04)
    sd of mu_hat 0.33 against a median sigma of 0.274: the Hessian width
    understates the spread of mu_hat for a peak of free position and width,
    so the pulls are wider than standard normal (about 1.1 in the bulk).
"""
import numpy as np, sys
from scipy.optimize import minimize
from scipy.special import ndtr
lo, hi = 5.0, 5.6
init = np.array([1.0, 5.28, 0.03, -1.0, 4500.0])
bounds = [(0.0, 10.0), (5.2, 5.36), (0.005, 0.1), (-10.0, 5.0), (0.0, 1e7)]
scale = np.array([0.3, 0.005, 0.005, 0.3, 70.0])

def gauss_pdf(m, m0, s):
    norm = ndtr((hi - m0) / s) - ndtr((lo - m0) / s)
    return np.exp(-0.5 * ((m - m0) / s) ** 2) / (s * np.sqrt(2 * np.pi) * norm)

def exp_pdf(m, lam):
    if abs(lam) < 1e-12:
        return np.full_like(m, 1 / (hi - lo))
    norm = (np.exp(lam * hi) - np.exp(lam * lo)) / lam
    return np.exp(lam * m) / norm

def nll(x, m):
    mu, m0, s, lam, nb = x
    ns = 150.0 * mu
    dens = ns * gauss_pdf(m, m0, s) + nb * exp_pdf(m, lam)
    return ns + nb - np.sum(np.log(np.maximum(dens, 1e-300)))

def fit(m):
    f = lambda u: nll(u * scale + init, m)
    b = [((l - c) / sc, (h - c) / sc) for (l, h), c, sc in zip(bounds, init, scale)]
    best = None
    for start in [np.zeros(5)]:
        r = minimize(f, start, method="L-BFGS-B", bounds=b, options={"maxiter": 5000, "ftol": 1e-14, "gtol": 1e-9})
        if best is None or r.fun < best.fun:
            best = r
    u = best.x
    h = 1e-3
    H = np.zeros((5, 5))
    for i in range(5):
        for j in range(i, 5):
            e_i = np.eye(5)[i] * h; e_j = np.eye(5)[j] * h
            H[i, j] = H[j, i] = (f(u + e_i + e_j) - f(u + e_i - e_j) - f(u - e_i + e_j) + f(u - e_i - e_j)) / (4 * h * h)
    C = np.linalg.inv(H)
    return u[0] * scale[0] + init[0], np.sqrt(C[0, 0]) * scale[0], best.success

rng = np.random.default_rng(int(sys.argv[1]) if len(sys.argv) > 1 else 1)
n = int(sys.argv[2]) if len(sys.argv) > 2 else 300
pulls = []; hats = []; sig = []
for t in range(n):
    ns = rng.poisson(150.0); nb = rng.poisson(4500.0)
    sm = []
    while len(sm) < ns:
        v = rng.normal(5.28, 0.03, ns)
        sm.extend(v[(v >= lo) & (v <= hi)].tolist())
    sm = sm[:ns]
    u = rng.uniform(size=nb)
    a, b = np.exp(-1.0 * lo), np.exp(-1.0 * hi)
    bm = np.log(a + u * (b - a)) / -1.0
    m = np.concatenate([np.array(sm), bm])
    muh, s, ok = fit(m)
    if s > 0 and np.isfinite(s):
        pulls.append((muh - 1.0) / s); hats.append(muh); sig.append(s)
p = np.array(pulls)
print("n", len(p), "frac_abs_lt_1", np.mean(np.abs(p) < 1), "std", p.std(), "q16", np.quantile(p, .16), "q50", np.quantile(p, .5), "q84", np.quantile(p, .84), "sd_hat", np.std(hats), "median_sigma", np.median(sig))
