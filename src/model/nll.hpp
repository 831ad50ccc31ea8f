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

#include <cmath>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "model/constraint_terms.hpp"
#include "model/reverse_pass.hpp"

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
  // The model's grad_nll (the same numbers), with the constraint and
  // auxiliary terms taken from this state instead of the parameter records.
  core::CoreResult<std::vector<double>> grad_nll(std::span<const double> params) const;
  // nll() and grad_nll() at params in one pass: the value nll()'s number to
  // the bit (the pass's expected counts through finish()), the gradient
  // grad_nll()'s into `grad`. Costs a gradient and a finish(), where the two
  // calls cost a gradient and a whole evaluation.
  core::CoreResult<double> nll_and_grad(std::span<const double> params, std::vector<double>& grad) const;

  // Gradients around one point, as a finite-difference Hessian asks for
  // them: grad_nll_recorded at the point keeps each channel's part in
  // `trail`; grad_nll_moved at a point that differs from it in parameter
  // `moved` alone evaluates only the channel that uses that parameter and
  // replays the others. Both give grad_nll's numbers; grad_nll_moved falls
  // back to grad_nll for a parameter of several channels, a point that
  // differs elsewhere, or a trail that was not recorded.
  struct GradientTrail {
    ChannelGradientTrail channels;
    std::vector<double> base;
    bool recorded = false;
  };
  core::CoreResult<std::vector<double>> grad_nll_recorded(std::span<const double> params, GradientTrail& trail) const;
  core::CoreResult<std::vector<double>> grad_nll_moved(std::span<const double> params, std::size_t moved,
                                                       const GradientTrail& trail) const;

  const HistFactoryModel& model() const noexcept { return *model_; }
  std::span<const double> observed() const noexcept { return observed_; }
  std::span<const double> ln_gamma_obs() const noexcept { return ln_gamma_obs_; }
  std::span<const double> obs_weight() const noexcept { return obs_weight_; }
  const std::optional<std::vector<double>>& fit_mask() const noexcept { return fit_mask_; }
  std::size_t zero_count() const noexcept { return zero_count_; }
  std::size_t n_bins() const noexcept { return n_bins_; }
  bool has_zero() const noexcept { return has_zero_; }
  double constant() const noexcept { return constant_; }
  // The main bins' Poisson terms at the saturated model (expected = observed),
  // summed: ln Gamma(n + 1) - n ln n + n for each n > 0. The Poisson sum is
  // taken relative to it (compute::poisson_deviance_sum) and it is added
  // back, so that the NLL keeps its digits at any count.
  double saturated() const noexcept { return saturated_; }

  // A constraint term, prepared: Gamma (p = 1/theta, q = alpha - 1,
  // r = ln(theta) alpha + ln Gamma(alpha)) or Gaussian (p = centre, q = sigma,
  // s = 1/sigma).
  // value(x): the term at its parameter's value x, without the Gaussian
  // normalisation (in constant()).
  struct ConstraintTerm {
    std::size_t index;
    bool gamma;
    double p, q, r, s;

    double value(double x) const {
      if (gamma) {
        const double xc = detail::clamp_min(x);
        return (p * xc - std::log(xc) * q) + r;
      }
      const double z = (x - p) / q;
      return (z * 0.5) * z;
    }
  };

  // A ShapeSys auxiliary term, prepared: a = max(tau * params[index], 1e-10);
  // a when observed <= 0, else (a - ln(a) observed) + ln_gamma_obs.
  struct AuxTerm {
    std::size_t index;
    double tau, observed, ln_gamma_obs;

    double value(double gamma) const {
      const double a = detail::clamp_min(tau * gamma);
      return observed > 0.0 ? (a - std::log(a) * observed) + ln_gamma_obs : a;
    }
  };

  std::span<const ConstraintTerm> constraint_terms() const noexcept { return constraint_terms_; }
  std::span<const AuxTerm> aux_terms() const noexcept { return aux_terms_; }

  // The NLL over expected data already computed (the first n_bins entries of
  // `expected`, changed in place): the finiteness check, the clamp, the mask
  // of channels outside the fit, the Poisson sum relative to the saturated
  // model plus saturated(), then the auxiliary and constraint terms and the
  // constant.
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
  double saturated_ = 0.0;
  std::vector<ConstraintTerm> constraint_terms_;  // in parameter order
  std::vector<AuxTerm> aux_terms_;                // records of every channel in model order
  // Per parameter: the one channel whose modifiers use it, kNoChannel for
  // none, kSeveralChannels for more than one.
  static constexpr std::size_t kNoChannel = static_cast<std::size_t>(-1);
  static constexpr std::size_t kSeveralChannels = static_cast<std::size_t>(-2);
  std::vector<std::size_t> param_channel_;
};

}  // namespace qx::model
