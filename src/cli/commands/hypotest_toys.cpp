// `hypotest-toys`: the CLs test of one value of the parameter of interest
// with the q-tilde distributions taken from toy ensembles.
#include "cli/commands/binned.hpp"
#include "cli/documents/toy_hypotest.hpp"
#include "cli/support/command_tail.hpp"
#include "cli/support/count_caps.hpp"
#include "cli/support/model_loader.hpp"
#include "core/json/value_builders.hpp"
#include "core/progress.hpp"
#include "inference/histfactory.hpp"

namespace qx::cli::commands {

namespace {
using core::json::f64_value;
using core::json::Value;
using support::cmd_fail;
}  // namespace

// Runs one toy-based test from options to written result: the toy count is checked before the
// model is loaded, so an oversized request fails without reading the input. The loaded model must
// then pass the tested-POI check before any toys are thrown. The result is rendered once to text,
// and that same text goes first to the output and then to the bundle.
HandlerResult cmd_hypotest_toys(const args::HypotestToys& options, const BundleDir& bundle, bool interp_root) {
  if (auto ok = support::check_cap("--n-toys", options.n_toys, support::kMaxToys); !ok) return ok;
  auto model = support::load_model_from_input(options.input, false, interp_root);
  if (!model) return std::unexpected(model.error());
  if (auto ok = support::require_tested_poi(*model); !ok) return std::unexpected(ok.error());
  // The progress total is twice the requested count: 1000 toys give 2000 units.
  const core::progress::Scope progress("toys", core::progress::Unit::toy, 2 * options.n_toys);
  auto r = inference::hypotest_toys(support::binned_optimizer_config(), *model, options.mu, options.n_toys,
                                    options.seed, options.expected_set);
  if (!r) return cmd_fail(r.error());
  // A requested but absent expected set ends the command here, before anything is written, instead
  // of yielding a document that silently lacks it.
  if (options.expected_set && !r->expected_set)
    return cmd_fail("internal error: expected_set requested but not produced");
  const std::optional<std::array<double, 5>> expected =
      options.expected_set ? r->expected_set : std::optional<std::array<double, 5>>();
  const std::string result = documents::toy_hypotest_json(*r, expected, options.seed, std::nullopt);
  // A failed write returns at once, so no bundle is written for it.
  if (auto ok = support::write_result_text(options.output, result); !ok) return ok;
  const Value bundle_args = Value::object({{"expected_set", options.expected_set},
                                           {"mu", f64_value(options.mu)},
                                           {"n_toys", options.n_toys},
                                           {"seed", options.seed},
                                           {"threads", options.threads}});
  return support::write_bundle_text(bundle, "hypotest_toys", bundle_args, options.input, result);
}

}  // namespace qx::cli::commands
