#!/usr/bin/env python3
"""Independent toy-based CLs for the pyhf validation workspaces used by
tests/cli/commands/hypotest_toys_auxdata_test.cpp, written with numpy and
scipy only (Debian's python3-scipy; run by hand, never by the tests):

    /usr/bin/python3 tests/cli/reference/toy_cls_reference.py 2bin_2channel 2000 1 2 3
    /usr/bin/python3 tests/cli/reference/toy_cls_reference.py \
        tests/cli/fixtures/gamma_constraint_workspace.json:1.5 2000 1

A name is a pyhf-validation workspace tested at mu = 1; a path to a
workspace file may carry ":mu".

The likelihood is the pyhf one for the modifiers these workspaces use
(normfactor; shapesys with Poisson auxiliary counts, tau = (nominal /
uncertainty)^2; histosys code0 and normsys code1 with unit Gaussian
constraints; a normfactor whose measurement gives it a "Gamma" constraint
with relative uncertainty r: an auxiliary count tau = 1 / r^2 of rate
tau * value). Every toy draws its main counts and its auxiliary data at the
generating point: Poisson(tau * gamma) for each shapesys or Gamma count,
Normal(alpha, 1) for each Gaussian centre. With --fixed-aux the toys keep
the observed auxiliary data instead (the fault this reference shows). The test statistic is q-tilde at mu = 1; CLsb
and CLb are the fractions of toys with q >= q_obs, with one added to count
and total as the program does. Results are printed as JSON lines.
"""
import json
import os
import sys

import numpy as np
from scipy.optimize import minimize
from scipy.special import gammaln

HERE = os.path.dirname(os.path.abspath(__file__))
REFERENCE = os.path.normpath(os.path.join(HERE, "..", "..", "..", "..", "shared", "reference", "pyhf-validation"))


class Model:
    def __init__(self, ws):
        self.channels = sorted(ws["channels"], key=lambda c: c["name"])
        obs = {o["name"]: o["data"] for o in ws["observations"]}
        self.poi = ws["measurements"][0]["config"]["poi"]
        names, self.shapesys, self.gauss = [self.poi], {}, []
        gamma = {p["name"]: p["constraint"]["rel_uncertainty"] ** -2
                 for p in ws["measurements"][0]["config"].get("parameters", [])
                 if p.get("constraint", {}).get("type", "").lower() == "gamma"}
        for ch in self.channels:
            for s in ch["samples"]:
                for m in s["modifiers"]:
                    if m["type"] == "shapesys":
                        for k, (nom, unc) in enumerate(zip(s["data"], m["data"])):
                            n = "%s[%d]" % (m["name"], k)
                            names.append(n)
                            self.shapesys[n] = (nom / unc) ** 2
                    elif m["type"] == "normfactor" and m["name"] in gamma and m["name"] not in names:
                        names.append(m["name"])
                        self.shapesys[m["name"]] = gamma[m["name"]]
                    elif m["type"] in ("histosys", "normsys") and m["name"] not in names:
                        names.append(m["name"])
                        self.gauss.append(m["name"])
        self.names = names
        self.index = {n: i for i, n in enumerate(names)}
        self.observed = np.array([x for ch in self.channels for x in obs[ch["name"]]], float)
        self.tau = np.array([self.shapesys[n] for n in names if n in self.shapesys])
        self.gamma_idx = [self.index[n] for n in names if n in self.shapesys]
        self.gauss_idx = [self.index[n] for n in self.gauss]
        self.bounds = [(0.0, 10.0)] + [(1e-10, 10.0) if n in self.shapesys else (-5.0, 5.0) for n in names[1:]]
        self.init = np.array([1.0] + [1.0 if n in self.shapesys else 0.0 for n in names[1:]])

    def expected(self, x):
        out = []
        for ch in self.channels:
            total = np.zeros(len(ch["samples"][0]["data"]))
            for s in ch["samples"]:
                nom = np.array(s["data"], float)
                y, factor = nom.copy(), np.ones_like(nom)
                for m in s["modifiers"]:
                    if m["type"] == "normfactor":
                        factor *= x[self.index[m["name"]]]
                    elif m["type"] == "shapesys":
                        factor *= np.array([x[self.index["%s[%d]" % (m["name"], k)]] for k in range(len(nom))])
                    elif m["type"] == "histosys":
                        a = x[self.index[m["name"]]]
                        hi, lo = np.array(m["data"]["hi_data"]), np.array(m["data"]["lo_data"])
                        y = y + (a * (hi - nom) if a >= 0 else a * (nom - lo))
                    elif m["type"] == "normsys":
                        a = x[self.index[m["name"]]]
                        factor *= (1.0 + a * (m["data"]["hi"] - 1.0)) if a >= 0 else (1.0 + a * (1.0 - m["data"]["lo"]))
                total += y * factor
            out.extend(total)
        return np.array(out)

    def nll(self, x, main, aux, centres):
        nu = np.maximum(self.expected(x), 1e-10)
        v = np.sum(nu - main * np.log(nu) + gammaln(main + 1.0))
        rate = np.maximum(self.tau * x[self.gamma_idx], 1e-10)
        v += np.sum(rate - aux * np.log(rate) + gammaln(aux + 1.0))
        v += 0.5 * np.sum((x[self.gauss_idx] - centres) ** 2)
        return v

    def fit(self, data, start, fixed_mu=None):
        bounds = list(self.bounds)
        if fixed_mu is not None:
            bounds[0] = (fixed_mu, fixed_mu)
            start = start.copy()
            start[0] = fixed_mu
        best = None
        for x0 in (start, self.init if fixed_mu is None else np.r_[fixed_mu, self.init[1:]]):
            r = minimize(lambda x: self.nll(x, *data), x0, method="L-BFGS-B", bounds=bounds,
                         options={"ftol": 1e-12, "gtol": 1e-9, "maxiter": 2000})
            if best is None or r.fun < best.fun:
                best = r
        return best

    def qtilde(self, data, mu, start):
        free = self.fit(data, start)
        if free.x[0] > mu:
            return 0.0
        fixed = self.fit(data, free.x, mu)
        return max(2.0 * (fixed.fun - free.fun), 0.0)

    def toy(self, rng, x):
        main = rng.poisson(self.expected(x)).astype(float)
        aux = rng.poisson(self.tau * x[self.gamma_idx]).astype(float)
        centres = rng.normal(x[self.gauss_idx], 1.0)
        return main, aux, centres


def main():
    args = [a for a in sys.argv[1:] if a != "--fixed-aux"]
    fixed_aux = len(args) != len(sys.argv) - 1
    name, n_toys, seeds = args[0], int(args[1]), [int(s) for s in args[2:]] or [1]
    mu = 1.0
    if name.endswith(".json") or ".json:" in name:
        path, _, mu_text = name.partition(":")
        ws, mu = json.load(open(path)), float(mu_text or 1.0)
    else:
        ws = json.load(open(os.path.join(REFERENCE, name + ".json")))["workspace"]
    m = Model(ws)
    observed = (m.observed, m.tau.copy(), np.zeros(len(m.gauss_idx)))
    q_obs = m.qtilde(observed, mu, m.init)
    free = m.fit(observed, m.init)
    gen_sb = m.fit(observed, free.x, mu).x
    gen_b = m.fit(observed, free.x, 0.0).x
    for seed in seeds:
        rng = np.random.default_rng(seed)
        tails = []
        for gen in (gen_sb, gen_b):
            toys = ((m.toy(rng, gen)[0],) + observed[1:] if fixed_aux else m.toy(rng, gen) for _ in range(n_toys))
            qs = np.array([m.qtilde(t, mu, gen) for t in toys])
            tails.append((np.sum(qs >= q_obs) + 1.0) / (n_toys + 1.0))
        clsb, clb = tails
        print(json.dumps({"workspace": name, "mu": mu, "fixed_aux": fixed_aux, "n_toys": n_toys, "seed": seed,
                          "q_obs": q_obs, "clsb": clsb, "clb": clb, "cls": clsb / clb}), flush=True)


if __name__ == "__main__":
    main()
