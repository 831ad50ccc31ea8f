// Read-only views of the columns an expression is evaluated over: scalar
// columns (one double per row) and jagged columns (flat values with per-entry
// offsets). The evaluators never own or copy the data they view; whoever owns
// the vectors (a tree reader, an event store, a test) keeps them alive for
// the call.
#pragma once

#include <cstdint>
#include <span>

namespace qx::root::expr {

using Column = std::span<const double>;

// Entry r owns values[offsets[r] .. offsets[r+1]); offsets has one element
// more than there are entries.
struct JaggedView {
  std::span<const double> values;
  std::span<const std::uint64_t> offsets;

  std::size_t entries() const { return offsets.empty() ? 0 : offsets.size() - 1; }
};

}  // namespace qx::root::expr
