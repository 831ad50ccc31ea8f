"""The best fit of workspace.json as pyhf 0.7 builds its model, independent of
the program. Run from the repository root with Debian's python3-scipy:

    /usr/bin/python3 tools/reference/unmeasured_bins/reference.py

and it rewrites tools/reference/unmeasured_bins/numbers.json. The tests read
the numbers; they need neither Python nor this script.

The likelihood is pyhf's, coded here for the three modifier kinds the
workspace uses:
- normfactor: a free factor, start 1, bounds (0, 10);
- shapesys: per bin a factor gamma (start 1, bounds (1e-10, 10)) with the
  auxiliary Poisson term Pois(tau | tau * gamma), tau = (nominal /
  uncertainty)^2 where the sample's nominal and the uncertainty are both > 0;
  a bin without an uncertainty is held at 1 with tau = 1 (its term a
  constant: pyhf 0.7.6's twice_nll on the histfactory-xml references
  multibin_histfactory and example_ShapeSys counts 2 for each such bin);
- staterror: per bin of its channel a factor gamma with the Gaussian term
  N(1 | gamma, sigma), sigma = sqrt(sum of squared uncertainties) / sum of the
  nominals of the samples that carry it; a bin with sigma 0 is held at 1
  (pyhf keeps its term with width 1, a constant).
-ln L = sum over bins of (nu - n ln nu + lgamma(n + 1)) + the auxiliary terms,
Poisson terms in pyhf's continuous form. The minimum is found by L-BFGS-B
from several starts, the lowest kept and polished.

For comparison the script also fits the model where every shapesys bin
without an uncertainty keeps a free gamma under that tau = 1 term (a
unit-width Poisson term): the model that pyhf does not build.
"""
import json
import math
import os

import numpy as np
from scipy import optimize, special

HERE = os.path.dirname(os.path.abspath(__file__))


def build(ws, unit_width_gamma):
    channels = sorted(ws["channels"], key=lambda c: c["name"])
    obs = {o["name"]: o["data"] for o in ws["observations"]}
    names, inits, bounds, held = [], [], [], {}
    index = {}

    def param(name, init, bound):
        if name not in index:
            index[name] = len(names)
            names.append(name)
            inits.append(init)
            bounds.append(bound)
        return index[name]

    param(ws["measurements"][0]["config"]["poi"], 1.0, (0.0, 10.0))
    terms = []  # (kind, index, a, b)
    rows = []   # per channel: observed, [(nominal, [factor specs])]
    for ch in channels:
        samples = []
        stat = {}
        for s in ch["samples"]:
            for m in s["modifiers"]:
                if m["type"] == "staterror":
                    e = stat.setdefault(m["name"], [np.zeros(len(s["data"])), np.zeros(len(s["data"]))])
                    e[0] += np.array(s["data"], dtype=float)
                    e[1] += np.array(m["data"], dtype=float) ** 2
        for s in ch["samples"]:
            nominal = np.array(s["data"], dtype=float)
            factors = []
            for m in s["modifiers"]:
                if m["type"] == "normfactor":
                    factors.append(("scalar", param(m["name"], 1.0, (0.0, 10.0))))
                elif m["type"] == "shapesys":
                    per_bin = []
                    for k, (nom, unc) in enumerate(zip(s["data"], m["data"])):
                        i = param(f"{m['name']}[{k}]", 1.0, (1e-10, 10.0))
                        if nom > 0 and unc > 0:
                            terms.append(("poisson", i, (nom / unc) ** 2, None))
                        else:
                            terms.append(("poisson", i, 1.0, None))
                            if not unit_width_gamma:
                                held[i] = 1.0
                        per_bin.append(i)
                    factors.append(("bins", per_bin))
                elif m["type"] == "staterror":
                    yields, squares = stat[m["name"]]
                    per_bin = []
                    for k in range(len(yields)):
                        sigma = math.sqrt(squares[k]) / yields[k] if yields[k] > 0 else 0.0
                        i = param(f"{m['name']}[{k}]", 1.0, (1e-10, 10.0))
                        if sigma > 0:
                            terms.append(("normal", i, 1.0, sigma))
                        else:
                            held[i] = 1.0
                            terms.append(("normal", i, 1.0, 1.0))
                        per_bin.append(i)
                    factors.append(("bins", per_bin))
                else:
                    raise ValueError(m["type"])
            samples.append((nominal, factors))
        rows.append((np.array(obs[ch["name"]], dtype=float), samples))
    terms = list({(t[0], t[1], t[2], t[3]): t for t in terms}.values())
    return names, inits, bounds, held, terms, rows


def nll_function(model):
    names, _, _, held, terms, rows = model

    def nll(x):
        total = 0.0
        for observed, samples in rows:
            nu = np.zeros(len(observed))
            for nominal, factors in samples:
                rate = nominal.copy()
                for f in factors:
                    if f[0] == "scalar":
                        rate = rate * x[f[1]]
                    else:
                        rate = rate * np.array([1.0 if i is None else x[i] for i in f[1]])
                nu += rate
            total += np.sum(nu - observed * np.log(nu) + special.gammaln(observed + 1.0))
        for kind, i, a, b in terms:
            if kind == "poisson":
                lam = a * x[i]
                total += lam - a * math.log(lam) + special.gammaln(a + 1.0)
            else:
                total += 0.5 * ((x[i] - a) / b) ** 2 + math.log(b) + 0.5 * math.log(2 * math.pi)
        return total

    return nll


def fit(model):
    names, inits, bounds, held, _, _ = model
    nll = nll_function(model)
    free = [i for i in range(len(names)) if i not in held]

    def full(y):
        x = np.array(inits, dtype=float)
        for i, v in held.items():
            x[i] = v
        x[free] = y
        return x

    best = None
    rng = np.random.default_rng(7)
    starts = [np.array([inits[i] for i in free])] + [rng.uniform(0.5, 1.5, len(free)) for _ in range(20)]
    for y0 in starts:
        r = optimize.minimize(lambda y: nll(full(y)), y0, method="L-BFGS-B", bounds=[bounds[i] for i in free],
                              options={"ftol": 1e-15, "gtol": 1e-12, "maxiter": 10000})
        if best is None or r.fun < best.fun:
            best = r
    x = full(best.x)
    return {"bestfit": {n: float(v) for n, v in zip(names, x)}, "twice_nll": 2.0 * float(nll(x)),
            "held": sorted(names[i] for i in held)}


def main():
    np.seterr(divide="ignore", invalid="ignore")  # starts that reach a rate of 0
    ws = json.load(open(os.path.join(HERE, "workspace.json")))
    out = {"pyhf": fit(build(ws, unit_width_gamma=False)),
           "unit_width_gamma": fit(build(ws, unit_width_gamma=True))}
    with open(os.path.join(HERE, "numbers.json"), "w") as f:
        json.dump(out, f, indent=2, sort_keys=True)
        f.write("\n")
    print(json.dumps(out, indent=2, sort_keys=True))


if __name__ == "__main__":
    main()
