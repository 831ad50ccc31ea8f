// `unbinned-hypotest`: the asymptotic test statistics q_mu and q0 of an
// unbinned specification at one mu.
#include "cli/commands/unbinned.hpp"
#include "cli/commands/unbinned_frame.hpp"
#include "cli/documents/unbinned_results.hpp"
#include "cli/support/command_tail.hpp"
#include "core/json/value_builders.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "unbinned/profile.hpp"

namespace qx::cli::commands {

using core::json::f64_value;
using core::json::Value;
using core::json::optional_f64_value;
using support::cmd_fail;
namespace frame = unbinned_frame;

namespace {
// Computes q_mu and q0 for one tested mu. The specification is loaded first so that a missing or
// unknown POI fails before the model is compiled; the statistics then come from a single call
// holding the free fit and the conditional fits at mu and at 0. A fit that does not converge only
// produces a warning, and the result, metrics and bundle are still written.
constexpr std::string_view kUnbinnedHypotestTarget = "qx_cli::unbinned";
}  // namespace

HandlerResult cmd_unbinned_hypotest(const args::UnbinnedHypotest& a, const BundleDir& bundle) {
  frame::configure_pool(a.threads);
  auto spec = frame::load_spec(a.config);
  if (!spec) return std::unexpected(spec.error());
  // Past this check spec_poi_index cannot return an empty optional, which is what makes the double
  // dereference of poi below valid.
  if (!spec->model.poi) return cmd_fail("unbinned-hypotest requires model.poi in the spec");
  auto poi = frame::spec_poi_index(*spec);
  if (!poi) return std::unexpected(poi.error());
  // Started before compilation, so the wall time includes building the model as well as the fits.
  const support::Stopwatch timer;
  auto model = frame::compile_spec(*spec, a.config);
  if (!model) return std::unexpected(model.error());
  auto stats = unbinned::hypotest_statistics(frame::default_optimizer(), *model, **poi, a.mu);
  if (!stats) return cmd_fail(stats.error());
  const double wall_time_s = timer.elapsed_s();
  // The statistics are written either way; the converged fields and these
  // warnings say which of them rest on a fit that did not reach its minimum.
  frame::log_q_scale(kUnbinnedHypotestTarget, stats->q_scale);
  const std::string mu_text = core::format_shortest(a.mu);
  // The free fit enters both statistics, so its failure puts both in doubt. Each conditional fit
  // enters only one: the fit at mu affects q_mu, the fit at 0 affects q0.
  if (!stats->converged_hat)
    core::log::warn(kUnbinnedHypotestTarget, "free fit did not converge: q_mu and q0 are not reliable");
  if (!stats->converged_mu) {
    core::log::warn(kUnbinnedHypotestTarget, "conditional fit did not converge: q_mu is not reliable",
                    {{"mu", mu_text}});
  }
  if (!stats->converged_mu0) {
    core::log::warn(kUnbinnedHypotestTarget, "conditional fit did not converge: q0 is not reliable", {{"mu", "0"}});
  }

  Value m = Value::object();
  m["mu_hat"] = f64_value(stats->mu_hat);
  m["mu_test"] = f64_value(a.mu);
  m["nll_hat"] = f64_value(stats->nll_hat);
  m["nll_mu"] = f64_value(stats->nll_mu);
  m["poi_index"] = static_cast<std::uint64_t>(**poi);
  // q0 is optional in the statistics, unlike q_mu, so it needs the builder that accepts an absent
  // value.
  m["q0"] = optional_f64_value(stats->q0);
  m["q_mu"] = f64_value(stats->q_mu);

  const frame::FrameOutputs out{"unbinned_hypotest", a.output, a.json_metrics, a.threads, bundle, a.config, true};
  const Value args = Value::object({{"gpu", "cpu"}, {"mu", f64_value(a.mu)}, {"threads", a.threads}});
  return frame::write_outputs_text(out, documents::unbinned_hypotest_json(*stats, a.mu, **poi, spec->schema_version),
                                   wall_time_s, std::move(m), Value::object(), args);
}

}  // namespace qx::cli::commands
