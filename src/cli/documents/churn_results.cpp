// Writers of the single-document churn results.
#include "cli/documents/churn_results.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "cli/documents/churn_overlap.hpp"
#include "cli/documents/survival_inputs.hpp"
#include "core/json/writer.hpp"

namespace qx::cli::documents {

namespace {

namespace churn = survival::churn;
namespace sv = survival;
using core::json::PrettyWriter;
using core::json::write_f64_array_pretty;

// The members of a Kaplan-Meier curve, written inside an open object after
// any member that sorts before "median"; the step counts only `with_counts`.
void write_km_members(PrettyWriter& w, const sv::KaplanMeierEstimate& km, bool with_counts) {
  // The writer puts members out in the order of these calls, so they must stay in ascending byte
  // order: "n" precedes "n_events" because a prefix sorts first. The object is the caller's to
  // open and close.
  w.key("median").value_optional_f64(km.median);
  w.key("n").value_u64(km.n);
  w.key("n_events").value_u64(km.n_events);
  w.key("steps").begin_array();
  for (const auto& s : km.steps) {
    w.begin_object();
    w.key("ci_lower").value_f64(s.ci_lower);
    w.key("ci_upper").value_f64(s.ci_upper);
    // These belong to the step and are apart from the curve's own "n_events" above. They stand
    // between "ci_upper" and "survival" because that is their sorted place, not after the other
    // step members.
    if (with_counts) {
      w.key("n_events").value_u64(s.n_events);
      w.key("n_risk").value_u64(s.n_risk);
    }
    w.key("survival").value_f64(s.survival);
    w.key("time").value_f64(s.time);
    w.end_object();
  }
  w.end_array();
}

// The analysis columns of a churn data set, in the two runs the documents'
// key order splits them into: "covariates", "events", "groups", then later
// "times", "treated".
void write_leading_columns(PrettyWriter& w, const churn::ChurnData& data) {
  w.key("covariates").begin_array();
  // Each row becomes an inner array written whole by the helper, so only the outer array is opened
  // and closed here. No rows give an empty array, with the key still present.
  for (const auto& row : data.covariates) write_f64_array_pretty(row, w);
  w.end_array();
  w.key("events").begin_array();
  for (bool e : data.events) w.value_bool(e);
  w.end_array();
  w.key("groups").begin_array();
  for (std::int64_t g : data.groups) w.value_i64(g);
  w.end_array();
}

// Both data set documents call this last before closing their root object, since "times" and
// "treated" sort after "n", "n_events" and "records".
void write_trailing_columns(PrettyWriter& w, const churn::ChurnData& data) {
  w.key("times");
  write_f64_array_pretty(data.times, w);
  w.key("treated").begin_array();
  // The flag is written as a number, so a treated value of 1 reads 1, while the events are written
  // as true or false.
  for (std::uint8_t t : data.treated) w.value_u64(t);
  w.end_array();
}

// Writes a complete object as a value, unlike write_km_members, so the caller must have just
// written the key it belongs to.
void write_ci_diagnostics(PrettyWriter& w, const churn::HrCiDiagnostics& d) {
  w.begin_object();
  w.key("acceleration").value_optional_f64(d.acceleration);
  w.key("alpha_high").value_f64(d.alpha_high);
  w.key("alpha_high_adj").value_optional_f64(d.alpha_high_adj);
  w.key("alpha_low").value_f64(d.alpha_low);
  w.key("alpha_low_adj").value_optional_f64(d.alpha_low_adj);
  // The method in effect and the requested one come from separate fields and may differ:
  // "percentile" can stand here with "bca" under "requested_method".
  w.key("effective_method").value_string(ci_method_name(d.effective_method));
  w.key("fallback_reason").value_optional_string(d.fallback_reason);
  w.key("n_bootstrap").value_u64(d.n_bootstrap);
  w.key("n_jackknife").value_u64(d.n_jackknife);
  w.key("requested_method").value_string(ci_method_name(d.requested_method));
  w.key("z0").value_optional_f64(d.z0);
  w.end_object();
}

}  // namespace

// Every value other than Bca is named "percentile", so a further enumerator needs a branch of its
// own. The result points to a string literal and must not be freed.
const char* ci_method_name(churn::BootstrapCiMethod method) {
  return method == churn::BootstrapCiMethod::Bca ? "bca" : "percentile";
}

std::string churn_data_set_json(const churn::SyntheticChurnConfig& config, const churn::SyntheticChurnData& data) {
  PrettyWriter w;
  // Asks for room in proportion to the records, with a fixed part for the members around them:
  // 1000 records ask for 512 * 1000 + 1024 = 513024.
  w.reserve(512 * data.records.size() + 1024);
  w.begin_object();
  w.key("config").begin_object();
  w.key("max_time").value_f64(config.max_time);
  w.key("n_cohorts").value_u64(config.n_cohorts);
  w.key("n_customers").value_u64(config.n_customers);
  w.key("seed").value_u64(config.seed);
  w.key("treatment_fraction").value_f64(config.treatment_fraction);
  w.end_object();
  // The names come from the defaults and not from `data`, so their order has to match the columns
  // of each covariate row. They go ahead of the leading columns because '_' sorts before the 's'
  // of "covariates".
  w.key("covariate_names").value_strings(default_churn_covariate_names());
  write_leading_columns(w, data);
  w.key("n").value_u64(data.records.size());
  // Counts the true flags, so events of true, false, true give 2. std::count returns a signed
  // number, which is never negative here, hence the cast.
  w.key("n_events").value_u64(static_cast<std::uint64_t>(std::count(data.events.begin(), data.events.end(), true)));
  w.key("records").begin_array();
  for (const auto& r : data.records) {
    w.begin_object();
    w.key("cohort").value_u64(r.cohort);
    w.key("customer_id").value_u64(r.customer_id);
    w.key("event").value_bool(r.event);
    w.key("plan").value_u64(r.plan);
    w.key("region").value_u64(r.region);
    w.key("support_tickets").value_u64(r.support_tickets);
    w.key("time").value_f64(r.time);
    w.key("treated").value_u64(r.treated);
    w.key("usage_score").value_f64(r.usage_score);
    w.end_object();
  }
  w.end_array();
  write_trailing_columns(w, data);
  w.end_object();
  return w.take();
}

std::string churn_dataset_json(const churn::ChurnDataset& ds, const config::ChurnMappingConfig& m,
                               const std::string& source) {
  PrettyWriter w;
  w.begin_object();
  w.key("covariate_names").value_strings(ds.covariate_names);
  write_leading_columns(w, ds);
  // The optional column names and the optional end of observation stay in the object as null when
  // unset. `source` is not part of the mapping settings; it is slipped in where its key sorts,
  // between "observation_end" and "time_col".
  w.key("mapping").begin_object();
  w.key("covariate_cols").value_strings(m.covariate_cols);
  w.key("event_col").value_string(m.event_col);
  w.key("group_col").value_optional_string(m.group_col);
  w.key("observation_end").value_optional_f64(m.observation_end);
  w.key("source").value_string(source);
  w.key("time_col").value_optional_string(m.time_col);
  w.key("time_unit").value_string(m.time_unit);
  w.key("treated_col").value_optional_string(m.treated_col);
  w.end_object();
  // This data set is measured by its times column. "n_dropped" is reported beside that length and
  // is not subtracted from it.
  w.key("n").value_u64(ds.times.size());
  w.key("n_dropped").value_u64(ds.n_dropped);
  w.key("n_events").value_u64(static_cast<std::uint64_t>(std::count(ds.events.begin(), ds.events.end(), true)));
  write_trailing_columns(w, ds);
  w.end_object();
  return w.take();
}

std::string retention_json(const churn::RetentionAnalysis& analysis) {
  PrettyWriter w;
  w.begin_object();
  w.key("by_group").begin_array();
  // Groups keep the order the analysis holds them in; only the keys within an object are sorted.
  // "group" has to be written before the curve's members, as it sorts ahead of "median".
  for (const auto& g : analysis.by_group) {
    w.begin_object();
    w.key("group").value_i64(g.group);
    write_km_members(w, g.estimate, false);
    w.end_object();
  }
  w.end_array();
  w.key("log_rank").begin_object();
  w.key("chi_squared").value_f64(analysis.log_rank.chi_squared);
  w.key("df").value_u64(analysis.log_rank.df);
  w.key("p_value").value_f64(analysis.log_rank.p_value);
  w.end_object();
  w.key("overall").begin_object();
  write_km_members(w, analysis.overall, true);
  w.end_object();
  w.end_object();
  return w.take();
}

std::string risk_model_json(const churn::ChurnRiskModelResult& fit, double conf_level) {
  PrettyWriter w;
  w.begin_object();
  w.key("coefficients").begin_array();
  // The names set the number of objects, and the other vectors are read at the same index without
  // a bounds check: each must hold at least as many entries as there are names. No names give an
  // empty array.
  for (std::size_t j = 0; j < fit.covariate_names.size(); ++j) {
    w.begin_object();
    w.key("coefficient").value_f64(fit.coefficients[j]);
    w.key("hazard_ratio").value_f64(fit.hazard_ratios[j]);
    w.key("hr_ci_lower").value_f64(fit.hr_ci_lower[j]);
    w.key("hr_ci_upper").value_f64(fit.hr_ci_upper[j]);
    w.key("name").value_string(fit.covariate_names[j]);
    w.key("se").value_f64(fit.se[j]);
    w.end_object();
  }
  w.end_array();
  // The level is only echoed. No interval is computed from it here, so the caller must pass the
  // one the fit used.
  w.key("conf_level").value_f64(conf_level);
  w.key("converged").value_bool(fit.converged);
  w.key("n").value_u64(fit.n);
  w.key("n_events").value_u64(fit.n_events);
  w.key("nll").value_f64(fit.nll);
  w.end_object();
  return w.take();
}

std::string bootstrap_hr_json(const churn::BootstrapHrResult& result, double conf_level) {
  PrettyWriter w;
  w.begin_object();
  // Left empty when the result carries no acceleration method, which the writer turns into null.
  std::optional<std::string> acceleration;
  if (result.acceleration_method) {
    acceleration = *result.acceleration_method == churn::AccelerationMethod::Jackknife ? "jackknife" : "one_step_jackknife";
  }
  w.key("acceleration_method").value_optional_string(acceleration);
  w.key("ci_method_requested").value_string(ci_method_name(result.ci_method_requested));
  w.key("coefficients").begin_array();
  // Names, diagnostics, methods, bounds and point estimates are parallel vectors joined by index
  // j, so all of them must be at least as long as the names.
  for (std::size_t j = 0; j < result.covariate_names.size(); ++j) {
    w.begin_object();
    w.key("ci_diagnostics");
    write_ci_diagnostics(w, result.ci_diagnostics[j]);
    w.key("ci_method").value_string(ci_method_name(result.ci_method[j]));
    w.key("hr_ci_lower").value_f64(result.hr_ci_lower[j]);
    w.key("hr_ci_upper").value_f64(result.hr_ci_upper[j]);
    w.key("hr_point").value_f64(result.hr_point[j]);
    w.key("name").value_string(result.covariate_names[j]);
    w.end_object();
  }
  w.end_array();
  w.key("conf_level").value_f64(conf_level);
  w.key("elapsed_s").value_f64(result.elapsed_s);
  // Counts for the whole run. Each coefficient's "ci_diagnostics" has an "n_bootstrap" from its
  // own field, and the two are not compared here.
  w.key("n_bootstrap").value_u64(result.n_bootstrap);
  w.key("n_converged").value_u64(result.n_converged);
  w.key("n_jackknife_attempted").value_u64(result.n_jackknife_attempted);
  w.key("n_jackknife_requested").value_u64(result.n_jackknife_requested);
  w.end_object();
  return w.take();
}

std::string churn_uplift_json(const churn::ChurnUplift& uplift, double horizon) {
  PrettyWriter w;
  w.begin_object();
  w.key("ate").value_f64(uplift.ate);
  w.key("ci_lower").value_f64(uplift.ci_lower);
  w.key("ci_upper").value_f64(uplift.ci_upper);
  w.key("gamma_critical").value_optional_f64(uplift.gamma_critical);
  w.key("horizon").value_f64(horizon);
  w.key("n_censored_before_horizon").value_u64(uplift.n_censored_before_horizon);
  w.key("n_control").value_u64(uplift.n_control);
  w.key("n_treated").value_u64(uplift.n_treated);
  // Derived from the censoring model rather than stored in the result, so the text changes with
  // uplift_outcome_method.
  w.key("outcome_method").value_string(churn::uplift_outcome_method(uplift.censoring_model));
  // Writes its own key, which is why none is given here. The call must stay between
  // "outcome_method" and "se" to keep the keys sorted.
  write_overlap(w, uplift.overlap);
  w.key("se").value_f64(uplift.se);
  w.end_object();
  return w.take();
}

}  // namespace qx::cli::documents
