// The fidelity smoke test; see fidelity_smoke.hpp.
#include "fidelity/fidelity_smoke.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <unordered_map>

#include "fidelity/covariance_draws.hpp"
#include "inference/histfactory.hpp"
#include "translate/pyhf/model_build.hpp"
#include "translate/simplified/convert.hpp"

namespace qx::fidelity {

namespace {

namespace sl = translate::simplified;
using core::CoreError;
using core::CoreResult;
using inference::HistFactoryCLsContext;
using inference::OptimizerConfig;
using inference::qmu_tilde;
using model::HistFactoryModel;

// Measures how closely a simplified likelihood reproduces the model it was derived from. The
// derived document is turned into a model, then both sides are compared in expected yields,
// covariances, test statistic and upper limit, and the differences are returned as diagnostics.
// Yields use the whole source model, because the bin maps count through all its channels, whereas
// the fits use just the selected channels. Both bin maps follow the document's bin order, which
// lets one index address the same bin on both sides. The first failing step ends the computation
// with its error.
constexpr double kFloor = 1e-12;
constexpr double kLimitRtol = 0.001;
constexpr unsigned kLimitSteps = 80;

using core::invalid;

// One set of settings serves both models, for the test statistic as well as the limit, so that a
// difference reflects the models and not the optimizer.
OptimizerConfig smoke_optimizer() { return OptimizerConfig{1000, 1e-6, 0, false}; }

// An f64 maximum that skips NaN terms.
double max_skip_nan(double acc, double x) { return std::isnan(x) ? acc : std::max(acc, x); }

// The position of each derived bin in the expected data of the whole source
// model: its channel's offset plus the index its name carries.
CoreResult<std::vector<std::size_t>> source_bin_map(const HistFactoryModel& source,
                                                    const std::vector<sl::SimplifiedLikelihoodBin>& bins) {
  std::vector<std::size_t> out;
  out.reserve(bins.size());
  for (const auto& bin : bins) {
    // Collects the bin counts of the channels before the match. With channel A of 2 bins and B of
    // 3, bin "bin1" of B lands at 2 + 1 = 3.
    std::size_t offset = 0;
    const model::ModelChannel* channel = nullptr;
    for (const auto& ch : source.channels()) {
      if (ch.name == bin.channel) {
        channel = &ch;
        break;
      }
      offset += ch.n_bins();
    }
    if (channel == nullptr) return invalid("derived bins reference unknown source channel '" + bin.channel + "'");
    if (!std::string_view(bin.name).starts_with("bin")) {
      return invalid("derived bin name '" + bin.name + "' must use 'bin<index>' notation");
    }
    const auto index = sl::parse_bin_index(std::string_view(bin.name).substr(3));
    if (!index) return invalid("derived bin name '" + bin.name + "' must use numeric 'bin<index>' notation");
    // Without this test an index too large for its channel would silently point into the next
    // channel's bins.
    if (*index >= channel->n_bins()) {
      return invalid("derived bin '" + bin.name + "' is out of range for channel '" + bin.channel + "'");
    }
    out.push_back(offset + static_cast<std::size_t>(*index));
  }
  return out;
}

// The position of each derived bin in the simplified model's expected data.
// The conversion keeps the document's bins of one channel in their order;
// the model orders the channels by name, so the positions follow its channel
// offsets rather than the document's bin order.
std::vector<std::size_t> simplified_bin_map(const HistFactoryModel& model,
                                            const std::vector<sl::SimplifiedLikelihoodBin>& bins) {
  std::unordered_map<std::string, std::size_t> offsets;
  std::size_t offset = 0;
  for (const auto& ch : model.channels()) {
    offsets.emplace(ch.name, offset);
    offset += ch.n_bins();
  }
  std::unordered_map<std::string, std::size_t> taken;
  std::vector<std::size_t> out;
  out.reserve(bins.size());
  // The counter gives each bin its rank within its channel. For document bins in channels B, A, B
  // and a model with A (1 bin) before B (2 bins), the offsets are 0 and 1 and the result is 1, 0,
  // 2. A channel the model lacks makes at() throw, so the model must come from the same document.
  for (const auto& bin : bins) out.push_back(offsets.at(bin.channel) + taken[bin.channel]++);
  return out;
}

// The derived document with a provisional fidelity block, which the
// conversion's validation of derived documents requires.
sl::SimplifiedLikelihoodWorkspace with_provisional_fidelity(const sl::SimplifiedLikelihoodWorkspace& ws,
                                                            const sl::SimplifiedFidelityDiagnostics& counts) {
  sl::SimplifiedLikelihoodWorkspace copy = ws;
  // The counts are taken over from the caller, so they must be filled in before this call. The
  // other fields get the values of perfect agreement: zero differences and a limit ratio of 1.
  sl::SimplifiedFidelityDiagnostics f = counts;
  f.relative_background_cov_residual = 0.0;
  f.max_abs_expected_delta_at_nominal = 0.0;
  f.max_abs_expected_delta_random_draws = 0.0;
  f.qmu_delta_smoke = 0.0;
  f.upper_limit_ratio_smoke = 1.0;
  f.max_abs_yield_delta = 0.0;
  f.max_rel_yield_delta = 0.0;
  sl::SimplifiedDiagnostics d;
  // Replacing the diagnostics would lose the factorization record, so it is carried across. Just
  // the copy changes; the derived document stays as it was.
  if (ws.diagnostics) d.factorization = ws.diagnostics->factorization;
  d.fidelity = f;
  copy.diagnostics = std::move(d);
  return copy;
}

CoreResult<double> upper_limit(const HistFactoryModel& model, double alpha, double lo, double hi) {
  const OptimizerConfig config = smoke_optimizer();
  // The context is built for one model, so the source and simplified limits each get their own.
  auto ctx = HistFactoryCLsContext::create(config, model);
  if (!ctx) return core::fail(ctx.error());
  return ctx->upper_limit(config, alpha, lo, hi, kLimitRtol, kLimitSteps);
}

}  // namespace

// `bestfit` must be in the parameter order of the whole source model, since the POI index and the
// expected data both come from that model. The counts are filled first because the conversion
// needs them, and the remaining fields are set at the end, once every step has succeeded.
CoreResult<sl::SimplifiedFidelityDiagnostics> compute_fidelity_smoke(
    const HistFactoryModel& source, const std::vector<double>& bestfit,
    const config::SimplifiedLikelihoodDeriveConfig& config, const sl::DerivedSimplifiedWorkspace& derived) {
  const sl::SimplifiedLikelihoodWorkspace& doc = derived.workspace;
  const double mu = config.fidelity_smoke.qmu_test_mu;

  auto selected = model::select_fit_channels(source, config.selection.channels, std::nullopt);
  if (!selected) return core::fail(selected.error());

  sl::SimplifiedFidelityDiagnostics out;
  out.nuisance_count_full = derived.nuisance_count_full;
  // The reduced count is the number of basis components if the document has a basis, otherwise the
  // dimension of its covariance matrix. The document must hold one of the two, as the second is
  // dereferenced without a test.
  if (const auto* basis = doc.uncertainty_model.basis()) {
    out.nuisance_count_reduced = basis->components.size();
  } else {
    out.nuisance_count_reduced = doc.uncertainty_model.covariance()->total_covariance.size();
  }
  out.bins_count = doc.bins.size();

  auto workspace = sl::simplified_to_workspace(with_provisional_fidelity(doc, out));
  if (!workspace) return core::fail(workspace.error());
  auto simplified =
      qx::translate::pyhf::model_from_workspace(*workspace, model::NormSysInterp::Code1, model::HistoSysInterp::Code0);
  if (!simplified) return core::fail(simplified.error());

  auto flat = source_bin_map(source, doc.bins);
  if (!flat) return core::fail(flat.error());
  const auto poi = source.poi_index();
  if (!poi) return invalid("source workspace must define a POI");

  std::vector<double> point = bestfit;
  // The source is evaluated at the tested signal strength with the other parameters at their
  // best-fit values. This edits a copy, leaving the caller's vector alone.
  if (*poi < point.size()) point[*poi] = mu;
  auto source_all = source.expected_data(point);
  if (!source_all) return core::fail(source_all.error());
  std::vector<double> s;
  s.reserve(flat->size());
  // Picks the derived bins out of the full source vector, so s[i] belongs to doc.bins[i].
  for (const std::size_t k : *flat) {
    if (k >= source_all->size()) return invalid("flat bin index " + std::to_string(k) + " is out of range");
    s.push_back((*source_all)[k]);
  }

  // The simplified model is evaluated with the POI, found by name, at the same mu and all other
  // parameters at zero.
  std::vector<double> sl_point(simplified->dim(), 0.0);
  const auto& params = simplified->parameters();
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (params[i].name == doc.poi.name) sl_point[i] = mu;
  }
  auto t = simplified->expected_data(sl_point);
  if (!t) return core::fail(t.error());
  const std::vector<std::size_t> sl_flat = simplified_bin_map(*simplified, doc.bins);

  double at_nominal = 0.0;
  double largest_source = 0.0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // s and sl_flat each have one entry per document bin, in the same order. Source and model
    // positions differ, so the model side must go through the map.
    if (sl_flat[i] < t->size()) at_nominal = max_skip_nan(at_nominal, std::fabs(s[i] - (*t)[sl_flat[i]]));
    // Starts at zero and skips NaN, so it stays non-negative; it is the scale of the relative
    // yield difference below.
    largest_source = max_skip_nan(largest_source, s[i]);
  }

  // The total covariance goes first because its norm is the denominator; swapping the arguments
  // would change the result.
  auto residual = relative_frobenius_residual(derived.total_covariance, derived.reconstructed_covariance);
  if (!residual) return core::fail(residual.error());
  auto draws = max_random_draw_delta(derived.total_covariance, derived.reconstructed_covariance,
                                     config.fidelity_smoke.random_draws);
  if (!draws) return core::fail(draws.error());

  const OptimizerConfig optimizer = smoke_optimizer();
  // The source side is fitted on the selected channels, at the same mu as the simplified model.
  auto q_src = qmu_tilde(optimizer, *selected, mu);
  if (!q_src) return core::fail(q_src.error());
  auto q_sl = qmu_tilde(optimizer, *simplified, mu);
  if (!q_sl) return core::fail(q_sl.error());

  // A confidence level of 0.95 gives an alpha of about 0.05.
  const double alpha = 1.0 - config.fidelity_smoke.upper_limit_cl;
  const auto [b0, b1] = doc.poi.bounds;
  // The scan starts at zero or above, and a NaN lower bound counts as zero. It needs a separate
  // test because std::max would return the NaN.
  const double lo = std::isnan(b0) ? 0.0 : std::max(b0, 0.0);
  // The comparison is also false for a NaN upper bound, so both a missing and an empty range
  // become ten units wide: bounds (-5, 20) give 0 to 20, bounds (0, 0) give 0 to 10.
  const double hi = lo < b1 ? b1 : lo + 10.0;
  auto ul_src = upper_limit(*selected, alpha, lo, hi);
  if (!ul_src) return core::fail(ul_src.error());
  auto ul_sl = upper_limit(*simplified, alpha, lo, hi);
  if (!ul_sl) return core::fail(ul_sl.error());

  out.relative_background_cov_residual = *residual;
  out.max_abs_expected_delta_at_nominal = at_nominal;
  out.max_abs_expected_delta_random_draws = *draws;
  out.qmu_delta_smoke = std::fabs(*q_src - *q_sl);
  // Simplified over source: limits of 2.1 and 2.0 give 1.05, so values above 1 mean the simplified
  // model has the weaker limit. The floor keeps a zero source limit from dividing by zero.
  out.upper_limit_ratio_smoke = *ul_sl / (std::isnan(*ul_src) ? kFloor : std::max(*ul_src, kFloor));
  // Takes the larger of the nominal and random-draw differences, or the other one if either is
  // NaN. With 0.3 and 0.5 the absolute difference is 0.5, and with a largest source yield of 50
  // the relative one is 0.01.
  const double abs_delta =
      std::isnan(at_nominal) ? *draws : (std::isnan(*draws) ? at_nominal : std::max(at_nominal, *draws));
  out.max_abs_yield_delta = abs_delta;
  // Divides by the largest yield of all bins and not by the yield of the bin that differs most, so
  // a nearly empty bin does not inflate the figure.
  out.max_rel_yield_delta = abs_delta / (std::isnan(largest_source) ? kFloor : std::max(largest_source, kFloor));
  return out;
}

}  // namespace qx::fidelity
