// The weight-morphing kernel density estimate with a second kind of
// systematic: centre systematics interpolate the kernel centres and so shift
// the distribution along the observable. Since the centres move, each
// kernel's truncation mass on the support is recomputed at every call and
// enters the gradient. Parameters: the weight systematics' first, then the
// centre systematics'. Keeps its own support like KdePdf. No tag.
#pragma once

#include <string>
#include <vector>

#include "unbinned/pdf/morphing_kde.hpp"

namespace qx::unbinned::pdf {

// One centre systematic: per-kernel centres at the down and up variations.
struct KdeCenterSystematic {
  std::vector<double> down;
  std::vector<double> up;
  InterpCode interp = InterpCode::Code0;
};

// The per-call morph of weights, centres and kernel normalisations.
struct MorphedKernels {
  std::vector<double> weights;
  std::vector<double> centers;       // not clamped: may leave the support
  std::vector<double> log_terms;     // ln w_j - ln h - ln Z_j at the morphed centre
  std::vector<double> dlog_sum;      // d ln W / d alpha_k
  std::vector<double> dlog_weights;  // d ln w_j / d alpha_k at j * P_w + k
  std::vector<double> dcenters;      // d c_j / d beta_m at j * P_c + m
  std::vector<double> dlog_norm;     // d(-ln Z(c)) / dc at c_j; 0 where Z_j was floored
  double log_sum = 0.0;
  std::size_t n_weight_params = 0;
  std::size_t n_center_params = 0;
};

class HorizontalMorphingKdePdf final : public UnbinnedPdf {
 public:
  // Validates support, bandwidth, centres, nominal weights, centre
  // systematics (at least one) and weight systematics in that order.
  static core::CoreResult<HorizontalMorphingKdePdf> create(std::string observable, double low, double high,
                                                           std::vector<double> nominal_centers,
                                                           std::vector<double> nominal_weights,
                                                           std::vector<KdeWeightSystematic> weight_systematics,
                                                           std::vector<KdeCenterSystematic> center_systematics,
                                                           double bandwidth);

  std::uint64_t n_params() const override { return weight_systematics_.size() + center_systematics_.size(); }
  std::span<const std::string> observables() const override { return {&observable_, 1}; }
  core::CoreResult<void> log_prob_batch(const EventStore& events, std::span<const double> params,
                                        std::span<double> out) const override;
  core::CoreResult<void> log_prob_grad_batch(const EventStore& events, std::span<const double> params,
                                             std::span<double> out_logp, std::span<double> out_grad) const override;
  std::string_view pdf_tag() const override { return ""; }
  // Two words per event: the kernel, then the truncated-normal inverse
  // around the kernel's morphed centre.
  core::CoreResult<EventStore> sample(std::span<const double> params, std::uint64_t n, std::span<const Bounds> support,
                                      RandomGenerator& rng) const override;

  core::CoreResult<MorphedKernels> morph_kernels(std::span<const double> params) const;

 private:
  HorizontalMorphingKdePdf() = default;

  std::string observable_;
  std::vector<double> nominal_centers_;
  std::vector<double> nominal_weights_;
  std::vector<KdeWeightSystematic> weight_systematics_;
  std::vector<KdeCenterSystematic> center_systematics_;
  double low_ = 0.0;
  double high_ = 0.0;
  double inv_bandwidth_ = 0.0;
};

}  // namespace qx::unbinned::pdf
