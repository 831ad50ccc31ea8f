// From a Parquet footer to the Arrow schema of the batches read from it.
//
// Only flat schemas are read: a root group whose children are all leaves,
// REQUIRED or OPTIONAL. Each leaf's Arrow type follows from its physical type
// and its logical (or legacy converted) annotation; when the file embeds an
// Arrow schema under "ARROW:schema" with one field per leaf, each field's type
// replaces the derived one where it can describe the stored values (LargeUtf8
// or a string Dictionary over a text column, for instance). Names come from
// the leaves, nullability from their repetition.
//
// The schema metadata is the file's key-value pairs (in file order, without
// "ARROW:schema" and without entries that have no value), followed by the
// embedded schema's entries whose keys are not already present.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "arrow/parquet_metadata.hpp"
#include "arrow/schema.hpp"

namespace qx::arrow::parquet {

struct ColumnDescriptor {
  std::string name;
  PhysicalType physical = PhysicalType::Boolean;
  bool optional = false;  // definition level 1 marks a present value
  DataType type;          // the Arrow type of the column
  // Whether the values are decoded; an opaque column is carried by length.
  bool decoded() const { return type.kind() != TypeKind::Opaque; }
};

struct FileSchema {
  std::vector<ColumnDescriptor> columns;
  Schema schema;
};

// Fails (with the reason) on a nested column, a malformed schema list or an
// undecodable "ARROW:schema" entry.
std::expected<FileSchema, std::string> build_file_schema(const FileMetaData& meta);

}  // namespace qx::arrow::parquet
