// Arrow types of Parquet leaves and the merged schema metadata; see
// parquet_schema.hpp.
#include "arrow/parquet_schema.hpp"

#include "arrow/arrow_schema_ipc.hpp"

namespace qx::arrow::parquet {

namespace {

using K = LogicalType::Kind;

// Decides which Arrow type each Parquet leaf takes and builds the schema with its metadata.
// build_file_schema first rejects anything that is not a flat list of leaves, then derives a type
// from each leaf's annotations. If the file embeds an Arrow schema, its fields are matched to the
// leaves by position and may replace the derived types. A type without a decodable form becomes an
// opaque type that carries only its Arrow name, and that choice later makes the reader skip the
// column's pages. Fields are made last, so the columns and the schema agree on the final types.
const char* unit_name(LogicalType::Unit u) {
  switch (u) {
    case LogicalType::Unit::Millis:
      return "Millisecond";
    case LogicalType::Unit::Micros:
      return "Microsecond";
    case LogicalType::Unit::Nanos:
      return "Nanosecond";
  }
  return "Millisecond";
}

// The logical annotation takes precedence over the legacy precision and scale. 38 digits are the
// most a 128-bit decimal holds, so precision 38 with scale 2 gives "Decimal128(38, 2)" and
// precision 39 gives "Decimal256(39, 2)".
DataType decimal(const SchemaElement& e) {
  const bool logical = e.logical_type.kind == K::Decimal;
  const int precision = logical ? e.logical_type.precision : e.precision;
  const int scale = logical ? e.logical_type.scale : e.scale;
  return DataType::opaque((precision > 38 ? "Decimal256(" : "Decimal128(") + std::to_string(precision) + ", " +
                          std::to_string(scale) + ")");
}

// Only signed 32 and 64 bits and unsigned 8 bits map to decoded types. Other widths become names,
// such as "Int16" for 16 signed bits.
DataType integer(int bits, bool is_signed) {
  if (is_signed && bits == 32) return DataType::int32();
  if (is_signed && bits == 64) return DataType::int64();
  if (!is_signed && bits == 8) return DataType::uint8();
  return DataType::opaque((is_signed ? "Int" : "UInt") + std::to_string(bits));
}

DataType timestamp(LogicalType::Unit unit, bool utc) {
  return DataType::opaque(std::string("Timestamp(") + unit_name(unit) + ", " + (utc ? "Some(\"UTC\")" : "None") + ")");
}

// The Arrow type a leaf derives from its own annotations.
DataType derived_type(const SchemaElement& e) {
  const LogicalType& lt = e.logical_type;
  const auto ct = e.converted_type;
  if (lt.kind == K::Unknown) return DataType::opaque("Null");
  // Decided before the physical type, because decimals can be stored as integers or as byte
  // arrays. Left to the switch, a decimal in an Int32 would come out as a plain integer without
  // its scale.
  if (lt.kind == K::Decimal || ct == ConvertedType::Decimal) return decimal(e);
  // Needs e.type to be set, which build_file_schema checks first.
  switch (*e.type) {
    case PhysicalType::Boolean:
      return DataType::boolean();
    case PhysicalType::Int32:
      // Within each physical type the logical annotation is tried before the legacy integer ones,
      // and a column with neither falls through to the plain type.
      if (lt.kind == K::Integer) return integer(lt.bit_width, lt.is_signed);
      if (lt.kind == K::Date || ct == ConvertedType::Date) return DataType::opaque("Date32");
      if (lt.kind == K::Time || ct == ConvertedType::TimeMillis) return DataType::opaque("Time32(Millisecond)");
      if (ct == ConvertedType::Uint8) return DataType::uint8();
      if (ct == ConvertedType::Uint16) return DataType::opaque("UInt16");
      if (ct == ConvertedType::Uint32) return DataType::opaque("UInt32");
      if (ct == ConvertedType::Int8) return DataType::opaque("Int8");
      if (ct == ConvertedType::Int16) return DataType::opaque("Int16");
      return DataType::int32();
    case PhysicalType::Int64:
      if (lt.kind == K::Integer) return integer(lt.bit_width, lt.is_signed);
      if (lt.kind == K::Timestamp) return timestamp(lt.unit, lt.adjusted_to_utc);
      if (lt.kind == K::Time) return DataType::opaque(std::string("Time64(") + unit_name(lt.unit) + ")");
      // The legacy timestamp annotations have no UTC flag of their own and are taken as UTC,
      // unlike the logical one above, which states it.
      if (ct == ConvertedType::TimestampMillis) return timestamp(LogicalType::Unit::Millis, true);
      if (ct == ConvertedType::TimestampMicros) return timestamp(LogicalType::Unit::Micros, true);
      if (ct == ConvertedType::TimeMicros) return DataType::opaque("Time64(Microsecond)");
      if (ct == ConvertedType::Uint64) return DataType::opaque("UInt64");
      return DataType::int64();
    case PhysicalType::Int96:
      return timestamp(LogicalType::Unit::Nanos, false);
    case PhysicalType::Float:
      return DataType::float32();
    case PhysicalType::Double:
      return DataType::float64();
    case PhysicalType::ByteArray:
      if (lt.kind == K::String || lt.kind == K::Enum || lt.kind == K::Json || ct == ConvertedType::Utf8 ||
          ct == ConvertedType::Enum || ct == ConvertedType::Json) {
        return DataType::utf8();
      }
      return DataType::opaque("Binary");
    case PhysicalType::FixedLenByteArray:
      if (lt.kind == K::Float16) return DataType::opaque("Float16");
      return DataType::opaque("FixedSizeBinary(" + std::to_string(e.type_length) + ")");
  }
  return DataType::opaque(physical_type_name(*e.type));
}

// Int32, Int64 and UInt8 have kinds of their own, but the other integer types are opaque here and
// can be told apart only by name.
bool is_integer_key(const DataType& key) {
  const std::string n = key.name();
  return key.kind() == TypeKind::Int32 || key.kind() == TypeKind::Int64 || key.kind() == TypeKind::UInt8 ||
         n == "Int8" || n == "Int16" || n == "UInt16" || n == "UInt32" || n == "UInt64";
}

// The type a leaf takes when the embedded schema gives `hint` for it.
DataType hinted_type(PhysicalType physical, const DataType& derived, const DataType& hint) {
  // A hint is taken only if the stored physical type can supply its values. LargeUtf8 over a
  // ByteArray column is accepted, while Int64 over an Int32 column is ignored and the derived type
  // stays.
  switch (hint.kind()) {
    case TypeKind::Boolean:
      return physical == PhysicalType::Boolean ? hint : derived;
    case TypeKind::Int32:
    // Parquet has no 8-bit physical type, so UInt8 values are stored as Int32.
    case TypeKind::UInt8:
      return physical == PhysicalType::Int32 ? hint : derived;
    case TypeKind::Int64:
      return physical == PhysicalType::Int64 ? hint : derived;
    case TypeKind::Float32:
      return physical == PhysicalType::Float ? hint : derived;
    case TypeKind::Float64:
      return physical == PhysicalType::Double ? hint : derived;
    case TypeKind::Utf8:
    case TypeKind::LargeUtf8:
      return physical == PhysicalType::ByteArray ? hint : derived;
    case TypeKind::Dictionary:
      if (physical == PhysicalType::ByteArray && hint.value_type().is_string() && is_integer_key(hint.key_type())) {
        return hint;
      }
      // A dictionary over other values keeps its name but is not decoded.
      return DataType::opaque(hint.name());
    case TypeKind::Opaque:
      // Taken whatever the physical type, so an opaque hint turns even a column with a decodable
      // derived type into one carried by length.
      return hint;
  }
  return derived;
}

}  // namespace

std::expected<FileSchema, std::string> build_file_schema(const FileMetaData& meta) {
  if (meta.schema.empty()) return std::unexpected("the schema has no root element");
  const SchemaElement& root = meta.schema.front();
  const std::size_t leaves = meta.schema.size() - 1;
  // A flat schema lists the root and then its children, so the root's count must equal the
  // remaining elements. A root with 2 children, one of them a group holding one leaf, is followed
  // by 3 elements and fails here. The sign is tested before the cast to an unsigned size.
  if (root.num_children.value_or(0) < 0 || static_cast<std::size_t>(root.num_children.value_or(0)) != leaves) {
    // A child count that does not match the list is either a nested schema
    // or a damaged one; find a group to name when there is one.
    for (std::size_t i = 1; i < meta.schema.size(); ++i) {
      if (meta.schema[i].num_children.value_or(0) > 0) {
        return std::unexpected("column '" + meta.schema[i].name + "' is nested; nested columns are not supported");
      }
    }
    return std::unexpected("the root of the schema has " + std::to_string(root.num_children.value_or(0)) +
                           " children, but " + std::to_string(leaves) + " elements follow it");
  }

  FileSchema out;
  std::vector<Field> fields;
  for (std::size_t i = 1; i < meta.schema.size(); ++i) {
    const SchemaElement& e = meta.schema[i];
    // Still needed after the count check, since an element can declare children or lack a type
    // even when the totals agree.
    if (e.num_children.value_or(0) > 0 || !e.type) {
      return std::unexpected("column '" + e.name + "' is nested; nested columns are not supported");
    }
    if (e.repetition == Repetition::Repeated) {
      return std::unexpected("column '" + e.name + "' is repeated; nested columns are not supported");
    }
    // The unsigned comparison also catches negative values: -1 becomes 4294967295. derived_type
    // can then rely on a known physical type.
    if (static_cast<std::uint32_t>(*e.type) > static_cast<std::uint32_t>(PhysicalType::FixedLenByteArray)) {
      return std::unexpected("column '" + e.name + "' has unknown physical type " +
                             std::to_string(static_cast<std::int32_t>(*e.type)));
    }
    ColumnDescriptor c;
    c.name = e.name;
    c.physical = *e.type;
    // A leaf that states no repetition is treated as OPTIONAL.
    c.optional = e.repetition.value_or(Repetition::Optional) == Repetition::Optional;
    c.type = derived_type(e);
    out.columns.push_back(std::move(c));
  }

  Metadata metadata;
  const std::string* embedded_text = nullptr;
  for (const auto& kv : meta.key_value_metadata) {
    if (kv.key == kArrowSchemaKey) {
      // Points into meta, which outlives its use here. If the key occurs more than once, the last
      // entry with a value is used.
      if (kv.value) embedded_text = &*kv.value;
      continue;
    }
    if (kv.value) metadata.set(kv.key, *kv.value);
  }
  if (embedded_text != nullptr) {
    auto embedded = decode_arrow_schema(*embedded_text);
    if (!embedded)
      return std::unexpected("cannot decode the embedded Arrow schema (ARROW:schema): " + embedded.error());
    // Hints are paired by index and field names are not compared, so a differing count would
    // attach types to the wrong columns.
    if (embedded->num_fields() != out.columns.size()) {
      return std::unexpected("the embedded Arrow schema (ARROW:schema) has " + std::to_string(embedded->num_fields()) +
                             " fields, but the file has " + std::to_string(out.columns.size()) + " columns");
    }
    for (std::size_t i = 0; i < out.columns.size(); ++i) {
      auto& c = out.columns[i];
      // The type derived earlier is passed in as the fallback for a hint that does not fit.
      c.type = hinted_type(c.physical, c.type, embedded->field(i).type);
    }
    // Runs after the file's own pairs are stored, so those win over embedded entries with the same
    // key.
    for (const auto& [k, v] : embedded->metadata().entries()) metadata.set_if_absent(k, v);
  }
  for (const auto& c : out.columns) fields.push_back(Field{c.name, c.type, c.optional});
  out.schema = Schema(std::move(fields), std::move(metadata));
  return out;
}

}  // namespace qx::arrow::parquet
