// The pieces the kernel densities share: the morph of the kernel weights,
// the per-event log-sum-exp over the kernels and the truncated-kernel
// sampler. Internal to pdf/.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "unbinned/pdf/morphing_kde.hpp"

namespace qx::unbinned::pdf::detail {

// The checks the morphing kernel densities share, in order: finite support
// with low < high, bandwidth, at least one centre, one nominal weight per
// centre, finite centres, centres inside the support, finite non-negative
// weights, a positive finite weight sum (added from -0.0). `centers_name`
// names the centre list in the messages ("centers", "nominal_centers").
core::CoreResult<void> check_kernel_set(std::string_view type, std::string_view centers_name, double low, double high,
                                        std::span<const double> centers, std::span<const double> nominal_weights,
                                        double bandwidth);

// The weights of every kernel at params (one per systematic): the nominal
// weight plus each systematic's interpolated delta against the nominal,
// floored at the smallest normal double (with zero derivatives) when not
// positive. log_terms[j] = ln w_j + log_norm[j], or ln w_j alone for an empty
// log_norm. Messages carry `type`.
core::CoreResult<MorphedWeights> morph_kernel_weights(std::string_view type, std::span<const double> params,
                                                      std::span<const double> nominal,
                                                      std::span<const KdeWeightSystematic> systematics,
                                                      std::span<const double> log_norm);

// The log-sum-exp over the kernels at x: M = max_j t_j and s = sum_j
// exp(t_j - M) with t_j = -ln(2 pi)/2 - ((x - c_j) / h)^2 / 2 + log_terms[j].
// Fails (Validation) when M is not finite or s is not finite and positive.
struct KernelSum {
  double max = 0.0;
  double sum = 0.0;
};
core::CoreResult<KernelSum> kernel_log_sum(std::string_view type, double x, std::span<const double> centers,
                                           std::span<const double> log_terms, double inv_bandwidth);

// out[i] = ln of the normalised mixture at x[i]: (M + ln s) - log_sum, with
// "{type} requires finite x" for a non-finite value.
core::CoreResult<void> mixture_log_prob(std::string_view type, std::span<const double> x,
                                        std::span<const double> centers, std::span<const double> log_terms,
                                        double inv_bandwidth, double log_sum, std::span<double> out);

// The running sums of weights[j] / total, the last set to exactly 1.
std::vector<double> running_cdf(std::span<const double> weights, double total);

// Draws one value from the normal kernel of centre c and width h truncated
// to [low, high]: a = Phi((low - c) / h) and b = Phi((high - c) / h) must be
// finite with a < b ("{type} sample kernel has invalid truncated CDF range:
// ..."), and still a < b once clamped to [1e-15, 1 - 1e-15] ("... degenerate
// truncated CDF range after clamping: ..."); then one word gives
// p = a + v (b - a) and the value c + h Phi^-1(p), clamped to [low, high].
core::CoreResult<double> truncated_kernel_draw(std::string_view type, double c, double h, double low, double high,
                                               RandomGenerator& rng);

// n draws of the kernel mixture: per event one word picks the kernel (the
// first cdf entry not below it, the last kernel at most), then
// truncated_kernel_draw.
core::CoreResult<std::vector<double>> draw_from_kernels(std::string_view type, std::span<const double> centers,
                                                        std::span<const double> cdf, double h, double low, double high,
                                                        std::uint64_t n, RandomGenerator& rng);

inline double kernel_term(double x, double center, double log_term, double inv_bandwidth) {
  const double z = (x - center) * inv_bandwidth;
  return -0.9189385332046727 - 0.5 * (z * z) + log_term;
}

}  // namespace qx::unbinned::pdf::detail
