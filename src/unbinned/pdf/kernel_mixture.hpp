// The pieces the morphing kernel densities share: the morph of the kernel
// weights and the per-event log-sum-exp over the kernels. Internal to pdf/.
#pragma once

#include <span>
#include <string_view>

#include "core/error.hpp"
#include "unbinned/pdf/morphing_kde.hpp"

namespace qx::unbinned::pdf::detail {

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

inline double kernel_term(double x, double center, double log_term, double inv_bandwidth) {
  const double z = (x - center) * inv_bandwidth;
  return -0.9189385332046727 - 0.5 * (z * z) + log_term;
}

}  // namespace qx::unbinned::pdf::detail
