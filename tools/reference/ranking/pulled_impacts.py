#!/usr/bin/python3
"""Post-fit impacts of the pulled fixture of tests/cli/commands/ranking_impacts_test.cpp.

The workspace (NormSys code1, as `--interp-defaults pyhf` reads it):
  SR: sig [6, 12] x mu, bkg [50, 40] x f(alpha);  CR: bkg [200, 200] x f(alpha)
  observed SR [74, 66], CR [262, 258]; f(a) = 1.2^a for a >= 0, 0.8^(-a) below;
  NLL = sum(nu - n ln nu + ln n!) + a^2 / 2 + ln(2 pi) / 2, mu in [0, 10], a in [-5, 5].

1. Best fit (mu_hat, a_hat) with scipy (L-BFGS-B, then Newton polish).
2. sigma_hat(a) from the inverse of the exact Hessian at the best fit.
3. mu profiled with a fixed at a_hat + sigma_hat and at a_hat - sigma_hat (the
   post-fit impacts), and at 0 +- 1 (the prefit-around-nominal values the
   ranking used before, both below a_hat).

Run by hand with Debian's interpreter (python3-scipy); the test carries the
printed numbers.
"""
import numpy as np
from scipy import optimize, special

SIG = np.array([6.0, 12.0])
BKG_SR = np.array([50.0, 40.0])
BKG_CR = np.array([200.0, 200.0])
OBS_SR = np.array([74.0, 66.0])
OBS_CR = np.array([262.0, 258.0])


def factor(a):
    return 1.2**a if a >= 0 else 0.8 ** (-a)


def nll(p):
    mu, a = p
    nu_sr = SIG * mu + BKG_SR * factor(a)
    nu_cr = BKG_CR * factor(a)
    t = 0.0
    for nu, n in ((nu_sr, OBS_SR), (nu_cr, OBS_CR)):
        t += np.sum(nu - n * np.log(nu) + special.gammaln(n + 1.0))
    return t + 0.5 * a * a + 0.5 * np.log(2.0 * np.pi)


def hessian(p):
    """Exact second derivatives (a > 0 here: f = 1.2^a)."""
    mu, a = p
    assert a > 0
    l = np.log(1.2)
    h = np.zeros((2, 2))
    for sig, bkg, n in ((SIG, BKG_SR, OBS_SR), (np.zeros(2), BKG_CR, OBS_CR)):
        f = bkg * factor(a)
        nu = sig * mu + f
        d_mu, d_a, d_aa = sig, l * f, l * l * f
        w = n / nu**2
        h[0, 0] += np.sum(w * d_mu * d_mu)
        h[0, 1] += np.sum(w * d_mu * d_a)
        h[1, 1] += np.sum(w * d_a * d_a + (1.0 - n / nu) * d_aa)
    h[1, 0] = h[0, 1]
    h[1, 1] += 1.0
    return h


def minimise(fixed_a=None):
    if fixed_a is None:
        f = nll
        x0, bounds = [1.0, 0.0], [(0.0, 10.0), (-5.0, 5.0)]
    else:
        f = lambda y: nll(np.array([y[0], fixed_a]))
        x0, bounds = [1.0], [(0.0, 10.0)]
    res = optimize.minimize(f, x0, method="L-BFGS-B", bounds=bounds, options={"ftol": 1e-16, "gtol": 1e-12})
    return optimize.minimize(f, res.x, method="Nelder-Mead", options={"xatol": 1e-12, "fatol": 1e-14}).x


def main():
    best = minimise()
    cov = np.linalg.inv(hessian(best))
    sig = np.sqrt(np.diag(cov))
    mu_hat, a_hat = best
    print(f"mu_hat {mu_hat:.8f} alpha_hat {a_hat:.8f} sigma_alpha {sig[1]:.8f} sigma_mu {sig[0]:.8f}")
    for label, a in (("postfit up", a_hat + sig[1]), ("postfit down", a_hat - sig[1]), ("old up", 1.0),
                     ("old down", -1.0)):
        mu = minimise(a)[0]
        print(f"{label:12s} alpha {a:.8f} delta_mu {mu - mu_hat:+.8f}")


if __name__ == "__main__":
    main()
