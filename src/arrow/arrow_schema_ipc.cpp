// Decoding and encoding the embedded Arrow schema; see arrow_schema_ipc.hpp.
// Table and field numbers follow Arrow's Schema.fbs and Message.fbs.
#include "arrow/arrow_schema_ipc.hpp"

#include <cstring>

#include "arrow/base64.hpp"
#include "arrow/flatbuffer.hpp"

namespace qx::arrow {

namespace {

// Type union members of Schema.fbs.
enum TypeTag : std::uint8_t {
  kNull = 1,
  kInt = 2,
  kFloatingPoint = 3,
  kBinary = 4,
  kUtf8 = 5,
  kBool = 6,
  kDecimal = 7,
  kDate = 8,
  kTime = 9,
  kTimestamp = 10,
  kInterval = 11,
  kList = 12,
  kStruct = 13,
  kUnion = 14,
  kFixedSizeBinary = 15,
  kFixedSizeList = 16,
  kMap = 17,
  kDuration = 18,
  kLargeBinary = 19,
  kLargeUtf8 = 20,
  kLargeList = 21,
  kRunEndEncoded = 22,
  kBinaryView = 23,
  kUtf8View = 24,
  kListView = 25,
  kLargeListView = 26,
};

// The Message header is a union, and this is the member number that marks it as a Schema.
constexpr std::uint8_t kHeaderSchema = 1;
// MetadataVersion counts from V1 = 0, so V5 is stored as 4.
constexpr std::int16_t kMetadataV5 = 4;
constexpr std::int16_t kPrecisionSingle = 1;
constexpr std::int16_t kPrecisionDouble = 2;

// The names end up inside opaque type names. A unit outside 0 to 3 gives "Unknown" instead of an
// error, so one odd column does not make the whole schema unreadable.
const char* time_unit(std::int16_t u) {
  switch (u) {
    case 0:
      return "Second";
    case 1:
      return "Millisecond";
    case 2:
      return "Microsecond";
    case 3:
      return "Nanosecond";
    default:
      return "Unknown";
  }
}

// Three integer types have a kind of their own; the rest become opaque under a built name, so 16
// unsigned bits give "UInt16".
DataType int_type(int bits, bool is_signed) {
  if (is_signed && bits == 32) return DataType::int32();
  if (is_signed && bits == 64) return DataType::int64();
  if (!is_signed && bits == 8) return DataType::uint8();
  return DataType::opaque((is_signed ? "Int" : "UInt") + std::to_string(bits));
}

// Turns a union tag and its table at `t` into a DataType. In each r.scalar call the second
// argument is the field number and the third the value to use when the field is absent.
// FlatBuffers writers may leave out a field that equals its schema default, so these fallbacks
// must match Schema.fbs; a different one would silently misname the type.
DataType decode_type(fb::FlatBufferReader& r, std::uint8_t tag, std::size_t t) {
  switch (tag) {
    case kNull:
      return DataType::opaque("Null");
    case kInt:
      return int_type(r.scalar<std::int32_t>(t, 0, 0), r.scalar<std::uint8_t>(t, 1, 0) != 0);
    case kFloatingPoint: {
      const auto p = r.scalar<std::int16_t>(t, 0, 0);
      if (p == kPrecisionSingle) return DataType::float32();
      if (p == kPrecisionDouble) return DataType::float64();
      // Half precision is 0, which is also the default, so a table without the field lands here.
      // So does a precision above 2.
      return DataType::opaque("Float16");
    }
    case kBinary:
      return DataType::opaque("Binary");
    case kUtf8:
      return DataType::utf8();
    case kBool:
      return DataType::boolean();
    case kDecimal: {
      const auto precision = r.scalar<std::int32_t>(t, 0, 0);
      const auto scale = r.scalar<std::int32_t>(t, 1, 0);
      // The width falls back to 128 when absent: precision 10 and scale 2 alone give
      // "Decimal128(10, 2)".
      const auto bits = r.scalar<std::int32_t>(t, 2, 128);
      return DataType::opaque("Decimal" + std::to_string(bits) + "(" + std::to_string(precision) + ", " +
                              std::to_string(scale) + ")");
    }
    case kDate:
      // The default unit is 1 (milliseconds), so an absent field means Date64; days, which are 0,
      // mean Date32.
      return DataType::opaque(r.scalar<std::int16_t>(t, 0, 1) == 0 ? "Date32" : "Date64");
    case kTime: {
      // The unit is field 0 and the width field 1; a table with neither gives
      // "Time32(Millisecond)".
      const auto bits = r.scalar<std::int32_t>(t, 1, 32);
      return DataType::opaque("Time" + std::to_string(bits) + "(" + time_unit(r.scalar<std::int16_t>(t, 0, 1)) + ")");
    }
    case kTimestamp: {
      // The time zone is optional and becomes part of the name: microseconds in UTC give
      // Timestamp(Microsecond, Some("UTC")), and no zone gives None.
      const auto tz = r.string(t, 1);
      return DataType::opaque(std::string("Timestamp(") + time_unit(r.scalar<std::int16_t>(t, 0, 0)) + ", " +
                              (tz ? "Some(\"" + *tz + "\")" : std::string("None")) + ")");
    }
    case kInterval: {
      static const char* const kUnits[] = {"YearMonth", "DayTime", "MonthDayNano"};
      const auto u = r.scalar<std::int16_t>(t, 0, 0);
      // The range test comes before the lookup because `u` is read from the input and would
      // otherwise index past the three names.
      return DataType::opaque(std::string("Interval(") + (u >= 0 && u <= 2 ? kUnits[u] : "Unknown") + ")");
    }
    case kList:
      return DataType::opaque("List");
    case kStruct:
      return DataType::opaque("Struct");
    case kUnion:
      return DataType::opaque("Union");
    case kFixedSizeBinary:
      return DataType::opaque("FixedSizeBinary(" + std::to_string(r.scalar<std::int32_t>(t, 0, 0)) + ")");
    case kFixedSizeList:
      return DataType::opaque("FixedSizeList");
    case kMap:
      return DataType::opaque("Map");
    case kDuration:
      return DataType::opaque(std::string("Duration(") + time_unit(r.scalar<std::int16_t>(t, 0, 1)) + ")");
    case kLargeBinary:
      return DataType::opaque("LargeBinary");
    case kLargeUtf8:
      return DataType::large_utf8();
    case kLargeList:
      return DataType::opaque("LargeList");
    case kRunEndEncoded:
      return DataType::opaque("RunEndEncoded");
    case kBinaryView:
      return DataType::opaque("BinaryView");
    case kUtf8View:
      return DataType::opaque("Utf8View");
    case kListView:
      return DataType::opaque("ListView");
    case kLargeListView:
      return DataType::opaque("LargeListView");
    default:
      // A tag outside the enum, 0 included, still yields an opaque type, so the other fields of
      // the schema stay usable.
      return DataType::opaque("Unknown(" + std::to_string(tag) + ")");
  }
}

// Reads a vector of KeyValue tables into `out`; later duplicates win.
void decode_key_values(fb::FlatBufferReader& r, std::size_t table, int index, Metadata& out) {
  // Elements are 4-byte offsets to tables; the result pairs the element count with the position of
  // the first element.
  const auto vec = r.vector(table, index, 4);
  if (!vec) return;
  // Testing r.ok() on each round ends the loop at the first failed read, whatever count the input
  // claims.
  for (std::size_t i = 0; i < vec->first && r.ok(); ++i) {
    const std::size_t kv = r.table_at(vec->second + 4 * i);
    auto key = r.string(kv, 0);
    auto value = r.string(kv, 1);
    // An entry without a key is dropped; one without a value is kept with an empty text.
    if (key) out.set(std::move(*key), value ? std::move(*value) : std::string());
  }
}

// Copying with memcpy lets `p` have any alignment. The caller must have checked that four bytes
// are there.
std::uint32_t le32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

// Strips the framing, then walks the FlatBuffer. The header checks apply only while r.ok() holds,
// so a failed read falls through to the final test, which reports the reader's own error instead
// of a misleading header message.
std::expected<Schema, std::string> decode_arrow_schema(std::string_view base64_text) {
  const auto bytes = base64_decode(base64_text);
  if (!bytes) return std::unexpected("the value is not valid base64");
  std::size_t pos = 0;
  // Without the marker the first four bytes are already the length. With FF FF FF FF 10 00 00 00,
  // pos becomes 4 and the length read next is 16.
  if (bytes->size() >= 4 && le32(bytes->data()) == 0xFFFFFFFFu) pos = 4;
  if (bytes->size() < pos + 4) return std::unexpected("the IPC message is shorter than its length prefix");
  const std::uint32_t len = le32(bytes->data() + pos);
  pos += 4;
  // The subtraction cannot wrap, because the test above ensured at least pos + 4 bytes. Bytes
  // beyond `len` are ignored.
  if (len > bytes->size() - pos) {
    return std::unexpected("the IPC message claims " + std::to_string(len) + " bytes, but " +
                           std::to_string(bytes->size() - pos) + " follow");
  }
  fb::FlatBufferReader r(std::span<const std::uint8_t>(bytes->data() + pos, len));
  const std::size_t message = r.root();
  // A union takes two fields: its tag is field 1 of the Message and its table field 2.
  const auto header_type = r.scalar<std::uint8_t>(message, 1, 0);
  if (r.ok() && header_type != kHeaderSchema) {
    return std::unexpected("the IPC message holds header type " + std::to_string(header_type) + ", not a Schema");
  }
  const std::size_t schema = r.table(message, 2);
  if (r.ok() && schema == 0) return std::unexpected("the IPC message has no Schema header");

  std::vector<Field> fields;
  // An absent fields vector gives a schema with no columns, not an error.
  if (const auto vec = r.vector(schema, 1, 4)) {
    for (std::size_t i = 0; i < vec->first && r.ok(); ++i) {
      const std::size_t f = r.table_at(vec->second + 4 * i);
      Field field;
      field.name = r.string(f, 0).value_or("");
      field.nullable = r.scalar<std::uint8_t>(f, 1, 0) != 0;
      const auto tag = r.scalar<std::uint8_t>(f, 2, 0);
      const std::size_t type_table = r.table(f, 3);
      field.type = decode_type(r, tag, type_table);
      // For a dictionary-encoded field the type decoded above describes the values. The key type
      // sits in the encoding table, and Arrow takes it as Int32 when absent. A signed 8-bit index
      // over Utf8 gives a Dictionary with an opaque Int8 key type.
      if (const std::size_t dict = r.table(f, 4)) {
        const std::size_t index_type = r.table(dict, 1);
        DataType key = index_type == 0 ? DataType::int32()
                                       : int_type(r.scalar<std::int32_t>(index_type, 0, 0),
                                                  r.scalar<std::uint8_t>(index_type, 1, 0) != 0);
        field.type = DataType::dictionary(std::move(key), std::move(field.type));
      }
      fields.push_back(std::move(field));
    }
  }
  Metadata metadata;
  decode_key_values(r, schema, 2, metadata);
  // Fields and metadata gathered from a broken buffer may be partial or defaulted, so nothing is
  // returned before this test.
  if (!r.ok()) return std::unexpected("malformed Schema message: " + r.error());
  return Schema(std::move(fields), std::move(metadata));
}

namespace {

// The Type union member and table of a decoded type, if it can be encoded.
bool encode_type(const DataType& type, std::uint8_t& tag, fb::ObjectPtr& table) {
  // The position of a slot in the list is its field number, so the order must mirror what
  // decode_type reads: width first, then signedness.
  auto int_table = [](int bits, bool is_signed) { return fb::table({fb::i32(bits), fb::boolean(is_signed)}); };
  switch (type.kind()) {
    case TypeKind::Boolean:
      tag = kBool;
      table = fb::table({});
      return true;
    case TypeKind::Int32:
      tag = kInt;
      table = int_table(32, true);
      return true;
    case TypeKind::Int64:
      tag = kInt;
      table = int_table(64, true);
      return true;
    case TypeKind::UInt8:
      tag = kInt;
      table = int_table(8, false);
      return true;
    case TypeKind::Float32:
      tag = kFloatingPoint;
      table = fb::table({fb::i16(kPrecisionSingle)});
      return true;
    case TypeKind::Float64:
      tag = kFloatingPoint;
      table = fb::table({fb::i16(kPrecisionDouble)});
      return true;
    case TypeKind::Utf8:
      tag = kUtf8;
      table = fb::table({});
      return true;
    case TypeKind::LargeUtf8:
      tag = kLargeUtf8;
      table = fb::table({});
      return true;
    default:
      // Dictionary and Opaque end here, with `tag` and `table` left untouched.
      return false;
  }
}

}  // namespace

// Builds the object tree from the fields outward to the Message, serialises it once with
// fb::finish, then adds the framing that decode_arrow_schema removes.
std::expected<std::string, std::string> encode_arrow_schema(const Schema& schema) {
  std::vector<fb::ObjectPtr> fields;
  for (const Field& f : schema.fields()) {
    std::uint8_t tag = 0;
    fb::ObjectPtr type;
    if (!encode_type(f.type, tag, type)) {
      return std::unexpected("field '" + f.name + "' has type " + f.type.name() +
                             ", which the embedded schema cannot describe");
    }
    // The slots are name, nullable, type tag, type table, dictionary and children. The nullopt
    // keeps the dictionary's place, so that the empty children vector lands in field 5.
    fields.push_back(fb::table({fb::ref(fb::string(f.name)), fb::boolean(f.nullable), fb::u8(tag), fb::ref(type),
                                std::nullopt, fb::ref(fb::vector({}))}));
  }
  // Field 0, the endianness, is left out and so reads as its default, little-endian.
  std::vector<std::optional<fb::Slot>> schema_fields{std::nullopt, fb::ref(fb::vector(std::move(fields)))};
  if (!schema.metadata().empty()) {
    std::vector<fb::ObjectPtr> kvs;
    for (const auto& [k, v] : schema.metadata().entries()) {
      kvs.push_back(fb::table({fb::ref(fb::string(k)), fb::ref(fb::string(v))}));
    }
    schema_fields.emplace_back(fb::ref(fb::vector(std::move(kvs))));
  }
  // The last slot is the body length, 0 because a schema message carries no column data.
  const auto message = fb::table(
      {fb::i16(kMetadataV5), fb::u8(kHeaderSchema), fb::ref(fb::table(std::move(schema_fields))), fb::i64(0)});
  const std::vector<std::uint8_t> body = fb::finish(message);

  // The eight bytes hold the marker and the length, which counts the FlatBuffer alone and not this
  // prefix.
  std::vector<std::uint8_t> framed(8);
  const std::uint32_t marker = 0xFFFFFFFFu;
  const auto len = static_cast<std::uint32_t>(body.size());
  std::memcpy(framed.data(), &marker, 4);
  std::memcpy(framed.data() + 4, &len, 4);
  framed.insert(framed.end(), body.begin(), body.end());
  return base64_encode(framed);
}

}  // namespace qx::arrow
