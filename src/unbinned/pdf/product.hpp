// The product of densities over disjoint observables,
// f(x_1, ..., x_K) = f_1(x_1) f_2(x_2) ...: log-densities add, the
// parameter vector is the components' vectors concatenated, and a sample
// combines, event by event, independent samples of each component drawn one
// after another from the same generator. No tag: the likelihood always
// evaluates it through the interface.
#pragma once

#include <string>
#include <vector>

#include "unbinned/pdf/unbinned_pdf.hpp"

namespace qx::unbinned::pdf {

class ProductPdf final : public UnbinnedPdf {
 public:
  // Fails (Validation) for an empty list or an observable claimed twice.
  static core::CoreResult<ProductPdf> create(std::vector<PdfHandle> components);

  std::uint64_t n_params() const override { return n_params_; }
  std::span<const std::string> observables() const override { return observables_; }
  core::CoreResult<void> log_prob_batch(const EventStore& events, std::span<const double> params,
                                        std::span<double> out) const override;
  core::CoreResult<void> log_prob_grad_batch(const EventStore& events, std::span<const double> params,
                                             std::span<double> out_logp, std::span<double> out_grad) const override;
  std::string_view pdf_tag() const override { return ""; }
  core::CoreResult<EventStore> sample(std::span<const double> params, std::uint64_t n, std::span<const Bounds> support,
                                      RandomGenerator& rng) const override;

  // o_0 = 0, o_{j+1} = o_j + n_params of component j.
  std::span<const std::uint64_t> param_offsets() const noexcept { return param_offsets_; }

 private:
  ProductPdf() = default;

  std::vector<PdfHandle> components_;
  std::vector<std::string> observables_;
  std::vector<std::uint64_t> param_offsets_;
  std::uint64_t n_params_ = 0;
};

}  // namespace qx::unbinned::pdf
