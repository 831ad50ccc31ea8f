// DataType: the logical type of a column. The table layer decodes Boolean,
// Int32, Int64, UInt8, Float32, Float64, Utf8, LargeUtf8 and Dictionary
// (integer keys over decoded values); every other type is Opaque: it is named,
// compared and carried through schemas, but its values are not decoded.
//
// Types are named as Arrow names them: "Float32", "LargeUtf8",
// "Dictionary(Int32, Utf8)", "Date32", "Timestamp(Millisecond, None)".
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace qx::arrow {

enum class TypeKind : std::uint8_t {
  Boolean,
  Int32,
  Int64,
  UInt8,
  Float32,
  Float64,
  Utf8,
  LargeUtf8,
  Dictionary,
  Opaque,
};

class DataType {
 public:
  DataType() : DataType(TypeKind::Float64) {}

  static DataType boolean() { return DataType(TypeKind::Boolean); }
  static DataType int32() { return DataType(TypeKind::Int32); }
  static DataType int64() { return DataType(TypeKind::Int64); }
  static DataType uint8() { return DataType(TypeKind::UInt8); }
  static DataType float32() { return DataType(TypeKind::Float32); }
  static DataType float64() { return DataType(TypeKind::Float64); }
  static DataType utf8() { return DataType(TypeKind::Utf8); }
  static DataType large_utf8() { return DataType(TypeKind::LargeUtf8); }
  // Keys of an integer type (decoded or opaque, e.g. Int16) over values.
  static DataType dictionary(DataType key, DataType value);
  // A type whose values are not decoded, by its Arrow name.
  static DataType opaque(std::string name);

  TypeKind kind() const { return kind_; }
  bool is_string() const { return kind_ == TypeKind::Utf8 || kind_ == TypeKind::LargeUtf8; }
  // Width in bytes of one value of the fixed-width numeric kinds, 0 otherwise.
  std::size_t fixed_width() const;
  // Dictionary only: the key and value types.
  const DataType& key_type() const { return *key_; }
  const DataType& value_type() const { return *value_; }

  std::string name() const;

  friend bool operator==(const DataType& a, const DataType& b);

 private:
  explicit DataType(TypeKind kind) : kind_(kind) {}

  TypeKind kind_;
  std::string opaque_name_;
  std::shared_ptr<const DataType> key_;
  std::shared_ptr<const DataType> value_;
};

}  // namespace qx::arrow
