// `goodness-of-fit`: the saturated-model test, the Poisson deviance of the
// best-fit expectation against the observed counts with its chi-square
// p-value.
#include <cmath>

#include <boost/math/special_functions/gamma.hpp>

#include "cli/commands/binned.hpp"
#include "cli/support/command_tail.hpp"
#include "cli/support/model_loader.hpp"
#include "core/json/values.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "inference/histfactory.hpp"

namespace qx::cli::commands {

using core::json::json_f64_value;
using support::cmd_fail;

double poisson_deviance(std::span<const double> expected, std::span<const double> observed) {
  double sum = 0.0;
  for (std::size_t j = 0; j < expected.size() && j < observed.size(); ++j) {
    const double e = expected[j];
    const double n = observed[j];
    if (e <= 0.0) continue;  // a NaN e is not skipped
    sum += e - n + (n > 0.0 ? n * std::log(n / e) : 0.0);
  }
  return 2.0 * sum;
}

double chi2_p_value(double chi2, std::uint64_t ndof) {
  if (!(chi2 >= 0.0) || !std::isfinite(chi2)) return NAN;
  if (chi2 == 0.0) return 1.0;
  return boost::math::gamma_q(static_cast<double>(ndof) / 2.0, chi2 / 2.0);
}

HandlerResult cmd_goodness_of_fit(const args::GoodnessOfFit& options, const BundleDir& bundle, bool interp_root) {
  const support::Stopwatch timer;
  auto model = support::load_model_from_input(options.input, options.threads, false, interp_root);
  if (!model) return std::unexpected(model.error());
  auto fit = inference::mle_fit(support::binned_optimizer_config(), *model);
  if (!fit) return cmd_fail(fit.error());
  if (!fit->converged) {
    core::log::warn("qx_cli::goodness_of_fit", "fit did not converge: " + fit->termination_reason);
  }

  auto expected = model->expected_data(fit->parameters);
  if (!expected) return cmd_fail(expected.error());
  std::vector<double> observed;
  for (const auto& [name, counts] : model->observed_data_by_channel()) {
    observed.insert(observed.end(), counts.begin(), counts.end());
  }
  if (expected->size() != observed.size()) {
    return cmd_fail("expected_data length (" + std::to_string(expected->size()) + ") != observed length (" +
                    std::to_string(observed.size()) + ")");
  }
  const std::uint64_t n_bins = observed.size();
  std::uint64_t n_floating = 0;
  const auto poi = model->poi_index();
  const auto& params = model->parameters();
  for (std::size_t i = 0; i < params.size(); ++i) {
    const double width = params[i].bounds.second - params[i].bounds.first;
    if ((poi && *poi == i) || !(std::fabs(width) < 1e-15)) ++n_floating;
  }
  const std::uint64_t ndof = n_floating < n_bins ? n_bins - n_floating : 1;
  const double chi2 = poisson_deviance(*expected, observed);
  const double p_value = chi2_p_value(chi2, ndof);
  const double chi2_per_ndof = chi2 / static_cast<double>(ndof);
  const double wall_time_s = timer.elapsed_s();

  nlohmann::json result = nlohmann::json::object();
  result["chi2"] = json_f64_value(chi2);
  result["chi2_per_ndof"] = json_f64_value(chi2_per_ndof);
  result["command"] = "goodness_of_fit";
  result["converged"] = fit->converged;
  result["n_bins"] = n_bins;
  result["n_floating"] = n_floating;
  result["ndof"] = ndof;
  result["nll_fit"] = json_f64_value(fit->nll);
  result["p_value"] = json_f64_value(p_value);
  result["wall_time_s"] = json_f64_value(wall_time_s);
  core::log::info("qx_cli::goodness_of_fit", "goodness-of-fit",
                  {{"chi2", core::format_shortest(chi2)},
                   {"ndof", std::to_string(ndof)},
                   {"p_value", core::format_shortest(p_value)},
                   {"chi2_per_ndof", core::format_shortest(chi2_per_ndof)}});
  if (auto ok = support::write_result(options.output, result); !ok) return ok;

  nlohmann::json metrics = nlohmann::json::object();
  for (const char* key : {"chi2", "chi2_per_ndof", "ndof", "p_value"}) metrics[key] = result[key];
  if (auto ok =
          support::write_metrics(options.json_metrics, "goodness_of_fit", options.threads, false, wall_time_s, metrics);
      !ok) {
    return ok;
  }
  return support::write_bundle(bundle, "goodness_of_fit", nlohmann::json{{"threads", options.threads}}, options.input,
                               result);
}

}  // namespace qx::cli::commands
