// Names and equality of the column types; see data_type.hpp.
#include "arrow/data_type.hpp"

namespace qx::arrow {

// Builds the column types that carry more than a kind, and derives width, printed name and
// equality from the kind. A dictionary type forms a tree through key_ and value_, which name() and
// operator== walk recursively, so both pointers must be set whenever the kind is Dictionary.
DataType DataType::dictionary(DataType key, DataType value) {
  DataType t(TypeKind::Dictionary);
  t.key_ = std::make_shared<const DataType>(std::move(key));
  t.value_ = std::make_shared<const DataType>(std::move(value));
  return t;
}

DataType DataType::opaque(std::string name) {
  DataType t(TypeKind::Opaque);
  t.opaque_name_ = std::move(name);
  return t;
}

std::size_t DataType::fixed_width() const {
  switch (kind_) {
    case TypeKind::Int32:
      return 4;
    case TypeKind::Int64:
      return 8;
    case TypeKind::UInt8:
      return 1;
    case TypeKind::Float32:
      return 4;
    case TypeKind::Float64:
      return 8;
    default:
      // Boolean, text, dictionary and opaque kinds land here, so 0 must be ruled out before
      // dividing by the width.
      return 0;
  }
}

std::string DataType::name() const {
  switch (kind_) {
    case TypeKind::Boolean:
      return "Boolean";
    case TypeKind::Int32:
      return "Int32";
    case TypeKind::Int64:
      return "Int64";
    case TypeKind::UInt8:
      return "UInt8";
    case TypeKind::Float32:
      return "Float32";
    case TypeKind::Float64:
      return "Float64";
    case TypeKind::Utf8:
      return "Utf8";
    case TypeKind::LargeUtf8:
      return "LargeUtf8";
    case TypeKind::Dictionary:
      return "Dictionary(" + key_->name() + ", " + value_->name() + ")";
    case TypeKind::Opaque:
      return opaque_name_;
  }
  return opaque_name_;
}

bool operator==(const DataType& a, const DataType& b) {
  if (a.kind_ != b.kind_) return false;
  if (a.kind_ == TypeKind::Opaque) return a.opaque_name_ == b.opaque_name_;
  // Compares the pointed-to types, not the pointers, so dictionaries built separately from equal
  // parts are equal.
  if (a.kind_ == TypeKind::Dictionary) return *a.key_ == *b.key_ && *a.value_ == *b.value_;
  return true;
}

}  // namespace qx::arrow
