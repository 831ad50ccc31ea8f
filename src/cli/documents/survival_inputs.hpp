// The input documents of the survival and churn commands: right-censored
// times with event flags, and per command the group codes, treatment flags,
// covariate rows or interval bounds it needs. Each reads as a JSON object by
// key (other keys skipped) or as an array of its fields in declaration order.
// Element types are strict (events only true and false, groups signed 64-bit
// integers, treated flags integers 0 to 255); lengths and values are left to
// the analyses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace qx::cli::documents {

using CovariateRows = std::vector<std::vector<double>>;

// ---- survival group

struct KmInputJson {
  std::vector<double> times;
  std::vector<bool> events;
  static core::CoreResult<KmInputJson> from_json(std::string_view text);
};

struct LogRankInputJson {
  std::vector<double> times;
  std::vector<bool> events;
  std::vector<std::int64_t> groups;
  static core::CoreResult<LogRankInputJson> from_json(std::string_view text);
};

// `groups` (cluster labels) may be absent, null, or left off the array form.
struct CoxPhInputJson {
  std::vector<double> times;
  std::vector<bool> events;
  CovariateRows x;
  std::optional<std::vector<std::int64_t>> groups;
  // Reads bytes: every string must be UTF-8, the rest of the file is not checked.
  static core::CoreResult<CoxPhInputJson> from_json_bytes(std::string_view bytes);
};

struct IntervalCensoredInput {
  std::vector<double> time_lower;
  std::vector<double> time_upper;
  std::vector<std::string> censor_type;
  static core::CoreResult<IntervalCensoredInput> from_json(std::string_view text);
};

// ---- churn group

// "plan_basic", "plan_premium", "usage_score", "support_tickets".
std::vector<std::string> default_churn_covariate_names();

struct RetentionInputJson {
  std::vector<double> times;
  std::vector<bool> events;
  std::vector<std::int64_t> groups;
  static core::CoreResult<RetentionInputJson> from_json(std::string_view text);
};

// The input of `risk-model` and `bootstrap-hr`; covariate_names defaults to
// default_churn_covariate_names().
struct RiskModelInputJson {
  std::vector<double> times;
  std::vector<bool> events;
  CovariateRows covariates;
  std::vector<std::string> covariate_names;
  static core::CoreResult<RiskModelInputJson> from_json(std::string_view text);
};

struct UpliftInputJson {
  std::vector<double> times;
  std::vector<bool> events;
  std::vector<std::uint8_t> treated;
  CovariateRows covariates;
  static core::CoreResult<UpliftInputJson> from_json(std::string_view text);
};

struct CohortMatrixInputJson {
  std::vector<double> times;
  std::vector<bool> events;
  std::vector<std::int64_t> groups;
  static core::CoreResult<CohortMatrixInputJson> from_json(std::string_view text);
};

struct CompareInputJson {
  std::vector<double> times;
  std::vector<bool> events;
  std::vector<std::int64_t> groups;
  static core::CoreResult<CompareInputJson> from_json(std::string_view text);
};

// covariates defaults to empty.
struct UpliftSurvivalInputJson {
  std::vector<double> times;
  std::vector<bool> events;
  std::vector<std::uint8_t> treated;
  CovariateRows covariates;
  static core::CoreResult<UpliftSurvivalInputJson> from_json(std::string_view text);
};

// treated and covariates default to empty.
struct DiagnosticsInputJson {
  std::vector<double> times;
  std::vector<bool> events;
  std::vector<std::int64_t> groups;
  std::vector<std::uint8_t> treated;
  CovariateRows covariates;
  static core::CoreResult<DiagnosticsInputJson> from_json(std::string_view text);
};

}  // namespace qx::cli::documents
