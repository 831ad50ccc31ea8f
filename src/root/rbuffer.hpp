// RBuffer: the big-endian read cursor over a borrowed byte slice with which
// every decoder of the ROOT reader reads streamed objects (fixed-width
// numbers, arrays, TString and C strings, version headers with byte counts,
// TObject/TNamed prefixes, embedded-object skipping, collection class tags),
// and ClassTagMap, the class-name registry of one object collection.
//
// Every read checks the remaining length first and reports a short slice as
// RootError::BufferUnderflow {offset of the read, bytes needed, bytes left}.
// Counts read from the data never reserve more than the remaining bytes hold.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "root/byte_order.hpp"
#include "root/root_error.hpp"

namespace qx::root {

// Bit 0x40000000 of a version word: a byte count is present.
inline constexpr std::uint32_t kByteCountMask = 0x40000000u;

// Decodes bytes as UTF-8, replacing each invalid sequence with U+FFFD.
std::string utf8_lossy(const std::uint8_t* data, std::size_t len);

// Class names met while reading the elements of one object collection.
//
// A map may have a parent: the registry of the whole record being read, kept
// in the writer's own coordinates (a reference names the position of the
// class tag within the key's buffer, header included, plus 2). Classes
// defined in any collection are registered there at that position, and a
// reference that the map cannot resolve by exact offset is looked up there
// before the fall-backs.
class ClassTagMap {
 public:
  ClassTagMap() = default;
  explicit ClassTagMap(ClassTagMap* parent) : parent_(parent) {}
  // A registry whose payload starts `key_len` bytes into the writer's buffer.
  static ClassTagMap registry(std::uint64_t key_len) {
    ClassTagMap m;
    m.displacement_ = key_len + 2;
    return m;
  }
  ClassTagMap* parent() const { return parent_; }
  std::uint64_t displacement() const { return displacement_; }

  struct OffsetEntry {
    std::uint64_t offset;
    std::string name;
  };
  struct RangeEntry {
    std::uint64_t start;
    std::uint64_t end;
    std::string name;
  };

  void add_offset(std::uint64_t offset, std::string name) { offsets_.push_back({offset, std::move(name)}); }
  void add_range(std::uint64_t start, std::uint64_t end, std::string name) {
    ranges_.push_back({start, end, std::move(name)});
  }
  // The name registered directly at `offset` (first match).
  const std::string* find_offset(std::uint64_t offset) const;
  // The narrowest recorded range holding `offset` (earliest on equal spans).
  std::optional<std::string> enclosing_class_name(std::uint64_t offset) const;
  // The one name shared by every offset entry, when there is at least one.
  std::optional<std::string> sole_class_name() const;

  const std::vector<OffsetEntry>& offsets() const { return offsets_; }
  const std::vector<RangeEntry>& ranges() const { return ranges_; }

 private:
  std::vector<OffsetEntry> offsets_;
  std::vector<RangeEntry> ranges_;
  ClassTagMap* parent_ = nullptr;
  std::uint64_t displacement_ = 0;
};

// A version header: class version and, with a byte count, the object's end.
struct VersionHeader {
  std::uint16_t version = 0;
  std::optional<std::uint64_t> end;
};

// One element header of an object collection: a null pointer (nullopt) or
// the element's class name and end position.
struct ClassTag {
  std::string class_name;
  std::uint64_t end = 0;
};

class RBuffer {
 public:
  // `data` is borrowed and must outlive the buffer. `pos` may lie past the
  // end; the next read then fails.
  explicit RBuffer(std::span<const std::uint8_t> data, std::uint64_t pos = 0) : data_(data), pos_(pos) {}

  std::uint64_t pos() const { return pos_; }
  void set_pos(std::uint64_t pos) { pos_ = pos; }
  std::uint64_t size() const { return data_.size(); }
  std::span<const std::uint8_t> data() const { return data_; }
  // Bytes from the position to the end (0 beyond it).
  std::uint64_t remaining() const { return pos_ < data_.size() ? data_.size() - pos_ : 0; }
  // Moves to min(target, end of data).
  void seek_clamped(std::uint64_t target) { pos_ = target < data_.size() ? target : data_.size(); }

  RootError underflow(std::uint64_t need) const { return underflow_at(pos_, need); }
  RootError underflow_at(std::uint64_t offset, std::uint64_t need) const {
    std::uint64_t have = offset < data_.size() ? data_.size() - offset : 0;
    return RootError::buffer_underflow(offset, need, have);
  }

  RootResult<std::uint8_t> read_u8() {
    if (remaining() < 1) return fail(underflow(1));
    return data_[pos_++];
  }
  RootResult<std::uint16_t> read_u16() {
    if (remaining() < 2) return fail(underflow(2));
    auto v = load_be16(data_.data() + pos_);
    pos_ += 2;
    return v;
  }
  RootResult<std::uint32_t> read_u32() {
    if (remaining() < 4) return fail(underflow(4));
    auto v = load_be32(data_.data() + pos_);
    pos_ += 4;
    return v;
  }
  RootResult<std::uint64_t> read_u64() {
    if (remaining() < 8) return fail(underflow(8));
    auto v = load_be64(data_.data() + pos_);
    pos_ += 8;
    return v;
  }
  RootResult<std::int32_t> read_i32() {
    auto v = read_u32();
    if (!v) return fail(std::move(v.error()));
    return static_cast<std::int32_t>(*v);
  }
  RootResult<double> read_f64() {
    auto v = read_u64();
    if (!v) return fail(std::move(v.error()));
    double d;
    std::memcpy(&d, &*v, 8);
    return d;
  }
  // Moves over n bytes; a shortfall is BufferUnderflow at the position.
  RootResult<void> skip(std::uint64_t n) {
    if (remaining() < n) return fail(underflow(n));
    pos_ += n;
    return {};
  }

  RootResult<std::vector<float>> read_f32_array(std::uint64_t n);
  RootResult<std::vector<double>> read_f64_array(std::uint64_t n);
  RootResult<std::string> read_tstring();
  // Moves over a TString with the checks and errors of read_tstring, without
  // decoding it.
  RootResult<void> skip_tstring();
  RootResult<std::string> read_cstring();
  RootResult<VersionHeader> read_version();
  RootResult<void> skip_object();
  // (unique id, bits | 0x01000000)
  RootResult<std::pair<std::uint32_t, std::uint32_t>> read_tobject();
  // (name, title)
  RootResult<std::pair<std::string, std::string>> read_tnamed();
  RootResult<std::optional<ClassTag>> read_class_tag(ClassTagMap& map);

 private:
  std::span<const std::uint8_t> data_;
  std::uint64_t pos_;
};

}  // namespace qx::root
