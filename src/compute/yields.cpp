// Scalar references of the yield accumulation and the entry points that pick
// the AVX2 form when it is usable.
#include "compute/yields.hpp"

#include <cstdio>
#include <cstdlib>

#include "compute/cpu_features.hpp"

namespace qx::compute {

namespace {
// Accumulates, multiplies and adds spans of doubles element by element. The entry points check the
// lengths, ask avx2_usable() and hand the spans to the AVX2 body or to the scalar loop, which
// checks again and can be called by itself. The check compares three lengths with a reference
// length; a call with fewer spans fills the spare places with the reference length, which passes
// trivially. Nothing is written before the check passes.
void yields_check(std::size_t n, std::size_t a, std::size_t b, std::size_t c) {
  if (a != n || b != n || c != n) {
    std::fputs("qx::compute: yield accumulation inputs differ in length\n", stderr);
    std::abort();
  }
}
}  // namespace

void accumulate_yields_scalar(std::span<double> total, std::span<const double> base, std::span<const double> delta,
                              std::span<const double> factor) {
  yields_check(total.size(), base.size(), delta.size(), factor.size());
  // With base 10, delta 2, factor 1.5 and total 1 the bin becomes 12 * 1.5 + 1 = 19. The old total
  // is an input, so the caller must set it before the first sample.
  for (std::size_t i = 0; i < total.size(); ++i) total[i] = (base[i] + delta[i]) * factor[i] + total[i];
}

void accumulate_yields_scalar(std::span<double> total, std::span<const double> base, std::span<const double> factor) {
  yields_check(total.size(), base.size(), factor.size(), total.size());
  // Gives the value the delta form would give for a delta of zeros, without needing such an array.
  for (std::size_t i = 0; i < total.size(); ++i) total[i] = base[i] * factor[i] + total[i];
}

void accumulate_yields(std::span<double> total, std::span<const double> base, std::span<const double> delta,
                       std::span<const double> factor) {
  yields_check(total.size(), base.size(), delta.size(), factor.size());
  if (avx2_usable())
    detail::accumulate_yields_avx2(total, base, delta, factor);
  else
    accumulate_yields_scalar(total, base, delta, factor);
}

void accumulate_yields(std::span<double> total, std::span<const double> base, std::span<const double> factor) {
  yields_check(total.size(), base.size(), factor.size(), total.size());
  if (avx2_usable())
    detail::accumulate_yields_avx2(total, base, factor);
  else
    accumulate_yields_scalar(total, base, factor);
}

void multiply_scalar(std::span<double> out, std::span<const double> a, std::span<const double> b) {
  yields_check(out.size(), a.size(), b.size(), out.size());
  // Position i is read before it is written, so out may be the same span as a or b; an input that
  // overlaps out at an offset could be read after it was overwritten.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = a[i] * b[i];
}

void multiply_scalar(std::span<double> out, std::span<const double> a, double b) {
  yields_check(out.size(), a.size(), out.size(), out.size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = a[i] * b;
}

void multiply(std::span<double> out, std::span<const double> a, std::span<const double> b) {
  yields_check(out.size(), a.size(), b.size(), out.size());
  if (avx2_usable())
    detail::multiply_avx2(out, a, b);
  else
    multiply_scalar(out, a, b);
}

void multiply(std::span<double> out, std::span<const double> a, double b) {
  // Here b is a single number, so only the length of a can differ from that of out.
  yields_check(out.size(), a.size(), out.size(), out.size());
  if (avx2_usable())
    detail::multiply_avx2(out, a, b);
  else
    multiply_scalar(out, a, b);
}

void add_scalar(std::span<double> out, std::span<const double> a, std::span<const double> b) {
  yields_check(out.size(), a.size(), b.size(), out.size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = a[i] + b[i];
}

void add(std::span<double> out, std::span<const double> a, std::span<const double> b) {
  yields_check(out.size(), a.size(), b.size(), out.size());
  if (avx2_usable())
    detail::add_avx2(out, a, b);
  else
    add_scalar(out, a, b);
}

}  // namespace qx::compute
