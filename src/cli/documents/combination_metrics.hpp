// The metrics map of the measurement-combination commands: the figures each
// command places under "metrics" of its "tarvelin_metrics_v0" document. A
// command sets the figures it reports; a figure left unset is not written.
// Reals are written as numbers, or null when not finite; the written map
// lists its keys in ascending byte order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/value.hpp"

namespace qx::cli::documents {

struct CombinationMetrics {
  // The documents read and written, and the parameter of interest.
  std::optional<std::string> input_schema_version;
  std::optional<std::string> lhs_input_schema_version;
  std::optional<std::string> rhs_input_schema_version;
  std::optional<std::string> output_schema_version;
  std::optional<std::string> scenario_schema_version;
  std::optional<std::string> poi;
  std::optional<std::optional<std::string>> shared_poi;  // set: the shared name, or null when none is shared
  std::optional<std::vector<std::string>> pois;

  // The options of the run.
  std::optional<double> ci_level;
  std::optional<std::string> solver;
  std::optional<std::string> lhs_solver;
  std::optional<std::string> rhs_solver;
  std::optional<std::uint64_t> n_toys;
  std::optional<std::uint64_t> seed;
  std::optional<std::uint64_t> n_seeds;

  // Sizes.
  std::optional<std::uint64_t> n_measurements;
  std::optional<std::uint64_t> n_systematics;
  std::optional<std::uint64_t> n_scenarios;
  std::optional<std::uint64_t> n_calibration_neutral_scenarios;
  std::optional<std::uint64_t> n_artifacts;
  std::optional<std::uint64_t> n_families;
  std::optional<std::uint64_t> n_portfolios;
  std::optional<std::uint64_t> n_runs;

  // The combination and its calibration.
  std::optional<double> mu_hat;
  std::optional<bool> requested_error_on_error;
  std::optional<bool> supports_error_on_error;
  std::optional<double> mean_q;
  std::optional<double> mean_q_star;
  std::optional<bool> bartlett_improves_mean_q;
  std::optional<double> min_mean_sigma_star_to_sigma_ratio;
  std::optional<double> max_mean_sigma_star_to_sigma_ratio;
  std::optional<double> max_abs_mean_sigma_star_to_sigma_ratio_delta_from_reference;

  // Scenario studies and calibration campaigns.
  std::optional<double> max_sigma_ratio_to_baseline;
  std::optional<std::string> widest_interval_scenario;
  std::optional<std::string> largest_abs_mu_shift_scenario;
  std::optional<double> min_fit_sigma_ratio_to_baseline;
  std::optional<double> max_fit_sigma_ratio_to_baseline;
  std::optional<double> min_calibration_mean_sigma_star_to_sigma_ratio;
  std::optional<double> max_calibration_mean_sigma_star_to_sigma_ratio;
  std::optional<std::string> widest_fit_interval_scenario;
  std::optional<std::string> highest_calibration_sigma_ratio_scenario;

  // Solver parity.
  std::optional<double> max_mu_abs_diff;
  std::optional<double> max_sigma_rel_diff;
  std::optional<double> max_q_star_abs_diff;
  std::optional<double> max_fit_mu_abs_diff;
  std::optional<double> max_fit_sigma_rel_diff;
  std::optional<double> max_fit_q_star_abs_diff;
  std::optional<double> max_calibration_ratio_center_abs_diff;

  // Digests.
  std::optional<std::string> dominant_mu_gap_scenario;
  std::optional<std::string> dominant_sigma_gap_scenario;
  std::optional<std::string> dominant_q_star_gap_scenario;
  std::optional<std::string> dominant_fit_gap_scenario;
  std::optional<std::string> dominant_calibration_gap_scenario;
  std::optional<std::string> dominant_fit_scenario;
  std::optional<std::string> dominant_calibration_scenario;

  // Briefs, family reports and matrices, portfolios.
  std::optional<std::string> highest_fit_inflation_label;
  std::optional<std::string> highest_calibration_inflation_label;
  std::optional<std::string> family_with_highest_fit_inflation;
  std::optional<std::string> family_with_highest_calibration_inflation;
  std::optional<std::vector<std::string>> fit_order;
  std::optional<std::vector<std::string>> calibration_order;
  std::optional<std::vector<std::string>> joint_order;
  std::optional<std::string> portfolio_with_highest_fit_inflation;
  std::optional<std::string> portfolio_with_highest_calibration_inflation;
  std::optional<std::string> portfolio_with_highest_joint_severity;
  std::optional<bool> stable_fit_leader;
  std::optional<bool> stable_calibration_leader;
  std::optional<bool> stable_joint_order;
};

// The map as the value written under "metrics".
core::json::Value combination_metrics_value(const CombinationMetrics& metrics);

}  // namespace qx::cli::documents
