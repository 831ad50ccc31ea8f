// Element-wise accumulation of one sample's yields into its channel total:
//
//   with delta   total = (base + delta) * factor + total
//   without      total = base * factor + total
//
// Each output element depends only on the inputs at its position, so the
// AVX2 forms (four doubles per step, used when avx2_usable()) and the scalar
// references give identical results. No fused multiply-add. All spans must
// have equal lengths; a mismatch aborts.
#pragma once

#include <span>

namespace qx::compute {

void accumulate_yields(std::span<double> total, std::span<const double> base, std::span<const double> delta,
                       std::span<const double> factor);
void accumulate_yields(std::span<double> total, std::span<const double> base, std::span<const double> factor);

// Element-wise products, out = a * b (the adjoints of a sample's factor and
// of its base + delta in the reverse pass), and sums, out = a + b (base +
// delta).
void multiply(std::span<double> out, std::span<const double> a, std::span<const double> b);
void multiply(std::span<double> out, std::span<const double> a, double b);
void add(std::span<double> out, std::span<const double> a, std::span<const double> b);

// Scalar references.
void accumulate_yields_scalar(std::span<double> total, std::span<const double> base, std::span<const double> delta,
                              std::span<const double> factor);
void accumulate_yields_scalar(std::span<double> total, std::span<const double> base, std::span<const double> factor);
void multiply_scalar(std::span<double> out, std::span<const double> a, std::span<const double> b);
void multiply_scalar(std::span<double> out, std::span<const double> a, double b);
void add_scalar(std::span<double> out, std::span<const double> a, std::span<const double> b);

namespace detail {
// AVX2 bodies (yields_avx2.cpp), called only when avx2_usable().
void accumulate_yields_avx2(std::span<double> total, std::span<const double> base, std::span<const double> delta,
                            std::span<const double> factor);
void accumulate_yields_avx2(std::span<double> total, std::span<const double> base, std::span<const double> factor);
void multiply_avx2(std::span<double> out, std::span<const double> a, std::span<const double> b);
void multiply_avx2(std::span<double> out, std::span<const double> a, double b);
void add_avx2(std::span<double> out, std::span<const double> a, std::span<const double> b);
}  // namespace detail

}  // namespace qx::compute
