// The reading state of the configuration readers (core/yaml/record.hpp): a
// node of a document loaded with its scalars as written, and the reader that
// keeps the first failure of a document with its path and position.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/yaml/loader.hpp"
#include "core/yaml/read_error.hpp"
#include "core/yaml/value.hpp"

namespace qx::core::yaml {

// The load settings of configuration documents: scalars as written; nesting
// up to 128 levels ("recursion limit exceeded"); alias expansion counted in
// copied values against 100 times the document's parse events, within the
// loader's absolute bounds ("repetition limit exceeded"); undefined anchors
// "unknown anchor"; loading stops where a second document starts.
const LoadOptions& config_load_options();
inline constexpr std::size_t kConfigNestingLimit = 128;
inline constexpr std::uint64_t kConfigAliasNodesPerEvent = 100;

// A node of an as-written tree and its path. A null value stands for the end
// of the input: the root of a text that holds no document.
struct Node {
  const Value& value;
  const Path& path;

  bool at_end() const { return value.is_null(); }
  // A plain scalar without any character: an empty value.
  bool is_empty_plain() const { return value.is_plain_scalar() && value.scalar_text().empty(); }
};

// Keeps the first failure of one document. Not thread-safe; one per read.
class Reader {
 public:
  bool failed() const noexcept { return failed_; }

  // Records `message` with the path and position of `at` and returns false;
  // the first failure wins.
  bool fail(const Node& at, std::string message);
  // "invalid type: {found}, expected {expected}" for `at`; at the end of the
  // input "EOF while parsing a value" instead.
  bool invalid_type(const Node& at, std::string_view expected);
  // "EOF while parsing a value", without path or position.
  bool end_of_input();

  const ReadError& error() const noexcept { return error_; }
  ReadError take_error() { return std::move(error_); }
  // Forgets a failure, for a reader that tries alternatives on one node.
  void clear() {
    failed_ = false;
    error_ = ReadError{};
  }

 private:
  bool failed_ = false;
  ReadError error_;
};

// A failure of loading (syntax, limits) as a reader failure of the whole
// document.
ReadError document_error(const CoreError& load_failure);

// The failure of a text that holds a second document after the one read.
ReadError second_document_error();

}  // namespace qx::core::yaml
