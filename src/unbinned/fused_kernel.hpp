// Fused likelihood kernels for the two-process channels of one observable
// with a Gaussian or Crystal Ball peak beside an exponential background:
// the channel sums of the extended likelihood in one pass over the events,
// with the densities' normalisations in closed form computed once per
// evaluation and the per-event log-densities and derivatives written out,
// so no density is called and no per-process lists are built.
//
// The Gaussian kernel takes four events per step in four lanes, with the
// polynomial grouped_exp and grouped_ln below; the lane sums are combined as
// (l0 + l1) + (l2 + l3) and the events that do not fill a group are added
// one by one with the library's exp and log. AVX2 and scalar lanes give the
// same sums bit for bit. The Crystal Ball kernel takes events one by one.
// Large channels are summed in chunks of kChunkEvents, on the pool or not
// (sum_channel_events, channel_sums.hpp).
// For parameters the densities accept, the results agree with the generic
// path to rounding.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "unbinned/channel_sums.hpp"
#include "unbinned/model.hpp"

namespace qx::unbinned {

struct FusedPlan {
  enum class Kind : std::uint8_t { GaussianExponential, CrystalBallExponential };
  Kind kind = Kind::GaussianExponential;
  std::size_t peak_position = 0;            // the process holding the peak; the other is the exponential
  std::string observable;                   // the one observable of both densities
  std::vector<std::uint64_t> peak_indices;  // mu, sigma (and alpha, n)
  std::uint64_t lambda_index = 0;
};

// A plan when the channel's two processes are "gaussian" (2 shape indices) or
// "crystal_ball" (4) beside "exponential" (1), in either order, each density
// over the same single observable; none otherwise.
std::optional<FusedPlan> detect_fused_plan(const UnbinnedChannel& channel);

// The channel sums at `params` with the yields already evaluated (process
// order). d_yield has the two processes' entries; d_shape their density
// parameters in process order. Without `want_grad` only log_likelihood is
// meaningful (the lists are zero). Fails (Validation) on a missing column
// or range, Crystal Ball tail parameters out of range or a normalisation
// that is not finite and positive, and a flat exponential on an infinite
// range.
core::CoreResult<ChannelSums> eval_fused_channel(const FusedPlan& plan, const UnbinnedChannel& channel,
                                                 std::span<const double> params, std::span<const double> yields,
                                                 bool want_grad);

// The mean of x under a density proportional to exp(lambda x) on [a, b]
// (the lambda derivative of its log normaliser): on a finite range the
// density's own (pdf::exp_log_norm); with an infinite end (a + b) / 2 when
// |lambda| < 1e-12 or the form degenerates.
double exp_mean_on_support(double lambda, double a, double b) noexcept;

// The derivatives in alpha and n of the Crystal Ball tail integral
// A / (n - 1) ((b - t2)^-(n-1) - (b - t1)^-(n-1)), A = exp(log_a), at fixed
// limits t1 and t2.
std::pair<double, double> crystal_ball_tail_integral_grad(double alpha, double n, double log_a, double b, double t1,
                                                          double t2) noexcept;

using Lanes = std::array<double, 4>;

// exp per lane: x = k ln 2 + r with k rounded to nearest (ties to even) and
// ln 2 split in two parts (Cody-Waite), then the degree-13 Taylor polynomial
// of exp(r) and the power 2^k set in the exponent field. 0 where |x| >=
// 708.39 or x is not finite. Callers pass x <= 0.
Lanes grouped_exp(const Lanes& x) noexcept;
// ln per lane for finite y >= 1.17549435e-38: y = (1 + f) 2^e with
// f in [sqrt(1/2) - 1, sqrt(2) - 1), ln(1 + f) = f - f^2/2 + f^3 P(f)/Q(f)
// (the rational form of the Cephes library's log) and ln 2 in two parts.
// Smaller arguments, zero and negatives give NaN; infinities and NaN pass.
Lanes grouped_ln(const Lanes& y) noexcept;

namespace fused_testing {
// The lane functions on the scalar path, whatever the processor offers.
Lanes grouped_exp_scalar(const Lanes& x) noexcept;
Lanes grouped_ln_scalar(const Lanes& y) noexcept;
}  // namespace fused_testing

}  // namespace qx::unbinned
