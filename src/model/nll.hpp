// The prepared negative-log-likelihood state of one model (observed counts,
// ln Gamma(n + 1), weights, fit mask and Gaussian constants, computed once)
// and the caller-owned scratch buffers of the fused evaluation.
//
// The NLL is the sum of the Poisson terms of the main bins of channels in the
// fit, the Poisson terms of the ShapeSys auxiliary measurements of every
// channel, and the constraint terms of the constrained parameters (Gamma,
// Gaussian with its normalisation ln(sigma) + ln sqrt(2 pi)); Uniform and
// Fixed parameters add nothing. The direct evaluation, the prepared and fused
// ones and the tape all describe this one function.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "core/error.hpp"

namespace qx::model {

class HistFactoryModel;

// Working buffers of one fused evaluation at a time; contents between
// evaluations are meaningless.
struct NllScratch {
  std::vector<double> expected;  // one per main bin
  std::vector<double> delta;     // delta and factor: each as long as the
  std::vector<double> factor;    // longest channel or sample
  std::vector<double> morph;     // template-morphing base, grown on first use
};

class HistFactoryNll {
 public:
  // Prepares the state of `model`, which must outlive it. Never fails.
  explicit HistFactoryNll(const HistFactoryModel& model);
  static HistFactoryNll new_for(const HistFactoryModel& model) { return HistFactoryNll(model); }

  // NLL at params; +infinity (a value, not an error) when an expected count
  // is not finite. Read-only: one state may serve several threads.
  core::CoreResult<double> nll(std::span<const double> params) const;

  const HistFactoryModel& model() const noexcept { return *model_; }
  std::span<const double> observed() const noexcept { return observed_; }
  std::span<const double> ln_gamma_obs() const noexcept { return ln_gamma_obs_; }
  std::span<const double> obs_weight() const noexcept { return obs_weight_; }
  const std::optional<std::vector<double>>& fit_mask() const noexcept { return fit_mask_; }
  std::size_t zero_count() const noexcept { return zero_count_; }
  std::size_t n_bins() const noexcept { return n_bins_; }
  bool has_zero() const noexcept { return has_zero_; }
  double constant() const noexcept { return constant_; }

  // A constraint term, prepared: Gamma (p = 1/theta, q = alpha - 1,
  // r = ln(theta) alpha + ln Gamma(alpha)) or Gaussian (p = centre, q = sigma).
  struct ConstraintTerm {
    std::size_t index;
    bool gamma;
    double p, q, r;
  };

  // A ShapeSys auxiliary term, prepared: a = max(tau * params[index], 1e-10);
  // a when observed <= 0, else (a - ln(a) observed) + ln_gamma_obs.
  struct AuxTerm {
    std::size_t index;
    double tau, observed, ln_gamma_obs;
  };

  // The NLL over expected data already computed (the first n_bins entries of
  // `expected`, changed in place): the finiteness check, the clamp, the mask
  // of channels outside the fit, the Poisson sum, then the auxiliary and
  // constraint terms and the constant.
  core::CoreResult<double> finish(std::span<double> expected, std::span<const double> params) const;

 private:
  const HistFactoryModel* model_;
  std::vector<double> observed_;
  std::vector<double> ln_gamma_obs_;
  std::vector<double> obs_weight_;
  std::optional<std::vector<double>> fit_mask_;
  std::size_t zero_count_ = 0;
  std::size_t n_bins_ = 0;
  bool has_zero_ = false;
  double constant_ = 0.0;
  std::vector<ConstraintTerm> constraint_terms_;  // in parameter order
  std::vector<AuxTerm> aux_terms_;                // records of every channel in model order
};

}  // namespace qx::model
