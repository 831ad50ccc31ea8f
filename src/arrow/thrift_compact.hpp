// The Thrift compact protocol, as Parquet stores its footer and page headers.
//
// A struct is a sequence of fields, each introduced by a header byte whose low
// nibble is the value type and whose high nibble is the field-id delta from
// the previous field (0: the id follows as a zigzag varint), ended by a 0
// byte. Integers are zigzag ULEB128 varints; binary values are a varint
// length then the bytes; a list header holds the size (high nibble, 15: a
// varint follows) and the element type; booleans live in the field header
// (1 true, 2 false), or take one byte inside a list.
//
// ThriftReader decodes untrusted bytes: every length and count is checked
// against the bytes left before anything is allocated from it, nesting is
// capped, and unknown fields of any type are skipped. The first failure is
// kept; later reads return zero values, so a decoder can run to its end and
// test ok() once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qx::arrow::thrift {

enum Type : std::uint8_t {
  kStop = 0,
  kTrue = 1,
  kFalse = 2,
  kByte = 3,
  kI16 = 4,
  kI32 = 5,
  kI64 = 6,
  kDouble = 7,
  kBinary = 8,
  kList = 9,
  kSet = 10,
  kMap = 11,
  kStruct = 12,
};

class ThriftReader {
 public:
  static constexpr int kMaxDepth = 32;

  explicit ThriftReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  std::size_t position() const { return pos_; }

  // Reads one struct, calling `on_field(id, type)` for each field; the
  // callback returns true when it read the value, false to have it skipped.
  template <class F>
  void read_struct(F&& on_field) {
    if (!enter()) return;
    std::int16_t last = 0;
    while (ok()) {
      std::int16_t id = 0;
      std::uint8_t type = 0;
      if (!field_header(last, id, type)) break;
      if (!on_field(id, type)) skip(type);
      last = id;
    }
    leave();
  }

  // Reads a list header; the element count is bounded by the bytes left.
  std::size_t read_list_header(std::uint8_t& elem_type);

  // Value reads. A field's type must match what the caller expects, which
  // the caller checks with expect() first.
  bool expect(std::uint8_t type, std::uint8_t wanted, const char* what);
  std::int32_t read_i32();
  std::int64_t read_i64();
  std::int16_t read_i16() { return static_cast<std::int16_t>(read_i32()); }
  std::int8_t read_i8() { return static_cast<std::int8_t>(read_byte()); }
  std::string read_string();
  bool read_list_bool();
  static bool field_bool(std::uint8_t type) { return type == kTrue; }

  void skip(std::uint8_t type);
  void fail(std::string message);

 private:
  bool enter();
  void leave() { --depth_; }
  bool field_header(std::int16_t last, std::int16_t& id, std::uint8_t& type);
  std::uint64_t read_varint();
  std::uint8_t read_byte();
  std::size_t remaining() const { return bytes_.size() - pos_; }

  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  std::string error_;
};

// Appends compact-protocol values to a byte vector. The caller nests
// begin/end calls correctly; field ids of one struct must increase.
class ThriftWriter {
 public:
  explicit ThriftWriter(std::vector<std::uint8_t>& out) : out_(out) {}

  void begin_struct() { last_ids_.push_back(0); }
  void end_struct();

  void field_i16(std::int16_t id, std::int16_t v);
  void field_i32(std::int16_t id, std::int32_t v);
  void field_i64(std::int16_t id, std::int64_t v);
  void field_bool(std::int16_t id, bool v);
  void field_string(std::int16_t id, std::string_view v);
  // A struct-valued field; end it with end_struct().
  void begin_struct_field(std::int16_t id);
  // A list-valued field; write `size` elements after it.
  void begin_list_field(std::int16_t id, std::uint8_t elem_type, std::size_t size);

  // List elements.
  void elem_i32(std::int32_t v) { varint(zigzag(v)); }
  void elem_string(std::string_view v);

 private:
  void field_header(std::int16_t id, std::uint8_t type);
  void varint(std::uint64_t v);
  static std::uint64_t zigzag(std::int64_t v) {
    return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
  }

  std::vector<std::uint8_t>& out_;
  std::vector<std::int16_t> last_ids_;
};

}  // namespace qx::arrow::thrift
