#!/usr/bin/python3
"""Seeded synthetic pyhf workspace: channels x bins x samples with every modifier kind.

Sample 0 is the signal (normfactor mu, lumi); every background carries lumi, a normsys,
one of two shared histosys, the channel's staterror; backgrounds 1 take one of three
bkgnorm normfactors, background 2 a shapesys in every second channel, background 3 of the
first channel the shared shapefactor. Observations are Poisson draws of the nominal total.

  make_synthetic_workspace.py SEED CHANNELS BINS SAMPLES > ws.json
bench/data/ws_1_3x12x4.json (82 parameters), which the fit benchmarks read, is SEED 1, 3, 12, 4.
"""
import json
import sys

import numpy as np


def r4(values):
    return [round(float(v), 4) for v in values]


def main():
    seed, n_channels, n_bins, n_samples = (int(a) for a in sys.argv[1:5])
    rng = np.random.default_rng(seed)
    x = np.linspace(0.0, 1.0, n_bins)
    norm_hi = 1.0 + rng.uniform(0.05, 0.15, n_samples)
    norm_lo = 1.0 - rng.uniform(0.05, 0.10, n_samples)
    channels, observations = [], []
    for c in range(n_channels):
        name = f"ch{c:03d}"
        samples = []
        total = np.zeros(n_bins)
        signal = 3.0 * np.exp(-0.5 * ((x - 0.5) / 0.15) ** 2) * rng.uniform(0.5, 1.5, n_bins)
        total += signal
        samples.append({"name": "s0", "data": r4(signal),
                        "modifiers": [{"name": "mu", "type": "normfactor", "data": None},
                                      {"name": "lumi", "type": "lumi", "data": None}]})
        for s in range(1, n_samples):
            nominal = rng.uniform(10.0, 30.0) * np.exp(-rng.uniform(0.5, 2.5) * x)
            total += nominal
            tilt = rng.uniform(-0.08, 0.08) * (x - 0.5)
            hi = nominal * (1.06 + tilt) * rng.normal(1.0, 0.02, n_bins)
            lo = nominal * (0.94 - tilt) * rng.normal(1.0, 0.02, n_bins)
            mods = [{"name": "lumi", "type": "lumi", "data": None},
                    {"name": f"alpha_norm_{s}", "type": "normsys",
                     "data": {"hi": round(float(norm_hi[s]), 4), "lo": round(float(norm_lo[s]), 4)}},
                    {"name": f"alpha_shape_{s % 2}", "type": "histosys",
                     "data": {"hi_data": r4(hi), "lo_data": r4(lo)}},
                    {"name": f"staterror_{name}", "type": "staterror", "data": r4(0.3 * np.sqrt(nominal))}]
            if s == 1:
                mods.append({"name": f"bkgnorm_{c % 3}", "type": "normfactor", "data": None})
            if s == 2 and c % 2 == 0:
                mods.append({"name": f"shapesys_{name}", "type": "shapesys", "data": r4(0.1 * nominal)})
            if s == 3 and c == 0:
                mods.append({"name": "sf_ctrl", "type": "shapefactor", "data": None})
            samples.append({"name": f"s{s}", "data": r4(nominal), "modifiers": mods})
        channels.append({"name": name, "samples": samples})
        observations.append({"name": name, "data": [float(v) for v in rng.poisson(total)]})
    lumi = {"name": "lumi", "auxdata": [1.0], "sigmas": [0.02], "bounds": [[0.9, 1.1]], "inits": [1.0]}
    workspace = {"channels": channels, "observations": observations,
                 "measurements": [{"name": "meas", "config": {"poi": "mu", "parameters": [lumi]}}],
                 "version": "1.0.0"}
    json.dump(workspace, sys.stdout)


if __name__ == "__main__":
    main()
