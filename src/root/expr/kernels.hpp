// Element-wise in-place kernels of the column-wise evaluator. Each exists in a
// portable build and an AVX build (four doubles per operation); the AVX build
// is used when the processor has AVX. Every element is one IEEE operation (or
// the same compare-and-pick) either way, so results do not depend on the build.
//
// Column kernels read src[i] for every i below dst.size(): src must be at least
// as long as dst. Names say where dst stands: `sub_in_place` is dst - src,
// `rsub_in_place` src - dst, `sub_scalar_in_place` dst - x, `scalar_sub_in_place`
// x - dst. Min and max: min(a, b) is b when a is NaN, else b when b < a, else a.
#pragma once

#include <span>

namespace qx::root::expr {

void add_in_place(std::span<double> dst, std::span<const double> src);
void sub_in_place(std::span<double> dst, std::span<const double> src);
void rsub_in_place(std::span<double> dst, std::span<const double> src);
void mul_in_place(std::span<double> dst, std::span<const double> src);
void div_in_place(std::span<double> dst, std::span<const double> src);
void rdiv_in_place(std::span<double> dst, std::span<const double> src);
void min_in_place(std::span<double> dst, std::span<const double> src);   // min(dst, src)
void rmin_in_place(std::span<double> dst, std::span<const double> src);  // min(src, dst)
void max_in_place(std::span<double> dst, std::span<const double> src);   // max(dst, src)
void rmax_in_place(std::span<double> dst, std::span<const double> src);  // max(src, dst)

void add_scalar_in_place(std::span<double> dst, double x);  // x + dst
void sub_scalar_in_place(std::span<double> dst, double x);  // dst - x
void scalar_sub_in_place(std::span<double> dst, double x);  // x - dst
void mul_scalar_in_place(std::span<double> dst, double x);  // x * dst (Neg: x = -1)
void div_scalar_in_place(std::span<double> dst, double x);  // dst / x
void scalar_div_in_place(std::span<double> dst, double x);  // x / dst
void min_scalar_in_place(std::span<double> dst, double x);  // min(dst, x)
void scalar_min_in_place(std::span<double> dst, double x);  // min(x, dst)
void max_scalar_in_place(std::span<double> dst, double x);  // max(dst, x)
void scalar_max_in_place(std::span<double> dst, double x);  // max(x, dst)

// Which build the kernels use. `Auto` (the default) detects AVX once per
// process; the others pin a build, for tests and benchmarks that compare them.
enum class KernelBuild { Auto, Portable, Avx };
void set_kernel_build(KernelBuild build);

}  // namespace qx::root::expr
