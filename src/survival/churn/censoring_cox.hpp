// The chance of remaining uncensored given the covariates: a Cox model of
// the censoring times, stratified by arm (each arm its own baseline hazard,
// one set of coefficients), Breslow's approximation for tied censorings and
// Breslow's estimate of the baseline hazard; G(t | x) = exp(-H_a(t) e^{b'x}).
// A churn at the same time as a censoring counts as leaving first: it is not
// in the risk set of that censoring. This is R's
//   coxph(Surv(time, 1 - churned) ~ x + strata(arm), ties = "breslow")
// with the churns moved just before the censorings they tie with.
//
// The influence values cover both parts of the estimated G: the censoring
// martingale of each customer against the weighted churns after it, and the
// coefficients' score residuals through the inverse information.
//
// References: J. M. Robins and D. M. Finkelstein, "Correcting for
// noncompliance and dependent censoring in an AIDS clinical trial with
// inverse probability of censoring weighted (IPCW) log-rank tests",
// Biometrics 56 (2000) 779; N. E. Breslow, "Discussion of Professor Cox's
// paper", JRSS B 34 (1972) 216.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/error.hpp"

namespace qx::survival::churn {

class CoxCensoringModel {
 public:
  // Fits the model over the customers with rows of p >= 1 entries (finite,
  // checked by the caller). Columns without information about the censoring
  // (constant, or a linear combination of earlier columns within the
  // censoring risk sets) are left out of the fit, as coxph gives them no
  // coefficient; `dropped_columns` names them (0-based; none without a
  // censoring, where there is nothing to model). With no column left, or no
  // censoring, has_covariates() is false and the caller uses the
  // Kaplan-Meier curve per arm. Computation "the censoring model did not
  // converge ..." when Newton-Raphson does not settle in 50 steps, and "the
  // censoring model's coefficient of covariate {j} runs to infinity: ..."
  // when its last step is not small beside a coefficient (or the sums
  // overflow), as where a covariate separates the censored customers from
  // those at risk with them.
  // REQUIRES: one entry of events, treated and rows per time.
  static core::CoreResult<CoxCensoringModel> fit(std::span<const double> times, const std::vector<bool>& events,
                                                 std::span<const std::uint8_t> treated,
                                                 std::span<const std::vector<double>> rows);

  bool has_covariates() const { return !columns_.empty(); }
  const std::vector<std::size_t>& dropped_columns() const { return dropped_; }

  // 1 / G(t_i- | x_i) for customer i: the inverse chance of having stayed
  // uncensored up to just before its own time.
  double inverse_weight(std::size_t i) const { return inverse_weight_[i]; }

  // For an estimator sum_i w_i (w_i = 0 for every customer whose
  // inverse_weight does not enter it), the term each customer adds to it
  // through the estimated G (input order; the terms sum to 0). REQUIRES: one
  // entry per customer.
  std::vector<double> influence(std::span<const double> w) const;

 private:
  struct Group {            // one run of equal times within an arm, ascending
    std::size_t begin = 0;  // into Stratum::order
    std::size_t end = 0;
    double censored = 0.0;
    double s0 = 0.0;         // sum of risk scores at risk of its censorings
    std::vector<double> s1;  // sum of risk score times x (standardised)
    double hazard = 0.0;     // censored / s0
  };
  struct Stratum {
    std::vector<std::size_t> order;  // customer indices, ascending time (stable)
    std::vector<Group> groups;
  };

  std::vector<std::size_t> columns_;  // the fitted columns
  std::vector<std::size_t> dropped_;
  std::size_t p_ = 0;         // columns_.size()
  std::vector<double> z_;     // n x p, standardised fitted columns
  std::vector<double> risk_;  // exp(b'z_i)
  std::vector<bool> censored_;
  std::vector<double> inverse_weight_;
  std::vector<double> information_inverse_;  // p x p
  Stratum strata_[2];                        // control, treated
};

}  // namespace qx::survival::churn
