#!/usr/bin/python3
"""Asymptotic q-tilde CLs of tests/cli/fixtures/gamma_constraint_workspace.json.

The workspace is an on/off counting model: two bins n_i ~ Poisson(mu s_i +
g b_i) and a background normalisation g whose measurement gives it a "Gamma"
constraint with relative uncertainty r, i.e. an auxiliary count m of rate
tau g, tau = 1 / r^2, observed m = tau (g measured at 1). As a density in g
the constraint term is tau g - m ln g (+ a constant).

The Asimov dataset of the asymptotic test is built at the fit with mu held at
0: main counts mu = 0 expected at g0_hat and the auxiliary count tau g0_hat,
so that the Asimov fit gives back g0_hat. The test statistic q-tilde at
mu = 1.5 on the observed and on the Asimov data gives CLs with the formulas
of the asymptotic approximation (Cowan et al. 2011).

Run by hand with Debian's interpreter (python3-scipy); the tests carry the
printed numbers.
"""
import json
import os

import numpy as np
from scipy import optimize, special, stats

HERE = os.path.dirname(os.path.abspath(__file__))
ws = json.load(open(os.path.join(HERE, "..", "..", "..", "tests", "cli", "fixtures", "gamma_constraint_workspace.json")))
samples = {s["name"]: np.array(s["data"], float) for s in ws["channels"][0]["samples"]}
S, B = samples["signal"], samples["background"]
OBS = np.array(ws["observations"][0]["data"], float)
R = ws["measurements"][0]["config"]["parameters"][0]["constraint"]["rel_uncertainty"]
TAU = 1.0 / R ** 2
MU_TEST = 1.5


def nll(mu, g, data, aux):
    nu = mu * S + g * B
    return float(np.sum(nu - data * np.log(nu) + special.gammaln(data + 1)) + TAU * g - aux * np.log(g))


def conditional(mu, data, aux):
    r = optimize.minimize_scalar(lambda g: nll(mu, g, data, aux), bounds=(1e-10, 10.0), method="bounded",
                                 options={"xatol": 1e-12})
    return r.x, r.fun


def free(data, aux):
    best = None
    for x0 in ([1.0, 1.0], [0.5, 0.9], [2.0, 1.1]):
        r = optimize.minimize(lambda p: nll(p[0], p[1], data, aux), x0, method="L-BFGS-B",
                              bounds=[(0.0, 10.0), (1e-10, 10.0)], options={"ftol": 1e-15, "gtol": 1e-12})
        if best is None or r.fun < best.fun:
            best = r
    # polish mu on the profile
    r = optimize.minimize_scalar(lambda mu: conditional(mu, data, aux)[1], bounds=(0.0, 10.0), method="bounded",
                                 options={"xatol": 1e-12})
    return (r.x, conditional(r.x, data, aux)[0], r.fun) if r.fun < best.fun else (best.x[0], best.x[1], best.fun)


def qtilde(mu, data, aux):
    mu_hat, _, f_free = free(data, aux)
    if mu_hat > mu:
        return 0.0, mu_hat
    return max(0.0, 2.0 * (conditional(mu, data, aux)[1] - f_free)), mu_hat


q_obs, mu_hat = qtilde(MU_TEST, OBS, TAU)
g0_hat = conditional(0.0, OBS, TAU)[0]
asimov = g0_hat * B
q_a, mu_hat_a = qtilde(MU_TEST, asimov, TAU * g0_hat)
if q_obs <= q_a:
    clsb = stats.norm.sf(np.sqrt(q_obs))
    clb = stats.norm.cdf(np.sqrt(q_a) - np.sqrt(q_obs))
else:
    clsb = stats.norm.sf((q_obs + q_a) / (2.0 * np.sqrt(q_a)))
    clb = stats.norm.sf((q_obs - q_a) / (2.0 * np.sqrt(q_a)))
print(json.dumps({"mu_test": MU_TEST, "mu_hat": mu_hat, "g0_hat": g0_hat, "asimov_mu_hat": mu_hat_a, "q_mu": q_obs,
                  "q_mu_a": q_a, "clsb": clsb, "clb": clb, "cls": clsb / clb}))
