// The shared orderings; see ranking.hpp.
#include "combination_studies/ranking.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <numeric>

namespace qx::combination_studies {

namespace {

// A signed key whose integer order is the IEEE 754 total order of doubles:
// negative values have their magnitude bits flipped.
std::int64_t total_order_key(double x) noexcept {
  const auto bits = std::bit_cast<std::int64_t>(x);
  // The arithmetic shift yields all ones for a negative value and zero otherwise. The unsigned
  // shift then clears the top bit, so the sign survives while the other 63 bits flip. For -0.0 the
  // key becomes -1, just below the 0 of +0.0.
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

std::vector<std::size_t> sorted_indices(std::span<const NamedValue> items) {
  std::vector<std::size_t> order(items.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Stability matters only for items equal in both value and name, which keep their input order.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return ranks_before(items[a], items[b]); });
  return order;
}

}  // namespace

bool ranks_before(const NamedValue& a, const NamedValue& b) noexcept {
  const std::int64_t ka = total_order_key(a.value);
  const std::int64_t kb = total_order_key(b.value);
  if (ka != kb) return ka > kb;
  return a.name < b.name;
}

std::vector<std::string> ranking_order(std::span<const NamedValue> items) {
  std::vector<std::string> names;
  names.reserve(items.size());
  for (std::size_t i : sorted_indices(items)) names.push_back(items[i].name);
  return names;
}

std::vector<std::uint64_t> ranks_by_name(std::span<const NamedValue> items) {
  const std::vector<std::size_t> order = sorted_indices(items);
  std::map<std::string_view, std::uint64_t> rank_of;
  // A repeated name overwrites its earlier rank. For a=3, b=2, a=1 the map ends with a at 3 and b
  // at 2, so the result is 3, 2, 3. The keys are views into items, which outlives the map.
  for (std::size_t pos = 0; pos < order.size(); ++pos) rank_of[items[order[pos]].name] = pos + 1;
  std::vector<std::uint64_t> ranks;
  ranks.reserve(items.size());
  for (const NamedValue& item : items) ranks.push_back(rank_of.at(item.name));
  return ranks;
}

std::optional<std::string> ranking_leader(std::span<const NamedValue> items) {
  if (items.empty()) return std::nullopt;
  const NamedValue* best = &items.front();
  for (const NamedValue& item : items.subspan(1)) {
    // A full tie keeps the earlier item, so the result equals the first name of ranking_order
    // without sorting.
    if (ranks_before(item, *best)) best = &item;
  }
  return best->name;
}

void RunningMax::offer(double candidate, std::string_view candidate_name) {
  // From the default value 0.0 only a positive candidate can take over; a caller with negative
  // values must start lower.
  if (candidate > value) {
    value = candidate;
    name = std::string(candidate_name);
  }
}

double max_skipping_nan(double a, double b) noexcept { return std::fmax(a, b); }
double min_skipping_nan(double a, double b) noexcept { return std::fmin(a, b); }

std::string dominance(double lhs, double rhs) {
  if (std::fabs(lhs - rhs) <= kDominanceTolerance) return "tie";
  return lhs > rhs ? "lhs_higher" : "rhs_higher";
}

std::vector<std::string> sorted_unique(std::vector<std::string> names) {
  // std::unique removes only neighbouring duplicates, hence the sort first.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

bool same_sequence(std::span<const std::string> a, std::span<const std::string> b) noexcept {
  // The form with both end iterators also compares lengths, so a mere prefix does not match.
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace qx::combination_studies
