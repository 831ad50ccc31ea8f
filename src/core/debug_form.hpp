// The structural debug form of error values, on one line or expanded:
//
//   one line:  BinCountMismatch { channel: "c", obs_bins: 3 }
//   expanded:  BinCountMismatch {
//                  channel: "c",
//                  obs_bins: 3,
//              }
//
// An error builds its form as a small tree (unit names, quoted texts, numbers,
// tuple variants, variants with named fields) and both renderings come from it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qx::core {

class DebugForm {
 public:
  // Written as given in both renderings: a unit variant name, a number, or a
  // form that keeps one line even when expanded.
  static DebugForm atom(std::string text);
  // A text in double quotes with escapes.
  static DebugForm text(std::string_view s);
  static DebugForm number(std::uint64_t n);
  // Name(item, item)
  static DebugForm tuple(std::string name, std::vector<DebugForm> items);
  // Name { field: value, field: value }
  using Fields = std::vector<std::pair<std::string, DebugForm>>;
  static DebugForm record(std::string name, Fields fields);
  // Name(inner): a variant that wraps one value.
  static DebugForm wrap(std::string name, DebugForm inner) { return tuple(std::move(name), {std::move(inner)}); }

  std::string one_line() const;
  // Each item or field on its own line, indented by four blanks per level,
  // with a trailing comma.
  std::string expanded() const;

 private:
  enum class Shape : std::uint8_t { Atom, Tuple, Record };
  void write(std::string& out, bool expand, std::size_t indent) const;

  Shape shape_ = Shape::Atom;
  std::string name_;                                         // the atom's text, or the variant name
  std::vector<std::pair<std::string, DebugForm>> children_;  // names empty for tuples
};

// The display text of a wrapped error followed by its own further causes
// (its cause_chain(), when it has one): the links of a chain of causes.
template <class E>
std::vector<std::string> error_chain_texts(const E& e) {
  std::vector<std::string> out{e.to_string()};
  if constexpr (requires { e.cause_chain(); }) {
    for (auto& c : e.cause_chain()) out.push_back(std::move(c));
  }
  return out;
}

}  // namespace qx::core
