// `hypotest-toys`: the CLs test of one value of the parameter of interest
// with the q-tilde distributions taken from toy ensembles.
#include <nlohmann/json.hpp>

#include "cli/commands/binned.hpp"
#include "cli/support/command_tail.hpp"
#include "cli/support/count_caps.hpp"
#include "cli/support/model_loader.hpp"
#include "core/json/values.hpp"
#include "inference/histfactory.hpp"

namespace qx::cli::commands {

namespace {
using core::json::json_f64_value;
using support::cmd_fail;

nlohmann::json pair_object(const inference::EnsemblePair& p) { return nlohmann::json{{"b", p.b}, {"sb", p.sb}}; }
}  // namespace

HandlerResult cmd_hypotest_toys(const args::HypotestToys& options, const BundleDir& bundle, bool interp_root) {
  if (auto ok = support::check_cap("--n-toys", options.n_toys, support::kMaxToys); !ok) return ok;
  auto model = support::load_model_from_input(options.input, false, interp_root);
  if (!model) return std::unexpected(model.error());
  if (auto ok = support::require_tested_poi(*model); !ok) return std::unexpected(ok.error());
  auto r = inference::hypotest_toys(support::binned_optimizer_config(), *model, options.mu, options.n_toys,
                                    options.seed, options.expected_set);
  if (!r) return cmd_fail(r.error());
  nlohmann::json expected = nullptr;
  if (options.expected_set) {
    if (!r->expected_set) return cmd_fail("internal error: expected_set requested but not produced");
    expected = expected_set_object(*r->expected_set);
  }
  nlohmann::json result = nlohmann::json::object();
  result["clb"] = json_f64_value(r->clb);
  result["cls"] = json_f64_value(r->cls);
  result["clsb"] = json_f64_value(r->clsb);
  result["expected_set"] = std::move(expected);
  result["mu_hat"] = json_f64_value(r->mu_hat);
  result["mu_test"] = json_f64_value(r->mu_test);
  result["n_error"] = pair_object(r->n_error);
  result["n_nonconverged"] = pair_object(r->n_nonconverged);
  result["n_toys"] = pair_object(r->n_toys);
  result["q_obs"] = json_f64_value(r->q_obs);
  result["seed"] = options.seed;
  if (auto ok = support::write_result(options.output, result); !ok) return ok;
  const nlohmann::json bundle_args{{"expected_set", options.expected_set},
                                   {"mu", json_f64_value(options.mu)},
                                   {"n_toys", options.n_toys},
                                   {"seed", options.seed},
                                   {"threads", options.threads}};
  return support::write_bundle(bundle, "hypotest_toys", bundle_args, options.input, result);
}

}  // namespace qx::cli::commands
