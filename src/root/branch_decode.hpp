// Branch decoding: turns the baskets of one branch into columns of 64-bit
// floats, whatever the element type. Layouts handled:
//  - fixed-size entries (one or a fixed number of values per entry);
//  - variable-size entries described by an entry-offset table at the end of
//    each basket (a 32-bit count followed by the offsets, in the basket
//    key's coordinates), each entry holding bare elements ("plain") or one
//    streamed std::vector, with or without a byte-count header ("streamed");
//  - baskets without a table whose entries are streamed std::vectors one
//    after the other ("unsplit").
// The layout is inferred from fEntryOffsetLen, the entry counts and the
// bytes themselves. Elements are big-endian.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/default_init_allocator.hpp"
#include "root/basket.hpp"
#include "root/flat_column.hpp"
#include "root/ttree.hpp"

namespace qx::root {

// A variable-length branch in memory: entry i owns
// values[offsets[i] .. offsets[i+1]); offsets[0] = 0. Both vectors leave new
// elements uninitialised on resize, as FlatColumn does.
struct JaggedColumn {
  using Values = FlatColumn;
  using Offsets = std::vector<std::uint64_t, core::DefaultInitAllocator<std::uint64_t>>;

  Values values;
  Offsets offsets{0};

  std::size_t entries() const { return offsets.empty() ? 0 : offsets.size() - 1; }
};

// The entry-offset table of one basket: data_len payload bytes precede the
// table; offsets holds n + 1 values in the file's coordinates (offsets[0] is
// the base).
struct EntryOffsets {
  std::uint64_t data_len = 0;
  std::vector<std::uint64_t> offsets;
};

// One element at byte `offset` of `bytes` (caller checks the bounds).
double decode_element(const std::uint8_t* bytes, std::uint64_t offset, LeafType type);

// Every whole element of every payload, concatenated in basket order.
FlatColumn decode_flat(std::span<const Payload> payloads, LeafType type);

RootResult<EntryOffsets> locate_entry_offsets(std::span<const std::uint8_t> payload, std::uint64_t n_entries,
                                              std::uint64_t entry_offset_len);

// The branch's type first, then every other type once, in LeafType order.
std::vector<LeafType> leaf_type_candidates(LeafType type);

RootResult<JaggedColumn> decode_branch_baskets(BranchReader& reader);
RootResult<FlatColumn> decode_indexed_baskets(BranchReader& reader, std::uint64_t k, double fill);

}  // namespace qx::root
