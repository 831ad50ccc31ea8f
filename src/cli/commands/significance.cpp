// `significance`: the discovery test of the background-only hypothesis
// (inference/discovery.hpp).
#include "cli/commands/binned.hpp"
#include "cli/commands/binned_results.hpp"
#include "cli/support/command_tail.hpp"
#include "cli/support/model_loader.hpp"
#include "core/json/value_builders.hpp"
#include "core/json/writer.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "inference/histfactory.hpp"

namespace qx::cli::commands {

namespace {
using core::json::f64_value;
using core::json::Value;
using support::cmd_fail;
}  // namespace

// The keys are in alphabetical order. The wall time is part of the result itself, so two runs on
// the same input can give different text even when their statistics agree.
std::string significance_result_text(const inference::DiscoveryResult& test, double wall_time_s) {
  core::json::PrettyWriter w;
  w.begin_object();
  w.key("command").value_string("significance");
  w.key("mu_hat").value_f64(test.mu_hat);
  w.key("p0").value_f64(test.p0);
  w.key("q0").value_f64(test.q0);
  w.key("q0_asimov").value_f64(test.q0_asimov);
  w.key("wall_time_s").value_f64(wall_time_s);
  w.key("z_exp").value_f64(test.z_exp);
  w.key("z_obs").value_f64(test.z_obs);
  w.end_object();
  return w.take();
}

HandlerResult cmd_significance(const args::Significance& options, const BundleDir& bundle, bool interp_root) {
  // Started before the model is loaded, so the time includes reading the input, whereas cmd_scan
  // starts its timer after that.
  const support::Stopwatch timer;
  auto model = support::load_model_from_input(options.input, false, interp_root);
  if (!model) return std::unexpected(model.error());
  // A model that fails this check ends the command before any fit is made, while cmd_scan merely
  // warns about an unreferenced parameter of interest.
  if (auto ok = support::require_tested_poi(*model); !ok) return std::unexpected(ok.error());
  auto test = inference::discovery_test(support::binned_optimizer_config(), *model);
  if (!test) return cmd_fail(test.error());
  // Measured once, before any output, so the result and the metrics report the same duration.
  const double wall_time_s = timer.elapsed_s();

  core::log::info("qx_cli::significance", "discovery significance",
                  {{"p0", core::format_shortest(test->p0)},
                   {"z_obs", core::format_shortest(test->z_obs)},
                   {"z_exp", core::format_shortest(test->z_exp)},
                   {"mu_hat", core::format_shortest(test->mu_hat)}});
  // The same text serves the output and the bundle.
  const std::string result = significance_result_text(*test, wall_time_s);
  if (auto ok = support::write_result_text(options.output, result); !ok) return ok;

  // A subset of the result: q0_asimov appears only in the result text.
  const Value metrics = Value::object({{"mu_hat", f64_value(test->mu_hat)},
                                       {"p0", f64_value(test->p0)},
                                       {"q0", f64_value(test->q0)},
                                       {"z_exp", f64_value(test->z_exp)},
                                       {"z_obs", f64_value(test->z_obs)}});
  // The result is already written by now, so a failure here leaves it in place and skips the
  // bundle.
  if (auto ok =
          support::write_metrics(options.json_metrics, "significance", options.threads, false, wall_time_s, metrics);
      !ok) {
    return ok;
  }
  return support::write_bundle_text(bundle, "significance", Value::object({{"threads", options.threads}}),
                                    options.input, result);
}

}  // namespace qx::cli::commands
