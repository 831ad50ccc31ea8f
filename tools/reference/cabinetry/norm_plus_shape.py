"""cabinetry's modifiers for its example configuration, independently of the program.

cabinetry builds a NormPlusShape systematic from its templates as two
modifiers of one name (cabinetry.workspace.WorkspaceBuilder):

- a normsys whose factors are the templates' normalisation effects,
  hi = sum(up) / sum(nominal) and lo = sum(down) / sum(nominal);
- a histosys of the templates scaled to the nominal's sum (up / hi,
  down / lo): their shape alone.

A systematic whose Down says `Symmetrize: True` has no down template: the up
template is normalised first and then mirrored about the nominal, so
lo = 2 - hi and lo_data = 2 * nominal - up / hi. A Normalization systematic is
a normsys of 1 + Up.Normalization and 1 + Down.Normalization.

The systematics of cabinetry's example configuration
(../shared/reference/cabinetry/config_example.yml) are written out below by
hand, not read from it: Luminosity (Normalization, +-5%), Modeling
(NormPlusShape, Symmetrize) and WeightBasedModeling (NormPlusShape), the last
two on the Background sample. The histograms are those of
tests/cli/fixtures/cabinetry_example/histograms.

Usage: /usr/bin/python3 norm_plus_shape.py HISTOGRAM_DIR > norm_plus_shape.json
"""
import json
import pathlib
import sys

import numpy as np

REGION = "Signal_region"


def load(directory, sample):
    with open(pathlib.Path(directory) / f"{REGION}_{sample}.json") as f:
        return json.load(f)


def norm_plus_shape(nominal, up, down, symmetrize):
    nominal = np.asarray(nominal, dtype=float)
    up = np.asarray(up, dtype=float)
    hi = up.sum() / nominal.sum()
    up_shape = up / hi
    if symmetrize:
        lo = 2.0 - hi
        down_shape = 2.0 * nominal - up_shape
    else:
        down = np.asarray(down, dtype=float)
        lo = down.sum() / nominal.sum()
        down_shape = down / lo
    return {"hi": hi, "lo": lo, "hi_data": up_shape.tolist(), "lo_data": down_shape.tolist()}


def main(directory):
    background = load(directory, "Background")
    nominal = background["nominal"]
    variations = background["systematics"]
    out = {
        "region": REGION,
        "samples": {
            "Signal": {"Luminosity": {"hi": 1.05, "lo": 0.95}},
            "Background": {
                "Luminosity": {"hi": 1.05, "lo": 0.95},
                "Modeling": norm_plus_shape(nominal, variations["Modeling"]["up"], None, True),
                "WeightBasedModeling": norm_plus_shape(
                    nominal, variations["WeightBasedModeling"]["up"], variations["WeightBasedModeling"]["down"], False
                ),
            },
        },
        "numpy": np.__version__,
    }
    json.dump(out, sys.stdout, indent=1, sort_keys=True)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main(sys.argv[1])
