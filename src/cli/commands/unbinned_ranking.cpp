// `unbinned-ranking`: the impact of each constrained nuisance parameter on
// the POI, with the ranking artifact ordered by impact.
#include <algorithm>
#include <cmath>

#include "cli/commands/unbinned.hpp"
#include "cli/commands/unbinned_frame.hpp"
#include "cli/documents/unbinned_results.hpp"
#include "cli/support/command_tail.hpp"
#include "core/json/value_builders.hpp"
#include "core/progress.hpp"
#include "unbinned/ranking.hpp"
#include "viz/records/ranking_record.hpp"

namespace qx::cli::commands {

namespace {

using core::json::f64_value;
using core::json::Value;
using support::cmd_fail;
namespace frame = unbinned_frame;

}  // namespace

// Ranks the nuisance parameters of an unbinned model by their effect on the POI and writes the
// ranking document, its metrics and the bundle. The specification is loaded, then compiled, and a
// model without a POI is refused before any ranking fit starts. One ranking result then feeds
// everything: its entries give the artifact and the largest impact, its records the point count,
// its nominal fit the POI's uncertainty. Each failing step returns its error at once, so nothing
// is written unless the ranking succeeded.
HandlerResult cmd_unbinned_ranking(const args::UnbinnedRanking& a, const BundleDir& bundle) {
  frame::configure_pool(a.threads);
  auto spec = frame::load_spec(a.config);
  if (!spec) return std::unexpected(spec.error());
  auto model = frame::compile_spec(*spec, a.config);
  if (!model) return std::unexpected(model.error());
  if (!model->poi_index()) return cmd_fail("unbinned-ranking requires model.poi in the spec");
  const support::Stopwatch timer;
  const core::progress::Scope progress("ranking", core::progress::Unit::refit);
  auto ranking = unbinned::rank_nuisance_parameters(frame::default_optimizer(), *model);
  if (!ranking) return cmd_fail(ranking.error());

  // Starting from 0 makes an empty ranking report 0. A NaN impact compares false inside std::max
  // and leaves the running maximum as it was.
  double max_impact = 0.0;
  for (const auto& e : ranking->entries) max_impact = std::max(max_impact, inference::ranking_impact(e));
  // Counted from the entries, whereas n_points below counts the records, so the two metrics can
  // differ.
  const std::uint64_t n_converged = ranking->entries.size();
  const viz::RankingArtifact artifact = viz::RankingArtifact::from_entries(ranking->entries);
  const double wall_time_s = timer.elapsed_s();

  const std::size_t poi = ranking->poi_index;
  const auto& nominal = ranking->nominal;
  // The uncertainties may be fewer than the parameters, or none at all, so the index is checked
  // first and a missing one becomes NaN.
  const double poi_sigma = poi < nominal.uncertainties.size() ? nominal.uncertainties[poi] : NAN;

  Value m = Value::object();
  m["max_impact"] = f64_value(max_impact);
  m["n_converged"] = n_converged;
  m["n_points"] = static_cast<std::uint64_t>(ranking->records.size());
  m["nll_hat"] = f64_value(ranking->nll_hat);
  m["poi_hat"] = f64_value(ranking->mu_hat);
  m["poi_index"] = static_cast<std::uint64_t>(poi);
  m["poi_sigma"] = f64_value(poi_sigma);

  const frame::FrameOutputs out{"unbinned_ranking", a.output, a.json_metrics, a.threads, bundle, a.config, true};
  return frame::write_outputs_text(out, documents::unbinned_ranking_json(*ranking, artifact, spec->schema_version),
                                   wall_time_s, std::move(m), Value::object(),
                                   Value::object({{"threads", a.threads}}));
}

}  // namespace qx::cli::commands
