// FlatBuffers, as far as the Arrow IPC schema message needs them.
//
// A buffer starts with a 32-bit offset to its root table. A table starts with
// a signed 32-bit offset back to its vtable: [vtable size u16][table size u16]
// [one u16 offset per field, 0 when absent]. Scalars sit inline in the table;
// strings, vectors and sub-tables are reached through unsigned 32-bit offsets
// relative to the slot holding them, always pointing forward. A string is
// [length u32][bytes][0]; a vector is [count u32][elements]. All integers are
// little-endian.
//
// FlatBufferReader checks every offset, length and count against the buffer
// before it follows or uses it; the first failure is kept and later reads
// return defaults. Positions are byte offsets into the buffer; 0 (the root
// offset's own slot) stands for "absent".
//
// fb::finish serialises a tree of tables, strings and vectors front to back:
// each object is written after the slot that refers to it, scalars aligned to
// their size and tables to their largest scalar, as verifiers require.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qx::arrow::fb {

class FlatBufferReader {
 public:
  explicit FlatBufferReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  std::size_t root();

  // Field `index` of the table at `table`: a scalar (its default when
  // absent), a sub-table position, a string, or a vector of `elem_size`-byte
  // elements as (count, position of the first element).
  template <class T>
  T scalar(std::size_t table, int index, T def) {
    const std::size_t p = field(table, index, sizeof(T));
    if (p == 0) return def;
    T v;
    std::memcpy(&v, bytes_.data() + p, sizeof(T));
    return v;
  }
  std::size_t table(std::size_t table, int index);
  std::optional<std::string> string(std::size_t table, int index);
  std::optional<std::pair<std::size_t, std::size_t>> vector(std::size_t table, int index, std::size_t elem_size);
  // The table an offset element of a vector points to.
  std::size_t table_at(std::size_t slot);

 private:
  std::size_t field(std::size_t table, int index, std::size_t size);
  std::size_t follow(std::size_t slot);
  bool check_table(std::size_t pos, std::size_t& vtable, std::uint16_t& vt_size, std::uint16_t& tbl_size);
  std::uint32_t u32(std::size_t pos) const;
  std::uint16_t u16(std::size_t pos) const;
  bool has(std::size_t pos, std::size_t n) const { return pos <= bytes_.size() && n <= bytes_.size() - pos; }
  void fail(std::string message);

  std::span<const std::uint8_t> bytes_;
  std::string error_;
};

struct Object;
using ObjectPtr = std::shared_ptr<const Object>;

// A table field: an inline scalar of 1, 2, 4 or 8 bytes, or a reference.
struct Slot {
  std::uint8_t size = 0;  // 0: reference
  std::uint64_t bits = 0;
  ObjectPtr ref;
};

struct Object {
  enum class Kind : std::uint8_t { Table, String, Vector };
  Kind kind = Kind::Table;
  std::vector<std::optional<Slot>> fields;  // Table: by field index
  std::string text;                         // String
  std::vector<ObjectPtr> elements;          // Vector of references
};

Slot u8(std::uint8_t v);
Slot i16(std::int16_t v);
Slot i32(std::int32_t v);
Slot i64(std::int64_t v);
Slot boolean(bool v);
Slot ref(ObjectPtr object);

ObjectPtr table(std::vector<std::optional<Slot>> fields);
ObjectPtr string(std::string text);
ObjectPtr vector(std::vector<ObjectPtr> elements);

std::vector<std::uint8_t> finish(const ObjectPtr& root);

}  // namespace qx::arrow::fb
