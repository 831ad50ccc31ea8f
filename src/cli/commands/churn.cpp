// Handlers of the `churn` commands that write one JSON document and nothing
// else: the synthetic data set, retention curves, the Cox risk model, its
// bootstrap intervals and the AIPW uplift. Each reads its document, runs the
// analysis, writes the result (keys sorted, non-finite numbers as null) and,
// with --bundle, the bundle.
#include "cli/commands/churn.hpp"

#include <algorithm>
#include <cmath>

#include "cli/commands/survival_io.hpp"
#include "cli/documents/churn_results.hpp"
#include "cli/documents/survival_inputs.hpp"
#include "cli/support/bundle.hpp"
#include "cli/support/count_caps.hpp"
#include "core/json/value_builders.hpp"
#include "core/progress.hpp"
#include "survival/churn/bootstrap_hr.hpp"
#include "survival/churn/churn_data.hpp"
#include "survival/churn/retention.hpp"
#include "survival/churn/risk_model.hpp"
#include "survival/churn/uplift.hpp"

namespace qx::cli::commands {

namespace {

namespace churn = survival::churn;
using core::json::f64_value;
using core::json::Value;

// The report has one object per name: a name beyond the fitted columns
// would have nothing to report, and a column without a name would be fitted
// (and adjusted for) but left out of it; two columns of one name could not
// be told apart.
HandlerResult check_names_fit(const std::vector<std::string>& names, std::size_t n_columns) {
  if (names.size() != n_columns) {
    const bool by_default = names == documents::default_churn_covariate_names();
    return support::cmd_fail(
        "covariate_names has " + std::to_string(names.size()) + " entries but the covariates have " +
        std::to_string(n_columns) + " columns; give one name per column, in column order" +
        (by_default ? " (without covariate_names the 4 names of `churn generate-data` are taken)" : ""));
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i].empty()) {
      return support::cmd_fail("covariate_names entry " + std::to_string(i) +
                               " is empty; each column needs a name of its own");
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (names[j] != names[i]) continue;
      return support::cmd_fail("covariate_names names columns " + std::to_string(j) + " and " + std::to_string(i) +
                               " both '" + names[i] + "'; each column needs a name of its own");
    }
  }
  return {};
}

// The width of the covariate rows as the fit takes it (the first row's),
// checked against the names before any fit is run.
HandlerResult check_names_before_fit(const documents::RiskModelInputJson& doc) {
  if (doc.covariates.empty()) return {};
  return check_names_fit(doc.covariate_names, doc.covariates.front().size());
}

Value conf_level_args(double conf_level) {
  Value args = Value::object();
  args["conf_level"] = f64_value(conf_level);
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

  const std::string doc = documents::churn_data_set_json(config, *data);
  if (auto ok = support::write_result_text(o.output, doc); !ok) return ok;
  if (!bundle) return {};
  Value args = Value::object();
  args["n_customers"] = o.n_customers;
  args["seed"] = o.seed;
  // The data are generated: the bundle records no input file.
  return support::write_repro_bundle_text_without_input(*bundle, "churn_generate_data", args, doc);
}

HandlerResult cmd_churn_retention(const args::ChurnRetention& o, const BundleDir& bundle) {
  auto doc = read_text_document<documents::RetentionInputJson>(o.input, "churn input");
  if (!doc) return std::unexpected(doc.error());
  auto ra = churn::retention_analysis(doc->times, doc->events, doc->groups, o.conf_level);
  if (!ra) return support::cmd_fail(ra.error());
  return write_result_text_and_bundle(o.output, bundle, "churn_retention", conf_level_args(o.conf_level), o.input,
                                      documents::retention_json(*ra));
}

HandlerResult cmd_churn_risk_model(const args::ChurnRiskModel& o, const BundleDir& bundle) {
  auto doc = read_text_document<documents::RiskModelInputJson>(o.input, "churn input");
  if (!doc) return std::unexpected(doc.error());
  if (auto ok = check_names_before_fit(*doc); !ok) return ok;
  auto fit = churn::churn_risk_model(doc->times, doc->events, doc->covariates, doc->covariate_names, o.conf_level);
  if (!fit) return support::cmd_fail(fit.error());
  if (auto ok = check_names_fit(doc->covariate_names, fit->coefficients.size()); !ok) return ok;
  return write_result_text_and_bundle(o.output, bundle, "churn_risk_model", conf_level_args(o.conf_level), o.input,
                                      documents::risk_model_json(*fit, o.conf_level));
}

HandlerResult cmd_churn_bootstrap_hr(const args::ChurnBootstrapHr& o, const BundleDir& bundle) {
  if (auto ok = support::check_cap("--n-bootstrap", o.n_bootstrap, support::kMaxBootstrap); !ok) return ok;
  auto doc = read_text_document<documents::RiskModelInputJson>(o.input, "churn input");
  if (!doc) return std::unexpected(doc.error());
  if (auto ok = check_names_before_fit(*doc); !ok) return ok;
  const auto method =
      o.ci_method == ChurnCiMethod::Bca ? churn::BootstrapCiMethod::Bca : churn::BootstrapCiMethod::Percentile;
  const core::progress::Scope progress("bootstrap", core::progress::Unit::bootstrap, o.n_bootstrap);
  auto res = churn::bootstrap_hazard_ratios(doc->times, doc->events, doc->covariates, doc->covariate_names,
                                            o.n_bootstrap, o.seed, o.conf_level, method, o.n_jackknife);
  if (!res) return support::cmd_fail(res.error());
  if (auto ok = check_names_fit(doc->covariate_names, res->hr_point.size()); !ok) return ok;
  Value args = Value::object();
  args["ci_method"] = documents::ci_method_name(method);
  args["conf_level"] = f64_value(o.conf_level);
  args["n_bootstrap"] = o.n_bootstrap;
  args["n_jackknife"] = o.n_jackknife;
  args["seed"] = o.seed;
  return write_result_text_and_bundle(o.output, bundle, "churn_bootstrap_hr", args, o.input,
                                      documents::bootstrap_hr_json(*res, o.conf_level));
}

HandlerResult cmd_churn_uplift(const args::ChurnUplift& o, const BundleDir& bundle) {
  auto doc = read_text_document<documents::UpliftInputJson>(o.input, "churn input");
  if (!doc) return std::unexpected(doc.error());
  auto up = churn::estimate_churn_uplift(doc->times, doc->events, doc->treated, doc->covariates, o.horizon);
  if (!up) return support::cmd_fail(up.error());
  Value args = Value::object();
  args["horizon"] = f64_value(o.horizon);
  return write_result_text_and_bundle(o.output, bundle, "churn_uplift", args, o.input,
                                      documents::churn_uplift_json(*up, o.horizon));
}

}  // namespace qx::cli::commands
