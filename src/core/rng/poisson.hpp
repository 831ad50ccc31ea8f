// Poisson variates from a ChaCha12 stream. Means below 12 use the
// multiplication method; means from 12 up to kMaxPoissonMean use algorithm PD
// of J. H. Ahrens and U. Dieter, "Computer Generation of Poisson Deviates from
// Modified Normal Distributions", ACM TOMS 8(2), 1982, whose normal and
// exponential variates come from the same stream (core/rng/ziggurat.hpp).
#pragma once

#include "core/error.hpp"
#include "core/rng/chacha.hpp"

namespace qx::core::rng {

// The largest mean the sampler accepts.
inline constexpr double kMaxPoissonMean = 1.844e19;

// A Poisson distribution with its per-mean constants prepared once; draws are
// counts held as doubles. Immutable after creation, so one instance may serve
// several threads, each with its own generator.
class Poisson {
 public:
  // Fails (Validation) unless 0 < mean <= kMaxPoissonMean; the message names
  // the mean and the rule it breaks.
  static CoreResult<Poisson> create(double mean);

  double mean() const noexcept { return mean_; }
  double sample(ChaCha12& rng) const noexcept;

 private:
  explicit Poisson(double mean) noexcept;
  double sample_pd(ChaCha12& rng) const noexcept;

  struct Terms {
    double px, py, fx, fy;
  };
  Terms procedure_f(double k) const noexcept;

  double mean_;
  double exp_minus_mean_ = 0.0;  // multiplication method
  // Algorithm PD (set for means >= 12).
  double s_ = 0.0, d_ = 0.0, l_ = 0.0, omega_ = 0.0, c_ = 0.0;
  double c0_ = 0.0, c1_ = 0.0, c2_ = 0.0, c3_ = 0.0;
};

// One Poisson count for an expected rate, the rule of the binned toys: a rate
// that is not finite or not above 0 (NaN included) gives 0 and draws nothing;
// a rate above kMaxPoissonMean fails (Validation) rather than give a wrong
// count; any other rate gives one draw of Poisson(rate).
CoreResult<double> poisson_count(ChaCha12& rng, double rate);

}  // namespace qx::core::rng
