#!/usr/bin/python3
"""Reference uncertainties of unbinned fits over weighted events, written to
tools/reference/weighted_unbinned/weighted_fit_reference.json.

Run by hand from the repository root with Debian's interpreter and packages
(python3-scipy 1.10, python3-numpy); it takes a few minutes:

    /usr/bin/python3 tools/reference/weighted_unbinned/weighted_fit_reference.py

The unbinned model: on x in [100, 160], a Gaussian peak (m0, sigma),
truncated to the range, of nu_s = BASE mu F(alpha) events over an
exponential background exp(lam x) of n_b events; F(alpha) is a NormSys
factor with hi 1.1 and lo 1/1.1 (1.1^alpha on both sides), 1 where the case
has no alpha. With event weights w_i the extended NLL, written from scratch
here, is

    NLL = nu_s + n_b - sum_i w_i ln lambda(x_i) + sum_j (theta_j - m_j)^2 / (2 s_j^2) + const,
    lambda(x) = nu_s f_s(x) + n_b f_b(x),

the last sum over the parameters with a Gaussian constraint N(m_j, s_j).

Uncertainties. H is the Hessian of that NLL at its minimum (central
differences of the analytic gradient at 0.01 standard errors) over the
moved parameters. Its inverse is right for unit weights only. The sandwich
(Langenbruch, EPJC 82 (2022) 393) is V = H^-1 C H^-1 with

    C = sum_i w_i^2 g_i g_i^T + diag(1 / s_j^2),   g_i = d ln lambda(x_i) / d theta.

The event term is the variance of the weighted score of a Poisson process
(Campbell's theorem: the extended term nu_s + n_b does not fluctuate, so it
adds to H and not to C). A Gaussian constraint is an auxiliary measurement
of unit weight, drawn anew with every repetition of the experiment (as the
program's toys draw it): its score's variance 1 / s_j^2 equals its
curvature, in H and in C alike. The file also gives the sandwich without
that term ("sandwich_constraint_fixed"), which holds only if the
auxiliary value were never to change.

Independent check: a Poisson bootstrap of the events (every event's weight
times an independent Poisson(1) count) and of the auxiliary measurements
(each constraint mean drawn from N(m_j, s_j)), each replica fitted from the
best point; the standard deviations of the replicas' best fits.

Events. A splitmix64 stream (peak_fit_common.py) seeded with the case's seed
gives its peak events (mean 125, width 2.5, redrawn outside the range), then
its background events (slope -0.03, inverse CDF), then one uniform u per
event in order, the event's weight being 0.2 + 1.6 u ("uniform"), or every
weight 0.25 ("quarter") or 1 ("unit"). The C++ tests draw the same events
bit for bit, so this file carries none.

Cases:
- efficiency: 1500 + 4500 events, uniform weights; parameters mu, m0,
  sigma, lam, n_b. Also the profile of mu (q_mu at a grid, q0), with 2 delta
  NLL scaled by the ratio of mu's inverse-Hessian variance to its sandwich
  variance: a weighted likelihood's 2 delta NLL is not chi-square, the
  scaled one is to second order.
- quarter and unit: the same events with every weight 0.25 and 1.
- constrained: the efficiency events, m0 constrained N(125, 0.1), sigma
  held at 2.5 (equal bounds).
- held: 3000 background events only (the first seed from HELD_SEED0 on whose
  free fit with mu allowed below 0 ends below -0.5 of its uncertainty),
  uniform weights, m0 and sigma held at 125 and 2.5: mu ends on its bound 0
  with the NLL falling beyond it. The others' sandwich is that with mu held
  there; mu's own one-sided uncertainty is the distance t into the range at
  which the second-order profile, from the slope s and the curvature c at
  the bound, scaled by k (mu's sandwich variance over its inverse-Hessian
  variance with mu moved), rises by 1/2: (s t + c t^2 / 2) / k = 1/2. The
  profile itself, refitted, rises by 1/2 k at "profile_crossing".
- hybrid: a binned part (two bins: signal BINNED_SIGNAL mu over a
  background BINNED_BACKGROUND with a NormSys alpha of hi 1.1 and lo 1/1.1,
  observed BINNED_OBSERVED; pyhf's Poisson NLL, alpha's constraint
  N(0, 1)) beside the unbinned peak of 300 + 900 events with the yield
  BASE_HYBRID mu 1.1^alpha, alpha constrained N(0, 1) there too. mu and
  alpha are shared. The joint NLL carries alpha's constraint once
  ("once"; "twice" is the fit with both constraints, for contrast). With
  uniform weights ("hybrid_weighted"), C is the binned part's Hessian (its
  counts and alpha's constraint are unweighted) plus the events' term.
"""

import json
import math
import os
import sys

import numpy as np
from scipy import optimize

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "unbinned"))
from peak_fit_common import PeakOverExponential, SplitMix64, draw_background, draw_peak  # noqa: E402

OUT = os.path.join(HERE, "weighted_fit_reference.json")

LO, HI = 100.0, 160.0
PEAK, WIDTH, SLOPE = 125.0, 2.5, -0.03
LN_HI = math.log(1.1)
LN_LO = math.log(1.0 / 1.1)
NAMES = ["mu", "m0", "sigma", "lam", "n_b", "alpha"]
BOUNDS = [(0.0, 10.0), (115.0, 135.0), (0.5, 10.0), (-0.1, -0.001), (0.0, 1e6), (-5.0, 5.0)]
INIT = [0.8, 124.0, 3.0, -0.02, 4000.0, 0.0]
SCALE = np.array([0.05, 0.1, 0.1, 0.002, 80.0, 0.5])
N_BOOT = 1000
BOOT_SEED = 8929

BINNED_SIGNAL = [10.0, 20.0]
BINNED_BACKGROUND = [100.0, 80.0]
BINNED_OBSERVED = [118.0, 95.0]


def draw(seed, n_signal, n_background, weights):
    rng = SplitMix64(seed)
    x = []
    draw_peak(rng, n_signal, PEAK, WIDTH, LO, HI, x)
    draw_background(rng, n_background, SLOPE, LO, HI, x)
    if weights == "uniform":
        w = [0.2 + 1.6 * rng.uniform() for _ in x]
    elif weights == "quarter":
        w = [0.25] * len(x)
    else:
        w = [1.0] * len(x)
    return np.array(x), np.array(w)


def normsys(alpha):
    """The factor and its derivative."""
    if alpha >= 0.0:
        f = math.exp(alpha * LN_HI)
        return f, f * LN_HI
    f = math.exp(-alpha * LN_LO)
    return f, -f * LN_LO


class Peak:
    """The unbinned part over the full vector (mu, m0, sigma, lam, n_b, alpha)."""

    def __init__(self, x, w, base, constraints):
        self.x, self.w, self.base = x, w, base
        self.constraints = constraints  # index -> (mean, sd)
        # The densities and their log-derivatives of peak_fit_common.py.
        self.densities = PeakOverExponential(x, LO, HI, base)

    def pieces(self, t):
        mu, m0, sigma, lam, n_b, alpha = t
        f_s, f_b, dls_dm0, dls_ds, dlb_dl = self.densities.parts(t[:5])
        fac, dfac = normsys(alpha)
        nu_s = self.base * mu * fac
        dnu = np.array([self.base * fac, 0.0, 0.0, 0.0, 1.0, self.base * mu * dfac])
        lam_x = nu_s * f_s + n_b * f_b
        g = np.empty((len(self.x), 6))
        g[:, 0] = dnu[0] * f_s / lam_x
        g[:, 1] = nu_s * f_s * dls_dm0 / lam_x
        g[:, 2] = nu_s * f_s * dls_ds / lam_x
        g[:, 3] = n_b * f_b * dlb_dl / lam_x
        g[:, 4] = f_b / lam_x
        g[:, 5] = dnu[5] * f_s / lam_x
        return nu_s, lam_x, dnu, g

    def nll(self, t, w=None, means=None):
        w = self.w if w is None else w
        nu_s, lam_x, _, _ = self.pieces(t)
        v = nu_s + t[4] - float(np.sum(w * np.log(lam_x)))
        for j, (m, s) in self.constraints.items():
            m = m if means is None else means[j]
            v += 0.5 * ((t[j] - m) / s) ** 2
        return v

    def grad(self, t, w=None, means=None):
        w = self.w if w is None else w
        _, _, dnu, g = self.pieces(t)
        out = dnu - w @ g
        for j, (m, s) in self.constraints.items():
            m = m if means is None else means[j]
            out[j] += (t[j] - m) / (s * s)
        return out

    def score_covariance(self, t, free, with_constraints=True):
        _, _, _, g = self.pieces(t)
        gf = g[:, free]
        c = (gf * (self.w ** 2)[:, None]).T @ gf
        if with_constraints:
            for j, (_, s) in self.constraints.items():
                if j in free:
                    k = free.index(j)
                    c[k, k] += 1.0 / (s * s)
        return c


class Binned:
    """pyhf's NLL of the two-bin part: mu scales the signal, alpha the background."""

    def __init__(self, observed):
        self.signal = np.array(BINNED_SIGNAL)
        self.background = np.array(BINNED_BACKGROUND)
        self.observed = np.array(observed, dtype=float)

    def nll(self, t, observed=None, aux=0.0):
        n = self.observed if observed is None else observed
        mu, alpha = t[0], t[5]
        nu = mu * self.signal + self.background * normsys(alpha)[0]
        return float(np.sum(nu - n * np.log(nu) + [math.lgamma(k + 1.0) for k in n])) + 0.5 * (alpha - aux) ** 2 + \
            0.5 * math.log(2.0 * math.pi)

    def grad(self, t, observed=None, aux=0.0):
        n = self.observed if observed is None else observed
        mu, alpha = t[0], t[5]
        fac, dfac = normsys(alpha)
        nu = mu * self.signal + self.background * fac
        r = 1.0 - n / nu
        out = np.zeros(6)
        out[0] = float(np.sum(r * self.signal))
        out[5] = float(np.sum(r * self.background)) * dfac + (alpha - aux)
        return out


class Joint:
    def __init__(self, parts):
        self.parts = parts

    def nll(self, t, overrides=None):
        overrides = overrides or {}
        return sum(p.nll(t, **overrides.get(id(p), {})) for p in self.parts)

    def grad(self, t, overrides=None):
        overrides = overrides or {}
        return sum(p.grad(t, **overrides.get(id(p), {})) for p in self.parts)


def central_hessian(grad, t, free, steps):
    k = len(free)
    h = np.zeros((k, k))
    for a, i in enumerate(free):
        tp = np.array(t, dtype=float)
        tm = np.array(t, dtype=float)
        tp[i] += steps[a]
        tm[i] -= steps[a]
        h[a] = (grad(tp)[free] - grad(tm)[free]) / (tp[i] - tm[i])
    return 0.5 * (h + h.T)


def minimise(model, start, free, bounds, scale, **kw):
    """scipy's L-BFGS-B in variables divided by `scale`, then Newton steps
    on the moved parameters inside their bounds while they shrink the
    gradient."""
    base = np.array(start, dtype=float)
    sc = np.asarray(scale)[free]

    def full(y):
        t = base.copy()
        t[free] = y * sc
        return t

    f = lambda y: model.nll(full(y), **kw)
    g = lambda y: model.grad(full(y), **kw)[free] * sc
    bnds = [(bounds[i][0] / scale[i], bounds[i][1] / scale[i]) for i in free]
    res = optimize.minimize(f, base[free] / sc, jac=g, method="L-BFGS-B", bounds=bnds,
                            options={"ftol": 1e-15, "gtol": 1e-11, "maxiter": 20000, "maxcor": 30})
    t = full(res.x)
    grad = lambda p: model.grad(p, **kw)
    for _ in range(8):
        inner = [i for i in free if bounds[i][0] + 1e-9 * scale[i] < t[i] < bounds[i][1] - 1e-9 * scale[i]]
        if not inner:
            break
        hs = central_hessian(grad, t, inner, 1e-3 * np.asarray(scale)[inner])
        gs = grad(t)[inner]
        trial = t.copy()
        trial[inner] -= np.linalg.pinv(hs, rcond=1e-12) @ gs
        if any(not (bounds[i][0] <= trial[i] <= bounds[i][1]) for i in free):
            break
        if np.linalg.norm(grad(trial)[inner] * np.asarray(scale)[inner]) >= np.linalg.norm(gs * np.asarray(scale)[inner]):
            break
        t = trial
    return t


def hessian_at(model, t, free, scale):
    """The Hessian at 0.01 standard errors, the errors from a first one."""
    grad = lambda p: model.grad(p)
    sigma = np.asarray(scale)[free]
    for _ in range(2):
        h = central_hessian(grad, t, free, 0.01 * sigma)
        sigma = np.sqrt(np.diag(np.linalg.inv(h)))
    return central_hessian(grad, t, free, 0.01 * sigma)


def matrix(m):
    return [[float(v) for v in row] for row in m]


def bootstrap(model, peak, t, free, bounds, scale, binned=None):
    rng = np.random.default_rng(BOOT_SEED)
    fits = []
    for _ in range(N_BOOT):
        counts = rng.poisson(1.0, len(peak.w))
        w = peak.w * counts
        means = {j: rng.normal(m, s) for j, (m, s) in sorted(peak.constraints.items())}
        kw = {"w": w, "means": means}
        if binned is not None:
            nu = t[0] * binned.signal + binned.background * normsys(t[5])[0]
            kw = {"overrides": {id(peak): kw,
                                id(binned): {"observed": rng.poisson(nu).astype(float), "aux": rng.normal(0.0, 1.0)}}}
        fits.append(minimise(model, t, free, bounds, scale, **kw)[free])
    fits = np.array(fits)
    return np.std(fits, axis=0, ddof=1)


def summary(model, peak, t, free, scale, extra_c=None):
    h = hessian_at(model, t, free, scale)
    v = np.linalg.inv(h)
    c = peak.score_covariance(t, free)
    c0 = peak.score_covariance(t, free, with_constraints=False)
    if extra_c is not None:
        c = c + extra_c
        c0 = c0 + extra_c
    s = v @ c @ v
    s0 = v @ c0 @ v
    g = model.grad(t)
    return {
        "free": [NAMES[i] for i in free],
        "nll": model.nll(t),
        "bestfit": [float(v_) for v_ in t],
        "scaled_gradient_norm": float(np.linalg.norm(g[free] * np.sqrt(np.diag(v)))),
        "inverse_hessian_uncertainties": [float(u) for u in np.sqrt(np.diag(v))],
        "sandwich_uncertainties": [float(u) for u in np.sqrt(np.diag(s))],
        "sandwich_covariance": matrix(s),
        "sandwich_constraint_fixed_uncertainties": [float(u) for u in np.sqrt(np.diag(s0))],
    }, h, v, s


def yields_in_weight(mean_weight):
    start = list(INIT)
    scale = np.array(SCALE)
    for j in (0, 4):
        start[j] *= mean_weight
        scale[j] *= mean_weight
    return start, scale


def unbinned_case(name, seed, n_signal, n_background, weights, constraints=None, held=None, profile=False):
    x, w = draw(seed, n_signal, n_background, weights)
    constraints = constraints or {}
    held = held or {}
    peak = Peak(x, w, 1500.0, constraints)
    bounds = list(BOUNDS)
    # The yields' start and scale follow the weights' mean.
    start, scale = yields_in_weight(np.mean(w))
    for j, v in held.items():
        bounds[j] = (v, v)
        start[j] = v
    free = [i for i in range(5) if i not in held]
    t = minimise(peak, start, free, bounds, scale)
    doc, h, v, s = summary(peak, peak, t, free, scale)
    doc.update({"case": name, "seed": seed, "n_signal": n_signal, "n_background": n_background,
                "weights": weights, "sum_weights": float(np.sum(w)), "n_events": len(x),
                "init": start, "constraints": {NAMES[j]: list(c) for j, c in constraints.items()},
                "held": {NAMES[j]: v for j, v in held.items()}})
    doc["bootstrap_uncertainties"] = [float(u) for u in bootstrap(peak, peak, t, free, bounds, scale)]
    if profile:
        mu_hat = t[0]
        ratio = v[0, 0] / s[0, 0]
        others = [i for i in free if i != 0]
        points = []
        for mu in [0.85, 0.9, 0.95, 1.0, 1.05, 1.1]:
            tm = t.copy()
            tm[0] = mu
            fm = minimise(peak, tm, others, bounds, scale)
            raw = 2.0 * (peak.nll(fm) - doc["nll"])
            points.append({"mu": mu, "nll_mu": peak.nll(fm), "twice_delta_nll": raw,
                           "q_mu": 0.0 if mu < mu_hat else max(ratio * raw, 0.0)})
        t0 = t.copy()
        t0[0] = 0.0
        f0 = minimise(peak, t0, others, bounds, scale)
        raw0 = 2.0 * (peak.nll(f0) - doc["nll"])
        doc["profile"] = {"q_scale": float(ratio), "points": points, "nll_mu0": peak.nll(f0),
                          "q0": max(ratio * raw0, 0.0)}
    return doc


def held_case(weights):
    """Background-only events whose free fit of mu (allowed below 0) ends
    below -0.5 of its uncertainty; fitted with mu in [0, 10]."""
    held = {1: PEAK, 2: WIDTH}
    bounds = list(BOUNDS)
    for j, v in held.items():
        bounds[j] = (v, v)
    free = [0, 3, 4]
    seed = HELD_SEED0
    while True:
        x, w = draw(seed, 0, 3000, weights)
        peak = Peak(x, w, 1500.0, {})
        wide = list(bounds)
        wide[0] = (-0.3, 10.0)
        start = list(INIT)
        start[0] = 0.05
        start[1], start[2] = PEAK, WIDTH
        start[4] = 3000.0
        tw = minimise(peak, start, free, wide, SCALE)
        hw = hessian_at(peak, tw, free, SCALE)
        if tw[0] < -0.5 * math.sqrt(np.linalg.inv(hw)[0, 0]):
            break
        seed += 1
    t = minimise(peak, start, free, bounds, SCALE)
    assert t[0] == 0.0
    others = [3, 4]
    h = hessian_at(peak, t, free, SCALE)
    # The Hessian with mu's steps kept inside the range: a forward column for
    # mu (the NLL is smooth through 0, so the central one serves equally).
    hf = h[1:, 1:]
    vf = np.linalg.inv(hf)
    cf = peak.score_covariance(t, others)
    sf = vf @ cf @ vf
    v_all = np.linalg.inv(h)
    s_all = v_all @ peak.score_covariance(t, free) @ v_all
    k = s_all[0, 0] / v_all[0, 0]
    slope = float(peak.grad(t)[0])
    curvature = 1.0 / v_all[0, 0]
    tt = k / (slope + math.sqrt(slope * slope + k * curvature))
    # The profile itself, scaled by k, from the bound up.
    base = peak.nll(t)

    def rise(m):
        tm = t.copy()
        tm[0] = m
        fm = minimise(peak, tm, others, bounds, SCALE)
        return (peak.nll(fm) - base) / k - 0.5

    crossing = optimize.brentq(rise, 1e-6, 1.0, xtol=1e-12)
    return {
        "case": "held", "seed": seed, "n_signal": 0, "n_background": 3000, "weights": weights,
        "held": {NAMES[j]: v for j, v in held.items()},
        "nll": base, "bestfit": [float(v) for v in t],
        "free": [NAMES[i] for i in others],
        "sandwich_uncertainties": [float(u) for u in np.sqrt(np.diag(sf))],
        "inverse_hessian_uncertainties": [float(u) for u in np.sqrt(np.diag(vf))],
        "sandwich_covariance": matrix(sf),
        "mu_slope": slope, "mu_curvature": curvature, "mu_variance_ratio": float(k),
        "mu_one_sided": float(tt), "profile_crossing": float(crossing),
    }


HELD_SEED0 = 4400


def hybrid_case(weights):
    x, w = draw(HYBRID_SEED, 300, 900, weights)
    binned = Binned(BINNED_OBSERVED)
    once = Peak(x, w, BASE_HYBRID, {})
    twice = Peak(x, w, BASE_HYBRID, {5: (0.0, 1.0)})
    free = [0, 1, 2, 3, 4, 5]
    start = [1.0, 124.0, 3.0, -0.02, 900.0, 0.0]
    bounds = list(BOUNDS)
    out = {"case": "hybrid", "weights": weights, "seed": HYBRID_SEED, "n_signal": 300, "n_background": 900}
    joint = Joint([binned, once])
    t = minimise(joint, start, free, bounds, SCALE)
    hb = central_hessian(binned.grad, t, free, 1e-4 * SCALE[free])
    doc, h, v, s = summary(joint, once, t, free, SCALE, extra_c=hb)
    out["once"] = doc
    if weights == "uniform":
        out["once"]["bootstrap_uncertainties"] = [float(u) for u in bootstrap(joint, once, t, free, bounds, SCALE, binned)]
    joint2 = Joint([binned, twice])
    t2 = minimise(joint2, start, free, bounds, SCALE)
    h2 = hessian_at(joint2, t2, free, SCALE)
    out["twice"] = {"bestfit": [float(v_) for v_ in t2],
                    "inverse_hessian_uncertainties": [float(u) for u in np.sqrt(np.diag(np.linalg.inv(h2)))]}
    return out


HYBRID_SEED = 8902
BASE_HYBRID = 300.0


def main():
    doc = {
        "script": "tools/reference/weighted_unbinned/weighted_fit_reference.py",
        "observable": {"name": "x", "bounds": [LO, HI]},
        "generator": {"peak": PEAK, "width": WIDTH, "slope": SLOPE, "base_signal": 1500.0,
                      "base_signal_hybrid": BASE_HYBRID, "weights_uniform": [0.2, 1.6]},
        "parameter_names": NAMES,
        "bounds": [list(b) for b in BOUNDS],
        "init": INIT,
        "binned": {"signal": BINNED_SIGNAL, "background": BINNED_BACKGROUND, "observed": BINNED_OBSERVED,
                   "normsys_hi": 1.1},
        "n_bootstrap": N_BOOT,
        "cases": {},
    }
    cases = doc["cases"]
    cases["efficiency"] = unbinned_case("efficiency", 8901, 1500, 4500, "uniform", profile=True)
    print("efficiency", cases["efficiency"]["inverse_hessian_uncertainties"][0],
          cases["efficiency"]["sandwich_uncertainties"][0], cases["efficiency"]["bootstrap_uncertainties"][0])
    cases["quarter"] = unbinned_case("quarter", 8901, 1500, 4500, "quarter")
    print("quarter", cases["quarter"]["inverse_hessian_uncertainties"][0],
          cases["quarter"]["sandwich_uncertainties"][0], cases["quarter"]["bootstrap_uncertainties"][0])
    cases["unit"] = unbinned_case("unit", 8901, 1500, 4500, "unit")
    cases["constrained"] = unbinned_case("constrained", 8901, 1500, 4500, "uniform", constraints={1: (125.0, 0.1)},
                                         held={2: 2.5})
    print("constrained", cases["constrained"]["sandwich_uncertainties"],
          cases["constrained"]["sandwich_constraint_fixed_uncertainties"],
          cases["constrained"]["bootstrap_uncertainties"])
    cases["held"] = held_case("uniform")
    print("held", cases["held"]["seed"], cases["held"]["mu_one_sided"], cases["held"]["profile_crossing"])
    cases["hybrid"] = hybrid_case("unit")
    cases["hybrid_weighted"] = hybrid_case("uniform")
    print("hybrid", cases["hybrid"]["once"]["bestfit"][5], cases["hybrid"]["once"]["inverse_hessian_uncertainties"][5],
          cases["hybrid"]["twice"]["bestfit"][5], cases["hybrid"]["twice"]["inverse_hessian_uncertainties"][5])
    hw = cases["hybrid_weighted"]["once"]
    print("hybrid weighted", hw["sandwich_uncertainties"], hw["bootstrap_uncertainties"])
    with open(OUT, "w") as out:
        json.dump(doc, out, indent=1)
        out.write("\n")


if __name__ == "__main__":
    main()
