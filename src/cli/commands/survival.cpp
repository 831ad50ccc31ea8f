// Handlers of the `survival` group but the Cox fit (survival_cox.cpp):
// Kaplan-Meier, the log-rank test and the three interval-censored fits. Each
// reads its document, runs the analysis, writes one JSON object (keys
// sorted, non-finite numbers as null) and, with --bundle, the bundle.
// Nothing is written before the analysis has succeeded.
#include "cli/commands/survival.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>

#include "cli/commands/survival_io.hpp"
#include "cli/documents/survival_inputs.hpp"
#include "cli/documents/survival_results.hpp"
#include "core/json/value_builders.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "inference/mle.hpp"
#include "survival/estimates_at_bounds.hpp"
#include "survival/interval_censored.hpp"
#include "survival/interval_polish.hpp"
#include "survival/kaplan_meier.hpp"
#include "survival/log_rank.hpp"
#include "survival/numeric_helpers.hpp"

namespace qx::cli::commands {

namespace {

namespace sv = survival;
using core::json::f64_value;
using core::json::Value;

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

// The unit the interval fits work in: 2^exponent, the power of two nearest
// the geometric mean of the finite positive times (1 when there are none).
// Dividing by it is exact.
struct TimeUnit {
  int exponent = 0;
};

TimeUnit time_unit(std::span<const double> lower, std::span<const double> upper) {
  double sum = 0.0;
  std::size_t n = 0;
  for (const auto times : {lower, upper}) {
    for (const double t : times) {
      if (!(std::isfinite(t) && t > 0.0)) continue;
      sum += std::log2(t);
      ++n;
    }
  }
  if (n == 0) return {};
  return {static_cast<int>(std::lround(sum / static_cast<double>(n)))};
}

// How a parameter moves when the times are multiplied by u: by this times
// ln u (a log scale or log median moves with the times, a log rate against
// them, a log shape not at all).
double log_unit_shift(const std::string& name) {
  if (name == "log_lambda" || name == "mu") return 1.0;
  if (name == "log_rate") return -1.0;
  return 0.0;
}

// The shape shared by the three interval-censored commands: `Model` over the
// data built by `make_data`, fitted by the engine's maximum-likelihood fit.
template <class Model, class MakeData>
HandlerResult interval_fit(const std::filesystem::path& input, const std::optional<std::filesystem::path>& output,
                           const BundleDir& bundle, const char* model_name, MakeData make_data) {
  auto doc = read_text_document<documents::IntervalCensoredInput>(input, "survival input");
  if (!doc) return std::unexpected(doc.error());
  auto kinds = read_censor_types(doc->censor_type);
  if (!kinds) return std::unexpected(kinds.error());
  // Checked in the given unit, so that a message quotes the given times.
  if (auto checked = make_data(doc->time_lower, doc->time_upper, *kinds); !checked) {
    return support::cmd_fail(checked.error());
  }
  // Fitted in a unit of the data's own size (see time_unit), so that neither
  // the model's box nor its start depend on the unit of the times.
  const TimeUnit unit = time_unit(doc->time_lower, doc->time_upper);
  for (double& t : doc->time_lower) t = std::ldexp(t, -unit.exponent);
  for (double& t : doc->time_upper) t = std::ldexp(t, -unit.exponent);
  const auto n_exact = static_cast<double>(std::count(kinds->begin(), kinds->end(), sv::CensorType::Exact));
  auto data = make_data(std::move(doc->time_lower), std::move(doc->time_upper), std::move(*kinds));
  if (!data) return support::cmd_fail(data.error());
  const Model model(std::move(*data));
  auto fit = inference::mle_fit(sv::analysis_fit_config(), model);
  if (!fit) return support::cmd_fail(fit.error());
  sv::polish_interval_fit(model, *fit);
  const std::vector<std::string> names = model.parameter_names();
  // A parameter driven to a bound of the model's box has no estimate (no
  // failure seen, a single observation): it has not converged to anything.
  const std::vector<bool> at_bound = sv::estimates_at_open_bounds(model, fit->parameters, fit->nll);
  bool estimable = true;
  for (std::size_t i = 0; i < std::min(names.size(), at_bound.size()); ++i) {
    if (!at_bound[i]) continue;
    estimable = false;
    core::log::warn(kSurvivalTarget,
                    "parameter '" + names[i] + "' cannot be estimated from the data: the likelihood keeps rising "
                    "toward the bound of its range (as with no failure observed, or a single observation), so "
                    "its maximum-likelihood estimate does not exist; its value describes where the fit stopped, "
                    "and converged is false");
  }
  // Back to the given unit: the density of an exact time carries 1 / unit,
  // and the log-scale parameters shift by ln unit (the shapes do not move).
  const double log_unit = static_cast<double>(unit.exponent) * std::numbers::ln2;
  documents::IntervalFitRecord record{model_name, fit->converged && estimable, fit->n_iter,
                                      fit->nll + n_exact * log_unit, {}};
  for (std::size_t i = 0; i < std::min(names.size(), fit->parameters.size()); ++i) {
    record.params[names[i]] = fit->parameters[i] + log_unit_shift(names[i]) * log_unit;
  }
  return write_result_text_and_bundle(output, bundle, model_name, Value::object(), input,
                                      documents::interval_fit_json(record));
}

}  // namespace

Value standard_error_value(double variance, std::string_view what, std::string_view name) {
  if (variance >= 0.0) return f64_value(std::sqrt(variance));
  core::log::warn(kSurvivalTarget, std::string("no ") + std::string(what) + " for coefficient '" + std::string(name) +
                                       "': variance is " + core::format_shortest(variance) + "; written as null");
  return nullptr;
}

HandlerResult cmd_survival_km(const args::SurvivalKm& o, const BundleDir& bundle) {
  auto doc = read_text_document<documents::KmInputJson>(o.input, "survival input");
  if (!doc) return std::unexpected(doc.error());
  auto km = sv::kaplan_meier(doc->times, doc->events, o.conf_level);
  if (!km) return support::cmd_fail(km.error());
  Value args = Value::object();
  args["conf_level"] = f64_value(o.conf_level);
  return write_result_text_and_bundle(o.output, bundle, "survival_km", args, o.input,
                                      documents::kaplan_meier_json(*km));
}

HandlerResult cmd_survival_log_rank(const args::SurvivalLogRankTest& o, const BundleDir& bundle) {
  auto doc = read_text_document<documents::LogRankInputJson>(o.input, "survival input");
  if (!doc) return std::unexpected(doc.error());
  auto lr = sv::log_rank_test(doc->times, doc->events, doc->groups);
  if (!lr) return support::cmd_fail(lr.error());
  return write_result_text_and_bundle(o.output, bundle, "survival_log_rank", Value::object(), o.input,
                                      documents::log_rank_json(*lr));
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
