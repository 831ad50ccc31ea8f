// `significance`: the discovery test of the background-only hypothesis. The
// discovery statistic q0 = 2 (NLL(mu = 0) - NLL(mu_hat)) for mu_hat > 0, else
// 0, on the observed data and on the signal-plus-background Asimov data at
// mu = 1 (asymptotic formulae of arXiv:1007.1727, eqs. 12 and 97).
#include <cmath>

#include "cli/commands/binned.hpp"
#include "cli/support/command_tail.hpp"
#include "cli/support/model_loader.hpp"
#include "core/json/values.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "inference/histfactory.hpp"

namespace qx::cli::commands {

namespace {

using core::CoreError;
using core::CoreResult;
using core::json::json_f64_value;
using support::cmd_fail;
using translate::pyhf::HistFactoryModel;

struct DiscoveryFits {
  double q0 = 0.0;
  double mu_hat = 0.0;
};

// q0 of one data set: the free fit and the fit with the POI fixed at 0.
CoreResult<DiscoveryFits> discovery_statistic(const inference::OptimizerConfig& config, const HistFactoryModel& model,
                                              std::size_t poi, const char* data_name, bool observed) {
  auto free_fit = inference::fit_minimum(config, model);
  if (!free_fit) return core::fail(free_fit.error());
  if (!free_fit->converged) {
    return core::fail(CoreError::validation(std::string("Free fit on ") + data_name +
                                            " did not converge: " + free_fit->message));
  }
  auto null_fit = inference::conditional_fit(config, model, poi, 0.0);
  if (!null_fit) return core::fail(null_fit.error());
  if (!null_fit->converged) {
    // On the observed data q0 is the result itself: a best-found point far
    // from the minimum would report a wrong significance, so it is an error
    // like every other fit the test needs. On the Asimov data the fit only
    // sets the expected significance and a warning suffices.
    if (observed) {
      return core::fail(CoreError::validation("Background-only fit on observed data did not converge: " +
                                              null_fit->message));
    }
    core::log::warn(inference::kHypotestTarget,
                    std::string("discovery test: background-only fit on ") + data_name +
                        " did not converge: " + null_fit->message + " (continuing with best-found)");
  }
  DiscoveryFits r;
  r.mu_hat = free_fit->parameters[poi];
  r.q0 = r.mu_hat > 0.0 ? inference::clipped_q(2.0 * (null_fit->fval - free_fit->fval)) : 0.0;
  return r;
}

// The model whose observed and auxiliary data are the expectation at the
// conditional fit with the POI fixed at `mu`.
CoreResult<HistFactoryModel> asimov_model_at(const inference::OptimizerConfig& config, const HistFactoryModel& model,
                                             std::size_t poi, double mu) {
  auto fit = inference::conditional_fit(config, model, poi, mu);
  if (!fit) return core::fail(fit.error());
  if (!fit->converged) {
    return core::fail(CoreError::validation("Fit for Asimov nuisances (mu=" + core::format_shortest(mu) +
                                            ") did not converge: " + fit->message));
  }
  const std::vector<double>& theta = fit->parameters;
  auto expected = model.expected_data(theta);
  if (!expected) return core::fail(expected.error());
  auto with_data = model.with_observed_data(*expected);
  if (!with_data) return core::fail(with_data.error());
  auto with_aux = with_data->with_auxdata(theta);
  if (!with_aux) return core::fail(with_aux.error());
  return with_aux->with_asimov_shapesys_aux(theta);
}

}  // namespace

HandlerResult cmd_significance(const args::Significance& options, const BundleDir& bundle, bool interp_root) {
  const support::Stopwatch timer;
  auto model = support::load_model_from_input(options.input, options.threads, false, interp_root);
  if (!model) return std::unexpected(model.error());
  const auto poi = inference::checked_poi(*model);
  if (!poi) return cmd_fail(poi.error());
  const auto config = support::binned_optimizer_config();

  auto observed = discovery_statistic(config, *model, *poi, "observed data", true);
  if (!observed) return cmd_fail(observed.error());
  auto asimov = asimov_model_at(config, *model, *poi, 1.0);
  if (!asimov) return cmd_fail(asimov.error());
  auto expected = discovery_statistic(config, *asimov, *poi, "Asimov data", false);
  if (!expected) return cmd_fail(expected.error());

  const double q0 = observed->q0;
  const double q0_asimov = expected->q0;
  const double mu_hat = observed->mu_hat;
  const double z_obs = (mu_hat > 0.0 && q0 > 0.0) ? std::sqrt(q0) : 0.0;
  const double z_exp = q0_asimov > 0.0 ? std::sqrt(q0_asimov) : 0.0;
  const double p0 = inference::normal_sf(std::sqrt(q0));
  const double wall_time_s = timer.elapsed_s();

  nlohmann::json result = nlohmann::json::object();
  result["command"] = "significance";
  result["mu_hat"] = json_f64_value(mu_hat);
  result["p0"] = json_f64_value(p0);
  result["q0"] = json_f64_value(q0);
  result["q0_asimov"] = json_f64_value(q0_asimov);
  result["wall_time_s"] = json_f64_value(wall_time_s);
  result["z_exp"] = json_f64_value(z_exp);
  result["z_obs"] = json_f64_value(z_obs);
  core::log::info("qx_cli::significance", "discovery significance",
                  {{"p0", core::format_shortest(p0)},
                   {"z_obs", core::format_shortest(z_obs)},
                   {"z_exp", core::format_shortest(z_exp)},
                   {"mu_hat", core::format_shortest(mu_hat)}});
  if (auto ok = support::write_result(options.output, result); !ok) return ok;

  nlohmann::json metrics = nlohmann::json::object();
  for (const char* key : {"mu_hat", "p0", "q0", "z_exp", "z_obs"}) metrics[key] = result[key];
  if (auto ok = support::write_metrics(options.json_metrics, "significance", options.threads, false, wall_time_s, metrics);
      !ok) {
    return ok;
  }
  return support::write_bundle(bundle, "significance", nlohmann::json{{"threads", options.threads}}, options.input, result);
}

}  // namespace qx::cli::commands
