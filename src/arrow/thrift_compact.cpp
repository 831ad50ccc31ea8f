// Thrift compact protocol reader and writer; see thrift_compact.hpp.
#include "arrow/thrift_compact.hpp"

#include <cstring>

namespace qx::arrow::thrift {

namespace {

// Decodes and encodes the Thrift compact protocol over a byte span and a byte vector. The reader
// moves one position forward through the span; a failure records its message and jumps to the end,
// which makes later reads fail quickly and loops stop. Structs, lists, sets and maps that are
// skipped count against one shared depth limit. The writer keeps a stack holding the last field id
// of each open struct, because field headers store differences between ids, so begin_struct() must
// come before the first field.
const char* type_name(std::uint8_t t) {
  switch (t) {
    case kTrue:
    case kFalse:
      return "bool";
    case kByte:
      return "byte";
    case kI16:
      return "i16";
    case kI32:
      return "i32";
    case kI64:
      return "i64";
    case kDouble:
      return "double";
    case kBinary:
      return "binary";
    case kList:
      return "list";
    case kSet:
      return "set";
    case kMap:
      return "map";
    case kStruct:
      return "struct";
    default:
      return "unknown";
  }
}

}  // namespace

// ok() tests whether the message is empty, so a failure must pass a non-empty text. Later failures
// leave the first message in place.
void ThriftReader::fail(std::string message) {
  if (error_.empty()) error_ = std::move(message);
  // With nothing remaining, each later read_byte() fails and returns 0.
  pos_ = bytes_.size();
}

// Only a true result leaves the depth raised, so callers pair leave() with success alone. Level 32
// is accepted and level 33 fails.
bool ThriftReader::enter() {
  if (!ok()) return false;
  if (++depth_ > kMaxDepth) {
    --depth_;
    fail("nesting deeper than " + std::to_string(kMaxDepth) + " levels");
    return false;
  }
  return true;
}

std::uint8_t ThriftReader::read_byte() {
  if (remaining() < 1) {
    fail("unexpected end of data at byte " + std::to_string(pos_));
    return 0;
  }
  return bytes_[pos_++];
}

// Collects seven bits per byte, lowest group first, for at most ten bytes. The bytes AC 02 give
// 0x2C + (2 << 7) = 44 + 256 = 300.
std::uint64_t ThriftReader::read_varint() {
  std::uint64_t v = 0;
  for (int shift = 0; shift < 70; shift += 7) {
    const std::uint8_t b = read_byte();
    if (!ok()) return 0;
    // The tenth byte can supply only bit 63; its other value bits would be shifted out and lost,
    // so they count as an overlong number.
    if (shift == 63 && (b & 0x7E) != 0) break;
    v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) return v;
  }
  fail("varint too long");
  return 0;
}

// False means either the end of the struct or a failure, and ok() tells them apart. The byte 0x15
// after field 2 gives id 3 and type i32.
bool ThriftReader::field_header(std::int16_t last, std::int16_t& id, std::uint8_t& type) {
  const std::uint8_t b = read_byte();
  if (!ok() || b == kStop) return false;
  type = b & 0x0F;
  // A plain 0 byte has already ended the struct, so a zero type here comes with a non-zero delta,
  // such as 0x10, and is malformed.
  if (type > kStruct || type == kStop) {
    fail("invalid field type " + std::to_string(type));
    return false;
  }
  const int delta = b >> 4;
  if (delta != 0) {
    id = static_cast<std::int16_t>(last + delta);
  } else {
    const std::uint64_t z = read_varint();
    // Undoes zigzag: even numbers are non-negative and odd ones negative, so 4 becomes 2 and 3
    // becomes -2.
    id = static_cast<std::int16_t>(static_cast<std::int64_t>(z >> 1) ^ -static_cast<std::int64_t>(z & 1));
  }
  return ok();
}

std::size_t ThriftReader::read_list_header(std::uint8_t& elem_type) {
  const std::uint8_t b = read_byte();
  elem_type = b & 0x0F;
  std::uint64_t size = b >> 4;
  // A nibble of 15 is a marker and not a size; even a list of exactly 15 elements carries the
  // varint.
  if (size == 15) size = read_varint();
  if (!ok()) return 0;
  // Element type 0 is accepted for an empty list only, where no element will be decoded with it.
  if (elem_type > kStruct || (elem_type == kStop && size > 0)) {
    fail("invalid list element type " + std::to_string(elem_type));
    return 0;
  }
  // Every element takes at least one byte.
  if (size > remaining()) {
    fail("list of " + std::to_string(size) + " elements is longer than the " + std::to_string(remaining()) +
         " bytes left");
    return 0;
  }
  return static_cast<std::size_t>(size);
}

// Either boolean code satisfies a boolean request, because the code carries the value: a false
// field arrives as kFalse even when the caller names kTrue.
bool ThriftReader::expect(std::uint8_t type, std::uint8_t wanted, const char* what) {
  const bool is_bool = type == kTrue || type == kFalse;
  const bool wants_bool = wanted == kTrue || wanted == kFalse;
  if (type == wanted || (is_bool && wants_bool)) return true;
  fail(std::string("field ") + what + " has type " + type_name(type) + ", expected " + type_name(wanted));
  return false;
}

std::int32_t ThriftReader::read_i32() {
  const std::uint64_t z = read_varint();
  // Checked before narrowing, as the cast would silently drop the high bits. The unsigned
  // arithmetic below then maps 1 to 0xFFFFFFFF, which is -1.
  if (z > 0xFFFFFFFFull) {
    fail("i32 varint out of range");
    return 0;
  }
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(z >> 1) ^ (0u - static_cast<std::uint32_t>(z & 1)));
}

std::int64_t ThriftReader::read_i64() {
  const std::uint64_t z = read_varint();
  return static_cast<std::int64_t>((z >> 1) ^ (0 - (z & 1)));
}

std::string ThriftReader::read_string() {
  const std::uint64_t n = read_varint();
  if (!ok()) return {};
  // Compared as 64 bits before the cast and the allocation, so a huge length can neither be
  // truncated nor reserve memory.
  if (n > remaining()) {
    fail("binary of " + std::to_string(n) + " bytes is longer than the " + std::to_string(remaining()) + " bytes left");
    return {};
  }
  std::string s(reinterpret_cast<const char*>(bytes_.data() + pos_), static_cast<std::size_t>(n));
  pos_ += static_cast<std::size_t>(n);
  return s;
}

bool ThriftReader::read_list_bool() { return read_byte() == kTrue; }

// Must consume exactly the bytes of the value, since the next field header is read from wherever
// this stops.
void ThriftReader::skip(std::uint8_t type) {
  switch (type) {
    case kTrue:
    case kFalse:
      return;  // the value is the field header itself
    case kByte:
      read_byte();
      return;
    case kI16:
    case kI32:
    case kI64:
      read_varint();
      return;
    case kDouble:
      if (remaining() < 8) {
        fail("unexpected end of data at byte " + std::to_string(pos_));
      } else {
        pos_ += 8;
      }
      return;
    case kBinary: {
      const std::uint64_t n = read_varint();
      if (ok() && n > remaining()) fail("binary longer than the bytes left");
      // Tests ok() again because fail() has already moved the position to the end; adding n then
      // would push it past the span and make remaining() wrap.
      if (ok()) pos_ += static_cast<std::size_t>(n);
      return;
    }
    case kList:
    case kSet: {
      if (!enter()) return;
      std::uint8_t elem = 0;
      const std::size_t n = read_list_header(elem);
      for (std::size_t i = 0; i < n && ok(); ++i) {
        // A boolean element takes one byte, unlike a boolean field.
        if (elem == kTrue || elem == kFalse) {
          read_byte();
        } else {
          skip(elem);
        }
      }
      leave();
      return;
    }
    case kMap: {
      if (!enter()) return;
      const std::uint64_t n = read_varint();
      if (ok() && n > remaining()) fail("map longer than the bytes left");
      // An empty map is the zero count alone, with no byte for key and value types, so reading one
      // would eat into the next field.
      if (ok() && n > 0) {
        const std::uint8_t kv = read_byte();
        const std::uint8_t kt = kv >> 4;
        const std::uint8_t vt = kv & 0x0F;
        for (std::uint64_t i = 0; i < n && ok(); ++i) {
          for (const std::uint8_t t : {kt, vt}) {
            if (t == kTrue || t == kFalse) {
              read_byte();
            } else {
              skip(t);
            }
          }
        }
      }
      leave();
      return;
    }
    case kStruct:
      // Declining every field makes read_struct() skip each one, which recurses into nested
      // values. It does its own enter() and leave(), so none are needed here.
      read_struct([](std::int16_t, std::uint8_t) { return false; });
      return;
    default:
      fail("invalid type " + std::to_string(type));
      return;
  }
}

// ---------------------------------------------------------------- writer

void ThriftWriter::varint(std::uint64_t v) {
  while (v >= 0x80) {
    // The cast keeps the low eight bits: seven of value plus the continuation flag. For 300 this
    // writes AC, and the remaining 2 follows as 02.
    out_.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out_.push_back(static_cast<std::uint8_t>(v));
}

void ThriftWriter::field_header(std::int16_t id, std::uint8_t type) {
  const int delta = id - last_ids_.back();
  // The short form fits differences 1 to 15: an i32 field 3 after field 1 is the byte 0x25. As a
  // first field, id 20 takes the long form, 05 then 28, the zigzag of 20.
  if (delta > 0 && delta <= 15) {
    out_.push_back(static_cast<std::uint8_t>((delta << 4) | type));
  } else {
    out_.push_back(type);
    varint(zigzag(id));
  }
  last_ids_.back() = id;
}

void ThriftWriter::end_struct() {
  out_.push_back(kStop);
  // Uncovers the enclosing struct's last id, so its next field is measured from the right one.
  last_ids_.pop_back();
}

void ThriftWriter::field_i16(std::int16_t id, std::int16_t v) {
  field_header(id, kI16);
  varint(zigzag(v));
}

void ThriftWriter::field_i32(std::int16_t id, std::int32_t v) {
  field_header(id, kI32);
  varint(zigzag(v));
}

void ThriftWriter::field_i64(std::int16_t id, std::int64_t v) {
  field_header(id, kI64);
  varint(zigzag(v));
}

// The value is the type code in the header, so no payload byte follows.
void ThriftWriter::field_bool(std::int16_t id, bool v) { field_header(id, v ? kTrue : kFalse); }

void ThriftWriter::field_string(std::int16_t id, std::string_view v) {
  field_header(id, kBinary);
  elem_string(v);
}

void ThriftWriter::elem_string(std::string_view v) {
  varint(v.size());
  out_.insert(out_.end(), v.begin(), v.end());
}

void ThriftWriter::begin_struct_field(std::int16_t id) {
  // The header goes first because its delta belongs to the enclosing struct; begin_struct() then
  // starts the nested one at id 0.
  field_header(id, kStruct);
  begin_struct();
}

void ThriftWriter::begin_list_field(std::int16_t id, std::uint8_t elem_type, std::size_t size) {
  field_header(id, kList);
  // Size 15 already needs the long form, as that nibble is the marker the reader looks for. Three
  // i32 elements give the single byte 0x35.
  if (size < 15) {
    out_.push_back(static_cast<std::uint8_t>((size << 4) | elem_type));
  } else {
    out_.push_back(static_cast<std::uint8_t>(0xF0 | elem_type));
    varint(size);
  }
}

}  // namespace qx::arrow::thrift
