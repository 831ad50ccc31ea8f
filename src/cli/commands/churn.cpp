// Handlers of the `churn` commands that write one JSON document and nothing
// else: the synthetic data set, retention curves, the Cox risk model, its
// bootstrap intervals and the AIPW uplift. Each reads its document, runs the
// analysis, writes the result (keys sorted, non-finite numbers as null) and,
// with --bundle, the bundle.
#include "cli/commands/churn.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "cli/commands/survival_io.hpp"
#include "cli/documents/survival_inputs.hpp"
#include "cli/support/bundle.hpp"
#include "cli/support/count_caps.hpp"
#include "core/json/values.hpp"
#include "inference/churn/bootstrap_hr.hpp"
#include "inference/churn/churn_data.hpp"
#include "inference/churn/retention.hpp"
#include "inference/churn/risk_model.hpp"
#include "inference/churn/uplift.hpp"

namespace qx::cli::commands {

namespace {

namespace churn = inference::churn;
namespace sv = inference::survival;
using core::json::json_f64_value;
using json = nlohmann::json;

json km_steps(const sv::KaplanMeierEstimate& km, bool with_counts) {
  json steps = json::array();
  for (const auto& s : km.steps) {
    json o = json::object();
    o["ci_lower"] = json_f64_value(s.ci_lower);
    o["ci_upper"] = json_f64_value(s.ci_upper);
    if (with_counts) {
      o["n_events"] = s.n_events;
      o["n_risk"] = s.n_risk;
    }
    o["survival"] = json_f64_value(s.survival);
    o["time"] = json_f64_value(s.time);
    steps.push_back(std::move(o));
  }
  return steps;
}

json km_summary(const sv::KaplanMeierEstimate& km, bool with_counts) {
  json o = json::object();
  o["median"] = core::json::json_value_from_optional_f64(km.median);
  o["n"] = km.n;
  o["n_events"] = km.n_events;
  o["steps"] = km_steps(km, with_counts);
  return o;
}

// The names report one object per name; a name beyond the fitted columns
// would have nothing to report.
HandlerResult check_names_fit(std::size_t n_names, std::size_t n_columns) {
  if (n_names <= n_columns) return {};
  return support::cmd_fail("covariate_names has " + std::to_string(n_names) + " entries but the covariates have " +
                           std::to_string(n_columns) + " columns");
}

const char* ci_method_name(churn::BootstrapCiMethod m) {
  return m == churn::BootstrapCiMethod::Bca ? "bca" : "percentile";
}

json ci_diagnostics_json(const churn::HrCiDiagnostics& d) {
  json o = json::object();
  o["acceleration"] = core::json::json_value_from_optional_f64(d.acceleration);
  o["alpha_high"] = json_f64_value(d.alpha_high);
  o["alpha_high_adj"] = core::json::json_value_from_optional_f64(d.alpha_high_adj);
  o["alpha_low"] = json_f64_value(d.alpha_low);
  o["alpha_low_adj"] = core::json::json_value_from_optional_f64(d.alpha_low_adj);
  o["effective_method"] = ci_method_name(d.effective_method);
  o["fallback_reason"] = core::json::json_value_from_optional_string(d.fallback_reason);
  o["n_bootstrap"] = d.n_bootstrap;
  o["n_jackknife"] = d.n_jackknife;
  o["requested_method"] = ci_method_name(d.requested_method);
  o["z0"] = core::json::json_value_from_optional_f64(d.z0);
  return o;
}

json conf_level_args(double conf_level) {
  json args = json::object();
  args["conf_level"] = json_f64_value(conf_level);
  return args;
}

}  // namespace

HandlerResult cmd_churn_generate_data(const args::ChurnGenerateData& o, const BundleDir& bundle) {
  if (auto ok = support::check_cap("--n-customers", o.n_customers, support::kMaxCustomers); !ok) return ok;
  churn::SyntheticChurnConfig config;
  config.n_customers = o.n_customers;
  config.n_cohorts = o.n_cohorts;
  config.max_time = o.max_time;
  config.treatment_fraction = o.treatment_fraction;
  config.base_hazard_free = 0.08;
  config.hazard_mult_basic = 0.65;
  config.hazard_mult_premium = 0.4;
  config.usage_hazard_base = 0.8;
  config.treatment_hazard_mult = 0.7;
  config.seed = o.seed;
  auto data = churn::generate_churn_data(config);
  if (!data) return support::cmd_fail(data.error());

  json records = json::array();
  for (const auto& r : data->records) {
    json rec = json::object();
    rec["cohort"] = r.cohort;
    rec["customer_id"] = r.customer_id;
    rec["event"] = r.event;
    rec["plan"] = r.plan;
    rec["region"] = r.region;
    rec["support_tickets"] = r.support_tickets;
    rec["time"] = json_f64_value(r.time);
    rec["treated"] = r.treated;
    rec["usage_score"] = json_f64_value(r.usage_score);
    records.push_back(std::move(rec));
  }
  json cfg = json::object();
  cfg["max_time"] = json_f64_value(o.max_time);
  cfg["n_cohorts"] = o.n_cohorts;
  cfg["n_customers"] = o.n_customers;
  cfg["seed"] = o.seed;
  cfg["treatment_fraction"] = json_f64_value(o.treatment_fraction);
  json doc = json::object();
  doc["config"] = std::move(cfg);
  doc["covariate_names"] = core::json::json_array_from_strings(documents::default_churn_covariate_names());
  doc["covariates"] = core::json::json_matrix_from_f64_rows(data->covariates);
  doc["events"] = core::json::json_array_from_bools(data->events);
  doc["groups"] = core::json::json_array_from_i64s(data->groups);
  doc["n"] = data->records.size();
  doc["n_events"] = static_cast<std::uint64_t>(std::count(data->events.begin(), data->events.end(), true));
  doc["records"] = std::move(records);
  doc["times"] = core::json::json_array_from_f64s(data->times);
  doc["treated"] = core::json::json_array_from_u8s(data->treated);

  if (auto ok = support::write_result(o.output, doc); !ok) return ok;
  if (!bundle) return {};
  json args = json::object();
  args["n_customers"] = o.n_customers;
  args["seed"] = o.seed;
  // The data are generated: the bundle records no input file.
  return support::write_repro_bundle_without_input(*bundle, "churn_generate_data", args, doc);
}

HandlerResult cmd_churn_retention(const args::ChurnRetention& o, const BundleDir& bundle) {
  auto doc = read_text_document<documents::RetentionInputJson>(o.input);
  if (!doc) return std::unexpected(doc.error());
  auto ra = churn::retention_analysis(doc->times, doc->events, doc->groups, o.conf_level);
  if (!ra) return support::cmd_fail(ra.error());
  json by_group = json::array();
  for (const auto& g : ra->by_group) {
    json o2 = km_summary(g.estimate, false);
    o2["group"] = g.group;
    by_group.push_back(std::move(o2));
  }
  json log_rank = json::object();
  log_rank["chi_squared"] = json_f64_value(ra->log_rank.chi_squared);
  log_rank["df"] = ra->log_rank.df;
  log_rank["p_value"] = json_f64_value(ra->log_rank.p_value);
  json result = json::object();
  result["by_group"] = std::move(by_group);
  result["log_rank"] = std::move(log_rank);
  result["overall"] = km_summary(ra->overall, true);
  return write_result_and_bundle(o.output, bundle, "churn_retention", conf_level_args(o.conf_level), o.input, result);
}

HandlerResult cmd_churn_risk_model(const args::ChurnRiskModel& o, const BundleDir& bundle) {
  auto doc = read_text_document<documents::RiskModelInputJson>(o.input);
  if (!doc) return std::unexpected(doc.error());
  auto fit = churn::churn_risk_model(doc->times, doc->events, doc->covariates, doc->covariate_names, o.conf_level);
  if (!fit) return support::cmd_fail(fit.error());
  if (auto ok = check_names_fit(doc->covariate_names.size(), fit->coefficients.size()); !ok) return ok;
  json coefficients = json::array();
  for (std::size_t j = 0; j < doc->covariate_names.size(); ++j) {
    json c = json::object();
    c["coefficient"] = json_f64_value(fit->coefficients[j]);
    c["hazard_ratio"] = json_f64_value(fit->hazard_ratios[j]);
    c["hr_ci_lower"] = json_f64_value(fit->hr_ci_lower[j]);
    c["hr_ci_upper"] = json_f64_value(fit->hr_ci_upper[j]);
    c["name"] = doc->covariate_names[j];
    c["se"] = json_f64_value(fit->se[j]);
    coefficients.push_back(std::move(c));
  }
  json result = json::object();
  result["coefficients"] = std::move(coefficients);
  result["conf_level"] = json_f64_value(o.conf_level);
  result["n"] = fit->n;
  result["n_events"] = fit->n_events;
  result["nll"] = json_f64_value(fit->nll);
  return write_result_and_bundle(o.output, bundle, "churn_risk_model", conf_level_args(o.conf_level), o.input, result);
}

HandlerResult cmd_churn_bootstrap_hr(const args::ChurnBootstrapHr& o, const BundleDir& bundle) {
  if (auto ok = support::check_cap("--n-bootstrap", o.n_bootstrap, support::kMaxBootstrap); !ok) return ok;
  auto doc = read_text_document<documents::RiskModelInputJson>(o.input);
  if (!doc) return std::unexpected(doc.error());
  const auto method =
      o.ci_method == ChurnCiMethod::Bca ? churn::BootstrapCiMethod::Bca : churn::BootstrapCiMethod::Percentile;
  auto res = churn::bootstrap_hazard_ratios(doc->times, doc->events, doc->covariates, doc->covariate_names,
                                            o.n_bootstrap, o.seed, o.conf_level, method, o.n_jackknife);
  if (!res) return support::cmd_fail(res.error());
  if (auto ok = check_names_fit(doc->covariate_names.size(), res->hr_point.size()); !ok) return ok;
  json coefficients = json::array();
  for (std::size_t j = 0; j < doc->covariate_names.size(); ++j) {
    json c = json::object();
    c["ci_diagnostics"] = ci_diagnostics_json(res->ci_diagnostics[j]);
    c["ci_method"] = ci_method_name(res->ci_method[j]);
    c["hr_ci_lower"] = json_f64_value(res->hr_ci_lower[j]);
    c["hr_ci_upper"] = json_f64_value(res->hr_ci_upper[j]);
    c["hr_point"] = json_f64_value(res->hr_point[j]);
    c["name"] = doc->covariate_names[j];
    coefficients.push_back(std::move(c));
  }
  json result = json::object();
  result["ci_method_requested"] = ci_method_name(res->ci_method_requested);
  result["coefficients"] = std::move(coefficients);
  result["conf_level"] = json_f64_value(o.conf_level);
  result["elapsed_s"] = json_f64_value(res->elapsed_s);
  result["n_bootstrap"] = res->n_bootstrap;
  result["n_converged"] = res->n_converged;
  result["n_jackknife_attempted"] = res->n_jackknife_attempted;
  result["n_jackknife_requested"] = res->n_jackknife_requested;
  json args = json::object();
  args["ci_method"] = ci_method_name(method);
  args["conf_level"] = json_f64_value(o.conf_level);
  args["n_bootstrap"] = o.n_bootstrap;
  args["n_jackknife"] = o.n_jackknife;
  args["seed"] = o.seed;
  return write_result_and_bundle(o.output, bundle, "churn_bootstrap_hr", args, o.input, result);
}

HandlerResult cmd_churn_uplift(const args::ChurnUplift& o, const BundleDir& bundle) {
  auto doc = read_text_document<documents::UpliftInputJson>(o.input);
  if (!doc) return std::unexpected(doc.error());
  auto up = churn::estimate_churn_uplift(doc->times, doc->events, doc->treated, doc->covariates, o.horizon);
  if (!up) return support::cmd_fail(up.error());
  json result = json::object();
  result["ate"] = json_f64_value(up->ate);
  result["ci_lower"] = json_f64_value(up->ci_lower);
  result["ci_upper"] = json_f64_value(up->ci_upper);
  result["gamma_critical"] = core::json::json_value_from_optional_f64(up->gamma_critical);
  result["horizon"] = json_f64_value(o.horizon);
  result["n_control"] = up->n_control;
  result["n_treated"] = up->n_treated;
  result["se"] = json_f64_value(up->se);
  json args = json::object();
  args["horizon"] = json_f64_value(o.horizon);
  return write_result_and_bundle(o.output, bundle, "churn_uplift", args, o.input, result);
}

}  // namespace qx::cli::commands
