// A histogram density whose bin contents move with nuisance parameters:
// each systematic has down and up templates, and its parameter interpolates
// every bin between down (-1), nominal (0) and up (+1) with
// histosys_interpolate. The deltas of all systematics add to the nominal
// content; each bin is floored to stay positive and the result renormalised,
// so the shape moves while the integral stays 1. One parameter per
// systematic, exact gradient. Keeps its own range like HistogramPdf. No tag.
#pragma once

#include <string>
#include <vector>

#include "unbinned/histosys_interpolate.hpp"
#include "unbinned/pdf/unbinned_pdf.hpp"

namespace qx::unbinned::pdf {

struct HistogramSystematic {
  std::vector<double> down;
  std::vector<double> up;
  InterpCode interp = InterpCode::Code0;
};

class MorphingHistogramPdf final : public UnbinnedPdf {
 public:
  // Validates edges, nominal contents, systematics, the pseudo-count and the
  // widths (Validation).
  static core::CoreResult<MorphingHistogramPdf> create(std::string observable, std::vector<double> bin_edges,
                                                       std::vector<double> nominal_bin_content,
                                                       std::vector<HistogramSystematic> systematics,
                                                       double pseudo_count);

  std::uint64_t n_params() const override { return systematics_.size(); }
  std::span<const std::string> observables() const override { return {&observable_, 1}; }
  core::CoreResult<void> log_prob_batch(const EventStore& events, std::span<const double> params,
                                        std::span<double> out) const override;
  core::CoreResult<void> log_prob_grad_batch(const EventStore& events, std::span<const double> params,
                                             std::span<double> out_logp, std::span<double> out_grad) const override;
  std::string_view pdf_tag() const override { return ""; }
  // Two words per event: the bin, then the place inside it.
  core::CoreResult<EventStore> sample(std::span<const double> params, std::uint64_t n, std::span<const Bounds> support,
                                      RandomGenerator& rng) const override;

  struct Masses {
    std::vector<double> mass;  // per bin, floored at the smallest normal double
    double total = 0.0;
    std::vector<double> d_mass;   // bins x parameters, row-major (gradient path only)
    std::vector<double> d_total;  // per parameter (gradient path only)
  };
  // The morph at params (Validation on a wrong length, a non-finite
  // parameter, a non-finite bin or a total that is not finite and positive).
  core::CoreResult<Masses> morphed_bin_masses(std::span<const double> params, bool with_grad) const;

  // The bin of a finite x in [e_0, e_N]; Validation otherwise.
  core::CoreResult<std::size_t> bin_index(double x) const;

 private:
  MorphingHistogramPdf() = default;

  std::string observable_;
  std::vector<double> edges_;
  std::vector<double> log_widths_;
  std::vector<double> nominal_;
  std::vector<HistogramSystematic> systematics_;
  double pseudo_count_ = 0.0;
};

}  // namespace qx::unbinned::pdf
