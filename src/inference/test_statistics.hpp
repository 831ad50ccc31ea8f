// The profile-likelihood test statistics of the binned tests, each written
// once, from the NLL values of the fits they compare. References are to
// G. Cowan, K. Cranmer, E. Gross, O. Vitells, "Asymptotic formulae for
// likelihood-based tests of new physics", arXiv:1007.1727.
//
// With lambda(mu) = L(mu, theta_hat_hat(mu)) / L(mu_hat, theta_hat), every
// statistic is -2 ln lambda = 2 (NLL(mu) - NLL(mu_hat)) on one side of mu_hat
// and 0 on the other; a negative or NaN difference (a fit that ended above
// the free minimum) counts as 0.
#pragma once

#include <cmath>

namespace qx::inference {

// 2 * difference clipped at 0; NaN gives 0.
inline double clipped_q(double twice_delta) { return twice_delta > 0.0 ? twice_delta : 0.0; }

// Discovery, eq. (12): q0 = -2 ln lambda(0) for mu_hat > 0, else 0.
inline double q0(double nll_zero, double nll_hat, double mu_hat) {
  return mu_hat > 0.0 ? clipped_q(2.0 * (nll_zero - nll_hat)) : 0.0;
}

// Upper limits, eq. (14): q_mu = -2 ln lambda(mu) for mu_hat < mu, else 0
// (a NaN mu_hat counts as below mu). At mu = mu_hat the held fit is the free
// fit itself, so q_mu is 0 exactly: the difference of two searches that each
// stop within the tolerance is rounding, and a positive rounding value beside
// a q_mu_A of 0 (a free fit on the POI's lower bound tested there) would read
// as an exclusion.
inline double q_mu(double nll_mu, double nll_hat, double mu_hat, double mu) {
  return mu_hat >= mu ? 0.0 : clipped_q(2.0 * (nll_mu - nll_hat));
}

// Upper limits with mu >= 0, eq. (16): as q_mu, with the fit at mu = 0 in
// place of the free fit when mu_hat < 0. `nll_zero` is read only then.
inline double q_mu_tilde(double nll_mu, double nll_hat, double nll_zero, double mu_hat, double mu) {
  const bool negative_mu_hat = !(mu_hat >= 0.0 || std::isnan(mu_hat));
  return q_mu(nll_mu, negative_mu_hat ? nll_zero : nll_hat, mu_hat, mu);
}

// Whether q_mu_tilde at (mu_hat, mu) reads the fit at mu = 0.
inline bool q_mu_tilde_needs_zero_fit(double mu_hat, double mu) { return mu_hat < mu && mu_hat < 0.0; }

}  // namespace qx::inference
