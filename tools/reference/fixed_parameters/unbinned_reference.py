"""Reference fit of an extended unbinned Crystal Ball + exponential model
whose tail exponent n is held by equal bounds, written to
tests/cli/golden/fixed_parameters/crystal_ball_fixed_n.json. Run by hand from the
repository root with Debian's python3-scipy (1.10):

    /usr/bin/python3 tools/reference/fixed_parameters/unbinned_reference.py

1. Draws a sample with numpy (fixed seed): a Crystal Ball peak (1000
   expected events; m0 125, sigma 2.5, alpha 1.0, n 3) over an exponential
   background (1000 expected events, slope -0.03) on x in [100, 160].
2. Fits the extended NLL

     NLL = nu_s + n_b - sum_i ln(nu_s f_s(x_i) + n_b f_b(x_i))

   with nu_s = 300 mu, f_s scipy.stats.crystalball(beta=alpha, m=n, loc=m0,
   scale=sigma) truncated to the range by its own CDF and f_b = exp(lam x)
   normalised on it, with n held at 3 and the other six parameters free
   (L-BFGS-B, then Newton steps on central differences).
3. Takes the uncertainties from the inverse of the central-difference Hessian
   of the NLL over the six free parameters (n held: uncertainty 0).
4. Also the uncertainties of a forward-difference rule on this likelihood:
   forward differences of the gradient with steps max(|x_i|, 1) 1e-4,
   symmetrised. That rule is biased by h_i / 2 times the third derivative:
   half a percent for the peak position at 125 with a width of 2.7.
5. And those of central differences at 0.001 of each parameter's standard
   error ("uncertainties_spread_step"), steps that do not depend on the
   unit. The Crystal Ball's second derivative jumps where core and tail
   meet, so the Hessian changes as events cross the junction: the
   uncertainties of m0 are 0.1884, 0.1926, 0.1989, 0.1942 and 0.1939 at
   steps of 0.1, 0.03, 0.01, 0.003 and 0.001 standard errors. Steps below the
   spacing of the events at the junction see the Hessian at the point.

The C++ test writes the events as a Parquet event file, builds the JSON
specification of the same model and compares the binary's document with
these numbers; CI runs no Python.
"""
import json
import math
import os

import numpy as np
from scipy import optimize, stats

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "..", "..", "tests", "cli", "golden", "fixed_parameters", "crystal_ball_fixed_n.json")

LO, HI = 100.0, 160.0
NAMES = ["mu", "m0", "sigma", "alpha", "n", "lam", "n_b"]
INIT = [1.0, 125.0, 2.5, 1.5, 3.0, -0.03, 1000.0]
BOUNDS = [(0.0, 5.0), (115.0, 135.0), (0.5, 10.0), (0.3, 5.0), (3.0, 3.0), (-0.2, 0.05), (0.0, 5000.0)]
HELD = [4]
BASE_SIGNAL = 1000.0
TRUTH = [1.0, 125.0, 2.5, 1.0, 3.0, -0.03, 1000.0]


def draw_events(seed=20261217):
    rng = np.random.default_rng(seed)
    cb = stats.crystalball(beta=TRUTH[3], m=TRUTH[4], loc=TRUTH[1], scale=TRUTH[2])
    n_s = rng.poisson(BASE_SIGNAL * TRUTH[0])
    n_b = rng.poisson(TRUTH[6])
    s = []
    while len(s) < n_s:
        v = float(cb.rvs(random_state=rng))
        if LO <= v <= HI:
            s.append(v)
    lam = TRUTH[5]
    u = rng.uniform(size=n_b)
    b = np.log(np.exp(lam * LO) + u * (np.exp(lam * HI) - np.exp(lam * LO))) / lam
    x = np.concatenate([np.array(s), b])
    rng.shuffle(x)
    return x


def nll(theta, x):
    mu, m0, sigma, alpha, n, lam, n_b = theta
    cb = stats.crystalball(beta=alpha, m=n, loc=m0, scale=sigma)
    f_s = cb.pdf(x) / (cb.cdf(HI) - cb.cdf(LO))
    f_b = lam * np.exp(lam * x) / (np.exp(lam * HI) - np.exp(lam * LO))
    nu_s = BASE_SIGNAL * mu
    return nu_s + n_b - float(np.sum(np.log(nu_s * f_s + n_b * f_b)))


def hessian(theta, x, idx, step=None):
    k = len(idx)
    h = np.zeros((k, k))
    if step is None:
        step = [1e-4 * max(abs(theta[i]), 1.0) for i in idx]
    for a in range(k):
        for b in range(a, k):
            def at(da, db):
                t = np.array(theta, dtype=float)
                t[idx[a]] += da
                t[idx[b]] += db
                return nll(t, x)
            ha, hb = step[a], step[b]
            h[a, b] = h[b, a] = (at(ha, hb) - at(ha, -hb) - at(-ha, hb) + at(-ha, -hb)) / (4 * ha * hb)
    return h


def gradient(theta, x, idx):
    g = np.zeros(len(idx))
    for a, i in enumerate(idx):
        d = 1e-5 * max(abs(theta[i]), 1.0)
        tp = np.array(theta, dtype=float)
        tm = np.array(theta, dtype=float)
        tp[i] += d
        tm[i] -= d
        g[a] = (nll(tp, x) - nll(tm, x)) / (2 * d)
    return g


def forward_difference_hessian(theta, x, idx):
    g0 = gradient(theta, x, idx)
    k = len(idx)
    a = np.zeros((k, k))
    for c, i in enumerate(idx):
        h = max(abs(theta[i]), 1.0) * 1e-4
        t = np.array(theta, dtype=float)
        t[i] += h
        a[:, c] = (gradient(t, x, idx) - g0) / h
    return 0.5 * (a + a.T)


def main():
    x = draw_events()
    free = [i for i in range(len(NAMES)) if i not in HELD]
    base = np.array(INIT, dtype=float)

    def full(y):
        t = base.copy()
        t[free] = y
        return t

    res = optimize.minimize(lambda y: nll(full(y), x), base[free], method="L-BFGS-B",
                            bounds=[BOUNDS[i] for i in free], options={"ftol": 1e-15, "gtol": 1e-9, "maxiter": 5000})
    y = res.x.copy()
    for _ in range(4):
        t = full(y)
        y -= np.linalg.solve(hessian(t, x, free), gradient(t, x, free))
    best = full(y)
    cov_free = np.linalg.inv(hessian(best, x, free))
    sig_free = np.sqrt(np.diag(cov_free))
    sig_forward = np.sqrt(np.diag(np.linalg.inv(forward_difference_hessian(best, x, free))))
    # The same central differences at 0.001 of each parameter's standard
    # error (from the Hessian above, then once more from its own).
    sig_spread = sig_free
    for _ in range(2):
        sig_spread = np.sqrt(np.diag(np.linalg.inv(hessian(best, x, free, list(1e-3 * sig_spread)))))
    out = {
        "parameter_names": NAMES,
        "init": INIT,
        "bounds": [list(b) for b in BOUNDS],
        "observable": {"name": "x", "bounds": [LO, HI]},
        "base_signal": BASE_SIGNAL,
        "truth": TRUTH,
        "fit": {
            "bestfit": best.tolist(),
            "nll": nll(best, x),
            "gradient_norm_free": float(np.linalg.norm(gradient(best, x, free))),
            "uncertainties": [0.0 if i in HELD else float(sig_free[free.index(i)]) for i in range(len(NAMES))],
            "uncertainties_forward_difference": [0.0 if i in HELD else float(sig_forward[free.index(i)])
                                                 for i in range(len(NAMES))],
            "uncertainties_spread_step": [0.0 if i in HELD else float(sig_spread[free.index(i)])
                                          for i in range(len(NAMES))],
        },
        "events": x.tolist(),
    }
    with open(OUT, "w") as f:
        json.dump(out, f, indent=1)
        f.write("\n")
    print(json.dumps({k: v for k, v in out.items() if k != "events"}, indent=1))


if __name__ == "__main__":
    main()
