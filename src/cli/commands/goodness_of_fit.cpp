// `goodness-of-fit`: the saturated-model test of the best fit
// (inference/goodness_of_fit.hpp).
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

using core::json::f64_value;
using core::json::Value;
using support::cmd_fail;

// Runs one maximum-likelihood fit of the loaded model, applies the saturated-model test at the
// fitted parameters and reports the outcome. The handler has to fit first because the test takes
// the fitted parameter vector as input. The text function only formats numbers it is given, and
// the string it returns serves both the result output and the bundle. A step that fails returns
// its error at once, so later outputs are not written.
std::string goodness_of_fit_result_text(const inference::SaturatedTest& test, bool converged, double nll_fit,
                                        double wall_time_s) {
  core::json::PrettyWriter w;
  w.begin_object();
  w.key("chi2").value_f64(test.chi2);
  w.key("chi2_per_ndof").value_f64(test.chi2_per_ndof);
  w.key("command").value_string("goodness_of_fit");
  w.key("converged").value_bool(converged);
  w.key("n_bins").value_u64(test.n_bins);
  // Keys are written by hand in byte order; '_' sorts before 'd', which puts n_floating ahead of
  // ndof.
  w.key("n_floating").value_u64(test.n_floating);
  w.key("ndof").value_u64(test.ndof);
  w.key("nll_fit").value_f64(nll_fit);
  w.key("p_value").value_f64(test.p_value);
  w.key("wall_time_s").value_f64(wall_time_s);
  w.end_object();
  return w.take();
}

HandlerResult cmd_goodness_of_fit(const args::GoodnessOfFit& options, const BundleDir& bundle, bool interp_root) {
  // Started before the model is loaded, so the reported time includes reading the input, unlike in
  // `fit`.
  const support::Stopwatch timer;
  auto model = support::load_model_from_input(options.input, false, interp_root);
  if (!model) return std::unexpected(model.error());
  auto fit = inference::mle_fit(support::binned_optimizer_config(), *model);
  if (!fit) return cmd_fail(fit.error());
  // A fit that did not converge is no error: the test still runs at the parameters reached, and
  // the result carries converged as false.
  if (!fit->converged) {
    core::log::warn("qx_cli::goodness_of_fit", "fit did not converge: " + fit->termination_reason);
  }

  auto test = inference::saturated_model_test(*model, fit->parameters);
  if (!test) return cmd_fail(test.error());
  // Zero degrees of freedom only warns; the result is still written, and chi2 remains in it.
  if (test->ndof == 0) {
    core::log::warn("qx_cli::goodness_of_fit",
                    "the test has no degrees of freedom: " + std::to_string(test->n_floating) +
                        " free parameters without a constraint term for " + std::to_string(test->n_bins) +
                        " bins; ndof is written as 0, p_value and chi2_per_ndof as null");
  }
  // Read once before any output, so the result and the metrics carry the same time and neither
  // counts the writing.
  const double wall_time_s = timer.elapsed_s();

  core::log::info("qx_cli::goodness_of_fit", "goodness-of-fit",
                  {{"chi2", core::format_shortest(test->chi2)},
                   {"ndof", std::to_string(test->ndof)},
                   {"p_value", core::format_shortest(test->p_value)},
                   {"chi2_per_ndof", core::format_shortest(test->chi2_per_ndof)}});
  const std::string result = goodness_of_fit_result_text(*test, fit->converged, fit->nll, wall_time_s);
  // The result goes out before metrics and bundle; if this write fails, neither of those is
  // attempted.
  if (auto ok = support::write_result_text(options.output, result); !ok) return ok;

  const Value metrics = Value::object({{"chi2", f64_value(test->chi2)},
                                       {"chi2_per_ndof", f64_value(test->chi2_per_ndof)},
                                       {"ndof", test->ndof},
                                       {"p_value", f64_value(test->p_value)}});
  if (auto ok =
          support::write_metrics(options.json_metrics, "goodness_of_fit", options.threads, false, wall_time_s, metrics);
      !ok) {
    return ok;
  }
  return support::write_bundle_text(bundle, "goodness_of_fit", Value::object({{"threads", options.threads}}),
                                    options.input, result);
}

}  // namespace qx::cli::commands
