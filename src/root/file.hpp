// RootFile: an opened ROOT file, read only, and the entry point of the ROOT
// reader. It holds the memory-mapped bytes, a few header values and the
// basket cache; keys, histograms and trees are read again from the mapped
// bytes on every lookup.
//
// File header (big-endian): "root", fVersion (signed 32-bit; 1000000 or more
// marks a large file with 64-bit seeks), fBEGIN at 8, fNbytesName at 28
// (large: 36), fSeekInfo/fNbytesInfo at 37 (large: 45). The top directory
// record starts at fBEGIN + fNbytesName.
//
// Thread safety: all const operations may run on several threads at once;
// the basket cache guards itself and decompression keeps per-thread state.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "root/basket_cache.hpp"
#include "root/branch_decode.hpp"
#include "root/bytes.hpp"
#include "root/flat_column.hpp"
#include "root/key.hpp"
#include "root/mapped_file.hpp"
#include "root/th1.hpp"
#include "root/ttree.hpp"

namespace qx::root {

// Entries [begin, end) of a tree.
struct EntryRange {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};

// One branch as listed for callers: name, element type and entry count.
struct BranchInfo {
  std::string name;
  LeafType type = LeafType::F64;
  std::int64_t entries = 0;
  bool has_entry_offsets = false;  // baskets carry an entry-offset table
};

class RootFile {
 public:
  static RootResult<RootFile> open(const std::string& path);
  // Takes ownership of the mapping (released on failure too).
  static RootResult<RootFile> from_mapped(MappedFile mapping, std::string path);

  RootFile(RootFile&&) noexcept = default;
  RootFile& operator=(RootFile&&) noexcept = default;

  // The object's uncompressed bytes (obj_len long when compressed).
  RootResult<Bytes> read_key_payload(const RootKey& key) const;
  // The keys of the top directory, in file order.
  RootResult<std::vector<RootKey>> top_keys() const;

  // A TH1D or TH1F by slash-separated path ("dir/sub/name"); the highest
  // cycle of each name wins.
  RootResult<RootHistogram> get_histogram(std::string_view path) const;
  // A TTree among the top directory's keys.
  RootResult<RootTree> get_tree(std::string_view name) const;

  // One flat column: every value of the branch in entry order. The form
  // "base[k]" reads element k of each entry of branch base (0.0 where an
  // entry has fewer elements).
  RootResult<FlatColumn> read_branch_values(const RootTree& tree, std::string_view name) const;
  // A variable-length branch with per-entry boundaries.
  RootResult<JaggedColumn> read_jagged_branch(const RootTree& tree, std::string_view name) const;

  // The same reads restricted to entries [range.begin, range.end) (clamped
  // to the written entries); only the baskets overlapping the range are
  // fetched. read_branch_values_range needs a fixed number of values per
  // entry in the baskets it reads (or the base[k] form).
  RootResult<FlatColumn> read_branch_values_range(const RootTree& tree, std::string_view name, EntryRange range) const;
  RootResult<JaggedColumn> read_jagged_branch_range(const RootTree& tree, std::string_view name,
                                                    EntryRange range) const;

  // The readable branches of a tree with their element types.
  static std::vector<BranchInfo> list_branches(const RootTree& tree);

  std::span<const std::uint8_t> bytes() const { return map_->bytes(); }
  const std::string& path() const { return path_; }
  std::int32_t version() const { return version_; }
  std::uint32_t begin() const { return begin_; }
  std::uint64_t seek_keys() const { return seek_keys_; }
  std::uint32_t n_bytes_name() const { return n_bytes_name_; }
  std::uint32_t n_bytes_keys() const { return n_bytes_keys_; }
  bool is_large() const { return is_large_; }
  BasketCache& basket_cache() const { return *cache_; }

 private:
  RootFile() = default;

  std::unique_ptr<MappedFile> map_;
  std::string path_;
  std::int32_t version_ = 0;
  std::uint32_t begin_ = 0;
  std::uint64_t seek_keys_ = 0;
  std::uint32_t n_bytes_name_ = 0;
  std::uint32_t n_bytes_keys_ = 0;
  bool is_large_ = false;
  std::unique_ptr<BasketCache> cache_;
};

// The histogram named `name` in a key list.
RootResult<RootHistogram> read_histogram_from_keys(const RootFile& file, const std::vector<RootKey>& keys,
                                                   std::string_view name);

}  // namespace qx::root
