// `unbinned-fit`: the maximum-likelihood fit of an unbinned specification,
// with optimizer settings from the command line.
#include "cli/commands/unbinned.hpp"

#include <cmath>

#include "cli/commands/unbinned_frame.hpp"
#include "cli/documents/fit_record.hpp"
#include "cli/support/command_tail.hpp"
#include "cli/support/count_caps.hpp"
#include "core/json/value_builders.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "inference/mle.hpp"

namespace qx::cli::commands {

namespace {

using core::json::f64_value;
using core::json::Value;
using support::cmd_fail;
namespace frame = unbinned_frame;

constexpr std::string_view kUnbinnedTarget = "qx_cli::unbinned";

// An absent index becomes a default-constructed Value and not 0, which would read as the first
// parameter.
Value optional_index(const std::optional<std::size_t>& i) {
  return i ? Value(static_cast<std::uint64_t>(*i)) : Value();
}

// The covariance row by row from the fit's column-by-column layout; none
// without a complete matrix.
std::optional<std::vector<double>> covariance_rows(const std::optional<std::vector<double>>& cov, std::size_t n) {
  // The size test keeps the indexing below in range: for n = 2 anything but 4 values gives no
  // covariance.
  if (!cov || cov->size() != n * n) return std::nullopt;
  std::vector<double> rows(n * n);
  for (std::size_t i = 0; i < n; ++i) {
    // Cell (i, j) lies at j * n + i in the source and at i * n + j in the result, so for n = 2 the
    // values a, b, c, d come out as a, c, b, d.
    for (std::size_t j = 0; j < n; ++j) rows[i * n + j] = (*cov)[j * n + i];
  }
  return rows;
}

// The optimizer settings of the command line, checked in order.
support::CmdResult<inference::OptimizerConfig> fit_settings(const args::UnbinnedFit& a) {
  // Starts from the shared defaults, so an option that was not given leaves its default in place.
  inference::OptimizerConfig c = frame::default_optimizer();
  if (a.opt_max_iter) {
    if (*a.opt_max_iter == 0) return cmd_fail("--opt-max-iter must be > 0");
    c.max_iter = *a.opt_max_iter;
  }
  if (a.opt_tol) {
    if (!(std::isfinite(*a.opt_tol) && *a.opt_tol > 0.0)) return cmd_fail("--opt-tol must be finite and > 0");
    c.tol = *a.opt_tol;
  }
  if (a.opt_m) {
    if (auto ok = support::check_cap("--opt-m", *a.opt_m, support::kMaxLbfgsCorrections); !ok) {
      return std::unexpected(ok.error());
    }
    c.m = *a.opt_m;
  }
  // Assigned unconditionally, so here the command line replaces the default every time.
  c.smooth_bounds = a.opt_smooth_bounds;
  return c;
}

}  // namespace

// Each stage returns its own failure, and the outputs are written only at the end, after the fit
// has succeeded. A fit that returns without converging is not a failure: it is logged, recorded
// and written with converged set to false.
HandlerResult cmd_unbinned_fit(const args::UnbinnedFit& a, const BundleDir& bundle) {
  frame::configure_pool(a.threads);
  auto spec = frame::load_spec(a.config);
  if (!spec) return std::unexpected(spec.error());
  std::vector<std::string> names;
  for (const auto& p : spec->model.parameters) names.push_back(p.name);
  // A result around an optional: the test below catches a failed lookup, *poi tells whether the
  // specification has an index at all, and **poi is that index.
  auto poi = frame::spec_poi_index(*spec);
  if (!poi) return std::unexpected(poi.error());
  // Started after the specification is loaded, so the reported wall time covers the settings
  // check, the model compilation and the fit, but neither loading nor writing.
  const support::Stopwatch timer;
  // Checked before the model is compiled, so a bad option is refused without that work.
  auto settings = fit_settings(a);
  if (!settings) return std::unexpected(settings.error());
  auto model = frame::compile_spec(*spec, a.config);
  if (!model) return std::unexpected(model.error());

  auto fit = inference::mle_fit(*settings, *model);
  if (!fit) return cmd_fail(fit.error());
  core::log::info(kUnbinnedTarget, "unbinned fit complete",
                  {{"nll", core::format_shortest(fit->nll)}, {"converged", fit->converged ? "true" : "false"}});
  const double wall_time_s = timer.elapsed_s();

  std::optional<double> poi_hat, poi_sigma;
  // The index must lie inside both vectors, otherwise estimate and uncertainty both stay absent;
  // one is never reported without the other.
  if (*poi && **poi < fit->parameters.size() && **poi < fit->uncertainties.size()) {
    poi_hat = fit->parameters[**poi];
    poi_sigma = fit->uncertainties[**poi];
  }

  documents::FitRecord r;
  r.parameter_names = names;
  r.bestfit = fit->parameters;
  r.uncertainties = fit->uncertainties;
  r.covariance = covariance_rows(fit->covariance, fit->parameters.size());
  r.sandwich = fit->covariance_estimate == inference::CovarianceEstimate::Sandwich;
  r.nll = fit->nll;
  r.initial_nll = fit->initial_nll;
  r.edm = fit->edm;
  r.final_grad_norm = fit->final_grad_norm;
  r.converged = fit->converged;
  r.termination_reason = fit->termination_reason;
  r.n_iter = fit->n_iter;
  r.n_fev = fit->n_fev;
  r.n_gev = fit->n_gev;
  r.n_active_bounds = fit->n_active_bounds;
  // Recorded whenever the specification gives an index, even if the range test above left poi_hat
  // and poi_sigma empty.
  if (*poi) r.poi_index = **poi;
  r.input_schema_version = spec->schema_version;

  Value m = Value::object();
  m["converged"] = fit->converged;
  m["final_grad_norm"] = f64_value(fit->final_grad_norm);
  m["n_fev"] = fit->n_fev;
  m["n_gev"] = fit->n_gev;
  m["n_iter"] = fit->n_iter;
  m["nll"] = f64_value(fit->nll);
  // Taken from settings, not from the arguments, so the metrics show the values the fit ran with,
  // defaults included.
  m["optimizer"] = Value::object({{"m", settings->m},
                                  {"max_iter", settings->max_iter},
                                  {"smooth_bounds", settings->smooth_bounds},
                                  {"tol", f64_value(settings->tol)}});
  m["poi_hat"] = core::json::optional_f64_value(poi_hat);
  m["poi_index"] = optional_index(*poi);
  m["poi_sigma"] = core::json::optional_f64_value(poi_sigma);
  // Twice the negative log-likelihood, so an nll of 12.5 is reported as 25.
  m["twice_nll"] = f64_value(2.0 * fit->nll);

  const frame::FrameOutputs out{"unbinned_fit", a.output, a.json_metrics, a.threads, bundle, a.config, true};
  return frame::write_outputs_text(out, documents::fit_record_json(r), wall_time_s, std::move(m),
                                   Value::object(), Value::object({{"gpu", "cpu"}, {"threads", a.threads}}));
}

}  // namespace qx::cli::commands
