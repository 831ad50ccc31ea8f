// `hypotest`: the asymptotic CLs test of one value of the parameter of
// interest, with the expected band on request.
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

nlohmann::json expected_set_object(const std::array<double, 5>& cls) {
  return nlohmann::json{{"cls", core::json::json_array_from_f64_quintuple(cls)},
                        {"nsigma_order", nlohmann::json::array({2, 1, 0, -1, -2})}};
}

HandlerResult cmd_hypotest(const args::Hypotest& options, const BundleDir& bundle, bool interp_root) {
  const support::Stopwatch timer;
  auto model = support::load_model_from_input(options.input, false, interp_root);
  if (!model) return std::unexpected(model.error());
  if (auto ok = support::require_tested_poi(*model); !ok) return std::unexpected(ok.error());
  const auto config = support::binned_optimizer_config();
  auto ctx = inference::HistFactoryCLsContext::create(config, *model);
  if (!ctx) return cmd_fail(ctx.error());
  auto r = ctx->hypotest(config, options.mu);
  if (!r) return cmd_fail(r.error());
  core::log::debug("qx_cli::hypotest", "hypotest result",
                   {{"mu_test", core::format_shortest(r->mu_test)},
                    {"cls", core::format_shortest(r->cls)},
                    {"mu_hat", core::format_shortest(r->mu_hat)}});
  const double wall_time_s = timer.elapsed_s();

  nlohmann::json expected = nullptr;
  if (options.expected_set) expected = expected_set_object(inference::expected_cls_band(std::sqrt(r->q_mu_a)));

  nlohmann::json result = nlohmann::json::object();
  result["clb"] = json_f64_value(r->clb);
  result["cls"] = json_f64_value(r->cls);
  result["clsb"] = json_f64_value(r->clsb);
  result["expected_set"] = std::move(expected);
  result["mu_hat"] = json_f64_value(r->mu_hat);
  result["mu_test"] = json_f64_value(r->mu_test);
  result["q_mu"] = json_f64_value(r->q_mu);
  result["q_mu_a"] = json_f64_value(r->q_mu_a);
  result["teststat"] = json_f64_value(r->teststat);
  if (auto ok = support::write_result(options.output, result); !ok) return ok;

  nlohmann::json metrics = nlohmann::json::object();
  for (const char* key : {"clb", "cls", "clsb", "mu_hat", "mu_test", "q_mu", "q_mu_a"}) metrics[key] = result[key];
  if (auto ok = support::write_metrics(options.json_metrics, "hypotest", options.threads, false, wall_time_s, metrics);
      !ok) {
    return ok;
  }
  const nlohmann::json bundle_args{
      {"expected_set", options.expected_set}, {"mu", json_f64_value(options.mu)}, {"threads", options.threads}};
  return support::write_bundle(bundle, "hypotest", bundle_args, options.input, result);
}

}  // namespace qx::cli::commands
