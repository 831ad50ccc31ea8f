// `hypotest`: the asymptotic CLs test of one value of the parameter of
// interest, with the expected band on request.
#include "cli/commands/binned.hpp"
#include "cli/commands/binned_results.hpp"
#include "cli/documents/expected_set.hpp"
#include "cli/support/command_tail.hpp"
#include "cli/support/model_loader.hpp"
#include "core/json/value_builders.hpp"
#include "core/json/writer.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "inference/histfactory.hpp"

namespace qx::cli::commands {

using core::json::f64_value;
using core::json::Value;
using support::cmd_fail;

// Tests a single value of the parameter of interest with the asymptotic CLs method and writes the
// result, the metrics and the bundle. The handler loads the model, checks its parameter of
// interest, builds a CLs context from it and asks that context for the one tested value. The
// expected band is computed afterwards from the test result alone. The text function then lays out
// both, and its string is reused unchanged for the bundle.
std::string hypotest_result_text(const inference::HypotestResult& r,
                                 const std::optional<std::array<double, 5>>& expected_cls) {
  core::json::PrettyWriter w;
  w.begin_object();
  w.key("clb").value_f64(r.clb);
  w.key("cls").value_f64(r.cls);
  w.key("clsb").value_f64(r.clsb);
  // The key is written whether or not a band was requested; the helper receives the optional
  // itself and supplies the value, so the key must come directly before that call.
  w.key("expected_set");
  documents::write_expected_set(w, expected_cls);
  w.key("mu_hat").value_f64(r.mu_hat);
  w.key("mu_test").value_f64(r.mu_test);
  w.key("q_mu").value_f64(r.q_mu);
  w.key("q_mu_a").value_f64(r.q_mu_a);
  w.key("teststat").value_f64(r.teststat);
  w.end_object();
  return w.take();
}

HandlerResult cmd_hypotest(const args::Hypotest& options, const BundleDir& bundle, bool interp_root) {
  const support::Stopwatch timer;
  auto model = support::load_model_from_input(options.input, false, interp_root);
  if (!model) return std::unexpected(model.error());
  // Checked before the context is built, so a model refused here costs no further work.
  if (auto ok = support::require_tested_poi(*model); !ok) return std::unexpected(ok.error());
  // One configuration serves both the context and the test, which keeps their minimisations under
  // the same settings.
  const auto config = support::binned_optimizer_config();
  auto ctx = inference::HistFactoryCLsContext::create(config, *model);
  if (!ctx) return cmd_fail(ctx.error());
  auto r = ctx->hypotest(config, options.mu);
  if (!r) return cmd_fail(r.error());
  core::log::debug("qx_cli::hypotest", "hypotest result",
                   {{"mu_test", core::format_shortest(r->mu_test)},
                    {"cls", core::format_shortest(r->cls)},
                    {"mu_hat", core::format_shortest(r->mu_hat)}});
  // Covers loading, context and test, but not the band or the writing.
  const double wall_time_s = timer.elapsed_s();

  std::optional<std::array<double, 5>> expected;
  // Needs only the square root of q_mu_a, so no model is passed: a q_mu_a of 4 hands over 2.
  // Without the option the band stays empty.
  if (options.expected_set) expected = inference::expected_cls_band(std::sqrt(r->q_mu_a));
  const std::string result = hypotest_result_text(*r, expected);
  if (auto ok = support::write_result_text(options.output, result); !ok) return ok;

  // A subset of the result: teststat and the expected band are left out.
  const Value metrics = Value::object({{"clb", f64_value(r->clb)},
                                       {"cls", f64_value(r->cls)},
                                       {"clsb", f64_value(r->clsb)},
                                       {"mu_hat", f64_value(r->mu_hat)},
                                       {"mu_test", f64_value(r->mu_test)},
                                       {"q_mu", f64_value(r->q_mu)},
                                       {"q_mu_a", f64_value(r->q_mu_a)}});
  if (auto ok = support::write_metrics(options.json_metrics, "hypotest", options.threads, false, wall_time_s, metrics);
      !ok) {
    return ok;
  }
  // Records the options that shape the result, the tested value and the band switch, next to the
  // thread count.
  const Value bundle_args = Value::object(
      {{"expected_set", options.expected_set}, {"mu", f64_value(options.mu)}, {"threads", options.threads}});
  return support::write_bundle_text(bundle, "hypotest", bundle_args, options.input, result);
}

}  // namespace qx::cli::commands
