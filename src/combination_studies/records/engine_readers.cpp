// Readers of the engine's records: the specification with its measurements
// and systematics, the scenarios, and the combination result with its
// interval, goodness of fit and diagnostics; also the calibration-study
// summary that campaign reports embed.
#include "combination_studies/records/describe.hpp"

namespace qx::combination {

namespace json = core::json;

// The json::Tag parameter carries no data; its type alone selects the overload that describes one
// record. The order of the field calls is part of the format, because the array form is read by
// position: {"value": 1.5, "name": "a"} and ["a", 1.5] give the same measurement. Swapping two
// calls would leave object documents readable but change the meaning of array documents.
const json::Record<MeasurementInput>& json_describe(json::Tag<MeasurementInput>) {
  // The record is built on the first call and kept for the life of the program, so the returned
  // reference stays valid. Initialisation of a local static is thread-safe in C++, so concurrent
  // first calls build it once.
  static const auto r = json::record<MeasurementInput>("struct MeasurementInput")
                            .field("name", &MeasurementInput::name)
                            .field("value", &MeasurementInput::value);
  return r;
}

// The first three keys are required; error_on_error and aux_mean may be absent and then take their
// defaults. Nothing here compares the size of magnitudes or corr with the number of measurements,
// so the code that uses the specification has to do that.
const json::Record<SystematicSource>& json_describe(json::Tag<SystematicSource>) {
  static const auto r = json::record<SystematicSource>("struct SystematicSource")
                            .field("name", &SystematicSource::name)
                            .field("magnitudes", &SystematicSource::magnitudes)
                            .field("corr", &SystematicSource::corr)
                            .field("error_on_error", &SystematicSource::error_on_error, json::defaulted)
                            .field("aux_mean", &SystematicSource::aux_mean, json::defaulted);
  return r;
}

// A specification without a systematics key is accepted, while measurements and stat_covariance
// must be present even if they are empty. A new key should be added last and as defaulted: a
// required one would make existing documents fail, and one placed in the middle would shift the
// positions of the array form.
const json::Record<MeasurementCombinationSpec>& json_describe(json::Tag<MeasurementCombinationSpec>) {
  using S = MeasurementCombinationSpec;
  static const auto r = json::record<S>("struct MeasurementCombinationSpec")
                            .field("schema_version", &S::schema_version)
                            .field("poi", &S::poi)
                            .field("measurements", &S::measurements)
                            .field("stat_covariance", &S::stat_covariance)
                            .field("systematics", &S::systematics, json::defaulted);
  return r;
}

// Both keys are required. They match the ones serialize_assignments_field writes, so a rename has
// to be made in both places.
const json::Record<ScenarioErrorOnErrorAssignment>& json_describe(json::Tag<ScenarioErrorOnErrorAssignment>) {
  static const auto r = json::record<ScenarioErrorOnErrorAssignment>("struct ScenarioErrorOnErrorAssignment")
                            .field("systematic", &ScenarioErrorOnErrorAssignment::systematic)
                            .field("value", &ScenarioErrorOnErrorAssignment::value);
  return r;
}

// A scenario may consist of a name alone, as in {"name": "base"}; error_on_error then keeps its
// default. When the key is there, its entries follow the assignment record above.
const json::Record<MeasurementCombinationScenarioSpec>& json_describe(json::Tag<MeasurementCombinationScenarioSpec>) {
  using S = MeasurementCombinationScenarioSpec;
  static const auto r = json::record<S>("struct MeasurementCombinationScenarioSpec")
                            .field("name", &S::name)
                            .field("error_on_error", &S::error_on_error, json::defaulted);
  return r;
}

// The four required keys must hold real numbers. A result whose sigma was not finite is written
// with null there and is refused as a whole when read back.
const json::Record<ConfidenceInterval>& json_describe(json::Tag<ConfidenceInterval>) {
  static const auto r = json::record<ConfidenceInterval>("struct ConfidenceInterval")
                            .field("ci_level", &ConfidenceInterval::ci_level)
                            .field("lower", &ConfidenceInterval::lower)
                            .field("upper", &ConfidenceInterval::upper)
                            .field("sigma", &ConfidenceInterval::sigma)
                            // Results written before it was recorded: none.
                            .field("half_width", &ConfidenceInterval::half_width, json::defaulted);
  return r;
}

// p_value may have no value in memory, but its key is still required: the writer always emits it,
// with null for an empty value. Leaving the key out is therefore an error, unlike leaving out
// half_width in the interval.
const json::Record<GoodnessOfFit>& json_describe(json::Tag<GoodnessOfFit>) {
  static const auto r = json::record<GoodnessOfFit>("struct GoodnessOfFit")
                            .field("chi2", &GoodnessOfFit::chi2)
                            .count("df", &GoodnessOfFit::df)
                            .field("p_value", &GoodnessOfFit::p_value)
                            .field("method", &GoodnessOfFit::method);
  return r;
}

// The three tallies are registered with count, not field, like df above and the other n_ keys of
// this file; the writer stores them directly without the conversion used for doubles.
const json::Record<OptimizerDiagnostics>& json_describe(json::Tag<OptimizerDiagnostics>) {
  static const auto r = json::record<OptimizerDiagnostics>("struct OptimizerDiagnostics")
                            .field("method", &OptimizerDiagnostics::method)
                            .count("n_iter", &OptimizerDiagnostics::n_iter)
                            .count("n_fev", &OptimizerDiagnostics::n_fev)
                            .count("n_gev", &OptimizerDiagnostics::n_gev)
                            .field("message", &OptimizerDiagnostics::message);
  return r;
}

// The three lists are read independently of each other. Two names with only one condition value
// have valid form and pass here, so code that walks the lists by a common index must compare their
// lengths first.
const json::Record<PerturbativeValidityDiagnostics>& json_describe(json::Tag<PerturbativeValidityDiagnostics>) {
  using P = PerturbativeValidityDiagnostics;
  static const auto r = json::record<P>("struct PerturbativeValidityDiagnostics")
                            .field("threshold", &P::threshold)
                            .field("systematic_names", &P::systematic_names)
                            .field("condition_values", &P::condition_values)
                            .field("within_threshold", &P::within_threshold);
  return r;
}

// Every key is required, also when supported is false. The writer matches this by emitting null
// for each empty optional instead of dropping its key, so a document with supported false, a
// reason and null for b_mu through sigma_star still has the full set of keys. Dropping nulls in
// the writer would make such results unreadable.
const json::Record<BartlettDiagnostics>& json_describe(json::Tag<BartlettDiagnostics>) {
  using B = BartlettDiagnostics;
  static const auto r = json::record<B>("struct BartlettDiagnostics")
                            .field("supported", &B::supported)
                            .field("method", &B::method)
                            .field("unsupported_reason", &B::unsupported_reason)
                            .field("supported_systematics", &B::supported_systematics)
                            .field("b_mu_theta", &B::b_mu_theta)
                            .field("b_tilde_theta", &B::b_tilde_theta)
                            .field("b_mu", &B::b_mu)
                            .field("b_q", &B::b_q)
                            .field("w_mu_scale", &B::w_mu_scale)
                            .field("q_scale", &B::q_scale)
                            .field("q_star", &B::q_star)
                            .field("p_value_star", &B::p_value_star)
                            .field("sigma_scale", &B::sigma_scale)
                            .field("sigma_star", &B::sigma_star)
                            .field("sigma2_unbiased_estimates", &B::sigma2_unbiased_estimates);
  return r;
}

// The two solver keys are defaulted because the writer omits them when they hold no value; making
// them required would refuse results this program writes itself. They stand sixth and seventh in
// declared order, between the error-on-error flags and the lists, and that place counts in the
// array form.
const json::Record<ResearchDiagnostics>& json_describe(json::Tag<ResearchDiagnostics>) {
  using D = ResearchDiagnostics;
  static const auto r = json::record<D>("struct ResearchDiagnostics")
                            .field("input_schema_version", &D::input_schema_version)
                            .count("n_measurements", &D::n_measurements)
                            .count("n_systematics", &D::n_systematics)
                            .field("requested_error_on_error", &D::requested_error_on_error)
                            .field("supports_error_on_error", &D::supports_error_on_error)
                            .field("requested_solver", &D::requested_solver, json::defaulted)
                            .field("effective_solver", &D::effective_solver, json::defaulted)
                            .field("corr_regularization_deltas", &D::corr_regularization_deltas)
                            .field("profiled_variance_scales", &D::profiled_variance_scales)
                            .field("theta_l2_norms", &D::theta_l2_norms)
                            .field("perturbative_validity", &D::perturbative_validity)
                            .field("bartlett", &D::bartlett);
  return r;
}

// The nested parts are read through their own descriptions above, so one missing key deep inside,
// such as n_gev in the optimizer, fails the whole result. The schema version is read as an
// ordinary value and does not select another layout.
const json::Record<MeasurementCombinationResult>& json_describe(json::Tag<MeasurementCombinationResult>) {
  using R = MeasurementCombinationResult;
  static const auto r = json::record<R>("struct MeasurementCombinationResult")
                            .field("schema_version", &R::schema_version)
                            .field("poi", &R::poi)
                            .field("mu_hat", &R::mu_hat)
                            .field("confidence_interval", &R::confidence_interval)
                            .field("goodness_of_fit", &R::goodness_of_fit)
                            .field("converged", &R::converged)
                            .field("stability", &R::stability)
                            .field("optimizer", &R::optimizer)
                            .field("diagnostics", &R::diagnostics);
  return r;
}

// These keys mirror serialize_calibration_study_summary_field, and none is defaulted. A single
// mean or ratio that was not finite is written as null and then makes the enclosing document
// unreadable. The minima and maxima are taken as given: a minimum above its maximum is not noticed
// here.
const json::Record<MeasurementCombinationCalibrationStudySummary>& json_describe(
    json::Tag<MeasurementCombinationCalibrationStudySummary>) {
  using S = MeasurementCombinationCalibrationStudySummary;
  static const auto r = json::record<S>("struct MeasurementCombinationCalibrationStudySummary")
                            .count("n_runs", &S::n_runs)
                            .field("bartlett_improves_mean_q_fraction", &S::bartlett_improves_mean_q_fraction)
                            .field("mean_of_mean_q", &S::mean_of_mean_q)
                            .field("mean_of_mean_q_star", &S::mean_of_mean_q_star)
                            .field("mean_of_mean_sigma", &S::mean_of_mean_sigma)
                            .field("mean_of_mean_sigma_star", &S::mean_of_mean_sigma_star)
                            .field("min_mean_sigma", &S::min_mean_sigma)
                            .field("max_mean_sigma", &S::max_mean_sigma)
                            .field("min_mean_sigma_star", &S::min_mean_sigma_star)
                            .field("max_mean_sigma_star", &S::max_mean_sigma_star)
                            .field("min_mean_sigma_star_to_sigma_ratio", &S::min_mean_sigma_star_to_sigma_ratio)
                            .field("max_mean_sigma_star_to_sigma_ratio", &S::max_mean_sigma_star_to_sigma_ratio)
                            .field("max_abs_mean_sigma_star_to_sigma_ratio_delta_from_reference",
                                   &S::max_abs_mean_sigma_star_to_sigma_ratio_delta_from_reference)
                            .field("min_sigma_star_ge_sigma_fraction", &S::min_sigma_star_ge_sigma_fraction)
                            .field("max_sigma_star_ge_sigma_fraction", &S::max_sigma_star_ge_sigma_fraction)
                            .field("toy_generation_method", &S::toy_generation_method);
  return r;
}

}  // namespace qx::combination
