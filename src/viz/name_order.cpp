// The order of parameter names; see name_order.hpp.
#include "viz/name_order.hpp"

#include <optional>
#include <utility>

namespace qx::viz {

namespace {

// The text before a trailing "[digits]" and the digits (leading zeros
// dropped, so that lengths compare as magnitudes); the whole text and none
// without such an index.
std::pair<std::string_view, std::optional<std::string_view>> split_index(std::string_view name) {
  if (name.size() < 3 || name.back() != ']') return {name, std::nullopt};
  const std::size_t open = name.rfind('[');
  if (open == std::string_view::npos || open + 2 > name.size() - 1) return {name, std::nullopt};
  std::string_view digits = name.substr(open + 1, name.size() - open - 2);
  for (char c : digits) {
    if (c < '0' || c > '9') return {name, std::nullopt};
  }
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  return {name.substr(0, open), digits};
}

}  // namespace

bool name_before(std::string_view a, std::string_view b) {
  const auto [base_a, index_a] = split_index(a);
  const auto [base_b, index_b] = split_index(b);
  if (base_a != base_b) return base_a < base_b;
  if (index_a.has_value() != index_b.has_value()) return !index_a.has_value();
  if (index_a && *index_a != *index_b) {
    if (index_a->size() != index_b->size()) return index_a->size() < index_b->size();
    return *index_a < *index_b;
  }
  return a < b;
}

}  // namespace qx::viz
