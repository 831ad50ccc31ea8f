/*
 * Turns parameter uncertainties into the band edges drawn around channel totals. The Jacobian
 * holds one row per concatenated bin, laid out by the nominal expectation; either sigma function
 * reduces each row to one width, and the envelope functions pair widths with totals by index.
 * Totals and widths must therefore list the same bins in the same order. No state is kept between
 * calls. Unknown derivatives become zero, while a bin whose edges cannot be formed gets NaN.
 */
#include "viz/bands.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace qx::viz {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool positive_step(double h) { return std::isfinite(h) && h > 0.0; }

// The channel of `name` in `side`: the one at `position` when its name
// matches, else the first of that name.
const ChannelSampleYields* match_channel(const std::vector<ChannelSampleYields>* side, std::size_t position,
                                         const std::string& name) {
  if (side == nullptr) return nullptr;
  if (position < side->size() && (*side)[position].name == name) return &(*side)[position];
  for (const auto& c : *side) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

double finite_or_zero(double x) { return std::isfinite(x) ? x : 0.0; }

}  // namespace

// A running sum of the bin counts: channels with 3, 2 and 4 bins start at 0, 3 and 5, with 9 bins
// in total. A channel without bins shares its offset with the next one.
BinOffsets channel_bin_offsets(std::span<const ChannelSampleYields> channels) {
  BinOffsets out;
  out.offsets.reserve(channels.size());
  for (const auto& c : channels) {
    out.offsets.push_back(out.total_bins);
    out.total_bins += c.total.size();
  }
  return out;
}

Jacobian expected_total_jacobian(const HistFactoryModel& model, std::span<const double> theta,
                                 std::span<const ChannelSampleYields> nominal, std::span<const double> steps) {
  const BinOffsets layout = channel_bin_offsets(nominal);
  Jacobian jac;
  jac.rows = layout.total_bins;
  jac.cols = theta.size();
  jac.values.assign(jac.rows * jac.cols, 0.0);
  // Parameters without a step keep the zero column assigned above, and surplus steps are ignored.
  const std::size_t columns = std::min(theta.size(), steps.size());
  std::vector<double> point(theta.begin(), theta.end());
  for (std::size_t i = 0; i < columns; ++i) {
    const double h = steps[i];
    if (!positive_step(h)) continue;
    point[i] = theta[i] + h;
    auto plus = model.expected_data_by_sample(point);
    point[i] = theta[i] - h;
    auto minus = model.expected_data_by_sample(point);
    // Puts the shared point back before any continue below, so that the next parameter is varied
    // alone around theta.
    point[i] = theta[i];
    const std::vector<ChannelSampleYields>* p = plus ? &*plus : nullptr;
    const std::vector<ChannelSampleYields>* m = minus ? &*minus : nullptr;
    if (p == nullptr && m == nullptr) continue;
    for (std::size_t k = 0; k < nominal.size(); ++k) {
      const ChannelSampleYields& c = nominal[k];
      // The nominal channels fix the row layout; matching by name keeps the rows right even if a
      // varied expectation lists its channels in another order.
      const ChannelSampleYields* pc = match_channel(p, k, c.name);
      const ChannelSampleYields* mc = match_channel(m, k, c.name);
      const std::size_t row0 = layout.offsets[k];
      for (std::size_t b = 0; b < c.total.size(); ++b) {
        double d = 0.0;
        // With both sides present, totals of 110 and 90 at h = 0.1 give 20 / 0.2 = 100. A side
        // counts as absent when its evaluation failed or it lacks the channel, and the difference
        // is then taken against the nominal total over a single h. A bin missing from a side that
        // is present stays 0.
        if (pc != nullptr && mc != nullptr) {
          if (b < pc->total.size() && b < mc->total.size()) d = finite_or_zero(pc->total[b] - mc->total[b]) / (2.0 * h);
        } else if (pc != nullptr) {
          if (b < pc->total.size()) d = finite_or_zero(pc->total[b] - c.total[b]) / h;
        } else if (mc != nullptr) {
          if (b < mc->total.size()) d = finite_or_zero(c.total[b] - mc->total[b]) / h;
        }
        jac.values[(row0 + b) * jac.cols + i] = finite_or_zero(d);
      }
    }
  }
  return jac;
}

// Multiplying by the step turns each derivative back into the shift of the total for one step, and
// the shifts add in quadrature as if uncorrelated: derivatives 30 and 4 with steps 0.1 and 1 give
// shifts 3 and 4, hence a width of 5. A null mask takes every parameter; an index past the end of
// the mask counts as unflagged.
std::vector<double> diagonal_band_sigma(const Jacobian& j, std::span<const double> steps,
                                        const std::vector<bool>* mask) {
  std::vector<double> out(j.rows, 0.0);
  for (std::size_t b = 0; b < j.rows; ++b) {
    double s = 0.0;
    for (std::size_t i = 0; i < j.cols; ++i) {
      const double h = i < steps.size() ? steps[i] : 0.0;
      if (!positive_step(h)) continue;
      if (mask != nullptr && (i >= mask->size() || !(*mask)[i])) continue;
      const double d = j.at(b, i);
      if (!std::isfinite(d)) continue;
      const double t = d * h;
      s += t * t;
    }
    out[b] = s > 0.0 ? std::sqrt(s) : 0.0;
  }
  return out;
}

std::optional<std::vector<double>> covariance_band_sigma(const Jacobian& j, std::span<const double> covariance,
                                                         std::size_t n, const std::vector<bool>* mask) {
  if (covariance.size() != n * n) return std::nullopt;
  std::vector<double> out(j.rows, 0.0);
  if (n == 0) return out;
  // The parameters that take part in a row: flagged, with a finite non-zero
  // derivative (an index past the end of the row counts as zero).
  std::vector<std::size_t> active;
  active.reserve(n);
  for (std::size_t b = 0; b < j.rows; ++b) {
    // Rebuilt for each row, because a parameter may act on some bins only; both sums below then
    // run over this short list instead of all n.
    active.clear();
    for (std::size_t i = 0; i < n; ++i) {
      if (mask != nullptr && (i >= mask->size() || !(*mask)[i])) continue;
      const double d = i < j.cols ? j.at(b, i) : 0.0;
      if (std::isfinite(d) && d != 0.0) active.push_back(i);
    }
    double s = 0.0;
    for (const std::size_t i : active) {
      double inner = 0.0;
      const double* row = covariance.data() + i * n;
      for (const std::size_t k : active) {
        const double c = row[k];
        if (std::isfinite(c)) inner += c * j.at(b, k);
      }
      s += j.at(b, i) * inner;
    }
    // With derivatives 3 and 4, unit variances and covariance -0.5, s is 9 + 16 - 12 = 13 and the
    // width about 3.61. A matrix that is not positive semidefinite can make s negative, which is
    // why the root is guarded.
    out[b] = s > 0.0 ? std::sqrt(s) : 0.0;
  }
  return out;
}

namespace {

// Both edges of every bin of `total` from (T, s), s being 0 past the end of
// the widths; `edges` returns false for a bin without a band (NaN edges).
template <class Edges>
BandEnvelope envelope(std::span<const double> total, std::span<const double> widths, Edges edges) {
  BandEnvelope band;
  band.lo.resize(total.size());
  band.hi.resize(total.size());
  for (std::size_t b = 0; b < total.size(); ++b) {
    const double s = b < widths.size() ? widths[b] : 0.0;
    if (!edges(total[b], s, band.lo[b], band.hi[b])) {
      band.lo[b] = kNaN;
      band.hi[b] = kNaN;
    }
  }
  return band;
}

}  // namespace

BandEnvelope band_envelope(std::span<const double> total, std::span<const double> widths) {
  return envelope(total, widths, [](double t, double s, double& lo, double& hi) {
    if (!std::isfinite(t) || !std::isfinite(s)) return false;
    lo = std::max(t - s, 0.0);
    hi = t + s;
    return true;
  });
}

// The lower edge is cut at zero before the division: a total of 50 with width 60 gives 0 and 2.2.
// Requiring a positive total also keeps the division defined.
BandEnvelope ratio_band_envelope(std::span<const double> total, std::span<const double> widths) {
  return envelope(total, widths, [](double t, double s, double& lo, double& hi) {
    if (!(std::isfinite(t) && t > 0.0 && std::isfinite(s))) return false;
    lo = std::max(t - s, 0.0) / t;
    hi = (t + s) / t;
    return true;
  });
}

}  // namespace qx::viz
