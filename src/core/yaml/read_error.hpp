// The failure of a configuration reader (core/yaml/record.hpp) and the path
// that names the failing node.
//
// A failure displays as "<path>: <message> at line L column C": no path
// prefix for the document root (".") and for failures of the whole document
// (syntax, limits, a second document), and no position suffix when the node
// has none (the end of the input) or when it is the very first character of
// the text (line 1, column 1).
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/yaml/value.hpp"

namespace qx::core::yaml {

struct ReadError {
  std::string message;
  std::string path;                  // "." for the root, empty for the whole document
  std::optional<Position> position;  // of the failing node; none at the end of the input

  std::string to_string() const;
  bool operator==(const ReadError&) const = default;
};

template <class T>
using ReadResult = std::expected<T, ReadError>;

// Where a node stands in the document: "." for the root, "k" for the value of
// key k of the root mapping, then ".k" for each further key and "[i]" for a
// list element (0-based), as in execution.fit.fit_regions[2]. Paths are built
// on the stack while a document is read; a path refers to its parent and to
// the key text in the loaded tree, which must both outlive it.
class Path {
 public:
  static const Path& root();
  static Path key(const Path& parent, std::string_view key) { return Path(&parent, key, 0); }
  static Path index(const Path& parent, std::size_t i) { return Path(&parent, {}, i + 1); }

  std::string to_string() const;

 private:
  Path(const Path* parent, std::string_view key, std::size_t index_plus_one)
      : parent_(parent), key_(key), index_plus_one_(index_plus_one) {}
  void append(std::string& out) const;

  const Path* parent_;
  std::string_view key_;
  std::size_t index_plus_one_;  // 0 for a key segment (or the root)
};

}  // namespace qx::core::yaml
