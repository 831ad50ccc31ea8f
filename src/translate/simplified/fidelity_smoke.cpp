// The fidelity smoke test; see fidelity_smoke.hpp.
#include "translate/simplified/fidelity_smoke.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <unordered_map>

#include <Eigen/Eigenvalues>

#include "inference/histfactory.hpp"
#include "translate/pyhf/model_build.hpp"
#include "translate/simplified/convert.hpp"
#include "translate/simplified/linalg.hpp"

namespace qx::translate::simplified {

namespace {

namespace sl = translate::simplified;
using core::CoreError;
using core::CoreResult;
using inference::HistFactoryCLsContext;
using inference::OptimizerConfig;
using inference::qmu_tilde;
using model::HistFactoryModel;

// Smallest denominator allowed in the ratios reported below, so that a zero norm, yield or limit
// does not divide by zero.
constexpr double kFloor = 1e-12;
// Eigenvalues at or below this give no column in a square-root factor. It equals kFloor in value
// but serves a separate purpose.
constexpr double kFactorCut = 1e-12;
constexpr double kLimitRtol = 0.001;
constexpr unsigned kLimitSteps = 80;

std::unexpected<CoreError> invalid(std::string message) {
  return core::fail(CoreError::validation(std::move(message)));
}

// Both models are fitted with these same settings, so the optimiser's configuration adds no
// difference of its own to the comparison.
OptimizerConfig smoke_optimizer() { return OptimizerConfig{1000, 1e-6, 0, false}; }

// An f64 maximum that skips NaN terms.
double max_skip_nan(double acc, double x) { return std::isnan(x) ? acc : std::max(acc, x); }

// The position of each derived bin in the expected data of the whole source
// model: its channel's offset plus the index its name carries.
CoreResult<std::vector<std::size_t>> source_bin_map(const HistFactoryModel& source,
                                                    const std::vector<sl::SimplifiedLikelihoodBin>& bins) {
  std::vector<std::size_t> out;
  out.reserve(bins.size());
  // Adds up the bins of the channels passed before the match. With channels of 3 and 4 bins,
  // "bin2" of the second maps to 3 + 2 = 5.
  for (const auto& bin : bins) {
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
    // The prefix check above guarantees at least three characters, which substr(3) needs.
    const auto index = sl::parse_bin_index(std::string_view(bin.name).substr(3));
    if (!index) return invalid("derived bin name '" + bin.name + "' must use numeric 'bin<index>' notation");
    // Without this check an index past the channel's end would silently point into the next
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
  // Counts the bins already placed per channel, starting from 0 on first use. With channel a at
  // offset 0 and b at offset 2, document bins in the order b, a, b get positions 2, 0, 3.
  std::unordered_map<std::string, std::size_t> taken;
  std::vector<std::size_t> out;
  out.reserve(bins.size());
  // at() throws for a channel the model lacks, so this relies on the conversion having kept each
  // channel name of the document.
  for (const auto& bin : bins) out.push_back(offsets.at(bin.channel) + taken[bin.channel]++);
  return out;
}

// The derived document with a provisional fidelity block, which the
// conversion's validation of derived documents requires.
sl::SimplifiedLikelihoodWorkspace with_provisional_fidelity(const sl::SimplifiedLikelihoodWorkspace& ws,
                                                            const sl::SimplifiedFidelityDiagnostics& counts) {
  sl::SimplifiedLikelihoodWorkspace copy = ws;
  sl::SimplifiedFidelityDiagnostics f = counts;
  // Placeholders that state perfect agreement: zero differences and a limit ratio of 1. They go
  // only into the copy that is converted; the counts in `counts` are kept as given.
  f.relative_background_cov_residual = 0.0;
  f.max_abs_expected_delta_at_nominal = 0.0;
  f.max_abs_expected_delta_random_draws = 0.0;
  f.qmu_delta_smoke = 0.0;
  f.upper_limit_ratio_smoke = 1.0;
  f.max_abs_yield_delta = 0.0;
  f.max_rel_yield_delta = 0.0;
  sl::SimplifiedDiagnostics d;
  if (ws.diagnostics) d.factorization = ws.diagnostics->factorization;
  d.fidelity = f;
  copy.diagnostics = std::move(d);
  return copy;
}

// Eigen form of psd_sqrt_factor.
CoreResult<Eigen::MatrixXd> sqrt_factor(const Rows& rows) {
  // Unlike the covariance factorisation, this refuses no negative eigenvalue; such directions are
  // dropped with the tiny ones, which also keeps the square root real. The matrix diag(4, 0) gives
  // a single column of length 2.
  auto m = sl::matrix_from_rows(rows);
  if (!m) return core::fail(m.error());
  const Eigen::Index n = m->rows();
  if (n == 0) return Eigen::MatrixXd(0, 0);
  if (m->cols() != n) return invalid("matrix must be square");
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(*m, Eigen::ComputeEigenvectors);
  const Eigen::VectorXd& values = solver.eigenvalues();
  std::vector<Eigen::Index> kept;
  for (Eigen::Index k = 0; k < values.size(); ++k) {
    if (values[k] > kFactorCut) kept.push_back(k);
  }
  // Largest first, so that column j of two factors belongs to directions of the same rank in size
  // when both are multiplied by the same normals.
  std::stable_sort(kept.begin(), kept.end(), [&](Eigen::Index a, Eigen::Index b) { return values[a] > values[b]; });
  Eigen::MatrixXd s(n, static_cast<Eigen::Index>(kept.size()));
  for (std::size_t j = 0; j < kept.size(); ++j) {
    s.col(static_cast<Eigen::Index>(j)) = std::sqrt(values[kept[j]]) * solver.eigenvectors().col(kept[j]);
  }
  return s;
}

CoreResult<double> upper_limit(const HistFactoryModel& model, double alpha, double lo, double hi) {
  const OptimizerConfig config = smoke_optimizer();
  auto ctx = HistFactoryCLsContext::create(config, model);
  if (!ctx) return core::fail(ctx.error());
  return ctx->upper_limit(config, alpha, lo, hi, kLimitRtol, kLimitSteps);
}

}  // namespace

// Changing any byte changes every draw, and with it the random-draw difference reported for the
// same inputs.
const std::array<std::uint8_t, 32> kFidelitySeed = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a,
                                                    0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15,
                                                    0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f};

void fill_box_muller_normals(core::rng::ChaCha12& rng, std::span<double> z) {
  constexpr double kUnit = 0x1p-53;
  constexpr double kTiny = 0x1p-1022;
  constexpr double kTwoPi = 2.0 * std::numbers::pi;
  std::size_t filled = 0;
  while (filled < z.size()) {
    const std::uint64_t u = rng.next_u64();
    // Drawn in its own statement after u, which fixes the order in which the words are consumed.
    const std::uint64_t v = rng.next_u64();
    // The shift leaves 53 bits, which a double holds exactly. The uniform value lies in [0, 1), so
    // one minus it is never zero and the logarithm stays finite: u = 0 gives r = 0, and the
    // largest r is sqrt(-2 ln 2^-53), about 8.57.
    const double u1 = std::max(1.0 - static_cast<double>(u >> 11) * kUnit, kTiny);
    const double r = std::sqrt(-2.0 * std::log(u1));
    const double theta = static_cast<double>(v >> 11) * kUnit * kTwoPi;
    z[filled++] = r * std::cos(theta);
    // An unused sine is dropped, not saved for the next call: filling three values uses four
    // words, and the next call starts at the fifth.
    if (filled < z.size()) z[filled++] = r * std::sin(theta);
  }
}

CoreResult<Rows> psd_sqrt_factor(const Rows& m) {
  auto s = sqrt_factor(m);
  if (!s) return core::fail(s.error());
  return sl::matrix_to_rows(*s);
}

CoreResult<double> relative_frobenius_residual(const Rows& a, const Rows& b) {
  auto ma = sl::matrix_from_rows(a);
  if (!ma) return core::fail(ma.error());
  auto mb = sl::matrix_from_rows(b);
  if (!mb) return core::fail(mb.error());
  if (ma->rows() != mb->rows() || ma->cols() != mb->cols()) return invalid("matrix dimensions differ");
  // For a matrix, norm() is the Frobenius norm. The scale comes from `a` alone, so the order of
  // the arguments matters: diag(3, 4) against diag(3, 3.5) gives 0.5 / 5 = 0.1.
  const double residual = (*ma - *mb).norm();
  const double norm_a = ma->norm();
  // NaN is tested separately because std::max(NaN, kFloor) would return the NaN.
  return residual / (std::isnan(norm_a) ? kFloor : std::max(norm_a, kFloor));
}

CoreResult<double> max_random_draw_delta(const Rows& a, const Rows& b, std::uint64_t draws) {
  if (draws == 0) return invalid("fidelity_smoke.random_draws must be >= 1");
  auto sa = sqrt_factor(a);
  if (!sa) return core::fail(sa.error());
  auto sb = sqrt_factor(b);
  if (!sb) return core::fail(sb.error());
  const Eigen::Index ka = sa->cols();
  const Eigen::Index kb = sb->cols();
  // The wider factor sets how many normals are drawn. With 3 and 2 columns, the first two normals
  // drive both factors and the third only the wider one.
  const Eigen::Index m = std::max(ka, kb);
  if (m == 0) return 0.0;
  // The comparison loop reads yb at every row of ya, so `b` must have at least as many rows.
  if (sb->rows() < sa->rows()) return invalid("matrix dimensions differ");
  // Created anew on each call, so equal inputs give equal results; within the call it runs on, so
  // successive draws use fresh words.
  auto rng = core::rng::ChaCha12::from_key_bytes(kFidelitySeed);
  Eigen::VectorXd z(m);
  double worst = 0.0;
  for (std::uint64_t d = 0; d < draws; ++d) {
    fill_box_muller_normals(rng, std::span<double>(z.data(), static_cast<std::size_t>(m)));
    const Eigen::VectorXd ya = *sa * z.head(ka);
    const Eigen::VectorXd yb = *sb * z.head(kb);
    for (Eigen::Index i = 0; i < ya.size(); ++i) worst = max_skip_nan(worst, std::fabs(ya[i] - yb[i]));
  }
  return worst;
}

CoreResult<sl::SimplifiedFidelityDiagnostics> compute_fidelity_smoke(
    const HistFactoryModel& source, const std::vector<double>& bestfit,
    const config::SimplifiedLikelihoodDeriveConfig& config, const sl::DerivedSimplifiedWorkspace& derived) {
  const sl::SimplifiedLikelihoodWorkspace& doc = derived.workspace;
  const double mu = config.fidelity_smoke.qmu_test_mu;

  // The selected channels serve the test statistic and the limit. Expected yields come from the
  // whole `source` instead, because `bestfit` follows its parameters and source_bin_map its
  // channel offsets.
  auto selected = model::select_fit_channels(source, config.selection.channels, std::nullopt);
  if (!selected) return core::fail(selected.error());

  sl::SimplifiedFidelityDiagnostics out;
  out.nuisance_count_full = derived.nuisance_count_full;
  if (const auto* basis = doc.uncertainty_model.basis()) {
    out.nuisance_count_reduced = basis->components.size();
  } else {
    // A document without a basis is taken to hold a covariance model, and the dimension of its
    // matrix stands for the reduced count.
    out.nuisance_count_reduced = doc.uncertainty_model.covariance()->total_covariance.size();
  }
  out.bins_count = doc.bins.size();

  // The counts must be set in `out` before this call, since they are copied into the provisional
  // block.
  auto workspace = sl::simplified_to_workspace(with_provisional_fidelity(doc, out));
  if (!workspace) return core::fail(workspace.error());
  auto simplified =
      qx::translate::pyhf::model_from_workspace(*workspace, model::NormSysInterp::Code1, model::HistoSysInterp::Code0);
  if (!simplified) return core::fail(simplified.error());

  auto flat = source_bin_map(source, doc.bins);
  if (!flat) return core::fail(flat.error());
  const auto poi = source.poi_index();
  if (!poi) return invalid("source workspace must define a POI");

  // Works on a copy, so the caller's fit stays as it is. Only the POI moves to the test value; the
  // other parameters keep their fitted values.
  std::vector<double> point = bestfit;
  if (*poi < point.size()) point[*poi] = mu;
  auto source_all = source.expected_data(point);
  if (!source_all) return core::fail(source_all.error());
  std::vector<double> s;
  s.reserve(flat->size());
  for (const std::size_t k : *flat) {
    if (k >= source_all->size()) return invalid("flat bin index " + std::to_string(k) + " is out of range");
    s.push_back((*source_all)[k]);
  }

  std::vector<double> sl_point(simplified->dim(), 0.0);
  const auto& params = simplified->parameters();
  // The POI is found by name and set to the same test value as in the source; every other
  // parameter stays at 0.
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (params[i].name == doc.poi.name) sl_point[i] = mu;
  }
  auto t = simplified->expected_data(sl_point);
  if (!t) return core::fail(t.error());
  const std::vector<std::size_t> sl_flat = simplified_bin_map(*simplified, doc.bins);

  double at_nominal = 0.0;
  double largest_source = 0.0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (sl_flat[i] < t->size()) at_nominal = max_skip_nan(at_nominal, std::fabs(s[i] - (*t)[sl_flat[i]]));
    // One scale for all bins: the relative difference divides by the largest source yield, not by
    // the yield of the bin concerned. A difference of 2 with a largest yield of 100 gives 0.02.
    largest_source = max_skip_nan(largest_source, s[i]);
  }

  auto residual = relative_frobenius_residual(derived.total_covariance, derived.reconstructed_covariance);
  if (!residual) return core::fail(residual.error());
  auto draws = max_random_draw_delta(derived.total_covariance, derived.reconstructed_covariance,
                                     config.fidelity_smoke.random_draws);
  if (!draws) return core::fail(draws.error());

  const OptimizerConfig optimizer = smoke_optimizer();
  auto q_src = qmu_tilde(optimizer, *selected, mu);
  if (!q_src) return core::fail(q_src.error());
  auto q_sl = qmu_tilde(optimizer, *simplified, mu);
  if (!q_sl) return core::fail(q_sl.error());

  // A confidence level of 0.95 becomes alpha = 0.05.
  const double alpha = 1.0 - config.fidelity_smoke.upper_limit_cl;
  const auto [b0, b1] = doc.poi.bounds;
  // The search range never starts below zero and always has some width. Bounds (-5, 10) give 0 to
  // 10; an upper bound that is NaN or not above `lo` is replaced by lo + 10, so (2, 1) gives 2 to
  // 12. Both models are searched over this same range.
  const double lo = std::isnan(b0) ? 0.0 : std::max(b0, 0.0);
  const double hi = lo < b1 ? b1 : lo + 10.0;
  auto ul_src = upper_limit(*selected, alpha, lo, hi);
  if (!ul_src) return core::fail(ul_src.error());
  auto ul_sl = upper_limit(*simplified, alpha, lo, hi);
  if (!ul_sl) return core::fail(ul_sl.error());

  out.relative_background_cov_residual = *residual;
  out.max_abs_expected_delta_at_nominal = at_nominal;
  out.max_abs_expected_delta_random_draws = *draws;
  out.qmu_delta_smoke = std::fabs(*q_src - *q_sl);
  // Simplified over source, so 1 means agreement: limits of 10.5 and 10 give 1.05.
  out.upper_limit_ratio_smoke = *ul_sl / (std::isnan(*ul_src) ? kFloor : std::max(*ul_src, kFloor));
  // The larger of the two differences; a NaN on one side gives way to the other value.
  const double abs_delta =
      std::isnan(at_nominal) ? *draws : (std::isnan(*draws) ? at_nominal : std::max(at_nominal, *draws));
  out.max_abs_yield_delta = abs_delta;
  out.max_rel_yield_delta = abs_delta / (std::isnan(largest_source) ? kFloor : std::max(largest_source, kFloor));
  return out;
}

}  // namespace qx::translate::simplified
