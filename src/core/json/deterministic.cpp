// The deterministic normalisation; see deterministic.hpp.
#include "core/json/deterministic.hpp"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/value.hpp"

namespace qx::core::json {

namespace {

enum class ArrayRule { None, Named, Samples, Channels };

ArrayRule rule_for(std::string_view key) {
  if (key == "groups" || key == "entries" || key == "observations") return ArrayRule::Named;
  if (key == "samples") return ArrayRule::Samples;
  if (key == "channels") return ArrayRule::Channels;
  return ArrayRule::None;
}

}  // namespace

namespace {

// A missing member or one that is not text gives the empty view, which sorts ahead of every
// non-empty name.
std::string_view member_text(const Value& element, const char* member) {
  const Value* m = element.find(member);
  if (!m || !m->is_string()) return {};
  return m->as_string();
}

std::string_view sort_key(const Value& element, ArrayRule rule, bool has_bin_counts) {
  if (element.is_string()) {
    // Text channels beside bin counts share the empty key, so the index in the pair decides and
    // they keep their order.
    if (rule == ArrayRule::Channels && has_bin_counts) return {};
    return element.as_string();
  }
  if (!element.is_object()) return {};
  switch (rule) {
    case ArrayRule::Named:
      return member_text(element, "name");
    case ArrayRule::Samples:
      return element.contains("name") ? member_text(element, "name") : member_text(element, "sample_name");
    case ArrayRule::Channels:
      return member_text(element, "channel_name");
    case ArrayRule::None:
      break;
  }
  return {};
}

// The keys are views into the elements' own strings, so sorting finishes before anything moves.
// Pairing each key with its index makes std::sort act as a stable sort: "b", "a", "b" become
// (b,0), (a,1), (b,2) and come out in the order 1, 0, 2.
void reorder(Value& array, ArrayRule rule, bool has_bin_counts) {
  Value::Array& items = array.as_array();
  std::vector<std::pair<std::string_view, std::size_t>> keys;
  keys.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) keys.emplace_back(sort_key(items[i], rule, has_bin_counts), i);
  std::sort(keys.begin(), keys.end());
  Value::Array sorted;
  sorted.reserve(items.size());
  // Only the index is used from here on, because moving an element may invalidate the view taken
  // from it.
  for (const auto& k : keys) sorted.push_back(std::move(items[k.second]));
  items = std::move(sorted);
}

}  // namespace

void make_json_deterministic(Value& value) {
  if (value.is_array()) {
    for (Value& element : value.as_array()) make_json_deterministic(element);
    return;
  }
  if (!value.is_object()) return;
  for (auto& [key, member] : value.as_object()) {
    // The replacement ignores the member's former type, so an object under one of these keys is
    // dropped whole.
    if (key == "fit_s" || key == "wall_s" || key == "elapsed_s" || key == "predict_s") {
      member = 0.0;
    } else if (key == "timestamp" || key == "created_unix_ms") {
      member = std::uint64_t{0};
    } else if (key == "stdout_tail") {
      member = "";
    }
    // Children come first, so elements are already in their final form when the second loop orders
    // the array that holds them.
    make_json_deterministic(member);
  }
  const bool has_bin_counts = value.contains("n_bins_per_channel");
  for (auto& [key, member] : value.as_object()) {
    const ArrayRule rule = rule_for(key);
    if (rule != ArrayRule::None && member.is_array() && member.size() >= 2) reorder(member, rule, has_bin_counts);
  }
}

}  // namespace qx::core::json
