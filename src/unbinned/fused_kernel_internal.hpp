// The four-lane body of the Gaussian-plus-exponential kernel, in a scalar
// and an AVX2 form that perform the same IEEE operations lane by lane, so
// their lane sums agree bit for bit. Internal to the fused kernels.
#pragma once

#include <array>
#include <cstddef>

#include "unbinned/fused_kernel.hpp"

namespace qx::unbinned::fused_detail {

// The per-evaluation constants the Gaussian kernel reads for every event.
struct GaussConsts {
  double mu = 0.0;
  double s = 0.0;  // 1 / sigma
  double ln_norm_peak = 0.0;
  double ln_nu_peak = 0.0;  // -inf when the yield is not > 0
  double lambda = 0.0;
  double ln_norm_exp = 0.0;
  double ln_nu_exp = 0.0;
  double nu_peak = 0.0;
  double nu_exp = 0.0;
  double inv_nu_peak = 0.0;  // 1 / nu, 0 when nu is not > 0
  double inv_nu_exp = 0.0;
  double mean_exp = 0.0;
  double g_mu = 0.0;
  double g_sigma = 0.0;
  bool want_grad = false;
};

// Entry order of the Gaussian kernel's sums.
enum GaussSum : std::size_t { kLogL = 0, kYieldPeak, kYieldExp, kMu, kSigma, kLambda, kGaussSums };

// Partial sums per quantity and lane.
using GaussLaneSums = std::array<std::array<double, 4>, kGaussSums>;

// Adds groups [0, n_groups) of four consecutive events starting at x (and w,
// or weights 1 when w is null) into the lane sums.
void gauss_groups_scalar(const GaussConsts& c, const double* x, const double* w, std::size_t n_groups,
                         GaussLaneSums& lanes) noexcept;
void gauss_groups_avx2(const GaussConsts& c, const double* x, const double* w, std::size_t n_groups,
                       GaussLaneSums& lanes) noexcept;

Lanes grouped_exp_avx2(const Lanes& x) noexcept;
Lanes grouped_ln_avx2(const Lanes& y) noexcept;

// One lane of grouped_exp and grouped_ln, the scalar reference of the
// vector forms.
double grouped_exp_lane(double x) noexcept;
double grouped_ln_lane(double y) noexcept;

// Coefficients shared by both forms.
inline constexpr double kLog2e = 1.4426950408889634;
inline constexpr double kLn2Hi = 0.693145751953125;
inline constexpr double kLn2Lo = 1.4286068203094173e-6;
inline constexpr double kExpLimit = 708.39;
inline constexpr double kExpC[14] = {1.0,
                                     1.0,
                                     0.5,
                                     0.16666666666666666,
                                     0.041666666666666664,
                                     0.008333333333333333,
                                     0.001388888888888889,
                                     0.0001984126984126984,
                                     2.48015873015873e-5,
                                     2.7557319223985893e-6,
                                     2.755731922398589e-7,
                                     2.505210838544172e-8,
                                     2.08767569878681e-9,
                                     1.6059043836821613e-10};
inline constexpr double kSqrtHalf = 0.7071067811865476;
inline constexpr double kLnMinArg = 1.17549435e-38;
inline constexpr double kLnC1 = 0.693359375;
inline constexpr double kLnC2 = 0.00021219444;
inline constexpr double kP[6] = {4.705791198788817, 14.498922534161093, 0.00010187566380458093,
                                 0.497494994976747, 17.936867850781983, 7.708387337558854};
inline constexpr double kQ[5] = {45.227914583753225, 82.98752669127767, 11.287358718916746, 71.15447506185639,
                                 23.125162012676533};
inline constexpr double kLnSqrt2Pi = 0.9189385332046727;

}  // namespace qx::unbinned::fused_detail
