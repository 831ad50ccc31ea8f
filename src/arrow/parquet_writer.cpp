// Writing Float64 tables as Parquet; see parquet_writer.hpp.
#include "arrow/parquet_writer.hpp"

#include <cstring>
#include <ostream>
#include <sstream>

#include "arrow/arrow_schema_ipc.hpp"
#include "arrow/page_codec.hpp"
#include "arrow/rle_hybrid.hpp"

namespace qx::arrow {

namespace {

using namespace parquet;

// Streams batches out front to back without seeking and keeps the metadata in memory until the
// footer. open() checks the schema and writes the leading magic, write() checks a batch, has
// write_column() emit one chunk per column and records the row group, and close() turns the
// recorded groups into the footer. Every byte goes through put(), which advances offset_, the
// source of the file positions in the metadata. Once closed_ is set, write() and close() fail.
constexpr std::size_t kPageValues = (1u << 20) / sizeof(double);  // 1 MiB of values per page
constexpr const char* kCreatedBy = "tarvelin version " TARVELIN_VERSION_TEXT;
constexpr std::uint8_t kMagic[4] = {'P', 'A', 'R', '1'};

std::unexpected<ArrowTableError> parquet_writer_fail(std::string message) {
  return std::unexpected(ArrowTableError::parquet(ParquetError{std::move(message)}));
}

}  // namespace

ParquetResult<ParquetWriter> ParquetWriter::open(std::ostream& out, std::shared_ptr<const Schema> schema) {
  for (const Field& f : schema->fields()) {
    if (f.type.kind() != TypeKind::Float64) {
      return parquet_writer_fail("column '" + f.name + "' has type " + f.type.name() +
                                 "; the Parquet writer writes Float64 columns only");
    }
  }
  // Encoding the schema can fail too, so it happens before the first byte is written: a refused
  // schema leaves the stream untouched.
  auto embedded = encode_arrow_schema(*schema);
  if (!embedded) return parquet_writer_fail(embedded.error());
  ParquetWriter w;
  w.out_ = &out;
  w.schema_ = std::move(schema);
  w.embedded_schema_ = std::move(*embedded);
  // Moves offset_ to 4, so the first page of the file starts at position 4.
  if (auto ok = w.put(kMagic, 4); !ok) return std::unexpected(ok.error());
  return w;
}

// Checks the stream after each write and advances offset_ only on success. Bytes written around
// this method would make the recorded positions wrong.
ParquetResult<void> ParquetWriter::put(const std::uint8_t* data, std::size_t size) {
  out_->write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!*out_) return std::unexpected(ArrowTableError::io(core::IoError{"failed to write to the output stream"}));
  offset_ += size;
  return {};
}

// Relies on write() having checked that the column is Float64 and has rows. Pages are built,
// compressed and written one by one, reusing the same buffers.
ParquetResult<ColumnChunk> ParquetWriter::write_column(const Field& field, const Array& column) {
  const auto values = *column.values<double>();
  const std::size_t rows = column.length();
  ColumnMetaData m;
  m.type = PhysicalType::Double;
  m.encodings = {Encoding::Plain, Encoding::Rle};
  m.path_in_schema = {field.name};
  m.codec = Codec::Snappy;
  m.num_values = static_cast<std::int64_t>(rows);
  // Taken before the first put(), so it is the position of the first page's header.
  m.data_page_offset = static_cast<std::int64_t>(offset_);

  std::vector<std::uint8_t> body;
  std::vector<std::uint8_t> levels;
  Values<std::uint8_t> compressed;  // sized by the codec, so never zeroed
  std::vector<std::uint8_t> header;
  // 300000 rows give pages of 131072, 131072 and 37856 values.
  for (std::size_t start = 0; start < rows; start += kPageValues) {
    const std::size_t n = std::min(kPageValues, rows - start);
    // A non-nullable column is compressed straight from the array's memory; for a nullable one
    // this view is replaced by `body` below.
    std::span<const std::uint8_t> page(reinterpret_cast<const std::uint8_t*>(values.data() + start),
                                       n * sizeof(double));
    if (field.nullable) {
      // [levels length][levels][present values]
      std::vector<std::uint8_t> defined(n);
      for (std::size_t i = 0; i < n; ++i) defined[i] = column.is_valid(start + i) ? 1 : 0;
      levels.clear();
      rle_encode(defined, 1, levels);
      // Room for the length of the levels, filled in once they are encoded. The rows 1.5, null,
      // 2.5 have levels 1, 0, 1, which encode to 2 bytes, so the body is 4 + 2 + 16 = 22 bytes.
      body.assign(4, 0);
      const auto len = static_cast<std::uint32_t>(levels.size());
      std::memcpy(body.data(), &len, 4);
      body.insert(body.end(), levels.begin(), levels.end());
      for (std::size_t i = 0; i < n; ++i) {
        if (!defined[i]) continue;
        const auto* p = reinterpret_cast<const std::uint8_t*>(&values[start + i]);
        body.insert(body.end(), p, p + sizeof(double));
      }
      page = body;
    }
    compressed.clear();
    snappy_compress_append(page, compressed);
    PageHeader h;
    h.type = PageType::DataPage;
    h.uncompressed_page_size = static_cast<std::int32_t>(page.size());
    h.compressed_page_size = static_cast<std::int32_t>(compressed.size());
    // Counts rows, nulls included, although a null stores no value in the page.
    h.num_values = static_cast<std::int32_t>(n);
    h.encoding = Encoding::Plain;
    h.definition_level_encoding = Encoding::Rle;
    h.repetition_level_encoding = Encoding::Rle;
    header.clear();
    encode_page_header(h, header);
    if (auto ok = put(header.data(), header.size()); !ok) return std::unexpected(ok.error());
    if (auto ok = put(compressed.data(), compressed.size()); !ok) return std::unexpected(ok.error());
    // The chunk totals include the page headers, unlike the two sizes inside each header.
    m.total_uncompressed_size += static_cast<std::int64_t>(header.size() + page.size());
    m.total_compressed_size += static_cast<std::int64_t>(header.size() + compressed.size());
  }
  ColumnChunk chunk;
  chunk.file_offset = m.data_page_offset;
  chunk.meta_data = std::move(m);
  return chunk;
}

// Runs every check on the batch before writing, so a rejected batch adds no bytes and the writer
// can take another one.
ParquetResult<void> ParquetWriter::write(const RecordBatch& batch) {
  if (closed_) return parquet_writer_fail("the Parquet writer is closed");
  const Schema& s = *schema_;
  if (batch.num_columns() != s.num_fields()) {
    return parquet_writer_fail("the batch has " + std::to_string(batch.num_columns()) + " columns, the file's schema " +
                               std::to_string(s.num_fields()));
  }
  for (std::size_t i = 0; i < s.num_fields(); ++i) {
    if (!(batch.column(i).type() == s.field(i).type)) {
      return parquet_writer_fail("column '" + s.field(i).name + "' of the batch has type " +
                                 batch.column(i).type().name() + ", the file's schema " + s.field(i).type.name());
    }
    if (!s.field(i).nullable && batch.column(i).null_count() > 0) {
      return parquet_writer_fail("column '" + s.field(i).name + "' is not nullable but holds nulls");
    }
  }
  if (batch.num_rows() == 0) return {};
  RowGroup g;
  g.num_rows = static_cast<std::int64_t>(batch.num_rows());
  g.file_offset = static_cast<std::int64_t>(offset_);
  // Must hold a value before the loop adds to it through the dereference.
  g.total_compressed_size = 0;
  g.ordinal = static_cast<std::int16_t>(row_groups_.size());
  for (std::size_t i = 0; i < s.num_fields(); ++i) {
    auto chunk = write_column(s.field(i), batch.column(i));
    if (!chunk) return std::unexpected(chunk.error());
    g.total_byte_size += chunk->meta_data->total_uncompressed_size;
    *g.total_compressed_size += chunk->meta_data->total_compressed_size;
    g.columns.push_back(std::move(*chunk));
  }
  num_rows_ += g.num_rows;
  // Recorded only after all its chunks are written, so the footer lists no partly written group.
  row_groups_.push_back(std::move(g));
  return {};
}

ParquetResult<void> ParquetWriter::close() {
  if (closed_) return parquet_writer_fail("the Parquet writer is closed");
  // Set before anything is written, so a close() that fails cannot be repeated and append a second
  // footer.
  closed_ = true;
  FileMetaData meta;
  meta.version = 1;
  // The schema is stored as a flat list, the root with its child count followed by the leaves: 3
  // fields give 4 elements.
  SchemaElement root;
  root.name = "schema";
  root.num_children = static_cast<std::int32_t>(schema_->num_fields());
  meta.schema.push_back(root);
  for (const Field& f : schema_->fields()) {
    SchemaElement leaf;
    leaf.type = PhysicalType::Double;
    leaf.repetition = f.nullable ? Repetition::Optional : Repetition::Required;
    leaf.name = f.name;
    meta.schema.push_back(std::move(leaf));
  }
  meta.num_rows = num_rows_;
  meta.row_groups = std::move(row_groups_);
  meta.key_value_metadata.push_back(KeyValue{std::string(kArrowSchemaKey), embedded_schema_});
  meta.created_by = kCreatedBy;

  std::vector<std::uint8_t> footer;
  encode_file_metadata(meta, footer);
  // Measured before the trailer is added, as it covers the metadata alone. A reader starts from
  // the last 8 bytes, this length and the magic, and steps back by the length to find the
  // metadata.
  const auto len = static_cast<std::uint32_t>(footer.size());
  footer.resize(footer.size() + 4);
  std::memcpy(footer.data() + footer.size() - 4, &len, 4);
  footer.insert(footer.end(), kMagic, kMagic + 4);
  if (auto ok = put(footer.data(), footer.size()); !ok) return ok;
  // The stream may buffer, so a failed write can first show up here.
  out_->flush();
  if (!*out_) return std::unexpected(ArrowTableError::io(core::IoError{"failed to flush the output stream"}));
  return {};
}

ParquetResult<std::vector<std::uint8_t>> write_parquet_bytes(const RecordBatch& batch) {
  std::ostringstream out;
  auto writer = ParquetWriter::open(out, batch.shared_schema());
  if (!writer) return std::unexpected(writer.error());
  if (auto ok = writer->write(batch); !ok) return std::unexpected(ok.error());
  if (auto ok = writer->close(); !ok) return std::unexpected(ok.error());
  const std::string s = std::move(out).str();
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

}  // namespace qx::arrow
