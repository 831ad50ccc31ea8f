// A parameter-free piecewise-constant density: a histogram's contents plus
// a pseudo-count in every bin, normalised to unit integral over its edges.
// It keeps its own range (first and last edge) and requires an evaluated
// store's range, and the support pair of sample(), to match it within 1e-12.
// Bins are [e_k, e_{k+1}), the last one closed at e_N. No tag.
#pragma once

#include <string>
#include <vector>

#include "unbinned/pdf/unbinned_pdf.hpp"

namespace qx::unbinned::pdf {

class HistogramPdf final : public UnbinnedPdf {
 public:
  // Validates counts, the pseudo-count, contents, edges, the total and the
  // widths, in that order (Validation), and stores ln of each bin's
  // normalised density (-infinity for an empty bin).
  static core::CoreResult<HistogramPdf> create(std::string observable, std::vector<double> bin_edges,
                                               std::vector<double> bin_content, double pseudo_count);

  std::uint64_t n_params() const override { return 0; }
  std::span<const std::string> observables() const override { return {&observable_, 1}; }
  // Any parameter list is accepted and ignored here.
  core::CoreResult<void> log_prob_batch(const EventStore& events, std::span<const double> params,
                                        std::span<double> out) const override;
  core::CoreResult<void> log_prob_grad_batch(const EventStore& events, std::span<const double> params,
                                             std::span<double> out_logp, std::span<double> out_grad) const override;
  std::string_view pdf_tag() const override { return ""; }
  // Two words per event: the bin, then the place inside it.
  core::CoreResult<EventStore> sample(std::span<const double> params, std::uint64_t n, std::span<const Bounds> support,
                                      RandomGenerator& rng) const override;

  std::span<const double> bin_edges() const noexcept { return edges_; }
  std::span<const double> log_density() const noexcept { return log_density_; }

 private:
  HistogramPdf() = default;

  std::string observable_;
  std::vector<double> edges_;
  std::vector<double> log_density_;
};

// The bin of x among sorted edges: the last bin for x >= e_N, otherwise the
// largest k with e_k <= x. REQUIRES e_0 <= x.
std::size_t find_bin(std::span<const double> edges, double x) noexcept;

}  // namespace qx::unbinned::pdf
