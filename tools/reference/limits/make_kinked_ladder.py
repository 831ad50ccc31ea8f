#!/usr/bin/python3
"""Writes tests/cli/fixtures/limits/kinked_ladder.json: a multi-channel search
workspace whose HistoSys variations lie both above nominal, so that under
HistoSys code0 the expected counts are V-shaped in each alpha (a kink at 0)
and under NormSys code1 the asymmetric normalisations have kinks too.

Six channels of three bins. Signal mu * s_c with an asymmetric NormSys
`sig_theory`; background b_c with a shared HistoSys `jes` (up +6 %, down
+2 %, both above), a per-channel HistoSys `res_c` (up and down above, bin
by bin), a shared asymmetric NormSys `bkg_norm` and a staterror. The
observed counts are fixed numbers around b_c: a deficit in some channels, an
excess in others, so the held fits sit near the joints.

Run by hand with Debian's interpreter; the fixture is committed.
"""
import json
import os

channels = []
observations = []
for c in range(6):
    scale = 1.0 + 0.25 * c
    sig = [round(v * (1.0 + 0.3 * c), 3) for v in (3.0, 5.0, 2.0)]
    bkg = [round(v * scale, 3) for v in (40.0, 25.0, 12.0)]
    jes_hi = [round(b * 1.06, 4) for b in bkg]
    jes_lo = [round(b * 1.02, 4) for b in bkg]
    res_hi = [round(b * (1.04 + 0.02 * k + 0.01 * c), 4) for k, b in enumerate(bkg)]
    res_lo = [round(b * (1.01 + 0.015 * ((k + c) % 3)), 4) for k, b in enumerate(bkg)]
    stat = [round(0.04 * b, 4) for b in bkg]
    shifts = [(-1.5, 0.5, -2.0), (2.0, -1.0, 1.0), (-3.0, -2.0, 0.0),
              (1.0, 3.0, -1.0), (0.0, -2.5, 2.0), (-2.0, 1.5, -1.5)][c]
    obs = [round(b + s * (b ** 0.5) * 0.6) for b, s in zip(bkg, shifts)]
    name = f"SR{c}"
    channels.append({
        "name": name,
        "samples": [
            {"name": "signal", "data": sig, "modifiers": [
                {"name": "mu", "type": "normfactor", "data": None},
                {"name": "sig_theory", "type": "normsys", "data": {"hi": 1.1, "lo": 0.95}}]},
            {"name": "background", "data": bkg, "modifiers": [
                {"name": "jes", "type": "histosys", "data": {"hi_data": jes_hi, "lo_data": jes_lo}},
                {"name": f"res_{c}", "type": "histosys", "data": {"hi_data": res_hi, "lo_data": res_lo}},
                {"name": "bkg_norm", "type": "normsys", "data": {"hi": 1.05, "lo": 0.97}},
                {"name": f"stat_{name}", "type": "staterror", "data": stat}]},
        ],
    })
    observations.append({"name": name, "data": obs})

workspace = {
    "channels": channels,
    "observations": observations,
    "measurements": [{"name": "meas", "config": {"poi": "mu", "parameters": [
        {"name": "mu", "bounds": [[0.0, 10.0]], "inits": [1.0]}]}}],
    "version": "1.0.0",
}
here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(here, "..", "..", "..", "tests", "cli", "fixtures", "limits", "kinked_ladder.json")
with open(out, "w") as f:
    json.dump(workspace, f, indent=1)
    f.write("\n")
