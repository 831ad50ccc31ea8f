// Writers of the engine's records: the combination result with its parts,
// the assignments and seeds, the calibration summaries and the calibration
// and calibration-study documents.
#include "combination_studies/records/documents.hpp"
#include "combination_studies/records/field_writers.hpp"
#include "core/json/value_builders.hpp"

namespace qx::combination_studies::records {

namespace cj = core::json;

namespace {

// Shapes one calibration summary for both the single-seed report and the per_seed entries, which
// reach it through serialize_calibration_summary_field, so the two cannot drift apart. The figures
// are copied, not recomputed: an absolute error that disagrees with mean_q and df is written as it
// stands.
Value calibration_summary_object(const comb::MeasurementCombinationCalibrationSummary& s) {
  Value o = Value::object();
  o["df"] = s.df;
  o["mean_q"] = cj::f64_value(s.mean_q);
  o["mean_q_star"] = cj::f64_value(s.mean_q_star);
  o["sd_q"] = cj::f64_value(s.sd_q);
  o["sd_q_star"] = cj::f64_value(s.sd_q_star);
  o["sem_q"] = cj::f64_value(s.sem_q);
  o["sem_q_star"] = cj::f64_value(s.sem_q_star);
  o["mean_q_abs_error_to_df"] = cj::f64_value(s.mean_q_abs_error_to_df);
  o["mean_q_star_abs_error_to_df"] = cj::f64_value(s.mean_q_star_abs_error_to_df);
  // This is a yes or no for one run; the study summary has a fraction over its runs under a
  // similar key.
  o["bartlett_improves_mean_q"] = s.bartlett_improves_mean_q;
  o["mean_sigma"] = cj::f64_value(s.mean_sigma);
  o["mean_sigma_star"] = cj::f64_value(s.mean_sigma_star);
  o["mean_sigma_star_to_sigma_ratio"] = cj::f64_value(s.mean_sigma_star_to_sigma_ratio);
  o["sigma_star_ge_sigma_fraction"] = cj::f64_value(s.sigma_star_ge_sigma_fraction);
  o["toy_generation_method"] = s.toy_generation_method;
  return o;
}

}  // namespace

// The result is assembled from parts: the interval is built in place, while the other nested
// objects are added to o by helpers that set their own fixed keys. The order of the statements
// does not show in the output, since keys are sorted. These keys must stay in step with the record
// that reads the result.
Value to_value(const MeasurementCombinationResult& result) {
  Value o = Value::object();
  o["schema_version"] = result.schema_version;
  o["poi"] = result.poi;
  o["mu_hat"] = cj::f64_value(result.mu_hat);
  const auto& ci = result.confidence_interval;
  // An empty half_width is written as null, so the key is present in each new document even though
  // the reader also accepts its absence.
  o["confidence_interval"] = Value::object({{"ci_level", cj::f64_value(ci.ci_level)},
                                            {"lower", cj::f64_value(ci.lower)},
                                            {"upper", cj::f64_value(ci.upper)},
                                            {"sigma", cj::f64_value(ci.sigma)},
                                            {"half_width", cj::optional_f64_value(ci.half_width)}});
  serialize_goodness_of_fit_field(o, result.goodness_of_fit);
  o["converged"] = result.converged;
  o["stability"] = result.stability;
  serialize_optimizer_diagnostics_field(o, result.optimizer);
  serialize_research_diagnostics_field(o, result.diagnostics);
  return o;
}

// The caller chooses the key, since a result can play different roles in a document; the
// calibration reports here use "reference". The view is copied into a std::string, so the key does
// not depend on the caller's buffer.
void serialize_combination_result_field(Value& parent, std::string_view key,
                                        const MeasurementCombinationResult& result) {
  parent[std::string(key)] = to_value(result);
}

// The parent must already be a JSON object. The key is fixed, so a second call on the same parent
// replaces the first value. Sorting puts method before p_value in the output, although they are
// listed the other way round here.
void serialize_goodness_of_fit_field(Value& parent, const comb::GoodnessOfFit& gof) {
  parent["goodness_of_fit"] = Value::object({{"chi2", cj::f64_value(gof.chi2)},
                                             {"df", gof.df},
                                             {"p_value", cj::optional_f64_value(gof.p_value)},
                                             {"method", gof.method}});
}

void serialize_optimizer_diagnostics_field(Value& parent, const comb::OptimizerDiagnostics& optimizer) {
  parent["optimizer"] = Value::object({{"method", optimizer.method},
                                       {"n_iter", optimizer.n_iter},
                                       {"n_fev", optimizer.n_fev},
                                       {"n_gev", optimizer.n_gev},
                                       {"message", optimizer.message}});
}

// Builds the object locally and attaches it to the parent at the end, under "diagnostics", with
// the Bartlett part nested inside it.
void serialize_research_diagnostics_field(Value& parent, const comb::ResearchDiagnostics& d) {
  Value o = Value::object();
  o["input_schema_version"] = d.input_schema_version;
  o["n_measurements"] = d.n_measurements;
  o["n_systematics"] = d.n_systematics;
  o["requested_error_on_error"] = d.requested_error_on_error;
  o["supports_error_on_error"] = d.supports_error_on_error;
  // An empty solver leaves its key out instead of writing null, and the test also guards the
  // dereference. The reader declares both keys as defaulted to match.
  if (d.requested_solver) o["requested_solver"] = *d.requested_solver;
  if (d.effective_solver) o["effective_solver"] = *d.effective_solver;
  o["corr_regularization_deltas"] = cj::f64_array(d.corr_regularization_deltas);
  o["profiled_variance_scales"] = cj::f64_array(d.profiled_variance_scales);
  o["theta_l2_norms"] = cj::f64_array(d.theta_l2_norms);
  const auto& p = d.perturbative_validity;
  o["perturbative_validity"] = Value::object({{"threshold", cj::f64_value(p.threshold)},
                                              {"systematic_names", cj::string_array(p.systematic_names)},
                                              {"condition_values", cj::f64_array(p.condition_values)},
                                              {"within_threshold", cj::bool_array(p.within_threshold)}});
  // This adds "bartlett" to o, so it has to run before o is moved into the parent below.
  serialize_bartlett_diagnostics_field(o, d.bartlett);
  parent["diagnostics"] = std::move(o);
}

// Each empty optional becomes null under its key, because the reader requires all of these keys.
// An optional that holds a value which is not finite also becomes null, so the two cases look the
// same in the document.
void serialize_bartlett_diagnostics_field(Value& parent, const comb::BartlettDiagnostics& b) {
  Value o = Value::object();
  o["supported"] = b.supported;
  o["method"] = b.method;
  o["unsupported_reason"] = cj::optional_string_value(b.unsupported_reason);
  o["supported_systematics"] = cj::string_array(b.supported_systematics);
  o["b_mu_theta"] = cj::optional_f64_value(b.b_mu_theta);
  o["b_tilde_theta"] = cj::optional_f64_value(b.b_tilde_theta);
  o["b_mu"] = cj::optional_f64_value(b.b_mu);
  o["b_q"] = cj::optional_f64_value(b.b_q);
  o["w_mu_scale"] = cj::optional_f64_value(b.w_mu_scale);
  o["q_scale"] = cj::optional_f64_value(b.q_scale);
  o["q_star"] = cj::optional_f64_value(b.q_star);
  o["p_value_star"] = cj::optional_f64_value(b.p_value_star);
  o["sigma_scale"] = cj::optional_f64_value(b.sigma_scale);
  o["sigma_star"] = cj::optional_f64_value(b.sigma_star);
  o["sigma2_unbiased_estimates"] = cj::f64_array(b.sigma2_unbiased_estimates);
  parent["bartlett"] = std::move(o);
}

// Starting from an explicit array makes an empty list come out as [] instead of a missing key.
// Entries keep the order of the vector, and two entries for the same systematic are both written.
void serialize_assignments_field(Value& parent, const std::vector<ScenarioErrorOnErrorAssignment>& assignments) {
  Value list = Value::array();
  for (const auto& a : assignments) {
    list.push_back(Value::object({{"systematic", a.systematic}, {"value", cj::f64_value(a.value)}}));
  }
  parent["assignments"] = std::move(list);
}

void serialize_seeds_field(Value& parent, const std::vector<std::uint64_t>& seeds) {
  // Seeds go through u64_array, not a conversion to double, which holds every integer exactly only
  // up to 2^53: 9007199254740993 would turn into 9007199254740992 and name a different random
  // sequence.
  parent["seeds"] = cj::u64_array(seeds);
}

void serialize_calibration_summary_field(Value& parent, const comb::MeasurementCombinationCalibrationSummary& summary) {
  parent["summary"] = calibration_summary_object(summary);
}

// The key is a parameter because the summary is embedded under different names; the study report
// below uses "aggregate". Any key added or renamed here needs the same change in the record that
// reads the summary, where all keys are required.
void serialize_calibration_study_summary_field(Value& parent, std::string_view key,
                                               const MeasurementCombinationCalibrationStudySummary& s) {
  Value o = Value::object();
  o["n_runs"] = s.n_runs;
  o["bartlett_improves_mean_q_fraction"] = cj::f64_value(s.bartlett_improves_mean_q_fraction);
  o["mean_of_mean_q"] = cj::f64_value(s.mean_of_mean_q);
  o["mean_of_mean_q_star"] = cj::f64_value(s.mean_of_mean_q_star);
  o["mean_of_mean_sigma"] = cj::f64_value(s.mean_of_mean_sigma);
  o["mean_of_mean_sigma_star"] = cj::f64_value(s.mean_of_mean_sigma_star);
  o["min_mean_sigma"] = cj::f64_value(s.min_mean_sigma);
  o["max_mean_sigma"] = cj::f64_value(s.max_mean_sigma);
  o["min_mean_sigma_star"] = cj::f64_value(s.min_mean_sigma_star);
  o["max_mean_sigma_star"] = cj::f64_value(s.max_mean_sigma_star);
  o["min_mean_sigma_star_to_sigma_ratio"] = cj::f64_value(s.min_mean_sigma_star_to_sigma_ratio);
  o["max_mean_sigma_star_to_sigma_ratio"] = cj::f64_value(s.max_mean_sigma_star_to_sigma_ratio);
  o["max_abs_mean_sigma_star_to_sigma_ratio_delta_from_reference"] =
      cj::f64_value(s.max_abs_mean_sigma_star_to_sigma_ratio_delta_from_reference);
  o["min_sigma_star_ge_sigma_fraction"] = cj::f64_value(s.min_sigma_star_ge_sigma_fraction);
  o["max_sigma_star_ge_sigma_fraction"] = cj::f64_value(s.max_sigma_star_ge_sigma_fraction);
  o["toy_generation_method"] = s.toy_generation_method;
  parent[std::string(key)] = std::move(o);
}

// Each run becomes an object with its seed and its summary, in the order of the vector, so seeds 7
// and 8 give [{"seed": 7, "summary": {...}}, {"seed": 8, "summary": {...}}]. A fresh object is
// made in every pass because the previous one has been moved into the list.
void serialize_per_seed_field(Value& parent, const std::vector<comb::MeasurementCombinationCalibrationSeedRun>& runs) {
  Value list = Value::array();
  for (const auto& run : runs) {
    Value o = Value::object();
    o["seed"] = run.seed;
    serialize_calibration_summary_field(o, run.summary);
    list.push_back(std::move(o));
  }
  parent["per_seed"] = std::move(list);
}

// Writes a calibration with one seed. The confidence level appears at the top and again inside the
// reference result's interval; each comes from its own member and they are not compared. The
// document is output only as far as documents.hpp goes, which declares no reader for it.
Value to_value(const comb::MeasurementCombinationCalibrationReport& report) {
  Value o = Value::object();
  o["schema_version"] = report.schema_version;
  o["poi"] = report.poi;
  o["ci_level"] = cj::f64_value(report.ci_level);
  o["n_toys"] = report.n_toys;
  o["seed"] = report.seed;
  o["stability"] = report.stability;
  serialize_combination_result_field(o, "reference", report.reference);
  serialize_calibration_summary_field(o, report.summary);
  return o;
}

// The study form has a list under "seeds" where the single calibration has one "seed", and adds
// the runs and their aggregate. The seeds and the per_seed entries come from separate members;
// their lengths and order are written as found, so whoever fills the report must keep them in
// agreement.
Value to_value(const comb::MeasurementCombinationCalibrationStudyReport& report) {
  Value o = Value::object();
  o["schema_version"] = report.schema_version;
  o["poi"] = report.poi;
  o["ci_level"] = cj::f64_value(report.ci_level);
  o["n_toys"] = report.n_toys;
  serialize_seeds_field(o, report.seeds);
  o["stability"] = report.stability;
  serialize_combination_result_field(o, "reference", report.reference);
  serialize_per_seed_field(o, report.per_seed);
  serialize_calibration_study_summary_field(o, "aggregate", report.aggregate);
  return o;
}

}  // namespace qx::combination_studies::records
