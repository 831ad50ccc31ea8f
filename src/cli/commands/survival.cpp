// Handlers of the `survival` group but the Cox fit (survival_cox.cpp):
// Kaplan-Meier, the log-rank test and the three interval-censored fits. Each
// reads its document, runs the analysis, writes one JSON object (keys
// sorted, non-finite numbers as null) and, with --bundle, the bundle.
// Nothing is written before the analysis has succeeded.
#include "cli/commands/survival.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "cli/commands/survival_io.hpp"
#include "cli/documents/survival_inputs.hpp"
#include "core/json/values.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "inference/mle.hpp"
#include "inference/survival/interval_censored.hpp"
#include "inference/survival/kaplan_meier.hpp"
#include "inference/survival/log_rank.hpp"
#include "inference/survival/numeric_helpers.hpp"

namespace qx::cli::commands {

namespace {

namespace sv = inference::survival;
using core::json::json_f64_value;
using json = nlohmann::json;

json km_step_json(const sv::KaplanMeierStep& s) {
  json o = json::object();
  o["ci_lower"] = json_f64_value(s.ci_lower);
  o["ci_upper"] = json_f64_value(s.ci_upper);
  o["n_censored"] = s.n_censored;
  o["n_events"] = s.n_events;
  o["n_risk"] = s.n_risk;
  o["survival"] = json_f64_value(s.survival);
  o["time"] = json_f64_value(s.time);
  o["variance"] = json_f64_value(s.variance);
  return o;
}

support::CmdResult<std::vector<sv::CensorType>> read_censor_types(std::span<const std::string> words) {
  std::vector<sv::CensorType> kinds;
  kinds.reserve(words.size());
  for (const auto& w : words) {
    auto k = sv::censor_type_from_str(w);
    if (!k) return support::cmd_fail(k.error());
    kinds.push_back(*k);
  }
  return kinds;
}

// The shape shared by the three interval-censored commands: `Model` over the
// data built by `make_data`, fitted by the engine's maximum-likelihood fit.
template <class Model, class MakeData>
HandlerResult interval_fit(const std::filesystem::path& input, const std::optional<std::filesystem::path>& output,
                           const BundleDir& bundle, const char* model_name, MakeData make_data) {
  auto doc = read_text_document<documents::IntervalCensoredInput>(input);
  if (!doc) return std::unexpected(doc.error());
  auto kinds = read_censor_types(doc->censor_type);
  if (!kinds) return std::unexpected(kinds.error());
  auto data = make_data(std::move(doc->time_lower), std::move(doc->time_upper), std::move(*kinds));
  if (!data) return support::cmd_fail(data.error());
  const Model model(std::move(*data));
  auto fit = inference::mle_fit(sv::analysis_fit_config(), model);
  if (!fit) return support::cmd_fail(fit.error());
  json params = json::object();
  const std::vector<std::string> names = model.parameter_names();
  for (std::size_t i = 0; i < std::min(names.size(), fit->parameters.size()); ++i) {
    params[names[i]] = json_f64_value(fit->parameters[i]);
  }
  json result = json::object();
  result["converged"] = fit->converged;
  result["model"] = model_name;
  result["n_iter"] = fit->n_iter;
  result["nll"] = json_f64_value(fit->nll);
  result["params"] = std::move(params);
  return write_result_and_bundle(output, bundle, model_name, json::object(), input, result);
}

}  // namespace

json standard_error_value(double variance, std::string_view what, std::string_view name) {
  if (variance >= 0.0) return json_f64_value(std::sqrt(variance));
  core::log::warn(kSurvivalTarget, std::string("no ") + std::string(what) + " for coefficient '" + std::string(name) +
                                       "': variance is " + core::format_shortest(variance) + "; written as null");
  return nullptr;
}

HandlerResult cmd_survival_km(const args::SurvivalKm& o, const BundleDir& bundle) {
  auto doc = read_text_document<documents::KmInputJson>(o.input);
  if (!doc) return std::unexpected(doc.error());
  auto km = sv::kaplan_meier(doc->times, doc->events, o.conf_level);
  if (!km) return support::cmd_fail(km.error());
  json steps = json::array();
  for (const auto& s : km->steps) steps.push_back(km_step_json(s));
  json result = json::object();
  result["conf_level"] = json_f64_value(km->conf_level);
  result["median"] = core::json::json_value_from_optional_f64(km->median);
  result["n"] = km->n;
  result["n_events"] = km->n_events;
  result["steps"] = std::move(steps);
  json args = json::object();
  args["conf_level"] = json_f64_value(o.conf_level);
  return write_result_and_bundle(o.output, bundle, "survival_km", args, o.input, result);
}

HandlerResult cmd_survival_log_rank(const args::SurvivalLogRankTest& o, const BundleDir& bundle) {
  auto doc = read_text_document<documents::LogRankInputJson>(o.input);
  if (!doc) return std::unexpected(doc.error());
  auto lr = sv::log_rank_test(doc->times, doc->events, doc->groups);
  if (!lr) return support::cmd_fail(lr.error());
  json groups = json::array();
  for (const auto& g : lr->group_summaries) {
    json s = json::object();
    s["expected"] = json_f64_value(g.expected);
    s["group"] = g.group;
    s["observed"] = json_f64_value(g.observed);
    groups.push_back(std::move(s));
  }
  json result = json::object();
  result["chi_squared"] = json_f64_value(lr->chi_squared);
  result["df"] = lr->df;
  result["group_summaries"] = std::move(groups);
  result["n"] = lr->n;
  result["p_value"] = json_f64_value(lr->p_value);
  return write_result_and_bundle(o.output, bundle, "survival_log_rank", json::object(), o.input, result);
}

HandlerResult cmd_survival_interval_weibull_fit(const args::SurvivalIntervalWeibullFit& o, const BundleDir& bundle) {
  return interval_fit<sv::IntervalCensoredWeibull>(o.input, o.output, bundle, "interval_censored_weibull",
                                                   &sv::IntervalCensoredData::with_log_times);
}

HandlerResult cmd_survival_interval_lognormal_fit(const args::SurvivalIntervalLognormalFit& o,
                                                  const BundleDir& bundle) {
  return interval_fit<sv::IntervalCensoredLogNormal>(o.input, o.output, bundle, "interval_censored_lognormal",
                                                     &sv::IntervalCensoredData::with_log_times);
}

HandlerResult cmd_survival_interval_exponential_fit(const args::SurvivalIntervalExponentialFit& o,
                                                    const BundleDir& bundle) {
  return interval_fit<sv::IntervalCensoredExponential>(o.input, o.output, bundle, "interval_censored_exponential",
                                                       &sv::IntervalCensoredData::create);
}

}  // namespace qx::cli::commands
