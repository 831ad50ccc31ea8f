// `scan`: the profile-likelihood statistic q_mu over an even grid of the
// parameter of interest.
#include <cmath>

#include "cli/commands/binned.hpp"
#include "cli/support/command_tail.hpp"
#include "cli/support/model_loader.hpp"
#include "core/json/values.hpp"
#include "core/log.hpp"
#include "inference/histfactory.hpp"

namespace qx::cli::commands {

namespace {
using core::json::json_f64_value;
using support::cmd_fail;
}  // namespace

HandlerResult cmd_scan(const args::Scan& options, const BundleDir& bundle, bool interp_root) {
  if (options.points < 2) return cmd_fail("points must be >= 2");
  if (options.points > kMaxGridPoints) return cmd_fail("points must be <= " + std::to_string(kMaxGridPoints));
  auto model = support::load_model_from_input(options.input, false, interp_root);
  if (!model) return std::unexpected(model.error());
  if (const auto poi = model->poi_index(); poi && !model->poi_is_used()) {
    const std::string name = *poi < model->parameters().size() ? model->parameters()[*poi].name : "?";
    core::log::warn("qx_cli::scan", "POI '" + name +
                                        "' is not referenced by any modifier \u2014 the likelihood is flat in POI "
                                        "and scan will produce q_mu \u2248 0 everywhere. Check that the workspace "
                                        "contains a normfactor/shapefactor for the POI.");
  }
  const support::Stopwatch timer;
  const std::vector<double> grid = inference::even_grid(options.start, options.stop, options.points);
  auto scan = inference::profile_likelihood_scan(support::binned_optimizer_config(), *model, grid);
  if (!scan) return cmd_fail(scan.error());
  const double wall_time_s = timer.elapsed_s();

  nlohmann::json points = nlohmann::json::array();
  double q_min = NAN;
  double q_max = NAN;
  for (const auto& p : scan->points) {
    points.push_back(nlohmann::json{{"converged", p.converged},
                                    {"mu", json_f64_value(p.mu)},
                                    {"n_iter", p.n_iter},
                                    {"nll_mu", json_f64_value(p.nll_mu)},
                                    {"q_mu", json_f64_value(p.q_mu)}});
    if (!std::isnan(p.q_mu)) {
      q_min = std::isnan(q_min) ? p.q_mu : std::min(q_min, p.q_mu);
      q_max = std::isnan(q_max) ? p.q_mu : std::max(q_max, p.q_mu);
    }
  }
  nlohmann::json result = nlohmann::json::object();
  result["mu_hat"] = json_f64_value(scan->mu_hat);
  result["nll_hat"] = json_f64_value(scan->nll_hat);
  result["poi_index"] = static_cast<std::uint64_t>(scan->poi_index);
  result["points"] = std::move(points);
  if (auto ok = support::write_result(options.output, result); !ok) return ok;

  nlohmann::json metrics{
      {"mu_hat", result["mu_hat"]},        {"n_points", static_cast<std::uint64_t>(scan->points.size())},
      {"nll_hat", result["nll_hat"]},      {"poi_index", result["poi_index"]},
      {"q_mu_max", json_f64_value(q_max)}, {"q_mu_min", json_f64_value(q_min)}};
  if (auto ok = support::write_metrics(options.json_metrics, "scan", options.threads, false, wall_time_s, metrics);
      !ok) {
    return ok;
  }
  const nlohmann::json bundle_args{{"points", options.points},
                                   {"start", json_f64_value(options.start)},
                                   {"stop", json_f64_value(options.stop)},
                                   {"threads", options.threads}};
  return support::write_bundle(bundle, "scan", bundle_args, options.input, result);
}

}  // namespace qx::cli::commands
