#!/usr/bin/python3
"""Reference fit of a hybrid likelihood (a binned counting workspace and an
unbinned peak sharing their signal strength) at three units, written to
tests/cli/golden/unbinned/hybrid_fit_reference.json.

Run by hand from the repository root with Debian's interpreter and packages
(python3-scipy 1.10, python3-numpy):

    /usr/bin/python3 tools/reference/unbinned/hybrid_fit_reference.py

The binned part: one channel of two bins, a signal of SIGNAL_BINS / s events
scaled by the free normfactor mu in [0, 10 s], over a background of
BACKGROUND_BINS events with a symmetric normsys bkg_norm (hi 1.1, lo 1/1.1,
so that pyhf's exponential interpolation is 1.1^alpha on both sides) and its
unit Gaussian constraint, observed OBSERVED. Its NLL is pyhf's -logpdf:

    sum_b (nu_b - n_b ln nu_b + ln Gamma(n_b + 1)) + alpha^2 / 2 + ln sqrt(2 pi)

The unbinned part: on m in [5.0, 5.6] s, a Gaussian peak (m0, sigma) of
2000 mu / s events over an exponential background exp(lam m) with the free
yield n_b (peak_fit_common.PeakOverExponential). mu is one parameter of
both parts. In the unit s the events, m0, sigma and the range are
multiplied by s, lam is divided by it, and the signal strength mu is
multiplied by it (the signal's nominal yields divided by it), so the
minimum moves with them and the NLL by n ln s.

Events. A splitmix64 stream seeded with SEED gives 2,000 peak events of
width 0.005 at 5.28, then 3,000 background events of slope -1.5
(peak_fit_common.py); each is then multiplied by s. The C++ test draws the
same events bit for bit, so this file carries none.

Fit (peak_fit_common.fit_at_spread_steps): scipy's L-BFGS-B in variables
divided by approximate uncertainties, Newton steps while they shrink the
gradient, and the uncertainties from central differences of the analytic
gradient at 0.01 of each parameter's standard error.
"""

import json
import math
import os

import numpy as np

from peak_fit_common import PeakOverExponential, central_hessian, fit_at_spread_steps, fit_summary, \
    peak_over_exponential_events

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "..", "..", "tests", "cli", "golden", "unbinned", "hybrid_fit_reference.json")

SIGNAL_BINS = [30.0, 95.0]
BACKGROUND_BINS = [100.0, 150.0]
OBSERVED = [135.0, 240.0]
NORMSYS_HI = 1.1

LO, HI = 5.0, 5.6
N_SIGNAL, N_BACKGROUND = 2000, 3000
BASE_SIGNAL = 2000.0
SEED = 20270211
UNITS = [1.0, 1e3, 1e6]

# Global order: mu, bkg_norm (binned), then m0, sigma, lam, n_b (unbinned).
NAMES = ["mu", "bkg_norm", "m0", "sigma", "lam", "n_b"]
INIT = [0.8, 0.0, 5.279, 0.006, -1.0, 2800.0]
BOUNDS = [(0.0, 10.0), (-5.0, 5.0), (5.2, 5.35), (0.001, 0.05), (-10.0, 5.0), (0.0, 1e6)]
SCALE = np.array([0.02, 0.5, 1.2e-4, 1e-4, 0.25, 60.0])


class Hybrid:
    """Parameters (mu, bkg_norm, m0, sigma, lam, n_b) in the unit s."""

    def __init__(self, events, unit):
        self.unit = unit
        self.peak = PeakOverExponential(events, LO * unit, HI * unit, BASE_SIGNAL / unit)
        self.signal = np.array(SIGNAL_BINS) / unit
        self.background = np.array(BACKGROUND_BINS)
        self.observed = np.array(OBSERVED)

    @staticmethod
    def unbinned_part(theta):
        mu, _, m0, sigma, lam, n_b = theta
        return [mu, m0, sigma, lam, n_b]

    def binned_nll(self, theta):
        mu, alpha = theta[0], theta[1]
        nu = mu * self.signal + self.background * NORMSYS_HI ** alpha
        n = self.observed
        return float(np.sum(nu - n * np.log(nu) + [math.lgamma(k + 1.0) for k in n])) + 0.5 * alpha * alpha + \
            0.5 * math.log(2.0 * math.pi)

    def binned_grad(self, theta):
        mu, alpha = theta[0], theta[1]
        b = self.background * NORMSYS_HI ** alpha
        nu = mu * self.signal + b
        w = 1.0 - self.observed / nu
        return np.array([float(np.sum(w * self.signal)), float(np.sum(w * b)) * math.log(NORMSYS_HI) + alpha])

    def nll(self, theta):
        return self.binned_nll(theta) + self.peak.nll(self.unbinned_part(theta))

    def grad(self, theta):
        gu = self.peak.grad(self.unbinned_part(theta))
        gb = self.binned_grad(theta)
        return np.array([gb[0] + gu[0], gb[1], gu[1], gu[2], gu[3], gu[4]])

    def hessian(self, theta, steps):
        return central_hessian(self.grad, theta, steps)


def draw_events():
    return peak_over_exponential_events(SEED, N_SIGNAL, N_BACKGROUND, 5.28, 0.005, -1.5, LO, HI)


def unit_vector(s):
    """Parameter i in the unit s is parameter i at unit 1 times this."""
    return np.array([s, 1.0, s, s, 1.0 / s, 1.0])


def fit_at(unit, base_events):
    u = unit_vector(unit)
    model = Hybrid([v * unit for v in base_events], unit)
    bounds = [tuple(sorted((lo * f, hi * f))) for (lo, hi), f in zip(BOUNDS, u)]
    t, unc, _ = fit_at_spread_steps(model, np.array(INIT) * u, bounds, SCALE * u)
    return fit_summary(unit, model, t, unc)


def main():
    events = draw_events()
    doc = {
        "script": "tools/reference/unbinned/hybrid_fit_reference.py",
        "binned": {"signal": SIGNAL_BINS, "background": BACKGROUND_BINS, "observed": OBSERVED,
                   "normsys_hi": NORMSYS_HI},
        "generator": {"seed": SEED, "n_signal": N_SIGNAL, "n_background": N_BACKGROUND, "base_signal": BASE_SIGNAL,
                      "peak": 5.28, "width": 0.005, "slope": -1.5},
        "observable": {"name": "m", "bounds": [LO, HI]},
        "parameter_names": NAMES,
        "init": INIT,
        "bounds": [list(b) for b in BOUNDS],
        "n_events": len(events),
        "fits": [fit_at(s, events) for s in UNITS],
    }
    with open(OUT, "w") as out:
        json.dump(doc, out, indent=2)
        out.write("\n")


if __name__ == "__main__":
    main()
