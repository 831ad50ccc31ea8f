// The morphing histogram density.
#include "unbinned/pdf/morphing_histogram.hpp"

#include <algorithm>
#include <cmath>

#include "core/format_message.hpp"
#include "unbinned/pdf/common.hpp"
#include "unbinned/pdf/histogram.hpp"

namespace qx::unbinned::pdf {

using core::CoreError;
using core::CoreResult;
using core::fail;
using core::format_message;
using namespace detail;

namespace {

// Evaluates and samples a histogram density whose bin masses are recomputed from the nuisance
// parameters on each call. create validates the inputs and stores the log widths, and the const
// methods then leave the object unchanged. Both density methods and sample call morphed_bin_masses
// once, before handling any event. The density methods turn the masses into one log density per
// bin, which events look up through bin_index; sample turns them into a cumulative table for
// draw_from_bins. Dividing by the morphed total keeps the density normalised while the shape
// moves.
constexpr std::string_view kHistogramMorphType = "MorphingHistogramPdf";

bool finite_non_negative_bin(double v) { return std::isfinite(v) && v >= 0.0; }

}  // namespace

// Checks run from sizes to values, so later loops can index by bin without further tests. The
// vectors are taken by value and moved into the object once everything has passed.
CoreResult<MorphingHistogramPdf> MorphingHistogramPdf::create(std::string observable, std::vector<double> bin_edges,
                                                              std::vector<double> nominal_bin_content,
                                                              std::vector<HistogramSystematic> systematics,
                                                              double pseudo_count) {
  // Must precede the subtraction below, which would wrap around for an empty list.
  if (bin_edges.size() < 2) {
    return fail(CoreError::validation(
        format_message("MorphingHistogramPdf requires at least 2 bin edges, got {}", bin_edges.size())));
  }
  const std::size_t bins = bin_edges.size() - 1;
  if (nominal_bin_content.size() != bins) {
    return fail(CoreError::validation(
        format_message("MorphingHistogramPdf nominal_bin_content length mismatch: expected {}, got {}", bins,
                       nominal_bin_content.size())));
  }
  if (systematics.empty()) {
    return fail(CoreError::validation("MorphingHistogramPdf requires at least one systematic (n_params > 0)"));
  }
  if (!finite_non_negative_bin(pseudo_count)) {
    return fail(CoreError::validation(
        format_message("MorphingHistogramPdf pseudo_count must be finite and >=0, got {}", pseudo_count)));
  }
  // Runs to bins inclusive because there is one more edge than bins. Edge k is tested for
  // finiteness before it is compared, and edge k - 1 passed in the previous round, so the
  // comparison does not meet a NaN.
  for (std::size_t k = 0; k <= bins; ++k) {
    if (!std::isfinite(bin_edges[k])) {
      return fail(CoreError::validation(
          format_message("MorphingHistogramPdf bin_edges[{}] must be finite, got {}", k, bin_edges[k])));
    }
    if (k >= 1 && bin_edges[k] <= bin_edges[k - 1]) {
      return fail(CoreError::validation("MorphingHistogramPdf bin edges must be strictly increasing"));
    }
  }
  // Zero is a valid content: the pseudo-count lifts it, or the floor in morphed_bin_masses does
  // when the pseudo-count is zero.
  for (std::size_t k = 0; k < bins; ++k) {
    if (!finite_non_negative_bin(nominal_bin_content[k])) {
      return fail(CoreError::validation(format_message(
          "MorphingHistogramPdf nominal_bin_content[{}] must be finite and >=0, got {}", k, nominal_bin_content[k])));
    }
  }
  for (std::size_t s = 0; s < systematics.size(); ++s) {
    const HistogramSystematic& sys = systematics[s];
    // morphed_bin_masses reads down, nominal and up at the same bin index, so both templates must
    // cover exactly the same bins.
    if (sys.down.size() != bins || sys.up.size() != bins) {
      return fail(CoreError::validation(
          format_message("MorphingHistogramPdf systematic[{}] length mismatch: expected {} bins, got down={} up={}", s,
                         bins, sys.down.size(), sys.up.size())));
    }
    for (std::size_t k = 0; k < bins; ++k) {
      if (!finite_non_negative_bin(sys.down[k])) {
        return fail(CoreError::validation(format_message(
            "MorphingHistogramPdf systematic[{}].down[{}] must be finite and >=0, got {}", s, k, sys.down[k])));
      }
    }
    for (std::size_t k = 0; k < bins; ++k) {
      if (!finite_non_negative_bin(sys.up[k])) {
        return fail(CoreError::validation(format_message(
            "MorphingHistogramPdf systematic[{}].up[{}] must be finite and >=0, got {}", s, k, sys.up[k])));
      }
    }
  }
  MorphingHistogramPdf pdf;
  pdf.log_widths_.resize(bins);
  for (std::size_t k = 0; k < bins; ++k) {
    const double width = bin_edges[k + 1] - bin_edges[k];
    // Strictly increasing finite edges can still be too far apart: -1e308 and 1e308 differ by more
    // than a double can hold, and the width becomes infinite.
    if (!(width > 0.0 && std::isfinite(width))) {
      return fail(CoreError::validation(
          format_message("MorphingHistogramPdf bin width must be finite and >0, got width={} for bin {}", width, k)));
    }
    pdf.log_widths_[k] = std::log(width);
  }
  // The moves come after the last read of bin_edges, in the width loop.
  pdf.observable_ = std::move(observable);
  pdf.edges_ = std::move(bin_edges);
  pdf.nominal_ = std::move(nominal_bin_content);
  pdf.systematics_ = std::move(systematics);
  pdf.pseudo_count_ = pseudo_count;
  return pdf;
}

// Adds the shift of each systematic to the nominal mass bin by bin, then sums the bins. With
// nominal 10 and pseudo-count 1, base is 11; an up template of 12 at parameter +1 gives 13, a
// shift of +2, and a down template of 7 at -1 gives 8, a shift of -3, so the mass is 11 + 2 - 3 =
// 10. The derivative arrays stay empty unless with_grad is set, so callers may read them only in
// that case.
CoreResult<MorphingHistogramPdf::Masses> MorphingHistogramPdf::morphed_bin_masses(std::span<const double> params,
                                                                                  bool with_grad) const {
  const std::size_t p = systematics_.size();
  // log_prob_batch and sample rely on this test for the parameter count, as they do not make it
  // themselves.
  if (auto ok = check_params_length(kHistogramMorphType, p, params.size()); !ok) return fail(ok.error());
  const std::size_t bins = nominal_.size();
  Masses out;
  out.mass.resize(bins);
  if (with_grad) {
    out.d_mass.assign(bins * p, 0.0);
    out.d_total.assign(p, 0.0);
  }
  const double pc = pseudo_count_;
  for (std::size_t b = 0; b < bins; ++b) {
    const double base = nominal_[b] + pc;
    double m = base;
    for (std::size_t s = 0; s < p; ++s) {
      const HistogramSystematic& sys = systematics_[s];
      // The pseudo-count goes into all three anchors. Leaving it out of one would make the bin
      // shift even where the templates equal the nominal content.
      auto v = histosys_interpolate(params[s], sys.down[b] + pc, base, sys.up[b] + pc, sys.interp);
      if (!v) return fail(v.error());
      m = m + (v->value - base);
      if (with_grad) out.d_mass[b * p + s] = v->derivative;
    }
    // Tested before the floor, since minus infinity would satisfy m <= 0 and be hidden by it.
    if (!std::isfinite(m)) {
      return fail(
          CoreError::validation(format_message("MorphingHistogramPdf interpolated mass is not finite (bin {})", b)));
    }
    // Large downward shifts can add up to more than the bin holds. The floor keeps the log and the
    // reciprocal of the mass finite, and the derivatives are cleared because the floored value is
    // constant in the parameters.
    if (m <= 0.0) {
      m = kMinNormal;
      if (with_grad) std::fill_n(out.d_mass.begin() + static_cast<std::ptrdiff_t>(b * p), p, 0.0);
    }
    out.mass[b] = m;
  }
  double total = 0.0;
  for (double m : out.mass) total += m;
  // The masses are positive and finite at this point, so overflow of their sum is the case that
  // remains.
  if (!(total > 0.0 && std::isfinite(total))) {
    return fail(
        CoreError::validation(format_message("MorphingHistogramPdf total mass must be finite and >0, got {}", total)));
  }
  out.total = total;
  if (with_grad) {
    // Summed after flooring, so a floored bin adds nothing to the derivative of the total, in line
    // with its constant mass.
    for (std::size_t b = 0; b < bins; ++b) {
      for (std::size_t s = 0; s < p; ++s) out.d_total[s] += out.d_mass[b * p + s];
    }
  }
  return out;
}

// Both outer edges count as inside. The finiteness test is needed first because a NaN makes both
// range comparisons false and would reach find_bin.
CoreResult<std::size_t> MorphingHistogramPdf::bin_index(double x) const {
  if (!std::isfinite(x)) return fail(CoreError::validation("MorphingHistogramPdf requires finite x"));
  if (x < edges_.front() || x > edges_.back()) {
    return fail(CoreError::validation(
        format_message("MorphingHistogramPdf x out of range: x={} not in [{}, {}]", x, edges_.front(), edges_.back())));
  }
  return find_bin(edges_, x);
}

// Each event costs a bin search and a table read, because the logarithms are taken once per bin.
// Masses 1 and 3 with widths 1 and 2 give ln(1/4) = -1.386 and ln(3/8) = -0.981. Nothing is
// written to out until the column and the morph have succeeded.
CoreResult<void> MorphingHistogramPdf::log_prob_batch(const EventStore& events, std::span<const double> params,
                                                      std::span<double> out) const {
  if (auto ok = check_length("MorphingHistogramPdf out", events.n_events(), out.size()); !ok) return ok;
  auto col = column_in_kept_range(kHistogramMorphType, events, observable_, edges_.front(), edges_.back());
  if (!col) return fail(col.error());
  auto masses = morphed_bin_masses(params, false);
  if (!masses) return fail(masses.error());

  std::vector<double> log_density(masses->mass.size());
  const double log_total = std::log(masses->total);
  for (std::size_t b = 0; b < log_density.size(); ++b) {
    // Subtracting logs keeps a floored bin finite, where dividing its tiny mass by a large total
    // could underflow to zero first.
    log_density[b] = (std::log(masses->mass[b]) - log_total) - log_widths_[b];
  }
  const std::span<const double> x = *col;
  for (std::size_t i = 0; i < x.size(); ++i) {
    auto b = bin_index(x[i]);
    if (!b) return fail(b.error());
    out[i] = log_density[*b];
  }
  return {};
}

// Uses d ln(m / T) = dm / m - dT / T; the bin width does not depend on the parameters and drops
// out. Masses 1 and 3 with derivatives 0.5 and 0 give 0.5 - 0.125 = 0.375 in the first bin and
// -0.125 in the second. Weighted by the probabilities 0.25 and 0.75 these cancel, as they must for
// a normalised density.
CoreResult<void> MorphingHistogramPdf::log_prob_grad_batch(const EventStore& events, std::span<const double> params,
                                                           std::span<double> out_logp,
                                                           std::span<double> out_grad) const {
  const std::size_t n = events.n_events();
  const std::size_t p = systematics_.size();
  if (auto ok = check_grad_lists(kHistogramMorphType, n, p, params.size(), out_logp.size(), out_grad.size()); !ok)
    return ok;
  auto col = column_in_kept_range(kHistogramMorphType, events, observable_, edges_.front(), edges_.back());
  if (!col) return fail(col.error());
  auto masses = morphed_bin_masses(params, true);
  if (!masses) return fail(masses.error());

  const std::size_t bins = masses->mass.size();
  const double log_total = std::log(masses->total);
  const double inv_total = 1.0 / masses->total;
  std::vector<double> log_density(bins);
  std::vector<double> inv_mass(bins);
  for (std::size_t b = 0; b < bins; ++b) {
    log_density[b] = (std::log(masses->mass[b]) - log_total) - log_widths_[b];
    inv_mass[b] = 1.0 / masses->mass[b];
  }
  const std::span<const double> x = *col;
  for (std::size_t i = 0; i < x.size(); ++i) {
    auto b = bin_index(x[i]);
    if (!b) return fail(b.error());
    out_logp[i] = log_density[*b];
    // Both tables are row-major with p columns: d_mass has a row per bin, out_grad a row per
    // event.
    const double* dm = masses->d_mass.data() + *b * p;
    double* row = out_grad.data() + i * p;
    for (std::size_t s = 0; s < p; ++s) row[s] = dm[s] * inv_mass[*b] - masses->d_total[s] * inv_total;
  }
  return {};
}

// The support and the parameters are checked before the generator is used, so a refused call does
// not advance it.
CoreResult<EventStore> MorphingHistogramPdf::sample(std::span<const double> params, std::uint64_t n,
                                                    std::span<const Bounds> support, RandomGenerator& rng) const {
  if (auto ok = check_one_pair("MorphingHistogramPdf", support); !ok) return fail(ok.error());
  if (auto ok = check_kept_range("MorphingHistogramPdf", edges_.front(), edges_.back(), support.front(), "support");
      !ok) {
    return fail(ok.error());
  }
  const auto [low, high] = support.front();
  auto masses = morphed_bin_masses(params, false);
  if (!masses) return fail(masses.error());

  const std::size_t bins = masses->mass.size();
  std::vector<double> table(bins);
  double running = 0.0;
  // Builds the cumulative probabilities in bin order, matching edges_: masses 1 and 3 give 0.25
  // and 1.
  for (std::size_t b = 0; b < bins; ++b) {
    running = running + masses->mass[b] / masses->total;
    table[b] = running;
  }
  // Set exactly, since the rounded sum may end a little below 1 and leave a gap at the top.
  table.back() = 1.0;

  return single_column_store(observable_, low, high, draw_from_bins(edges_, table, low, high, n, rng));
}

}  // namespace qx::unbinned::pdf
