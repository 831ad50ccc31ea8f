#!/usr/bin/python3
"""The lowest minima of a kinked pyhf-JSON likelihood (NormSys code1, HistoSys
code0), found piece by piece, for workspaces of hundreds of parameters.

Written from the model's definition, independent of the program:
  main terms   Poisson n ln nu - nu - lgamma(n + 1) per bin
  normfactor   a free multiplier
  normsys      code1: hi^a (a >= 0), lo^-a (a < 0); Gaussian constraint
  histosys     code0: nom + a (hi - nom) (a >= 0), nom + a (nom - lo) (a < 0);
               Gaussian constraint
  staterror    per-bin multipliers, Gaussian (sigma = sqrt(sum unc^2) / sum nom)
  lumi         a multiplier with a Gaussian constraint (auxdata, sigma)
Bounds and inits from the measurement's parameter entries, else the usual
defaults (normfactor [0, 10] at 1, alpha [-5, 5] at 0, gammas [1e-10, 10]).

The likelihood is smooth on each piece (each alpha kept to one side of 0).
A local minimum is searched piece by piece: L-BFGS-B (analytic gradient)
with every alpha confined to its side, then each alpha that ended on 0 and
whose cost falls on the other side is moved to that side, until none is;
the point is then stationary in the sense of the subdifferential (at each
alpha on 0, d- <= 0 <= d+). Starts: the model's init, the points given
(a fit document's "bestfit", e.g. the program's own), and random points
around each (every alpha moved by a normal step of 0.3); then sweeps over
the alphas, each moved to the other side of 0 and minimised again, a lower
minimum kept. The value at each given point, its stationarity (the norm of
the least subgradient within the bounds) and the lowest minimum found are
printed.

Usage: kinked_minima.py WORKSPACE [--fix NAME=VALUE ...] [--from FIT.json ...]
       [--starts N] [--sweeps S] [--seed K]
Run by hand with Debian's interpreter (python3-scipy); the tests carry the
printed numbers.
"""
import argparse
import json
import sys

import numpy as np
from scipy import optimize, special


class Model:
    def __init__(self, ws):
        meas = ws["measurements"][0]["config"]
        self.poi = meas["poi"]
        given = {p["name"]: p for p in meas.get("parameters", [])}
        obs = {o["name"]: np.array(o["data"], dtype=float) for o in ws["observations"]}
        names, kind, width = [], {}, {}
        stat = {}
        for ch in ws["channels"]:
            for s in ch["samples"]:
                for m in s["modifiers"]:
                    n, t = m["name"], m["type"]
                    if n not in kind:
                        names.append(n)
                        kind[n] = {"normfactor": "free", "normsys": "alpha", "histosys": "alpha",
                                   "staterror": "stat", "lumi": "lumi"}.get(t)
                        if kind[n] is None:
                            raise SystemExit(f"modifier kind {t} not handled")
                        width[n] = len(s["data"]) if t == "staterror" else 1
                    if t == "staterror":
                        e = stat.setdefault(n, [np.zeros(len(s["data"])), np.zeros(len(s["data"]))])
                        e[0] += np.array(m["data"], dtype=float) ** 2
                        e[1] += np.array(s["data"], dtype=float)
        self.offset, lo, hi, init = {}, [], [], []
        for n in names:
            self.offset[n] = len(lo)
            g = given.get(n, {})
            for j in range(width[n]):
                b, i0 = {"free": ((0.0, 10.0), 1.0), "alpha": ((-5.0, 5.0), 0.0),
                         "lumi": ((0.0, 10.0), 1.0), "stat": ((1e-10, 10.0), 1.0)}[kind[n]]
                if "bounds" in g:
                    b = tuple(g["bounds"][min(j, len(g["bounds"]) - 1)])
                if "inits" in g:
                    i0 = g["inits"][min(j, len(g["inits"]) - 1)]
                lo.append(b[0])
                hi.append(b[1])
                init.append(i0)
        self.lo, self.hi, self.init = np.array(lo), np.array(hi), np.array(init, dtype=float)
        self.names = names
        self.n = len(lo)
        self.alphas = np.array([self.offset[n] for n in names if kind[n] == "alpha"], dtype=int)
        self.aux = np.zeros(self.n)
        self.sigma = np.zeros(self.n)  # Gaussian widths; 0: no constraint
        for n in names:
            k = self.offset[n]
            if kind[n] == "alpha":
                self.sigma[k] = 1.0
            elif kind[n] == "lumi":
                g = given.get(n, {})
                self.aux[k] = g.get("auxdata", [1.0])[0]
                self.sigma[k] = g.get("sigmas", [0.1])[0]
            elif kind[n] == "stat":
                unc2, nom = stat[n]
                sg = np.sqrt(unc2) / np.where(nom > 0, nom, 1.0)
                for j in range(width[n]):
                    self.aux[k + j] = 1.0
                    self.sigma[k + j] = sg[j]
                    if not sg[j] > 0:
                        self.lo[k + j] = self.hi[k + j] = self.init[k + j] = 1.0
        # Per channel and sample: the nominal, the histosys deltas (up, down)
        # with their parameters, the normsys logs, the plain multipliers and
        # the per-bin ones.
        self.channels = []
        for ch in ws["channels"]:
            samples = []
            for s in ch["samples"]:
                nom = np.array(s["data"], dtype=float)
                hs_i, hs_up, hs_dn, ns_i, ns_hi, ns_lo, mult, binwise = [], [], [], [], [], [], [], []
                for m in s["modifiers"]:
                    k, t = self.offset[m["name"]], m["type"]
                    if t == "histosys":
                        hs_i.append(k)
                        hs_up.append(np.array(m["data"]["hi_data"], dtype=float) - nom)
                        hs_dn.append(nom - np.array(m["data"]["lo_data"], dtype=float))
                    elif t == "normsys":
                        ns_i.append(k)
                        ns_hi.append(np.log(m["data"]["hi"]))
                        ns_lo.append(np.log(m["data"]["lo"]))
                    elif t in ("normfactor", "lumi"):
                        mult.append(k)
                    elif t == "staterror":
                        binwise.append(k)
                B = len(nom)
                samples.append(dict(
                    nom=nom, hs_i=np.array(hs_i, dtype=int),
                    hs_up=np.array(hs_up).reshape(len(hs_i), B), hs_dn=np.array(hs_dn).reshape(len(hs_i), B),
                    ns_i=np.array(ns_i, dtype=int), ns_hi=np.array(ns_hi), ns_lo=np.array(ns_lo),
                    mult=mult, binwise=binwise))
            self.channels.append((samples, obs[ch["name"]].copy()))
        self.poi_index = self.offset[self.poi]

    def value_and_gradient(self, x, side, data=None, aux=None):
        """The NLL at x and its gradient, each alpha on 0 taken on `side`
        (+1 or -1 per parameter)."""
        aux = self.aux if aux is None else aux
        up = (x > 0) | ((x == 0) & (side > 0))
        f, g = 0.0, np.zeros(self.n)
        for c, (samples, obs) in enumerate(self.channels):
            d = obs if data is None else data[c]
            parts = []
            nu = 0.0
            for s in samples:
                a = x[s["hs_i"]]
                u = up[s["hs_i"]]
                y = s["nom"] + (np.where(u, a, 0.0) @ s["hs_up"]) + (np.where(u, 0.0, a) @ s["hs_dn"])
                a = x[s["ns_i"]]
                u = up[s["ns_i"]]
                dlog = np.where(u, s["ns_hi"], -s["ns_lo"])
                fac = np.exp(np.sum(a * dlog)) if len(a) else 1.0
                for k in s["mult"]:
                    fac = fac * x[k]
                vec = np.ones_like(y)
                for k in s["binwise"]:
                    vec = vec * x[k:k + len(y)]
                t = y * fac * vec
                nu = nu + t
                parts.append((s, y, fac, vec, t, dlog))
            # A point where a bin's expectation is not positive lies outside
            # the model; priced as a bin with a tiny one, so that a line
            # search steps back.
            nu = np.maximum(nu, 1e-10)
            f += np.sum(nu - d * np.log(nu) + special.gammaln(d + 1.0))
            r = 1.0 - d / nu
            for s, y, fac, vec, t, dlog in parts:
                u = up[s["hs_i"]]
                w = r * fac * vec
                if len(s["hs_i"]):
                    g[s["hs_i"]] += np.where(u, s["hs_up"] @ w, s["hs_dn"] @ w)
                if len(s["ns_i"]):
                    g[s["ns_i"]] += dlog * np.sum(r * t)
                for j, k in enumerate(s["mult"]):
                    others = np.prod([x[m] for i, m in enumerate(s["mult"]) if i != j])
                    g[k] += np.sum(r * y * vec) * np.exp(np.sum(x[s["ns_i"]] * dlog)) * others
                for k in s["binwise"]:
                    g[k:k + len(y)] += r * t / x[k:k + len(y)]
        c = self.sigma > 0
        z = np.where(c, (x - aux) / np.where(c, self.sigma, 1.0), 0.0)
        f += 0.5 * np.sum(z * z) + np.sum(np.where(c, np.log(np.where(c, self.sigma, 1.0)) + 0.5 * np.log(2 * np.pi), 0.0))
        g += np.where(c, z / np.where(c, self.sigma, 1.0), 0.0)
        return float(f), g


def local_minimum(model, x0, lo, hi, data=None, aux=None):
    """The minimum reached from x0 piece by piece (see the module text)."""
    x = np.clip(np.array(x0, dtype=float), lo, hi)
    side = np.where(x < 0, -1.0, 1.0)
    A = model.alphas
    for _ in range(200):
        blo, bhi = lo.copy(), hi.copy()
        inner = (lo[A] < 0) & (hi[A] > 0)
        blo[A] = np.where(inner & (side[A] > 0), 0.0, lo[A])
        bhi[A] = np.where(inner & (side[A] < 0), 0.0, hi[A])
        fun = lambda y: model.value_and_gradient(y, side, data, aux)
        r = optimize.minimize(fun, np.clip(x, blo, bhi), jac=True, method="L-BFGS-B",
                              bounds=list(zip(blo, bhi)),
                              options={"ftol": 1e-16, "gtol": 1e-12, "maxiter": 20000, "maxcor": 30})
        x = r.x
        on = A[(x[A] == 0.0) & inner]
        if len(on) == 0:
            break
        _, gp = model.value_and_gradient(x, np.ones(model.n), data, aux)
        _, gm = model.value_and_gradient(x, -np.ones(model.n), data, aux)
        flips = [k for k in on if (side[k] > 0 and gm[k] > 0 and gp[k] >= 0) or
                 (side[k] < 0 and gp[k] < 0 and gm[k] <= 0)]
        if not flips:
            break
        for k in flips:
            side[k] = -side[k]
    f, _ = model.value_and_gradient(x, side, data, aux)
    return f, x


def stationarity(model, x, lo, hi, data=None, aux=None):
    """The norm of the least subgradient projected on the box: at each alpha
    on 0 the element of [d-, d+] nearest 0, elsewhere the gradient, with
    entries pressing against a bound dropped."""
    side = np.where(x < 0, -1.0, 1.0)
    _, g = model.value_and_gradient(x, side, data, aux)
    _, gp = model.value_and_gradient(x, np.ones(model.n), data, aux)
    _, gm = model.value_and_gradient(x, -np.ones(model.n), data, aux)
    A = model.alphas
    on = A[x[A] == 0.0]
    g[on] = np.where(gm[on] > 0, gm[on], np.where(gp[on] < 0, gp[on], 0.0))
    g = np.where((x <= lo) & (g > 0), 0.0, g)
    g = np.where((x >= hi) & (g < 0), 0.0, g)
    g = np.where(lo == hi, 0.0, g)
    return float(np.linalg.norm(g))


def lowest(model, fixed, starts, n_random, seed, data=None, aux=None, sweeps=0):
    lo, hi = model.lo.copy(), model.hi.copy()
    for k, v in fixed.items():
        lo[k] = hi[k] = v
    rng = np.random.default_rng(seed)
    points = [model.init.copy()] + [np.array(s, dtype=float) for s in starts]
    base = list(points)
    for r in range(n_random):
        p = base[r % len(base)].copy()
        A = model.alphas
        p[A] = p[A] + rng.normal(0.0, 0.3, len(A))
        points.append(p)
    best = (np.inf, None)
    for p in points:
        p = p.copy()
        for k, v in fixed.items():
            p[k] = v
        f, x = local_minimum(model, p, lo, hi, data, aux)
        if f < best[0]:
            best = (f, x)
    # Sweeps over the alphas: each moved to the other side of 0 (both sides
    # for one on 0) and minimised again from there; a lower minimum is kept
    # and the sweep goes on from it.
    A = [k for k in model.alphas if lo[k] < 0 < hi[k]]
    for _ in range(sweeps):
        improved = False
        for k in A:
            x = best[1]
            for to in ((-x[k],) if x[k] != 0 else (-0.3, 0.3)):
                p = x.copy()
                p[k] = to
                f, y = local_minimum(model, p, lo, hi, data, aux)
                if f < best[0] - 1e-10:
                    best = (f, y)
                    improved = True
        if not improved:
            break
    return best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("workspace")
    ap.add_argument("--fix", nargs="*", default=[])
    ap.add_argument("--from", dest="fits", nargs="*", default=[])
    ap.add_argument("--starts", type=int, default=8)
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--sweeps", type=int, default=2)
    a = ap.parse_args()
    model = Model(json.load(open(a.workspace)))
    fixed = {}
    for item in a.fix:
        name, value = item.split("=")
        fixed[model.offset[name]] = float(value)
    lo, hi = model.lo.copy(), model.hi.copy()
    for k, v in fixed.items():
        lo[k] = hi[k] = v
    starts = []
    for path in a.fits:
        x = np.array(json.load(open(path))["bestfit"], dtype=float)
        f, _ = model.value_and_gradient(x, np.where(x < 0, -1.0, 1.0))
        print(f"{path}: twice_nll={2 * f:.10f} stationarity={stationarity(model, x, lo, hi):.3g}")
        starts.append(x)
    f, x = lowest(model, fixed, starts, a.starts, a.seed, sweeps=a.sweeps)
    what = " ".join(a.fix) if a.fix else "free"
    print(f"lowest ({what}): twice_nll={2 * f:.10f} {model.poi}={x[model.poi_index]:.8f} "
          f"stationarity={stationarity(model, x, lo, hi):.3g}")
    sys.stdout.flush()


if __name__ == "__main__":
    main()
