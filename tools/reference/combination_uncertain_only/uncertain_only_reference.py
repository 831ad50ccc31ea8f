"""Reference numbers for combinations whose statistical covariance is singular.

Writes uncertain_only_reference.json beside this script: combinations in which
some or all measurements carry no statistical error, so that their whole error
is a systematic whose size is itself uncertain (error on error), with the
maximum-likelihood estimate and the ends of the profile-likelihood interval at
level 0.68. Each case is stored as the combination's input (values,
stat_covariance, systematics with magnitudes, corr and error_on_error) and its
numbers.

The model is the gamma-variance model of G. Cowan, "Statistical models with
uncertain error parameters", EPJC 79 (2019) 133, written as in that paper with
one nuisance parameter per measurement a systematic acts on:

    y = mu + A theta + e,   e ~ N(0, V_stat).

A systematic with magnitudes m acts on the measurements J where m_i != 0; its
thetas are theta_i, i in J, with design columns m_i e_i and correlation
C[J, J] (a C[J, J] of ones is one theta shared by J, design column m). An
uncertain systematic g (error on error eps_g) has auxiliary measurements
u_g = 0 of its thetas, u_g ~ N(theta_g, w_g C_g), and an estimate s_g^2 = 1 of
the variance scale w_g that is gamma distributed with shape
alpha_g = 1/(4 eps_g^2) and mean w_g; one without error on error is an
ordinary Gaussian nuisance (w fixed at 1). The negative log-likelihood is

    1/2 e' V_stat^-1 e + sum_g [theta_g' C_g^-1 theta_g / (2 w_g)
                                + (k_g/2 + alpha_g) ln w_g + alpha_g / w_g].

A measurement with zero statistical variance fixes its residual to 0:
y_Z = mu + A_Z theta exactly. The script eliminates these constraints
explicitly, theta = pinv(A_Z) (y_Z - mu) + N w with N a basis of the null
space of A_Z, and minimises over the free coordinates w and ln w_g with
scipy's BFGS from many starting points, keeping the best. The profile at
fixed mu is that minimisation; the estimate is the minimum of the profile
(scipy's Brent search) and the interval ends are where the profile rises by
q/2 (q the chi-square(1) quantile of 0.68), found with brentq.

Where every measurement's error is its own uncertain systematic (no
statistical error), the profile has Cowan's closed form

    -2 ln L(mu) = sum_i (1 + 1/(2 eps_i^2)) ln(1 + 2 eps_i^2 (y_i - mu)^2 / s_i^2)

(up to a constant, which the goodness of fit chi2 leaves out: it is
-2 ln L at the estimate less its value for the saturated model, whose
residuals and thetas are 0); the script checks the minimisation against it
and records both.

Cases:
- "basic": four measurements, no statistical error, each with its own
  uncertain systematic (error on error 0.2 to 0.5): Cowan's basic case.
- "single": one measurement of that kind.
- "mixed": three measurements, only the second with a statistical error, each
  with its own uncertain systematic, and a fully correlated ordinary
  systematic on all three.
- "blue": two measurements, no statistical error, each with its own
  systematic without error on error: the covariance-weighted mean.
- "partial": three measurements with statistical errors and an uncertain
  systematic acting on the first two only (correlation 0.5 between them).

Run from the repository root with Debian's python3 (python3-scipy,
python3-numpy):
  /usr/bin/python3 tools/reference/combination_uncertain_only/uncertain_only_reference.py
"""
import json
import os

import numpy as np
from scipy import linalg, optimize, stats

CI_LEVEL = 0.68
Q = float(stats.chi2.ppf(CI_LEVEL, 1))
RNG = np.random.default_rng(20190133)


class Model:
    def __init__(self, case):
        self.y = np.array(case["values"], dtype=float)
        self.n = n = len(self.y)
        self.stat = np.array(case["stat_covariance"], dtype=float)
        self.groups = []
        columns = []
        for s in case["systematics"]:
            m = np.array(s["magnitudes"], dtype=float)
            c = np.array(s["corr"], dtype=float)
            support = [i for i in range(n) if m[i] != 0.0]
            cj = c[np.ix_(support, support)]
            if len(support) > 1 and np.all(cj == 1.0):
                columns.append(m.copy())
                cg = np.ones((1, 1))
            else:
                for i in support:
                    col = np.zeros(n)
                    col[i] = m[i]
                    columns.append(col)
                cg = cj
            self.groups.append({"k": cg.shape[0], "cinv": np.linalg.inv(cg), "eps": s["error_on_error"]})
        self.a = np.array(columns).T  # n x K
        self.k = self.a.shape[1]
        diag = np.diag(self.stat)
        self.zero = [i for i in range(n) if diag[i] == 0.0]
        self.rows = [i for i in range(n) if diag[i] != 0.0]
        if self.zero:
            az = self.a[self.zero, :]
            assert np.linalg.matrix_rank(az) == len(self.zero), "a constraint that cannot be met"
            self.base = np.linalg.pinv(az)
            self.null = linalg.null_space(az)
        else:
            self.base = np.zeros((self.k, 0))
            self.null = np.eye(self.k)
        self.n_w = self.null.shape[1]
        self.n_log = sum(1 for g in self.groups if g["eps"] > 0)
        if self.rows:
            self.stat_inv = np.linalg.inv(self.stat[np.ix_(self.rows, self.rows)])

    def nll(self, mu, params):
        w, logs = params[: self.n_w], params[self.n_w:]
        theta = self.base @ (self.y[self.zero] - mu) + self.null @ w
        e = self.y - mu - self.a @ theta
        value = 0.0
        if self.rows:
            er = e[self.rows]
            value += 0.5 * er @ self.stat_inv @ er
        at, li = 0, 0
        for g in self.groups:
            t = theta[at: at + g["k"]]
            at += g["k"]
            quad = t @ g["cinv"] @ t
            if g["eps"] > 0:
                lw = logs[li]
                li += 1
                alpha = 1.0 / (4.0 * g["eps"] ** 2)
                value += quad / (2.0 * np.exp(lw)) + (g["k"] / 2.0 + alpha) * lw + alpha * np.exp(-lw)
            else:
                value += quad / 2.0
        return value

    def saturated(self):
        """The minimum of the constraint terms over w_g at thetas 0: the
        saturated model, from which the goodness of fit is measured."""
        total = 0.0
        for g in self.groups:
            if g["eps"] > 0:
                alpha = 1.0 / (4.0 * g["eps"] ** 2)
                big_k = g["k"] / 2.0 + alpha
                total += big_k * np.log(alpha / big_k) + big_k
        return total

    def profile(self, mu, starts=10):
        """The minimum over the free coordinates at fixed mu, from many starts."""
        dim = self.n_w + self.n_log
        if dim == 0:
            return self.nll(mu, np.zeros(0))
        best = None
        for s in range(starts):
            x0 = np.zeros(dim) if s == 0 else np.concatenate(
                [RNG.normal(0.0, 2.0, self.n_w), RNG.normal(0.0, 1.0, self.n_log)])
            r = optimize.minimize(lambda p: self.nll(mu, p), x0, method="BFGS", options={"gtol": 1e-11})
            r = optimize.minimize(lambda p: self.nll(mu, p), r.x, method="BFGS", options={"gtol": 1e-12})
            if best is None or r.fun < best.fun:
                best = r
        return float(best.fun)


def solve(case):
    model = Model(case)
    y = model.y
    width = max(float(np.ptp(y)), 0.5) / 2
    grid = np.linspace(float(np.mean(y)) - 4 * width, float(np.mean(y)) + 4 * width, 41)
    values = [model.profile(m) for m in grid]
    i = int(np.argmin(values))
    assert 0 < i < 40
    r = optimize.minimize_scalar(model.profile, bracket=(grid[i - 1], grid[i], grid[i + 1]), tol=1e-12)
    mu_hat, f_min = float(r.x), float(r.fun)
    target = f_min + Q / 2.0
    ends = {}
    for side, sign in (("lower", -1.0), ("upper", 1.0)):
        far = mu_hat + sign * width
        while model.profile(far) < target:
            far += sign * width
        ends[side] = optimize.brentq(lambda m: model.profile(m) - target, *sorted((mu_hat, far)), xtol=1e-13,
                                     rtol=1e-14)
    return {"mu_hat": mu_hat, "lower": ends["lower"], "upper": ends["upper"], "chi2": 2.0 * (f_min - model.saturated())}


def closed_form(case):
    y = np.array(case["values"], dtype=float)
    s = np.array([max(syst["magnitudes"]) for syst in case["systematics"]])
    e = np.array([syst["error_on_error"] for syst in case["systematics"]])

    def m2lnl(mu):
        return float(np.sum((1 + 1 / (2 * e ** 2)) * np.log1p(2 * e ** 2 * (y - mu) ** 2 / s ** 2)))

    grid = np.linspace(y.min(), y.max(), 401) if len(y) > 1 else y
    start = float(grid[int(np.argmin([m2lnl(m) for m in grid]))])
    r = optimize.minimize_scalar(m2lnl, bracket=(start - 0.01, start, start + 0.01), tol=1e-13)
    mu_hat, f_min = float(r.x), float(r.fun)
    ends = []
    for far in (y.min() - 50 * s.max(), y.max() + 50 * s.max()):
        ends.append(optimize.brentq(lambda m: m2lnl(m) - f_min - Q, *sorted((mu_hat, far)), xtol=1e-13, rtol=1e-14))
    return {"mu_hat": mu_hat, "lower": ends[0], "upper": ends[1], "chi2": f_min}


def own_systematics(magnitudes, eps):
    """One systematic per measurement, acting on it alone (identity correlation)."""
    n = len(magnitudes)
    out = []
    for i, (m, e) in enumerate(zip(magnitudes, eps)):
        out.append({"name": f"s{i}", "magnitudes": [m if j == i else 0.0 for j in range(n)],
                    "corr": np.eye(n).tolist(), "error_on_error": e})
    return out


def zeros(n):
    return np.zeros((n, n)).tolist()


cases = {
    "basic": {"values": [10.2, 11.3, 10.8, 12.6], "stat_covariance": zeros(4),
              "systematics": own_systematics([0.5, 0.7, 0.4, 0.9], [0.2, 0.3, 0.4, 0.5])},
    "single": {"values": [4.2], "stat_covariance": zeros(1), "systematics": own_systematics([0.6], [0.3])},
    "mixed": {"values": [5.1, 5.9, 5.4], "stat_covariance": [[0.0, 0.0, 0.0], [0.0, 0.16, 0.0], [0.0, 0.0, 0.0]],
              "systematics": own_systematics([0.3, 0.2, 0.5], [0.4, 0.3, 0.25])
              + [{"name": "common", "magnitudes": [0.2, 0.2, 0.2], "corr": np.ones((3, 3)).tolist(),
                  "error_on_error": 0.0}]},
    "blue": {"values": [3.0, 3.6], "stat_covariance": zeros(2), "systematics": own_systematics([0.3, 0.4], [0.0, 0.0])},
    "partial": {"values": [7.0, 7.9, 7.3], "stat_covariance": [[0.09, 0.0, 0.0], [0.0, 0.16, 0.0], [0.0, 0.0, 0.25]],
                "systematics": [{"name": "pair", "magnitudes": [0.4, 0.6, 0.0],
                                 "corr": [[1.0, 0.5, 0.0], [0.5, 1.0, 0.0], [0.0, 0.0, 1.0]],
                                 "error_on_error": 0.4}]},
}

out = {"ci_level": CI_LEVEL, "q": Q}
for name, case in cases.items():
    entry = dict(case)
    if name == "blue":
        # No error on error: the covariance-weighted mean of the total covariance.
        y = np.array(case["values"])
        p = np.linalg.inv(np.diag(np.array([0.3, 0.4]) ** 2))
        u = np.ones(2)
        mu, sigma = float(u @ p @ y / (u @ p @ u)), float(np.sqrt(1 / (u @ p @ u)))
        z = float(stats.norm.ppf((1 + CI_LEVEL) / 2))
        r = y - mu
        entry.update({"mu_hat": mu, "lower": mu - z * sigma, "upper": mu + z * sigma, "chi2": float(r @ p @ r)})
    else:
        entry.update(solve(case))
    if name in ("basic", "single"):
        cf = closed_form(case)
        for key in ("mu_hat", "lower", "upper", "chi2"):
            assert abs(cf[key] - entry[key]) < 1e-7, (name, key, cf[key], entry[key])
        entry["closed_form"] = cf
    out[name] = entry
    print(name, {k: entry[k] for k in ("mu_hat", "lower", "upper", "chi2")})

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "uncertain_only_reference.json"), "w") as f:
    json.dump(out, f, indent=1)
    f.write("\n")
