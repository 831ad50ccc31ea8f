// Opening a ROOT file, reading key payloads, the histogram path walk, tree
// lookup and the branch read entry points.
#include "root/file.hpp"

#include <algorithm>
#include <cstring>

#include "core/try.hpp"
#include "root/decompress.hpp"
#include "root/key_path.hpp"

namespace qx::root {

namespace {

// Parses the "base[k]" form: k an unsigned decimal with an optional '+'.
bool parse_indexed_name(std::string_view name, std::string_view& base, std::uint64_t& k) {
  // Both outputs are views into `name` or numbers taken from it. "jet_pt[2]" gives base "jet_pt"
  // and k = 2; "a[0][1]" splits at the last bracket into "a[0]" and 1. "[3]" fails for its empty
  // base and "x[]" for its missing digits. `base` may already be written when false is returned,
  // so callers use it only on true.
  if (name.empty() || name.back() != ']') return false;
  auto open = name.rfind('[', name.size() - 1);
  if (open == std::string_view::npos || open == 0) return false;
  base = name.substr(0, open);
  std::string_view digits = name.substr(open + 1, name.size() - open - 2);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return false;
  std::uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    // The builtins return true when the result does not fit in 64 bits, so an oversized index is
    // rejected instead of wrapping round to a small one.
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, static_cast<std::uint64_t>(c - '0'), &v))
      return false;
  }
  k = v;
  return true;
}

// The branch cut down to the baskets that hold entries of `range`; `first`
// receives the first entry of the first kept basket.
RootBranch restrict_branch(const RootBranch& br, EntryRange range, std::uint64_t& first, std::uint64_t& last) {
  // Kept baskets retain the tree's own entry numbers in `basket_entry`, while `entries` counts
  // only what was kept. With baskets starting at 0, 100 and 200, 300 entries in all and the range
  // [150, 250), the last two stay: first = 100, last = 300, basket_entry = {100, 200, 300} and
  // entries = 200. Callers subtract `first` to index the decoded result.
  RootBranch out;
  out.name = br.name;
  out.leaf_type = br.leaf_type;
  out.entry_offset_len = br.entry_offset_len;
  first = last = 0;
  // Bounded by the seek table too, because basket_seek[u] below is read without a check of its
  // own.
  const std::int64_t wb = std::min<std::int64_t>(br.write_basket, static_cast<std::int64_t>(br.basket_seek.size()));
  for (std::int64_t i = 0; i < wb; ++i) {
    const std::size_t u = static_cast<std::size_t>(i);
    std::uint64_t start = u < br.basket_entry.size() ? static_cast<std::uint64_t>(br.basket_entry[u]) : 0;
    // A basket ends where the next one starts. When the table holds no next start, the branch's
    // entry total closes the last basket.
    std::uint64_t end = u + 1 < br.basket_entry.size() ? static_cast<std::uint64_t>(br.basket_entry[u + 1])
                                                       : static_cast<std::uint64_t>(br.entries);
    // Both intervals are half-open, so a basket that ends exactly at range.begin or starts at
    // range.end does not overlap. Empty baskets are dropped here as well.
    if (end <= start || end <= range.begin || start >= range.end) continue;
    if (out.basket_seek.empty()) {
      // Only the first kept basket pushes its start. Each kept basket then pushes its end, which
      // leaves basket_entry one longer than basket_seek.
      first = start;
      out.basket_entry.push_back(static_cast<std::int64_t>(start));
    }
    out.basket_bytes.push_back(u < br.basket_bytes.size() ? br.basket_bytes[u] : 0);
    out.basket_seek.push_back(br.basket_seek[u]);
    out.basket_entry.push_back(static_cast<std::int64_t>(end));
    last = end;
  }
  out.write_basket = static_cast<std::int64_t>(out.basket_seek.size());
  out.entries = static_cast<std::int64_t>(last - first);
  return out;
}

// Entries [from, to) of a column, with offsets shifted to start at 0. For offsets {0, 2, 2, 5},
// from 1 and to 3, the values 2 to 4 are copied and the new offsets are {0, 0, 3}.
JaggedColumn slice_column(const JaggedColumn& col, std::uint64_t from, std::uint64_t to) {
  JaggedColumn out;
  // Offsets hold one more element than there are entries, so `to` may equal the entry count but
  // not the table's size. An empty or out-of-bounds request gives a default column.
  if (to <= from || to >= col.offsets.size()) return out;
  const std::uint64_t v0 = col.offsets[from], v1 = col.offsets[to];
  out.values.assign(col.values.begin() + static_cast<std::ptrdiff_t>(v0),
                    col.values.begin() + static_cast<std::ptrdiff_t>(v1));
  out.offsets.resize(to - from + 1);
  for (std::uint64_t i = from; i <= to; ++i) out.offsets[i - from] = col.offsets[i] - v0;
  return out;
}

}  // namespace

RootResult<RootFile> RootFile::open(const std::string& path) {
  QX_TRY_ASSIGN(mapping, MappedFile::map(path));
  return from_mapped(std::move(mapping), path);
}

RootResult<RootFile> RootFile::from_mapped(MappedFile mapping, std::string path) {
  // The mapping moves to the heap before its bytes are taken, so the span keeps pointing at the
  // same object when the pointer is later moved into the RootFile.
  auto map = std::make_unique<MappedFile>(std::move(mapping));
  auto bytes = map->bytes();
  // 64 bytes cover every fixed header position read below; the furthest read, in the large layout,
  // ends at 45 + 8 + 4 = 57.
  if (bytes.size() < 64 || std::memcmp(bytes.data(), "root", 4) != 0) return fail(RootError::bad_magic());
  // fVersion is signed: files written with a negative value use the small
  // layout, as ROOT itself reads them.
  const auto version = static_cast<std::int32_t>(load_be32(bytes.data() + 4));
  // The comparison is signed, so a negative version falls into the small layout. The flag also
  // sets the seek width for later key and basket reads.
  const bool large = version >= 1000000;
  const std::uint32_t begin = load_be32(bytes.data() + 8);
  const std::uint32_t n_bytes_name = load_be32(bytes.data() + (large ? 36 : 28));
  RBuffer info(bytes, large ? 45 : 37);
  if (large) {
    QX_TRY(info.read_u64());
  } else {
    QX_TRY(info.read_u32());
  }
  QX_TRY(info.read_u32());
  QX_TRY_ASSIGN(top, read_top_directory(bytes, begin, n_bytes_name));
  RootFile f;
  f.map_ = std::move(map);
  f.path_ = std::move(path);
  f.version_ = version;
  f.begin_ = begin;
  f.seek_keys_ = top.first;
  f.n_bytes_name_ = n_bytes_name;
  f.n_bytes_keys_ = top.second;
  f.is_large_ = large;
  f.cache_ = std::make_unique<BasketCache>();
  return f;
}

RootResult<Bytes> RootFile::read_key_payload(const RootKey& key) const {
  auto file = bytes();
  const std::uint64_t len = file.size();
  // Comparing with len - seek_key, and only after seek_key <= len holds, avoids the overflow that
  // seek_key + n_bytes could have. In a 1000-byte file, a key at 900 with n_bytes 200 fails
  // because only 100 bytes remain.
  if (key.seek_key > len || key.n_bytes > len - key.seek_key) {
    return fail(RootError::buffer_underflow(key.seek_key, key.n_bytes, key.seek_key < len ? len - key.seek_key : 0));
  }
  // Must come before the subspan, where n_bytes - key_len would wrap to a huge unsigned length.
  if (key.key_len > key.n_bytes) {
    return fail(RootError::deserialization("key '" + key.name + "' has fKeylen " + std::to_string(key.key_len) +
                                           " > fNbytes " + std::to_string(key.n_bytes)));
  }
  auto data = file.subspan(key.seek_key + key.key_len, key.n_bytes - key.key_len);
  // The stored size decides, not a flag: a payload whose size differs from obj_len is
  // decompressed, and one of equal size is copied as it stands.
  if (data.size() != key.obj_len) return decompress_payload(data, key.obj_len);
  Bytes out(data.size());
  if (!data.empty()) std::memcpy(out.data(), data.data(), data.size());
  return out;
}

RootResult<std::vector<RootKey>> RootFile::top_keys() const { return read_key_list(bytes(), seek_keys_, is_large_); }

// Shared by the path walk, which passes the key list of the last directory reached. The key's
// class name goes to the decoder along with the payload.
RootResult<RootHistogram> read_histogram_from_keys(const RootFile& file, const std::vector<RootKey>& keys,
                                                   std::string_view name) {
  const RootKey* key = select_key(keys, name);
  if (!key) return fail(RootError::key_not_found(std::string(name)));
  QX_TRY_ASSIGN(payload, file.read_key_payload(*key));
  return decode_th1_payload(std::span<const std::uint8_t>(payload.data(), payload.size()), key->class_name);
}

RootResult<RootHistogram> RootFile::get_histogram(std::string_view path) const {
  QX_TRY_ASSIGN(keys, top_keys());
  const std::vector<std::string_view> pieces = split_key_path(path);
  if (pieces.empty()) return fail(RootError::key_not_found(std::string(path)));
  // Every piece but the last must name a directory. For "dir/sub/name" the loop runs twice,
  // replacing `keys` with the list of dir and then of sub; "name" is looked up in the last list.
  for (std::size_t p = 0; p + 1 < pieces.size(); ++p) {
    const RootKey* key = select_key(keys, pieces[p]);
    if (!key) {
      return fail(RootError::key_not_found(std::string(pieces[p]) + " (in path " + std::string(path) + ")"));
    }
    if (key->class_name != "TDirectory" && key->class_name != "TDirectoryFile") {
      return fail(RootError::deserialization("'" + std::string(pieces[p]) +
                                             "' is not a directory (class: " + key->class_name + ")"));
    }
    QX_TRY_ASSIGN(payload, read_key_payload(*key));
    QX_TRY_ASSIGN(sub,
                  read_subdirectory(std::span<const std::uint8_t>(payload.data(), payload.size()), is_large_, bytes()));
    // This frees the old list, and `key` points into it, so `key` must not be used past this line.
    keys = std::move(sub);
  }
  return read_histogram_from_keys(*this, keys, pieces.back());
}

// Looks only among the top directory's keys; the name is not split into path pieces.
RootResult<RootTree> RootFile::get_tree(std::string_view name) const {
  QX_TRY_ASSIGN(keys, top_keys());
  const RootKey* key = select_key(keys, name);
  if (!key) return fail(RootError::tree_not_found(std::string(name)));
  if (key->class_name != "TTree") {
    return fail(RootError::tree_not_found("'" + std::string(name) + "' is " + key->class_name + " not TTree"));
  }
  QX_TRY_ASSIGN(payload, read_key_payload(*key));
  // The payload starts after the key header, so the header's length is passed separately to the
  // parser.
  return parse_ttree(std::span<const std::uint8_t>(payload.data(), payload.size()), key->key_len);
}

// An exact branch name wins over the indexed form: a branch really called "x[1]" is read whole,
// and only without one is element 1 of branch "x" read.
RootResult<FlatColumn> RootFile::read_branch_values(const RootTree& tree, std::string_view name) const {
  if (const RootBranch* br = tree.find_branch(name)) {
    BranchReader reader(bytes(), *br, *cache_, is_large_);
    QX_TRY_ASSIGN(list, reader.baskets());
    return decode_flat(*list, br->leaf_type);
  }
  std::string_view base;
  std::uint64_t k = 0;
  if (parse_indexed_name(name, base, k)) {
    const RootBranch* br = tree.find_branch(base);
    if (!br) return fail(RootError::branch_not_found(std::string(base)));
    BranchReader reader(bytes(), *br, *cache_, is_large_);
    return decode_indexed_baskets(reader, k, 0.0);
  }
  return fail(RootError::branch_not_found(std::string(name)));
}

RootResult<JaggedColumn> RootFile::read_jagged_branch(const RootTree& tree, std::string_view name) const {
  const RootBranch* br = tree.find_branch(name);
  if (!br) return fail(RootError::branch_not_found(std::string(name)));
  BranchReader reader(bytes(), *br, *cache_, is_large_);
  return decode_branch_baskets(reader);
}

RootResult<JaggedColumn> RootFile::read_jagged_branch_range(const RootTree& tree, std::string_view name,
                                                            EntryRange range) const {
  const RootBranch* br = tree.find_branch(name);
  if (!br) return fail(RootError::branch_not_found(std::string(name)));
  std::uint64_t first = 0, last = 0;
  RootBranch sub = restrict_branch(*br, range, first, last);
  // No written basket overlaps the range, so an empty column is returned and nothing is fetched.
  if (sub.write_basket == 0) return JaggedColumn{};
  BranchReader reader(bytes(), sub, *cache_, is_large_);
  QX_TRY_ASSIGN(col, decode_branch_baskets(reader));
  // The range is clamped to the kept baskets and rebased on them. With first = 100, last = 300 and
  // range [150, 250), from = 50 and to = 150.
  const std::uint64_t from = std::max(range.begin, first) - first;
  const std::uint64_t to = std::min(range.end, last) - first;
  return slice_column(col, from, std::min<std::uint64_t>(to, col.entries()));
}

RootResult<FlatColumn> RootFile::read_branch_values_range(const RootTree& tree, std::string_view name,
                                                          EntryRange range) const {
  const RootBranch* br = tree.find_branch(name);
  std::string_view base;
  std::uint64_t k = 0;
  bool indexed = false;
  if (!br) {
    if (!parse_indexed_name(name, base, k)) return fail(RootError::branch_not_found(std::string(name)));
    br = tree.find_branch(base);
    if (!br) return fail(RootError::branch_not_found(std::string(base)));
    indexed = true;
  }
  std::uint64_t first = 0, last = 0;
  RootBranch sub = restrict_branch(*br, range, first, last);
  if (sub.write_basket == 0) return FlatColumn{};
  const std::uint64_t from = std::max(range.begin, first) - first;
  const std::uint64_t to = std::min(range.end, last) - first;
  BranchReader reader(bytes(), sub, *cache_, is_large_);
  if (indexed) {
    QX_TRY_ASSIGN(values, decode_indexed_baskets(reader, k, 0.0));
    if (to > values.size() || to <= from) return FlatColumn{};
    // The indexed form yields one value per entry, so from and to index the values directly.
    return FlatColumn(values.begin() + static_cast<std::ptrdiff_t>(from),
                      values.begin() + static_cast<std::ptrdiff_t>(to));
  }
  // A branch with an entry-offset table returns the concatenated values of the chosen entries.
  // With offsets {0, 2, 2, 5}, from 1 and end 3, that is the three values 2 to 4.
  if (sub.entry_offset_len > 0) {
    QX_TRY_ASSIGN(col, decode_branch_baskets(reader));
    const std::uint64_t end = std::min<std::uint64_t>(to, col.entries());
    if (end <= from) return FlatColumn{};
    return FlatColumn(col.values.begin() + static_cast<std::ptrdiff_t>(col.offsets[from]),
                      col.values.begin() + static_cast<std::ptrdiff_t>(col.offsets[end]));
  }
  QX_TRY_ASSIGN(list, reader.baskets());
  FlatColumn values = decode_flat(*list, sub.leaf_type);
  const std::uint64_t n = last - first;
  // n is tested first because the modulo would otherwise divide by zero. Passing all three tests
  // also makes q at least 1.
  if (n == 0 || values.size() % n != 0 || values.empty()) {
    return fail(RootError::deserialization("branch '" + br->name + "' decoded to " + std::to_string(values.size()) +
                                           " values, not divisible by entries=" + std::to_string(n)));
  }
  // Values per entry. For 200 entries and 600 values q = 3, so entries 50 to 149 are values 150 to
  // 449.
  const std::uint64_t q = values.size() / n;
  if (to <= from) return FlatColumn{};
  return FlatColumn(values.begin() + static_cast<std::ptrdiff_t>(from * q),
                    values.begin() + static_cast<std::ptrdiff_t>(to * q));
}

// Copies metadata from the parsed tree only; no basket is read.
std::vector<BranchInfo> RootFile::list_branches(const RootTree& tree) {
  std::vector<BranchInfo> out;
  out.reserve(tree.branches.size());
  for (const auto& b : tree.branches) out.push_back({b.name, b.leaf_type, b.entries, b.entry_offset_len > 0});
  return out;
}

}  // namespace qx::root
