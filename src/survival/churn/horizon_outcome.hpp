// Churn by a horizon when customers are censored before it: the outcome of
// each customer weighted by the inverse probability of remaining uncensored
// (IPCW), and the part of an estimator's influence values that comes from
// estimating those probabilities.
//
// The probability of remaining uncensored, G, comes from a Cox model of the
// censoring times on the covariates, stratified by arm (censoring_cox.hpp),
// when there are covariates that tell anything about the censoring; else it
// is the Kaplan-Meier curve of the censoring times within each arm (the
// customers with treated value 1, and the others). Either way a churn at the
// same time as a censoring counts first, as the Kaplan-Meier curve of churn
// counts it. A customer who churned at
// t <= horizon has the outcome 1 / G(t-); every other customer 0, those
// censored before the horizon included: they stand for themselves through
// the weights of the churns observed after their censoring. The mean outcome
// of an arm is then, with the Kaplan-Meier G, exactly 1 minus its
// Kaplan-Meier survival at the horizon (G. A. Satten and S. Datta, Am. Stat.
// 55, 2001); with censoring that depends on the covariates the Cox G keeps
// the weights of the customers who are censored sooner. Without censoring
// before the horizon every outcome is the plain 0/1 flag.
//
// References: J. M. Robins and A. Rotnitzky, "Recovery of information and
// adjustment for dependent censoring using surrogate markers" (1992); the
// influence of the estimated G follows from the infinitesimal jackknife of
// the product-limit estimator.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "survival/churn/censoring_cox.hpp"

namespace qx::survival::churn {

// How G was estimated.
enum class CensoringModelKind : std::uint8_t { KaplanMeierByArm, CoxByArm };

class HorizonOutcomes {
 public:
  // Validation: "times must be finite and >= 0"; "horizon must be a number,
  // got NaN"; and, for an arm whose churn risk by the horizon the data do not
  // determine (nobody of it is observed up to the horizon and its
  // Kaplan-Meier curve has not fallen to 0), "churn by the horizon {h}
  // cannot be estimated in the {treated|control} arm: ...".
  // REQUIRES: events and treated hold one entry per time.
  static core::CoreResult<HorizonOutcomes> build(std::span<const double> times, const std::vector<bool>& events,
                                                 std::span<const std::uint8_t> treated, double horizon);
  // The same with G from the Cox censoring model on `rows` (one row of
  // finite values per customer, all of one length); rows without entries, or
  // a model left without a column (CoxCensoringModel::fit), give the
  // Kaplan-Meier G. Also the errors of CoxCensoringModel::fit.
  static core::CoreResult<HorizonOutcomes> build(std::span<const double> times, const std::vector<bool>& events,
                                                 std::span<const std::uint8_t> treated,
                                                 std::span<const std::vector<double>> rows, double horizon);

  CensoringModelKind censoring_model() const {
    return cox_ ? CensoringModelKind::CoxByArm : CensoringModelKind::KaplanMeierByArm;
  }
  // The covariate columns (0-based) the Cox censoring model left out; empty
  // when there were no covariates.
  const std::vector<std::size_t>& dropped_columns() const { return dropped_; }

  // The weighted outcome of every customer, in input order.
  const std::vector<double>& outcomes() const { return outcome_; }
  // Whether a customer's status at the horizon was observed (false exactly
  // for a customer censored before it).
  bool observed(std::size_t i) const { return observed_[i]; }
  std::uint64_t n_censored_before_horizon() const { return n_censored_before_; }

  // For an estimator whose influence value holds coef[i] * outcomes()[i],
  // the term each customer adds to it through the estimated G (input order;
  // the terms sum to 0 within each arm, and are all 0 without censoring
  // before the horizon). REQUIRES: one coefficient per customer.
  std::vector<double> censoring_influence(std::span<const double> coef) const;

 private:
  // One run of equal times within an arm, ascending.
  struct TimeGroup {
    std::size_t begin = 0;  // into order_
    std::size_t end = 0;
    double at_risk = 0.0;    // customers with a time at or after this one
    double churned = 0.0;    // of them churned at this time
    double censored = 0.0;   // of them censored at this time
  };
  struct Arm {
    std::vector<std::size_t> order;  // customer indices, ascending time (stable)
    std::vector<TimeGroup> groups;
  };

  std::vector<double> outcome_;
  std::vector<bool> observed_;
  std::vector<bool> censored_;
  std::uint64_t n_censored_before_ = 0;
  Arm arms_[2];  // control, treated
  std::optional<CoxCensoringModel> cox_;
  std::vector<std::size_t> dropped_;
};

}  // namespace qx::survival::churn
