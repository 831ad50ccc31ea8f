// The shared pieces of the densities.
#include "unbinned/pdf/common.hpp"

#include <boost/math/special_functions/erf.hpp>

#include "unbinned/message.hpp"

namespace qx::unbinned::pdf::detail {

using core::CoreError;
using core::CoreResult;
using core::fail;
using unbinned::detail::msg;

namespace {
// Plain double arithmetic, no promotion to long double, and errno instead of
// exceptions at the ends of the domain (the callers keep p inside (0, 1)).
using QuantilePolicy = boost::math::policies::policy<
    boost::math::policies::promote_double<false>,
    boost::math::policies::domain_error<boost::math::policies::errno_on_error>,
    boost::math::policies::overflow_error<boost::math::policies::errno_on_error>>;
}  // namespace

double normal_cdf(double z) noexcept {
  const double g = z / -kSqrt2;
  if (std::isnan(g)) return g;
  if (g >= HUGE_VAL) return 0.0;
  if (g <= -HUGE_VAL) return 1.0;
  return std::erfc(g) / 2.0;
}

double normal_mass(double z_lo, double z_hi) noexcept {
  if (z_lo > 0.0) return normal_cdf(-z_lo) - normal_cdf(-z_hi);
  return normal_cdf(z_hi) - normal_cdf(z_lo);
}

double normal_quantile(double p) noexcept {
  return -kSqrt2 * boost::math::erfc_inv(2.0 * p, QuantilePolicy());
}

CoreResult<void> check_length(std::string_view what, std::size_t expected, std::size_t got) {
  if (expected == got) return {};
  return fail(CoreError::validation(msg("{} length mismatch: expected {}, got {}", what, expected, got)));
}

CoreResult<std::span<const double>> find_column(const EventStore& events, const std::string& name) {
  auto col = events.column(name);
  if (!col) return fail(CoreError::validation(msg("missing column '{}'", name)));
  return *col;
}

CoreResult<Bounds> find_bounds(const EventStore& events, const std::string& name) {
  auto b = events.observable_bounds(name);
  if (!b) return fail(CoreError::validation(msg("missing bounds for '{}'", name)));
  return *b;
}

CoreResult<ColumnAndRange> column_and_range(const EventStore& events, const std::string& name) {
  auto col = find_column(events, name);
  if (!col) return fail(col.error());
  auto b = find_bounds(events, name);
  if (!b) return fail(b.error());
  return ColumnAndRange{*col, b->first, b->second};
}

CoreResult<ColumnAndRange> ordered_column_and_range(const EventStore& events, const std::string& name) {
  auto cr = column_and_range(events, name);
  if (!cr) return cr;
  if (!(cr->low < cr->high)) {
    return fail(CoreError::validation(
        msg("invalid bounds for '{}': expected low < high, got ({}, {})", name, cr->low, cr->high)));
  }
  return cr;
}

CoreResult<void> check_one_pair(std::string_view prefix, std::span<const Bounds> support) {
  if (support.size() == 1) return {};
  return fail(CoreError::validation(msg("{} expects 1D support, got {}D", prefix, support.size())));
}

CoreResult<void> check_finite_support(std::string_view type, Bounds b) {
  if (std::isfinite(b.first) && std::isfinite(b.second) && b.first < b.second) return {};
  return fail(CoreError::validation(
      msg("{} sample requires finite support with low < high, got ({}, {})", type, b.first, b.second)));
}

CoreResult<void> check_kept_range(std::string_view type, double low, double high, Bounds b, std::string_view what) {
  // Written as "not within" so that a NaN end counts as a mismatch.
  if (!(std::fabs(b.first - low) <= kRangeTolerance) || !(std::fabs(b.second - high) <= kRangeTolerance)) {
    return fail(CoreError::validation(
        msg("{} support mismatch: pdf=[{}, {}], {}=({}, {})", type, low, high, what, b.first, b.second)));
  }
  return {};
}

CoreResult<EventStore> single_column_store(const std::string& name, double low, double high,
                                           std::vector<double> values) {
  std::vector<ObservableSpec> specs;
  specs.push_back(ObservableSpec::make(name, low, high));
  std::vector<NamedColumn> columns;
  columns.emplace_back(name, std::move(values));
  return EventStore::create(std::move(specs), std::move(columns), std::nullopt);
}

}  // namespace qx::unbinned::pdf::detail
