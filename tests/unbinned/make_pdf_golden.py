#!/usr/bin/python3
"""Reference values for the unbinned densities, written to golden/*.json.

Run by hand from the repository root with Debian's interpreter and packages
(python3-scipy 1.10, python3-numpy, python3-mpmath):

    /usr/bin/python3 tests/unbinned/make_pdf_golden.py [density ...]

The numbers come from independent sources: scipy.stats distributions
(truncnorm, truncexpon, crystalball, argus), scipy.integrate.quad,
scipy.special (gammainc, erfcinv), numpy.polynomial (chebval, chebint,
leggauss), scipy.interpolate.CubicHermiteSpline, and mpmath at 30 digits for
gradients (central differences of ln f) and far-tail values. Sampler
references push the 64-bit words of tests/reference/rng/rng_vectors.json
through the samplers' documented mapping (u = (word + 0.5) 2^-64), so the
first samples of a seeded stream can be compared value for value.

Non-finite numbers are written as the strings "inf", "-inf" and "nan". The C++
tests read these files; CI runs no Python.
"""

import bisect
import json
import math
import os
import sys

import mpmath as mp
import numpy as np
from scipy import integrate, interpolate, special, stats

mp.mp.dps = 30

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "golden")
RNG_VECTORS = os.path.normpath(os.path.join(HERE, "..", "..", "..", "shared", "reference", "rng", "rng_vectors.json"))

SQRT2 = 1.4142135623730951
LN_SQRT_2PI = 0.9189385332046727
SQRT_2PI = 2.5066282746310002
MIN_NORMAL = 2.2250738585072014e-308
CDF_LOW = 1e-15
CDF_HIGH = 0.999999999999999
KS_POINTS = 1001


# ---------------------------------------------------------------- helpers

def enc(v):
    if isinstance(v, dict):
        return {k: enc(x) for k, x in v.items()}
    if isinstance(v, (list, tuple)):
        return [enc(x) for x in v]
    if isinstance(v, (np.floating, float, mp.mpf)):
        f = float(v)
        if math.isnan(f):
            return "nan"
        if math.isinf(f):
            return "inf" if f > 0 else "-inf"
        return f
    if isinstance(v, np.integer):
        return int(v)
    return v


def write(name, doc):
    os.makedirs(OUT, exist_ok=True)
    path = os.path.join(OUT, name + ".json")
    with open(path, "w") as f:
        json.dump(enc(doc), f, indent=1)
        f.write("\n")
    print("wrote", os.path.relpath(path))


_vectors = None


def words(seed):
    global _vectors
    if _vectors is None:
        with open(RNG_VECTORS) as f:
            _vectors = json.load(f)
    for entry in _vectors["seeds"]:
        if entry["seed"] == str(seed):
            return [int(w) for w in entry["next_u64"]]
    raise KeyError(seed)


class Stream:
    """The first 64-bit words of a seeded ChaCha12 stream."""

    def __init__(self, seed):
        self.words = words(seed)
        self.used = 0

    def uniform(self):
        if self.used >= len(self.words):
            raise IndexError("reference stream exhausted")
        r = self.words[self.used]
        self.used += 1
        return (float(r) + 0.5) * 2.0 ** -64


def run_sampler(seed, draw_one, n_max=40):
    """Draws events until the reference stream cannot finish another one."""
    s = Stream(seed)
    values = []
    words_per_event = []
    for _ in range(n_max):
        before = s.used
        try:
            values.append(draw_one(s))
        except IndexError:
            break
        words_per_event.append(s.used - before)
    return {"seed": str(seed), "n": len(values), "values": values, "u64_per_event": words_per_event}


def phi_cdf(z):
    g = z / -SQRT2
    if math.isnan(g):
        return g
    if g == math.inf:
        return 0.0
    if g == -math.inf:
        return 1.0
    return math.erfc(g) / 2.0


def quantile(p):
    return -SQRT2 * float(special.erfcinv(2.0 * p))


def clamp(x, lo, hi):
    if not x >= lo:
        return lo
    return hi if x > hi else x


def clamp_cdf(a):
    return min(max(a, CDF_LOW), CDF_HIGH)


def mdiff(f, x):
    """d f / d x by mpmath's central differences at 30 digits."""
    return mp.diff(f, mp.mpf(x))


def ks_table(cdf, low, high):
    """The reference CDF on KS_POINTS equally spaced points, ends included."""
    grid = np.linspace(low, high, KS_POINTS)
    values = np.array([float(cdf(x)) for x in grid])
    values[0] = 0.0
    values[-1] = 1.0
    return {"cdf": values.tolist()}


def histosys(alpha, down, nominal, up, code):
    """The code0 / code4p interpolation, as the samplers replicate it."""
    du = up - nominal
    dd = nominal - down
    if code == "code0":
        return nominal + alpha * du if alpha >= 0 else nominal + alpha * dd
    if alpha > 1:
        return nominal + alpha * du
    if alpha < -1:
        return nominal + alpha * dd
    s = (du + dd) / 2.0
    a = (du - dd) * 0.0625
    a2 = alpha * alpha
    return nominal + ((15.0 * a2 + (-10.0 * a2 * a2 + 3.0 * a2 * a2 * a2)) * a + alpha * s)


def histosys_np(alpha, down, nominal, up, code):
    """Template interpolation over arrays: code0 piecewise linear; code4p
    linear beyond |alpha| = 1 and the sixth-order polynomial inside."""
    down, nominal, up = (np.asarray(v, dtype=float) for v in (down, nominal, up))
    du, dd = up - nominal, nominal - down
    if code == "code0":
        return nominal + (alpha * du if alpha >= 0 else alpha * dd)
    if abs(alpha) > 1:
        return nominal + (alpha * du if alpha > 0 else alpha * dd)
    s, a = (du + dd) / 2, (du - dd) / 16
    return nominal + (15 * alpha**2 - 10 * alpha**4 + 3 * alpha**6) * a + alpha * s


def histosys_mp(alpha, down, nominal, up, code):
    du, dd = up - nominal, nominal - down
    if code == "code0":
        return nominal + (alpha * du if alpha >= 0 else alpha * dd)
    if abs(alpha) > 1:
        return nominal + (alpha * du if alpha > 0 else alpha * dd)
    s, a = (du + dd) / 2, (du - dd) / 16
    return nominal + (15 * alpha**2 - 10 * alpha**4 + 3 * alpha**6) * a + alpha * s


# ---------------------------------------------------------------- Gaussian

def gaussian():
    def lnf_mp(x, mu, sigma, lo, hi):
        t = (x - mu) / sigma
        # erfc keeps its relative precision in the upper tail, where a
        # difference of two ncdf values near 1 would vanish at 30 digits.
        z = (mp.erfc((lo - mu) / sigma / mp.sqrt(2)) - mp.erfc((hi - mu) / sigma / mp.sqrt(2))) / 2
        return -t * t / 2 - mp.log(mp.sqrt(2 * mp.pi) * sigma) - mp.log(z)

    values = []
    for mu, sigma, lo, hi, xs in [
        (0.5, 1.3, -2.0, 3.0, [-2.0, -1.1, 0.0, 0.5, 1.7, 3.0]),
        (3.0, 0.5, 0.0, 10.0, [0.0, 2.2, 3.0, 4.9, 10.0]),
        (-1.0, 2.0, -math.inf, 0.5, [-12.0, -1.0, 0.5]),
        (0.0, 1.0, -math.inf, math.inf, [0.0, 1.5, -3.0]),
    ]:
        ref = stats.truncnorm.logpdf(xs, (lo - mu) / sigma, (hi - mu) / sigma, loc=mu, scale=sigma)
        values.append({"params": [mu, sigma], "low": lo, "high": hi, "x": xs, "logp": ref.tolist(),
                       "atol": 1e-12, "source": "scipy.stats.truncnorm.logpdf"})
    # The upper tail, where Phi(z_b) - Phi(z_a) cancels: mpmath at 30 digits.
    for mu, sigma, lo, hi, xs in [(0.0, 1.0, 8.0, 9.0, [8.0, 8.3, 9.0]), (1.0, 0.5, 16.0, 16.5, [16.0, 16.4])]:
        ref = [lnf_mp(mp.mpf(x), mu, sigma, lo, hi) for x in xs]
        values.append({"params": [mu, sigma], "low": lo, "high": hi, "x": xs, "logp": ref,
                       "atol": 1e-10, "source": "mpmath ncdf, 30 digits"})

    grads = []
    for mu, sigma, lo, hi, xs in [
        (0.5, 1.3, -2.0, 3.0, [-1.1, 0.5, 2.9]),
        (0.0, 1.0, 8.0, 9.0, [8.2, 8.9]),
        (-1.0, 2.0, 0.0, math.inf, [0.1, 4.0]),
    ]:
        rows = []
        for x in xs:
            rows.append([mdiff(lambda m: lnf_mp(x, m, sigma, lo, hi), mu),
                         mdiff(lambda s: lnf_mp(x, mu, s, lo, hi), sigma)])
        grads.append({"params": [mu, sigma], "low": lo, "high": hi, "x": xs, "grad": rows, "atol": 1e-7})

    def sampler(mu, sigma, lo, hi):
        a = phi_cdf((lo - mu) / sigma)
        b = phi_cdf((hi - mu) / sigma)
        ca, cb = clamp_cdf(a), clamp_cdf(b)

        def draw(s):
            p = ca + s.uniform() * (cb - ca)
            return clamp(mu + sigma * quantile(p), lo, hi)
        return draw

    samples = []
    for seed, (mu, sigma, lo, hi) in [(42, (1.0, 2.0, -3.0, 4.0)), (1000000042, (-2.0, 0.5, -3.0, 0.0))]:
        case = run_sampler(seed, sampler(mu, sigma, lo, hi))
        case.update({"params": [mu, sigma], "low": lo, "high": hi})
        samples.append(case)

    mu, sigma, lo, hi = 1.0, 2.0, -3.0, 4.0
    dist = stats.truncnorm((lo - mu) / sigma, (hi - mu) / sigma, loc=mu, scale=sigma)
    ks = [dict(params=[mu, sigma], low=lo, high=hi, **ks_table(dist.cdf, lo, hi))]
    write("gaussian", {"values": values, "grad": grads, "samples": samples, "ks": ks})


# ---------------------------------------------------------------- exponential

def exponential():
    def ref_logpdf(lam, lo, hi, xs):
        xs = np.asarray(xs)
        if lam == 0:
            return np.full(xs.shape, -math.log(hi - lo))
        if lam < 0:
            return stats.truncexpon.logpdf(xs, -lam * (hi - lo), loc=lo, scale=-1 / lam)
        # Rising slope: the mirror image of a falling one about the upper end.
        return stats.truncexpon.logpdf(hi - xs, lam * (hi - lo), loc=0.0, scale=1 / lam)

    def lnf_mp(x, lam, lo, hi):
        n = (mp.exp(lam * hi) - mp.exp(lam * lo)) / lam
        return lam * x - mp.log(n)

    values = []
    for lam, lo, hi, xs in [
        (-1.0, 0.0, 1.0, [0.0, 0.3, 1.0]),
        (-0.7, 1.0, 9.0, [1.0, 4.5, 9.0]),
        (2.5, -1.0, 2.0, [-1.0, 0.0, 2.0]),
        (0.0, 0.0, 2.0, [0.0, 1.2]),
        (1000.0, 0.0, 10.0, [9.999, 10.0]),
        (-1.0, 0.0, math.inf, [0.0, 3.0]),
    ]:
        values.append({"params": [lam], "low": lo, "high": hi, "x": xs, "logp": ref_logpdf(lam, lo, hi, xs).tolist(),
                       "atol": 1e-11, "source": "scipy.stats.truncexpon.logpdf (mirrored for lambda > 0)"})

    grads = []
    for lam, lo, hi, xs in [(-1.0, 0.0, 1.0, [0.2, 0.9]), (2.5, -1.0, 2.0, [-0.5, 1.5]), (-1.0, 0.0, math.inf, [0.5, 4.0]),
                            (0.5, -math.inf, 1.0, [-2.0, 0.5])]:
        rows = [[mdiff(lambda l: lnf_mp(x, l, lo, hi), lam)] for x in xs]
        grads.append({"params": [lam], "low": lo, "high": hi, "x": xs, "grad": rows, "atol": 1e-7})

    def sampler(lam, lo, hi):
        w = hi - lo
        shrink = math.expm1(lam * w) if lam < 0 else math.expm1(-lam * w)

        def draw(s):
            u = s.uniform()
            if abs(lam) < 1e-12:
                x = lo + u * w
            elif lam < 0:
                x = lo + math.log1p(u * shrink) / lam
            else:
                x = hi + math.log1p((1.0 - u) * shrink) / lam
            return clamp(x, lo, hi)
        return draw

    samples = []
    for seed, (lam, lo, hi) in [(42, (-0.8, 1.0, 6.0)), (1000000042, (3.0, -2.0, 1.0)), (0, (0.0, 2.0, 4.0))]:
        case = run_sampler(seed, sampler(lam, lo, hi))
        case.update({"params": [lam], "low": lo, "high": hi})
        samples.append(case)

    ks = []
    for lam, lo, hi in [(-0.8, 1.0, 6.0), (3.0, -2.0, 1.0)]:
        if lam < 0:
            d = stats.truncexpon(-lam * (hi - lo), loc=lo, scale=-1 / lam)
            cdf = d.cdf
        else:
            d = stats.truncexpon(lam * (hi - lo), loc=0.0, scale=1 / lam)
            cdf = lambda x, d=d, hi=hi: d.sf(hi - x)
        ks.append(dict(params=[lam], low=lo, high=hi, **ks_table(cdf, lo, hi)))
    write("exponential", {"values": values, "grad": grads, "samples": samples, "ks": ks})


# ---------------------------------------------------------------- Crystal Ball

def cb_g_mp(t, mu_params):
    """ln of the unnormalised single or double Crystal Ball at t."""
    if len(mu_params) == 2:
        alpha, n = mu_params
        if t > -alpha:
            return -t * t / 2
        return n * mp.log(n / alpha) - alpha * alpha / 2 - n * mp.log(n / alpha - alpha - t)
    al, nl, ar, nr = mu_params
    if t < -al:
        return nl * mp.log(nl / al) - al * al / 2 - nl * mp.log(nl / al - al - t)
    if t > ar:
        return nr * mp.log(nr / ar) - ar * ar / 2 - nr * mp.log(nr / ar - ar + t)
    return -t * t / 2


def cb_lnf_mp(x, params, lo, hi):
    mu, sigma, tails = params[0], params[1], list(params[2:])
    tlo, thi = (lo - mu) / sigma, (hi - mu) / sigma
    cuts = [tlo]
    if len(tails) == 2:
        cuts += [c for c in [-tails[0]] if tlo < c < thi]
    else:
        cuts += [c for c in [-tails[0], tails[2]] if tlo < c < thi]
    cuts.append(thi)
    n = mp.quad(lambda t: mp.exp(cb_g_mp(t, tails)), cuts)
    return cb_g_mp((x - mu) / sigma, tails) - mp.log(sigma) - mp.log(n)


def crystal_ball():
    values = []
    # Single-sided: scipy's crystalball renormalised on the range.
    for mu, sigma, alpha, n, lo, hi, xs in [
        (0.0, 1.0, 1.5, 3.0, -6.0, 4.0, [-6.0, -2.0, -1.5, 0.0, 2.5, 4.0]),
        (5.0, 0.7, 0.8, 1.2, 0.0, 8.0, [0.0, 3.9, 4.44, 5.0, 8.0]),
        (0.0, 1.0, 1.0, 2.0, -9.0, -2.0, [-9.0, -3.0, -2.0]),
        (0.0, 1.0, 2.0, 5.0, -1.0, 3.0, [-1.0, 0.0, 3.0]),
        (0.0, 1.0, 1.5, 3.0, -math.inf, 2.0, [-30.0, 0.0]),
    ]:
        d = stats.crystalball(alpha, n, loc=mu, scale=sigma)
        ref = d.logpdf(xs) - math.log(d.cdf(hi) - d.cdf(lo))
        values.append({"kind": "single", "params": [mu, sigma, alpha, n], "low": lo, "high": hi, "x": xs,
                       "logp": ref.tolist(), "atol": 1e-10, "source": "scipy.stats.crystalball renormalised"})
    # A steep tail, n ln(n / alpha) > 709: exp(log_a) alone overflows, the
    # integral does not. mpmath quad at 30 digits.
    for params, lo, hi, xs in [([0.0, 1.0, 1.0, 150.0], -10.0, 5.0, [-8.0, -1.5, 0.0, 3.0])]:
        ref = [cb_lnf_mp(mp.mpf(x), [mp.mpf(q) for q in params], mp.mpf(lo), mp.mpf(hi)) for x in xs]
        values.append({"kind": "single", "params": params, "low": lo, "high": hi, "x": xs, "logp": ref,
                       "atol": 1e-10, "source": "mpmath quad, 30 digits"})
    # Double-sided: quad of the piecewise shape.
    for params, lo, hi, xs in [
        ([0.0, 1.0, 1.2, 2.5, 1.8, 4.0], -7.0, 8.0, [-7.0, -1.2, 0.0, 1.8, 3.0, 8.0]),
        ([2.0, 0.4, 0.9, 1.5, 0.6, 7.0], 0.0, 3.0, [0.5, 2.0, 2.5]),
        ([0.0, 1.0, 1.0, 3.0, 1.0, 3.0], 2.0, 6.0, [2.0, 4.0]),
    ]:
        mu, sigma, al, nl, ar, nr = params

        def g(t):
            if t < -al:
                return math.exp(nl * math.log(nl / al) - al * al / 2 - nl * math.log(nl / al - al - t))
            if t > ar:
                return math.exp(nr * math.log(nr / ar) - ar * ar / 2 - nr * math.log(nr / ar - ar + t))
            return math.exp(-t * t / 2)
        tlo, thi = (lo - mu) / sigma, (hi - mu) / sigma
        pts = [c for c in (-al, 0.0, ar) if tlo < c < thi]
        norm, _ = integrate.quad(g, tlo, thi, points=pts or None, epsabs=0, epsrel=1e-13, limit=200)
        ref = [math.log(g((x - mu) / sigma)) - math.log(sigma) - math.log(norm) for x in xs]
        values.append({"kind": "double", "params": params, "low": lo, "high": hi, "x": xs, "logp": ref,
                       "atol": 1e-10, "source": "scipy.integrate.quad"})

    grads = []
    for kind, params, lo, hi, xs in [
        ("single", [0.0, 1.0, 1.5, 3.0], -6.0, 4.0, [-3.0, 0.5]),
        ("single", [5.0, 0.7, 0.8, 1.2], 0.0, 8.0, [3.0, 5.5]),
        ("single", [0.0, 1.0, 1.5, 3.0], -math.inf, 2.0, [-4.0, 1.0]),
        ("double", [0.0, 1.0, 1.2, 2.5, 1.8, 4.0], -7.0, 8.0, [-3.0, 0.1, 4.0]),
        ("double", [0.0, 1.0, 1.2, 2.5, 1.8, 4.0], -math.inf, math.inf, [-3.0, 0.1, 4.0]),
        ("double", [0.5, 0.8, 1.0, 160.0, 0.7, 170.0], -6.0, 6.0, [-3.0, 0.4, 2.5]),
    ]:
        rows = []
        for x in xs:
            row = []
            for k in range(len(params)):
                def f(v, k=k):
                    p = [mp.mpf(q) for q in params]
                    p[k] = v
                    return cb_lnf_mp(mp.mpf(x), p, mp.mpf(lo), mp.mpf(hi))
                row.append(mdiff(f, params[k]))
            rows.append(row)
        grads.append({"kind": kind, "params": params, "low": lo, "high": hi, "x": xs, "grad": rows, "atol": 1e-7})

    def sampler(params, lo, hi):
        mu, sigma = params[0], params[1]
        r = 1.0 / sigma
        if len(params) == 4:
            alpha, n = params[2], params[3]
            log_a, b = n * math.log(n / alpha) - 0.5 * alpha * alpha, n / alpha - alpha

            def g(t):
                return -0.5 * t * t if t > -alpha else log_a - n * math.log(b - t)
        else:
            al, nl, ar, nr = params[2:]
            la, bl = nl * math.log(nl / al) - 0.5 * al * al, nl / al - al
            ra, br = nr * math.log(nr / ar) - 0.5 * ar * ar, nr / ar - ar

            def g(t):
                if t < -al:
                    return la - nl * math.log(bl - t)
                if t > ar:
                    return ra - nr * math.log(br + t)
                return -0.5 * t * t
        ta, tb = (lo - mu) * r, (hi - mu) * r

        def draw(s):
            while True:
                t = s.uniform() * (tb - ta) + ta
                gt = g(t)
                if math.exp(gt) >= s.uniform():
                    return clamp(t * sigma + mu, lo, hi)
        return draw

    samples = []
    for seed, kind, params, lo, hi in [(42, "single", [0.0, 1.0, 1.5, 3.0], -4.0, 3.0),
                                       (1000000042, "double", [1.0, 0.5, 1.0, 2.0, 1.5, 3.0], -1.0, 3.0)]:
        case = run_sampler(seed, sampler(params, lo, hi))
        case.update({"kind": kind, "params": params, "low": lo, "high": hi})
        samples.append(case)

    ks = []
    d = stats.crystalball(1.5, 3.0, loc=0.0, scale=1.0)
    lo, hi = -4.0, 3.0
    ks.append(dict(kind="single", params=[0.0, 1.0, 1.5, 3.0], low=lo, high=hi,
                   **ks_table(lambda x: (d.cdf(x) - d.cdf(lo)) / (d.cdf(hi) - d.cdf(lo)), lo, hi)))
    params, lo, hi = [1.0, 0.5, 1.0, 2.0, 1.5, 3.0], -1.0, 3.0

    def dcb_density(x):
        return float(mp.exp(cb_g_mp(mp.mpf((x - 1.0) / 0.5), params[2:])))
    total = integrate.quad(dcb_density, lo, hi, points=[0.5, 1.0, 1.75], epsabs=0, epsrel=1e-12)[0]

    def dcb_cdf(x):
        if x <= lo:
            return 0.0
        pts = [p for p in (0.5, 1.0, 1.75) if lo < p < x]
        return integrate.quad(dcb_density, lo, x, points=pts or None, epsabs=0, epsrel=1e-12)[0] / total
    ks.append(dict(kind="double", params=params, low=lo, high=hi, **ks_table(dcb_cdf, lo, hi)))
    write("crystal_ball", {"values": values, "grad": grads, "samples": samples, "ks": ks})


# ---------------------------------------------------------------- ARGUS

def gauss_legendre_64_recipe():
    """The node recipe the density documents: Newton on the P64 recurrence."""
    nodes, weights = [0.0] * 64, [0.0] * 64

    def legendre(z):
        p0, p1 = 1.0, z
        for k in range(2, 65):
            p0, p1 = p1, ((2.0 * k - 1.0) * z * p1 - (k - 1.0) * p0) / k
        return p1, p0, 64.0 * (z * p1 - p0) / (z * z - 1.0)

    for i in range(32):
        z = math.cos(math.pi * (i + 0.75) / 64.5)
        for _ in range(100):
            p64, _, dp = legendre(z)
            d = p64 / dp
            z -= d
            if abs(d) < 1e-15:
                break
        _, _, dp = legendre(z)
        w = 2.0 / ((1.0 - z * z) * dp * dp)
        nodes[i], nodes[63 - i] = -z, z
        weights[i] = weights[63 - i] = w
    return nodes, weights


def argus_lf(x, m0, c, p):
    if x <= 0:
        return -math.inf
    u = 1.0 - (x / m0) * (x / m0)
    if u <= 0:
        return -math.inf
    return c * u + (p * math.log(u) + math.log(x))


def argus_log_norm_exact(lo, hi, c, p):
    """ln of the integral of x (1 - (x/m0)^2)^p exp(c (1 - (x/m0)^2)) over
    [lo, m0] with m0 = hi, lo >= 0: with u = 1 - (x/m0)^2 it is
    (m0^2 / 2) int_0^U u^p e^{c u} du, U = 1 - (lo/m0)^2, a lower incomplete
    gamma function for c < 0."""
    u_top = 1.0 - (lo / hi) ** 2
    if c < 0:
        k = -c
        val = special.gammainc(p + 1, k * u_top) * special.gamma(p + 1) / k ** (p + 1)
        return math.log(hi * hi / 2 * val)
    val = mp.quad(lambda u: u ** p * mp.exp(c * u), [0, u_top])
    return float(mp.log(hi * hi / 2 * val))


def argus():
    nodes, weights = gauss_legendre_64_recipe()
    np_nodes, np_weights = np.polynomial.legendre.leggauss(64)
    rule = {"nodes": nodes, "weights": weights, "numpy_leggauss_nodes": np_nodes.tolist(),
            "numpy_leggauss_weights": np_weights.tolist()}

    values = []
    # p = 1/2 is scipy's argus with chi^2 = -2 c and scale m0.
    for c, lo, hi, xs in [(-4.5, 0.0, 5.29, [0.5, 2.0, 4.0, 5.2]), (-1.0, 2.0, 10.0, [2.0, 6.0, 9.9])]:
        d = stats.argus(math.sqrt(-2 * c), loc=0.0, scale=hi)
        ref = d.logpdf(xs) - math.log(d.cdf(hi) - d.cdf(lo))
        values.append({"params": [c, 0.5], "low": lo, "high": hi, "x": xs, "logp": ref.tolist(),
                       "atol": 1e-4, "source": "scipy.stats.argus renormalised"})
    for c, p, lo, hi, xs in [(-10.0, 1.0, 0.0, 5.0, [1.0, 3.0, 4.9]), (-2.0, 2.5, 1.0, 6.0, [1.0, 3.0, 5.5]),
                             (0.0, 0.0, 0.0, 4.0, [0.5, 3.9]), (3.0, 1.5, 0.0, 2.0, [0.3, 1.9])]:
        log_norm = argus_log_norm_exact(lo, hi, c, p)
        ref = [argus_lf(x, hi, c, p) - log_norm for x in xs]
        values.append({"params": [c, p], "low": lo, "high": hi, "x": xs, "logp": ref,
                       "atol": 1e-4, "source": "gammainc closed form (mpmath quad for c >= 0)"})

    def lnf_mp(x, c, p, lo, hi):
        x, lo, hi = mp.mpf(x), mp.mpf(lo), mp.mpf(hi)
        n = mp.quad(lambda t: t * (1 - (t / hi) ** 2) ** p * mp.exp(c * (1 - (t / hi) ** 2)), [lo, hi])
        u = 1 - (x / hi) ** 2
        return c * u + p * mp.log(u) + mp.log(x) - mp.log(n)

    grads = []
    for c, p, lo, hi, xs in [(-4.5, 0.5, 0.0, 5.29, [1.0, 4.0]), (-2.0, 2.5, 1.0, 6.0, [2.0, 5.5])]:
        rows = []
        for x in xs:
            rows.append([mdiff(lambda v: lnf_mp(x, v, p, lo, hi), c), mdiff(lambda v: lnf_mp(x, c, v, lo, hi), p)])
        grads.append({"params": [c, p], "low": lo, "high": hi, "x": xs, "grad": rows, "atol": 1e-4})

    def sampler(c, p, lo, hi, k=2048):
        dx = (hi - lo) / (k - 1)
        xs = [i * dx + lo for i in range(k)]
        ys = []
        for x in xs:
            lf = argus_lf(x, hi, c, p)
            ys.append(math.exp(lf) if math.isfinite(lf) else 0.0)
        return grid_draw(xs, ys, dx, lo, hi)

    samples = []
    for seed, (c, p, lo, hi) in [(42, (-4.5, 0.5, 0.0, 5.29)), (1000000042, (-2.0, 2.5, 1.0, 6.0))]:
        case = run_sampler(seed, sampler(c, p, lo, hi))
        case.update({"params": [c, p], "low": lo, "high": hi})
        samples.append(case)

    c, p, lo, hi = -2.0, 2.5, 1.0, 6.0
    norm = math.exp(argus_log_norm_exact(lo, hi, c, p))
    cdf = lambda x: (math.exp(argus_log_norm_exact(lo, hi, c, p)) - math.exp(argus_log_norm_exact(x, hi, c, p))) / norm \
        if x < hi else 1.0
    ks = [dict(params=[c, p], low=lo, high=hi, **ks_table(cdf, lo, hi))]
    write("argus", {"rule": rule, "values": values, "grad": grads, "samples": samples, "ks": ks})


def grid_draw(xs, ys, dx, lo, hi):
    table = [0.0]
    for i in range(1, len(xs)):
        tr = 0.5 * (ys[i - 1] + ys[i]) * dx
        table.append(table[-1] + (tr if tr > 0 else 0.0))
    total = table[-1]
    table = [t / total for t in table]

    def draw(s):
        u = s.uniform()
        j = bisect.bisect_left(table, u)
        if j == 0:
            v = xs[0]
        elif j > len(xs) - 1:
            v = xs[-1]
        else:
            v = xs[j - 1]
            if table[j - 1] < table[j]:
                v += (xs[j] - xs[j - 1]) * (u - table[j - 1]) / (table[j] - table[j - 1])
        return clamp(v, lo, hi)
    return draw


# ---------------------------------------------------------------- Voigtian

def voigt_profile(x, mu, sigma, gamma):
    """The Voigt profile of scipy (special.voigt_profile, the real part of
    the Faddeeva function of Johnson's package)."""
    return special.voigt_profile(np.asarray(x, dtype=float) - mu, sigma, gamma)


def voigt_mass_quad(lo, hi, mu, sigma, gamma):
    scale = sigma + gamma
    pts = [p for p in (mu - 20 * scale, mu - 5 * scale, mu - scale, mu, mu + scale, mu + 5 * scale, mu + 20 * scale)
           if lo < p < hi]
    val, _ = integrate.quad(lambda x: float(voigt_profile(x, mu, sigma, gamma)), lo, hi, points=pts or None,
                            epsabs=0, epsrel=1e-13, limit=2000)
    return val


def voigt_profile_mp(x, mu, sigma, gamma):
    """Re w(z) / (sigma sqrt(2 pi)), z = (x - mu + i gamma) / (sigma sqrt 2),
    with w(z) = exp(-z^2) erfc(-i z) at 30 digits."""
    z = (x - mu + 1j * gamma) / (sigma * mp.sqrt(2))
    return mp.re(mp.exp(-z * z) * mp.erfc(-1j * z)) / (sigma * mp.sqrt(2 * mp.pi))


def voigtian():
    values = []
    for mu, sigma, gamma, lo, hi, xs in [
        (0.0, 1.0, 0.1, -10.0, 10.0, [-10.0, -1.0, 0.0, 0.05, 3.0, 10.0]),
        (37.3, 0.5, 0.2, 0.0, 100.0, [0.0, 36.0, 37.3, 38.1, 100.0]),
        (1.0, 0.3, 2.0, -5.0, 5.0, [-5.0, 1.0, 4.0]),
        (0.0, 1.0, 1e-4, -3.0, 3.0, [0.0, 2.0, 2.9]),
        (0.0, 0.2, 0.5, 40.0, 60.0, [40.0, 55.0]),
        (0.0, 0.8, 0.6, -8.0, 8.0, [-8.0, -2.5, -0.3, 0.0, 1.1, 4.0, 8.0]),
        (5.0, 1e-3, 2.0, 0.0, 10.0, [0.0, 4.999, 5.0, 5.0005, 9.0]),
        (0.0, 2.0, 1e-6, -12.0, 12.0, [-12.0, -6.0, 0.0, 7.5, 12.0]),
        (1e6, 300.0, 250.0, 9.9e5, 1.01e6, [9.9e5, 9.99e5, 1e6, 1.0004e6, 1.01e6]),
    ]:
        log_norm = math.log(voigt_mass_quad(lo, hi, mu, sigma, gamma))
        ref = [math.log(float(voigt_profile(x, mu, sigma, gamma))) - log_norm for x in xs]
        values.append({"params": [mu, sigma, gamma], "low": lo, "high": hi, "x": xs, "logp": ref,
                       "log_norm": log_norm, "atol": 1e-12,
                       "source": "scipy.special.voigt_profile, scipy.integrate.quad normaliser"})

    def lnf_mp(x, mu, sigma, gamma, lo, hi):
        def v(t):
            return voigt_profile_mp(t, mu, sigma, gamma)
        scale = sigma + gamma
        inner = [p for p in (mu - 5 * scale, mu - scale, mu, mu + scale, mu + 5 * scale) if lo < p < hi]
        n = mp.quad(v, [lo] + inner + [hi])
        return mp.log(v(mp.mpf(x))) - mp.log(n)

    grads = []
    for mu, sigma, gamma, lo, hi, xs in [(0.0, 1.0, 0.1, -10.0, 10.0, [-1.0, 0.3, 4.0]),
                                         (1.0, 0.3, 2.0, -5.0, 5.0, [0.0, 1.2]),
                                         (0.0, 0.8, 0.6, -8.0, 8.0, [-7.0, 0.2, 2.0])]:
        rows = []
        for x in xs:
            rows.append([mdiff(lambda v: lnf_mp(x, v, sigma, gamma, lo, hi), mu),
                         mdiff(lambda v: lnf_mp(x, mu, v, gamma, lo, hi), sigma),
                         mdiff(lambda v: lnf_mp(x, mu, sigma, v, lo, hi), gamma)])
        grads.append({"params": [mu, sigma, gamma], "low": lo, "high": hi, "x": xs, "grad": rows, "atol": 1e-10})

    def sampler(mu, sigma, gamma, lo, hi, k=4096):
        dx = (hi - lo) / (k - 1)
        xs = [i * dx + lo for i in range(k)]
        ys = []
        for x in xs:
            v = float(voigt_profile(x, mu, sigma, gamma))
            ys.append(v if math.isfinite(v) and v > 0 else 0.0)
        return grid_draw(xs, ys, dx, lo, hi)

    samples = []
    for seed, (mu, sigma, gamma, lo, hi) in [(42, (0.0, 1.0, 0.5, -6.0, 6.0)), (1000000042, (2.0, 0.3, 2.0, -5.0, 9.0))]:
        case = run_sampler(seed, sampler(mu, sigma, gamma, lo, hi))
        case.update({"params": [mu, sigma, gamma], "low": lo, "high": hi})
        samples.append(case)

    mu, sigma, gamma, lo, hi = 0.0, 1.0, 0.5, -6.0, 6.0
    total = voigt_mass_quad(lo, hi, mu, sigma, gamma)
    cdf = lambda x: voigt_mass_quad(lo, x, mu, sigma, gamma) / total if x > lo else 0.0
    ks = [dict(params=[mu, sigma, gamma], low=lo, high=hi, **ks_table(cdf, lo, hi))]
    write("voigtian", {"values": values, "grad": grads, "samples": samples, "ks": ks})


# ---------------------------------------------------------------- Chebyshev

def chebyshev():
    def ref_logpdf(coefs, lo, hi, xs):
        c = np.array([1.0] + list(coefs))
        xp = np.clip((2 * np.asarray(xs) - (lo + hi)) / (hi - lo), -1, 1)
        integral = np.polynomial.chebyshev.chebint(c, lbnd=-1)
        n = np.polynomial.chebyshev.chebval(1.0, integral) * (hi - lo) / 2
        return np.log(np.polynomial.chebyshev.chebval(xp, c)) - math.log(n)

    def lnf_mp(x, coefs, lo, hi):
        xp = (2 * x - (lo + hi)) / (hi - lo)
        s = 1 + sum(c * mp.chebyt(k + 1, xp) for k, c in enumerate(coefs))
        n = mp.quad(lambda t: 1 + sum(c * mp.chebyt(k + 1, t) for k, c in enumerate(coefs)), [-1, 1]) * (hi - lo) / 2
        return mp.log(s) - mp.log(n)

    values, grads = [], []
    for coefs, lo, hi, xs in [
        ([0.3], 0.0, 1.0, [0.0, 0.5, 1.0]),
        ([0.2, -0.3, 0.1], -2.0, 5.0, [-2.0, 0.0, 1.5, 5.0]),
        ([0.1, 0.25, -0.05, 0.1, 0.02], 10.0, 20.0, [10.0, 13.0, 17.5, 20.0]),
    ]:
        values.append({"params": coefs, "low": lo, "high": hi, "x": xs,
                       "logp": ref_logpdf(coefs, lo, hi, xs).tolist(), "atol": 1e-12,
                       "source": "numpy chebval / chebint"})
    for coefs, lo, hi, xs in [([0.2, -0.3, 0.1], -2.0, 5.0, [-1.0, 3.0]), ([0.1, 0.25, -0.05, 0.1], 10.0, 20.0, [12.0])]:
        rows = []
        for x in xs:
            row = []
            for k in range(len(coefs)):
                def f(v, k=k):
                    c = [mp.mpf(q) for q in coefs]
                    c[k] = v
                    return lnf_mp(mp.mpf(x), c, mp.mpf(lo), mp.mpf(hi))
                row.append(mdiff(f, coefs[k]))
            rows.append(row)
        grads.append({"params": coefs, "low": lo, "high": hi, "x": xs, "grad": rows, "atol": 1e-7})

    def sampler(coefs, lo, hi):
        bound = 1.0
        for c in coefs:
            bound += abs(c)

        def series(t):
            s, prev, cur = 1.0, 1.0, t
            for k, c in enumerate(coefs):
                if k > 0:
                    prev, cur = cur, (2.0 * t) * cur - prev
                s += c * cur
            return s

        def draw(s):
            while True:
                x = s.uniform() * (hi - lo) + lo
                t = (x + x - (lo + hi)) / (hi - lo)
                t = min(max(t, -1.0), 1.0)
                if series(t) >= s.uniform() * bound:
                    return clamp(x, lo, hi)
        return draw

    samples = []
    for seed, (coefs, lo, hi) in [(42, ([0.2, -0.3, 0.1], -2.0, 5.0)), (1000000042, ([0.5], 0.0, 4.0))]:
        case = run_sampler(seed, sampler(coefs, lo, hi))
        case.update({"params": coefs, "low": lo, "high": hi})
        samples.append(case)

    coefs, lo, hi = [0.2, -0.3, 0.1], -2.0, 5.0
    c = np.array([1.0] + coefs)
    integral = np.polynomial.chebyshev.chebint(c, lbnd=-1)
    total = np.polynomial.chebyshev.chebval(1.0, integral)
    cdf = lambda x: np.polynomial.chebyshev.chebval((2 * x - (lo + hi)) / (hi - lo), integral) / total
    ks = [dict(params=coefs, low=lo, high=hi, **ks_table(cdf, lo, hi))]
    write("chebyshev", {"values": values, "grad": grads, "samples": samples, "ks": ks})


# ---------------------------------------------------------------- spline

def spline_slopes(x, y):
    """The monotone slopes the density documents (Fritsch-Carlson)."""
    n = len(x)
    d = [(y[k + 1] - y[k]) / (x[k + 1] - x[k]) for k in range(n - 1)]
    m = [0.0] * n
    m[0], m[-1] = d[0], d[-1]
    for k in range(1, n - 1):
        same = (math.copysign(1, d[k - 1]) == math.copysign(1, d[k]))
        m[k] = (d[k - 1] + d[k]) / 2 if same else 0.0
    for k in range(n - 1):
        if abs(d[k]) < 1e-30:
            m[k] = m[k + 1] = 0.0
            continue
        a, b = m[k] / d[k], m[k + 1] / d[k]
        s = a * a + b * b
        if s > 9:
            tau = 3 / math.sqrt(s)
            m[k] = d[k] * (a * tau)
            m[k + 1] = b * tau * d[k]
    return m


def spline():
    cases = []
    for kx, ky, xs in [
        ([0.0, 1.0, 2.0], [1.0, 2.0, 1.0], [0.0, 0.5, 1.0, 1.7, 2.0]),
        ([0.0, 1.0, 3.0, 4.0, 7.0], [0.5, 3.0, 2.9, 0.2, 0.2], [0.0, 0.4, 2.0, 3.5, 5.0, 7.0]),
        ([-1.0, 0.0, 0.1, 2.0], [1.0, 1.0, 5.0, 0.1], [-1.0, -0.5, 0.05, 1.0]),
        ([0.0, 2.0], [3.0, 3.0], [0.3, 1.9]),
    ]:
        m = spline_slopes(kx, ky)
        cs = interpolate.CubicHermiteSpline(kx, ky, m)
        total = cs.integrate(kx[0], kx[-1])
        pchip = interpolate.PchipInterpolator(kx, ky)
        cases.append({"knots_x": kx, "knots_y": ky, "slopes": m, "integral": float(total), "x": xs,
                      "logp": (np.log(cs(xs)) - math.log(total)).tolist(),
                      "pchip_logp": (np.log(pchip(xs)) - math.log(pchip.integrate(kx[0], kx[-1]))).tolist(),
                      "atol": 1e-12, "source": "scipy.interpolate.CubicHermiteSpline with the monotone slopes"})

    def sampler(kx, ky):
        m = spline_slopes(kx, ky)
        n = len(kx)
        h = [kx[k + 1] - kx[k] for k in range(n - 1)]
        mass = [h[k] * ((ky[k] + ky[k + 1]) / 2.0 + (m[k] - m[k + 1]) * h[k] / 12.0) for k in range(n - 1)]
        total = math.exp(math.log(sum_in_order(mass)))
        table = [0.0]
        for k in range(n - 1):
            table.append(table[-1] + mass[k] / total)
        table[-1] = 1.0
        gl = [(0.3478548451374538, 0.8611363115940526), (0.6521451548625461, 0.3399810435848563)]

        def q(k, t):
            u = 1.0 - t
            return (ky[k] * u * u * (1.0 + 2.0 * t) + h[k] * m[k] * t * u * u + ky[k + 1] * t * t * (3.0 - 2.0 * t)
                    + h[k] * m[k + 1] * t * t * (t - 1.0))

        def seg_mass(k, v):
            c = v / 2.0
            return h[k] * c * (gl[0][0] * (q(k, c - c * gl[0][1]) + q(k, c + c * gl[0][1]))
                               + gl[1][0] * (q(k, c - c * gl[1][1]) + q(k, c + c * gl[1][1])))

        def draw(s):
            u = s.uniform()
            j = bisect.bisect_right(table, u)
            k = min(j - 1, n - 2)
            width = table[k + 1] - table[k]
            frac = (u - table[k]) / width if width > 0 else 0.5
            target = frac * mass[k]
            tol = 1e-14 * max(abs(h[k]), 1.0)
            lo, hi = kx[k], kx[k + 1]
            for _ in range(50):
                mid = (hi + lo) / 2.0
                v = min(max((mid - kx[k]) / h[k], 0.0), 1.0)
                mm = 0.0 if abs(v) < 1e-30 else seg_mass(k, v)
                if target > mm:
                    lo = mid
                else:
                    hi = mid
                if hi - lo < tol:
                    break
            return clamp((lo + hi) / 2.0, kx[0], kx[-1])
        return draw

    samples = []
    for seed, (kx, ky) in [(42, ([0.0, 1.0, 3.0, 4.0, 7.0], [0.5, 3.0, 2.9, 0.2, 0.2]))]:
        case = run_sampler(seed, sampler(kx, ky))
        case.update({"knots_x": kx, "knots_y": ky})
        samples.append(case)

    kx, ky = [0.0, 1.0, 3.0, 4.0, 7.0], [0.5, 3.0, 2.9, 0.2, 0.2]
    cs = interpolate.CubicHermiteSpline(kx, ky, spline_slopes(kx, ky))
    total = cs.integrate(kx[0], kx[-1])
    ks = [dict(knots_x=kx, knots_y=ky, low=kx[0], high=kx[-1], **ks_table(lambda x: cs.integrate(kx[0], x) / total,
                                                                           kx[0], kx[-1]))]
    write("spline", {"values": cases, "samples": samples, "ks": ks})


def sum_in_order(values):
    total = 0.0
    for v in values:
        total += v
    return total


# ---------------------------------------------------------------- histogram

def histogram_logp(edges, content, pseudo, xs):
    edges = np.asarray(edges, dtype=float)
    mass = np.asarray(content, dtype=float) + pseudo
    dens = mass / mass.sum() / np.diff(edges)
    idx = np.searchsorted(edges, xs, side="right") - 1
    idx = np.minimum(idx, len(mass) - 1)
    with np.errstate(divide="ignore"):
        return np.log(dens[idx])


def histogram():
    values = []
    for edges, content, pseudo, xs in [
        ([0.0, 1.0, 3.0], [1.0, 1.0], 0.0, [0.0, 0.5, 1.0, 2.0, 3.0]),
        ([0.0, 1.0, 2.0], [0.0, 4.0], 1.0, [0.5, 1.0, 2.0]),
        ([-5.0, -1.0, 0.0, 0.5, 2.5, 10.0], [3.0, 7.5, 0.2, 11.0, 1.0], 0.25, [-5.0, -1.0, 0.25, 0.5, 2.4999, 10.0]),
    ]:
        values.append({"edges": edges, "content": content, "pseudo_count": pseudo, "x": xs,
                       "logp": histogram_logp(edges, content, pseudo, xs).tolist(), "atol": 1e-13,
                       "source": "numpy searchsorted"})

    def sampler(edges, content, pseudo):
        mass = [c + pseudo for c in content]
        total = sum_in_order(mass)
        logd = [(math.log(m) - math.log(total)) - math.log(edges[k + 1] - edges[k]) if m > 0 else -math.inf
                for k, m in enumerate(mass)]
        run, table = 0.0, []
        for k, ld in enumerate(logd):
            run += math.exp(ld) * (edges[k + 1] - edges[k]) if math.isfinite(ld) else 0.0
            table.append(run)
        table = [t / run for t in table]
        table[-1] = 1.0

        def draw(s):
            u = s.uniform()
            b = min(bisect.bisect_left(table, u), len(mass) - 1)
            v = s.uniform()
            return clamp(edges[b] + v * (edges[b + 1] - edges[b]), edges[0], edges[-1])
        return draw

    samples = []
    for seed, (edges, content, pseudo) in [(42, ([-5.0, -1.0, 0.0, 0.5, 2.5, 10.0], [3.0, 7.5, 0.2, 11.0, 1.0], 0.25))]:
        case = run_sampler(seed, sampler(edges, content, pseudo))
        case.update({"edges": edges, "content": content, "pseudo_count": pseudo})
        samples.append(case)

    edges, content, pseudo = [-5.0, -1.0, 0.0, 0.5, 2.5, 10.0], [3.0, 7.5, 0.2, 11.0, 1.0], 0.25
    mass = np.asarray(content) + pseudo
    cum = np.concatenate([[0.0], np.cumsum(mass) / mass.sum()])
    ks = [dict(edges=edges, content=content, pseudo_count=pseudo, low=edges[0], high=edges[-1],
               **ks_table(lambda x: np.interp(x, edges, cum), edges[0], edges[-1]))]
    write("histogram", {"values": values, "samples": samples, "ks": ks})


# ---------------------------------------------------------------- kernel densities

def kde_logp(centers, weights, h, lo, hi, xs):
    centers = np.asarray(centers, dtype=float)
    w = np.ones_like(centers) if weights is None else np.asarray(weights, dtype=float)
    out = []
    for x in xs:
        dens = stats.truncnorm.pdf(x, (lo - centers) / h, (hi - centers) / h, loc=centers, scale=h)
        out.append(math.log(np.sum(w * dens) / np.sum(w)))
    return out


def kde_cdf(centers, weights, h, lo, hi):
    centers = np.asarray(centers, dtype=float)
    w = np.ones_like(centers) if weights is None else np.asarray(weights, dtype=float)
    return lambda x: float(np.sum(w * stats.truncnorm.cdf(x, (lo - centers) / h, (hi - centers) / h, loc=centers,
                                                           scale=h)) / np.sum(w))


def kernel_draw(centers, cdf, h, lo, hi):
    def draw(s):
        u = s.uniform()
        j = min(bisect.bisect_left(cdf, u), len(centers) - 1)
        c = centers[j]
        a, b = phi_cdf((lo - c) / h), phi_cdf((hi - c) / h)
        ca, cb = clamp_cdf(a), clamp_cdf(b)
        p = s.uniform() * (cb - ca) + ca
        return clamp(c + h * quantile(p), lo, hi)
    return draw


def running_cdf(weights):
    total = sum_in_order(weights)
    out, run = [], 0.0
    for w in weights:
        run += w / total
        out.append(run)
    out[-1] = 1.0
    return out


def kde():
    values = []
    for centers, weights, h, lo, hi, xs in [
        ([5.0], None, 0.1, 0.0, 10.0, [5.0, 5.2, 4.7]),
        ([0.0, 1.0, 1.5, 4.0], None, 0.7, 0.0, 4.0, [0.0, 0.8, 2.2, 4.0]),
        ([0.3, 2.0, 2.1, 3.9], [2.0, 0.5, 0.0, 1.5], 0.4, 0.0, 4.0, [0.0, 1.0, 2.05, 3.0]),
        ([8.6, 9.0], [1.0, 1.0], 0.1, 0.0, 9.0, [8.6, 9.0]),
    ]:
        values.append({"centers": centers, "weights": weights, "bandwidth": h, "low": lo, "high": hi, "x": xs,
                       "logp": kde_logp(centers, weights, h, lo, hi, xs), "atol": 1e-12,
                       "source": "mixture of scipy.stats.truncnorm"})
    samples = []
    for seed, (centers, weights, h, lo, hi) in [(42, ([0.3, 2.0, 2.1, 3.9], [2.0, 0.5, 0.0, 1.5], 0.4, 0.0, 4.0))]:
        h2 = 1.0 / (1.0 / h)
        case = run_sampler(seed, kernel_draw(centers, running_cdf(weights), h2, lo, hi))
        case.update({"centers": centers, "weights": weights, "bandwidth": h, "low": lo, "high": hi})
        samples.append(case)
    centers, weights, h, lo, hi = [0.3, 2.0, 2.1, 3.9], [2.0, 0.5, 0.0, 1.5], 0.4, 0.0, 4.0
    ks = [dict(centers=centers, weights=weights, bandwidth=h, low=lo, high=hi,
               **ks_table(kde_cdf(centers, weights, h, lo, hi), lo, hi))]
    write("kde", {"values": values, "samples": samples, "ks": ks})


# ---------------------------------------------------------------- morphing densities

def morph_hist_masses(nominal, systs, pseudo, alphas, interp=histosys_np):
    base = np.asarray(nominal, dtype=float) + pseudo
    m = base.copy()
    for (down, up, code), a in zip(systs, alphas):
        m = m + (interp(a, np.asarray(down) + pseudo, base, np.asarray(up) + pseudo, code) - base)
    m = np.where(m <= 0, MIN_NORMAL, m)
    return m


def morphing_histogram():
    edges = [0.0, 1.0, 2.5, 3.0, 5.0]
    nominal = [4.0, 10.0, 3.0, 1.0]
    systs = [([3.0, 11.0, 2.0, 1.5], [5.5, 9.0, 3.5, 0.5], "code0"),
             ([4.5, 9.5, 3.3, 0.6], [3.2, 10.4, 2.5, 1.6], "code4p")]
    pseudo = 0.5
    xs = [0.0, 0.99, 1.0, 2.7, 5.0]
    values = []
    for alphas in [[0.0, 0.0], [0.7, -0.4], [-1.3, 1.6], [2.0, 0.3]]:
        m = morph_hist_masses(nominal, systs, pseudo, alphas)
        dens = m / m.sum() / np.diff(edges)
        idx = np.minimum(np.searchsorted(edges, xs, side="right") - 1, len(m) - 1)
        values.append({"params": alphas, "x": xs, "logp": np.log(dens[idx]).tolist(), "atol": 1e-12})
    # The flooring example: nominal (1, 1), down (0, 2), up (2, 0), code0 at alpha 1.
    floor_case = {"edges": [0.0, 1.0, 2.0], "nominal": [1.0, 1.0], "down": [0.0, 2.0], "up": [2.0, 0.0],
                  "params": [1.0], "x": [0.5, 1.5],
                  "logp": [math.log(2.0 / (2.0 + MIN_NORMAL)), math.log(MIN_NORMAL / (2.0 + MIN_NORMAL))]}

    def lnf_mp(x, alphas):
        base = [mp.mpf(v) + pseudo for v in nominal]
        m = list(base)
        for (down, up, code), a in zip(systs, alphas):
            for b in range(len(m)):
                m[b] += histosys_mp(a, mp.mpf(down[b]) + pseudo, base[b], mp.mpf(up[b]) + pseudo, code) - base[b]
        b = min(bisect.bisect_right(edges, x) - 1, len(m) - 1)
        return mp.log(m[b]) - mp.log(sum(m)) - mp.log(mp.mpf(edges[b + 1]) - edges[b])

    grads = []
    for alphas in [[0.7, -0.4], [-1.3, 0.2]]:
        rows = []
        for x in xs:
            row = []
            for k in range(2):
                def f(v, k=k):
                    a = [mp.mpf(q) for q in alphas]
                    a[k] = v
                    return lnf_mp(x, a)
                row.append(mdiff(f, alphas[k]))
            rows.append(row)
        grads.append({"params": alphas, "x": xs, "grad": rows, "atol": 1e-7})

    def sampler(alphas):
        base = [v + pseudo for v in nominal]
        m = []
        for b in range(len(base)):
            v = base[b]
            for (down, up, code), a in zip(systs, alphas):
                v = v + (histosys(a, down[b] + pseudo, base[b], up[b] + pseudo, code) - base[b])
            m.append(v if v > 0 else MIN_NORMAL)
        total = sum_in_order(m)
        run, table = 0.0, []
        for v in m:
            run = run + v / total
            table.append(run)
        table[-1] = 1.0

        def draw(s):
            u = s.uniform()
            b = min(bisect.bisect_left(table, u), len(m) - 1)
            v = s.uniform()
            return clamp(edges[b] + v * (edges[b + 1] - edges[b]), edges[0], edges[-1])
        return draw

    samples = []
    for seed, alphas in [(42, [0.7, -0.4])]:
        case = run_sampler(seed, sampler(alphas))
        case["params"] = alphas
        samples.append(case)
    alphas = [0.7, -0.4]
    m = morph_hist_masses(nominal, systs, pseudo, alphas)
    cum = np.concatenate([[0.0], np.cumsum(m) / m.sum()])
    ks = [dict(params=alphas, low=edges[0], high=edges[-1],
               **ks_table(lambda x: np.interp(x, edges, cum), edges[0], edges[-1]))]
    model = {"edges": edges, "nominal": nominal, "pseudo_count": pseudo,
             "systematics": [{"down": d, "up": u, "interp": c} for d, u, c in systs]}
    write("morphing_histogram", {"model": model, "values": values, "floor_case": floor_case, "grad": grads,
                                 "samples": samples, "ks": ks})


def morph_weights_np(nominal, systs, alphas):
    w = np.asarray(nominal, dtype=float).copy()
    for (down, up, code), a in zip(systs, alphas):
        w = w + (histosys_np(a, down, nominal, up, code) - np.asarray(nominal))
    return np.where(w <= 0, MIN_NORMAL, w)


def morph_centers_np(nominal, systs, betas):
    c = np.asarray(nominal, dtype=float).copy()
    for (down, up, code), b in zip(systs, betas):
        c = c + (histosys_np(b, down, nominal, up, code) - np.asarray(nominal))
    return c


def truncnorm_mixture_logp(centers, weights, h, lo, hi, xs):
    centers, weights = np.asarray(centers), np.asarray(weights)
    return [math.log(np.sum(weights * stats.truncnorm.pdf(x, (lo - centers) / h, (hi - centers) / h, loc=centers,
                                                          scale=h)) / np.sum(weights)) for x in xs]


def kde_lnf_mp(x, centers, weights, h, lo, hi):
    total = 0
    for c, w in zip(centers, weights):
        z = mp.ncdf((hi - c) / h) - mp.ncdf((lo - c) / h)
        total += w * mp.npdf((x - c) / h) / (h * z)
    return mp.log(total / sum(weights))


def morphing_kde():
    lo, hi, h = 0.0, 6.0, 0.6
    centers = [0.0, 0.8, 1.9, 2.2, 3.5, 4.1, 5.2, 6.0]
    nominal = [1.0, 2.0, 0.5, 1.5, 1.0, 0.0, 2.5, 0.7]
    systs = [([0.8, 2.4, 0.4, 1.1, 1.3, 0.2, 2.0, 0.9], [1.3, 1.5, 0.7, 1.8, 0.6, 0.0, 3.0, 0.5], "code4p"),
             ([1.0, 2.0, 0.2, 1.5, 1.0, 0.0, 2.5, 0.7], [1.0, 2.0, 0.9, 1.5, 1.4, 0.3, 2.5, 0.7], "code0")]
    xs = [0.0, 1.0, 2.05, 4.4, 6.0]
    values = []
    for alphas in [[0.0, 0.0], [0.6, -0.8], [-1.7, 1.2], [3.0, -2.0]]:
        w = morph_weights_np(nominal, systs, alphas)
        values.append({"params": alphas, "x": xs, "logp": truncnorm_mixture_logp(centers, w, h, lo, hi, xs),
                       "atol": 1e-12})

    def lnf_mp(x, alphas):
        w = []
        for j in range(len(centers)):
            v = mp.mpf(nominal[j])
            for (down, up, code), a in zip(systs, alphas):
                v += histosys_mp(a, mp.mpf(down[j]), mp.mpf(nominal[j]), mp.mpf(up[j]), code) - nominal[j]
            w.append(v if v > 0 else mp.mpf(MIN_NORMAL))
        return kde_lnf_mp(mp.mpf(x), centers, w, h, lo, hi)

    grads = []
    for alphas in [[0.6, -0.8], [-1.7, 1.2]]:
        rows = []
        for x in xs:
            row = []
            for k in range(2):
                def f(v, k=k):
                    a = [mp.mpf(q) for q in alphas]
                    a[k] = v
                    return lnf_mp(x, a)
                row.append(mdiff(f, alphas[k]))
            rows.append(row)
        grads.append({"params": alphas, "x": xs, "grad": rows, "atol": 1e-7})

    def sampler(alphas):
        w = []
        for j in range(len(centers)):
            v = nominal[j]
            for (down, up, code), a in zip(systs, alphas):
                v += histosys(a, down[j], nominal[j], up[j], code) - nominal[j]
            w.append(v if v > 0 else MIN_NORMAL)
        return kernel_draw(centers, running_cdf(w), 1.0 / (1.0 / h), lo, hi)

    samples = []
    for seed, alphas in [(42, [0.6, -0.8])]:
        case = run_sampler(seed, sampler(alphas))
        case["params"] = alphas
        samples.append(case)
    alphas = [0.6, -0.8]
    ks = [dict(params=alphas, low=lo, high=hi,
               **ks_table(kde_cdf(centers, morph_weights_np(nominal, systs, alphas), h, lo, hi), lo, hi))]
    model = {"low": lo, "high": hi, "bandwidth": h, "centers": centers, "nominal_weights": nominal,
             "systematics": [{"down": d, "up": u, "interp": c} for d, u, c in systs]}
    write("morphing_kde", {"model": model, "values": values, "grad": grads, "samples": samples, "ks": ks})


def horizontal_morphing_kde():
    lo, hi, h = -3.0, 5.0, 0.5
    centers = [-2.5, -1.0, 0.0, 0.4, 1.7, 3.0, 4.8]
    nominal = [1.0, 0.6, 2.0, 1.2, 0.9, 0.0, 0.4]
    wsysts = [([1.2, 0.5, 1.7, 1.0, 1.1, 0.1, 0.3], [0.9, 0.8, 2.3, 1.5, 0.7, 0.0, 0.5], "code4p")]
    csysts = [([-2.7, -1.3, -0.3, 0.2, 1.4, 2.8, 4.6], [-2.2, -0.8, 0.3, 0.7, 2.0, 3.3, 5.0], "code0"),
              ([-2.5, -1.1, -0.1, 0.4, 1.6, 3.0, 4.7], [-2.4, -1.0, 0.2, 0.5, 1.7, 3.2, 4.8], "code4p")]
    xs = [-3.0, -1.2, 0.3, 2.9, 5.0]
    values = []
    for params in [[0.0, 0.0, 0.0], [0.5, -0.7, 1.3], [-2.0, 2.5, -0.4]]:
        w = morph_weights_np(nominal, wsysts, params[:1])
        c = morph_centers_np(centers, csysts, params[1:])
        values.append({"params": params, "x": xs, "logp": truncnorm_mixture_logp(c, w, h, lo, hi, xs), "atol": 1e-12})

    def lnf_mp(x, params):
        w, cs = [], []
        for j in range(len(centers)):
            v = mp.mpf(nominal[j])
            for (down, up, code), a in zip(wsysts, params[:1]):
                v += histosys_mp(a, mp.mpf(down[j]), mp.mpf(nominal[j]), mp.mpf(up[j]), code) - nominal[j]
            w.append(v if v > 0 else mp.mpf(MIN_NORMAL))
            c = mp.mpf(centers[j])
            for (down, up, code), b in zip(csysts, params[1:]):
                c += histosys_mp(b, mp.mpf(down[j]), mp.mpf(centers[j]), mp.mpf(up[j]), code) - centers[j]
            cs.append(c)
        return kde_lnf_mp(mp.mpf(x), cs, w, h, lo, hi)

    grads = []
    for params in [[0.5, -0.7, 1.3], [-2.0, 2.5, -0.4]]:
        rows = []
        for x in xs:
            row = []
            for k in range(3):
                def f(v, k=k):
                    p = [mp.mpf(q) for q in params]
                    p[k] = v
                    return lnf_mp(x, p)
                row.append(mdiff(f, params[k]))
            rows.append(row)
        grads.append({"params": params, "x": xs, "grad": rows, "atol": 1e-7})

    def sampler(params):
        w, cs = [], []
        for j in range(len(centers)):
            v = nominal[j]
            for (down, up, code), a in zip(wsysts, params[:1]):
                v += histosys(a, down[j], nominal[j], up[j], code) - nominal[j]
            w.append(v if v > 0 else MIN_NORMAL)
            c = centers[j]
            for (down, up, code), b in zip(csysts, params[1:]):
                c += histosys(b, down[j], centers[j], up[j], code) - centers[j]
            cs.append(c)
        return kernel_draw(cs, running_cdf(w), 1.0 / (1.0 / h), lo, hi)

    samples = []
    for seed, params in [(42, [0.5, -0.7, 1.3])]:
        case = run_sampler(seed, sampler(params))
        case["params"] = params
        samples.append(case)
    params = [0.5, -0.7, 1.3]
    ks = [dict(params=params, low=lo, high=hi,
               **ks_table(kde_cdf(morph_centers_np(centers, csysts, params[1:]),
                                  morph_weights_np(nominal, wsysts, params[:1]), h, lo, hi), lo, hi))]
    model = {"low": lo, "high": hi, "bandwidth": h, "centers": centers, "nominal_weights": nominal,
             "weight_systematics": [{"down": d, "up": u, "interp": c} for d, u, c in wsysts],
             "center_systematics": [{"down": d, "up": u, "interp": c} for d, u, c in csysts]}
    write("horizontal_morphing_kde", {"model": model, "values": values, "grad": grads, "samples": samples, "ks": ks})


def main():
    if not os.path.exists(RNG_VECTORS):
        sys.exit("missing " + RNG_VECTORS)
    makers = (gaussian, exponential, crystal_ball, argus, voigtian, chebyshev, spline, histogram, kde,
              morphing_histogram, morphing_kde, horizontal_morphing_kde)
    # Densities named on the command line alone, or all of them.
    chosen = set(sys.argv[1:])
    for make in makers:
        if not chosen or make.__name__ in chosen:
            make()


if __name__ == "__main__":
    main()
