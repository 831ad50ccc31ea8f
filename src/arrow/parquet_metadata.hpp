// The Thrift structures of a Parquet footer and page header that this layer
// uses, with their decoders and encoders. Fields not listed are skipped when
// reading and not written. Field ids follow the Parquet format's Thrift
// definitions (parquet.thrift).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "arrow/parquet_format.hpp"

namespace qx::arrow::parquet {

// The logical-type annotation of a schema element (a Thrift union).
struct LogicalType {
  enum class Kind : std::uint8_t {
    None,
    String,
    Map,
    List,
    Enum,
    Decimal,
    Date,
    Time,
    Timestamp,
    Integer,
    Unknown,
    Json,
    Bson,
    Uuid,
    Float16,
    Other,
  };
  enum class Unit : std::uint8_t { Millis, Micros, Nanos };

  Kind kind = Kind::None;
  std::int32_t scale = 0;        // Decimal
  std::int32_t precision = 0;    // Decimal
  std::int32_t bit_width = 0;    // Integer
  bool is_signed = true;         // Integer
  bool adjusted_to_utc = false;  // Time, Timestamp
  Unit unit = Unit::Millis;      // Time, Timestamp
};

struct SchemaElement {
  std::optional<PhysicalType> type;  // absent for groups
  std::int32_t type_length = 0;
  std::optional<Repetition> repetition;
  std::string name;
  std::optional<std::int32_t> num_children;
  std::optional<ConvertedType> converted_type;
  std::int32_t scale = 0;
  std::int32_t precision = 0;
  LogicalType logical_type;
};

struct ColumnMetaData {
  PhysicalType type = PhysicalType::Boolean;
  std::vector<Encoding> encodings;
  std::vector<std::string> path_in_schema;
  Codec codec = Codec::Uncompressed;
  std::int64_t num_values = 0;
  std::int64_t total_uncompressed_size = 0;
  std::int64_t total_compressed_size = 0;
  std::int64_t data_page_offset = 0;
  std::optional<std::int64_t> dictionary_page_offset;
};

struct ColumnChunk {
  std::optional<std::string> file_path;
  std::int64_t file_offset = 0;
  std::optional<ColumnMetaData> meta_data;
  bool encrypted = false;
};

struct RowGroup {
  std::vector<ColumnChunk> columns;
  std::int64_t total_byte_size = 0;
  std::int64_t num_rows = 0;
  std::optional<std::int64_t> file_offset;
  std::optional<std::int64_t> total_compressed_size;
  std::optional<std::int16_t> ordinal;
};

struct KeyValue {
  std::string key;
  std::optional<std::string> value;
};

struct FileMetaData {
  std::int32_t version = 0;
  std::vector<SchemaElement> schema;
  std::int64_t num_rows = 0;
  std::vector<RowGroup> row_groups;
  std::vector<KeyValue> key_value_metadata;
  std::optional<std::string> created_by;
  bool encrypted = false;  // an encryption algorithm is declared
};

struct PageHeader {
  PageType type = PageType::DataPage;
  std::int32_t uncompressed_page_size = 0;
  std::int32_t compressed_page_size = 0;
  // Data pages (V1 and V2) and dictionary pages.
  std::int32_t num_values = 0;
  Encoding encoding = Encoding::Plain;
  // V1 data pages.
  Encoding definition_level_encoding = Encoding::Rle;
  Encoding repetition_level_encoding = Encoding::Rle;
  // V2 data pages.
  std::int32_t num_nulls = 0;
  std::int32_t num_rows = 0;
  std::int32_t definition_levels_byte_length = 0;
  std::int32_t repetition_levels_byte_length = 0;
  bool is_compressed = true;
  bool has_type_header = false;  // the header of its page type is present
};

// Decoders of untrusted bytes; the error text says what is wrong.
std::expected<FileMetaData, std::string> decode_file_metadata(std::span<const std::uint8_t> bytes);
// Decodes the page header at the start of `bytes`; `header_size` receives its
// length in bytes.
std::expected<PageHeader, std::string> decode_page_header(std::span<const std::uint8_t> bytes,
                                                          std::size_t& header_size);

// Encoders of what the writer produces.
void encode_file_metadata(const FileMetaData& meta, std::vector<std::uint8_t>& out);
void encode_page_header(const PageHeader& header, std::vector<std::uint8_t>& out);

}  // namespace qx::arrow::parquet
