// `significance`: the discovery test of the background-only hypothesis
// (inference/discovery.hpp).
#include "cli/commands/binned.hpp"
#include "cli/support/command_tail.hpp"
#include "cli/support/model_loader.hpp"
#include "core/json/values.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "inference/histfactory.hpp"

namespace qx::cli::commands {

namespace {
using core::json::json_f64_value;
using support::cmd_fail;
}  // namespace

HandlerResult cmd_significance(const args::Significance& options, const BundleDir& bundle, bool interp_root) {
  const support::Stopwatch timer;
  auto model = support::load_model_from_input(options.input, false, interp_root);
  if (!model) return std::unexpected(model.error());
  if (auto ok = support::require_tested_poi(*model); !ok) return std::unexpected(ok.error());
  auto test = inference::discovery_test(support::binned_optimizer_config(), *model);
  if (!test) return cmd_fail(test.error());
  const double wall_time_s = timer.elapsed_s();

  nlohmann::json result = nlohmann::json::object();
  result["command"] = "significance";
  result["mu_hat"] = json_f64_value(test->mu_hat);
  result["p0"] = json_f64_value(test->p0);
  result["q0"] = json_f64_value(test->q0);
  result["q0_asimov"] = json_f64_value(test->q0_asimov);
  result["wall_time_s"] = json_f64_value(wall_time_s);
  result["z_exp"] = json_f64_value(test->z_exp);
  result["z_obs"] = json_f64_value(test->z_obs);
  core::log::info("qx_cli::significance", "discovery significance",
                  {{"p0", core::format_shortest(test->p0)},
                   {"z_obs", core::format_shortest(test->z_obs)},
                   {"z_exp", core::format_shortest(test->z_exp)},
                   {"mu_hat", core::format_shortest(test->mu_hat)}});
  if (auto ok = support::write_result(options.output, result); !ok) return ok;

  nlohmann::json metrics = nlohmann::json::object();
  for (const char* key : {"mu_hat", "p0", "q0", "z_exp", "z_obs"}) metrics[key] = result[key];
  if (auto ok =
          support::write_metrics(options.json_metrics, "significance", options.threads, false, wall_time_s, metrics);
      !ok) {
    return ok;
  }
  return support::write_bundle(bundle, "significance", nlohmann::json{{"threads", options.threads}}, options.input,
                               result);
}

}  // namespace qx::cli::commands
