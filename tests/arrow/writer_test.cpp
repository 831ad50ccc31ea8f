// The Parquet writer: round trips through our reader (values bit for bit,
// nulls, nullable flags, metadata order, several pages and row groups), the
// footer it writes, byte-stable output, files without rows, and its errors.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <sstream>
#include <streambuf>

#include "arrow/arrow_schema_ipc.hpp"
#include "arrow/parquet_reader.hpp"
#include "arrow/parquet_writer.hpp"
#include "fixture_support.hpp"

namespace qx::arrow {
namespace {

using testing::float64_batch;

// Reads back a whole file written by write_parquet_bytes as one batch.
struct ReadBack {
  // The raw file is kept beside the decoded table because page offsets in meta count from its
  // first byte, so a test can decode a page header itself.
  std::vector<std::uint8_t> bytes;
  std::shared_ptr<const Schema> schema;
  RecordBatch table;
  parquet::FileMetaData meta;
};

// Writes the batch, opens the result and joins all batches read into one table, so that tests
// index rows without regard to page or row group borders. The checks are EXPECT because gtest's
// ASSERT macros return without a value, which a function with a result cannot do.
ReadBack round_trip(const RecordBatch& batch) {
  ReadBack r;
  auto bytes = write_parquet_bytes(batch);
  EXPECT_TRUE(bytes.has_value()) << bytes.error().to_string();
  r.bytes = std::move(*bytes);
  auto reader = ParquetReader::open(r.bytes);
  EXPECT_TRUE(reader.has_value()) << reader.error().to_string();
  r.schema = reader->schema();
  r.meta = reader->metadata();
  auto batches = reader->read_batches();
  EXPECT_TRUE(batches.has_value()) << batches.error().to_string();
  r.table = *concat_batches(r.schema, *batches);
  return r;
}

TEST(ParquetWriter, RoundTripsEveryDoubleBitForBit) {
  const double inf = std::numeric_limits<double>::infinity();
  // Values that a plain comparison or a conversion could blur: the two zeros differ only in the
  // sign bit, and -1e-310 and denorm_min are subnormal.
  std::vector<double> special = {0.0,
                                 -0.0,
                                 1.5,
                                 -1e-310,
                                 std::numeric_limits<double>::denorm_min(),
                                 std::numeric_limits<double>::max(),
                                 inf,
                                 -inf,
                                 std::numeric_limits<double>::quiet_NaN(),
                                 6.02214076e23};
  // More rows than one page holds, so the column spans several pages.
  std::vector<double> many(300'000);
  // Sine values vary from row to row, so a misplaced or repeated page shows up as a mismatch. At 8
  // bytes each the column holds 2,400,000 bytes of values.
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = std::sin(static_cast<double>(i)) * 1e3;
  for (const auto& values : {special, many}) {
    const RecordBatch batch = float64_batch({"x"}, {values});
    const ReadBack r = round_trip(batch);
    const auto got = *r.table.column(0).values<double>();
    ASSERT_EQ(got.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      // Compared as integers because == on doubles would accept -0.0 for 0.0 and would reject a
      // NaN that came back unchanged.
      ASSERT_EQ(std::bit_cast<std::uint64_t>(got[i]), std::bit_cast<std::uint64_t>(values[i])) << i;
    }
  }
}

TEST(ParquetWriter, KeepsNullsNullableFlagsAndMetadataOrder) {
  // The keys stand in descending order, so code that sorted them on the way would return them
  // reversed.
  const Metadata metadata{{"tarvelin.schema_version", "tarvelin_unbinned_events_v1"},
                          {"tarvelin.observables", R"([{"name":"mass","bounds":[100.0,150.0]}])"},
                          {"a-late-key", "first written"}};
  std::vector<double> w(2000);
  std::vector<bool> valid(2000);
  for (std::size_t i = 0; i < w.size(); ++i) {
    w[i] = 0.5 * static_cast<double>(i);
    // Mixes scattered nulls with a long run: i % 7 == 3 clears rows 3, 10, 17 and so on, while
    // rows 100 to 130 are 31 nulls in a row. Null positions are thus tested both as short
    // alternating stretches and as one solid block.
    valid[i] = i % 7 != 3 && (i < 100 || i > 130);
  }
  auto schema = std::make_shared<const Schema>(
      std::vector<Field>{{"mass", DataType::float64(), false}, {"w", DataType::float64(), true}}, metadata);
  std::vector<double> mass(2000, 125.0);
  const RecordBatch batch = *RecordBatch::make(schema, {Array::from_values(mass), Array::from_values(w, valid)});
  const ReadBack r = round_trip(batch);
  EXPECT_EQ(*r.schema, *schema);
  const Array& col = r.table.column(1);
  for (std::size_t i = 0; i < w.size(); ++i) {
    ASSERT_EQ(col.is_valid(i), valid[i]) << i;
    // The value stored under a null carries no meaning, so only valid rows are compared.
    if (valid[i]) {
      ASSERT_EQ((*col.values<double>())[i], w[i]) << i;
    }
  }
}

TEST(ParquetWriter, WritesOnlyTheEmbeddedSchemaAndSnappyV1Pages) {
  const RecordBatch batch = float64_batch({"x", "_weight"}, {{1, 2, 3}, {0.5, 0.5, 1}}, Metadata{{"k", "v"}});
  const ReadBack r = round_trip(batch);
  ASSERT_EQ(r.meta.key_value_metadata.size(), 1u);
  // The batch's own pair k=v must not appear as a footer entry of its own; it travels inside the
  // embedded schema, which the comparison with batch.schema() below checks.
  EXPECT_EQ(r.meta.key_value_metadata[0].key, "ARROW:schema");
  const auto embedded = decode_arrow_schema(*r.meta.key_value_metadata[0].value);
  ASSERT_TRUE(embedded.has_value()) << embedded.error();
  EXPECT_EQ(*embedded, batch.schema());
  ASSERT_EQ(r.meta.row_groups.size(), 1u);
  for (const auto& chunk : r.meta.row_groups[0].columns) {
    EXPECT_EQ(chunk.meta_data->codec, parquet::Codec::Snappy);
    std::size_t header_size = 0;
    // The page header sits at data_page_offset, directly before the page's data, so decoding
    // starts there. DataPage is the version 1 page type; version 2 has a type of its own.
    const auto page = parquet::decode_page_header(
        std::span(r.bytes).subspan(static_cast<std::size_t>(chunk.meta_data->data_page_offset)), header_size);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->type, parquet::PageType::DataPage);
    EXPECT_EQ(page->encoding, parquet::Encoding::Plain);
  }
}

TEST(ParquetWriter, SameTableGivesSameBytes) {
  // Two batches built separately from equal content, so the bytes may depend on neither object
  // identity nor anything that changes between two calls.
  const RecordBatch a = float64_batch({"x"}, {{1, 2, 3}}, Metadata{{"k", "v"}});
  const RecordBatch b = float64_batch({"x"}, {{1, 2, 3}}, Metadata{{"k", "v"}});
  EXPECT_EQ(*write_parquet_bytes(a), *write_parquet_bytes(b));
}

TEST(ParquetWriter, ZeroRowsGiveAValidFileWithSchemaAndMetadata) {
  const RecordBatch batch = float64_batch({"x", "y"}, {{}, {}}, Metadata{{"k", "v"}});
  const ReadBack r = round_trip(batch);
  // No rows means no row group at all, not one with zero rows; schema and metadata then come from
  // the footer alone.
  EXPECT_EQ(r.meta.row_groups.size(), 0u);
  EXPECT_EQ(r.meta.num_rows, 0);
  EXPECT_EQ(*r.schema, batch.schema());
  EXPECT_EQ(r.table.num_rows(), 0u);
}

TEST(ParquetWriter, EachBatchIsOneRowGroup) {
  // This batch only supplies the schema; its row is never written.
  auto schema = float64_batch({"x"}, {{1}}).shared_schema();
  std::ostringstream out;
  auto w = ParquetWriter::open(out, schema);
  ASSERT_TRUE(w.has_value());
  ASSERT_TRUE(w->write(float64_batch({"x"}, {{1, 2}})).has_value());
  // An empty batch is accepted but adds no row group, which is why three writes give two groups
  // below.
  ASSERT_TRUE(w->write(float64_batch({"x"}, {{}})).has_value());
  ASSERT_TRUE(w->write(float64_batch({"x"}, {{3, 4, 5}})).has_value());
  ASSERT_TRUE(w->close().has_value());
  // The bytes are taken after close() because a Parquet file ends with its footer, without which a
  // reader cannot open it.
  const std::string s = out.str();
  const std::vector<std::uint8_t> bytes(s.begin(), s.end());
  auto reader = ParquetReader::open(bytes);
  ASSERT_TRUE(reader.has_value());
  ASSERT_EQ(reader->metadata().row_groups.size(), 2u);
  auto batches = reader->read_batches();
  // The reader hands back both row groups as one batch, with rows in the order written.
  ASSERT_EQ(batches->size(), 1u);
  const auto x = *(*batches)[0].column(0).values<double>();
  EXPECT_EQ(std::vector<double>(x.begin(), x.end()), (std::vector<double>{1, 2, 3, 4, 5}));
  // A closed writer refuses further batches with an error.
  EXPECT_FALSE(w->write(float64_batch({"x"}, {{1}})).has_value());
}

// A stream buffer that refuses every write.
struct FailingBuffer : std::streambuf {
  // With no put area set, each single character goes through overflow() and blocks go through
  // xsputn(). Both must report failure, so that the stream turns bad whichever way the writer uses
  // it.
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST(ParquetWriter, Errors) {
  // The column type is checked in open(), before any batch is given.
  auto ints = std::make_shared<const Schema>(std::vector<Field>{{"n", DataType::int64(), false}});
  std::ostringstream out;
  auto refused = ParquetWriter::open(out, ints);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(),
            "Parquet read/write error: column 'n' has type Int64; the Parquet writer writes Float64 columns only");

  FailingBuffer failing;
  std::ostream broken(&failing);
  // The failure already surfaces in open(), without a write() or close(), and has the kind Io, not
  // Parquet.
  auto io = ParquetWriter::open(broken, float64_batch({"x"}, {{1}}).shared_schema());
  ASSERT_FALSE(io.has_value());
  EXPECT_EQ(io.error().kind(), ArrowTableError::Kind::Io);
  EXPECT_EQ(io.error().to_string(), "IO error: failed to write to the output stream");

  auto w = ParquetWriter::open(out, float64_batch({"x"}, {{1}}).shared_schema());
  // A batch must match the schema given to open(): here two columns meet a writer opened for x
  // alone.
  auto mismatch = w->write(float64_batch({"x", "y"}, {{1}, {2}}));
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().kind(), ArrowTableError::Kind::Parquet);
}

}  // namespace
}  // namespace qx::arrow
