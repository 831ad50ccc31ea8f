"""Reference numbers for the error-on-error combination written in any unit.

Writes gvm_scale_reference.json beside this script: two combinations with
uncertain systematics (error_on_error > 0), their maximum-likelihood estimate,
the ends of the profile-likelihood interval at level 0.68 and the
goodness-of-fit chi2, at 40 significant digits with mpmath.

The likelihood is the gamma-variance model of G. Cowan, EPJC 79 (2019) 133,
with the variance scale v_s of each uncertain systematic s profiled in closed
form (the minimum over v of (k_s/2 + c_s) ln v + (|z|^2/2 + c_s)/v, with
c_s = 1/(4 eps_s^2)):

    -ln L(mu, theta) = 1/2 r' W r + sum_s K_s ln(1 + 2 eps_s^2 theta_s' C_s^+ theta_s),
    r = y - mu - sum_s m_s * theta_s,   K_s = (k_s + 1/(2 eps_s^2)) / 2,

written here in the per-measurement thetas (no eigen-decomposition): a
systematic with a full-rank correlation C_s has k_s = n thetas, one whose
correlation is all ones has a single theta shared by every measurement
(k_s = 1, theta' C^+ theta = t^2). W is the inverse of the statistical
covariance plus the fixed systematics, and chi2 = 2 min(-ln L). The minimum
is found by Newton's method from numpy's least-squares start, the profile at
fixed mu by Newton over the thetas, and each interval end, where the profile
rises by q/2 (q the chi-square(1) quantile of 0.68, from scipy), by Newton's
method in mu on the profile (whose slope is the partial derivative in mu at
the profiled thetas); "half_width" is half the width of that interval and
"sigma", the standard error, half the width of the one where the profile
rises by 1/2 (68.27%).

- "ill_conditioned": the four measurements near 5 of blue_scale_reference.py
  (total covariance condition number ~3e9), both systematics uncertain
  (error_on_error 0.3 on the fully correlated one, 0.5 on the other).
- "outside_radius": three measurements in tension with a strongly uncertain
  correlated systematic (error_on_error 0.6) and a fixed one, whose profiled
  thetas lie outside the validity radius of the perturbative expansion.

Run from the repository root with Debian's python3 (python3-mpmath,
python3-scipy, python3-numpy):
  /usr/bin/python3 tools/reference/combination_scale/gvm_scale_reference.py
"""
import json
import os

import mpmath as mp
import numpy as np
from scipy import stats

mp.mp.dps = 40
CI_LEVEL = 0.68


class Model:
    def __init__(self, case):
        self.n = n = len(case["values"])
        self.y = mp.matrix([mp.mpf(v) for v in case["values"]])
        fixed = mp.matrix(case["stat_covariance"])
        self.blocks = []  # (design columns n x k, penalty matrix k x k, K, eps)
        for s in case["systematics"]:
            m = [mp.mpf(x) for x in s["magnitudes"]]
            c = mp.matrix(s["corr"])
            eps = mp.mpf(s["error_on_error"])
            if eps > 0:
                if all(c[i, j] == 1 for i in range(n) for j in range(n)):
                    design, penalty = mp.matrix([[m[i]] for i in range(n)]), mp.matrix([[1]])
                else:
                    design, penalty = mp.diag(m), c ** -1
                k = design.cols
                self.blocks.append((design, penalty, (k + 1 / (2 * eps ** 2)) / 2, eps))
            else:
                for i in range(n):
                    for j in range(n):
                        fixed[i, j] += m[i] * c[i, j] * m[j]
        self.w = fixed ** -1
        self.k = sum(b[0].cols for b in self.blocks)

    def split(self, theta):
        out, at = [], 0
        for design, penalty, kk, eps in self.blocks:
            out.append(mp.matrix([theta[at + j] for j in range(design.cols)]))
            at += design.cols
        return out

    def residual(self, mu, theta):
        r = self.y - mu * mp.ones(self.n, 1)
        for (design, _, _, _), t in zip(self.blocks, self.split(theta)):
            r -= design * t
        return r

    def nll(self, mu, theta):
        r = self.residual(mu, theta)
        v = (r.T * self.w * r)[0] / 2
        for (_, penalty, kk, eps), t in zip(self.blocks, self.split(theta)):
            v += kk * mp.log(1 + 2 * eps ** 2 * (t.T * penalty * t)[0])
        return v

    def derivatives(self, mu, theta):
        """Gradient and Hessian in (mu, theta)."""
        dim = 1 + self.k
        a = mp.zeros(self.n, dim)  # r = y - a x
        for i in range(self.n):
            a[i, 0] = 1
        at = 1
        for design, _, _, _ in self.blocks:
            for i in range(self.n):
                for j in range(design.cols):
                    a[i, at + j] = design[i, j]
            at += design.cols
        r = self.residual(mu, theta)
        g = -(a.T * self.w * r)
        h = a.T * self.w * a
        at = 1
        for (design, penalty, kk, eps), t in zip(self.blocks, self.split(theta)):
            pt = penalty * t
            one_plus = 1 + 2 * eps ** 2 * (t.T * pt)[0]
            for i in range(design.cols):
                g[at + i] += kk * 4 * eps ** 2 * pt[i] / one_plus
                for j in range(design.cols):
                    h[at + i, at + j] += kk * (4 * eps ** 2 * penalty[i, j] / one_plus
                                               - 16 * eps ** 4 * pt[i] * pt[j] / one_plus ** 2)
            at += design.cols
        return g, h

    def newton(self, x, free):
        """Newton's method over the coordinates in `free` of x = (mu, theta)."""
        for _ in range(200):
            g, h = self.derivatives(x[0], x[1:])
            gs = mp.matrix([g[i] for i in free])
            hs = mp.matrix([[h[i, j] for j in free] for i in free])
            step = mp.lu_solve(hs, gs)
            for idx, i in enumerate(free):
                x[i] -= step[idx]
            if mp.norm(step) < mp.mpf(10) ** (-30) * (1 + mp.norm(x)):
                return x
        raise RuntimeError("Newton's method did not converge")

    def profile(self, mu, theta):
        x = [mp.mpf(mu)] + list(theta)
        x = self.newton(x, list(range(1, 1 + self.k)))
        g, _ = self.derivatives(x[0], x[1:])
        return self.nll(x[0], x[1:]), g[0], x[1:]


def solve(case):
    model = Model(case)
    # Start: the least-squares point with every theta at 0.
    wf = np.array(model.w.tolist(), dtype=float)
    yf = np.array([float(v) for v in model.y])
    u = np.ones(model.n)
    x = [mp.mpf((u @ wf @ yf) / (u @ wf @ u))] + [mp.mpf(0)] * model.k
    x = model.newton(x, list(range(1 + model.k)))
    mu_hat, theta_hat = x[0], x[1:]
    f_min = model.nll(mu_hat, theta_hat)
    q = mp.mpf(stats.chi2.ppf(CI_LEVEL, 1))
    # Approximate second derivative of the profile for the first guesses.
    _, h = model.derivatives(mu_hat, theta_hat)
    cov = (mp.matrix([[h[i, j] for j in range(1 + model.k)] for i in range(1 + model.k)])) ** -1

    def interval(q):
        width = mp.sqrt(cov[0, 0] * q)
        ends = {}
        for side, sign in (("lower", -1), ("upper", 1)):
            mu, theta = mu_hat + sign * width, list(theta_hat)
            for _ in range(100):
                f, slope, theta = model.profile(mu, theta)
                step = (f - f_min - q / 2) / slope
                mu -= step
                if abs(step) < mp.mpf(10) ** (-30) * (1 + abs(mu)):
                    break
            else:
                raise RuntimeError("interval end did not converge")
            ends[side] = mu
        return ends

    ends = interval(q)
    one_sigma = interval(mp.mpf(1))
    return {
        "ci_level": CI_LEVEL,
        "q": float(q),
        "mu_hat": float(mu_hat),
        "lower": float(ends["lower"]),
        "upper": float(ends["upper"]),
        "half_width": float((ends["upper"] - ends["lower"]) / 2),
        "sigma": float((one_sigma["upper"] - one_sigma["lower"]) / 2),
        "chi2": float(2 * f_min),
        "digits": {"mu_hat": mp.nstr(mu_hat, 25), "lower": mp.nstr(ends["lower"], 25),
                   "upper": mp.nstr(ends["upper"], 25), "chi2": mp.nstr(2 * f_min, 25)},
    }


def systematic(name, magnitudes, corr, error_on_error):
    return {"name": name, "magnitudes": magnitudes, "corr": corr, "error_on_error": error_on_error}


ill = {
    "values": [5.01, 5.010012, 5.009992, 5.010006],
    "stat_covariance": [[0.5e-10, 0.1e-10, 0.0, 0.0], [0.1e-10, 1.0e-10, 0.0, 0.0], [0.0, 0.0, 1.5e-10, 0.0],
                        [0.0, 0.0, 0.0, 2.0e-10]],
    "systematics": [
        systematic("common", [0.3, 0.3, 0.3, 0.3], [[1.0] * 4 for _ in range(4)], 0.3),
        systematic("partial", [1.0e-5, 2.0e-5, 1.5e-5, 0.5e-5],
                   [[1.0, 0.5, 0.2, 0.0], [0.5, 1.0, 0.3, 0.1], [0.2, 0.3, 1.0, 0.4], [0.0, 0.1, 0.4, 1.0]], 0.5),
    ],
}
outside = {
    "values": [10.0, 12.5, 9.0],
    "stat_covariance": [[0.25, 0.05, 0.0], [0.05, 0.36, 0.0], [0.0, 0.0, 0.16]],
    "systematics": [
        systematic("scale", [0.8, 1.0, 0.6], [[1.0, 0.5, 0.5], [0.5, 1.0, 0.5], [0.5, 0.5, 1.0]], 0.6),
        systematic("model", [0.3, 0.4, 0.5], [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]], 0.0),
    ],
}

out = {}
for name, case in [("ill_conditioned", ill), ("outside_radius", outside)]:
    out[name] = dict(case)
    out[name].update(solve(case))
here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "gvm_scale_reference.json"), "w") as f:
    json.dump(out, f, indent=1)
    f.write("\n")
