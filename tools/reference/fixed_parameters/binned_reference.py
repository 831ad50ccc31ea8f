"""Uncertainties of a binned fit with held parameters, independent of the
program. Run from the repository root with Debian's python3-scipy (1.10):

    /usr/bin/python3 tools/reference/fixed_parameters/binned_reference.py [REFERENCE_DIR]

Reads REFERENCE_DIR (default ../shared/reference)/histfactory-xml/xmlimport_input/expected/example.json
(field `workspace`, the HistFactory import of xmlimport_input: `lumi` and
`syst1` fixed by the measurement) and writes
tests/cli/golden/fixed_parameters/xmlimport_input_uncertainties.json. The
tests need neither Python nor this script.

The likelihood is coded here from the HistFactory definitions
(CERN-OPEN-2012-016): per bin nu = sum over samples of nominal x normfactor x
lumi x normsys x staterror gamma, the normsys factor interpolated by code 1
(hi^a for a >= 0, lo^-a below; the peer's choice) or by code 4 (code 1 for
|a| >= 1, inside it the sixth-order polynomial without constant term that
meets code 1 at +-1 in value, slope and curvature; the program's default);
-ln L = sum_b (nu_b - n_b ln nu_b + lgamma(n_b + 1)) + Gaussian constraints
(lumi: aux 1, width 0.1; normsys: aux 0, width 1; staterror gamma_b: aux 1,
width sqrt(sum of squared sample errors) / sum of the samples' nominals).

For each of the two interpolation codes:
1. The minimum over the free parameters (SigXsecOverSM in [0, 3], syst2,
   syst3, the two gammas) with lumi = 1 and syst1 = 0 held, by L-BFGS-B
   polished with Newton steps; for code 1 compared with the peer's best fit.
2. The uncertainties from the inverse of the central-difference Hessian of
   -ln L over the free parameters alone, at that minimum.
3. For comparison, the same Hessian over all seven parameters (the held ones
   included), which is what a fit that differentiates held parameters
   reports.
"""
import json
import math
import os
import sys

import numpy as np
from scipy import optimize, special

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..", "..")
REFERENCE = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "..", "shared", "reference")
DOC = os.path.join(REFERENCE, "histfactory-xml", "xmlimport_input", "expected", "example.json")

# Parameter order of the peer: lumi, SigXsecOverSM, syst2, syst3, syst1, gamma0, gamma1.
NAMES = ["lumi", "SigXsecOverSM", "syst2", "syst3", "syst1", "staterror_channel1[0]", "staterror_channel1[1]"]
HELD = {0: 1.0, 4: 0.0}


def code1(a, lo, hi):
    return hi ** a if a >= 0 else lo ** (-a)


def code4(a, lo, hi):
    if abs(a) >= 1.0:
        return code1(a, lo, hi)
    lh, ll = math.log(hi), math.log(lo)
    rhs = np.array([hi - 1.0, lo - 1.0, lh * hi, -ll * lo, lh * lh * hi, ll * ll * lo])
    m = np.array([[1.0] * 6,
                  [(-1.0) ** i for i in range(1, 7)],
                  [float(i) for i in range(1, 7)],
                  [i * (-1.0) ** (i - 1) for i in range(1, 7)],
                  [float(i * (i - 1)) for i in range(1, 7)],
                  [i * (i - 1) * (-1.0) ** (i - 2) for i in range(1, 7)]])
    c = np.linalg.solve(m, rhs)
    return 1.0 + sum(c[i] * a ** (i + 1) for i in range(6))


def load():
    doc = json.load(open(DOC))
    ws = doc["workspace"]
    ch = ws["channels"][0]
    samples = {s["name"]: s for s in ch["samples"]}
    obs = np.array(ws["observations"][0]["data"], dtype=float)
    sig = np.array(samples["signal"]["data"], dtype=float)
    b1 = np.array(samples["background1"]["data"], dtype=float)
    b2 = np.array(samples["background2"]["data"], dtype=float)
    err1 = np.array(samples["background1"]["modifiers"][1]["data"], dtype=float)
    err2 = np.array(samples["background2"]["modifiers"][1]["data"], dtype=float)
    stat_sigma = np.sqrt(err1 ** 2 + err2 ** 2) / (b1 + b2)
    return doc, obs, sig, b1, b2, stat_sigma


def make_nll(obs, sig, b1, b2, stat_sigma, normsys):
    def nll(t):
        lumi, mu, a2, a3, a1, g0, g1 = t
        gam = np.array([g0, g1])
        nu = (sig * mu * normsys(a1, 0.95, 1.05) + b1 * lumi * gam * normsys(a2, 0.95, 1.05)
              + b2 * lumi * gam * normsys(a3, 0.95, 1.05))
        main = np.sum(nu - obs * np.log(nu) + special.gammaln(obs + 1.0))
        cons = 0.0
        for x, c, s in [(lumi, 1.0, 0.1), (a2, 0.0, 1.0), (a3, 0.0, 1.0), (a1, 0.0, 1.0),
                        (g0, 1.0, stat_sigma[0]), (g1, 1.0, stat_sigma[1])]:
            cons += 0.5 * ((x - c) / s) ** 2 + math.log(s) + 0.5 * math.log(2 * math.pi)
        return main + cons
    return nll


def hessian(f, t, idx):
    """Central second differences of f over the coordinates idx."""
    k = len(idx)
    h = np.zeros((k, k))
    step = [1e-4 * max(abs(t[i]), 1.0) for i in idx]
    for a in range(k):
        for b in range(k):
            def at(da, db):
                x = np.array(t, dtype=float)
                x[idx[a]] += da
                x[idx[b]] += db
                return f(x)
            ha, hb = step[a], step[b]
            h[a, b] = (at(ha, hb) - at(ha, -hb) - at(-ha, hb) + at(-ha, -hb)) / (4 * ha * hb)
    return 0.5 * (h + h.T)


def fit(nll):
    free = [i for i in range(7) if i not in HELD]
    bounds = {1: (0.0, 3.0), 2: (-5.0, 5.0), 3: (-5.0, 5.0), 5: (1e-10, 10.0), 6: (1e-10, 10.0)}
    base = np.array([1.0, 1.0, 0.0, 0.0, 0.0, 1.0, 1.0])

    def full(y):
        t = base.copy()
        t[free] = y
        return t

    res = optimize.minimize(lambda y: nll(full(y)), base[free], method="L-BFGS-B",
                            bounds=[bounds[i] for i in free], options={"ftol": 1e-15, "gtol": 1e-12})
    y = res.x.copy()
    for _ in range(5):
        hs = hessian(nll, full(y), free)
        g = np.array([(nll(full(y + e)) - nll(full(y - e))) / 2e-7 for e in np.eye(len(free)) * 1e-7])
        y -= np.linalg.solve(hs, g)
    best = full(y)
    sig_free = np.sqrt(np.diag(np.linalg.inv(hessian(nll, best, free))))
    sig_all = np.sqrt(np.diag(np.linalg.inv(hessian(nll, best, list(range(7))))))
    return {
        "bestfit": best.tolist(),
        "twice_nll": 2.0 * nll(best),
        "uncertainties_free_hessian": [0.0 if i in HELD else float(sig_free[free.index(i)]) for i in range(7)],
        "uncertainties_all_parameters_hessian": sig_all.tolist(),
    }


def main():
    doc, obs, sig, b1, b2, stat_sigma = load()
    peer = doc["peer"]
    code1_fit = fit(make_nll(obs, sig, b1, b2, stat_sigma, code1))
    code1_fit["max_abs_bestfit_difference_to_peer"] = float(np.max(np.abs(np.array(code1_fit["bestfit"]) -
                                                                           np.array(peer["bestfit"]))))
    code1_fit["twice_nll_peer"] = peer["twice_nll"]
    out = {
        "source": "histfactory-xml/xmlimport_input/expected/example.json (workspace, first measurement)",
        "parameter_names": NAMES,
        "held": [NAMES[i] for i in HELD],
        "normsys_code1": code1_fit,
        "normsys_code4": fit(make_nll(obs, sig, b1, b2, stat_sigma, code4)),
    }
    out_path = os.path.join(ROOT, "tests", "cli", "golden", "fixed_parameters", "xmlimport_input_uncertainties.json")
    with open(out_path, "w") as f:
        json.dump(out, f, indent=2)
        f.write("\n")
    print(json.dumps(out, indent=2))


if __name__ == "__main__":
    main()
