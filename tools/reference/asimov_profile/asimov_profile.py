#!/usr/bin/python3
"""The Asimov profile of a pyhf-JSON workspace under pyhf's codes, by many starts.

The likelihood is that of ../joint_minima/histfactory_minima.py (written from
the model's definition, independent of the program); this script adds its
analytic gradient (checked against that likelihood's value and a central
difference at random points before any fit) so that every piece of the
piecewise likelihood can be searched.

The Asimov data (background only) are built from the lowest observed minimum
at mu = 0, auxiliary data set to its nuisance values, as pyhf builds them.
Each held minimum on them (mu fixed) is the lowest of L-BFGS-B searches
(analytic gradient) from:
  - the model's init, the Asimov free fit's point, the observed free fit's
    point and the observed minimum at mu = 0, each with mu set;
  - every sign pattern of the parameters with a joint at alpha = 0, each
    search confined to that pattern's sides (the local minimum of every
    piece) and then free from its end;
  - seeded random points;
  - the minima of the neighbouring mu of the grid (a sweep up, then down).
q_mu_A is twice the held minimum less twice the Asimov free minimum (mu_hat_A
is 0: q-tilde needs no other case). The expected limits are where the
expected CLs of the Asimov statistic, (1 - Phi(sqrt(q_mu_A) - N)) / Phi(N)
for N in +2..-2, cross alpha: brentq on the held minimum searched from
every start at each step (not the grid's interpolation). The JSON lists
them in the program's band order (its n = -N: the lowest limit first).

Usage: asimov_profile.py WORKSPACE --start 0.5 --stop 2.6 --points 43
       [--limits] [--json OUT]
Run by hand with Debian's interpreter (python3-scipy, python3-numpy); the
CLI test tests/cli/commands/held_minima_test.cpp reads the JSON files it
wrote (README.md beside this file).
"""
import argparse
import itertools
import json
import os
import sys

import numpy as np
from scipy import optimize, special, stats

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "joint_minima"))
import histfactory_minima as H  # noqa: E402


class Gradient:
    """nll and its gradient for the modifier kinds of histfactory_minima.Model
    under code1 / code0 (normfactor, lumi, normsys, histosys, staterror,
    shapesys), the channels' bins laid end to end."""

    def __init__(self, model):
        assert model.normsys_code == "code1" and model.histo_code == "code0"
        self.m = model
        self.samples = []  # (bin slice, nom, histosys list, scalar factors, bin factors)
        at = 0
        for ch, _ in model.channels:
            nb = len(ch["samples"][0]["data"])
            cut = slice(at, at + nb)
            at += nb
            for s in ch["samples"]:
                nom = np.array(s["data"], dtype=float)
                hist, scal, bins = [], [], []
                for mod in s["modifiers"]:
                    t, k = mod["type"], model.offset[mod["name"]]
                    if t == "histosys":
                        hist.append((k, np.array(mod["data"]["hi_data"]) - nom, nom - np.array(mod["data"]["lo_data"])))
                    elif t in ("normfactor", "lumi"):
                        scal.append((k, None))
                    elif t == "normsys":
                        hi, lo = mod["data"]["hi"], mod["data"]["lo"]
                        assert hi > 0 and lo > 0
                        scal.append((k, (np.log(hi), np.log(lo))))
                    elif t in ("staterror", "shapesys"):
                        bins.append(k)
                    else:
                        raise SystemExit(f"modifier kind {t} not handled")
                self.samples.append((cut, nb, nom, hist, scal, bins))
        self.nbins = at
        gi, gc, gs, pi, pt, pa = [], [], [], [], [], []
        self.const = 0.0
        for n in model.names:
            e, k = model.info[n], model.offset[n]
            if e["kind"] == "alpha":
                gi.append(k), gc.append(n), gs.append(1.0)
            elif e["kind"] == "lumi":
                gi.append(k), gc.append(n), gs.append(e["sigma"])
            elif e["kind"] == "staterror":
                for j in range(e["width"]):
                    if e["sigma"][j] > 0:
                        gi.append(k + j), gc.append((n, j)), gs.append(e["sigma"][j])
            elif e["kind"] == "shapesys":
                for j in range(e["width"]):
                    if e["used"][j]:
                        pi.append(k + j), pt.append(e["tau"][j]), pa.append((n, j))
        self.gi, self.gc, self.gs = np.array(gi, dtype=int), gc, np.array(gs)
        self.pi, self.pt, self.pa = np.array(pi, dtype=int), np.array(pt), pa
        self.centres = {}

    def aux_of(self, aux):
        key = id(aux)
        if key not in self.centres:
            m = self.m

            def value(c):
                n, j = c if isinstance(c, tuple) else (c, None)
                a0 = aux.get(n, m.info[n].get("aux"))
                return float(a0 if j is None else a0[j])

            self.centres[key] = (aux, np.array([value(c) for c in self.gc]), np.array([value(c) for c in self.pa]))
        return self.centres[key][1], self.centres[key][2]

    def __call__(self, x, data, aux):
        d = np.concatenate(data)
        nu = np.zeros(self.nbins)
        parts = []
        for cut, nb, nom, hist, scal, bins in self.samples:
            y = nom.copy()
            for k, up, down in hist:
                a = x[k]
                y += a * up if a >= 0 else a * down
            gv, gd = [], []
            for k, logs in scal:
                if logs is None:
                    gv.append(x[k])
                    gd.append(1.0)
                else:
                    a = x[k]
                    g = np.exp(a * logs[0]) if a >= 0 else np.exp(-a * logs[1])
                    gv.append(g)
                    gd.append(g * logs[0] if a >= 0 else -g * logs[1])
            b = np.ones(nb)
            for k in bins:
                b = b * x[k:k + nb]
            g = float(np.prod(gv))
            nu[cut] += y * b * g
            parts.append((cut, nb, y, b, g, gv, gd, hist, scal, bins))
        if np.any(nu <= 0):
            return 1e30, np.zeros_like(x)
        s = float(np.sum(nu - d * np.log(nu) + special.gammaln(d + 1.0)))
        w = 1.0 - d / nu
        grad = np.zeros_like(x)
        for cut, nb, y, b, g, gv, gd, hist, scal, bins in parts:
            wc = w[cut]
            for k, up, down in hist:
                grad[k] += g * np.dot(wc, b * (up if x[k] >= 0 else down))
            wyb = float(np.dot(wc, y * b))
            for i, (k, _) in enumerate(scal):
                others = 1.0
                for j, v in enumerate(gv):
                    if j != i:
                        others *= v
                grad[k] += wyb * others * gd[i]
            for i, k in enumerate(bins):
                others = np.ones(nb)
                for j, kk in enumerate(bins):
                    if j != i:
                        others = others * x[kk:kk + nb]
                grad[k:k + nb] += wc * y * g * others
        gc, pa = self.aux_of(aux)
        z = (x[self.gi] - gc) / self.gs
        s += float(np.sum(0.5 * z * z + np.log(self.gs) + 0.5 * np.log(2 * np.pi)))
        np.add.at(grad, self.gi, z / self.gs)
        rate = x[self.pi] * self.pt
        s -= float(np.sum(pa * np.log(rate) - rate - special.gammaln(pa + 1.0)))
        np.add.at(grad, self.pi, -(pa / x[self.pi] - self.pt))
        return s, grad


def check_gradient(model, fg, data, aux, rng):
    for _ in range(5):
        x = model.init.copy()
        for i in range(len(x)):
            if model.lo[i] < model.hi[i]:
                x[i] = rng.uniform(max(model.lo[i], model.init[i] - 0.5), min(model.hi[i], model.init[i] + 0.5))
        f, g = fg(x, data, aux)
        ref = model.nll(x, data, aux)
        assert abs(f - ref) <= 1e-10 * abs(ref), (f, ref)
        for i in range(len(x)):
            if model.lo[i] == model.hi[i]:
                continue
            h = 1e-6
            xp, xm = x.copy(), x.copy()
            xp[i] += h
            xm[i] -= h
            fd = (model.nll(xp, data, aux) - model.nll(xm, data, aux)) / (2 * h)
            assert abs(fd - g[i]) <= 1e-5 * max(1.0, abs(fd)), (i, fd, g[i])


class Search:
    def __init__(self, model, fg, data, aux, n_random=8, seed=11):
        self.m, self.fg, self.data, self.aux = model, fg, data, aux
        self.n_random, self.rng = n_random, np.random.default_rng(seed)

    def lbfgs(self, x0, lo, hi):
        free = [i for i in range(len(lo)) if lo[i] < hi[i]]

        def full(y):
            x = lo.copy()
            x[free] = y
            return x

        def f(y):
            v, g = self.fg(full(y), self.data, self.aux)
            return v, g[free]

        y = np.clip(x0, lo, hi)[free]
        bounds = [(lo[i], hi[i]) for i in free]
        best = None
        for _ in range(3):  # restarts from the end (the kinks stall a first run)
            r = optimize.minimize(f, y, jac=True, method="L-BFGS-B", bounds=bounds,
                                  options={"ftol": 1e-16, "gtol": 1e-12, "maxiter": 20000, "maxcor": 30})
            if best is not None and not (r.fun < best[0] - 1e-13):
                break
            best = (r.fun, full(r.x))
            y = r.x
        return best

    def held(self, fixed, starts):
        """The lowest minimum with `fixed` held, from `starts` as the header says."""
        m = self.m
        lo, hi = m.lo.copy(), m.hi.copy()
        for k, v in fixed.items():
            lo[k] = hi[k] = v
        joints = [j for j in m.joints if lo[j] < hi[j]]
        starts = [np.clip(np.array(s, dtype=float), lo, hi) for s in starts]
        for _ in range(self.n_random):
            r = m.init.copy()
            for i in range(len(r)):
                if lo[i] < hi[i]:
                    r[i] = self.rng.uniform(max(lo[i], m.init[i] - 2.0), min(hi[i], m.init[i] + 2.0))
            starts.append(r)
        best = (np.inf, None)
        for s in starts:
            r = self.lbfgs(s, lo, hi)
            if r[0] < best[0]:
                best = r
        base = starts[:2]
        for p in itertools.product((-1.0, 1.0), repeat=len(joints)):
            for s in base:
                y = s.copy()
                plo, phi = lo.copy(), hi.copy()
                for sign, j in zip(p, joints):
                    y[j] = sign * max(abs(y[j]), 0.3)
                    if sign > 0:
                        plo[j] = 0.0
                    else:
                        phi[j] = 0.0
                side = self.lbfgs(y, plo, phi)
                if side[0] < best[0] + 1e-3:
                    r = self.lbfgs(side[1], lo, hi)
                    if r[0] < best[0]:
                        best = r
                    if side[0] < best[0]:  # a piece's minimum on its boundary
                        best = side
        return best


def with_mu(x, p, mu):
    y = np.array(x, dtype=float).copy()
    y[p] = mu
    return y


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("workspace")
    ap.add_argument("--start", type=float, default=0.5)
    ap.add_argument("--stop", type=float, default=2.6)
    ap.add_argument("--points", type=int, default=43)
    ap.add_argument("--limits", action="store_true")
    ap.add_argument("--json")
    a = ap.parse_args()
    model = H.Model(json.load(open(a.workspace)), "pyhf")
    fg = Gradient(model)
    p = model.poi_index
    observed = [o for _, o in model.channels]
    check_gradient(model, fg, observed, {}, np.random.default_rng(3))
    obs = Search(model, fg, observed, {})
    free = obs.held({}, [model.init])
    zero = obs.held({p: 0.0}, [with_mu(model.init, p, 0.0), with_mu(free[1], p, 0.0)])
    x0 = zero[1]
    asimov = model.expected(x0)
    aux = model.asimov_aux(x0)
    check_gradient(model, fg, asimov, aux, np.random.default_rng(5))
    asi = Search(model, fg, asimov, aux)
    afree = asi.held({}, [x0, model.init])
    print(f"free: twice_nll={2 * free[0]:.10f} mu_hat={free[1][p]:.8f}")
    print(f"mu=0: twice_nll={2 * zero[0]:.10f}")
    print(f"asimov free: twice_nll={2 * afree[0]:.10f} mu_hat_A={afree[1][p]:.8f}")
    assert afree[1][p] < 1e-6

    def starts(mu):
        return [with_mu(afree[1], p, mu), with_mu(model.init, p, mu), with_mu(free[1], p, mu), with_mu(x0, p, mu)]

    grid = [round(v, 10) for v in np.linspace(a.start, a.stop, a.points)]
    held = {mu: asi.held({p: mu}, starts(mu)) for mu in grid}
    for order in (grid, grid[::-1]):  # the neighbours' minima as starts, both ways
        for prev, mu in zip(order, order[1:]):
            r = asi.lbfgs(with_mu(held[prev][1], p, mu), *bounds_at(model, p, mu))
            if r[0] < held[mu][0]:
                held[mu] = r
    names = [n for n in model.names if model.info[n]["kind"] == "alpha"]
    out = {"twice_nll_asimov_free": 2 * afree[0], "q_mu_A": {}, "twice_nll_A": {}, "alphas": {}}
    for mu in grid:
        f, x = held[mu]
        qa = 2 * (f - afree[0])
        out["q_mu_A"][f"{mu:.4f}"] = qa
        out["twice_nll_A"][f"{mu:.4f}"] = 2 * f
        out["alphas"][f"{mu:.4f}"] = {n: float(x[model.offset[n]]) for n in names}
        print(f"mu={mu:.4f}: twice_nll_A={2 * f:.10f} q_mu_A={qa:.10f}")
    if a.limits:
        cache = {}

        def qa_at(mu):
            if mu not in cache:
                near = min(grid, key=lambda g: abs(g - mu))
                cache[mu] = 2 * (asi.held({p: mu}, starts(mu) + [with_mu(held[near][1], p, mu)])[0] - afree[0])
            return cache[mu]

        limits = []
        for n_sigma in (2, 1, 0, -1, -2):
            def f(mu):
                sa = np.sqrt(max(qa_at(mu), 0.0))
                return stats.norm.sf(sa - n_sigma) / stats.norm.cdf(n_sigma) - 0.05
            lo = max(g for g in grid if f(g) > 0)
            hi = min(g for g in grid if g > lo and f(g) < 0)
            limits.append(optimize.brentq(f, lo, hi, xtol=1e-9, rtol=1e-12))
            print(f"expected limit (N={n_sigma:+d}): {limits[-1]:.8f} q_mu_A={qa_at(limits[-1]):.10f}")
        # Written in the program's band order (its n = +2 .. -2 is N = -2 .. +2
        # here: the lowest limit first).
        out["expected_limits"] = limits[::-1]
        out["q_mu_A_at_limits"] = [qa_at(v) for v in limits[::-1]]
    if a.json:
        with open(a.json, "w") as fh:
            json.dump(out, fh, indent=1)
            fh.write("\n")


def bounds_at(model, p, mu):
    lo, hi = model.lo.copy(), model.hi.copy()
    lo[p] = hi[p] = mu
    return lo, hi


if __name__ == "__main__":
    main()
