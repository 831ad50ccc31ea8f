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
  static DebugForm record(std::string name, std::vector<std::pair<std::string, DebugForm>> fields);

  std::string one_line() const;
  // Each item or field on its own line, indented by four blanks per level,
  // with a trailing comma.
  std::string expanded() const;

 private:
  enum class Shape : std::uint8_t { Atom, Tuple, Record };
  void write(std::string& out, bool expand, std::size_t indent) const;

  Shape shape_ = Shape::Atom;
  std::string name_;  // the atom's text, or the variant name
  std::vector<std::pair<std::string, DebugForm>> children_;  // names empty for tuples
};

}  // namespace qx::core
