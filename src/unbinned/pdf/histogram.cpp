// The histogram density.
#include "unbinned/pdf/histogram.hpp"

#include <algorithm>
#include <cmath>

#include "core/format_message.hpp"
#include "unbinned/pdf/common.hpp"

namespace qx::unbinned::pdf {

using core::CoreError;
using core::CoreResult;
using core::fail;
using core::format_message;
using namespace detail;

// Turns histogram contents into a piecewise-constant log density, evaluates it per event and
// samples from it. Creation does the validation and the logarithms once, so evaluation only checks
// the store, locates each event's bin and copies the stored value. The gradient call adds checks
// for empty parameter and gradient lists and then delegates to plain evaluation. Sampling goes the
// other way, turning the stored logs back into bin masses and a cumulative table.
std::size_t find_bin(std::span<const double> edges, double x) noexcept {
  const std::size_t bins = edges.size() - 1;
  // Keeps x = e_N in the closed last bin. For edges {0, 1, 3} and x = 3, upper_bound would return
  // the end and give bin 2, one past the last.
  if (x >= edges.back()) return bins - 1;
  // The first edge strictly above x closes the bin, so an x on an inner edge belongs to the bin on
  // its right: for edges {0, 1, 3} and x = 1 the iterator is at index 2 and the result is 1. An x
  // below e_0 would wrap around the unsigned subtraction.
  const auto upper = std::upper_bound(edges.begin(), edges.end(), x);
  return static_cast<std::size_t>(upper - edges.begin()) - 1;
}

CoreResult<HistogramPdf> HistogramPdf::create(std::string observable, std::vector<double> bin_edges,
                                              std::vector<double> bin_content, double pseudo_count) {
  if (bin_edges.size() < 2) {
    return fail(
        CoreError::validation(format_message("HistogramPdf requires at least 2 bin edges, got {}", bin_edges.size())));
  }
  const std::size_t bins = bin_edges.size() - 1;
  if (bin_content.size() != bins) {
    return fail(CoreError::validation(
        format_message("HistogramPdf bin_content length mismatch: expected {}, got {}", bins, bin_content.size())));
  }
  if (!std::isfinite(pseudo_count) || pseudo_count < 0.0) {
    return fail(CoreError::validation(
        format_message("HistogramPdf pseudo_count must be finite and >=0, got {}", pseudo_count)));
  }
  for (std::size_t k = 0; k < bins; ++k) {
    if (!std::isfinite(bin_content[k]) || bin_content[k] < 0.0) {
      return fail(CoreError::validation(
          format_message("HistogramPdf bin_content[{}] must be finite and >=0, got {}", k, bin_content[k])));
    }
  }
  // The loop below compares each edge with its predecessor, so the first edge is checked on its
  // own. Finiteness comes before order because a NaN edge would pass the <= test.
  if (!std::isfinite(bin_edges[0])) {
    return fail(
        CoreError::validation(format_message("HistogramPdf bin_edges[{}] must be finite, got {}", 0, bin_edges[0])));
  }
  for (std::size_t k = 1; k <= bins; ++k) {
    if (!std::isfinite(bin_edges[k])) {
      return fail(
          CoreError::validation(format_message("HistogramPdf bin_edges[{}] must be finite, got {}", k, bin_edges[k])));
    }
    if (bin_edges[k] <= bin_edges[k - 1]) {
      return fail(CoreError::validation(
          format_message("HistogramPdf bin edges must be strictly increasing, got edges[{}]={} and edges[{}]={}", k - 1,
                         bin_edges[k - 1], k, bin_edges[k])));
    }
  }
  double total = 0.0;
  // The pseudo-count enters once per bin: contents {2, 0, 6} with pseudo-count 1 give 3 + 1 + 7 =
  // 11. Finite contents can still overflow in the sum, hence the test on the total.
  for (double c : bin_content) total += c + pseudo_count;
  if (!(total > 0.0 && std::isfinite(total))) {
    return fail(CoreError::validation(
        format_message("HistogramPdf total content must be finite and >0 after pseudo_count, got {}", total)));
  }
  const double log_total = std::log(total);
  HistogramPdf pdf;
  pdf.log_density_.resize(bins);
  for (std::size_t k = 0; k < bins; ++k) {
    const double width = bin_edges[k + 1] - bin_edges[k];
    // Finite, increasing edges can still be too far apart: -1e308 and 1e308 give an infinite
    // width.
    if (!(width > 0.0 && std::isfinite(width))) {
      return fail(CoreError::validation(
          format_message("HistogramPdf bin width must be finite and >0, got width={} for bin {}", width, k)));
    }
    const double mass = bin_content[k] + pseudo_count;
    // This is ln(mass / (total * width)) taken as differences of logs. Contents {1, 3} on edges
    // {0, 1, 3} without a pseudo-count give densities 0.25 and 3 / 4 / 2 = 0.375, which integrate
    // to 0.25 + 0.75 = 1.
    pdf.log_density_[k] = mass > 0.0 ? (std::log(mass) - log_total) - std::log(width) : -HUGE_VAL;
  }
  // The edges are moved only now because the loop above still reads them.
  pdf.observable_ = std::move(observable);
  pdf.edges_ = std::move(bin_edges);
  return pdf;
}

CoreResult<void> HistogramPdf::log_prob_batch(const EventStore& events, std::span<const double> params,
                                              std::span<double> out) const {
  if (auto ok = check_length("HistogramPdf out", events.n_events(), out.size()); !ok) return ok;
  auto col = find_column(events, observable_);
  if (!col) return fail(col.error());
  auto bounds = find_bounds(events, observable_);
  if (!bounds) return fail(bounds.error());
  const double first = edges_.front();
  const double last = edges_.back();
  if (auto ok = check_kept_range("HistogramPdf", first, last, *bounds, "events"); !ok) return ok;

  const std::span<const double> x = *col;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (!std::isfinite(x[i])) return fail(CoreError::validation("HistogramPdf requires finite x"));
    // The store's range has to match the edges only within a tolerance, so a single event may
    // still lie just outside them. find_bin relies on the lower half of this test.
    if (x[i] < first || x[i] > last) {
      return fail(CoreError::validation(
          format_message("HistogramPdf x out of range: x={} not in [{}, {}]", x[i], first, last)));
    }
    out[i] = log_density_[find_bin(edges_, x[i])];
  }
  return {};
}

CoreResult<void> HistogramPdf::log_prob_grad_batch(const EventStore& events, std::span<const double> params,
                                                   std::span<double> out_logp, std::span<double> out_grad) const {
  if (!params.empty()) {
    return fail(CoreError::validation(format_message("HistogramPdf expects 0 params, got {}", params.size())));
  }
  if (!out_grad.empty()) {
    return fail(CoreError::validation(
        format_message("HistogramPdf out_grad must be empty (n_params=0), got len={}", out_grad.size())));
  }
  return log_prob_batch(events, params, out_logp);
}

CoreResult<EventStore> HistogramPdf::sample(std::span<const double> params, std::uint64_t n,
                                            std::span<const Bounds> support, RandomGenerator& rng) const {
  if (!params.empty()) {
    return fail(CoreError::validation(format_message("HistogramPdf expects 0 params, got {}", params.size())));
  }
  if (auto ok = check_one_pair("HistogramPdf sample", support); !ok) return fail(ok.error());
  if (auto ok = check_kept_range("HistogramPdf", edges_.front(), edges_.back(), support.front(), "support"); !ok) {
    return fail(ok.error());
  }
  // The caller's pair, not the outer edges, is passed to the draw and recorded in the returned
  // store.
  const auto [low, high] = support.front();

  const std::size_t bins = log_density_.size();
  std::vector<double> table(bins);
  double running = 0.0;
  for (std::size_t k = 0; k < bins; ++k) {
    // Density times width gives back the bin's share of the total. An empty bin, stored as
    // -infinity, contributes 0 and repeats the previous table entry.
    const double m = std::isfinite(log_density_[k]) ? std::exp(log_density_[k]) * (edges_[k + 1] - edges_[k]) : 0.0;
    running += m;
    table[k] = running;
  }
  const double total = running;
  if (!(total > 0.0 && std::isfinite(total))) {
    return fail(CoreError::validation(format_message("HistogramPdf has non-positive total mass: {}", total)));
  }
  // The shares add up to 1 only up to rounding, so the table is rescaled by its own sum and ends
  // at exactly 1.
  for (double& c : table) c /= total;
  table.back() = 1.0;

  return single_column_store(observable_, low, high, draw_from_bins(edges_, table, low, high, n, rng));
}

}  // namespace qx::unbinned::pdf
