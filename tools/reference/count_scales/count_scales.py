#!/usr/bin/python3
"""Free fits of pyhf workspaces with every count times a factor k, on a
likelihood independent of the program.

Usage: count_scales.py WORKSPACE --codes pyhf|root --factors K ... [--points FIT.json ...] --output OUT.json
Run by hand from the repository root with Debian's interpreter and packages
(python3-scipy, python3-numpy); it writes one JSON document to --output.
two_channel_counts.json:

    /usr/bin/python3 tools/reference/count_scales/count_scales.py examples/two_channel_workspace.json \
        --codes root --factors 1e-6 1 1e5 1e6 1e9 --output tools/reference/count_scales/two_channel_counts.json

From 1e5 on its minima (nll, bestfit; newton_decrement below 1e-13) stand,
while its uncertainties do not all (step_agreement 0.02 at 1e5, 0.44 at 1e6,
1.5 at 1e9: central differences of a difference gradient no longer resolve a
Hessian whose condition number in spreads is about 1e7 at 1e6); the tests
read the uncertainties of the rows of 1e-6 and 1 and the minima of all.

Scaling: every sample's yields, HistoSys templates, staterror and shapesys
uncertainties and the observed counts are multiplied by k, so the
constraints' widths (staterror sigma = sqrt(sum unc^2) / sum nominal,
shapesys tau = (nominal / unc)^2) are those at k = 1 while the Poisson terms
narrow as 1 / sqrt(k).

The expected counts are those of ../joint_minima/histfactory_minima.py
(written from the model's definition). The Poisson terms are written as
their deviance from the saturated model, n_b (r_b - log1p(r_b)) + (nu_b - n_b)
- n_b r_b with r_b = nu_b / n_b - 1, which is the term of pyhf's NLL less
n ln n - n - lgamma(n + 1) and keeps its digits near the minimum at counts of
1e9 (the plain sum of terms of 1e10 resolves only 1e-6). The printed nll
adds that constant back (its rounding does not move the minimum).

Search: scipy's L-BFGS-B in variables divided by each parameter's spread
(1 / sqrt of the diagonal of the Hessian at the start), from the model's
initial values and from each given point (a program's fit document,
matched by parameter name); then Newton steps on the Hessian of central
differences of the analytic-free gradient (central differences too) while
the NLL falls (halved until it does). sigma: square roots of the diagonal of that Hessian's
inverse at the lowest minimum; newton_decrement, g^T H^-1 g / 2 over the parameters
inside their bounds, is what a Newton step there would still gain. For each given point the NLL there is
printed beside it, so that a point's distance from the minimum is read in
units of the NLL. step_agreement: the largest relative change of an
uncertainty when the Hessian's steps are quartered.
"""
import argparse
import json
import os
import re
import sys

import numpy as np
from scipy import optimize, special

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "joint_minima"))
from histfactory_minima import Model  # noqa: E402


def scaled(ws, k):
    w = json.loads(json.dumps(ws))
    for c in w["channels"]:
        for s in c["samples"]:
            s["data"] = [v * k for v in s["data"]]
            for m in s["modifiers"]:
                if m["type"] == "histosys":
                    m["data"]["hi_data"] = [v * k for v in m["data"]["hi_data"]]
                    m["data"]["lo_data"] = [v * k for v in m["data"]["lo_data"]]
                elif m["type"] in ("staterror", "shapesys"):
                    m["data"] = [v * k for v in m["data"]]
    for o in w["observations"]:
        o["data"] = [v * k for v in o["data"]]
    return w


class Deviance:
    """pyhf's NLL with its Poisson terms as deviances (see above)."""

    def __init__(self, model):
        self.m = model
        self.obs = [np.asarray(o, dtype=float) for _, o in model.channels]
        self.const = sum(float(np.sum(n - special.xlogy(n, n) + special.gammaln(n + 1.0))) for n in self.obs)

    def poisson(self, nu, n):
        if np.any(nu <= 0):
            return np.inf
        pos = n > 0
        r = nu[pos] / n[pos] - 1.0
        small = np.abs(r) < 1e-3
        # r - log1p(r) by its series where r is small (no cancellation).
        rs = r[small]
        d = np.empty_like(r)
        d[small] = rs * rs * (0.5 - rs * (1.0 / 3.0 - rs * (0.25 - rs * (0.2 - rs / 6.0))))
        d[~small] = r[~small] - np.log1p(r[~small])
        return float(np.sum(n[pos] * d) + np.sum(nu[~pos]))

    def constraints(self, x):
        m, s = self.m, 0.0
        for name in m.names:
            e, k = m.info[name], m.offset[name]
            if e["kind"] == "alpha":
                s += 0.5 * x[k] ** 2 + 0.5 * np.log(2 * np.pi)
            elif e["kind"] == "lumi":
                s += 0.5 * ((x[k] - e["aux"]) / e["sigma"]) ** 2 + np.log(e["sigma"]) + 0.5 * np.log(2 * np.pi)
            elif e["kind"] == "staterror":
                for j in range(e["width"]):
                    if e["sigma"][j] > 0:
                        sg = e["sigma"][j]
                        s += 0.5 * ((x[k + j] - 1.0) / sg) ** 2 + np.log(sg) + 0.5 * np.log(2 * np.pi)
            elif e["kind"] == "shapesys":
                for j in range(e["width"]):
                    if e["used"][j]:
                        t = e["tau"][j]
                        s -= t * np.log(x[k + j] * t) - x[k + j] * t - special.gammaln(t + 1.0)
        return s

    def __call__(self, x):
        return sum(self.poisson(nu, n) for nu, n in zip(self.m.expected(x), self.obs)) + self.constraints(x)


def entry_names(m):
    out = []
    for n in m.names:
        e = m.info[n]
        out += [f"{n}[{j}]" for j in range(e["width"])] if e["kind"] in ("staterror", "shapesys", "shapefactor") \
            else [n]
    return out


def from_document(m, doc):
    x = m.init.copy()
    for n, v in zip(doc["parameter_names"], doc["bestfit"]):
        b = re.match(r"(.*)\[(\d+)\]$", n)
        x[m.offset[b.group(1)] + int(b.group(2)) if b else m.offset[n]] = v
    return x


def fit(m, f, starts):
    free = [i for i in range(len(m.lo)) if m.lo[i] < m.hi[i]]
    n = len(free)
    lo, hi = m.lo[free], m.hi[free]

    def full(y):
        x = m.init.copy()
        x[free] = y
        return x

    def cost(y):
        return f(full(y))

    def grad(y, h):
        g = np.zeros(n)
        for i in range(n):
            e = np.zeros(n)
            e[i] = h[i]
            g[i] = (cost(y + e) - cost(y - e)) / (2.0 * h[i])
        return g

    def hessian(y, h):
        hs = np.zeros((n, n))
        for i in range(n):
            e = np.zeros(n)
            e[i] = h[i]
            hs[:, i] = (grad(y + e, h) - grad(y - e, h)) / (2.0 * h[i])
        return 0.5 * (hs + hs.T)

    def spreads(y):
        # Second differences of the cost, at 1e-3 max(|y|, 1) and again at a
        # hundredth of the spread that gives (inside the bounds).
        h0 = 1e-3 * np.maximum(np.abs(y), 1.0)
        for _ in range(2):
            d = np.zeros(n)
            for i in range(n):
                e = np.zeros(n)
                e[i] = min(h0[i], 0.5 * max(y[i] - lo[i], hi[i] - y[i]))
                if y[i] + e[i] > hi[i] or y[i] - e[i] < lo[i]:
                    e[i] = -e[i] if y[i] - 2 * e[i] >= lo[i] else e[i]
                    d[i] = (cost(y + 2 * e) - 2 * cost(y + e) + cost(y)) / e[i] ** 2 if y[i] + 2 * e[i] <= hi[i] \
                        and y[i] + 2 * e[i] >= lo[i] else 0.0
                else:
                    d[i] = (cost(y + e) - 2 * cost(y) + cost(y - e)) / e[i] ** 2
            sc = 1.0 / np.sqrt(np.where(d > 0, d, 1.0))
            h0 = 1e-2 * sc
        return sc

    best = (np.inf, None)
    for s in starts:
        y0 = np.clip(s[free], lo, hi)
        sc = spreads(y0)
        r = optimize.minimize(lambda z: cost(z * sc), y0 / sc, jac=lambda z: grad(z * sc, 1e-4 * sc) * sc,
                              method="L-BFGS-B", bounds=list(zip(lo / sc, hi / sc)),
                              options={"ftol": 1e-16, "gtol": 1e-12, "maxiter": 20000, "maxcor": 30})
        if r.fun < best[0]:
            best = (float(r.fun), r.x * sc)
    y = best[1]

    def steps(y, sc):
        # A thousandth of the spread, or of the parameter's own size where the
        # likelihood bends within it (few events: nu changes on the scale of mu).
        return 1e-3 * np.minimum(sc, np.maximum(np.abs(y), 1e-2 * sc))

    for _ in range(40):
        sc = spreads(y)
        h = steps(y, sc)
        hs = hessian(y, h)
        g = grad(y, 0.1 * h)
        step = np.linalg.solve(hs, g)
        f0, t = cost(y), 1.0
        while t > 1e-6:
            z = np.clip(y - t * step, lo, hi)
            if cost(z) < f0:
                break
            t *= 0.5
        if not t > 1e-6:
            break
        y = z
    sc = spreads(y)
    h = steps(y, sc)
    hs = hessian(y, h)
    # The same at a quarter of the step: the two agree where the differences resolve the curvature.
    hs4 = hessian(y, 0.25 * h)
    cov = np.linalg.inv(hs)
    g = grad(y, 0.1 * h)
    inside = (y > lo) & (y < hi)  # a parameter on its bound leaves the decrement
    decrement = 0.5 * float(g[inside] @ np.linalg.solve(hs[np.ix_(inside, inside)], g[inside]))
    agreement = float(np.max(np.abs(np.sqrt(np.abs(np.diag(np.linalg.inv(hs4)))) / np.sqrt(np.abs(np.diag(cov))) - 1.0)))
    return full(y), float(cost(y)), np.sqrt(np.abs(np.diag(cov))), free, decrement, agreement


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("workspace")
    ap.add_argument("--codes", choices=("pyhf", "root"), default="root")
    ap.add_argument("--factors", type=float, nargs="+", required=True)
    ap.add_argument("--points", nargs="*", default=[], help="fit documents of the program, one per factor")
    ap.add_argument("--output", required=True)
    a = ap.parse_args()
    ws = json.load(open(a.workspace))
    out = {"script": "tools/reference/count_scales/count_scales.py", "workspace": a.workspace, "codes": a.codes,
           "fits": []}
    for i, k in enumerate(a.factors):
        m = Model(scaled(ws, k), a.codes)
        f = Deviance(m)
        starts = [m.init.copy()]
        point = None
        if i < len(a.points):
            point = from_document(m, json.load(open(a.points[i])))
            starts.append(point)
        x, nll, sig, free, decrement, agreement = fit(m, f, starts)
        names = entry_names(m)
        p = m.poi_index
        sigma = np.zeros(len(x))
        sigma[free] = sig
        row = {"factor": k, "nll": nll + f.const, "deviance_nll": nll, "parameter_names": names,
               "bestfit": [float(v) for v in x], "uncertainties": [float(v) for v in sigma],
               "mu_hat": float(x[p]), "sigma_mu": float(sigma[p]),
               "newton_decrement": decrement, "step_agreement": agreement}
        if point is not None:
            row["point_deviance_nll"] = float(f(point))
            row["point_above_minimum"] = float(f(point)) - nll
        out["fits"].append(row)
    with open(a.output, "w") as o:
        json.dump(out, o, indent=1)
        o.write("\n")


if __name__ == "__main__":
    main()
