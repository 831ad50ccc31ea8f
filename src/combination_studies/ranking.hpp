// The orderings that every study document shares.
//
// Rankings and leaders over (name, value) items sort stably by value, largest
// first under the IEEE 754 total order (+NaN, +inf, the positive numbers,
// +0, -0, the negative numbers, -inf, -NaN), equal values by name in
// ascending byte order; ranks count from 1. Ranks are looked up by name, so
// items sharing a name all carry the largest rank any of them holds.
//
// Running maxima that carry a name take over only on a strictly greater
// value: ties keep the earliest holder and NaN never takes over.
//
// Dominance calls two values a tie when they differ by at most 1e-12.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qx::combination_studies {

struct NamedValue {
  std::string name;
  double value = 0.0;
};

// True when a comes before b in the ranking order (value descending in the
// total order, then name ascending).
bool ranks_before(const NamedValue& a, const NamedValue& b) noexcept;

// The names in ranking order.
std::vector<std::string> ranking_order(std::span<const NamedValue> items);

// The rank of every item, in input order, looked up by name.
std::vector<std::uint64_t> ranks_by_name(std::span<const NamedValue> items);

// The name ranked first; none for an empty list.
std::optional<std::string> ranking_leader(std::span<const NamedValue> items);

// A maximum with the name of the item that set it.
struct RunningMax {
  double value = 0.0;
  std::string name;

  // Takes over value and name when `candidate` is strictly greater.
  void offer(double candidate, std::string_view candidate_name);
};

// The larger of two values where NaN loses to any number (fmax); folds from
// -inf (or +inf for min_skipping_nan) skip NaN this way.
double max_skipping_nan(double a, double b) noexcept;
double min_skipping_nan(double a, double b) noexcept;

inline constexpr double kDominanceTolerance = 1e-12;

// "tie" when |lhs - rhs| <= 1e-12, else "lhs_higher" when lhs > rhs, else
// "rhs_higher" (so NaN differences are "rhs_higher").
std::string dominance(double lhs, double rhs);

// The distinct names in ascending byte order.
std::vector<std::string> sorted_unique(std::vector<std::string> names);

// Equal length and equal names at every position.
bool same_sequence(std::span<const std::string> a, std::span<const std::string> b) noexcept;

}  // namespace qx::combination_studies
