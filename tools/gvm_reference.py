"""Independent reference numbers of the gamma-variance (error-on-error)
combination, for the measurement-combination tests. Run from the repository
root with Debian's python3-scipy (1.10):

    /usr/bin/python3 tools/gvm_reference.py

Writes tests/combination/reference/gvm_reference.json. The tests
need neither Python nor this script.

The likelihood is coded here from G. Cowan, EPJC 79 (2019) 133, with the
variance of each uncertain systematic profiled analytically (the form of
Canonero and Cowan, EPJC 85 (2025), for a correlated systematic):

    -ln L(mu, z) = 1/2 r' W r + sum_s K_s ln(1 + 2 eps_s^2 z_s' z_s),
    theta_s = u_s + F_s z_s,   r = y - mu - sum_s Gamma_s * theta_s,
    K_s = (N_s + 1/(2 eps_s^2)) / 2,

with F_s the N_s columns sqrt(lambda) v of the eigenpairs of the correlation
C_s with lambda > 1e-10 (so z_s' z_s = (theta_s - u_s)' C_s^-1 (theta_s - u_s)
at full rank, and a fully correlated source has one nuisance parameter), and
W the inverse of the statistical covariance plus the fixed systematics. The
minimum is found with L-BFGS-B from scipy, the profile at fixed mu by the same
minimiser over the z, and the interval ends, where the profile rises by q/2
(q the chi-square(1) quantile of the level), with brentq; the standard error
is half the width of the interval where it rises by 1/2 (68.27%). The
closed-form covariance-weighted estimates (BLUE) are computed directly.

A fixed systematic (error_on_error 0) is a Gaussian nuisance parameter
centred at its aux_mean: it moves every measurement by aux_mean times its
magnitude and adds m C m' to the covariance, so its BLUE is that of
y - aux_mean m ("fixed_aux_mean", with the same systematic at error_on_error
1e-4 beside it).
"""
import json

import numpy as np
import scipy
from scipy import optimize, stats

OUT = "tests/combination/reference/gvm_reference.json"


def blue(y, cov):
    p = np.linalg.inv(cov)
    u = np.ones(len(y))
    d = u @ p @ u
    mu = (u @ p @ y) / d
    r = y - mu
    return {"mu_hat": float(mu), "sigma": float(np.sqrt(1.0 / d)), "chi2": float(r @ p @ r),
            "weights": [float(w) for w in (p @ u) / d]}


class Gvm:
    def __init__(self, y, stat, systematics):
        self.y = np.asarray(y, float)
        self.n = len(y)
        fixed = np.asarray(stat, float).copy()
        self.unc = []
        for s in systematics:
            m = np.asarray(s["magnitudes"], float)
            c = np.asarray(s["corr"], float)
            if s.get("error_on_error", 0.0) > 0.0:
                lam, vec = np.linalg.eigh(c)
                keep = lam > 1e-10
                f = vec[:, keep] * np.sqrt(lam[keep])
                self.unc.append((m, f, s["error_on_error"], s.get("aux_mean", 0.0)))
            else:
                fixed += np.outer(m, m) * c
                self.y = self.y - s.get("aux_mean", 0.0) * m
        self.w = np.linalg.inv(fixed)
        self.sizes = [f.shape[1] for (_, f, _, _) in self.unc]
        self.total = np.asarray(stat, float) + sum(np.outer(np.asarray(s["magnitudes"]), np.asarray(s["magnitudes"]))
                                                   * np.asarray(s["corr"]) for s in systematics)

    def nll(self, mu, z):
        r = self.y - mu
        blocks, at = [], 0
        for (m, f, eps, u), k in zip(self.unc, self.sizes):
            zs = z[at:at + k]
            blocks.append((at, k, zs))
            r = r - m * (u + f @ zs)
            at += k
        wr = self.w @ r
        val = 0.5 * r @ wr
        gmu = -wr.sum()
        gz = np.zeros_like(z)
        for (m, f, eps, u), (at, k, zs) in zip(self.unc, blocks):
            q = zs @ zs
            kk = 0.5 * (k + 1.0 / (2.0 * eps * eps))
            arg = 1.0 + 2.0 * eps * eps * q
            val += kk * np.log1p(2.0 * eps * eps * q)
            gz[at:at + k] = -f.T @ (m * wr) + kk * 4.0 * eps * eps * zs / arg
        return val, gmu, gz

    def profile(self, mu, start=None):
        nt = sum(self.sizes)
        x0 = np.zeros(nt) if start is None else start

        def f(th):
            v, _, g = self.nll(mu, th)
            return v, g

        res = optimize.minimize(f, x0, jac=True, method="L-BFGS-B",
                                options={"ftol": 1e-15, "gtol": 1e-12, "maxiter": 20000, "maxcor": 30})
        return res.fun, res.x

    def fit(self, mu0):
        nt = sum(self.sizes)

        def f(x):
            v, gm, gt = self.nll(x[0], x[1:])
            return v, np.concatenate([[gm], gt])

        res = optimize.minimize(f, np.concatenate([[mu0], np.zeros(nt)]), jac=True, method="L-BFGS-B",
                                options={"ftol": 1e-15, "gtol": 1e-12, "maxiter": 20000, "maxcor": 30})
        return res.x[0], res.fun, res.x[1:]

    def interval(self, q, mu_hat, fmin, theta_hat, scale):
        target = fmin + q / 2.0

        def g(mu):
            return self.profile(mu, theta_hat)[0] - target

        ends = []
        for direction in (-1.0, 1.0):
            step = scale
            b = mu_hat + direction * step
            while g(b) < 0.0:
                step *= 2.0
                b = mu_hat + direction * step
            ends.append(optimize.brentq(g, mu_hat, b, xtol=1e-13, rtol=1e-14, maxiter=500))
        return min(ends), max(ends)


def gvm_case(name, y, stat, systematics, ci_level):
    model = Gvm(y, stat, systematics)
    b = blue(np.asarray(y, float), model.total)
    mu_hat, fmin, theta_hat = model.fit(b["mu_hat"])
    # A second, profiled polish of mu: the one-dimensional minimum of the profile.
    res = optimize.minimize_scalar(lambda mu: model.profile(mu, theta_hat)[0],
                                   bracket=(mu_hat - 0.1 * b["sigma"], mu_hat + 0.1 * b["sigma"]),
                                   tol=1e-12)
    if res.fun < fmin:
        mu_hat, fmin = float(res.x), float(res.fun)
        theta_hat = model.profile(mu_hat, theta_hat)[1]
    q = float(stats.chi2.ppf(ci_level, 1))
    lo, hi = model.interval(q, mu_hat, fmin, theta_hat, b["sigma"])
    lo1, hi1 = model.interval(1.0, mu_hat, fmin, theta_hat, b["sigma"])
    return {"name": name, "values": list(map(float, y)), "stat_covariance": [list(map(float, r)) for r in stat],
            "systematics": systematics, "ci_level": ci_level, "q": q, "mu_hat": float(mu_hat),
            "lower": float(lo), "upper": float(hi), "standard_error": float((hi1 - lo1) / 2.0),
            "profiled_nll_min": float(fmin), "blue": b}


def toy(rho, eps):
    corr = [[1.0, rho], [rho, 1.0]]
    return gvm_case(f"toy_rho{rho}_eps{eps}", [1.5, -1.5], [[1.0, 0.0], [0.0, 1.0]],
                    [{"name": "syst", "magnitudes": [0.5, 1.0], "corr": corr, "error_on_error": eps}], 0.68)


def synthetic_case():
    # Eight measurements, one fixed and two uncertain systematics (one with a
    # non-zero aux_mean), correlated statistics: a realistic size for the
    # solvers, drawn once from a fixed seed.
    rng = np.random.default_rng(20240715)
    n = 8
    sd = rng.uniform(0.3, 1.2, n)
    a = rng.normal(size=(n, n))
    c = a @ a.T + n * np.eye(n)
    cs = c / np.sqrt(np.outer(np.diag(c), np.diag(c)))
    stat = np.outer(sd, sd) * cs
    y = 172.5 + rng.normal(0.0, 1.0, n)

    def corr(rho):
        return [[1.0 if i == j else rho ** abs(i - j) for j in range(n)] for i in range(n)]

    systematics = [
        {"name": "jes", "magnitudes": list(map(float, rng.uniform(0.2, 0.8, n))), "corr": corr(0.6),
         "error_on_error": 0.3, "aux_mean": 0.0},
        {"name": "model", "magnitudes": list(map(float, rng.uniform(0.1, 0.6, n))), "corr": corr(0.3),
         "error_on_error": 0.5, "aux_mean": 0.1},
        {"name": "lumi", "magnitudes": list(map(float, rng.uniform(0.1, 0.3, n))), "corr": corr(0.9),
         "error_on_error": 0.0, "aux_mean": 0.0},
    ]
    return gvm_case("synthetic_8x3", list(map(float, y)), [list(map(float, r)) for r in stat], systematics, 0.68)


def top_mass_like_case(eps, n_uncertain):
    # 15 measurements near 172.5 GeV with statistical errors from 0.2 to 3 GeV
    # and 20 systematic sources of 0.05 to 0.8 GeV correlated between 0 and 1
    # (measurements of the same parity share rho, the others half of it), the
    # shape of the 7-8 TeV top-quark mass combinations; synthetic, not the
    # published inputs. The first n_uncertain sources get error_on_error eps;
    # source 4 is fully correlated within each parity (rank 2).
    n, k = 15, 20
    y = [172.5 + 0.6 * np.sin(2.3 * i + 0.4) for i in range(n)]
    stat = np.diag([(0.2 + 2.8 * np.sin(0.7 * i + 1.1) ** 2) ** 2 for i in range(n)])
    systematics = []
    for s in range(k):
        rho = (s % 5) / 4.0
        corr = [[1.0 if i == j else (rho if i % 2 == j % 2 else 0.5 * rho) for j in range(n)] for i in range(n)]
        mags = [0.05 + 0.75 * np.cos(1.3 * i * (s + 1) + 0.2) ** 2 for i in range(n)]
        systematics.append({"name": f"syst{s:02d}", "magnitudes": list(map(float, mags)), "corr": corr,
                            "error_on_error": eps if s < n_uncertain else 0.0, "aux_mean": 0.0})
    return gvm_case(f"top_mass_like_eps{eps}_x{n_uncertain}", list(map(float, y)),
                    [list(map(float, r)) for r in stat], systematics, 0.68)


def aux_mean_case(reverse):
    # Three measurements, one uncertain systematic whose auxiliary measurement
    # is not centred at 0, and a fixed one; the same input in reversed order
    # must give the same combination.
    y = [5.3, 4.6, 5.05]
    stat = [[0.09, 0.01, 0.0], [0.01, 0.16, 0.02], [0.0, 0.02, 0.04]]
    systematics = [
        {"name": "model", "magnitudes": [0.2, 0.35, 0.1], "corr": [[1.0, 0.5, 0.2], [0.5, 1.0, 0.4], [0.2, 0.4, 1.0]],
         "error_on_error": 0.4, "aux_mean": 0.6},
        {"name": "lumi", "magnitudes": [0.05, 0.05, 0.05], "corr": [[1.0, 1.0, 1.0]] * 3,
         "error_on_error": 0.0, "aux_mean": 0.0},
    ]
    name = "aux_mean_3"
    if reverse:
        order = [2, 1, 0]
        y = [y[i] for i in order]
        stat = [[stat[i][j] for j in order] for i in order]
        systematics = [dict(s, magnitudes=[s["magnitudes"][i] for i in order],
                            corr=[[s["corr"][i][j] for j in order] for i in order]) for s in systematics]
        name += "_reversed"
    return gvm_case(name, y, stat, systematics, 0.68)


def small_eps_case(eps):
    # Three correlated measurements near 5 with one systematic of small
    # error_on_error: the result tends to the closed form (BLUE with the
    # systematic at its nominal size) as eps -> 0.
    y = [5.05, 4.98, 5.02]
    stat = [[0.0025, 0.0005, 0.0], [0.0005, 0.0036, 0.0], [0.0, 0.0, 0.0016]]
    systematics = [{"name": "scale", "magnitudes": [0.03, 0.04, 0.02],
                    "corr": [[1.0, 0.6, 0.3], [0.6, 1.0, 0.5], [0.3, 0.5, 1.0]], "error_on_error": eps,
                    "aux_mean": 0.0}]
    return gvm_case(f"small_eps_{eps:g}", y, stat, systematics, 0.68)


def fixed_aux_mean_cases():
    # Three measurements with a fixed systematic centred at 1.6 and another
    # at 0: the closed form with the shift, and the same input with
    # error_on_error 1e-4 on the first, which must give nearly the same.
    y = [1.10, 0.95, 1.02]
    stat = [[0.010, 0.002, 0.0], [0.002, 0.012, 0.0], [0.0, 0.0, 0.008]]

    def systematics(eps):
        return [
            {"name": "calib", "magnitudes": [0.03, 0.02, 0.04], "corr": [[1.0, 0.5, 0.3], [0.5, 1.0, 0.4],
                                                                         [0.3, 0.4, 1.0]],
             "error_on_error": eps, "aux_mean": 1.6},
            {"name": "lumi", "magnitudes": [0.02, 0.02, 0.02], "corr": [[1.0, 1.0, 1.0]] * 3,
             "error_on_error": 0.0, "aux_mean": 0.0},
        ]
    model = Gvm(y, stat, systematics(0.0))
    closed = dict(blue(model.y, model.total), values=y, stat_covariance=stat, systematics=systematics(0.0),
                  unshifted=blue(np.asarray(y, float), model.total))
    return {"closed_form": closed, "gvm": gvm_case("fixed_aux_mean_eps1e-4", y, stat, systematics(1e-4), 0.68)}


def main():
    cases = [toy(rho, eps) for rho in (0.0, 0.75, 1.0) for eps in (0.1, 0.3, 0.6)]
    cases.append(synthetic_case())
    cases.append(top_mass_like_case(0.2, 6))
    cases.append(top_mass_like_case(0.5, 3))
    closed = {
        "lyons_two": blue(np.array([10.0, 11.0]), np.array([[1.0, 1.8], [1.8, 4.0]])),
        "toy_identity": blue(np.array([1.5, -1.5]), np.diag([1.25, 2.0])),
        "toy_rho075": blue(np.array([1.5, -1.5]), np.array([[1.25, 0.375], [0.375, 2.0]])),
        "toy_full": blue(np.array([1.5, -1.5]), np.array([[1.25, 0.5], [0.5, 2.0]])),
    }
    edge = [aux_mean_case(False), aux_mean_case(True)] + [small_eps_case(e) for e in (1e-3, 1e-5, 1e-8)]
    wide = gvm_case("toy_rho0.75_eps0.3_at_0.95", [1.5, -1.5], [[1.0, 0.0], [0.0, 1.0]],
                    [{"name": "syst", "magnitudes": [0.5, 1.0], "corr": [[1.0, 0.75], [0.75, 1.0]],
                      "error_on_error": 0.3}], 0.95)
    doc = {"generator": f"tools/gvm_reference.py with numpy {np.__version__}, scipy {scipy.__version__}",
           "closed_form": closed, "gvm": cases, "edge_cases": edge, "fixed_aux_mean": fixed_aux_mean_cases(),
           "level_0.95": wide}
    with open(OUT, "w") as f:
        json.dump(doc, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
