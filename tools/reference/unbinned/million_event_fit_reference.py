#!/usr/bin/python3
"""Reference minimum of a fit of a million events with badly scaled yields,
written to tests/cli/golden/unbinned/million_event_fit_reference.json.

Run by hand from the repository root with Debian's interpreter and packages
(python3-scipy 1.10, python3-numpy):

    /usr/bin/python3 tools/reference/unbinned/million_event_fit_reference.py

The model is that of tests/reference/unbinned-large/ev1e6b.json: on
mass in [5.0, 5.6], a Gaussian peak (m0, sigma) of 1000 mu events, mu in
[0, 1000] started at 1, over an exponential background exp(lam m) with the
free yield n_b started at 7e5 in [0, 1e7]. The events of that folder's
Parquet file (a million, kept outside the repository for its size) are
replaced by an equivalent set drawn here: 200,000 peak events at 5.28 of
width 0.03 and 800,000 background events of slope -2, the composition its
fit finds. The extended NLL, written from scratch here, is

    NLL = nu_s + n_b - sum_i ln(nu_s f_s(m_i) + n_b f_b(m_i)),  nu_s = 1000 mu

with f_s the Gaussian truncated to the range and f_b = exp(lam m)
normalised on it.

Events. A splitmix64 stream seeded with SEED gives the peak events
m = 5.28 + 0.03 sqrt(-2 ln(1 - u1)) cos(2 pi u2), then the background
events of slope -2 (peak_fit_common.py). The C++ test draws the same events
bit for bit, so this file carries none.

Fit (peak_fit_common.fit_at_spread_steps). scipy.optimize.minimize
(L-BFGS-B) in variables divided by the parameters' approximate
uncertainties, with the analytic gradient, from the model's start; then
Newton steps while they shrink the scaled gradient. The uncertainties come
from central differences of the analytic gradient at 0.01 of each
parameter's standard error.
"""

import json
import os
import time

import numpy as np

from peak_fit_common import PeakOverExponential, SplitMix64, draw_background, draw_peak, fit_at_spread_steps

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "..", "..", "tests", "cli", "golden", "unbinned", "million_event_fit_reference.json")
MODEL = os.path.join(HERE, "..", "..", "..", "tests", "reference", "unbinned-large", "ev1e6b.json")

N_SIGNAL, N_BACKGROUND = 200000, 800000
PEAK, WIDTH, SLOPE = 5.28, 0.03, -2.0
SEED = 20270111
SCALE = np.array([0.7, 1.1e-4, 1.1e-4, 7e-3, 1e3])


def main():
    with open(MODEL) as f:
        spec = json.load(f)
    params = spec["model"]["parameters"]
    lo, hi = spec["channels"][0]["observables"][0]["bounds"]
    base = spec["channels"][0]["processes"][0]["yield"]["base_yield"]
    rng = SplitMix64(SEED)
    x = []
    draw_peak(rng, N_SIGNAL, PEAK, WIDTH, lo, hi, x)
    draw_background(rng, N_BACKGROUND, SLOPE, lo, hi, x)
    model = PeakOverExponential(x, lo, hi, base)
    started = time.time()
    t, unc, res = fit_at_spread_steps(model, [p["init"] for p in params], [tuple(p["bounds"]) for p in params],
                                      SCALE, gtol=1e-8, maxcor=20)
    doc = {
        "script": "tools/reference/unbinned/million_event_fit_reference.py",
        "model": "tests/reference/unbinned-large/ev1e6b.json",
        "generator": {"seed": SEED, "n_signal": N_SIGNAL, "n_background": N_BACKGROUND, "peak": PEAK, "width": WIDTH,
                      "slope": SLOPE},
        "parameter_names": [p["name"] for p in params],
        "n_events": len(x),
        "scipy_iterations": int(res.nit),
        "scipy_seconds": round(time.time() - started, 1),
        "nll": model.nll(t),
        "bestfit": [float(v) for v in t],
        "scaled_gradient_norm": float(np.linalg.norm(model.grad(t) * unc)),
        "uncertainties": [float(v) for v in unc],
    }
    with open(OUT, "w") as out:
        json.dump(doc, out, indent=2)
        out.write("\n")


if __name__ == "__main__":
    main()
