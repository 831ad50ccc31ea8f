#!/usr/bin/python3
"""Asymptotic q-tilde CLs and upper limits of the one-channel fixtures of tests/cli/fixtures/limits/.

Usage: deficit_qtilde.py [WORKSPACE [MU ...]] (default: deficit_workspace.json, mu = 0 and 1). Every fixture has
the channel, samples and modifiers below; the POI's bounds come from the measurement ([0, 10] unless it sets them).

The workspace: one channel of three bins, signal mu * [4, 8, 5] over a
background [50, 40, 30] with a NormSys (hi 1.08, lo 0.93), a HistoSys
(hi [53, 41, 29], lo [48, 38.5, 31.5]) and a staterror ([2, 1.8, 1.5]);
observed [44, 33, 27], below the background in every bin, so the free fit
puts mu on its lower bound 0. Parameters as the pyhf model orders them:
mu in [0, 10]; the two alphas in [-5, 5] with Normal(0 | alpha, 1)
constraints; gamma_i in [1e-10, 10] with Normal(1 | gamma_i, sigma_i),
sigma_i = err_i / nominal_i.
  expected = (background + HistoSys delta) * NormSys factor * gamma + mu * signal

Two interpolation settings: "pyhf" (NormSys code1, HistoSys code0, kinks at
alpha = 0) and "root" (NormSys code4, HistoSys code4p, both smooth). Every
minimum is the lowest of L-BFGS-B searches from the pyhf start and from a
start in every sign quadrant of the two alphas, each search also kept to
that quadrant (so a kink cannot hide the lower side).

The statistics follow pyhf's AsymptoticCalculator with test_stat "qtilde":
  q(mu) = 0 when mu_hat > mu (mu_hat = mu too: the held fit is the free fit),
          else max(2 (nll(mu) - nll_ref), 0), with nll_ref the free fit's
          nll, or the fit at mu = 0 where mu_hat < 0 (a POI bounded below
          0; Cowan et al., arXiv:1007.1727, eq. 16);
  Asimov data: expected main counts at the fit with mu held at 0, auxiliary
  data = that fit's alphas and gammas; q_A(mu) the same statistic on them;
  t = sqrt(q) - sqrt(q_A) when sqrt(q) <= sqrt(q_A), else (q - q_A) / (2 sqrt(q_A));
  CLs+b = Phi(-(t + sqrt(q_A))), CLb = Phi(-t), CLs = CLs+b / CLb; when q_A = 0
  the s+b distribution (shift -sqrt(q_A)) is the background's, so CLs+b = CLb
  = Phi(-sqrt(q)) and CLs = 1;
  expected CLs at n = 2, 1, 0, -1, -2 sigma: Phi(-(sqrt(q_A) + n)) / Phi(-n).
The observed and the five expected limits solve CLs = 0.05 with brentq
(xtol 1e-10) between 1e-9 and the POI's upper bound; a curve still above
0.05 there has no limit within the bounds (printed null, with the CLs at
the bound). deficit_qtilde.json holds the numbers printed for
deficit_workspace.json, negative_poi_qtilde.json those for
negative_poi_deficit.json (mu = 0, 0.05, 0.2), narrow_bound_qtilde.json
those for narrow_bound_excess.json (mu = 1, 2) and narrow_deficit_qtilde.json
those for narrow_bound_deficit.json (mu = 1; the deficit with the POI
bounded to [0, 1.5], where the two highest expected limits lie beyond the
bound: the expected CLs at the bound are printed beside them).

Run by hand with Debian's interpreter (python3-scipy); the tests carry the
printed numbers.
"""
import json
import os
import sys
import warnings

import numpy as np
from scipy import optimize, special, stats

warnings.simplefilter("ignore")

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "..", "..", "tests", "cli", "fixtures", "limits")
WS = json.load(open(os.path.join(FIXTURES, sys.argv[1] if len(sys.argv) > 1 else "deficit_workspace.json")))
TESTED = [float(m) for m in sys.argv[2:]] or [0.0, 1.0]
samples = {s["name"]: s for s in WS["channels"][0]["samples"]}
SIG = np.array(samples["signal"]["data"], float)
BKG = np.array(samples["background"]["data"], float)
mods = {m["type"]: m for m in samples["background"]["modifiers"]}
HI, LO = mods["normsys"]["data"]["hi"], mods["normsys"]["data"]["lo"]
H_UP = np.array(mods["histosys"]["data"]["hi_data"], float)
H_DN = np.array(mods["histosys"]["data"]["lo_data"], float)
SIGMA = np.array(mods["staterror"]["data"], float) / BKG
OBS = np.array(WS["observations"][0]["data"], float)
NB = len(BKG)
INIT = np.array([1.0, 0.0, 0.0] + [1.0] * NB)
POI_BOUNDS = (0.0, 10.0)
for _p in WS["measurements"][0]["config"]["parameters"]:
    if _p["name"] == "mu" and "bounds" in _p:
        POI_BOUNDS = tuple(_p["bounds"][0])
BOUNDS = [POI_BOUNDS, (-5.0, 5.0), (-5.0, 5.0)] + [(1e-10, 10.0)] * NB
AUX0 = np.array([0.0, 0.0] + [1.0] * NB)


def code4_coefficients(hi, lo):
    """The sixth-order polynomial 1 + sum a_i x^i matching hi^x and lo^-x in value, slope and curvature at x = +-1."""
    rows, rhs = [], []
    lh, ll = np.log(hi), np.log(lo)
    for x, v, d1, d2 in ((1.0, hi, hi * lh, hi * lh * lh), (-1.0, lo, -lo * ll, lo * ll * ll)):
        rows.append([x ** i for i in range(1, 7)]); rhs.append(v - 1.0)
        rows.append([i * x ** (i - 1) for i in range(1, 7)]); rhs.append(d1)
        rows.append([i * (i - 1) * x ** (i - 2) for i in range(1, 7)]); rhs.append(d2)
    return np.linalg.solve(np.array(rows), np.array(rhs))


A4 = code4_coefficients(HI, LO)


def normsys(a, codes):
    if codes == "root" and abs(a) < 1.0:
        return 1.0 + sum(A4[i - 1] * a ** i for i in range(1, 7))
    return HI ** a if a >= 0 else LO ** (-a)


def histosys(a, codes):
    up, dn = H_UP - BKG, BKG - H_DN
    if codes == "root" and abs(a) <= 1.0:
        s, t = 0.5 * (up + dn), 0.0625 * (up - dn)
        return a * (s + a * t * (15.0 + a * a * (3.0 * a * a - 10.0)))
    return a * up if a >= 0 else a * dn


def expected(p, codes):
    mu, a_norm, a_shape, gam = p[0], p[1], p[2], np.asarray(p[3:])
    return (BKG + histosys(a_shape, codes)) * normsys(a_norm, codes) * gam + mu * SIG


def nll(p, data, aux, codes):
    nu = expected(p, codes)
    if np.any(nu <= 0):
        return 1e300
    main = np.sum(nu - data * np.log(nu) + special.gammaln(data + 1))
    alphas = 0.5 * np.sum((np.asarray(p[1:3]) - aux[:2]) ** 2) + np.log(2 * np.pi)
    gammas = np.sum(0.5 * ((np.asarray(p[3:]) - aux[2:]) / SIGMA) ** 2 + np.log(SIGMA) + 0.5 * np.log(2 * np.pi))
    return float(main + alphas + gammas)


# The free fit's starts of mu: the pyhf start, and for a POI allowed below 0
# also 0 and -0.5 (a search that steps into negative expected counts stops
# where it is, so the start must lie on the side of the minimum).
MU_STARTS = [INIT[0]] + ([0.0, -0.5] if POI_BOUNDS[0] < 0.0 else [])


def minimum(data, aux, codes, fixed_mu=None):
    best = None
    for s_norm, s_shape in ((-1.0, -1.0), (-1.0, 1.0), (1.0, -1.0), (1.0, 1.0)):
        bounds = list(BOUNDS)
        bounds[1] = (-5.0, 0.0) if s_norm < 0 else (0.0, 5.0)
        bounds[2] = (-5.0, 0.0) if s_shape < 0 else (0.0, 5.0)
        for mu0 in MU_STARTS if fixed_mu is None else [fixed_mu]:
            for kept in (False, True):
                b = bounds if kept else list(BOUNDS)
                x0 = INIT.copy()
                x0[0], x0[1], x0[2] = mu0, 0.3 * s_norm, 0.3 * s_shape
                if fixed_mu is not None:
                    b[0] = (fixed_mu, fixed_mu)
                r = optimize.minimize(lambda p: nll(p, data, aux, codes), x0, method="L-BFGS-B", jac="3-point",
                                      bounds=b, options={"ftol": 1e-15, "gtol": 1e-11, "maxiter": 5000})
                if best is None or r.fun < best.fun:
                    best = r
    return best


def qtilde(mu, data, aux, codes, free, zero):
    mu_hat = free.x[0]
    if mu_hat >= mu:
        return 0.0
    reference = free.fun if mu_hat >= 0.0 else zero.fun
    return max(0.0, 2.0 * (minimum(data, aux, codes, mu).fun - reference))


def band_cls(sqrt_qa, n):
    return stats.norm.sf(sqrt_qa + n) / stats.norm.sf(n)


def observed_cls(q, qa):
    if qa == 0.0:
        tail = stats.norm.sf(np.sqrt(q))
        return 1.0, tail, tail
    s, sa = np.sqrt(q), np.sqrt(qa)
    t = s - sa if s <= sa else (q - qa) / (2.0 * sa)
    clsb, clb = stats.norm.sf(t + sa), stats.norm.sf(t)
    return clsb / clb, clsb, clb


def crossing(f):
    """The root of f in (1e-9, the POI's upper bound), or None when f stays above 0 there."""
    if f(POI_BOUNDS[1]) > 0.0:
        return None
    return optimize.brentq(f, 1e-9, POI_BOUNDS[1], xtol=1e-10)


def analyse(codes):
    free = minimum(OBS, AUX0, codes)
    zero = minimum(OBS, AUX0, codes, 0.0)
    theta0 = zero.x
    asimov, aux_a = expected(theta0, codes), np.asarray(theta0[1:])
    free_a = minimum(asimov, aux_a, codes)
    zero_a = minimum(asimov, aux_a, codes, 0.0)
    q_at = lambda mu: qtilde(mu, OBS, AUX0, codes, free, zero)
    qa_at = lambda mu: qtilde(mu, asimov, aux_a, codes, free_a, zero_a)
    tests = {}
    for mu in TESTED:
        q, qa = q_at(mu), qa_at(mu)
        cls, clsb, clb = observed_cls(q, qa)
        tests[str(mu)] = {"q_mu": q, "q_mu_a": qa, "cls": cls, "clsb": clsb, "clb": clb}
    obs = crossing(lambda m: observed_cls(q_at(m), qa_at(m))[0] - 0.05)
    exp = [crossing(lambda m: band_cls(np.sqrt(qa_at(m)), n) - 0.05) for n in (2.0, 1.0, 0.0, -1.0, -2.0)]
    out = {"free_nll": free.fun, "mu_hat": free.x[0], "tests": tests, "obs_limit": obs, "exp_limits": exp}
    if obs is None:
        out["cls_at_upper_bound"] = observed_cls(q_at(POI_BOUNDS[1]), qa_at(POI_BOUNDS[1]))[0]
    if any(e is None for e in exp):
        sqrt_qa = np.sqrt(qa_at(POI_BOUNDS[1]))
        out["exp_cls_at_upper_bound"] = [band_cls(sqrt_qa, n) for n in (2.0, 1.0, 0.0, -1.0, -2.0)]
    return out


# L-BFGS-B's Fortran code may print notes on standard output: silenced while
# the searches run, so that the output is the JSON document alone.
sys.stdout.flush()
saved = os.dup(1)
os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
results = {codes: analyse(codes) for codes in ("root", "pyhf")}
os.dup2(saved, 1)
print(json.dumps(results, indent=1))
