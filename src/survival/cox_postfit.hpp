// What a Cox fit leaves to be derived from its coefficients: the observations
// in risk-set order with their tie groups, the risk scores, the per-subject
// score residuals and the robust (sandwich) covariance built from them, the
// baseline cumulative hazard under Breslow's or Efron's handling of ties, and
// the coefficients the information cannot estimate.
//
// Everything here works on the covariate rows as given (not centred): the
// residuals are differences and so do not depend on a shift of a column, and
// the baseline hazard refers to covariates equal to 0 as given.
//
// References: D. Y. Lin and L. J. Wei, "The robust inference for the Cox
// proportional hazards model", JASA 84 (1989); N. Breslow, "Covariance
// analysis of censored survival data", Biometrics 30 (1974); B. Efron, JASA 72
// (1977). The routines are pure functions of their arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "survival/cox_ph.hpp"

namespace qx::survival {

// The observations sorted by time, latest first, under the IEEE total order
// (-0 before +0); equal times keep their input order. `input_index[k]` is the
// input position of ordered position k.
struct CoxRiskSetOrder {
  std::size_t p = 0;
  std::vector<std::size_t> input_index;
  std::vector<double> times;
  std::vector<bool> events;
  std::vector<double> x;  // n x p, row-major, rows copied as given
  std::optional<std::vector<std::int64_t>> labels;
};

// REQUIRES: events, rows (and labels when given) hold one entry per time;
// every row has the length of the first (p).
CoxRiskSetOrder cox_risk_set_order(std::span<const double> times, const std::vector<bool>& events,
                                   std::span<const std::vector<double>> x,
                                   std::optional<std::span<const std::int64_t>> labels = std::nullopt);

// Start positions of the runs of equal ordered times (ordinary comparison, so
// a NaN starts a run of its own). Empty for no times.
std::vector<std::size_t> tied_time_groups(std::span<const double> ordered_times);

// exp(eta) with eta clamped to [-700, 700]; NaN stays NaN.
double cox_risk_score(double eta);

// The score residual of every subject (n x p, row-major, input order): its
// event term x_i - xbar(t_i) minus its at-risk term, the sum over event times
// t_k <= t_i of w_i (x_i - xbar_k) dLambda_0(t_k). With Efron's handling each
// tied event time is d sub-steps k = 0 .. d-1 whose risk sets hold the tied
// events at weight 1 - k/d; the event term uses the mean of the sub-step
// means. The residuals sum to the score of the partial likelihood.
std::vector<double> cox_score_residuals(std::span<const double> times, const std::vector<bool>& events,
                                        std::span<const std::vector<double>> x, std::span<const double> beta,
                                        CoxTies ties);

// The meat of the robust covariance (p x p, row-major): sum_i s_i s_i^T
// without labels; with labels sum_c S_c S_c^T over the clusters c in
// ascending label order, S_c the sum of the residuals of c.
std::vector<double> cox_robust_covariance(std::span<const double> times, const std::vector<bool>& events,
                                          std::span<const std::vector<double>> x, std::span<const double> beta,
                                          CoxTies ties,
                                          std::optional<std::span<const std::int64_t>> labels = std::nullopt);

// R = (V B) V, p x p row-major.
std::vector<double> cox_sandwich(std::span<const double> v, std::span<const double> meat, std::size_t p);

struct CoxBaselineHazard {
  std::vector<double> times;   // distinct event times, ascending
  std::vector<double> cumhaz;  // cumulative hazard at each of them
};

// Breslow: increments d / S0; Efron: sum over k of 1 / (S0 - (k/d) D0).
// Empty for no observations or no covariates.
CoxBaselineHazard cox_baseline_cumhaz(std::span<const double> times, const std::vector<bool>& events,
                                      std::span<const std::vector<double>> x, std::span<const double> beta,
                                      CoxTies ties);

// The coefficients the data cannot estimate, from the information matrix
// (p x p, row-major) and `column_size`, per covariate the number of events
// times its largest squared value as given: a coefficient whose information
// is at most 1e-24 of that (a covariate constant within the risk sets up to
// rounding, or a single subject), or whose column is a linear
// combination of earlier estimable ones (a pivot at most 1e-9 in the
// Cholesky factorisation of the information's correlation form). These are
// the coefficients R's coxph reports as NA.
std::vector<bool> cox_inestimable_coefficients(std::span<const double> information, std::span<const double> column_size,
                                               std::size_t p);

}  // namespace qx::survival
