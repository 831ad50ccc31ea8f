#!/usr/bin/python3
"""The fit of a small model whose Gaussian constraint is centred at a global
observable's value, independent of the program.

The model (the HS3 document of tests/cli/commands/hs3_input_test.cpp,
written here as the equivalent pyhf-style workspace): one channel of two
bins, a signal [5, 10] scaled by mu and a background [50, 40] with a
normsys alpha_n (hi 1.1, lo 0.9, code1), observed [62, 47]. The constraint
term of alpha_n is a unit Gaussian centred at the global observable
nom_alpha_n, whose value the parameter point set gives. The likelihood is
the one of ../joint_minima/histfactory_minima.py (written from the model's
definition), its lowest minimum found there by many starts, with the
auxiliary datum of alpha_n set to the global observable's value.

Usage: global_observable_fit.py
Run by hand with Debian's interpreter (python3-scipy, python3-numpy); the
test carries the printed numbers.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "joint_minima"))
from histfactory_minima import Model, minimise  # noqa: E402

WORKSPACE = {
    "channels": [{"name": "c", "samples": [
        {"name": "signal", "data": [5.0, 10.0],
         "modifiers": [{"name": "mu", "type": "normfactor", "data": None}]},
        {"name": "background", "data": [50.0, 40.0],
         "modifiers": [{"name": "alpha_n", "type": "normsys", "data": {"hi": 1.1, "lo": 0.9}}]},
    ]}],
    "observations": [{"name": "c", "data": [62.0, 47.0]}],
    "measurements": [{"name": "m", "config": {"poi": "mu", "parameters": []}}],
    "version": "1.0.0",
}


def main():
    model = Model(WORKSPACE, "pyhf")
    for g in (0.0, 0.6):
        fval, x = minimise(model, {}, aux={"alpha_n": g})
        named = {n: x[model.offset[n]] for n in model.names}
        print(f"nom_alpha_n={g}: twice_nll={2 * fval:.10f} mu={named['mu']:.10f} alpha_n={named['alpha_n']:.10f}")


if __name__ == "__main__":
    main()
