#!/usr/bin/python3
"""Reference minima of the one-sided kink fixture
(tests/cli/fixtures/kink_uncertainty/one_sided.json) with its counts in three
scales, written to tests/cli/golden/fit_units/one_sided_scales.json.

Run by hand from the repository root with Debian's interpreter and packages
(python3-mpmath, python3-numpy):

    /usr/bin/python3 tools/reference/fit_units/one_sided_scales.py

The counts scale k multiplies every observed count and every sample yield
(k = 1e-6, 1, 1e3, 1e6); the signal strength mu and the two NormSys parameters
ns_up (hi 1.12 / 1.08, lo 1.0: one-sided) and ns_sym keep their meaning.
The likelihood, written from the model's definition:

    NLL = sum_b [nu_b - n_b ln nu_b + lgamma(n_b + 1)]
          + sum_{a in ns_up, ns_sym} [a^2 / 2 + ln(2 pi) / 2],
    nu_b = mu s_b + B_b f_up(ns_up) f_sym(ns_sym),

with the NormSys factors f under the piecewise exponential (code1,
`--interp-defaults pyhf`: hi^a for a >= 0, lo^-a below) and under the
polynomial of degree six inside |a| < 1 matched in value, slope and
curvature to the exponentials outside (code4, `--interp-defaults root`).
The NLL at k = 1e6 is a sum of terms of 1e9 that cancel to 1e5, so the
minima are found in 50-digit arithmetic (mpmath): Newton steps on the
Hessian of numerical derivatives at that precision, halved until the NLL
does not rise. Uncertainties are the square roots of the diagonal of the
inverse Hessian over the free parameters.

Cases: ns_up held at 0 (code1 and code4), and ns_up free under code4. Under
code1 a free ns_up has its minimum on its kink at 0 (the NLL rises to the
right, and to the left only the constraint a^2 / 2 acts), so that fit's
minimum is the held one; the script checks the rise to the right.
A signal in another unit (yields times u, mu's bounds divided by u) has
the same minimum with mu divided by u.
"""

import json
import os

import mpmath as mp

mp.mp.dps = 50

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..", "..")
FIXTURE = os.path.join(ROOT, "tests", "cli", "fixtures", "kink_uncertainty", "one_sided.json")
OUT = os.path.join(ROOT, "tests", "cli", "golden", "fit_units", "one_sided_scales.json")
COUNTS = [1e-6, 1.0, 1e3, 1e6]
NAMES = ["mu", "ns_up", "ns_sym"]

# Rows: value, slope and curvature of 1 + sum_i c_i a^i at a = 1 and a = -1.
CODE4 = mp.matrix([[1, 1, 1, 1, 1, 1], [-1, 1, -1, 1, -1, 1], [1, 2, 3, 4, 5, 6], [1, -2, 3, -4, 5, -6],
                   [0, 2, 6, 12, 20, 30], [0, 2, -6, 12, -20, 30]])


def normsys(code, hi, lo):
    hi, lo = mp.mpf(hi), mp.mpf(lo)
    if code == 1:
        return lambda a: hi ** a if a >= 0 else lo ** (-a)
    rhs = mp.matrix([hi - 1, lo - 1, hi * mp.log(hi), -lo * mp.log(lo), hi * mp.log(hi) ** 2, lo * mp.log(lo) ** 2])
    c = mp.lu_solve(CODE4, rhs)

    def f(a):
        if a >= 1:
            return hi ** a
        if a <= -1:
            return lo ** (-a)
        return 1 + sum(c[i] * a ** (i + 1) for i in range(6))
    return f


def likelihood(ws, code, k):
    observed = {o["name"]: o["data"] for o in ws["observations"]}
    bins = []
    for ch in ws["channels"]:
        for b in range(len(observed[ch["name"]])):
            terms = []
            for s in ch["samples"]:
                factors = []
                for m in s["modifiers"]:
                    if m["type"] == "normfactor":
                        factors.append((NAMES.index(m["name"]), lambda v: v))
                    else:
                        factors.append((NAMES.index(m["name"]), normsys(code, m["data"]["hi"], m["data"]["lo"])))
                terms.append((mp.mpf(s["data"][b]) * k, factors))
            bins.append((mp.mpf(observed[ch["name"]][b]) * k, terms))

    def nll(x):
        t = mp.mpf(0)
        for n, terms in bins:
            nu = sum(y * mp.fprod(f(x[i]) for i, f in factors) for y, factors in terms)
            t += nu - n * mp.log(nu) + mp.loggamma(n + 1)
        return t + sum(x[i] ** 2 / 2 + mp.log(2 * mp.pi) / 2 for i in (1, 2))
    return nll


def minimum(nll, free):
    x = [mp.mpf(1), mp.mpf(0), mp.mpf(0)]

    def at(y):
        z = list(x)
        for i, j in enumerate(free):
            z[j] = y[i]
        return z

    def f(*y):
        return nll(at(list(y)))

    def order(*idx):
        o = [0] * len(free)
        for i in idx:
            o[i] += 1
        return tuple(o)

    y = [x[j] for j in free]
    for _ in range(200):
        g = mp.matrix([mp.diff(f, y, order(i)) for i in range(len(y))])
        h = mp.matrix(len(y), len(y))
        for i in range(len(y)):
            for j in range(i, len(y)):
                h[i, j] = h[j, i] = mp.diff(f, y, order(i, j))
        step = mp.lu_solve(h, g)
        t, f0 = mp.mpf(1), f(*y)
        while f(*[y[i] - t * step[i] for i in range(len(y))]) > f0 + mp.mpf(10) ** -40:
            t /= 2
        y = [y[i] - t * step[i] for i in range(len(y))]
        if mp.norm(step) * t < mp.mpf(10) ** -30:
            break
    cov = h ** -1
    unc = [mp.mpf(0)] * 3
    for i, j in enumerate(free):
        unc[j] = mp.sqrt(cov[i, i])
    return at(y), f(*y), unc


def main():
    ws = json.load(open(FIXTURE))
    fits = []
    for code, interp, held in ((1, "pyhf", True), (4, "root", True), (4, "root", False)):
        for k in COUNTS:
            nll = likelihood(ws, code, k)
            x, f, unc = minimum(nll, [0, 2] if held else [0, 1, 2])
            if code == 1:
                d = mp.mpf(10) ** -20
                assert nll([x[0], d, x[2]]) > f, "code1: the NLL must rise to the right of the kink"
            fits.append({"interp": interp, "ns_up_held": held, "counts": k, "nll": float(f),
                         "bestfit": [float(v) for v in x], "uncertainties": [float(u) for u in unc]})
    doc = {"script": "tools/reference/fit_units/one_sided_scales.py",
           "fixture": "tests/cli/fixtures/kink_uncertainty/one_sided.json",
           "parameter_names": NAMES, "fits": fits}
    with open(OUT, "w") as out:
        json.dump(doc, out, indent=2)
        out.write("\n")


if __name__ == "__main__":
    main()
