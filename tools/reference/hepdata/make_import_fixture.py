#!/usr/bin/python3
"""Writes the bundle files of the `import hepdata` command test and the cases
for tools/reference/patchset/apply_with_jsonpatch.py, which gives the
expected patched workspaces independently of the program (Debian's
python3-jsonpatch).

Two bundles, made deterministically from a fixed seed:
  one/: BkgOnly.json (4 channels x 20 bins x 4 samples with normsys, histosys,
        staterror, shapesys and lumi modifiers; members in a non-sorted order
        and four-space indentation, so a copy that is not byte for byte shows)
        and patchset.json with three signal hypotheses;
  two/: ewk_bkg.json and ewk_patches.json, a smaller pair under other names.

Usage (from the repository root):
  /usr/bin/python3 tools/reference/hepdata/make_import_fixture.py tests/hepdata/fixtures
  /usr/bin/python3 tools/reference/patchset/apply_with_jsonpatch.py \\
      tests/hepdata/fixtures/cases.json tests/hepdata/fixtures/expected
"""
import json
import os
import random
import sys


def histogram(rng, bins, scale):
    return [round(scale * rng.uniform(0.5, 1.5), 6) for _ in range(bins)]


def workspace(rng, channels, bins, samples):
    chans, obs = [], []
    for c in range(channels):
        cname = "SR_%d" % c if c % 2 == 0 else "CR_%d" % c
        total = [0.0] * bins
        samps = []
        for s in range(samples):
            data = histogram(rng, bins, 10.0 * (s + 1))
            total = [a + b for a, b in zip(total, data)]
            mods = [
                {"name": "mu_bkg_%d" % s, "type": "normfactor", "data": None},
                {"name": "lumi", "type": "lumi", "data": None},
                {"name": "norm_%d" % s, "type": "normsys",
                 "data": {"hi": round(1 + rng.uniform(0.01, 0.2), 6), "lo": round(1 - rng.uniform(0.01, 0.2), 6)}},
                {"name": "shape_%d_%d" % (c, s), "type": "histosys",
                 "data": {"hi_data": [round(x * 1.05, 6) for x in data], "lo_data": [round(x * 0.95, 6) for x in data]}},
                {"name": "staterror_%s" % cname, "type": "staterror", "data": [round(0.1 * x, 6) for x in data]},
            ]
            if s == 0:
                mods.append({"name": "uncorr_%d" % c, "type": "shapesys", "data": [round(0.05 * x, 6) for x in data]})
            samps.append({"name": "bkg_%d" % s, "modifiers": mods, "data": data})
        chans.append({"name": cname, "samples": samps})
        obs.append({"name": cname, "data": [float(round(x)) for x in total]})
    params = [{"name": "lumi", "auxdata": [1.0], "sigmas": [0.017], "bounds": [[0.915, 1.085]], "inits": [1.0]}]
    return {
        "version": "1.0.0",
        "measurements": [{"name": "NormalMeasurement", "config": {"poi": "mu_SIG", "parameters": params}}],
        "observations": obs,
        "channels": chans,
    }


def signal_patch(rng, ws, name, mass, channels):
    ops = []
    for c in channels:
        bins = len(ws["observations"][c]["data"])
        data = histogram(rng, bins, mass / 100.0)
        ops.append({"op": "add", "path": "/channels/%d/samples/0" % c,
                    "value": {"name": "signal", "data": data,
                              "modifiers": [{"name": "mu_SIG", "type": "normfactor", "data": None},
                                            {"name": "lumi", "type": "lumi", "data": None}]}})
    return {"metadata": {"name": name, "values": [mass]}, "patch": ops}


def patchset(patches, labels):
    return {
        "metadata": {"references": {"hepdata": "ins0000000"}, "description": "signal hypotheses of the test bundle",
                     "digests": {"sha256": "0" * 64}, "labels": labels},
        "patches": patches,
        "version": "1.0.0",
    }


def write(path, value, indent):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        json.dump(value, f, indent=indent)
        f.write("\n")


def main():
    out = sys.argv[1]
    rng = random.Random(20240611)

    one = workspace(rng, 4, 20, 4)
    p1 = [signal_patch(rng, one, "signal_%d" % m, m, [0, 2]) for m in (200, 300, 400)]
    # The third hypothesis also edits and removes: a replaced value, a
    # removed modifier and a guarded change.
    p1[2]["patch"] += [
        {"op": "test", "path": "/channels/1/name", "value": one["channels"][1]["name"]},
        {"op": "replace", "path": "/channels/1/samples/2/modifiers/2/data/hi", "value": 1.5},
        {"op": "remove", "path": "/channels/3/samples/1/modifiers/3"},
        {"op": "copy", "from": "/channels/1/samples/0/modifiers/1", "path": "/channels/3/samples/3/modifiers/-"},
    ]
    write(os.path.join(out, "one", "BkgOnly.json"), one, 4)
    write(os.path.join(out, "one", "patchset.json"), patchset(p1, ["mass"]), 2)

    two = workspace(rng, 2, 8, 2)
    p2 = [signal_patch(rng, two, "ewk_a", 150, [0]), signal_patch(rng, two, "ewk_sig", 250, [0, 1])]
    write(os.path.join(out, "two", "ewk_bkg.json"), two, None)
    write(os.path.join(out, "two", "ewk_patches.json"), patchset(p2, ["m"]), 2)

    cases = [
        {"case": "first", "workspace": "one/BkgOnly.json", "patchset": "one/patchset.json", "patch_name": None},
        {"case": "signal_400", "workspace": "one/BkgOnly.json", "patchset": "one/patchset.json",
         "patch_name": "signal_400"},
        {"case": "ewk_sig", "workspace": "two/ewk_bkg.json", "patchset": "two/ewk_patches.json",
         "patch_name": "ewk_sig"},
    ]
    write(os.path.join(out, "cases.json"), cases, 2)


main()
