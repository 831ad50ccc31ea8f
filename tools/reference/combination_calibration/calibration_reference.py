"""Reference for the toy calibration of an error-on-error combination.

Writes calibration_reference.json beside this script: the mean of the
goodness-of-fit statistic q over toys of the gamma-variance model of
G. Cowan, EPJC 79 (2019) 133, as written: every toy draws the measurements
and, for every uncertain systematic, its quoted variance, which in the model
is an estimate of the true one, gamma distributed with mean the true
variance and relative standard deviation 2 eps. For comparison also the mean
over the same toys with the quoted variances held at the spec's (which
calibrates a model without uncertain errors).

The likelihood, with the variance of each uncertain systematic profiled in
closed form (z its coordinates along the correlation, theta = F z):

    -ln L(mu, z) = 1/2 r' W r + K ln(1 + 2 eps^2 z' z),
    r = y - mu - m * (F z),   K = (k + 1/(2 eps^2)) / 2,

with W the inverse of the statistical covariance plus the fixed systematic
and F F' = C; q = 2 min(-ln L), its saturated value being 0. The toys are
generated at the fit to the data: mu at its estimate and the true variance
at the bias-corrected estimate of the quoted one (Canonero, Brazzale and
Cowan, EPJC 83 (2023) 1100),

    s = (1 + 2 eps^2 (theta' C^-1 theta + tr(G C^-1))) / (1 + 2 eps^2 k),

G the covariance of theta with mu free in the Gaussian model at the profiled
variance tau = (1 + 2 eps^2 z'z) / (1 + 2 eps^2 k). Each toy: y = mu +
N(0, V0) + m * N(0, s C), the quoted variance g ~ Gamma(1 / (4 eps^2),
mean s), fitted with the magnitudes sqrt(g) m. Every minimum by Newton's
method on the exact gradient and Hessian from the least-squares start,
checked against scipy's L-BFGS-B. The Bartlett prediction of E[q] is
df + b_q with b_q = (k^2 + 2 k) eps^2 - b_mu_theta (Lawley), b_mu_theta =
eps^2 ((a^2 - 2 a2) / tau^2 + 4 a / tau), a = tr(G C^-1), a2 = tr((G C^-1)^2).

Run from the repository root with Debian's python3 (numpy, scipy):
  /usr/bin/python3 tools/reference/combination_calibration/calibration_reference.py
"""
import json
import os

import numpy as np
import scipy
from scipy import optimize

N_TOYS = 20000
SEED = 20260315

SPEC = {
    "schema_version": "tarvelin_measurement_combination_v0",
    "poi": "mu",
    "measurements": [{"name": "a", "value": 10.0}, {"name": "b", "value": 10.6}, {"name": "c", "value": 9.5}],
    "stat_covariance": [[0.09, 0.0, 0.0], [0.0, 0.16, 0.0], [0.0, 0.0, 0.1225]],
    "systematics": [
        {"name": "model", "magnitudes": [1.0, 1.2, 0.8], "corr": [[1.0, 0.3, 0.2], [0.3, 1.0, 0.4], [0.2, 0.4, 1.0]],
         "error_on_error": 0.3, "aux_mean": 0.0},
        {"name": "lumi", "magnitudes": [0.1, 0.1, 0.1], "corr": [[1.0, 1.0, 1.0]] * 3,
         "error_on_error": 0.0, "aux_mean": 0.0},
    ],
}


class Model:
    def __init__(self, spec):
        self.n = n = len(spec["measurements"])
        fixed = np.array(spec["stat_covariance"], float)
        for s in spec["systematics"]:
            m = np.array(s["magnitudes"], float)
            c = np.array(s["corr"], float)
            if s["error_on_error"] > 0.0:
                self.m, self.c, self.eps = m, c, s["error_on_error"]
            else:
                fixed = fixed + np.outer(m, m) * c
        self.v0 = fixed
        self.w = np.linalg.inv(fixed)
        self.f = np.linalg.cholesky(self.c)
        self.k = n
        self.kk = 0.5 * (self.k + 1.0 / (2.0 * self.eps ** 2))

    def design(self, scale):
        a = np.zeros((self.n, 1 + self.k))
        a[:, 0] = 1.0
        a[:, 1:] = (scale * self.m)[:, None] * self.f
        return a

    def nll(self, x, y, a):
        r = y - a @ x
        z = x[1:]
        e2 = 2.0 * self.eps ** 2
        arg = 1.0 + e2 * (z @ z)
        val = 0.5 * r @ self.w @ r + self.kk * np.log(arg)
        g = -a.T @ (self.w @ r)
        g[1:] += self.kk * 2.0 * e2 * z / arg
        h = a.T @ self.w @ a
        h[1:, 1:] += self.kk * (2.0 * e2 * np.eye(self.k) / arg - 4.0 * e2 ** 2 * np.outer(z, z) / arg ** 2)
        return val, g, h

    def fit(self, y, scale=1.0):
        a = self.design(scale)
        x = np.linalg.lstsq(np.vstack([a, np.hstack([np.zeros((self.k, 1)), np.eye(self.k)])]),
                            np.concatenate([y, np.zeros(self.k)]), rcond=None)[0]
        f, g, h = self.nll(x, y, a)
        for _ in range(200):
            try:
                step = np.linalg.solve(h, g)
            except np.linalg.LinAlgError:
                break
            t = 1.0
            while t > 1e-12:
                trial = x - t * step
                ft, gt, ht = self.nll(trial, y, a)
                if ft <= f:
                    break
                t *= 0.5
            if not ft <= f:
                break
            done = f - ft < 1e-15 * max(1.0, abs(f))
            x, f, g, h = trial, ft, gt, ht
            if done:
                break
        return x, f


def main():
    model = Model(SPEC)
    y_obs = np.array([m["value"] for m in SPEC["measurements"]], float)
    x_hat, f_hat = model.fit(y_obs)
    check = optimize.minimize(lambda x: model.nll(x, y_obs, model.design(1.0))[0], x_hat, method="L-BFGS-B",
                              jac=lambda x: model.nll(x, y_obs, model.design(1.0))[1],
                              options={"ftol": 1e-15, "gtol": 1e-12})
    assert check.fun >= f_hat - 1e-10
    mu_gen, z = x_hat[0], x_hat[1:]
    e2 = 2.0 * model.eps ** 2
    tau = (1.0 + e2 * (z @ z)) / (1.0 + e2 * model.k)
    theta = model.f @ z
    cinv = np.linalg.inv(model.c)
    d = np.diag(model.m)
    v = model.v0 + tau * d @ model.c @ d
    vinv = np.linalg.inv(v)
    u = np.ones(model.n)
    xx = tau * model.c
    h_fixed = xx - xx @ d @ vinv @ d @ xx
    vi = xx @ d @ vinv @ u
    g_free = h_fixed + np.outer(vi, vi) / (u @ vinv @ u)
    a1 = np.trace(g_free @ cinv)
    a2 = np.trace(g_free @ cinv @ g_free @ cinv)
    s = (1.0 + e2 * (theta @ cinv @ theta + a1)) / (1.0 + e2 * model.k)
    eps2 = model.eps ** 2
    b_mu_theta = eps2 * ((a1 * a1 - 2.0 * a2) / tau ** 2 + 4.0 * a1 / tau)
    b_q = (model.k ** 2 + 2 * model.k) * eps2 - b_mu_theta
    df = model.n - 1

    rng = np.random.default_rng(SEED)
    l0 = np.linalg.cholesky(model.v0)
    lc = np.linalg.cholesky(s * model.c)
    shape = 1.0 / (4.0 * eps2)
    q_drawn, q_held = [], []
    for _ in range(N_TOYS):
        y = mu_gen + l0 @ rng.standard_normal(model.n) + model.m * (lc @ rng.standard_normal(model.n))
        g = rng.gamma(shape, s / shape)
        q_drawn.append(2.0 * model.fit(y, np.sqrt(g))[1])
        q_held.append(2.0 * model.fit(y, 1.0)[1])
    q_drawn, q_held = np.array(q_drawn), np.array(q_held)
    out = {
        "generator": f"{os.path.relpath(__file__)} with numpy {np.__version__}, scipy {scipy.__version__}",
        "spec": SPEC,
        "n_toys": N_TOYS,
        "df": df,
        "mu_hat": float(mu_gen),
        "q_observed": float(2.0 * f_hat),
        "variance_truth": float(s),
        "bartlett_b_q": float(b_q),
        "bartlett_mean_q": float(df + b_q),
        "mean_q_drawn_quoted_variance": float(q_drawn.mean()),
        "sem_q_drawn_quoted_variance": float(q_drawn.std(ddof=1) / np.sqrt(N_TOYS)),
        "mean_q_held_quoted_variance": float(q_held.mean()),
        "sem_q_held_quoted_variance": float(q_held.std(ddof=1) / np.sqrt(N_TOYS)),
    }
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "calibration_reference.json"), "w") as f:
        json.dump(out, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
