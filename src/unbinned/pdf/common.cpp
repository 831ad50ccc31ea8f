// The shared pieces of the densities.
#include "unbinned/pdf/common.hpp"

#include <algorithm>

#include "core/boost_math.hpp"
#include "core/format_message.hpp"

namespace qx::unbinned::pdf::detail {

using core::CoreError;
using core::CoreResult;
using core::fail;
using core::format_message;

namespace {
// Plain double arithmetic, no promotion to long double, and errno instead of
// exceptions at the ends of the domain (the callers keep p inside (0, 1)).
using QuantilePolicy =
    boost::math::policies::policy<boost::math::policies::promote_double<false>,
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

// At z_lo = 8 the direct form would subtract two numbers within 1e-15 of 1, where doubles are
// about 1.1e-16 apart. The mirrored one subtracts values near 6e-16 and 1e-19.
double normal_mass(double z_lo, double z_hi) noexcept {
  if (z_lo > 0.0) return normal_cdf(-z_lo) - normal_cdf(-z_hi);
  // Here Phi(z_lo) is at most 0.5, so the subtraction loses little. A NaN z_lo also takes this
  // path and comes out as NaN.
  return normal_cdf(z_hi) - normal_cdf(z_lo);
}

// For p in (0, 1) the argument 2 p covers (0, 2), the domain of erfc_inv. p = 0.5 gives
// erfc_inv(1) = 0, and a p below 0.5 gives a positive inverse, which the minus sign turns into a
// negative quantile.
double normal_quantile(double p) noexcept { return -kSqrt2 * boost::math::erfc_inv(2.0 * p, QuantilePolicy()); }

CoreResult<void> check_length(std::string_view what, std::size_t expected, std::size_t got) {
  if (expected == got) return {};
  return fail(CoreError::validation(format_message("{} length mismatch: expected {}, got {}", what, expected, got)));
}

// A failed lookup is reported with this message in place of its own error. The span returned owns
// nothing, so it must not be used after the column's storage is gone.
CoreResult<std::span<const double>> find_column(const EventStore& events, const std::string& name) {
  auto col = events.column(name);
  if (!col) return fail(CoreError::validation(format_message("missing column '{}'", name)));
  return *col;
}

CoreResult<Bounds> find_bounds(const EventStore& events, const std::string& name) {
  auto b = events.observable_bounds(name);
  if (!b) return fail(CoreError::validation(format_message("missing bounds for '{}'", name)));
  return *b;
}

// The column is looked up first, so when both are missing the error names the column.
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
  // Negated so that a NaN end is refused as well. Infinite ends pass, so callers must cope with a
  // range such as (-infinity, +infinity).
  if (!(cr->low < cr->high)) {
    return fail(CoreError::validation(
        format_message("invalid bounds for '{}': expected low < high, got ({}, {})", name, cr->low, cr->high)));
  }
  return cr;
}

// An empty support is refused too, so a caller that passes this test may read support.front().
CoreResult<void> check_one_pair(std::string_view prefix, std::span<const Bounds> support) {
  if (support.size() == 1) return {};
  return fail(CoreError::validation(format_message("{} expects 1D support, got {}D", prefix, support.size())));
}

CoreResult<void> check_finite_support(std::string_view type, Bounds b) {
  if (std::isfinite(b.first) && std::isfinite(b.second) && b.first < b.second) return {};
  return fail(CoreError::validation(
      format_message("{} sample requires finite support with low < high, got ({}, {})", type, b.first, b.second)));
}

// Two equal infinite ends also count as a mismatch, because infinity minus infinity is NaN; a kept
// range has to be finite to match.
CoreResult<void> check_kept_range(std::string_view type, double low, double high, Bounds b, std::string_view what) {
  // Written as "not within" so that a NaN end counts as a mismatch.
  if (!(std::fabs(b.first - low) <= kRangeTolerance) || !(std::fabs(b.second - high) <= kRangeTolerance)) {
    return fail(CoreError::validation(
        format_message("{} support mismatch: pdf=[{}, {}], {}=({}, {})", type, low, high, what, b.first, b.second)));
  }
  return {};
}

CoreResult<void> check_params_length(std::string_view type, std::size_t expected, std::size_t got) {
  if (expected == got) return {};
  return fail(
      CoreError::validation(format_message("{} params length mismatch: expected {}, got {}", type, expected, got)));
}

// The first mismatch ends the tests. With p = 3 and n = 100, out_grad must hold 300 values.
CoreResult<void> check_grad_lists(std::string_view type, std::size_t n, std::size_t p, std::size_t params,
                                  std::size_t out_logp, std::size_t out_grad) {
  if (auto ok = check_length(format_message("{} out_logp", type), n, out_logp); !ok) return ok;
  if (auto ok = check_params_length(type, p, params); !ok) return ok;
  return check_length(format_message("{} out_grad", type), p * n, out_grad);
}

CoreResult<std::span<const double>> column_in_kept_range(std::string_view type, const EventStore& events,
                                                         const std::string& name, double low, double high) {
  // The range comes before the column here, so a name missing from both is reported as missing
  // bounds, the reverse of column_and_range.
  auto bounds = find_bounds(events, name);
  if (!bounds) return fail(bounds.error());
  if (auto ok = check_kept_range(type, low, high, *bounds, "events"); !ok) return fail(ok.error());
  return find_column(events, name);
}

// Needs a non-empty ascending table and one more edge than table entries. With the table {0.2,
// 0.7, 1.0}, u = 0.7 picks bin 1 and u = 0.71 picks bin 2. As u is above 0 and the first of equal
// entries wins, a bin that adds nothing to the table is passed over.
std::vector<double> draw_from_bins(std::span<const double> edges, std::span<const double> table, double low,
                                   double high, std::uint64_t n, RandomGenerator& rng) {
  const std::size_t last = table.size() - 1;
  std::vector<double> values;
  values.reserve(n);
  for (std::uint64_t e = 0; e < n; ++e) {
    const double u = uniform(rng);
    std::size_t b = static_cast<std::size_t>(std::lower_bound(table.begin(), table.end(), u) - table.begin());
    // If rounding leaves the last entry just below 1, a u above it finds no entry and the index
    // would run one past the end.
    if (b > last) b = last;
    const double v = uniform(rng);
    values.push_back(clamp_to(edges[b] + v * (edges[b + 1] - edges[b]), low, high));
  }
  return values;
}

// The values are moved into the store, and a failure of EventStore::create is handed on to the
// caller.
CoreResult<EventStore> single_column_store(const std::string& name, double low, double high,
                                           std::vector<double> values) {
  std::vector<ObservableSpec> specs;
  specs.push_back(ObservableSpec::make(name, low, high));
  std::vector<NamedColumn> columns;
  columns.emplace_back(name, std::move(values));
  return EventStore::create(std::move(specs), std::move(columns), std::nullopt);
}

}  // namespace qx::unbinned::pdf::detail
