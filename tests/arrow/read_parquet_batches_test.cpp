// read_parquet_batches: the batch sizes and the three failure forms a user
// sees (IO, Parquet, Arrow), with the reader's own texts for files that are
// too small or not Parquet.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "arrow/parquet_metadata.hpp"
#include "arrow/parquet_reader.hpp"
#include "arrow/parquet_writer.hpp"
#include "fixture_support.hpp"

namespace qx::arrow {
namespace {

// Each test writes small files into its own scratch directory and reads them back through
// read_parquet_batches, which takes a path. SetUp creates the directory before a test body runs
// and TearDown deletes it afterwards, so the paths returned by write hold only within one test.
// One test checks how rows are split into batches, the other checks the kind and text of each
// failure.
class ReadParquetBatches : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run at the same time out of each other's directory.
    dir_ = std::filesystem::temp_directory_path() / ("qx_arrow_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string write(const std::string& name, std::span<const std::uint8_t> bytes) {
    const auto path = dir_ / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a caller can open the path.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }
  std::string write(const std::string& name, std::string_view text) {
    return write(name, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }

  std::filesystem::path dir_;
};

TEST_F(ReadParquetBatches, BatchesHoldAtMost1024RowsInFileOrder) {
  // One size fits in a single batch, one fills it exactly and one spills over: 2500 = 1024 + 1024
  // + 452.
  for (const std::size_t rows : {std::size_t{10}, std::size_t{1024}, std::size_t{2500}}) {
    std::vector<double> x(rows);
    for (std::size_t i = 0; i < rows; ++i) x[i] = static_cast<double>(i);
    const auto path = write("rows.parquet", *write_parquet_bytes(testing::float64_batch({"x"}, {x})));
    auto batches = read_parquet_batches(path);
    ASSERT_TRUE(batches.has_value());
    std::vector<std::size_t> sizes;
    // The counter runs on across batches, so a batch out of order or a repeated row breaks the
    // sequence.
    double next = 0;
    for (const auto& b : *batches) {
      sizes.push_back(b.num_rows());
      const auto values = *b.column(0).values<double>();
      for (const double v : values) EXPECT_EQ(v, next++);
    }
    const std::vector<std::vector<std::size_t>> want = {{10}, {1024}, {1024, 1024, 452}};
    EXPECT_EQ(sizes, want[rows == 10 ? 0 : rows == 1024 ? 1 : 2]);
  }
}

TEST_F(ReadParquetBatches, FailureForms) {
  // A page whose Snappy stream declares another length than its header.
  auto good = *write_parquet_bytes(testing::float64_batch({"x"}, {{1, 2, 3, 4}}));
  std::size_t header_size = 0;
  // The first page header follows the 4-byte magic, and decoding it yields its length, so 4 +
  // header_size is the first byte of the page body.
  ASSERT_TRUE(parquet::decode_page_header(std::span(good).subspan(4), header_size).has_value());
  auto bad_page = good;
  // A Snappy stream opens with its uncompressed length, so this flip changes that length by 8
  // while the page header keeps the old one.
  bad_page[4 + header_size] ^= 0x08;

  // A footer length beyond the file.
  auto long_footer = good;
  // The file ends with a 4-byte little-endian footer length and a 4-byte magic. Setting the two
  // low bytes makes the length at least 65535.
  long_footer[long_footer.size() - 8] = 0xFF;
  long_footer[long_footer.size() - 7] = 0xFF;

  struct Case {
    std::string path;
    ArrowTableError::Kind kind;
    std::string text;  // the whole message, or its start when it ends in "..."
  };
  const std::vector<Case> cases = {
      {(dir_ / "missing.parquet").string(), ArrowTableError::Kind::Io,
       "IO error: cannot read " + (dir_ / "missing.parquet").string() + ": No such file or directory (os error 2)"},
      {write("table.parquet", "a,b\n1,2\n3,4\n"), ArrowTableError::Kind::Parquet,
       "Parquet read/write error: Invalid Parquet file. Corrupt footer"},
      {write("short.parquet", "PAR"), ArrowTableError::Kind::Parquet,
       "Parquet read/write error: Parquet file too small. Size is 3 but need 8"},
      {write("long_footer.parquet", long_footer), ArrowTableError::Kind::Parquet,
       "Parquet read/write error: Parquet file too small. Size is " + std::to_string(good.size()) + " but need ..."},
      {write("bad_page.parquet", bad_page), ArrowTableError::Kind::Arrow,
       "Arrow error: row group 0, column 'x': corrupt Snappy data: it holds ..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = read_parquet_batches(c.path);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), c.kind);
    const std::string text = r.error().to_string();
    // Only the part before the dots is compared, which leaves out the numbers that depend on the
    // encoded file.
    if (c.text.ends_with("...")) {
      EXPECT_TRUE(text.starts_with(c.text.substr(0, c.text.size() - 3))) << text;
    } else {
      EXPECT_EQ(text, c.text);
    }
  }
}

}  // namespace
}  // namespace qx::arrow
