// `goodness-of-fit`: the saturated-model test of the best fit
// (inference/goodness_of_fit.hpp).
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

HandlerResult cmd_goodness_of_fit(const args::GoodnessOfFit& options, const BundleDir& bundle, bool interp_root) {
  const support::Stopwatch timer;
  auto model = support::load_model_from_input(options.input, false, interp_root);
  if (!model) return std::unexpected(model.error());
  auto fit = inference::mle_fit(support::binned_optimizer_config(), *model);
  if (!fit) return cmd_fail(fit.error());
  if (!fit->converged) {
    core::log::warn("qx_cli::goodness_of_fit", "fit did not converge: " + fit->termination_reason);
  }

  auto test = inference::saturated_model_test(*model, fit->parameters);
  if (!test) return cmd_fail(test.error());
  const double wall_time_s = timer.elapsed_s();

  nlohmann::json result = nlohmann::json::object();
  result["chi2"] = json_f64_value(test->chi2);
  result["chi2_per_ndof"] = json_f64_value(test->chi2_per_ndof);
  result["command"] = "goodness_of_fit";
  result["converged"] = fit->converged;
  result["n_bins"] = test->n_bins;
  result["n_floating"] = test->n_floating;
  result["ndof"] = test->ndof;
  result["nll_fit"] = json_f64_value(fit->nll);
  result["p_value"] = json_f64_value(test->p_value);
  result["wall_time_s"] = json_f64_value(wall_time_s);
  core::log::info("qx_cli::goodness_of_fit", "goodness-of-fit",
                  {{"chi2", core::format_shortest(test->chi2)},
                   {"ndof", std::to_string(test->ndof)},
                   {"p_value", core::format_shortest(test->p_value)},
                   {"chi2_per_ndof", core::format_shortest(test->chi2_per_ndof)}});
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
