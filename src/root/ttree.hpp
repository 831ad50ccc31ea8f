// TTree and branch metadata: finds nothing itself (RootFile::get_tree does
// the key lookup) but parses a TTree key's payload into a RootTree: its name,
// entry count and, for every readable branch, where its baskets lie, which
// entries each holds, whether baskets carry an entry-offset table and the
// element type of its values. Split TBranchElements contribute their
// sub-branches instead of themselves. Streamer-info records are not used.
//
// Diagnostics: with QX_ROOT_TTREE_DEBUG set (any valid-Unicode value, the
// empty string included) element parse failures are traced to standard
// error as "[ttree] ..." lines; the traces never change the result.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "root/rbuffer.hpp"

namespace qx::root {

// Element type of a branch; the order numbers the decoding candidates.
// U16 and U8 (UShort_t, UChar_t) come last so that the numbering of the
// others, which orders the decoders' candidate list, stays as it was.
enum class LeafType : std::uint8_t { F32, F64, I32, I64, U32, U64, I16, I8, Bool, U16, U8 };

// Width in bytes of one element.
unsigned leaf_type_width(LeafType t);
// "F32", "F64", ...
const char* leaf_type_name(LeafType t);

struct RootBranch {
  std::string name;
  std::vector<std::int32_t> basket_bytes;  // first write_basket fBasketBytes
  std::vector<std::int64_t> basket_entry;  // first write_basket + 1 fBasketEntry
  std::vector<std::int64_t> basket_seek;   // first write_basket fBasketSeek
  std::uint64_t entry_offset_len = 0;      // 0: no entry-offset table
  std::int64_t entries = 0;
  std::int64_t write_basket = 0;  // number of baskets written to the file
  LeafType leaf_type = LeafType::F64;
};

struct RootTree {
  std::string name;
  std::int64_t entries = 0;
  std::vector<RootBranch> branches;  // file order, flattened

  // The first branch of that exact name, or nullptr.
  const RootBranch* find_branch(std::string_view name) const;
};

// A TBranch record as read, before it is finished into a RootBranch.
struct ParsedBranch {
  RootBranch branch;
  std::string title;
  std::vector<RootBranch> sub_branches;
  std::optional<LeafType> leaf_type;  // nullopt: undetermined
  std::uint64_t end = 0;              // end of the TBranch record
};

// `key_len` is the length of the key header in front of the payload; class
// references across the record's collections are resolved with it.
RootResult<RootTree> parse_ttree(std::span<const std::uint8_t> payload, std::uint64_t key_len = 0);
// `registry`, when given, is the class registry of the whole tree record:
// each collection's fresh ClassTagMap registers its classes there too and
// resolves references to classes first met in earlier collections through it.
RootResult<std::vector<RootBranch>> read_branch_array(RBuffer& buf, ClassTagMap* registry = nullptr);
RootResult<ParsedBranch> read_tbranch(RBuffer& buf, bool with_sub_branches, ClassTagMap* registry = nullptr);
RootResult<std::optional<LeafType>> read_leaf_array(RBuffer& buf, ClassTagMap* registry = nullptr);
std::optional<LeafType> leaf_type_from_title(std::optional<LeafType> from_leaves, std::string_view title);
std::optional<LeafType> leaf_type_from_type_name(std::string_view type_name);

}  // namespace qx::root
