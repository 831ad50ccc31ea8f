#!/usr/bin/python3
"""Reference values of the extended unbinned negative log-likelihood,
written to golden/nll_models.json.

Run by hand from the repository root with Debian's interpreter and packages
(python3-scipy 1.10, python3-numpy):

    /usr/bin/python3 tests/unbinned/make_nll_golden.py

Each case is a small model (one or two channels of events drawn here with a
fixed numpy seed) evaluated at a few parameter points. The densities come
from scipy.stats (truncnorm, truncexpon, crystalball, each truncated to the
observable's range); the rate modifiers follow the published pyhf formulas
(code0: piecewise linear; code4p: the sixth-order polynomial inside
|alpha| <= 1, linear outside; NormSys: exponential interpolation); the NLL is

    sum_c [ sum_p nu_cp - sum_i w_i ln sum_p nu_cp f_cp(x_i) ]
      + sum_j [ ln sigma_j + ln(2 pi)/2 + ((theta_j - mu_j)/sigma_j)^2 / 2 ]

and the gradient is a five-point central difference of that NLL with a step
of 1e-5 of each parameter's bound width. Points stay off the kinks of the
piecewise modifiers (alpha = 0), where the NLL has no derivative. The C++
test reads the events, the points, the NLLs and the gradients; CI runs no
Python.
"""

import json
import math
import os

import numpy as np
from scipy import stats

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "golden", "nll_models.json")


# ---------------------------------------------------------------- densities

def log_gauss(x, lo, hi, mu, sigma):
    a, b = (lo - mu) / sigma, (hi - mu) / sigma
    return stats.truncnorm.logpdf(x, a, b, loc=mu, scale=sigma)


def log_exp(x, lo, hi, lam):
    """ln of exp(lam x) normalised on [lo, hi]."""
    x = np.asarray(x, dtype=float)
    if abs(lam) < 1e-12:
        return np.full_like(x, -math.log(hi - lo))
    rate = abs(lam)
    # truncexpon: rate * exp(-rate (y - 0)) on [0, b]; y measured from the end
    # where the density is largest.
    y = (x - lo) if lam < 0 else (hi - x)
    return stats.truncexpon.logpdf(y, (hi - lo) * rate, loc=0.0, scale=1.0 / rate)


def log_cb(x, lo, hi, mu, sigma, alpha, n):
    dist = stats.crystalball(alpha, n, loc=mu, scale=sigma)
    return dist.logpdf(x) - math.log(dist.cdf(hi) - dist.cdf(lo))


LOG_DENSITY = {
    "gaussian": lambda x, lo, hi, p: log_gauss(x, lo, hi, p[0], p[1]),
    "exponential": lambda x, lo, hi, p: log_exp(x, lo, hi, p[0]),
    "crystal_ball": lambda x, lo, hi, p: log_cb(x, lo, hi, *p),
}


# ---------------------------------------------------------------- yields

def code0(alpha, down, nom, up):
    return nom + alpha * (up - nom) if alpha >= 0 else nom + alpha * (nom - down)


def code4p(alpha, down, nom, up):
    if alpha > 1:
        return nom + alpha * (up - nom)
    if alpha < -1:
        return nom + alpha * (nom - down)
    delta_up, delta_dn = up - nom, nom - down
    s = (delta_up + delta_dn) / 2.0
    a = (delta_up - delta_dn) / 16.0
    return nom + alpha * s + (15 * alpha ** 2 - 10 * alpha ** 4 + 3 * alpha ** 6) * a


def yield_value(spec, p):
    kind = spec["kind"]
    if kind == "fixed":
        nu = spec["value"]
    elif kind == "parameter":
        nu = p[spec["index"]]
    else:
        nu = spec["base_yield"] * p[spec["scale_index"]]
    for m in spec.get("modifiers", []):
        alpha = p[m["alpha_index"]]
        if m["kind"] == "normsys":
            f = m["hi"] ** alpha if alpha >= 0 else m["lo"] ** (-alpha)
        else:
            f = (code4p if m["code"] == "code4p" else code0)(alpha, m["lo"], 1.0, m["hi"])
        nu *= f
    return nu


# ---------------------------------------------------------------- NLL

def nll(model, p):
    total = 0.0
    for ch in model["channels"]:
        x = np.asarray(ch["events"], dtype=float)
        w = np.asarray(ch["weights"], dtype=float) if ch.get("weights") is not None else np.ones_like(x)
        lo, hi = ch["bounds"]
        nus = [yield_value(pr["yield"], p) for pr in ch["processes"]]
        mix = np.zeros_like(x)
        for pr, nu in zip(ch["processes"], nus):
            if nu > 0:
                params = [p[i] for i in pr["shape"]]
                mix += nu * np.exp(LOG_DENSITY[pr["pdf"]](x, lo, hi, params))
        keep = w != 0
        total += sum(nus) - float(np.sum(w[keep] * np.log(mix[keep])))
    for j, c in enumerate(model.get("constraints", [])):
        if c is None:
            continue
        z = (p[j] - c[0]) / c[1]
        total += math.log(c[1]) + 0.5 * math.log(2 * math.pi) + 0.5 * z * z
    return total


def gradient(model, p):
    g = []
    for j in range(len(p)):
        lo, hi = model["bounds"][j]
        h = 1e-5 * (hi - lo)

        def at(d):
            q = list(p)
            q[j] += d
            return nll(model, q)

        g.append((-at(2 * h) + 8 * at(h) - 8 * at(-h) + at(-2 * h)) / (12 * h))
    return g


# ---------------------------------------------------------------- cases

rng = np.random.default_rng(20240611)


def draw_gauss_exp(n_sig, n_bkg, lo, hi, mu, sigma, lam):
    sig = stats.truncnorm.rvs((lo - mu) / sigma, (hi - mu) / sigma, loc=mu, scale=sigma, size=n_sig,
                              random_state=rng)
    rate = -lam
    bkg = lo + stats.truncexpon.rvs((hi - lo) * rate, scale=1.0 / rate, size=n_bkg, random_state=rng)
    x = np.concatenate([sig, bkg])
    rng.shuffle(x)
    return [float(v) for v in x]


def gauss_exp_channel(events, weights=None, sig_yield=None, bkg_yield=None, name="sr"):
    return {
        "name": name,
        "observable": "mass",
        "bounds": [100.0, 160.0],
        "events": events,
        "weights": weights,
        "processes": [
            {"name": "sig", "pdf": "gaussian", "shape": [0, 1], "yield": sig_yield},
            {"name": "bkg", "pdf": "exponential", "shape": [2], "yield": bkg_yield},
        ],
    }


events_a = draw_gauss_exp(60, 340, 100.0, 160.0, 125.0, 2.5, -0.03)
weights_b = [float(v) for v in rng.uniform(0.2, 1.8, size=len(events_a))]
weights_b[3] = 0.0
weights_b[17] = -0.0

PARAMS5 = ["mu", "sigma", "lambda", "nu_sig", "nu_bkg"]
BOUNDS5 = [[110.0, 140.0], [0.5, 10.0], [-0.2, 0.0], [0.0, 1000.0], [0.0, 2000.0]]
INIT5 = [125.0, 2.5, -0.03, 60.0, 340.0]

cases = []

cases.append({
    "name": "gauss_exp",
    "note": "Gaussian peak over an exponential, yields as parameters, no weights",
    "parameters": PARAMS5, "bounds": BOUNDS5, "init": INIT5,
    "channels": [gauss_exp_channel(events_a, None, {"kind": "parameter", "index": 3},
                                   {"kind": "parameter", "index": 4})],
    "points": [INIT5, [124.2, 3.1, -0.025, 55.0, 350.0], [127.5, 1.8, -0.045, 80.0, 300.0]],
})

cases.append({
    "name": "gauss_exp_weighted",
    "note": "the same events with frequency weights, two of them zero",
    "parameters": PARAMS5, "bounds": BOUNDS5, "init": INIT5,
    "channels": [gauss_exp_channel(events_a, weights_b, {"kind": "parameter", "index": 3},
                                   {"kind": "parameter", "index": 4})],
    "points": [INIT5, [125.8, 2.2, -0.02, 40.0, 380.0]],
})

cases.append({
    "name": "zero_yield",
    "note": "a signal whose fixed yield is 0 beside a scaled background",
    "parameters": PARAMS5, "bounds": BOUNDS5[:4] + [[0.0, 5.0]], "init": INIT5[:4] + [1.0],
    "channels": [gauss_exp_channel(events_a, None, {"kind": "fixed", "value": 0.0},
                                   {"kind": "scaled", "base_yield": 400.0, "scale_index": 4})],
    "points": [[125.0, 2.5, -0.03, 60.0, 1.0], [125.0, 2.5, -0.02, 60.0, 0.9]],
})

PARAMS7 = PARAMS5 + ["alpha_lumi", "alpha_eff"]
BOUNDS7 = BOUNDS5 + [[-5.0, 5.0], [-5.0, 5.0]]
INIT7 = INIT5 + [0.0, 0.0]
CONSTRAINTS7 = [None, [2.5, 0.4], None, None, None, [0.0, 1.0], [0.0, 1.0]]

for code in ("code0", "code4p"):
    cases.append({
        "name": "modifiers_" + code,
        "note": "NormSys on the signal and WeightSys (" + code + ") on both yields, Gaussian constraints",
        "parameters": PARAMS7, "bounds": BOUNDS7, "init": INIT7, "constraints": CONSTRAINTS7,
        "channels": [gauss_exp_channel(
            events_a, None,
            {"kind": "parameter", "index": 3,
             "modifiers": [{"kind": "normsys", "alpha_index": 5, "lo": 0.9, "hi": 1.12},
                           {"kind": "weightsys", "alpha_index": 6, "lo": 0.95, "hi": 1.08, "code": code}]},
            {"kind": "parameter", "index": 4,
             "modifiers": [{"kind": "weightsys", "alpha_index": 6, "lo": 1.03, "hi": 0.96, "code": code}]})],
        "points": [INIT5 + [0.3, -0.2], [124.5, 2.7, -0.03, 62.0, 335.0, 0.4, -0.7], [125.5, 2.3, -0.035, 58.0, 345.0, -1.6, 1.4],
                   [125.0, 2.5, -0.03, 60.0, 340.0, 1.0, -1.0]],
    })

events_cb = []
sig = stats.crystalball.rvs(1.4, 3.5, loc=5.28, scale=0.02, size=400, random_state=rng)
sig = sig[(sig > 5.1) & (sig < 5.4)][:300]
bkg = 5.1 + stats.truncexpon.rvs(0.3 * 4.0, scale=1.0 / 4.0, size=700, random_state=rng)
events_cb = [float(v) for v in np.concatenate([sig, bkg])]
PARAMS_CB = ["mu", "sigma", "alpha", "n", "lambda", "nu_sig", "nu_bkg"]
cases.append({
    "name": "cb_exp",
    "note": "Crystal Ball peak (tail inside the range) over an exponential",
    "parameters": PARAMS_CB,
    "bounds": [[5.2, 5.35], [0.005, 0.1], [0.5, 5.0], [1.5, 20.0], [-10.0, 0.0], [0.0, 2000.0], [0.0, 3000.0]],
    "init": [5.28, 0.02, 1.4, 3.5, -4.0, 300.0, 700.0],
    "channels": [{
        "name": "b", "observable": "mb", "bounds": [5.1, 5.4], "events": events_cb, "weights": None,
        "processes": [
            {"name": "bkg", "pdf": "exponential", "shape": [4], "yield": {"kind": "parameter", "index": 6}},
            {"name": "sig", "pdf": "crystal_ball", "shape": [0, 1, 2, 3], "yield": {"kind": "parameter", "index": 5}},
        ],
    }],
    "points": [[5.28, 0.02, 1.4, 3.5, -4.0, 300.0, 700.0], [5.275, 0.024, 1.1, 5.0, -3.0, 320.0, 680.0]],
})

cases.append({
    "name": "two_channels",
    "note": "a fitted channel and one left out of the fit (its events do not count)",
    "parameters": PARAMS5, "bounds": BOUNDS5, "init": INIT5,
    "channels": [
        gauss_exp_channel(events_a[:150], None, {"kind": "parameter", "index": 3},
                          {"kind": "parameter", "index": 4}, name="fit"),
        dict(gauss_exp_channel(events_a[150:], None, {"kind": "parameter", "index": 3},
                               {"kind": "parameter", "index": 4}, name="validation"), include_in_fit=False),
    ],
    "points": [INIT5, [126.0, 2.0, -0.04, 30.0, 120.0]],
})


def fitted(model):
    return dict(model, channels=[c for c in model["channels"] if c.get("include_in_fit", True)])


for case in cases:
    case["results"] = []
    for p in case["points"]:
        m = fitted(case)
        case["results"].append({"nll": nll(m, p), "gradient": gradient(m, p)})

os.makedirs(os.path.dirname(OUT), exist_ok=True)
with open(OUT, "w") as f:
    json.dump({"source": "tests/unbinned/make_nll_golden.py (scipy " + __import__("scipy").__version__ + ")",
               "cases": cases}, f, indent=1)
    f.write("\n")
print("wrote", os.path.relpath(OUT))
