#!/usr/bin/env python3
"""Independent saturated-model goodness of fit for the workspaces under
tests/cli/fixtures/goodness_of_fit, written with numpy and scipy only
(Debian's python3-scipy; run by hand, never by the tests):

    /usr/bin/python3 tests/cli/reference/goodness_of_fit_reference.py \\
        > tests/cli/reference/goodness_of_fit_reference.json

The likelihood is the pyhf one for the modifiers these workspaces use, with
the pyhf interpolation defaults (normsys code1: hi^alpha above 0,
lo^-alpha below): normfactor; normsys with a unit Gaussian constraint, or
none when its measurement makes it "uniform"; lumi with a Gaussian of the
measurement's sigma; staterror with a Gaussian of width sqrt(sum of squared
uncertainties) / sum of nominal yields per bin; shapesys with Poisson
auxiliary counts tau = (nominal / uncertainty)^2 of rate tau * gamma; a
normfactor whose measurement gives it a "gamma" constraint of relative
uncertainty r: an auxiliary count tau = 1 / r^2 of rate tau * value; a
"fixed" parameter held at its initial value.

The fit minimises -ln L with L-BFGS-B from several starts, each run twice. The statistic is
-2 ln(L(best fit) / L(saturated)) with scipy.stats log-probabilities: in the
saturated likelihood every main bin's Poisson is at its own count and every
constraint at its auxiliary value. ndof = main bins - free parameters
without a constraint term; p = scipy.stats.chi2.sf(chi2, ndof).
"""
import json
import os
import sys

import numpy as np
import scipy
from scipy.optimize import minimize
from scipy.stats import chi2 as chi2_dist
from scipy.special import gammaln, xlogy
from scipy.stats import norm, poisson

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "fixtures", "goodness_of_fit")


def log_poisson(n, lam):
    """ln Poisson(n | lam) for a count n that need not be whole (an auxiliary
    count tau = 1 / r^2 is 99.99999999999999 for r = 0.1)."""
    return xlogy(n, lam) - lam - gammaln(n + 1.0)


class Model:
    def __init__(self, ws):
        self.channels = ws["channels"]
        obs = {o["name"]: o["data"] for o in ws["observations"]}
        self.observed = np.array([n for ch in self.channels for n in obs[ch["name"]]], dtype=float)
        settings = {p["name"]: p for p in ws["measurements"][0]["config"]["parameters"]}
        self.poi = ws["measurements"][0]["config"]["poi"]
        # name -> dict(init, bounds, constraint), in order of first use
        self.params = {self.poi: dict(init=1.0, bounds=(0.0, 10.0), constraint=None)}
        stat_sums = {}
        for ch in self.channels:
            for s in ch["samples"]:
                for m in s["modifiers"]:
                    t, name = m["type"], m["name"]
                    if t == "normfactor":
                        self.params.setdefault(name, dict(init=1.0, bounds=(0.0, 10.0), constraint=None))
                    elif t == "normsys":
                        self.params.setdefault(name, dict(init=0.0, bounds=(-5.0, 5.0), constraint=("gauss", 0.0, 1.0)))
                    elif t == "lumi":
                        self.params.setdefault(name, dict(init=1.0, bounds=(0.0, 10.0), constraint=("gauss", 1.0, 0.02)))
                    elif t == "shapesys":
                        for k, (nom, unc) in enumerate(zip(s["data"], m["data"])):
                            tau = (nom / unc) ** 2
                            self.params.setdefault("%s[%d]" % (name, k),
                                                   dict(init=1.0, bounds=(1e-10, 10.0), constraint=("pois", tau, tau)))
                    elif t == "staterror":
                        sums = stat_sums.setdefault(name, [np.zeros(len(m["data"])), np.zeros(len(m["data"]))])
                        sums[0] += np.array(s["data"])
                        sums[1] += np.array(m["data"]) ** 2
                    else:
                        raise SystemExit("modifier type %s is not covered" % t)
        for name, (yields, var) in stat_sums.items():
            for k in range(len(yields)):
                self.params["%s[%d]" % (name, k)] = dict(init=1.0, bounds=(1e-10, 10.0),
                                                         constraint=("gauss", 1.0, np.sqrt(var[k]) / yields[k]))
        for name, p in settings.items():
            q = self.params[name]
            if "auxdata" in p and "sigmas" in p:
                q["constraint"] = ("gauss", p["auxdata"][0], p["sigmas"][0])
            c = p.get("constraint")
            if c and c["type"] == "gamma":
                tau = 1.0 / c["rel_uncertainty"] ** 2
                q["constraint"] = ("pois", tau, tau)
                q["bounds"] = (max(q["bounds"][0], 1e-10), q["bounds"][1])
            if c and c["type"] == "uniform":
                q["constraint"] = None
            if p.get("fixed"):
                q["bounds"] = (q["init"], q["init"])
                q["constraint"] = None
        self.names = list(self.params)
        self.index = {n: i for i, n in enumerate(self.names)}
        self.free = [i for i, n in enumerate(self.names) if self.params[n]["bounds"][0] != self.params[n]["bounds"][1]]

    def full(self, x_free):
        x = np.array([self.params[n]["init"] for n in self.names], dtype=float)
        x[self.free] = x_free
        return x

    def expected(self, x):
        out = []
        for ch in self.channels:
            total = np.zeros(len(ch["samples"][0]["data"]))
            for s in ch["samples"]:
                y = np.array(s["data"], dtype=float)
                for m in s["modifiers"]:
                    t, name = m["type"], m["name"]
                    if t in ("normfactor", "lumi"):
                        y = y * x[self.index[name]]
                    elif t == "normsys":
                        a = x[self.index[name]]
                        y = y * (m["data"]["hi"] ** a if a >= 0 else m["data"]["lo"] ** (-a))
                    elif t in ("shapesys", "staterror"):
                        y = y * np.array([x[self.index["%s[%d]" % (name, k)]] for k in range(len(y))])
                total += y
            out.extend(total)
        return np.array(out)

    def log_constraints(self, x, saturated=False):
        total = 0.0
        for i, n in enumerate(self.names):
            c = self.params[n]["constraint"]
            if c is None:
                continue
            if c[0] == "gauss":
                total += norm.logpdf(c[1] if saturated else x[i], loc=c[1], scale=c[2])
            else:  # Poisson count c[1] of rate c[2] * x
                total += log_poisson(c[1], c[1] if saturated else c[2] * x[i])
        return total

    def log_likelihood(self, x):
        return poisson.logpmf(self.observed, self.expected(x)).sum() + self.log_constraints(x)

    def log_saturated(self):
        return poisson.logpmf(self.observed, self.observed).sum() + self.log_constraints(None, saturated=True)


def best_fit(model):
    bounds = [model.params[model.names[i]]["bounds"] for i in model.free]
    nll = lambda z: -model.log_likelihood(model.full(z))
    best = None
    rng = np.random.default_rng(7)
    starts = [np.array([model.params[model.names[i]]["init"] for i in model.free])]
    for _ in range(8):
        starts.append(np.array([np.clip(s + 0.2 * rng.standard_normal(), lo + 1e-6, hi - 1e-6)
                                for s, (lo, hi) in zip(starts[0], bounds)]))
    for start in starts:
        r = minimize(nll, start, method="L-BFGS-B", bounds=bounds, jac="3-point",
                     options=dict(ftol=1e-15, gtol=1e-10, maxiter=20000, maxfun=200000))
        # Polished from where it stopped: a second run starts with a fresh
        # curvature memory.
        r = minimize(nll, r.x, method="L-BFGS-B", bounds=bounds, jac="3-point",
                     options=dict(ftol=1e-15, gtol=1e-10, maxiter=20000, maxfun=200000))
        if best is None or r.fun < best.fun:
            best = r
    return model.full(best.x), best.fun


def case(file):
    with open(os.path.join(FIXTURES, file)) as f:
        model = Model(json.load(f))
    x, nll = best_fit(model)
    chi2 = -2.0 * (model.log_likelihood(x) - model.log_saturated())
    n_free_unconstrained = sum(1 for i in model.free if model.params[model.names[i]]["constraint"] is None)
    ndof = len(model.observed) - n_free_unconstrained
    return {"workspace": file, "chi2": chi2, "n_bins": len(model.observed), "n_floating": n_free_unconstrained,
            "ndof": ndof, "p_value": chi2_dist.sf(chi2, ndof), "nll_fit": nll,
            "bestfit": {n: x[i] for i, n in enumerate(model.names)}}


def main():
    cases = [case(f) for f in ("constrained.json", "settings.json")]
    doc = {"made_by": "tests/cli/reference/goodness_of_fit_reference.py (numpy %s, scipy %s, Debian 12), run by hand"
                      % (np.__version__, scipy.__version__),
           "interpolation": "pyhf defaults (normsys code1)",
           "cases": cases}
    json.dump(doc, sys.stdout, indent=2)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
