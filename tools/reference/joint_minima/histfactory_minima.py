#!/usr/bin/python3
"""The lowest minima of a pyhf-JSON HistFactory likelihood, by many starts.

Written from the model's definition, independent of the program:
  main terms   Poisson (continuous: n ln nu - nu - lgamma(n + 1)) per bin
  normfactor   a free multiplier
  normsys      code1: hi^a (a >= 0), lo^-a (a < 0); code4: that beyond
               |a| = 1 and inside the sixth-order polynomial matching value,
               first and second derivative at a = +-1; Gaussian constraint
  histosys     code0: nom + a (hi - nom) (a >= 0), nom + a (nom - lo) (a < 0);
               code4p: that beyond |a| = 1 and inside
               nom + a S + a^2 A (15 - 10 a^2 + 3 a^4), S = (hi - lo) / 2,
               A = (hi + lo - 2 nom) / 16; Gaussian constraint
  lumi         a multiplier with a Gaussian constraint (auxdata, sigma)
  staterror    per-bin multipliers, Gaussian (sigma = sqrt(sum unc^2) / sum nom)
  shapesys     per-bin multipliers, Poisson constraint with tau = (nom / unc)^2
Bounds and inits from the measurement's parameter entries, else the usual
defaults (normfactor [0, 10] at 1, alpha [-5, 5] at 0, gammas [1e-10, 10]).

A minimum is searched from many starts: the model's init, every sign pattern
of the parameters with a joint at alpha = 0 (each pattern also minimised with
those parameters confined to its side, which finds the local minimum of every
piece), and random points; L-BFGS-B from each, polished by Powell. The lowest
is printed. Asimov data (background only) are built from the lowest
conditional minimum at mu = 0, auxiliary data set to the fitted nuisance
values, as pyhf builds them.

Usage: histfactory_minima.py WORKSPACE --codes pyhf|root [--mu M ...]
       [--limit] [--scan START STOP POINTS]
Run by hand with Debian's interpreter (python3-scipy); the tests carry the
printed numbers.
"""
import argparse
import itertools
import json

import numpy as np
from scipy import optimize, special, stats


def code4_coefficients(hi, lo):
    lh, ll = np.log(hi), np.log(lo)
    rows, rhs = [], []
    for x, f, d1, d2 in ((1.0, hi, hi * lh, hi * lh * lh), (-1.0, lo, -lo * ll, lo * ll * ll)):
        rows.append([x ** i for i in range(1, 7)])
        rhs.append(f - 1.0)
        rows.append([i * x ** (i - 1) for i in range(1, 7)])
        rhs.append(d1)
        rows.append([i * (i - 1) * x ** (i - 2) for i in range(1, 7)])
        rhs.append(d2)
    return np.linalg.solve(np.array(rows), np.array(rhs))


def normsys(a, hi, lo, code):
    if hi <= 0 or lo <= 0:
        return a * (hi - 1.0) + 1.0 if a >= 0 else 1.0 + a * (1.0 - lo)
    if code == "code1" or abs(a) >= 1.0:
        return hi ** a if a >= 0 else lo ** (-a)
    c = code4_coefficients(hi, lo)
    return 1.0 + sum(c[i - 1] * a ** i for i in range(1, 7))


def histosys(a, nom, hi, lo, code):
    if code == "code0" or abs(a) > 1.0:
        return nom + (a * (hi - nom) if a >= 0 else a * (nom - lo))
    s = 0.5 * (hi - lo)
    aa = 0.0625 * (hi + lo - 2.0 * nom)
    return nom + a * s + a * a * aa * (15.0 + a * a * (-10.0 + a * a * 3.0))


class Model:
    def __init__(self, ws, codes):
        self.normsys_code, self.histo_code = ("code1", "code0") if codes == "pyhf" else ("code4", "code4p")
        meas = ws["measurements"][0]["config"]
        self.poi = meas["poi"]
        given = {p["name"]: p for p in meas.get("parameters", [])}
        self.channels = []
        obs = {o["name"]: o["data"] for o in ws["observations"]}
        names, info = [], {}

        def add(name, kind, width=1, **kw):
            if name not in info:
                names.append(name)
                info[name] = dict(kind=kind, width=width, **kw)
            return info[name]

        for ch in ws["channels"]:
            nbins = len(ch["samples"][0]["data"])
            for s in ch["samples"]:
                for m in s["modifiers"]:
                    t, n = m["type"], m["name"]
                    if t in ("normfactor", "shapefactor"):
                        add(n, t, nbins if t == "shapefactor" else 1)
                    elif t in ("normsys", "histosys"):
                        add(n, "alpha")
                    elif t == "lumi":
                        add(n, "lumi")
                    elif t == "staterror":
                        e = add(n, "staterror", nbins, ch=ch["name"], unc2=np.zeros(nbins), nom=np.zeros(nbins))
                        e["unc2"] += np.array(m["data"]) ** 2
                        e["nom"] += np.array(s["data"])
                    elif t == "shapesys":
                        add(n, "shapesys", nbins, nom=np.array(s["data"]), unc=np.array(m["data"]))
                    else:
                        raise SystemExit(f"modifier kind {t} not handled")
            self.channels.append((ch, np.array(obs[ch["name"]], dtype=float)))
        self.names, self.info = names, info
        self.offset, lo, hi, init = {}, [], [], []
        for n in names:
            e = info[n]
            self.offset[n] = len(lo)
            g = given.get(n, {})
            for j in range(e["width"]):
                if e["kind"] == "normfactor" or e["kind"] == "shapefactor":
                    b, i0 = (0.0, 10.0), 1.0
                elif e["kind"] == "alpha":
                    b, i0 = (-5.0, 5.0), 0.0
                elif e["kind"] == "lumi":
                    b, i0 = (0.0, 10.0), g.get("auxdata", [1.0])[0]
                else:
                    b, i0 = (1e-10, 10.0), 1.0
                if "bounds" in g:
                    b = tuple(g["bounds"][j if len(g["bounds"]) > j else 0])
                if "inits" in g:
                    i0 = g["inits"][j if len(g["inits"]) > j else 0]
                lo.append(b[0])
                hi.append(b[1])
                init.append(i0)
            if e["kind"] == "lumi":
                e["aux"] = g.get("auxdata", [1.0])[0]
                e["sigma"] = g.get("sigmas", [0.1])[0]
            if e["kind"] == "staterror":
                e["sigma"] = np.sqrt(e["unc2"]) / np.where(e["nom"] > 0, e["nom"], 1.0)
                e["aux"] = np.ones(e["width"])
            if e["kind"] == "shapesys":
                ok = (e["unc"] > 0) & (e["nom"] > 0)
                e["tau"] = np.where(ok, (e["nom"] / np.where(ok, e["unc"], 1.0)) ** 2, 0.0)
                e["aux"] = e["tau"].copy()
                e["used"] = ok
            if e["kind"] == "alpha":
                e["aux"] = 0.0
        self.lo, self.hi, self.init = np.array(lo), np.array(hi), np.array(init)
        for n in names:
            e = info[n]
            if e["kind"] in ("staterror", "shapesys"):
                for j in range(e["width"]):
                    used = e["sigma"][j] > 0 if e["kind"] == "staterror" else e["used"][j]
                    if not used:
                        k = self.offset[n] + j
                        self.lo[k] = self.hi[k] = self.init[k] = 1.0
        self.joints = [self.offset[n] for n in names if info[n]["kind"] == "alpha"]
        self.poi_index = self.offset[self.poi]

    def expected(self, x):
        out = []
        for ch, _ in self.channels:
            total = 0.0
            for s in ch["samples"]:
                nom = np.array(s["data"], dtype=float)
                y = nom.copy()
                factor = np.ones_like(nom)
                for m in s["modifiers"]:
                    if m["type"] == "histosys":
                        a = x[self.offset[m["name"]]]
                        y = y + histosys(a, nom, np.array(m["data"]["hi_data"]), np.array(m["data"]["lo_data"]),
                                         self.histo_code) - nom
                for m in s["modifiers"]:
                    t, k = m["type"], self.offset[m["name"]]
                    if t in ("normfactor", "lumi"):
                        factor = factor * x[k]
                    elif t == "normsys":
                        factor = factor * normsys(x[k], m["data"]["hi"], m["data"]["lo"], self.normsys_code)
                    elif t in ("staterror", "shapesys", "shapefactor"):
                        factor = factor * x[k:k + len(nom)]
                total = total + y * factor
            out.append(total)
        return out

    def asimov_aux(self, x0):
        """The auxiliary data that go with the Asimov data made at x0, as pyhf
        makes them: each constraint centred on x0's value (ShapeSys: its
        gamma times tau)."""
        aux = {}
        for n in self.names:
            e, k = self.info[n], self.offset[n]
            if e["kind"] in ("alpha", "lumi"):
                aux[n] = x0[k]
            elif e["kind"] == "staterror":
                aux[n] = x0[k:k + e["width"]].copy()
            elif e["kind"] == "shapesys":
                aux[n] = x0[k:k + e["width"]] * e["tau"]
        return aux

    def nll(self, x, data=None, aux=None):
        aux = aux or {}
        s = 0.0
        for (ch, obs), nu, d in zip(self.channels, self.expected(x), data or [o for _, o in self.channels]):
            if np.any(nu <= 0):
                return 1e30
            s += np.sum(nu - d * np.log(nu) + special.gammaln(d + 1.0))
        for n in self.names:
            e, k = self.info[n], self.offset[n]
            a0 = aux.get(n, e.get("aux"))
            if e["kind"] == "alpha":
                s += 0.5 * (x[k] - a0) ** 2 + 0.5 * np.log(2 * np.pi)
            elif e["kind"] == "lumi":
                s += 0.5 * ((x[k] - a0) / e["sigma"]) ** 2 + np.log(e["sigma"]) + 0.5 * np.log(2 * np.pi)
            elif e["kind"] == "staterror":
                for j in range(e["width"]):
                    if e["sigma"][j] > 0:
                        sg = e["sigma"][j]
                        s += 0.5 * ((x[k + j] - a0[j]) / sg) ** 2 + np.log(sg) + 0.5 * np.log(2 * np.pi)
            elif e["kind"] == "shapesys":
                for j in range(e["width"]):
                    if e["used"][j]:
                        rate = x[k + j] * e["tau"][j]
                        s -= a0[j] * np.log(rate) - rate - special.gammaln(a0[j] + 1.0)
        return float(s)


def minimise(model, fixed, data=None, aux=None, extra_starts=(), n_random=30, seed=7):
    lo, hi = model.lo.copy(), model.hi.copy()
    for k, v in fixed.items():
        lo[k] = hi[k] = v
    free = [i for i in range(len(lo)) if lo[i] < hi[i]]

    def full(y):
        x = lo.copy()
        x[free] = y
        return x

    f = lambda y: model.nll(full(y), data, aux)
    rng = np.random.default_rng(seed)
    joints = [j for j in model.joints if j in free]
    starts = [model.init.copy()] + [np.array(s, dtype=float) for s in extra_starts]
    patterns = list(itertools.product((-1.0, 1.0), repeat=len(joints))) if len(joints) <= 6 else []
    for _ in range(n_random):
        r = model.init.copy()
        for i in free:
            a, b = max(lo[i], model.init[i] - 2.0), min(hi[i], model.init[i] + 2.0)
            r[i] = rng.uniform(a, b)
        starts.append(r)
    best = (np.inf, None)
    for s in starts:
        s = np.clip(s, lo, hi)
        tasks = [(s[free], [(lo[i], hi[i]) for i in free])]
        for p in patterns:
            y = s.copy()
            b = [(lo[i], hi[i]) for i in range(len(lo))]
            for sign, j in zip(p, joints):
                y[j] = sign * max(abs(y[j]), 0.5)
                b[j] = (0.0, hi[j]) if sign > 0 else (lo[j], 0.0)
            tasks.append((y[free], [b[i] for i in free]))
            tasks.append((y[free], [(lo[i], hi[i]) for i in free]))
        for y0, bounds in tasks:
            r = optimize.minimize(f, y0, method="L-BFGS-B", bounds=bounds,
                                  options={"ftol": 1e-15, "gtol": 1e-11, "maxiter": 5000})
            r = optimize.minimize(f, r.x, method="Powell", bounds=bounds,
                                  options={"xtol": 1e-11, "ftol": 1e-15, "maxiter": 50000})
            if r.fun < best[0]:
                best = (r.fun, full(r.x))
        patterns = patterns[:0] if len(starts) > 8 else patterns  # sign patterns from the first starts only
    return best


def cls_obs(q, qa):
    sq, sqa = np.sqrt(max(q, 0.0)), np.sqrt(max(qa, 0.0))
    if sq <= sqa:
        clsb, clb = 1 - stats.norm.cdf(sq), stats.norm.cdf(sqa - sq)
    else:
        clsb = 1 - stats.norm.cdf((q + qa) / (2 * sqa))
        clb = 1 - stats.norm.cdf((q - qa) / (2 * sqa))
    return clsb / clb, clsb, clb


def cls_expected(qa):
    sqa = np.sqrt(max(qa, 0.0))
    return [(1 - stats.norm.cdf(sqa - n)) / stats.norm.cdf(n) for n in (2, 1, 0, -1, -2)]


class Tests:
    def __init__(self, model):
        self.m = model
        p = model.poi_index
        self.free = minimise(model, {})
        self.zero = minimise(model, {p: 0.0}, extra_starts=[self.free[1]])
        x0 = self.zero[1]
        self.asimov = model.expected(x0)
        self.aux = model.asimov_aux(x0)
        self.afree = minimise(model, {}, self.asimov, self.aux, extra_starts=[x0])
        self.cache = {}

    def at(self, mu):
        if mu not in self.cache:
            p = self.m.poi_index
            c = minimise(self.m, {p: mu}, extra_starts=[self.free[1]])
            ca = minimise(self.m, {p: mu}, self.asimov, self.aux, extra_starts=[self.afree[1], self.zero[1]])
            q = 0.0 if self.free[1][p] > mu else 2 * (c[0] - self.free[0])
            qa = 0.0 if self.afree[1][p] > mu else 2 * (ca[0] - self.afree[0])
            self.cache[mu] = (c[0], ca[0], max(q, 0.0), max(qa, 0.0))
        return self.cache[mu]


def bisect(f, lo, hi, tol=1e-7):
    while hi - lo > tol:
        mid = 0.5 * (lo + hi)
        if f(mid) > 0.05:
            lo = mid
        else:
            hi = mid
    return 0.5 * (lo + hi)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("workspace")
    ap.add_argument("--codes", choices=("pyhf", "root"), default="root")
    ap.add_argument("--mu", type=float, nargs="*", default=[])
    ap.add_argument("--limit", action="store_true")
    ap.add_argument("--scan", type=float, nargs=3)
    a = ap.parse_args()
    model = Model(json.load(open(a.workspace)), a.codes)
    t = Tests(model)
    p = model.poi_index
    print(f"free: twice_nll={2 * t.free[0]:.8f} mu_hat={t.free[1][p]:.8f} x={np.round(t.free[1], 6).tolist()}")
    q0 = 0.0 if t.free[1][p] <= 0 else 2 * (t.zero[0] - t.free[0])
    print(f"mu=0: twice_nll={2 * t.zero[0]:.8f} q0={q0:.8f} Z={np.sqrt(max(q0, 0.0)):.8f}")
    print(f"asimov free: twice_nll={2 * t.afree[0]:.8f} mu_hat_A={t.afree[1][p]:.8f}")
    for mu in a.mu:
        c, ca, q, qa = t.at(mu)
        cls, clsb, clb = cls_obs(q, qa)
        print(f"mu={mu}: twice_nll={2 * c:.8f} twice_nll_A={2 * ca:.8f} q_mu={q:.8f} q_mu_A={qa:.8f} "
              f"CLs={cls:.8f} CLsb={clsb:.8f} CLb={clb:.8f}")
    if a.scan:
        start, stop, n = a.scan
        for mu in np.linspace(start, stop, int(n)):
            c, _, q, _ = t.at(float(mu))
            print(f"scan mu={mu:.6f}: twice_nll={2 * c:.8f} q_mu={q:.8f}")
    if a.limit:
        obs = bisect(lambda mu: cls_obs(t.at(mu)[2], t.at(mu)[3])[0], 0.0, 10.0, 1e-5)
        exp = [bisect(lambda mu: cls_expected(t.at(mu)[3])[k], 0.0, 10.0, 1e-5) for k in range(5)]
        print(f"limit: observed={obs:.6f} expected={[round(e, 6) for e in exp]}")


if __name__ == "__main__":
    main()
