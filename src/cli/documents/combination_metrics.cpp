// Writer of the combination metrics map.
#include "cli/documents/combination_metrics.hpp"

#include "core/json/value_builders.hpp"

namespace qx::cli::documents {

namespace {

using core::json::Value;

// Each figure's key, named once; `put` is called for every figure, set or not.
template <class Put>
void for_each_figure(const CombinationMetrics& m, Put&& put) {
  // The calls follow the order of the struct, not that of the output: "bartlett_improves_mean_q"
  // is put much later than this key yet is listed before it. A new figure can therefore go
  // anywhere in the list, but without a line here it is never written.
  put("input_schema_version", m.input_schema_version);
  put("lhs_input_schema_version", m.lhs_input_schema_version);
  put("rhs_input_schema_version", m.rhs_input_schema_version);
  put("output_schema_version", m.output_schema_version);
  put("scenario_schema_version", m.scenario_schema_version);
  put("poi", m.poi);
  // The one figure with a nested optional, which selects the overload that can write null.
  put("shared_poi", m.shared_poi);
  put("pois", m.pois);
  put("ci_level", m.ci_level);
  put("solver", m.solver);
  put("lhs_solver", m.lhs_solver);
  put("rhs_solver", m.rhs_solver);
  put("n_toys", m.n_toys);
  put("seed", m.seed);
  put("n_seeds", m.n_seeds);
  put("n_measurements", m.n_measurements);
  put("n_systematics", m.n_systematics);
  put("n_scenarios", m.n_scenarios);
  put("n_calibration_neutral_scenarios", m.n_calibration_neutral_scenarios);
  put("n_artifacts", m.n_artifacts);
  put("n_families", m.n_families);
  put("n_portfolios", m.n_portfolios);
  put("n_runs", m.n_runs);
  put("mu_hat", m.mu_hat);
  put("requested_error_on_error", m.requested_error_on_error);
  put("supports_error_on_error", m.supports_error_on_error);
  put("mean_q", m.mean_q);
  put("mean_q_star", m.mean_q_star);
  put("bartlett_improves_mean_q", m.bartlett_improves_mean_q);
  put("min_mean_sigma_star_to_sigma_ratio", m.min_mean_sigma_star_to_sigma_ratio);
  put("max_mean_sigma_star_to_sigma_ratio", m.max_mean_sigma_star_to_sigma_ratio);
  // The literal is what readers of the document see, so renaming the field alone leaves the output
  // unchanged.
  put("max_abs_mean_sigma_star_to_sigma_ratio_delta_from_reference",
      m.max_abs_mean_sigma_star_to_sigma_ratio_delta_from_reference);
  put("max_sigma_ratio_to_baseline", m.max_sigma_ratio_to_baseline);
  put("widest_interval_scenario", m.widest_interval_scenario);
  put("largest_abs_mu_shift_scenario", m.largest_abs_mu_shift_scenario);
  put("min_fit_sigma_ratio_to_baseline", m.min_fit_sigma_ratio_to_baseline);
  put("max_fit_sigma_ratio_to_baseline", m.max_fit_sigma_ratio_to_baseline);
  put("min_calibration_mean_sigma_star_to_sigma_ratio", m.min_calibration_mean_sigma_star_to_sigma_ratio);
  put("max_calibration_mean_sigma_star_to_sigma_ratio", m.max_calibration_mean_sigma_star_to_sigma_ratio);
  put("widest_fit_interval_scenario", m.widest_fit_interval_scenario);
  put("highest_calibration_sigma_ratio_scenario", m.highest_calibration_sigma_ratio_scenario);
  put("max_mu_abs_diff", m.max_mu_abs_diff);
  put("max_sigma_rel_diff", m.max_sigma_rel_diff);
  put("max_q_star_abs_diff", m.max_q_star_abs_diff);
  put("max_fit_mu_abs_diff", m.max_fit_mu_abs_diff);
  put("max_fit_sigma_rel_diff", m.max_fit_sigma_rel_diff);
  put("max_fit_q_star_abs_diff", m.max_fit_q_star_abs_diff);
  put("max_calibration_ratio_center_abs_diff", m.max_calibration_ratio_center_abs_diff);
  put("dominant_mu_gap_scenario", m.dominant_mu_gap_scenario);
  put("dominant_sigma_gap_scenario", m.dominant_sigma_gap_scenario);
  put("dominant_q_star_gap_scenario", m.dominant_q_star_gap_scenario);
  put("dominant_fit_gap_scenario", m.dominant_fit_gap_scenario);
  put("dominant_calibration_gap_scenario", m.dominant_calibration_gap_scenario);
  put("dominant_fit_scenario", m.dominant_fit_scenario);
  put("dominant_calibration_scenario", m.dominant_calibration_scenario);
  put("highest_fit_inflation_label", m.highest_fit_inflation_label);
  put("highest_calibration_inflation_label", m.highest_calibration_inflation_label);
  put("family_with_highest_fit_inflation", m.family_with_highest_fit_inflation);
  put("family_with_highest_calibration_inflation", m.family_with_highest_calibration_inflation);
  // The three orders are lists, written as arrays of strings rather than as single names.
  put("fit_order", m.fit_order);
  put("calibration_order", m.calibration_order);
  put("joint_order", m.joint_order);
  put("portfolio_with_highest_fit_inflation", m.portfolio_with_highest_fit_inflation);
  put("portfolio_with_highest_calibration_inflation", m.portfolio_with_highest_calibration_inflation);
  put("portfolio_with_highest_joint_severity", m.portfolio_with_highest_joint_severity);
  put("stable_fit_leader", m.stable_fit_leader);
  put("stable_calibration_leader", m.stable_calibration_leader);
  put("stable_joint_order", m.stable_joint_order);
}

// The type of the field picks the overload at compile time, and each overload skips an unset
// figure. A field of another type needs its own overload: an optional int would convert equally
// well to the double and the 64-bit one and not compile. `out` is borrowed and must outlive the
// visitor.
struct PutFigure {
  Value& out;

  void operator()(const char* key, const std::optional<std::string>& v) const {
    if (v) out[key] = *v;
  }
  // Three outcomes: an unset outer optional writes no key, a set one holding an empty inner
  // optional writes null, and one holding "mu" writes "mu". Assigning std::nullopt to the field
  // clears the outer optional, so it drops the key instead of giving null.
  void operator()(const char* key, const std::optional<std::optional<std::string>>& v) const {
    if (v) out[key] = core::json::optional_string_value(*v);
  }
  // A list that is set but empty still gets its key, with an empty array.
  void operator()(const char* key, const std::optional<std::vector<std::string>>& v) const {
    if (v) out[key] = core::json::string_array(*v);
  }
  // A figure set to NaN keeps its key with null as the value, whereas an unset one has no key at
  // all.
  void operator()(const char* key, const std::optional<double>& v) const {
    if (v) out[key] = core::json::f64_value(*v);
  }
  // Counts and seeds are handed on as integers, not by way of a double, which could not hold a
  // seed such as 9007199254740993 exactly.
  void operator()(const char* key, const std::optional<std::uint64_t>& v) const {
    if (v) out[key] = *v;
  }
  void operator()(const char* key, const std::optional<bool>& v) const {
    // The test above asks whether the figure is set, not whether it is true, so a set false is
    // written as false.
    if (v) out[key] = *v;
  }
};

}  // namespace

Value combination_metrics_value(const CombinationMetrics& metrics) {
  // Begun as an object so that metrics with nothing set give an empty map and not null.
  Value out = Value::object();
  for_each_figure(metrics, PutFigure{out});
  return out;
}

}  // namespace qx::cli::documents
