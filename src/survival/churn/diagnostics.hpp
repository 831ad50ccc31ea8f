// Fitness checks of a churn data set before the survival and causal
// analyses are trusted: censoring per segment and overall, overlap of the
// propensity scores, and covariate balance (standardised mean differences).
// Each problem found becomes a warning; the trust gate passes unless a
// warning is critical. Nothing is logged: every finding goes into the result.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace qx::survival::churn {

// Of the propensity scores as fitted (not clipped); the counts follow the
// trimming rule of survival uplift (propensity_trim.hpp).
struct PropensityOverlap {
  std::array<double, 7> quantiles{};  // min, 5%, 25%, 50%, 75%, 95%, max
  double mean = 0.0;
  std::uint64_t n_trimmed_low = 0;   // scores < trim
  std::uint64_t n_trimmed_high = 0;  // scores > 1 - trim
  double trim = 0.0;
};

struct CovariateBalance {
  std::string name;
  double smd_raw = 0.0;
  double mean_treated = 0.0;
  double mean_control = 0.0;
};

struct SegmentCensoring {
  std::int64_t group = 0;
  std::uint64_t n = 0;
  std::uint64_t n_events = 0;
  std::uint64_t n_censored = 0;
  double frac_censored = 0.0;
};

struct DiagnosticWarning {
  std::string category;  // censoring, sample_size, overlap, balance
  std::string severity;  // warning, critical
  std::string message;
};

struct ChurnDiagnostics {
  std::optional<PropensityOverlap> propensity_overlap;
  std::vector<CovariateBalance> covariate_balance;
  std::vector<SegmentCensoring> censoring_by_segment;  // ascending label
  double overall_censoring_frac = 0.0;
  std::vector<DiagnosticWarning> warnings;
  bool trust_gate_passed = true;
  std::uint64_t n = 0;
  std::uint64_t n_events = 0;
};

// Validation: "trim must be in [0, 0.5), got {}", "times must be
// non-empty", "all arrays must have the same length"; and the errors of the
// propensity model. The propensity and
// balance checks run only with one non-empty covariate row and one treated
// value per customer.
core::CoreResult<ChurnDiagnostics> churn_diagnostics(std::span<const double> times, const std::vector<bool>& events,
                                                     std::span<const std::int64_t> groups,
                                                     std::span<const std::uint8_t> treated,
                                                     std::span<const std::vector<double>> covariates,
                                                     std::span<const std::string> covariate_names, double trim);

}  // namespace qx::survival::churn
