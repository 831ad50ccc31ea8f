// Key headers, key lists and directory records.
#include "root/key.hpp"

#include <algorithm>

#include "core/try.hpp"

namespace qx::root {

namespace {

// Smallest possible key header: fixed part with 4-byte seeks and three
// one-byte (empty) strings.
constexpr std::uint64_t kMinKeyHeader = 26 + 3;

// A 4-byte seek is widened without sign, so offsets between 2 and 4 GiB stay positive.
RootResult<std::uint64_t> read_seek(RBuffer& b, bool wide) {
  if (wide) return b.read_u64();
  QX_TRY_ASSIGN(v, b.read_u32());
  return static_cast<std::uint64_t>(v);
}

// kStrings decides at compile time whether the three strings are decoded or only stepped over;
// either way the buffer ends up after the title.
template <bool kStrings>
RootResult<RootKey> read_key(RBuffer& b, bool is_large) {
  RootKey k;
  QX_TRY_SET(k.n_bytes, b.read_u32());
  QX_TRY_SET(k.version, b.read_u16());
  QX_TRY_SET(k.obj_len, b.read_u32());
  QX_TRY_SET(k.datime, b.read_u32());
  QX_TRY_SET(k.key_len, b.read_u16());
  QX_TRY_SET(k.cycle, b.read_u16());
  // The version can widen the seeks on its own: with version 1004 they are 8 bytes even when
  // is_large is false.
  bool wide = is_large || k.version > 1000;
  QX_TRY_ASSIGN(sk, read_seek(b, wide));
  k.seek_key = sk;
  QX_TRY_ASSIGN(sp, read_seek(b, wide));
  k.seek_pdir = sp;
  if constexpr (kStrings) {
    QX_TRY_ASSIGN(cn, b.read_tstring());
    k.class_name = std::move(cn);
    QX_TRY_ASSIGN(nm, b.read_tstring());
    k.name = std::move(nm);
    QX_TRY_ASSIGN(tt, b.read_tstring());
    k.title = std::move(tt);
  } else {
    QX_TRY(b.skip_tstring());
    QX_TRY(b.skip_tstring());
    QX_TRY(b.skip_tstring());
  }
  return k;
}

}  // namespace

RootResult<RootKey> read_key_header(RBuffer& b, bool is_large) { return read_key<true>(b, is_large); }

RootResult<RootKey> read_key_numbers(RBuffer& b, bool is_large) {
  // One basket key per basket: the common case, a header lying wholly in
  // the buffer, is read straight off the bytes. A header cut short anywhere
  // is read again field by field for the exact error.
  const std::span<const std::uint8_t> data = b.data();
  const std::uint64_t at = b.pos();
  // 18 is the size of the fields before the seeks (4+2+4+4+2+2). The position is compared first
  // because the unsigned subtraction would wrap for one past the end.
  if (at < data.size() && data.size() - at >= 18) {
    const std::uint8_t* p = data.data() + at;
    const std::uint64_t left = data.size() - at;
    RootKey k;
    k.n_bytes = load_be32(p);
    k.version = load_be16(p + 4);
    k.obj_len = load_be32(p + 6);
    k.datime = load_be32(p + 10);
    k.key_len = load_be16(p + 14);
    k.cycle = load_be16(p + 16);
    const bool wide = is_large || k.version > 1000;
    // Offset of the first string, counted from p: 18 plus two seeks, so 18+16 = 34 or 18+8 = 26.
    std::uint64_t pos = wide ? 34 : 26;
    if (left >= pos) {
      k.seek_key = wide ? load_be64(p + 18) : load_be32(p + 18);
      k.seek_pdir = wide ? load_be64(p + 26) : load_be32(p + 22);
      int strings = 0;
      for (; strings < 3 && pos < left; ++strings) {
        std::uint64_t len = p[pos++];
        // A length byte of 255 announces a 4-byte length: a 300-byte string is stored as 255, then
        // 300, then its bytes. Here and below pos never exceeds left, so left - pos cannot wrap.
        if (len == 255) {
          if (left - pos < 4) break;
          len = load_be32(p + pos);
          pos += 4;
        }
        if (left - pos < len) break;
        pos += len;
      }
      // Only a header with all three strings inside the buffer moves b. Otherwise b still stands
      // at the header's start, where the read below has to begin.
      if (strings == 3) {
        b.set_pos(at + pos);
        return k;
      }
    }
  }
  return read_key<false>(b, is_large);
}

RootResult<std::vector<RootKey>> read_key_list(std::span<const std::uint8_t> file, std::uint64_t seek, bool is_large) {
  RBuffer b(file, std::min<std::uint64_t>(seek, file.size()));
  // The list's own header is read just to get past it to the count; its fields are not used.
  QX_TRY_ASSIGN(own, read_key_header(b, is_large));
  QX_TRY_ASSIGN(count, b.read_u32());
  std::vector<RootKey> keys;
  // The count comes from the file, so the bytes left cap the reservation: 2900 bytes reserve at
  // most 100 keys, whatever the count says. A count too large then fails in the loop when the data
  // runs out.
  keys.reserve(std::min<std::uint64_t>(count, b.remaining() / kMinKeyHeader));
  for (std::uint32_t i = 0; i < count; ++i) {
    QX_TRY_ASSIGN(k, read_key_header(b, is_large));
    keys.push_back(std::move(k));
  }
  return keys;
}

namespace {

// The directory record layout shared by the top directory and
// subdirectories: (fSeekKeys, fNbytesKeys).
RootResult<std::pair<std::uint64_t, std::uint32_t>> read_directory_record(RBuffer& b) {
  // The version is needed first, as it sets the width of the three seeks at the end of the record.
  // The dates, name length and first two seeks are read only to reach the key list's seek.
  QX_TRY_ASSIGN(version, b.read_u16());
  QX_TRY(b.skip(4));  // fDatimeC
  QX_TRY(b.skip(4));  // fDatimeM
  QX_TRY_ASSIGN(nbytes_keys, b.read_u32());
  QX_TRY(b.read_u32());  // fNbytesName
  bool wide = version > 1000;
  QX_TRY(read_seek(b, wide));  // fSeekDir
  QX_TRY(read_seek(b, wide));  // fSeekParent
  QX_TRY_ASSIGN(seek_keys, read_seek(b, wide));
  return std::pair{seek_keys, nbytes_keys};
}

}  // namespace

RootResult<std::pair<std::uint64_t, std::uint32_t>> read_top_directory(std::span<const std::uint8_t> file,
                                                                       std::uint32_t begin,
                                                                       std::uint32_t n_bytes_name) {
  // Widened before the addition, since the sum of two 32-bit values could wrap and pass the bounds
  // check below.
  std::uint64_t off = std::uint64_t{begin} + n_bytes_name;
  if (off >= file.size()) return fail(RootError::deserialization("TDirectory offset past end of file"));
  RBuffer b(file, off);
  return read_directory_record(b);
}

RootResult<std::vector<RootKey>> read_subdirectory(std::span<const std::uint8_t> object_data, bool is_large,
                                                   std::span<const std::uint8_t> file) {
  RBuffer b(object_data);
  QX_TRY_ASSIGN(rec, read_directory_record(b));
  // Without this case a key list would be read from offset 0, the start of the file.
  if (rec.first == 0) return std::vector<RootKey>{};
  return read_key_list(file, rec.first, is_large);
}

const RootKey* select_key(const std::vector<RootKey>& keys, std::string_view name) {
  const RootKey* best = nullptr;
  for (const auto& k : keys) {
    if (k.name != name) continue;
    // With >= the later of equal cycles wins: cycles 1, 3, 3 give the last key. The pointer leads
    // into `keys` and is valid only while that vector is unchanged.
    if (!best || k.cycle >= best->cycle) best = &k;
  }
  return best;
}

}  // namespace qx::root
