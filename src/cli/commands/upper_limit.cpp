// `upper-limit`: the asymptotic CLs upper limit on the parameter of interest,
// by bracketing and bisection or from a CLs scan over a grid.
#include <limits>

#include "cli/commands/binned.hpp"
#include "cli/support/command_tail.hpp"
#include "cli/support/model_loader.hpp"
#include "core/json/values.hpp"
#include "inference/histfactory.hpp"

namespace qx::cli::commands {

namespace {
using core::json::json_f64_value;
using core::json::json_value_from_optional_f64;
using support::cmd_fail;

unsigned iteration_cap(std::uint64_t n) {
  return n > std::numeric_limits<unsigned>::max() ? std::numeric_limits<unsigned>::max() : static_cast<unsigned>(n);
}
}  // namespace

HandlerResult cmd_upper_limit(const args::UpperLimit& options, const BundleDir& bundle, bool interp_root) {
  const support::Stopwatch timer;
  auto model = support::load_model_from_input(options.input, false, interp_root);
  if (!model) return std::unexpected(model.error());
  if (auto ok = support::require_tested_poi(*model); !ok) return std::unexpected(ok.error());
  const auto config = support::binned_optimizer_config();
  auto ctx = inference::HistFactoryCLsContext::create(config, *model);
  if (!ctx) return cmd_fail(ctx.error());

  double hi = 10.0;
  if (options.hi) {
    hi = *options.hi;
  } else if (const auto poi = model->poi_index(); poi && *poi < model->parameters().size()) {
    hi = model->parameters()[*poi].bounds.second;
  }

  nlohmann::json result = nlohmann::json::object();
  result["alpha"] = json_f64_value(options.alpha);
  const bool scan_mode = options.scan_start && options.scan_stop && options.scan_points;
  if (scan_mode) {
    const std::uint64_t points = *options.scan_points;
    if (points < 2) return cmd_fail("scan_points must be >= 2");
    if (!(*options.scan_stop > *options.scan_start)) return cmd_fail("scan_stop must be > scan_start");
    if (points > kMaxGridPoints) return cmd_fail("scan_points must be <= " + std::to_string(kMaxGridPoints));
    const std::vector<double> grid = inference::even_grid(*options.scan_start, *options.scan_stop, points);
    auto limits = ctx->scan_result(config, options.alpha, grid);
    if (!limits) return cmd_fail(limits.error());
    result["exp_limits"] = core::json::json_array_from_f64_quintuple(limits->second);
    result["mode"] = "scan";
    result["mu_up"] = json_f64_value(limits->first);
    result["obs_limit"] = json_f64_value(limits->first);
    result["scan"] = nlohmann::json{{"points", points},
                                    {"start", json_f64_value(*options.scan_start)},
                                    {"stop", json_f64_value(*options.scan_stop)}};
  } else {
    double obs = 0.0;
    nlohmann::json exp = nullptr;
    if (options.expected) {
      auto limits =
          ctx->upper_limits(config, options.alpha, options.lo, hi, options.rtol, iteration_cap(options.max_iter));
      if (!limits) return cmd_fail(limits.error());
      obs = limits->first;
      exp = core::json::json_array_from_f64_quintuple(limits->second);
    } else {
      auto limit =
          ctx->upper_limit(config, options.alpha, options.lo, hi, options.rtol, iteration_cap(options.max_iter));
      if (!limit) return cmd_fail(limit.error());
      obs = *limit;
    }
    result["bracket"] = nlohmann::json{{"hi", json_f64_value(hi)}, {"lo", json_f64_value(options.lo)}};
    result["exp_limits"] = std::move(exp);
    result["max_iter"] = options.max_iter;
    result["mode"] = "bisection";
    result["mu_up"] = json_f64_value(obs);
    result["obs_limit"] = json_f64_value(obs);
    result["rtol"] = json_f64_value(options.rtol);
  }
  const double wall_time_s = timer.elapsed_s();
  if (auto ok = support::write_result(options.output, result); !ok) return ok;

  const nlohmann::json metrics{{"alpha", json_f64_value(options.alpha)},
                               {"exp_limits", result.value("exp_limits", nlohmann::json())},
                               {"mode", result.value("mode", nlohmann::json())},
                               {"obs_limit", result.value("obs_limit", nlohmann::json())}};
  if (auto ok =
          support::write_metrics(options.json_metrics, "upper_limit", options.threads, false, wall_time_s, metrics);
      !ok) {
    return ok;
  }
  const nlohmann::json bundle_args{
      {"alpha", json_f64_value(options.alpha)},
      {"expected", options.expected},
      {"hi", json_value_from_optional_f64(options.hi)},
      {"lo", json_f64_value(options.lo)},
      {"max_iter", options.max_iter},
      {"rtol", json_f64_value(options.rtol)},
      {"scan_points", options.scan_points ? nlohmann::json(*options.scan_points) : nlohmann::json()},
      {"scan_start", json_value_from_optional_f64(options.scan_start)},
      {"scan_stop", json_value_from_optional_f64(options.scan_stop)},
      {"threads", options.threads}};
  return support::write_bundle(bundle, "upper_limit", bundle_args, options.input, result);
}

}  // namespace qx::cli::commands
