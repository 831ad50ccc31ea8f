// Writers of the engine's records: the combination result with its parts,
// the assignments and seeds, the calibration summaries and the calibration
// and calibration-study documents.
#include <nlohmann/json.hpp>

#include "combination_studies/records/documents.hpp"
#include "combination_studies/records/field_writers.hpp"
#include "core/json/values.hpp"

namespace qx::combination_studies::records {

namespace cj = core::json;

namespace {

Json calibration_summary_object(const comb::MeasurementCombinationCalibrationSummary& s) {
  Json o = Json::object();
  o["df"] = s.df;
  o["mean_q"] = cj::json_f64_value(s.mean_q);
  o["mean_q_star"] = cj::json_f64_value(s.mean_q_star);
  o["sd_q"] = cj::json_f64_value(s.sd_q);
  o["sd_q_star"] = cj::json_f64_value(s.sd_q_star);
  o["sem_q"] = cj::json_f64_value(s.sem_q);
  o["sem_q_star"] = cj::json_f64_value(s.sem_q_star);
  o["mean_q_abs_error_to_df"] = cj::json_f64_value(s.mean_q_abs_error_to_df);
  o["mean_q_star_abs_error_to_df"] = cj::json_f64_value(s.mean_q_star_abs_error_to_df);
  o["bartlett_improves_mean_q"] = s.bartlett_improves_mean_q;
  o["mean_sigma"] = cj::json_f64_value(s.mean_sigma);
  o["mean_sigma_star"] = cj::json_f64_value(s.mean_sigma_star);
  o["mean_sigma_star_to_sigma_ratio"] = cj::json_f64_value(s.mean_sigma_star_to_sigma_ratio);
  o["sigma_star_ge_sigma_fraction"] = cj::json_f64_value(s.sigma_star_ge_sigma_fraction);
  o["toy_generation_method"] = s.toy_generation_method;
  return o;
}

}  // namespace

Json to_json_value(const MeasurementCombinationResult& result) {
  Json o = Json::object();
  o["schema_version"] = result.schema_version;
  o["poi"] = result.poi;
  o["mu_hat"] = cj::json_f64_value(result.mu_hat);
  const auto& ci = result.confidence_interval;
  o["confidence_interval"] = Json{{"ci_level", cj::json_f64_value(ci.ci_level)},
                                  {"lower", cj::json_f64_value(ci.lower)},
                                  {"upper", cj::json_f64_value(ci.upper)},
                                  {"sigma", cj::json_f64_value(ci.sigma)}};
  serialize_goodness_of_fit_field(o, result.goodness_of_fit);
  o["converged"] = result.converged;
  o["stability"] = result.stability;
  serialize_optimizer_diagnostics_field(o, result.optimizer);
  serialize_research_diagnostics_field(o, result.diagnostics);
  return o;
}

void serialize_combination_result_field(Json& parent, std::string_view key,
                                        const MeasurementCombinationResult& result) {
  parent[std::string(key)] = to_json_value(result);
}

void serialize_goodness_of_fit_field(Json& parent, const comb::GoodnessOfFit& gof) {
  parent["goodness_of_fit"] = Json{{"chi2", cj::json_f64_value(gof.chi2)},
                                   {"df", gof.df},
                                   {"p_value", cj::json_value_from_optional_f64(gof.p_value)},
                                   {"method", gof.method}};
}

void serialize_optimizer_diagnostics_field(Json& parent, const comb::OptimizerDiagnostics& optimizer) {
  parent["optimizer"] = Json{{"method", optimizer.method},
                             {"n_iter", optimizer.n_iter},
                             {"n_fev", optimizer.n_fev},
                             {"n_gev", optimizer.n_gev},
                             {"message", optimizer.message}};
}

void serialize_research_diagnostics_field(Json& parent, const comb::ResearchDiagnostics& d) {
  Json o = Json::object();
  o["input_schema_version"] = d.input_schema_version;
  o["n_measurements"] = d.n_measurements;
  o["n_systematics"] = d.n_systematics;
  o["requested_error_on_error"] = d.requested_error_on_error;
  o["supports_error_on_error"] = d.supports_error_on_error;
  if (d.requested_solver) o["requested_solver"] = *d.requested_solver;
  if (d.effective_solver) o["effective_solver"] = *d.effective_solver;
  o["corr_regularization_deltas"] = cj::json_array_from_f64s(d.corr_regularization_deltas);
  o["profiled_variance_scales"] = cj::json_array_from_f64s(d.profiled_variance_scales);
  o["theta_l2_norms"] = cj::json_array_from_f64s(d.theta_l2_norms);
  const auto& p = d.perturbative_validity;
  o["perturbative_validity"] = Json{{"threshold", cj::json_f64_value(p.threshold)},
                                    {"systematic_names", cj::json_array_from_strings(p.systematic_names)},
                                    {"condition_values", cj::json_array_from_f64s(p.condition_values)},
                                    {"within_threshold", cj::json_array_from_bools(p.within_threshold)}};
  serialize_bartlett_diagnostics_field(o, d.bartlett);
  parent["diagnostics"] = std::move(o);
}

void serialize_bartlett_diagnostics_field(Json& parent, const comb::BartlettDiagnostics& b) {
  Json o = Json::object();
  o["supported"] = b.supported;
  o["method"] = b.method;
  o["unsupported_reason"] = cj::json_value_from_optional_string(b.unsupported_reason);
  o["supported_systematics"] = cj::json_array_from_strings(b.supported_systematics);
  o["b_mu_theta"] = cj::json_value_from_optional_f64(b.b_mu_theta);
  o["b_tilde_theta"] = cj::json_value_from_optional_f64(b.b_tilde_theta);
  o["b_mu"] = cj::json_value_from_optional_f64(b.b_mu);
  o["b_q"] = cj::json_value_from_optional_f64(b.b_q);
  o["w_mu_scale"] = cj::json_value_from_optional_f64(b.w_mu_scale);
  o["q_scale"] = cj::json_value_from_optional_f64(b.q_scale);
  o["q_star"] = cj::json_value_from_optional_f64(b.q_star);
  o["p_value_star"] = cj::json_value_from_optional_f64(b.p_value_star);
  o["sigma_scale"] = cj::json_value_from_optional_f64(b.sigma_scale);
  o["sigma_star"] = cj::json_value_from_optional_f64(b.sigma_star);
  o["sigma2_unbiased_estimates"] = cj::json_array_from_f64s(b.sigma2_unbiased_estimates);
  parent["bartlett"] = std::move(o);
}

void serialize_assignments_field(Json& parent, const std::vector<ScenarioErrorOnErrorAssignment>& assignments) {
  Json list = Json::array();
  for (const auto& a : assignments) {
    list.push_back(Json{{"systematic", a.systematic}, {"value", cj::json_f64_value(a.value)}});
  }
  parent["assignments"] = std::move(list);
}

void serialize_seeds_field(Json& parent, const std::vector<std::uint64_t>& seeds) {
  parent["seeds"] = cj::json_array_from_u64s(seeds);
}

void serialize_calibration_summary_field(Json& parent, const comb::MeasurementCombinationCalibrationSummary& summary) {
  parent["summary"] = calibration_summary_object(summary);
}

void serialize_calibration_study_summary_field(Json& parent, std::string_view key,
                                               const MeasurementCombinationCalibrationStudySummary& s) {
  Json o = Json::object();
  o["n_runs"] = s.n_runs;
  o["bartlett_improves_mean_q_fraction"] = cj::json_f64_value(s.bartlett_improves_mean_q_fraction);
  o["mean_of_mean_q"] = cj::json_f64_value(s.mean_of_mean_q);
  o["mean_of_mean_q_star"] = cj::json_f64_value(s.mean_of_mean_q_star);
  o["mean_of_mean_sigma"] = cj::json_f64_value(s.mean_of_mean_sigma);
  o["mean_of_mean_sigma_star"] = cj::json_f64_value(s.mean_of_mean_sigma_star);
  o["min_mean_sigma"] = cj::json_f64_value(s.min_mean_sigma);
  o["max_mean_sigma"] = cj::json_f64_value(s.max_mean_sigma);
  o["min_mean_sigma_star"] = cj::json_f64_value(s.min_mean_sigma_star);
  o["max_mean_sigma_star"] = cj::json_f64_value(s.max_mean_sigma_star);
  o["min_mean_sigma_star_to_sigma_ratio"] = cj::json_f64_value(s.min_mean_sigma_star_to_sigma_ratio);
  o["max_mean_sigma_star_to_sigma_ratio"] = cj::json_f64_value(s.max_mean_sigma_star_to_sigma_ratio);
  o["max_abs_mean_sigma_star_to_sigma_ratio_delta_from_reference"] =
      cj::json_f64_value(s.max_abs_mean_sigma_star_to_sigma_ratio_delta_from_reference);
  o["min_sigma_star_ge_sigma_fraction"] = cj::json_f64_value(s.min_sigma_star_ge_sigma_fraction);
  o["max_sigma_star_ge_sigma_fraction"] = cj::json_f64_value(s.max_sigma_star_ge_sigma_fraction);
  o["toy_generation_method"] = s.toy_generation_method;
  parent[std::string(key)] = std::move(o);
}

void serialize_per_seed_field(Json& parent, const std::vector<comb::MeasurementCombinationCalibrationSeedRun>& runs) {
  Json list = Json::array();
  for (const auto& run : runs) {
    Json o = Json::object();
    o["seed"] = run.seed;
    serialize_calibration_summary_field(o, run.summary);
    list.push_back(std::move(o));
  }
  parent["per_seed"] = std::move(list);
}

Json to_json_value(const comb::MeasurementCombinationCalibrationReport& report) {
  Json o = Json::object();
  o["schema_version"] = report.schema_version;
  o["poi"] = report.poi;
  o["ci_level"] = cj::json_f64_value(report.ci_level);
  o["n_toys"] = report.n_toys;
  o["seed"] = report.seed;
  o["stability"] = report.stability;
  serialize_combination_result_field(o, "reference", report.reference);
  serialize_calibration_summary_field(o, report.summary);
  return o;
}

Json to_json_value(const comb::MeasurementCombinationCalibrationStudyReport& report) {
  Json o = Json::object();
  o["schema_version"] = report.schema_version;
  o["poi"] = report.poi;
  o["ci_level"] = cj::json_f64_value(report.ci_level);
  o["n_toys"] = report.n_toys;
  serialize_seeds_field(o, report.seeds);
  o["stability"] = report.stability;
  serialize_combination_result_field(o, "reference", report.reference);
  serialize_per_seed_field(o, report.per_seed);
  serialize_calibration_study_summary_field(o, "aggregate", report.aggregate);
  return o;
}

}  // namespace qx::combination_studies::records
