// Effects of a retention treatment: on the probability of having churned by
// a horizon (AIPW with logistic propensity scores and a Rosenbaum
// sensitivity value), and on retention over time (inverse-probability
// weighted Kaplan-Meier curves, restricted mean survival times and survival
// differences of the treated and control arms after propensity trimming).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "survival/churn/horizon_outcome.hpp"
#include "survival/churn/propensity_trim.hpp"
#include "survival/kaplan_meier.hpp"
#include "survival/weighted_kaplan_meier.hpp"

namespace qx::survival::churn {

struct ChurnUplift {
  std::optional<double> gamma_critical;  // absent when the sensitivity analysis failed
  double ate = 0.0;
  double se = 0.0;
  double ci_lower = 0.0;
  double ci_upper = 0.0;
  std::uint64_t n_treated = 0;  // over all customers
  std::uint64_t n_control = 0;
  std::uint64_t n_censored_before_horizon = 0;  // of the customers trimming kept
  OverlapSummary overlap;                       // the trimming at kUpliftTrim
  CensoringModelKind censoring_model = CensoringModelKind::KaplanMeierByArm;
};

// The AIPW uplift trims at this threshold (it has no option of its own),
// by the rule of the survival uplift and the diagnostics.
inline constexpr double kUpliftTrim = 0.01;

// How the outcomes heed censoring, as the result document names it.
inline constexpr const char* kUpliftOutcomeKaplanMeier = "ipcw_kaplan_meier_by_arm";
inline constexpr const char* kUpliftOutcomeCox = "ipcw_cox_stratified_by_arm";
inline const char* uplift_outcome_method(CensoringModelKind kind) {
  return kind == CensoringModelKind::CoxByArm ? kUpliftOutcomeCox : kUpliftOutcomeKaplanMeier;
}

// The propensities are the logistic model's as fitted; a customer whose
// propensity lies outside [kUpliftTrim, 1 - kUpliftTrim] is trimmed
// (propensity_trim.hpp) and the rest of the analysis runs on the customers
// kept. The outcome is churn at or before the horizon, weighted by the
// inverse probability of remaining uncensored until then (horizon_outcome.hpp:
// G comes from a Cox model of the censoring times on the covariates,
// stratified by arm, and without covariates it is the Kaplan-Meier curve of
// the censoring times within each arm); a customer censored before the
// horizon is not counted as one who stayed. The outcome model is the arm
// means of these outcomes (without covariates each arm's Kaplan-Meier risk
// at the horizon), and the standard error includes the variation of the
// estimated G (not that of the estimated propensities). Without censoring
// before the horizon the outcomes are the 0/1 flags. Validation: "times must
// be non-empty", "all input arrays must have the same length", "horizon must
// be positive" (0 or below), "need both treated and control customers: ..."
// (every treated value 1, or every one 0); then the errors of the propensity
// model; Computation "No observations left after propensity score
// trimming: every customer's propensity lies outside [0.01, 0.99] (...)";
// the errors of HorizonOutcomes::build (times that are negative or not
// finite, a NaN horizon, an arm whose risk by the horizon the data do not
// determine, the censoring model) and of aipw_ate (an arm left empty by
// trimming). The Rosenbaum analysis pairs the i-th treated with the i-th
// untreated customer in input order over the grid 1.0, 1.1, ..., 3.0, among
// the customers kept whose status at the horizon was observed.
core::CoreResult<ChurnUplift> estimate_churn_uplift(std::span<const double> times, const std::vector<bool>& events,
                                                    std::span<const std::uint8_t> treated,
                                                    std::span<const std::vector<double>> covariates, double horizon);

struct UpliftArm {
  std::string arm;  // "treated" or "control"
  std::uint64_t n = 0;         // customers (not weights)
  std::uint64_t n_events = 0;  // customers whose event flag is true
  double rmst = 0.0;           // of the weighted curve
  std::optional<double> median;  // of the weighted curve
};

struct SurvivalDiff {
  double horizon = 0.0;
  double survival_treated = 1.0;
  double survival_control = 1.0;
  double delta_survival = 0.0;
};

struct SurvivalUplift {
  double rmst_treated = 0.0;
  double rmst_control = 0.0;
  double delta_rmst = 0.0;
  double horizon = 0.0;
  std::vector<UpliftArm> arms;  // treated, control
  std::vector<SurvivalDiff> survival_diffs;
  OverlapSummary overlap;
  bool ipw_applied = false;  // scores from the fitted propensity model
};

// Covariates are used only when there is one non-empty row per customer;
// otherwise every score is the treated share. A customer whose score, as
// fitted, lies outside [trim, 1 - trim] is trimmed (propensity_trim.hpp),
// and the overlap reports the retained scores as fitted. Each retained
// customer weighs 1/e (treated) or 1/(1 - e) (control) with e clipped to
// [0.01, 0.99] (which matters only for a trim below 0.01), and each
// arm's curve is the weighted Kaplan-Meier curve of its customers (R's
// survfit(weights = w)); RMST, S(t) and the median come from it. An arm's
// curve is known up to the last time one of its customers is observed, and
// beyond only when it has fallen to 0: an evaluation horizon past that gives
// that arm's survival and the difference as NaN, with a warning (R's
// summary.survfit gives none there). Validation: "times must be non-empty",
// "all arrays must have the same length", "horizon must be positive" (also
// NaN), "need both treated and control customers: ..." (every treated
// value 1, or every one 0), "trim must be in [0, 0.5), got {trim}", "no
// observations after trimming: every customer's propensity lies outside
// ...", "need both treated and control observations after trimming";
// the errors of the propensity model and of weighted_kaplan_meier; and "the
// restricted mean survival to the horizon {h} cannot be estimated in the
// {treated|control} arm: ..." for a horizon past an arm's known curve
// (survRM2 refuses such a horizon too).
core::CoreResult<SurvivalUplift> survival_uplift(std::span<const double> times, const std::vector<bool>& events,
                                                 std::span<const std::uint8_t> treated,
                                                 std::span<const std::vector<double>> covariates, double horizon,
                                                 std::span<const double> eval_horizons, double trim);

// Area under the Kaplan-Meier step curve from 0 to the horizon (1 before the
// first step); 0 for a horizon <= 0. Reads only time and survival.
double km_restricted_mean(std::span<const survival::KaplanMeierStep> steps, double horizon);
double km_restricted_mean(std::span<const survival::WeightedKaplanMeierStep> steps, double horizon);

}  // namespace qx::survival::churn
