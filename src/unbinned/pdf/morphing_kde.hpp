// A kernel density estimate over fixed centres whose kernel weights move
// with nuisance parameters: each weight systematic gives every kernel a down
// and an up weight, and its parameter interpolates the kernel's weight with
// histosys_interpolate; the deltas of all systematics add to the nominal
// weight. The kernels are the truncated Gaussian kernels of KdePdf, and the
// mixture is renormalised at every parameter value, so the systematics move
// the shape and never the integral. One parameter per systematic, exact
// gradient. Keeps its own support like KdePdf. No tag.
#pragma once

#include <string>
#include <vector>

#include "unbinned/histosys_interpolate.hpp"
#include "unbinned/pdf/unbinned_pdf.hpp"

namespace qx::unbinned::pdf {

// One weight systematic: per-kernel weights at the down and up variations.
struct KdeWeightSystematic {
  std::vector<double> down;
  std::vector<double> up;
  InterpCode interp = InterpCode::Code0;
};

// The per-call morph of the kernel weights.
struct MorphedWeights {
  std::vector<double> weights;       // floored at the smallest normal double
  std::vector<double> log_terms;     // ln w_j plus the kernel's normalisation term
  std::vector<double> dlog_sum;      // d ln W / d alpha_k
  std::vector<double> dlog_weights;  // d ln w_j / d alpha_k at j * P + k
  double sum = 0.0;                  // W
  double log_sum = 0.0;              // ln W
};

class MorphingKdePdf final : public UnbinnedPdf {
 public:
  // Validates support, bandwidth, centres, nominal weights and systematics
  // in that order (Validation).
  static core::CoreResult<MorphingKdePdf> create(std::string observable, double low, double high,
                                                 std::vector<double> centers, std::vector<double> nominal_weights,
                                                 std::vector<KdeWeightSystematic> systematics, double bandwidth);

  std::uint64_t n_params() const override { return systematics_.size(); }
  std::span<const std::string> observables() const override { return {&observable_, 1}; }
  core::CoreResult<void> log_prob_batch(const EventStore& events, std::span<const double> params,
                                        std::span<double> out) const override;
  core::CoreResult<void> log_prob_grad_batch(const EventStore& events, std::span<const double> params,
                                             std::span<double> out_logp, std::span<double> out_grad) const override;
  std::string_view pdf_tag() const override { return ""; }
  // Two words per event: the kernel, then the truncated-normal inverse.
  core::CoreResult<EventStore> sample(std::span<const double> params, std::uint64_t n, std::span<const Bounds> support,
                                      RandomGenerator& rng) const override;

  core::CoreResult<MorphedWeights> morph_weights(std::span<const double> params) const;

 private:
  MorphingKdePdf() = default;

  std::string observable_;
  std::vector<double> centers_;
  std::vector<double> log_norm_;  // -ln h - ln Z_j per kernel
  std::vector<double> nominal_weights_;
  std::vector<KdeWeightSystematic> systematics_;
  double low_ = 0.0;
  double high_ = 0.0;
  double inv_bandwidth_ = 0.0;
};

}  // namespace qx::unbinned::pdf
