// Encoding the footer and page headers the writer produces; see
// parquet_metadata.hpp. Only the fields the writer sets are written.
#include "arrow/parquet_metadata.hpp"
#include "arrow/thrift_compact.hpp"

namespace qx::arrow::parquet {

namespace {

using thrift::ThriftWriter;

// Serialises a footer or a page header as Thrift compact structs into the caller's byte vector.
// The two public functions each set up one writer over that vector and hand it down through the
// helpers, so the order of calls is the order of the bytes. Each struct that is opened must be
// closed, and each list header must be followed by exactly as many elements as it announced.
// Fields go out in ascending id order, enums pass through as their 32-bit integer values, and an
// unset optional leaves its field out.
template <class E>
std::int32_t as_i32(E e) {
  return static_cast<std::int32_t>(e);
}

// A group element has no type and a leaf no child count, and their absence carries meaning:
// build_file_schema takes a missing type as a sign of nesting. Writing a default instead would
// change the schema.
void write_schema_element(ThriftWriter& w, const SchemaElement& e) {
  w.begin_struct();
  if (e.type) w.field_i32(1, as_i32(*e.type));
  if (e.repetition) w.field_i32(3, as_i32(*e.repetition));
  w.field_string(4, e.name);
  if (e.num_children) w.field_i32(5, *e.num_children);
  if (e.converted_type) w.field_i32(6, as_i32(*e.converted_type));
  w.end_struct();
}

// Writes the fields only. The caller must already have opened the struct and must close it
// afterwards, as write_row_group does around field 3.
void write_column_metadata(ThriftWriter& w, const ColumnMetaData& m) {
  w.field_i32(1, as_i32(m.type));
  w.begin_list_field(2, thrift::kI32, m.encodings.size());
  for (const auto e : m.encodings) w.elem_i32(as_i32(e));
  w.begin_list_field(3, thrift::kBinary, m.path_in_schema.size());
  for (const auto& p : m.path_in_schema) w.elem_string(p);
  w.field_i32(4, as_i32(m.codec));
  w.field_i64(5, m.num_values);
  w.field_i64(6, m.total_uncompressed_size);
  w.field_i64(7, m.total_compressed_size);
  w.field_i64(9, m.data_page_offset);
  if (m.dictionary_page_offset) w.field_i64(11, *m.dictionary_page_offset);
}

void write_row_group(ThriftWriter& w, const RowGroup& g) {
  w.begin_struct();
  w.begin_list_field(1, thrift::kStruct, g.columns.size());
  for (const auto& c : g.columns) {
    w.begin_struct();
    if (c.file_path) w.field_string(1, *c.file_path);
    w.field_i64(2, c.file_offset);
    if (c.meta_data) {
      w.begin_struct_field(3);
      write_column_metadata(w, *c.meta_data);
      w.end_struct();
    }
    w.end_struct();
  }
  w.field_i64(2, g.total_byte_size);
  w.field_i64(3, g.num_rows);
  if (g.file_offset) w.field_i64(5, *g.file_offset);
  if (g.total_compressed_size) w.field_i64(6, *g.total_compressed_size);
  if (g.ordinal) w.field_i16(7, *g.ordinal);
  w.end_struct();
}

}  // namespace

void encode_file_metadata(const FileMetaData& meta, std::vector<std::uint8_t>& out) {
  ThriftWriter w(out);
  w.begin_struct();
  w.field_i32(1, meta.version);
  w.begin_list_field(2, thrift::kStruct, meta.schema.size());
  for (const auto& e : meta.schema) write_schema_element(w, e);
  w.field_i64(3, meta.num_rows);
  w.begin_list_field(4, thrift::kStruct, meta.row_groups.size());
  for (const auto& g : meta.row_groups) write_row_group(w, g);
  // An empty list is left out altogether. A key without a value keeps its entry but omits field 2,
  // which keeps it distinct from a key with an empty value.
  if (!meta.key_value_metadata.empty()) {
    w.begin_list_field(5, thrift::kStruct, meta.key_value_metadata.size());
    for (const auto& kv : meta.key_value_metadata) {
      w.begin_struct();
      w.field_string(1, kv.key);
      if (kv.value) w.field_string(2, *kv.value);
      w.end_struct();
    }
  }
  if (meta.created_by) w.field_string(6, *meta.created_by);
  w.end_struct();
}

void encode_page_header(const PageHeader& h, std::vector<std::uint8_t>& out) {
  ThriftWriter w(out);
  w.begin_struct();
  w.field_i32(1, as_i32(h.type));
  w.field_i32(2, h.uncompressed_page_size);
  w.field_i32(3, h.compressed_page_size);
  // The writer emits V1 data pages; dictionary pages are written by tests.
  if (h.type == PageType::DictionaryPage) {
    // A page header carries one type-specific struct: field 7 for a dictionary page, field 5 for a
    // data page. The early return below keeps the second from following the first.
    w.begin_struct_field(7);
    w.field_i32(1, h.num_values);
    w.field_i32(2, as_i32(h.encoding));
    w.end_struct();
    w.end_struct();
    return;
  }
  w.begin_struct_field(5);
  w.field_i32(1, h.num_values);
  w.field_i32(2, as_i32(h.encoding));
  w.field_i32(3, as_i32(h.definition_level_encoding));
  w.field_i32(4, as_i32(h.repetition_level_encoding));
  w.end_struct();
  w.end_struct();
}

}  // namespace qx::arrow::parquet
