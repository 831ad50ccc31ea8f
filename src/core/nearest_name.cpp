/*
 * Checks a name against a list of known ones and words the refusal when it is not there. An exact
 * match ends the check; otherwise the message builder looks for a close name, first by equality
 * apart from case and then by edit distance, and lists the known names if none is close. The
 * functions share no state.
 */
#include "core/nearest_name.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

namespace qx::core {

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // std::tolower is undefined for negative values other than EOF, hence the casts for bytes
    // above 127.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::size_t name_distance(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  const std::size_t m = b.size();
  // Three rows of the dynamic-programming table: the transposition looks two
  // rows back.
  std::vector<std::size_t> before(m + 1), previous(m + 1), current(m + 1);
  // Turning an empty prefix into j bytes takes j insertions.
  for (std::size_t j = 0; j <= m; ++j) previous[j] = j;
  for (std::size_t i = 1; i <= n; ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= m; ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      std::size_t d = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
      // Here `before` is row i - 2. For "ab" and "ba" the swap costs before[0] + 1 = 1, where two
      // substitutions would cost 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d = std::min(d, before[j - 2] + 1);
      current[j] = d;
    }
    // The two swaps rotate the rows; `current` is left with stale values that the next pass
    // overwrites.
    std::swap(before, previous);
    std::swap(previous, current);
  }
  return previous[m];
}

std::optional<std::string> nearest_name(std::string_view name, std::span<const std::string_view> known) {
  std::optional<std::string> best;
  std::size_t best_distance = 0;
  for (const std::string_view candidate : known) {
    if (candidate == name) continue;
    // Returns at once, ahead of closer spellings: "TYPE" and "Type" are 3 apart, over their limit
    // of 2.
    if (same_ignoring_case(candidate, name)) return std::string(candidate);
    const std::size_t d = name_distance(name, candidate);
    // For "colr" and "color" the limit is (5 + 2) / 3 = 2, so their distance of 1 passes.
    const std::size_t limit = std::max<std::size_t>(1, (std::max(name.size(), candidate.size()) + 2) / 3);
    // A name with nothing in common ("D" for "A") is no slip of it.
    if (d > limit || d >= std::max(name.size(), candidate.size())) continue;
    if (!best || d < best_distance) {
      best = std::string(candidate);
      best_distance = d;
    }
  }
  return best;
}

std::string unknown_name_message(std::string_view what, std::string_view name,
                                 std::span<const std::string_view> known) {
  std::string text = "unknown " + std::string(what) + " `" + std::string(name) + "`";
  if (known.empty()) return text;
  if (const auto near = nearest_name(name, known)) return text + " (did you mean `" + *near + "`?)";
  text += " (expected one of ";
  for (std::size_t i = 0; i < known.size(); ++i) {
    if (i > 0) text += ", ";
    text += "`" + std::string(known[i]) + "`";
  }
  return text + ")";
}

std::optional<std::string> unknown_name_among(std::string_view what, std::string_view name,
                                              std::span<const std::string_view> known) {
  if (std::find(known.begin(), known.end(), name) != known.end()) return std::nullopt;
  return unknown_name_message(what, name, known);
}

}  // namespace qx::core
