// The scalar four-lane forms of the Gaussian kernel, grouped_exp and
// grouped_ln: each lane performs exactly the operations of its AVX2 lane
// (fused_kernel_avx2.cpp), in the same order, so both give the same bits.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "unbinned/fused_kernel_internal.hpp"

namespace qx::unbinned::fused_detail {

namespace {

constexpr double kNegInf = -std::numeric_limits<double>::infinity();

// The larger of a and b, a NaN side giving way to the other.
inline double max_nan_yield(double a, double b) noexcept { return (a > b || std::isnan(b)) ? a : b; }

// A zero weight adds exactly 0 even when v is infinite or NaN; the plain product 0 * -inf would be
// NaN and spoil the lane's sum for good.
inline double fused_kernel_lanes_masked(double w, double v) noexcept { return w == 0.0 ? 0.0 : v; }

}  // namespace

// Yields 0 for NaN and for any |x| at or beyond the limit, large positive x included. The limit
// keeps k within ±1022, so the biased exponent below stays in 1..2045 and the scale is a normal
// double. For x = -1, k = -1, r = -0.3069, p = 0.7358 and the scale is 0.5, giving 0.3679.
double grouped_exp_lane(double x) noexcept {
  if (!(std::fabs(x) < kExpLimit)) return 0.0;
  const double k = std::nearbyint(x * kLog2e);
  // Ln 2 is subtracted in two pieces: the high one has so few bits that k times it is exact, which
  // keeps r accurate after the cancellation.
  const double r = (x - k * kLn2Hi) - k * kLn2Lo;
  const double r2 = r * r;
  const double r4 = r2 * r2;
  const double r8 = r4 * r4;
  const double* c = kExpC;
  const double a = ((c[7] * r + c[6]) * r2 + (c[5] * r + c[4])) * r4 + ((c[3] * r + c[2]) * r2 + r);
  const double b = ((c[13] * r + c[12]) * r4 + ((c[11] * r + c[10]) * r2 + (c[9] * r + c[8]))) * r8;
  const double p = (a + b) + 1.0;
  const auto biased = static_cast<std::uint64_t>(static_cast<std::int64_t>(k) + 1023);
  return p * std::bit_cast<double>(biased << 52);
}

double grouped_ln_lane(double y) noexcept {
  if (!std::isfinite(y)) return y;
  // Zero, negative and tiny arguments end here as NaN, the non-finite ones having already been
  // returned unchanged.
  if (!(y >= kLnMinArg)) return std::numeric_limits<double>::quiet_NaN();
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(y);
  // Subtracting 1022 rather than 1023 matches m in [0.5, 1), so y = m * 2^e. For y = 2, e = 2 and
  // m = 0.5; the lower branch then makes f = 0 and e = 1.
  double e = static_cast<double>(static_cast<std::int64_t>((bits >> 52) & 0x7FF) - 1022);
  const double m = std::bit_cast<double>((bits & 0x000FFFFFFFFFFFFFull) | 0x3FE0000000000000ull);
  double f;
  if (m > kSqrtHalf) {
    f = m - 1.0;
  } else {
    f = 2.0 * m - 1.0;
    e = e - 1.0;
  }
  const double z = f * f;
  // The tables are not in order of degree: kP[2] and kP[3] go with f^5 and f^4, kP[0] and kP[1]
  // with f^3 and f^2, and q has an implicit leading coefficient of 1.
  const double p = (f * kP[0] + kP[1]) * z + ((f * kP[2] + kP[3]) * (z * z) + (f * kP[4] + kP[5]));
  const double q = (f * kQ[0] + kQ[1]) * z + ((z * z) * (f + kQ[2]) + (f * kQ[3] + kQ[4]));
  return e * kLnC1 + ((f - z * 0.5) + ((f * z) * p / q - e * kLnC2));
}

void gauss_groups_scalar(const GaussConsts& c, const double* x, const double* w, std::size_t n_groups,
                         GaussLaneSums& lanes) noexcept {
  for (std::size_t g = 0; g < n_groups; ++g) {
    for (std::size_t j = 0; j < 4; ++j) {
      const std::size_t i = 4 * g + j;
      const double xi = x[i];
      const double wi = w ? w[i] : 1.0;
      const double z = (xi - c.mu) * c.s;
      const double peak = ((((z * -0.5) * z) - kLnSqrt2Pi) - c.ln_norm_peak) + c.ln_nu_peak;
      const double expo = ((c.lambda * xi) - c.ln_norm_exp) + c.ln_nu_exp;
      const double m = max_nan_yield(peak, expo);
      // Taking out the larger logarithm m makes one term exp(0) = 1, so for finite m the sum lies
      // in [1, 2] and cannot underflow. With peak = expo = -2, the sum is 2 and v = -1.3069.
      const double sum = grouped_exp_lane(expo - m) + grouped_exp_lane(peak - m);
      double v = m + grouped_ln_lane(sum);
      // With m infinite or NaN the differences above are unusable. Setting v to -inf also makes
      // both shares below 0, as grouped_exp_lane turns the resulting NaN or +inf into 0.
      if (!std::isfinite(m)) v = kNegInf;
      lanes[kLogL][j] += fused_kernel_lanes_masked(wi, wi * v);
      if (!c.want_grad) continue;
      const double r_peak = grouped_exp_lane(peak - v);
      const double r_exp = grouped_exp_lane(expo - v);
      const double wr_peak = wi * r_peak;
      const double wr_exp = wi * r_exp;
      lanes[kYieldPeak][j] += fused_kernel_lanes_masked(wi, wr_peak * c.inv_nu_peak);
      lanes[kYieldExp][j] += fused_kernel_lanes_masked(wi, wr_exp * c.inv_nu_exp);
      lanes[kLambda][j] += fused_kernel_lanes_masked(wi, wr_exp * (xi - c.mean_exp));
      lanes[kMu][j] += fused_kernel_lanes_masked(wi, wr_peak * (z * c.s - c.g_mu));
      lanes[kSigma][j] += fused_kernel_lanes_masked(wi, wr_peak * ((z * z - 1.0) * c.s - c.g_sigma));
    }
  }
}

}  // namespace qx::unbinned::fused_detail
