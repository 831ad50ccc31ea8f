// Opening a Parquet file and decoding its row groups; see parquet_reader.hpp.
#include "arrow/parquet_reader.hpp"

#include <cstring>

#include "arrow/column_decoder.hpp"
#include "arrow/decode_budget.hpp"
#include "arrow/page_codec.hpp"
#include "arrow/row_capacity.hpp"
#include "core/files.hpp"

namespace qx::arrow {

namespace {

using namespace parquet;

// Checks a Parquet file's footer and turns its row groups into record batches. open() locates the
// footer from the last eight bytes, decodes it, builds the columns and schema, then puts the row
// groups through the chunk, row-count and budget checks. read_batches() relies on those checks: it
// dereferences chunk metadata and slices the file's bytes without testing them again. It decodes
// one column at a time across all row groups, joins the columns into one table and cuts that into
// batches. The bytes are borrowed unless open_file() has given the reader a share in their
// ownership.
constexpr std::size_t kFooterTail = 8;  // footer length + magic

std::unexpected<ArrowTableError> parquet_fail(std::string message) {
  return std::unexpected(ArrowTableError::parquet(ParquetError{std::move(message)}));
}

// Used once decoding has begun, while parquet_fail covers what open() refuses. The choice of
// helper is what tells a caller whether the footer or the page data was at fault.
std::unexpected<ArrowTableError> arrow_fail(std::string message) {
  return std::unexpected(ArrowTableError::arrow(ArrowError{std::move(message)}));
}

bool encoding_supported(Encoding e) {
  // BIT_PACKED is listed by some writers for level streams they never write;
  // a page that does use it is refused when it is decoded.
  return e == Encoding::Plain || e == Encoding::PlainDictionary || e == Encoding::Rle || e == Encoding::RleDictionary ||
         e == Encoding::BitPacked || e == Encoding::ByteStreamSplit;
}

// The byte range of a column chunk: from its dictionary page (when it has
// one) or first data page, total_compressed_size bytes long.
struct ChunkRange {
  std::uint64_t start = 0;
  std::uint64_t size = 0;
};

// The dictionary offset counts only when it is positive and lies before the data page. With data
// at 200, a dictionary offset of 4 gives a start of 4, while 0 or 300 leaves it at 200. The casts
// need values that are not negative, which check_chunk_range establishes before it calls this.
ChunkRange chunk_range(const ColumnMetaData& m) {
  std::int64_t start = m.data_page_offset;
  if (m.dictionary_page_offset && *m.dictionary_page_offset > 0 && *m.dictionary_page_offset < start) {
    start = *m.dictionary_page_offset;
  }
  return {static_cast<std::uint64_t>(start), static_cast<std::uint64_t>(m.total_compressed_size)};
}

std::string chunk_where(const ColumnDescriptor& c, std::size_t group) {
  return "column '" + c.name + "' in row group " + std::to_string(group);
}

// The byte range of a chunk in this file: sizes not negative, the range
// inside the file's data.
std::optional<std::string> check_chunk_range(const ColumnMetaData& m, const std::string& where,
                                             std::uint64_t data_end) {
  // Must come before chunk_range, whose casts would turn -1 into 2^64 - 1.
  if (m.data_page_offset < 0 || m.total_compressed_size < 0 || m.num_values < 0) {
    return where + " has a negative offset or size";
  }
  const ChunkRange r = chunk_range(m);
  // The first four bytes of a Parquet file are its magic, so no chunk starts there. The start is
  // compared with data_end before the subtraction, which therefore cannot wrap. With data_end 1000
  // and start 900, a size of 100 passes and 101 fails.
  if (r.start < 4 || r.start > data_end || r.size > data_end - r.start) {
    return where + " lies outside the file's data (bytes " + std::to_string(r.start) + " to " +
           std::to_string(r.start + r.size) + " of " + std::to_string(data_end) + ")";
  }
  return std::nullopt;
}

std::optional<std::string> check_chunk(const ColumnDescriptor& c, const ColumnChunk& chunk, std::size_t group,
                                       std::uint64_t data_end) {
  const std::string where = chunk_where(c, group);
  // Encryption is tested ahead of missing metadata, because an encrypted chunk may have none in
  // the clear and would otherwise be reported for the wrong reason.
  if (chunk.encrypted) return where + " is encrypted; encrypted columns are not supported";
  // Offsets of such a chunk refer to the other file, so checking them against this one's data
  // would mean nothing.
  if (chunk.file_path) return where + " lives in another file (" + *chunk.file_path + "); that is not supported";
  if (!chunk.meta_data) return where + " has no column metadata";
  const ColumnMetaData& m = *chunk.meta_data;
  // The decoder is built from the schema's column descriptor, so a chunk storing another physical
  // type would have its bytes read in the wrong form.
  if (m.type != c.physical) {
    return where + " holds " + physical_type_name(m.type) + " values, but the schema says " +
           physical_type_name(c.physical);
  }
  if (!codec_supported(m.codec)) {
    return where + " is compressed with " + codec_name(m.codec) + "; only UNCOMPRESSED, SNAPPY, GZIP, BROTLI, ZSTD and LZ4_RAW are supported";
  }
  for (const Encoding e : m.encodings) {
    if (!encoding_supported(e)) return where + " uses encoding " + encoding_name(e) + ", which is not supported";
  }
  return check_chunk_range(m, where, data_end);
}

// The row group's num_rows against what its column chunks can hold, before
// anything is sized from it: each chunk in this file must be able to hold
// them (an opaque column's pages are never decoded, so its bytes are all
// that backs its length), and rows need at least one such chunk.
std::optional<std::string> check_row_count(const std::vector<ColumnDescriptor>& columns, const RowGroup& rg,
                                           std::size_t group, std::uint64_t data_end) {
  // The cast below needs a count that is not negative, and the loop needs one chunk per column.
  // open() checks both before calling.
  if (rg.num_rows == 0) return std::nullopt;
  const auto rows = static_cast<std::uint64_t>(rg.num_rows);
  bool backed = false;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const ColumnChunk& chunk = rg.columns[i];
    const std::string where = chunk_where(columns[i], group);
    if (!chunk.meta_data) {
      if (chunk.encrypted) continue;  // its metadata is encrypted; other chunks bound the rows
      return where + " has no column metadata";
    }
    // Such a chunk takes no bytes from this file, so it can neither bound the rows nor back them.
    // Only opaque columns get this far, since check_chunk has already refused the others.
    if (chunk.file_path) continue;
    if (auto err = check_chunk_range(*chunk.meta_data, where, data_end)) return err;
    const RowCapacity most = most_rows(columns[i], *chunk.meta_data);
    if (rows > most.rows) {
      return "row group " + std::to_string(group) + " states " + std::to_string(rows) + " rows (num_rows), more than " +
             "column '" + columns[i].name + "' can hold: its chunk of " +
             std::to_string(chunk.meta_data->total_compressed_size) + " bytes holds at most " +
             std::to_string(most.rows) +
             (std::string_view(most.bound) == "values" ? " values of " + physical_type_name(columns[i].physical)
                                                       : " values in its pages");
    }
    backed = true;
  }
  // Reached when the schema has no columns, or when every chunk was skipped as encrypted or
  // external. Without this, a tiny file could state a huge row count that nothing had tested.
  if (!backed) {
    return "row group " + std::to_string(group) + " states " + std::to_string(rows) +
           " rows (num_rows), but has no column chunk in the file to hold them";
  }
  return std::nullopt;
}

// Bits a decoded row of `c` takes in memory: its value (a text as its index
// into the column's shared texts) and, for an OPTIONAL column, its validity.
std::uint64_t decoded_row_bits(const ColumnDescriptor& c) {
  std::uint64_t bits = 0;
  switch (c.type.kind()) {
    case TypeKind::Boolean:
      bits = 1;
      break;
    case TypeKind::Utf8:
    case TypeKind::LargeUtf8:
    case TypeKind::Dictionary:
      bits = 32;
      break;
    default:
      bits = 8 * static_cast<std::uint64_t>(c.type.fixed_width());
      break;
  }
  return bits + (c.optional ? 1 : 0);
}

// The rows of every decoded column against the decode budget, before any is
// decoded; the row group whose num_rows first breaks it is named.
std::expected<std::uint64_t, std::string> decoded_row_bytes(const std::vector<ColumnDescriptor>& columns,
                                                            const FileMetaData& meta, std::uint64_t file_size) {
  std::uint64_t bits_per_row = 0;
  for (const ColumnDescriptor& c : columns) {
    if (c.decoded()) bits_per_row += decoded_row_bits(c);
  }
  const DecodeBudget budget(file_size);
  std::uint64_t rows = 0;
  for (std::size_t g = 0; g < meta.row_groups.size(); ++g) {
    rows += static_cast<std::uint64_t>(meta.row_groups[g].num_rows);  // the total was checked against INT64_MAX
    // rows < 2^63 and bits_per_row is small, so the product fits 128 bits.
    const unsigned __int128 bytes = (static_cast<unsigned __int128>(rows) * bits_per_row + 7) / 8;
    if (bytes > budget.limit()) {
      // std::to_string has no 128-bit overload, so a figure that does not fit 64 bits is described
      // instead of being cut short.
      const std::string size = bytes >> 64 ? "more than 2^64" : std::to_string(static_cast<std::uint64_t>(bytes));
      return std::unexpected("row group " + std::to_string(g) + " states " +
                             std::to_string(meta.row_groups[g].num_rows) +
                             " rows (num_rows), which brings the file's decoded columns to " + size +
                             " bytes, more than " + budget.limit_text());
    }
  }
  return static_cast<std::uint64_t>((static_cast<unsigned __int128>(rows) * bits_per_row + 7) / 8);
}

}  // namespace

ParquetResult<ParquetReader> ParquetReader::open(std::span<const std::uint8_t> bytes) {
  const std::size_t size = bytes.size();
  if (size < kFooterTail) {
    return parquet_fail("Parquet file too small. Size is " + std::to_string(size) + " but need " +
                        std::to_string(kFooterTail));
  }
  const std::uint8_t* tail = bytes.data() + size - kFooterTail;
  // An encrypted footer ends in its own magic. Testing for it first gives a clearer message than
  // calling the footer corrupt.
  if (std::memcmp(tail + 4, "PARE", 4) == 0) {
    return parquet_fail("Parquet file has an encrypted footer; encrypted files are not supported");
  }
  if (std::memcmp(tail + 4, "PAR1", 4) != 0) return parquet_fail("Invalid Parquet file. Corrupt footer");
  std::uint32_t footer_len;
  // Copied with memcpy because the tail may sit at any alignment.
  std::memcpy(&footer_len, tail, 4);
  // Widened to 64 bits so that adding the tail cannot wrap for a length close to 2^32.
  if (static_cast<std::uint64_t>(footer_len) + kFooterTail > size) {
    return parquet_fail("Parquet file too small. Size is " + std::to_string(size) + " but need " +
                        std::to_string(static_cast<std::uint64_t>(footer_len) + kFooterTail));
  }
  // Also the end of the column data, passed as data_end to the chunk checks. A file of 100 bytes
  // with a footer length of 60 puts the footer at bytes 32 to 91 and leaves chunks the bytes
  // before 32.
  const std::size_t footer_start = size - kFooterTail - footer_len;

  ParquetReader r;
  r.bytes_ = bytes;
  auto meta = decode_file_metadata(bytes.subspan(footer_start, footer_len));
  if (!meta) return parquet_fail("Invalid Parquet file. Corrupt metadata: " + meta.error());
  r.meta_ = std::move(*meta);
  if (r.meta_.encrypted) return parquet_fail("encrypted Parquet files are not supported");

  auto file_schema = build_file_schema(r.meta_);
  if (!file_schema) return parquet_fail(file_schema.error());
  r.columns_ = std::move(file_schema->columns);
  r.schema_ = std::make_shared<const Schema>(std::move(file_schema->schema));

  std::uint64_t rows = 0;
  for (std::size_t g = 0; g < r.meta_.row_groups.size(); ++g) {
    const RowGroup& rg = r.meta_.row_groups[g];
    if (rg.num_rows < 0) return parquet_fail("row group " + std::to_string(g) + " has a negative row count");
    // The checks below and read_batches() pair chunks with columns by position, so the counts must
    // agree before either list is indexed.
    if (rg.columns.size() != r.columns_.size()) {
      return parquet_fail("row group " + std::to_string(g) + " has " + std::to_string(rg.columns.size()) +
                          " column chunks, but the schema has " + std::to_string(r.columns_.size()) + " columns");
    }
    for (std::size_t i = 0; i < r.columns_.size(); ++i) {
      // An opaque column may use a codec or encoding that cannot be decoded, as its pages are not
      // read. check_row_count still looks at its byte range when the group has rows.
      if (!r.columns_[i].decoded()) continue;
      if (auto err = check_chunk(r.columns_[i], rg.columns[i], g, footer_start)) return parquet_fail(*err);
    }
    if (auto err = check_row_count(r.columns_, rg, g, footer_start)) return parquet_fail(*err);
    rows += static_cast<std::uint64_t>(rg.num_rows);
    // Tested after each addition: both operands are at most INT64_MAX, so the unsigned sum cannot
    // wrap before it is compared.
    if (rows > static_cast<std::uint64_t>(INT64_MAX)) return parquet_fail("the row groups hold too many rows");
  }
  r.num_rows_ = static_cast<std::int64_t>(rows);
  auto decoded = decoded_row_bytes(r.columns_, r.meta_, size);
  if (!decoded) return parquet_fail(decoded.error());
  r.decoded_row_bytes_ = *decoded;
  return r;
}

ParquetResult<std::vector<RecordBatch>> ParquetReader::read_batches(std::size_t batch_size) const {
  const auto total = static_cast<std::size_t>(num_rows_);
  std::vector<Array> columns;
  columns.reserve(columns_.size());
  DecodeBudget budget(bytes_.size());
  budget.take(decoded_row_bytes_);  // fits: open() checked it
  // Each pass appends exactly one array, opaque or decoded. That keeps columns.size() equal to the
  // index of the current column, which the chunk lookup below depends on.
  for (const ColumnDescriptor& c : columns_) {
    if (!c.decoded()) {
      columns.push_back(Array::opaque(c.type, total));
      continue;
    }
    // One decoder serves all row groups of the column, so finish() is called only after the last
    // chunk has been read.
    ColumnDecoder decoder(c, budget);
    for (std::size_t g = 0; g < meta_.row_groups.size(); ++g) {
      const RowGroup& rg = meta_.row_groups[g];
      const ColumnMetaData& m = *rg.columns[columns.size()].meta_data;
      const ChunkRange range = chunk_range(m);
      // subspan does no bounds check of its own. The range is known to fit because open() ran
      // check_chunk on every decoded column.
      auto ok = decoder.read_chunk(bytes_.subspan(range.start, range.size), m.codec, rg.num_rows);
      if (!ok) return arrow_fail("row group " + std::to_string(g) + ", " + ok.error());
    }
    columns.push_back(decoder.finish());
  }
  auto table = RecordBatch::make(schema_, std::move(columns), total);
  if (!table) return arrow_fail(table.error().message);

  std::vector<RecordBatch> batches;
  // A zero size would divide by zero below and leave the loop without progress.
  if (batch_size == 0) batch_size = kDefaultBatchSize;
  // Rounds up for a short last batch: 2500 rows at 1024 give three batches of 1024, 1024 and 452.
  batches.reserve((total + batch_size - 1) / batch_size);
  for (std::size_t off = 0; off < total; off += batch_size) {
    batches.push_back(table->slice(off, std::min(batch_size, total - off)));
  }
  return batches;
}

ParquetResult<ParquetReader> ParquetReader::open_file(const std::string& path, core::ReadSource source) {
  auto bytes = core::read_file_bytes(path, core::kMaxDocumentBytes, source);
  if (!bytes) {
    // Other read errors have no I/O payload, so their text is wrapped in one. Callers then see the
    // same variant for any file that could not be read.
    if (const auto* io = bytes.error().as_io()) return std::unexpected(ArrowTableError::io(*io));
    return std::unexpected(ArrowTableError::io(core::IoError{bytes.error().payload_text()}));
  }
  // The bytes go on the heap before open() takes a span over them. Moving the shared pointer into
  // the reader afterwards does not move the vector, so the span stays valid for as long as the
  // reader holds it.
  auto owned = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
  auto reader = open(*owned);
  if (!reader) return std::unexpected(reader.error());
  reader->owned_ = std::move(owned);
  return reader;
}

ParquetResult<std::vector<RecordBatch>> read_parquet_batches(const std::string& path) {
  auto reader = ParquetReader::open_file(path);
  if (!reader) return std::unexpected(reader.error());
  return reader->read_batches(kDefaultBatchSize);
}

}  // namespace qx::arrow
