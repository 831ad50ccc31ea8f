// Key headers, key lists and directory records.
#include "root/key.hpp"

#include <algorithm>

#include "core/try.hpp"

namespace qx::root {

namespace {

// Smallest possible key header: fixed part with 4-byte seeks and three
// one-byte (empty) strings.
constexpr std::uint64_t kMinKeyHeader = 26 + 3;

RootResult<std::uint64_t> read_seek(RBuffer& b, bool wide) {
  if (wide) return b.read_u64();
  auto v = b.read_u32();
  if (!v) return fail(std::move(v.error()));
  return static_cast<std::uint64_t>(*v);
}

}  // namespace

RootResult<RootKey> read_key_header(RBuffer& b, bool is_large) {
  RootKey k;
  QX_TRY_SET(k.n_bytes, b.read_u32());
  QX_TRY_SET(k.version, b.read_u16());
  QX_TRY_SET(k.obj_len, b.read_u32());
  QX_TRY_SET(k.datime, b.read_u32());
  QX_TRY_SET(k.key_len, b.read_u16());
  QX_TRY_SET(k.cycle, b.read_u16());
  bool wide = is_large || k.version > 1000;
  auto sk = read_seek(b, wide);
  if (!sk) return fail(std::move(sk.error()));
  k.seek_key = *sk;
  auto sp = read_seek(b, wide);
  if (!sp) return fail(std::move(sp.error()));
  k.seek_pdir = *sp;
  auto cn = b.read_tstring();
  if (!cn) return fail(std::move(cn.error()));
  k.class_name = std::move(*cn);
  auto nm = b.read_tstring();
  if (!nm) return fail(std::move(nm.error()));
  k.name = std::move(*nm);
  auto tt = b.read_tstring();
  if (!tt) return fail(std::move(tt.error()));
  k.title = std::move(*tt);
  return k;
}

RootResult<std::vector<RootKey>> read_key_list(std::span<const std::uint8_t> file, std::uint64_t seek,
                                               bool is_large) {
  RBuffer b(file, std::min<std::uint64_t>(seek, file.size()));
  auto own = read_key_header(b, is_large);
  if (!own) return fail(std::move(own.error()));
  auto count = b.read_u32();
  if (!count) return fail(std::move(count.error()));
  std::vector<RootKey> keys;
  keys.reserve(std::min<std::uint64_t>(*count, b.remaining() / kMinKeyHeader));
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto k = read_key_header(b, is_large);
    if (!k) return fail(std::move(k.error()));
    keys.push_back(std::move(*k));
  }
  return keys;
}

namespace {

// The directory record layout shared by the top directory and
// subdirectories: (fSeekKeys, fNbytesKeys).
RootResult<std::pair<std::uint64_t, std::uint32_t>> read_directory_record(RBuffer& b) {
  auto version = b.read_u16();
  if (!version) return fail(std::move(version.error()));
  QX_TRY(b.skip(4));  // fDatimeC
  QX_TRY(b.skip(4));  // fDatimeM
  auto nbytes_keys = b.read_u32();
  if (!nbytes_keys) return fail(std::move(nbytes_keys.error()));
  QX_TRY(b.read_u32());  // fNbytesName
  bool wide = *version > 1000;
  QX_TRY(read_seek(b, wide));  // fSeekDir
  QX_TRY(read_seek(b, wide));  // fSeekParent
  auto seek_keys = read_seek(b, wide);
  if (!seek_keys) return fail(std::move(seek_keys.error()));
  return std::pair{*seek_keys, *nbytes_keys};
}

}  // namespace

RootResult<std::pair<std::uint64_t, std::uint32_t>> read_top_directory(std::span<const std::uint8_t> file,
                                                                       std::uint32_t begin,
                                                                       std::uint32_t n_bytes_name) {
  std::uint64_t off = std::uint64_t{begin} + n_bytes_name;
  if (off >= file.size()) return fail(RootError::deserialization("TDirectory offset past end of file"));
  RBuffer b(file, off);
  return read_directory_record(b);
}

RootResult<std::vector<RootKey>> read_subdirectory(std::span<const std::uint8_t> object_data, bool is_large,
                                                   std::span<const std::uint8_t> file) {
  RBuffer b(object_data);
  auto rec = read_directory_record(b);
  if (!rec) return fail(std::move(rec.error()));
  if (rec->first == 0) return std::vector<RootKey>{};
  return read_key_list(file, rec->first, is_large);
}

const RootKey* select_key(const std::vector<RootKey>& keys, std::string_view name) {
  const RootKey* best = nullptr;
  for (const auto& k : keys) {
    if (k.name != name) continue;
    if (!best || k.cycle >= best->cycle) best = &k;
  }
  return best;
}

}  // namespace qx::root
