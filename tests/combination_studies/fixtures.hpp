// Hand-made documents of the study tests: combination results with chosen
// numbers, campaign reports whose scenarios are picked so that their ranks,
// labels and leaders are worked out by hand, and the chain built from them
// (digests, briefs, family report, family matrices, portfolios). Also the
// golden-file and JSON text helpers.
#pragma once

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "combination_studies/campaign_brief.hpp"
#include "combination_studies/campaign_digest.hpp"
#include "combination_studies/family_matrix.hpp"
#include "combination_studies/family_report.hpp"
#include "combination_studies/portfolio.hpp"
#include "combination_studies/portfolio_stability.hpp"
#include "combination_studies/records/documents.hpp"
#include "combination_studies/solver_parity.hpp"
#include "combination_studies/solver_parity_digest.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "test_paths.hpp"

namespace qx::combination_studies::testing {

namespace comb = combination;

// A result of the analytic path with the given numbers; the interval is
// mu +- sigma unless a width is given.
inline MeasurementCombinationResult result(double mu, double sigma, double chi2, std::optional<double> q_star = 1.5,
                                           std::string method = "analytic_perturbative_order_eps2",
                                           std::vector<std::string> supported = {"model"}, bool converged = true) {
  MeasurementCombinationResult r;
  r.schema_version = "tarvelin_measurement_combination_result_v0";
  r.poi = "mu";
  r.mu_hat = mu;
  r.confidence_interval = {0.68, mu - sigma, mu + sigma, sigma, sigma};
  r.goodness_of_fit = {chi2, 2, 0.25, "analytic_perturbative_profile"};
  r.converged = converged;
  r.stability = "stable";
  r.optimizer = {method, 1, 0, 0, "perturbative profile in original theta basis"};
  auto& d = r.diagnostics;
  d.input_schema_version = "tarvelin_measurement_combination_v0";
  d.n_measurements = 3;
  d.n_systematics = 2;
  d.requested_error_on_error = true;
  d.supports_error_on_error = true;
  d.requested_solver = "auto";
  d.effective_solver = "analytic-perturbative";
  d.corr_regularization_deltas = {0.0, 0.0};
  d.profiled_variance_scales = {1.25};
  d.theta_l2_norms = {0.5};
  d.perturbative_validity = {1.0, {"model"}, {0.25}, {true}};
  auto& b = d.bartlett;
  b.supported = true;
  b.method = "lawley_order_eps2_general";
  b.supported_systematics = std::move(supported);
  b.b_mu_theta = 0.125;
  b.b_tilde_theta = 0.0625;
  b.b_mu = 0.0625;
  b.b_q = 0.5;
  b.w_mu_scale = 1.0625;
  b.q_scale = 1.25;
  b.q_star = q_star;
  b.p_value_star = 0.5;
  b.sigma_scale = 1.03125;
  b.sigma_star = 0.25;
  b.sigma2_unbiased_estimates = {1.5};
  return r;
}

inline comb::MeasurementCombinationCalibrationStudySummary calibration(double min_ratio, double max_ratio,
                                                                       double min_fraction = 1.0,
                                                                       std::string method = "toy_method_a") {
  comb::MeasurementCombinationCalibrationStudySummary c;
  c.n_runs = 2;
  c.bartlett_improves_mean_q_fraction = 0.5;
  c.mean_of_mean_q = 2.25;
  c.mean_of_mean_q_star = 2.0;
  c.mean_of_mean_sigma = 0.5;
  c.mean_of_mean_sigma_star = 0.625;
  c.min_mean_sigma = 0.5;
  c.max_mean_sigma = 0.5;
  c.min_mean_sigma_star = 0.5;
  c.max_mean_sigma_star = 0.75;
  c.min_mean_sigma_star_to_sigma_ratio = min_ratio;
  c.max_mean_sigma_star_to_sigma_ratio = max_ratio;
  c.max_abs_mean_sigma_star_to_sigma_ratio_delta_from_reference = 0.125;
  c.min_sigma_star_ge_sigma_fraction = min_fraction;
  c.max_sigma_star_ge_sigma_fraction = 1.0;
  c.toy_generation_method = std::move(method);
  return c;
}

// A campaign scenario with the given fit-sigma and fit-width ratios and
// calibration ratio extremes.
inline MeasurementCombinationCalibrationCampaignScenario campaign_scenario(std::string name, double fit_ratio,
                                                                           double width_ratio, double cal_min,
                                                                           double cal_max) {
  MeasurementCombinationCalibrationCampaignScenario s;
  s.name = std::move(name);
  s.assignments = {{"model", 0.5}};
  s.fit = result(1.0, 0.5 * fit_ratio, 1.0);
  s.calibration = calibration(cal_min, cal_max);
  s.comparison = {fit_ratio, width_ratio, cal_min, cal_max, 0.125, 1.0, 0.5};
  return s;
}

inline MeasurementCombinationCalibrationCampaignReport campaign(
    std::string poi, std::vector<MeasurementCombinationCalibrationCampaignScenario> scenarios) {
  MeasurementCombinationCalibrationCampaignReport c;
  c.schema_version = "tarvelin_measurement_combination_calibration_campaign_v0";
  c.poi = std::move(poi);
  c.ci_level = 0.68;
  c.n_toys = 50;
  c.seeds = {7, 42};
  c.stability = "research-grade";
  c.baseline = result(1.0, 0.5, 1.0);
  c.aggregate = summarize_campaign_scenarios(scenarios.size(), scenarios);
  c.scenarios = std::move(scenarios);
  return c;
}

// alpha: fit rank 1, calibration rank 1; beta: the widest interval (so the
// aggregate's dominant fit scenario is not the fit leader), ratio centre 1;
// gamma: third by fit, second by calibration, centre 1.1.
inline MeasurementCombinationCalibrationCampaignReport night_campaign() {
  return campaign("mu",
                  {campaign_scenario("alpha", 1.5, 1.4, 1.1, 1.3), campaign_scenario("beta", 1.2, 1.6, 0.9995, 1.0005),
                   campaign_scenario("gamma", 1.1, 1.0, 1.0, 1.2)});
}

// x leads the fit with a neutral calibration; y leads the calibration.
inline MeasurementCombinationCalibrationCampaignReport day_campaign() {
  return campaign("mu", {campaign_scenario("x", 1.8, 1.7, 1.0, 1.0), campaign_scenario("y", 1.2, 1.2, 1.05, 1.25)});
}

// One scenario on another POI.
inline MeasurementCombinationCalibrationCampaignReport dusk_campaign() {
  return campaign("xs", {campaign_scenario("solo", 1.2, 1.2, 1.4, 1.6)});
}

template <class T>
T value_of(core::CoreResult<T> r) {
  EXPECT_TRUE(r) << r.error().to_string();
  return r ? std::move(*r) : T{};
}

inline MeasurementCombinationCalibrationCampaignDigest digest_of(
    const MeasurementCombinationCalibrationCampaignReport& c) {
  return value_of(summarize_calibration_campaign(c));
}

// night and day (POI mu).
inline MeasurementCombinationCalibrationCampaignBrief brief_a() {
  return value_of(
      build_calibration_campaign_brief({{"night", digest_of(night_campaign())}, {"day", digest_of(day_campaign())}}));
}
// dusk (POI xs).
inline MeasurementCombinationCalibrationCampaignBrief brief_b() {
  return value_of(build_calibration_campaign_brief({{"dusk", digest_of(dusk_campaign())}}));
}
// night and dusk: two POIs.
inline MeasurementCombinationCalibrationCampaignBrief brief_c() {
  return value_of(
      build_calibration_campaign_brief({{"night", digest_of(night_campaign())}, {"dusk", digest_of(dusk_campaign())}}));
}

inline MeasurementCombinationCalibrationCampaignFamilyReport family_report() {
  return value_of(
      build_calibration_campaign_family_report({{"fam_a", brief_a()}, {"fam_b", brief_b()}, {"fam_c", brief_c()}}));
}

inline MeasurementCombinationCalibrationCampaignFamilyMatrix matrix_1() {
  return value_of(build_calibration_campaign_family_matrix(family_report()));
}
// A matrix of fam_b alone.
inline MeasurementCombinationCalibrationCampaignFamilyMatrix matrix_2() {
  return value_of(build_calibration_campaign_family_matrix(
      value_of(build_calibration_campaign_family_report({{"fam_b", brief_b()}}))));
}

inline MeasurementCombinationCalibrationCampaignPortfolioReport portfolio(std::string first, std::string second,
                                                                          bool swap = false) {
  auto m1 = matrix_1();
  auto m2 = matrix_2();
  if (swap) std::swap(m1, m2);
  return value_of(build_calibration_campaign_portfolio({{std::move(first), m1}, {std::move(second), m2}}));
}

inline MeasurementCombinationCalibrationCampaignPortfolioStabilityReport stability() {
  return value_of(build_calibration_campaign_portfolio_stability(
      {{"r1", portfolio("p1", "p2")}, {"r2", portfolio("p1", "p2")}, {"r3", portfolio("p1", "p2", true)}}));
}

// ---- scenario studies and solver parity

inline MeasurementCombinationScenarioResult scenario_result(std::string name, MeasurementCombinationResult r,
                                                            bool within = true) {
  MeasurementCombinationScenarioResult s;
  s.name = std::move(name);
  s.assignments = {{"model", 0.25}};
  s.comparison.supported_systematics = r.diagnostics.bartlett.supported_systematics;
  s.comparison.all_perturbative_within_threshold = within;
  s.comparison.max_perturbative_condition = 0.25;
  s.result = std::move(r);
  return s;
}

inline MeasurementCombinationScenarioStudyReport scenario_study(
    MeasurementCombinationResult baseline, std::vector<MeasurementCombinationScenarioResult> scenarios) {
  MeasurementCombinationScenarioStudyReport s;
  s.schema_version = "tarvelin_measurement_combination_scenario_study_v0";
  s.poi = "mu";
  s.ci_level = 0.68;
  s.stability = "research-grade";
  const BaselineReference ref = BaselineReference::of(baseline);
  for (auto& sc : scenarios) {
    auto& c = sc.comparison;
    c.mu_shift_from_baseline = sc.result.mu_hat - ref.mu_hat;
    c.abs_mu_shift_from_baseline = std::abs(c.mu_shift_from_baseline);
    c.sigma_ratio_to_baseline = ref.sigma_ratio(sc.result);
    c.interval_width_ratio_to_baseline = ref.width_ratio(sc.result);
    c.chi2_delta_from_baseline = sc.result.goodness_of_fit.chi2 - ref.chi2;
  }
  s.baseline = std::move(baseline);
  s.aggregate = summarize_scenario_results(scenarios.size(), scenarios);
  s.scenarios = std::move(scenarios);
  return s;
}

// lhs against rhs: the baselines differ by 0.25 in mu and sigma (0.5 and
// 0.75), 0.5 in chi2 and in q*; s1 differs by 0.5 in mu, s2 by 0.5 in sigma
// (1.0 against 0.5), has no q* on the rhs, other supported systematics and
// an rhs outside the perturbative threshold.
inline MeasurementCombinationScenarioStudyReport scenario_study_lhs() {
  return scenario_study(result(1.0, 0.5, 2.0, 1.5), {scenario_result("s1", result(1.5, 0.5, 2.0, 1.5)),
                                                     scenario_result("s2", result(1.0, 1.0, 2.0, 1.5))});
}
inline MeasurementCombinationScenarioStudyReport scenario_study_rhs() {
  return scenario_study(
      result(1.25, 0.75, 2.5, 1.0, "numerical_profile_gvm_original_theta"),
      {scenario_result("s1", result(1.0, 0.5, 2.0, 1.5, "numerical_profile_gvm_original_theta")),
       scenario_result("s2", result(1.0, 0.5, 2.0, std::nullopt, "numerical_profile_gvm_original_theta", {}), false)});
}

// The night campaign against a copy whose alpha fit moved by 0.5, whose beta
// calibration centre moved by 0.25 and whose gamma used other toys.
inline MeasurementCombinationCalibrationCampaignReport night_campaign_rhs() {
  auto c = night_campaign();
  c.scenarios[0].fit.mu_hat += 0.5;
  c.scenarios[1].calibration.min_mean_sigma_star_to_sigma_ratio += 0.25;
  c.scenarios[1].calibration.max_mean_sigma_star_to_sigma_ratio += 0.25;
  c.scenarios[2].calibration.toy_generation_method = "toy_method_b";
  return c;
}

inline MeasurementCombinationScenarioStudySolverParityReport scenario_parity() {
  return value_of(
      compare_scenario_study_reports(scenario_study_lhs(), scenario_study_rhs(), "auto", "numerical-paper"));
}
inline MeasurementCombinationCalibrationCampaignSolverParityReport campaign_parity() {
  return value_of(compare_calibration_campaign_reports(night_campaign(), night_campaign_rhs(), "auto", "numerical"));
}

// ---- text helpers

inline std::string pretty(const core::json::Value& value) { return core::json::json_to_string_pretty(value); }

// The value on one line without white space (members in key order), for
// inputs whose error positions are counted in columns.
inline void append_compact(std::string& out, const core::json::Value& v) {
  using Kind = core::json::Value::Kind;
  switch (v.kind()) {
    case Kind::null:
      out += "null";
      return;
    case Kind::boolean:
      out += v.as_bool() ? "true" : "false";
      return;
    case Kind::integer:
      out += std::to_string(v.as_i64());
      return;
    case Kind::unsigned_integer:
      out += std::to_string(v.as_u64());
      return;
    case Kind::floating:
      core::json::append_json_f64(out, v.as_f64());
      return;
    case Kind::string:
      core::json::append_json_string(out, v.as_string());
      return;
    case Kind::array: {
      out += '[';
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (i > 0) out += ',';
        append_compact(out, v[i]);
      }
      out += ']';
      return;
    }
    case Kind::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : v.items()) {
        if (!first) out += ',';
        first = false;
        core::json::append_json_string(out, key);
        out += ':';
        append_compact(out, member);
      }
      out += '}';
      return;
    }
  }
}
inline std::string compact(const core::json::Value& v) {
  std::string out;
  append_compact(out, v);
  return out;
}

inline std::filesystem::path golden_dir() {
  return std::filesystem::path(TARVELIN_SOURCE_DIR) / "tests/combination_studies/golden";
}

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The golden file's bytes, or a failure naming the file when it is missing.
inline std::string golden(const std::string& name) {
  const auto file = golden_dir() / name;
  EXPECT_TRUE(std::filesystem::exists(file)) << file;
  return slurp(file);
}

}  // namespace qx::combination_studies::testing
