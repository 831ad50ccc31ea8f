#!/usr/bin/python3
"""Writes tests/cli/fixtures/limits/kinked_channels.json: five channels of six
bins, a signal with its normfactor `mu` over three backgrounds, each with an
asymmetric NormSys `alpha_norm_k` (up 1.01..1.16, down 0.85..0.99: a kink at
0 under code1), a HistoSys `alpha_shape_{k mod 2}` with random up and down
templates, a staterror, and on the first background a free normalisation
shared by every third channel; observed counts are Poisson draws around the
background scaled by 0.9..1.2. Seed 106 is a draw whose observed held fits
near the limit have a minimum on each side of a kink.

Run by hand with Debian's interpreter; the fixture is committed.
"""
import json
import math
import os
import random


def poisson(rng, m):
    limit, k, p = math.exp(-m), 0, 1.0
    while True:
        p *= rng.random()
        if p < limit:
            return k
        k += 1


def make(seed, nch=5, nb=6):
    rng = random.Random(seed)
    channels, observations = [], []
    for c in range(nch):
        samples = [{"name": "signal", "data": [round(rng.uniform(0.5, 5), 2) for _ in range(nb)],
                    "modifiers": [{"name": "mu", "type": "normfactor", "data": None}]}]
        total = [0.0] * nb
        for k in range(1, 4):
            nom = [round(rng.uniform(3, 30), 2) for _ in range(nb)]
            hi = [round(x * (1 + rng.uniform(-0.1, 0.15)), 3) for x in nom]
            lo = [round(x * (1 + rng.uniform(-0.1, 0.15)), 3) for x in nom]
            mods = [{"name": f"alpha_norm_{k}", "type": "normsys",
                     "data": {"hi": round(rng.uniform(1.01, 1.16), 4), "lo": round(rng.uniform(0.85, 0.99), 4)}},
                    {"name": f"alpha_shape_{k % 2}", "type": "histosys", "data": {"hi_data": hi, "lo_data": lo}},
                    {"name": f"stat_{c}", "type": "staterror", "data": [round(0.05 * x, 3) for x in nom]}]
            if k == 1:
                mods.append({"name": f"bkgnorm_{c % 3}", "type": "normfactor", "data": None})
            samples.append({"name": f"s{k}", "data": nom, "modifiers": mods})
            total = [a + b for a, b in zip(total, nom)]
        channels.append({"name": f"ch{c:03d}", "samples": samples})
        f = 1 + rng.uniform(-0.1, 0.2)
        observations.append({"name": f"ch{c:03d}", "data": [float(poisson(rng, x * f)) for x in total]})
    return {"channels": channels, "observations": observations,
            "measurements": [{"name": "m", "config": {"poi": "mu", "parameters": []}}], "version": "1.0.0"}


here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(here, "..", "..", "..", "tests", "cli", "fixtures", "limits", "kinked_channels.json")
with open(out, "w") as f:
    json.dump(make(106), f)
