"""Pieces the reference scripts of this folder share (imported by them; not
run on its own).

- SplitMix64: the event stream the C++ tests replay bit for bit, and
  uniforms u = (next >> 11) 2^-53 from it.
- draw_peak / draw_background: peak events by Box-Muller (two uniforms each,
  redrawn outside the range) and exponential background events by the
  inverse CDF (one uniform each), with the C library's exp, log, cos and sqrt
  (Python's math module calls them); peak_over_exponential_events: the
  peak events, then the background events, from one seeded stream.
- truncated_gaussian: a Gaussian density truncated to a range and the
  derivatives of its log.
- PeakOverExponential: the extended NLL of a Gaussian peak (m0, sigma) of
  base * mu events, truncated to [lo, hi], over an exponential background
  exp(lam m) of n_b events normalised on the range, written from scratch,
  with its analytic gradient and a central-difference Hessian of that
  gradient at given steps.
- fit_at_spread_steps: scipy's L-BFGS-B in variables divided by approximate
  uncertainties, then Newton steps while they lower the scaled gradient, and
  the uncertainties from central differences of the gradient at 0.01 of each
  parameter's standard error; fit_summary: the record a script writes of
  one such fit.
"""

import math

import numpy as np
from scipy import optimize, special

MASK = (1 << 64) - 1


class SplitMix64:
    def __init__(self, seed):
        self.state = seed & MASK

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & MASK
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        return z ^ (z >> 31)

    def uniform(self):
        return (self.next() >> 11) * (1.0 / 9007199254740992.0)


def draw_peak(rng, n, mean, width, lo, hi, out):
    end = len(out) + n
    while len(out) < end:
        u1 = rng.uniform()
        u2 = rng.uniform()
        x = mean + width * (math.sqrt(-2.0 * math.log(1.0 - u1)) * math.cos(2.0 * math.pi * u2))
        if lo <= x <= hi:
            out.append(x)


def draw_background(rng, n, lam, lo, hi, out):
    a = math.exp(lam * lo)
    b = math.exp(lam * hi)
    for _ in range(n):
        u = rng.uniform()
        out.append(math.log(a + u * (b - a)) / lam)


def peak_over_exponential_events(seed, n_signal, n_background, peak, width, slope, lo, hi):
    rng = SplitMix64(seed)
    out = []
    draw_peak(rng, n_signal, peak, width, lo, hi, out)
    draw_background(rng, n_background, slope, lo, hi, out)
    return out


def ndtr(z):
    return 0.5 * special.erfc(-z / math.sqrt(2.0))


def truncated_gaussian(x, m0, sigma, lo, hi):
    """The Gaussian density truncated to [lo, hi] at x and the derivatives of
    its log in m0 and sigma."""
    z = (x - m0) / sigma
    zl, zh = (lo - m0) / sigma, (hi - m0) / sigma
    norm = ndtr(zh) - ndtr(zl)
    phi = lambda t: math.exp(-0.5 * t * t) / math.sqrt(2.0 * math.pi)
    f_s = np.exp(-0.5 * z * z) / (math.sqrt(2.0 * math.pi) * sigma * norm)
    dls_dm0 = z / sigma - ((-phi(zh) + phi(zl)) / sigma) / norm
    dls_ds = (z * z - 1.0) / sigma - ((-phi(zh) * zh + phi(zl) * zl) / sigma) / norm
    return f_s, dls_dm0, dls_ds


class PeakOverExponential:
    """Parameters (mu, m0, sigma, lam, n_b)."""

    def __init__(self, x, lo, hi, base):
        self.x, self.lo, self.hi, self.base = np.asarray(x), lo, hi, base

    def parts(self, theta):
        mu, m0, sigma, lam, n_b = theta
        x, lo, hi = self.x, self.lo, self.hi
        f_s, dls_dm0, dls_ds = truncated_gaussian(x, m0, sigma, lo, hi)
        # exp(lam m) / int_lo^hi exp(lam t) dt, written about lo so that it
        # keeps its digits in any unit of m.
        span = hi - lo
        q = math.expm1(lam * span)
        f_b = lam * np.exp(lam * (x - lo)) / q
        dlb_dl = 1.0 / lam + (x - lo) - span * (q + 1.0) / q
        return f_s, f_b, dls_dm0, dls_ds, dlb_dl

    def nll(self, theta):
        mu, _, _, _, n_b = theta
        f_s, f_b, *_ = self.parts(theta)
        nu_s = self.base * mu
        return nu_s + n_b - float(np.sum(np.log(nu_s * f_s + n_b * f_b)))

    def grad(self, theta):
        mu, _, _, _, n_b = theta
        f_s, f_b, dls_dm0, dls_ds, dlb_dl = self.parts(theta)
        nu_s = self.base * mu
        d = nu_s * f_s + n_b * f_b
        ws = nu_s * f_s / d
        wb = n_b * f_b / d
        return np.array([
            self.base - self.base * float(np.sum(f_s / d)),
            -float(np.sum(ws * dls_dm0)),
            -float(np.sum(ws * dls_ds)),
            -float(np.sum(wb * dlb_dl)),
            1.0 - float(np.sum(f_b / d)),
        ])

    def hessian(self, theta, steps):
        return central_hessian(self.grad, theta, steps)


def central_hessian(grad, theta, steps):
    n = len(theta)
    hm = np.zeros((n, n))
    for i in range(n):
        tp = np.array(theta, dtype=float)
        tm = np.array(theta, dtype=float)
        tp[i] += steps[i]
        tm[i] -= steps[i]
        hm[i] = (grad(tp) - grad(tm)) / (tp[i] - tm[i])
    return 0.5 * (hm + hm.T)


def fit_at_spread_steps(model, init, bounds, scale, gtol=1e-10, maxcor=30):
    """The minimum from init within bounds, and the uncertainties at steps
    of 0.01 standard errors: (best point, uncertainties, scipy's result)."""
    scale = np.asarray(scale, dtype=float)
    f = lambda y: model.nll(y * scale)
    g = lambda y: model.grad(y * scale) * scale
    bnds = [(lo / s, hi / s) for (lo, hi), s in zip(bounds, scale)]
    res = optimize.minimize(f, np.asarray(init) / scale, jac=g, method="L-BFGS-B", bounds=bnds,
                            options={"ftol": 1e-15, "gtol": gtol, "maxiter": 20000, "maxcor": maxcor})
    t = res.x * scale
    sigma = np.array(scale)
    for _ in range(2):
        sigma = np.sqrt(np.diag(np.linalg.inv(model.hessian(t, 0.01 * sigma))))
    for _ in range(8):
        gs = model.grad(t)
        trial = t - np.linalg.solve(model.hessian(t, 0.01 * sigma), gs)
        if np.linalg.norm(model.grad(trial) * sigma) >= np.linalg.norm(gs * sigma):
            break
        t = trial
    unc = np.sqrt(np.diag(np.linalg.inv(model.hessian(t, 0.01 * sigma))))
    return t, unc, res


def fit_summary(unit, model, t, unc):
    """The unit, NLL, best point, scaled gradient norm and uncertainties of a fit."""
    return {
        "unit": unit,
        "nll": model.nll(t),
        "bestfit": [float(v) for v in t],
        "scaled_gradient_norm": float(np.linalg.norm(model.grad(t) * unc)),
        "uncertainties": [float(v) for v in unc],
    }
