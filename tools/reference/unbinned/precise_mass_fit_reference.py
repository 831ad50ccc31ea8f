#!/usr/bin/python3
"""Reference fit of a precisely measured mass at three units of the
observable, written to tests/cli/golden/unbinned/precise_mass_fit_reference.json.

Run by hand from the repository root with Debian's interpreter and packages
(python3-scipy 1.10, python3-numpy):

    /usr/bin/python3 tools/reference/unbinned/precise_mass_fit_reference.py

The model: on m in [5.0, 5.6] s, a narrow Gaussian peak (m0, sigma) of
20000 mu events, mu in [0, 10], over an exponential background exp(lam m)
with the free yield n_b, for the units s = 1, 1e3 and 1e6 of the observable.
With 20,000 events in a peak of width 0.002 s, m0 is measured to 1.4e-5 s,
fifty times finer than a step of max(|m0|, 1) 1e-4. The extended NLL,
written from scratch here, is

    NLL = nu_s + n_b - sum_i ln(nu_s f_s(m_i) + n_b f_b(m_i)),  nu_s = 20000 mu

with f_s the Gaussian truncated to the range and f_b = exp(lam m)
normalised on it; in the unit s every event, m0, sigma and the range are
multiplied by s and lam is divided by it, so the minimum moves with them and
the NLL by n ln s.

Events. A splitmix64 stream seeded with SEED gives 20,000 peak events
m = 5.28 + 0.002 sqrt(-2 ln(1 - u1)) cos(2 pi u2), then 5,000 background
events of slope -1.5 (peak_fit_common.py); each is then multiplied by s.
The C++ test draws the same events bit for bit, so this file carries none.

Fit (peak_fit_common.fit_at_spread_steps). scipy.optimize.minimize
(L-BFGS-B) in variables divided by the parameters' approximate
uncertainties, with the analytic gradient, then Newton steps while they
shrink the gradient. The Hessian is the central difference of the analytic
gradient at 0.01 of each parameter's standard error (taken from a first
Hessian, twice); the uncertainties are the square roots of its inverse's
diagonal. For comparison the file also keeps the
uncertainties from central differences at the step max(|x|, 1) 1e-4 in the
parameter's own unit ("uncertainties_unit_step"), and each parameter's
spread along its axis, 1 / sqrt(H_ii) of the same Hessian ("axis_spreads"),
the scale of a toy fit's retry jitter.
"""

import json
import math
import os

import numpy as np

from peak_fit_common import PeakOverExponential, fit_at_spread_steps, fit_summary, peak_over_exponential_events

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "..", "..", "tests", "cli", "golden", "unbinned", "precise_mass_fit_reference.json")

LO, HI = 5.0, 5.6
NAMES = ["mu", "m0", "sigma", "lam", "n_b"]
N_SIGNAL, N_BACKGROUND = 20000, 5000
BASE_SIGNAL = 20000.0
INIT = [1.0, 5.2805, 0.0025, -1.0, 4000.0]
BOUNDS = [(0.0, 10.0), (5.2, 5.35), (0.0005, 0.01), (-10.0, 5.0), (0.0, 1e6)]
SCALE = np.array([0.01, 1.4e-5, 1e-5, 0.3, 90.0])
SEED = 20270105
UNITS = [1.0, 1e3, 1e6]


def draw_events():
    return peak_over_exponential_events(SEED, N_SIGNAL, N_BACKGROUND, 5.28, 0.002, -1.5, LO, HI)


def unit_vector(s):
    """Parameter i in the unit s is parameter i at unit 1 times this."""
    return np.array([1.0, s, s, 1.0 / s, 1.0])


def fit_at(unit, base_events):
    u = unit_vector(unit)
    model = PeakOverExponential([v * unit for v in base_events], LO * unit, HI * unit, BASE_SIGNAL)
    bounds = [tuple(sorted((lo * f, hi * f))) for (lo, hi), f in zip(BOUNDS, u)]
    t, unc, _ = fit_at_spread_steps(model, np.array(INIT) * u, bounds, SCALE * u)
    unit_step = np.array([max(abs(v), 1.0) * 1e-4 for v in t])
    unc_unit_step = np.sqrt(np.diag(np.linalg.inv(model.hessian(t, unit_step))))
    axis_spreads = 1.0 / np.sqrt(np.diag(model.hessian(t, 0.01 * unc)))
    doc = fit_summary(unit, model, t, unc)
    doc["uncertainties_unit_step"] = [float(v) for v in unc_unit_step]
    doc["axis_spreads"] = [float(v) for v in axis_spreads]
    return doc


def main():
    events = draw_events()
    fits = [fit_at(s, events) for s in UNITS]
    doc = {
        "script": "tools/reference/unbinned/precise_mass_fit_reference.py",
        "generator": {"seed": SEED, "n_signal": N_SIGNAL, "n_background": N_BACKGROUND, "base_signal": BASE_SIGNAL},
        "observable": {"name": "m", "bounds": [LO, HI]},
        "parameter_names": NAMES,
        "init": INIT,
        "bounds": [list(b) for b in BOUNDS],
        "n_events": len(events),
        "fits": fits,
    }
    with open(OUT, "w") as out:
        json.dump(doc, out, indent=2)
        out.write("\n")


if __name__ == "__main__":
    main()
