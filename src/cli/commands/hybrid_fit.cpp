// `hybrid-fit`: the joint fit of a binned workspace and an unbinned
// specification whose parameters of one name are shared.
#include <algorithm>
#include <cstdio>

#include "cli/commands/unbinned.hpp"
#include "cli/commands/unbinned_frame.hpp"
#include "cli/documents/fit_record.hpp"
#include "cli/support/command_tail.hpp"
#include "cli/support/model_loader.hpp"
#include "core/json/value_builders.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "inference/bound_covariance.hpp"
#include "inference/hybrid_fit.hpp"
#include "unbinned/hybrid_sharing.hpp"

namespace qx::cli::commands {

namespace {

using core::json::f64_value;
using core::json::Value;
using support::cmd_fail;
namespace frame = unbinned_frame;
using Hybrid = inference::HybridLikelihood<model::HistFactoryModel, unbinned::UnbinnedModel>;

// Joins a binned model and an unbinned one into a single likelihood, minimises it and turns the
// minimum into warnings, a fit record and metrics. Both models are loaded and matched on their
// shared parameters, then moved into the hybrid, so whatever is needed from them alone is taken
// beforehand. After that the shared parameter map is the reference: its names, its two index
// tables, the bounds and the fitted values are all addressed by the same global position.
constexpr std::string_view kHybridFitTarget = "qx_cli::hybrid";

}  // namespace

HandlerResult cmd_hybrid_fit(const args::HybridFit& a, const BundleDir& bundle, bool interp_root) {
  auto binned = support::load_model_from_input(a.binned, false, interp_root);
  if (!binned) return std::unexpected(binned.error());
  auto spec = frame::load_spec(a.unbinned);
  if (!spec) return std::unexpected(spec.error());
  auto unbinned = frame::compile_spec(*spec, a.unbinned);
  if (!unbinned) return std::unexpected(unbinned.error());
  // This flag and the names below are copied now because both models are moved from when the
  // hybrid is created, and the check on the parameter of interest after that still needs them.
  const bool binned_poi = binned->poi_index().has_value();
  const std::vector<std::string> unbinned_names = unbinned->parameter_names();
  auto notes = unbinned::share_hybrid_parameters(*binned, *unbinned, spec->model.poi);
  if (!notes) return cmd_fail(notes.error());
  auto hybrid = Hybrid::create(std::move(*binned), std::move(*unbinned), spec->model.poi);
  if (!hybrid) return cmd_fail(hybrid.error());
  // Applies only when the binned model brings no parameter of interest of its own. With a spec
  // naming "mu" and unbinned parameters "a" and "b", the command stops here; had the binned model
  // had one, this check would let the same spec pass.
  if (!binned_poi && spec->model.poi &&
      std::find(unbinned_names.begin(), unbinned_names.end(), *spec->model.poi) == unbinned_names.end()) {
    return cmd_fail("unknown POI in unbinned spec: '" + *spec->model.poi + "'");
  }
  const inference::SharedParameterMap& map = hybrid->params();
  std::size_t n_shared = 0;
  for (std::size_t i = 0; i < map.names.size(); ++i) {
    // A global parameter counts as shared when it has a position in both models. With 5 binned and
    // 4 unbinned parameters of which 2 are shared, the line below reports 7 global.
    if (map.to_binned[i] && map.to_unbinned[i]) ++n_shared;
  }
  const std::string line = "Hybrid model: " + std::to_string(map.n_binned) + " binned params + " +
                           std::to_string(map.n_unbinned) + " unbinned params \u2192 " +
                           std::to_string(map.names.size()) + " global (" + std::to_string(n_shared) + " shared)\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  // Held back until the hybrid stands, so a failure above returns its error without these notes.
  for (const std::string& note : *notes) core::log::warn(kHybridFitTarget, note);

  // Times the fit and its warnings, not the loading and compiling above.
  const support::Stopwatch timer;
  auto fit = inference::hybrid_fit(frame::default_optimizer(), *hybrid);
  if (!fit) return cmd_fail(fit.error());
  // At most one of the two messages is printed; a failed inversion takes precedence over a bad
  // diagonal.
  if (fit->errors.inversion_failed) {
    core::log::warn(kHybridFitTarget, "Hessian inversion failed, using diagonal approximation");
  } else if (fit->errors.invalid_diagonal) {
    core::log::warn(kHybridFitTarget, "Invalid covariance diagonal; omitting covariance matrix");
  }
  const std::vector<inference::Bound> bounds = hybrid->parameter_bounds();
  for (const inference::HeldAtBound& held : fit->errors.held) {
    const std::size_t i = held.position;
    // The position indexes both the names and the bounds, so an entry outside either is skipped
    // rather than read past the end.
    if (i >= map.names.size() || i >= bounds.size()) continue;
    // The limit quoted is the one the parameter sits at: for bounds (0, 10) it is 10 when
    // held.upper is set, otherwise 0.
    core::log::warn(kHybridFitTarget,
                    inference::held_at_bound_warning(map.names[i], held, held.upper ? bounds[i].second : bounds[i].first));
  }
  for (const std::size_t i : fit->errors.without_effect) {
    if (i < map.names.size()) core::log::warn(kHybridFitTarget, inference::without_effect_warning(map.names[i]));
  }
  // A reference into the fit, not a copy, so `fit` must stay in place while the record and metrics
  // are filled.
  const inference::OptimizationResult& min = fit->minimum;
  core::log::info(kHybridFitTarget, "hybrid fit complete",
                  {{"nll", core::format_shortest(min.fval)}, {"converged", min.converged ? "true" : "false"}});
  const double wall_time_s = timer.elapsed_s();

  const std::vector<double>& sigma = fit->errors.uncertainties;
  const auto poi = map.poi_index;
  std::optional<double> poi_hat, poi_sigma;
  // Estimate and uncertainty are set together or not at all: with index 2 and only two
  // uncertainties, both stay empty even though the index itself is still reported.
  if (poi && *poi < min.parameters.size() && *poi < sigma.size()) {
    poi_hat = min.parameters[*poi];
    poi_sigma = sigma[*poi];
  }
  const Value poi_json = poi ? Value(static_cast<std::uint64_t>(*poi)) : Value();

  documents::FitRecord r;
  r.parameter_names = map.names;
  r.bestfit = min.parameters;
  r.uncertainties = sigma;
  r.covariance = fit->errors.covariance;
  r.sandwich = fit->errors.sandwich;
  r.nll = min.fval;
  r.initial_nll = min.initial_fval;
  r.edm = min.edm;
  r.final_grad_norm = fit->diagnostics.final_grad_norm;
  r.converged = min.converged;
  r.termination_reason = min.message;
  r.n_iter = min.n_iter;
  r.n_fev = min.n_fev;
  r.n_gev = min.n_gev;
  r.n_active_bounds = fit->diagnostics.n_active_bounds;
  if (poi) r.poi_index = *poi;
  r.hybrid = documents::FitRecord::HybridCounts{map.n_binned, map.n_unbinned, n_shared};
  // Engaged before the loop so that a fit with no parameter on a bound yields an empty list,
  // distinct from a list that was never set.
  r.on_bound.emplace();
  for (const inference::BoundConvention& b : fit->errors.on_bound) {
    if (b.index < map.names.size()) r.on_bound->push_back({map.names[b.index], b.upper, b.held});
  }

  // The metrics hold a summary only; twice_nll is derived here, so an nll of 12.5 gives 25.
  Value m = Value::object({{"converged", min.converged},
                           {"n_shared", static_cast<std::uint64_t>(n_shared)},
                           {"nll", f64_value(min.fval)},
                           {"poi_hat", core::json::optional_f64_value(poi_hat)},
                           {"poi_index", poi_json},
                           {"poi_sigma", core::json::optional_f64_value(poi_sigma)},
                           {"twice_nll", f64_value(2.0 * min.fval)}});
  const frame::FrameOutputs out{"hybrid_fit", a.output, a.json_metrics, a.threads, bundle, a.binned, false};
  return frame::write_outputs_text(out, documents::fit_record_json(r), wall_time_s, std::move(m),
                                   Value::object(), Value::object({{"threads", a.threads}}));
}

}  // namespace qx::cli::commands
