#!/usr/bin/python3
"""The Asimov held fit of ws_234_5x6x4 (../shared/reference/minima) at
mu = 1.3922 under the piecewise codes, on both sides of alpha_norm_1's kink.

Uses the independent likelihood of histfactory_minima.py (beside this file).
The Asimov data come from the conditional minimum at mu = 0, as pyhf builds
them. The held fit is searched from pyhf's start and from the free Asimov
fit, which ends with alpha_norm_1 at +0.095 (q_mu_A 1.106210). Then it is
searched again from that minimum with alpha_norm_1 mirrored across 0,
confined to the far side and then free (-0.0143: 1.100836, the reference
README's lowest), and once more from there mirrored back to the positive
side. The positive side then holds a lower minimum at alpha_norm_1 = +0.0517,
where the other parameters have moved with it:
    far side  alpha_norm_1=-0.014303 q_mu_A=1.100836
    back      alpha_norm_1=+0.051701 q_mu_A=1.098100

Usage: asimov_far_side.py WS_234_JSON    (Debian's python3-scipy; slow, minutes)
"""
import json
import os
import sys

import numpy as np
from scipy import optimize

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import histfactory_minima as H  # noqa: E402

model = H.Model(json.load(open(sys.argv[1])), "pyhf")
poi = model.poi_index


def minimum(fixed, data=None, aux=None, starts=(), confine=None):
    lo, hi = model.lo.copy(), model.hi.copy()
    for k, v in fixed.items():
        lo[k] = hi[k] = v
    for k, (a, b) in (confine or {}).items():
        lo[k], hi[k] = max(lo[k], a), min(hi[k], b)
    free = [i for i in range(len(lo)) if lo[i] < hi[i]]

    def full(y):
        x = lo.copy()
        x[free] = y
        return x

    f = lambda y: model.nll(full(y), data, aux)
    bounds = [(lo[i], hi[i]) for i in free]
    best = (np.inf, None)
    for s in [model.init.copy()] + [np.array(s) for s in starts]:
        s = np.clip(s, lo, hi)
        r = optimize.minimize(f, s[free], method="L-BFGS-B", bounds=bounds,
                              options={"ftol": 1e-15, "gtol": 1e-11, "maxiter": 5000})
        r = optimize.minimize(f, r.x, method="Powell", bounds=bounds,
                              options={"xtol": 1e-11, "ftol": 1e-15, "maxiter": 50000})
        if r.fun < best[0]:
            best = (r.fun, full(r.x))
    return best


free = minimum({})
zero = minimum({poi: 0.0}, starts=[free[1]])
x0 = zero[1]
asimov = model.expected(x0)
aux = model.asimov_aux(x0)
afree = minimum({}, asimov, aux, starts=[x0])
j = model.offset["alpha_norm_1"]
mu = 1.3922
held = minimum({poi: mu}, asimov, aux, starts=[afree[1], x0])
print(f"start     alpha_norm_1={held[1][j]:+.6f} q_mu_A={2 * (held[0] - afree[0]):.6f}")
for label in ("far side", "back"):
    s = held[1].copy()
    side = (0.0, 5.0) if s[j] < 0 else (-5.0, 0.0)
    s[j] = -s[j]
    confined = minimum({poi: mu}, asimov, aux, starts=[s], confine={j: side})
    held = minimum({poi: mu}, asimov, aux, starts=[confined[1]])
    print(f"{label:9s} alpha_norm_1={held[1][j]:+.6f} q_mu_A={2 * (held[0] - afree[0]):.6f}")
