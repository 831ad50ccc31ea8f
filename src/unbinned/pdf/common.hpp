// Pieces shared by the densities: the Gaussian constants and the standard
// normal functions, the floors, the uniform draw, the lookups of a column and
// a range in the event store with their shared messages, and the building of
// a sampled store. Internal to pdf/.
#pragma once

#include <cmath>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/rng/uniform.hpp"
#include "unbinned/event_store.hpp"
#include "unbinned/pdf/unbinned_pdf.hpp"

namespace qx::unbinned::pdf::detail {

inline constexpr double kLnSqrt2Pi = 0.9189385332046727;  // ln(2 pi) / 2
inline constexpr double kSqrt2 = 1.4142135623730951;
inline constexpr double kSqrt2Pi = 2.5066282746310002;
inline constexpr double kPi = 3.141592653589793;
// The floor of a normaliser, density, bin mass or kernel weight that is not a
// positive finite number: the smallest positive normal double, and its log.
inline constexpr double kMinNormal = 2.2250738585072014e-308;
inline constexpr double kLnMinNormal = -708.3964185322641;
// The clamp of the truncated-CDF interval of the inverse-distribution samplers.
inline constexpr double kCdfLow = 1e-15;
inline constexpr double kCdfHigh = 0.999999999999999;
// Proposals of one event in the rejection samplers: the first plus 100,000
// retries.
inline constexpr int kMaxRejections = 100000;
// How far a kept range may differ from a store's range or a support pair.
inline constexpr double kRangeTolerance = 1e-12;

// Phi(z) = erfc(-z / sqrt 2) / 2: 0 or 1 without calling erfc when the
// argument is infinite, NaN for NaN.
double normal_cdf(double z) noexcept;

// phi(z) = exp(-ln(2 pi)/2 - z^2 / 2).
inline double normal_pdf(double z) noexcept { return std::exp(-kLnSqrt2Pi - z * z / 2.0); }

// Phi(z_hi) - Phi(z_lo). Above the mean (z_lo > 0) the mirrored form
// Phi(-z_lo) - Phi(-z_hi) is used: both values are then far from 1 and the
// difference keeps its relative precision deep in the upper tail, where the
// direct form cancels (8 to 9 sigma: 7% off). The two forms agree wherever
// the direct one is accurate.
double normal_mass(double z_lo, double z_hi) noexcept;

// The standard normal quantile -sqrt(2) * erfcinv(2 p), for 0 < p < 1.
double normal_quantile(double p) noexcept;

// a * b, taken as 0 when either factor is 0: the limit of the products of an
// infinite coordinate and a vanishing density at an infinite range end.
inline double limit_product(double a, double b) noexcept { return (a == 0.0 || b == 0.0) ? 0.0 : a * b; }

// One uniform in (0, 1] from one 64-bit word.
inline double uniform(RandomGenerator& rng) { return core::rng::uniform_centered01(rng.next_u64()); }

// x limited to [low, high] (a NaN becomes low).
inline double clamp_to(double x, double low, double high) noexcept {
  if (!(x >= low)) return low;
  return x > high ? high : x;
}

// "{what} length mismatch: expected {}, got {}" unless got == expected;
// `what` names the list, e.g. "GaussianPdf out_logp".
core::CoreResult<void> check_length(std::string_view what, std::size_t expected, std::size_t got);

// "missing column '{}'".
core::CoreResult<std::span<const double>> find_column(const EventStore& events, const std::string& name);
// "missing bounds for '{}'".
core::CoreResult<Bounds> find_bounds(const EventStore& events, const std::string& name);

struct ColumnAndRange {
  std::span<const double> x;
  double low = 0.0;
  double high = 0.0;
};
// The column, then the range, then low < high ("invalid bounds for '{}':
// expected low < high, got ({}, {})").
core::CoreResult<ColumnAndRange> ordered_column_and_range(const EventStore& events, const std::string& name);
// The column, then the range, without the order test.
core::CoreResult<ColumnAndRange> column_and_range(const EventStore& events, const std::string& name);

// "{type} params length mismatch: expected {}, got {}".
core::CoreResult<void> check_params_length(std::string_view type, std::size_t expected, std::size_t got);
// The list tests of the morphing densities' gradient, in order: out_logp
// against n, the parameter count against p, out_grad against p * n.
core::CoreResult<void> check_grad_lists(std::string_view type, std::size_t n, std::size_t p, std::size_t params,
                                        std::size_t out_logp, std::size_t out_grad);
// The kept-range densities' lookup: the store's range of `name` ("missing
// bounds for '{}'"), its match with (low, high) ("{type} support mismatch:
// pdf=[..], events=(..)"), then the column.
core::CoreResult<std::span<const double>> column_in_kept_range(std::string_view type, const EventStore& events,
                                                               const std::string& name, double low, double high);

// Draws n values from bins: per event one uniform picks the bin (the first
// entry of the cumulative table `table` not below it, the last bin at most),
// a second places the value uniformly inside it; values are limited to
// [low, high].
std::vector<double> draw_from_bins(std::span<const double> edges, std::span<const double> table, double low,
                                   double high, std::uint64_t n, RandomGenerator& rng);

// "{type} sample expects 1D support, got {}D" unless exactly one pair.
core::CoreResult<void> check_one_pair(std::string_view prefix, std::span<const Bounds> support);
// "{type} sample requires finite support with low < high, got ({}, {})".
core::CoreResult<void> check_finite_support(std::string_view type, Bounds b);
// "{type} support mismatch: pdf=[{}, {}], {what}=({}, {})" unless both ends
// agree within 1e-12.
core::CoreResult<void> check_kept_range(std::string_view type, double low, double high, Bounds b,
                                        std::string_view what);

// The sampled store: one observable (expression = name) with the range
// (low, high), one column, no weights.
core::CoreResult<EventStore> single_column_store(const std::string& name, double low, double high,
                                                 std::vector<double> values);

}  // namespace qx::unbinned::pdf::detail
