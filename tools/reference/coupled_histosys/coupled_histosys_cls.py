#!/usr/bin/env python3
"""CLs and limits of pyhf-validation's 2bin_2channel_coupledhistosys at the
global minima of every fit (Debian's python3-scipy; run by hand, the numbers
are committed beside it as coupled_histosys_cls.json).

The workspace's one nuisance parameter moves bkg2's second bin down on both
sides of alpha = 0 under HistoSys code0 (piecewise linear), so a fit with mu
held has a local minimum on each side of that kink. The peer's gradient
search stops in the higher one; here each side is searched on its own and the
lower minimum kept, so the statistics below are differences of global
minima. The model: Poisson main bins, one unit Gaussian constraint on alpha,
mu in [0, 10], alpha in [-5, 5]; the q-tilde test statistic with the
asymptotic formulas (Cowan, Cranmer, Gross, Vitells, arXiv:1007.1727), the
Asimov data at mu = 0 and the conditional fit there, auxiliary data included.
"""
import json
import os
import sys
import warnings

import numpy as np
from scipy.optimize import minimize, minimize_scalar
from scipy.special import gammaln
from scipy.stats import norm

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "../../../tests/reference/pyhf-validation/2bin_2channel_coupledhistosys.json")

MU_BOUNDS = (0.0, 10.0)
ALPHA_BOUNDS = (-5.0, 5.0)


def load():
    ws = json.load(open(SOURCE))["workspace"]
    samples = []
    observed = []
    for channel in ws["channels"]:
        obs = next(o["data"] for o in ws["observations"] if o["name"] == channel["name"])
        offset = len(observed)
        observed += obs
        for s in channel["samples"]:
            entry = {"bins": slice(offset, offset + len(obs)), "nom": np.array(s["data"], float), "mu": False}
            for m in s["modifiers"]:
                if m["type"] == "normfactor":
                    entry["mu"] = True
                elif m["type"] == "histosys":
                    entry["lo"] = np.array(m["data"]["lo_data"], float)
                    entry["hi"] = np.array(m["data"]["hi_data"], float)
            samples.append(entry)
    return samples, np.array(observed, float)


SAMPLES, OBSERVED = load()


def expected(mu, alpha):
    nu = np.zeros(len(OBSERVED))
    for s in SAMPLES:
        rate = s["nom"].copy()
        if "hi" in s:  # code0: linear on each side of alpha = 0
            rate = rate + (alpha * (s["hi"] - s["nom"]) if alpha >= 0 else alpha * (s["nom"] - s["lo"]))
        if s["mu"]:
            rate = rate * mu
        nu[s["bins"]] += rate
    return nu


def nll(mu, alpha, data, aux):
    nu = expected(mu, alpha)
    if np.any(nu <= 0):
        return np.inf
    main = -np.sum(data * np.log(nu) - nu - gammaln(data + 1.0))
    return main + 0.5 * (alpha - aux) ** 2 + 0.5 * np.log(2.0 * np.pi)


def check_model():
    """The likelihood is pyhf's: its twice NLL at the peer's best fit."""
    doc = json.load(open(SOURCE))
    order = doc["parameter_order"]
    point = dict(zip(order, doc["peer"]["bestfit"]))
    twice = 2.0 * nll(point["mu"], point["coupled_histosys"], OBSERVED, 0.0)
    assert abs(twice - doc["peer"]["twice_nll"]) < 1e-8, (twice, doc["peer"]["twice_nll"])


def held(mu, data, aux):
    """The global minimum over alpha with mu held: each side of the kink alone."""
    best = None
    for lo, hi in ((ALPHA_BOUNDS[0], 0.0), (0.0, ALPHA_BOUNDS[1])):
        r = minimize_scalar(lambda a: nll(mu, a, data, aux), bounds=(lo, hi), method="bounded",
                            options={"xatol": 1e-12, "maxiter": 10000})
        if np.isfinite(r.fun) and (best is None or r.fun < best[1]):
            best = (r.x, r.fun)
    return best


def free(data, aux):
    """The global minimum over (mu, alpha): each side of the kink, several starts."""
    best = None
    for lo, hi in ((ALPHA_BOUNDS[0], 0.0), (0.0, ALPHA_BOUNDS[1])):
        for mu0 in (0.0, 0.5, 1.0, 2.0, 5.0):
            for a0 in (lo + 0.25 * (hi - lo), 0.5 * (lo + hi), lo + 0.75 * (hi - lo)):
                r = minimize(lambda x: nll(x[0], x[1], data, aux), [mu0, a0], method="L-BFGS-B",
                             bounds=[MU_BOUNDS, (lo, hi)], options={"ftol": 1e-15, "gtol": 1e-12, "maxiter": 10000})
                # A start where the yields turn negative gives no number.
                if np.isfinite(r.fun) and (best is None or r.fun < best[1]):
                    best = (r.x, r.fun)
    # Refined by the one-parameter search at that mu.
    (mu_hat, _), _ = best
    a, f = held(mu_hat, data, aux)
    return (mu_hat, a), min(f, best[1])


def qtilde(mu, data, aux, fit):
    (mu_hat, _), nll_hat = fit
    if mu_hat >= mu:
        return 0.0
    return max(2.0 * (held(mu, data, aux)[1] - nll_hat), 0.0)


def cls_of(q, qa):
    s, sa = np.sqrt(q), np.sqrt(qa)
    t = s - sa if s <= sa else (q - qa) / (2.0 * sa)
    return norm.sf(sa + t) / norm.sf(t)


def band(qa):
    sa = np.sqrt(qa)
    return [norm.sf(sa + n) / norm.sf(n) for n in (2.0, 1.0, 0.0, -1.0, -2.0)]


def crossing(x, y, alpha=0.05):
    for i in range(len(x) - 1):
        if y[i] >= alpha >= y[i + 1]:
            return x[i] + (x[i + 1] - x[i]) * (alpha - y[i]) / (y[i + 1] - y[i])
    raise RuntimeError("no crossing")


def main():
    check_model()
    observed_fit = free(OBSERVED, 0.0)
    alpha0, _ = held(0.0, OBSERVED, 0.0)
    asimov = expected(0.0, alpha0)
    asimov_fit = free(asimov, alpha0)

    def test(mu):
        q = qtilde(mu, OBSERVED, 0.0, observed_fit)
        qa = qtilde(mu, asimov, alpha0, asimov_fit)
        return cls_of(q, qa), band(qa)

    cls1, exp1 = test(1.0)
    grid = np.linspace(0.0, 5.0, 101)
    curves = [test(mu) for mu in grid]
    obs_curve = [c[0] for c in curves]
    out = {
        "source": "tests/reference/pyhf-validation/2bin_2channel_coupledhistosys.json",
        "free_fit": {"mu_hat": observed_fit[0][0], "alpha_hat": observed_fit[0][1],
                     "twice_nll": 2.0 * observed_fit[1]},
        "held_mu1": {"alpha": held(1.0, OBSERVED, 0.0)[0], "twice_nll": 2.0 * held(1.0, OBSERVED, 0.0)[1]},
        "cls_qtilde_mu1": {"obs": cls1, "exp": exp1},
        "upper_limit_scan_0_5_101": {
            "obs": crossing(grid, obs_curve),
            "exp": [crossing(grid, [c[1][k] for c in curves]) for k in range(5)],
        },
    }
    json.dump(out, sys.stdout, indent=2)
    sys.stdout.write("\n")


if __name__ == "__main__":
    warnings.simplefilter("ignore", RuntimeWarning)  # finite differences across a negative yield
    main()
