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

// The kernels above with their form chosen once by the caller (from
// avx2_usable()), for loops that make many short calls: no per-call choice
// and no length checks (the caller passes equal lengths).
struct ChosenYieldKernels {
  bool avx2;
  void accumulate(std::span<double> total, std::span<const double> base, std::span<const double> delta,
                  std::span<const double> factor) const {
    if (avx2)
      detail::accumulate_yields_avx2(total, base, delta, factor);
    else
      accumulate_yields_scalar(total, base, delta, factor);
  }
  void accumulate(std::span<double> total, std::span<const double> base, std::span<const double> factor) const {
    if (avx2)
      detail::accumulate_yields_avx2(total, base, factor);
    else
      accumulate_yields_scalar(total, base, factor);
  }
  void multiply(std::span<double> out, std::span<const double> a, std::span<const double> b) const {
    if (avx2)
      detail::multiply_avx2(out, a, b);
    else
      multiply_scalar(out, a, b);
  }
  void multiply(std::span<double> out, std::span<const double> a, double b) const {
    if (avx2)
      detail::multiply_avx2(out, a, b);
    else
      multiply_scalar(out, a, b);
  }
  void add(std::span<double> out, std::span<const double> a, std::span<const double> b) const {
    if (avx2)
      detail::add_avx2(out, a, b);
    else
      add_scalar(out, a, b);
  }
};

}  // namespace qx::compute
