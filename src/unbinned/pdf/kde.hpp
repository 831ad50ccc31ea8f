// A parameter-free kernel density estimate: a weighted mixture of Gaussian
// kernels of one bandwidth h on fixed centres, each truncated to the support
// [low, high] and renormalised there,
//   f(x) = (1 / W) sum_i w_i phi((x - c_i) / h) / (h Z_i),
// Z_i the kernel's mass on the support. It keeps its own support and
// requires an evaluated store's range, and the support pair of sample(), to
// match it within 1e-12. No tag.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "unbinned/pdf/unbinned_pdf.hpp"

namespace qx::unbinned::pdf {

class KdePdf final : public UnbinnedPdf {
 public:
  // Validates support, bandwidth, centres and weights in that order
  // (Validation); absent weights are all 1.
  static core::CoreResult<KdePdf> create(std::string observable, double low, double high, std::vector<double> centers,
                                         std::optional<std::vector<double>> weights, double bandwidth);

  std::uint64_t n_params() const override { return 0; }
  std::span<const std::string> observables() const override { return {&observable_, 1}; }
  core::CoreResult<void> log_prob_batch(const EventStore& events, std::span<const double> params,
                                        std::span<double> out) const override;
  core::CoreResult<void> log_prob_grad_batch(const EventStore& events, std::span<const double> params,
                                             std::span<double> out_logp, std::span<double> out_grad) const override;
  std::string_view pdf_tag() const override { return ""; }
  // Two words per event: the kernel, then the truncated-normal inverse; the
  // store carries the density's own range.
  core::CoreResult<EventStore> sample(std::span<const double> params, std::uint64_t n, std::span<const Bounds> support,
                                      RandomGenerator& rng) const override;

 private:
  KdePdf() = default;

  std::string observable_;
  std::vector<double> centers_;
  std::vector<double> log_kernel_norm_;     // ln w_i - ln h - ln Z_i; -inf for a zero weight
  std::vector<double> cumulative_weights_;  // running sums over W, the last exactly 1
  double low_ = 0.0;
  double high_ = 0.0;
  double log_weight_sum_ = 0.0;
  double inv_bandwidth_ = 0.0;
};

}  // namespace qx::unbinned::pdf
