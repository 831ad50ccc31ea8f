// Damaged files: footers edited field by field give the error that names the
// fault; every truncated prefix of every fixture fails cleanly; single bit
// flips anywhere in the footers (and across the pages) never crash. The
// asan/ program runs these again under AddressSanitizer.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "arrow/arrow_schema_ipc.hpp"
#include "arrow/parquet_reader.hpp"
#include "arrow/parquet_writer.hpp"
#include "fixture_support.hpp"

namespace qx::arrow {
namespace {

using parquet::FileMetaData;

// Valid Parquet files are damaged in memory and read again through read_bytes, which returns a
// failure to open and a failure to decode as the same kind of result. The footer tests use
// with_footer to change one fact in the metadata and expect a particular message or type. The
// other tests go through the fixtures, take their offsets from positions, and cut the file or flip
// a bit there. The helpers rely on the file's last 8 bytes being the footer length and the magic,
// so they need files of at least that size.
ParquetResult<std::vector<RecordBatch>> read_bytes(std::span<const std::uint8_t> bytes) {
  auto reader = ParquetReader::open(bytes);
  if (!reader) return std::unexpected(reader.error());
  return reader->read_batches();
}

// Precondition: the file holds at least 8 bytes, otherwise the offset wraps around. The length is
// copied out with memcpy because it may lie at an unaligned address.
std::uint32_t footer_length(const std::vector<std::uint8_t>& file) {
  std::uint32_t len;
  std::memcpy(&len, file.data() + file.size() - 8, 4);
  return len;
}

// The file with its footer decoded, edited and encoded again.
std::vector<std::uint8_t> with_footer(const std::vector<std::uint8_t>& file,
                                      const std::function<void(FileMetaData&)>& edit) {
  const std::uint32_t len = footer_length(file);
  // The footer ends just before the 8-byte tail, so a 1000-byte file with a 200-byte footer has
  // its footer at 792.
  const std::size_t start = file.size() - 8 - len;
  auto meta = *parquet::decode_file_metadata(std::span(file).subspan(start, len));
  edit(meta);
  // The bytes before the footer are kept as they are, so the page offsets stored in the metadata
  // still point at the same pages.
  std::vector<std::uint8_t> out(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(start));
  std::vector<std::uint8_t> footer;
  parquet::encode_file_metadata(meta, footer);
  out.insert(out.end(), footer.begin(), footer.end());
  // An edit can make the footer longer or shorter, so the length is taken from the new encoding
  // and not from the old tail.
  const auto n = static_cast<std::uint32_t>(footer.size());
  out.resize(out.size() + 4);
  std::memcpy(out.data() + out.size() - 4, &n, 4);
  out.insert(out.end(), {'P', 'A', 'R', '1'});
  return out;
}

TEST(DamagedFooter, EachFaultGivesAnErrorNamingIt) {
  const auto base = *write_parquet_bytes(testing::float64_batch({"x"}, {{1, 2, 3, 4}}));
  // The untouched file has to read first, so that each later refusal can be put down to the edit.
  ASSERT_TRUE(read_bytes(base).has_value());
  auto meta_of = [](FileMetaData& m) -> parquet::ColumnMetaData& { return *m.row_groups[0].columns[0].meta_data; };
  using K = ArrowTableError::Kind;
  struct Case {
    const char* fault;
    std::function<void(FileMetaData&)> edit;
    K kind;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"codec", [&](FileMetaData& m) { meta_of(m).codec = parquet::Codec::Lzo; }, K::Parquet,
       "column 'x' in row group 0 is compressed with LZO; only UNCOMPRESSED, SNAPPY, GZIP, BROTLI, ZSTD and LZ4_RAW "
       "are supported"},
      {"encoding", [&](FileMetaData& m) { meta_of(m).encodings.push_back(parquet::Encoding::DeltaByteArray); },
       K::Parquet, "column 'x' in row group 0 uses encoding DELTA_BYTE_ARRAY, which is not supported"},
      {"physical type", [&](FileMetaData& m) { meta_of(m).type = parquet::PhysicalType::Int64; }, K::Parquet,
       "column 'x' in row group 0 holds INT64 values, but the schema says DOUBLE"},
      {"offset", [&](FileMetaData& m) { meta_of(m).data_page_offset = 1 << 20; }, K::Parquet,
       "column 'x' in row group 0 lies outside the file's data"},
      {"other file", [&](FileMetaData& m) { m.row_groups[0].columns[0].file_path = "other.parquet"; }, K::Parquet,
       "column 'x' in row group 0 lives in another file (other.parquet); that is not supported"},
      {"nested",
       [](FileMetaData& m) {
         // The schema is a flat list in depth-first order: element 0 is the root and element 1 is
         // column x. A group has a child count and no physical type, and its child comes right
         // after it, so appending one element is enough to nest x.
         m.schema[1].num_children = 1;
         m.schema[1].type.reset();
         parquet::SchemaElement child;
         child.name = "inner";
         child.type = parquet::PhysicalType::Double;
         child.repetition = parquet::Repetition::Required;
         m.schema.push_back(child);
       },
       K::Parquet, "column 'x' is nested; nested columns are not supported"},
      {"repeated", [](FileMetaData& m) { m.schema[1].repetition = parquet::Repetition::Repeated; }, K::Parquet,
       "column 'x' is repeated; nested columns are not supported"},
      {"embedded schema", [](FileMetaData& m) { m.key_value_metadata[0].value = "%%%"; }, K::Parquet,
       "cannot decode the embedded Arrow schema (ARROW:schema): the value is not valid base64"},
      {"embedded field count",
       [](FileMetaData& m) {
         // The first metadata entry carries the embedded Arrow schema. Replacing it with a valid
         // two-field schema gets past the decoding and leaves the field count as the fault.
         m.key_value_metadata[0].value =
             *encode_arrow_schema(Schema({{"x", DataType::float64(), false}, {"y", DataType::float64(), false}}));
       },
       K::Parquet, "the embedded Arrow schema (ARROW:schema) has 2 fields, but the file has 1 columns"},
      {"more rows than pages", [](FileMetaData& m) { m.row_groups[0].num_rows = 5; }, K::Arrow,
       "row group 0, column 'x': column chunk ends after 4 of 5 values"},
      {"fewer rows than pages", [](FileMetaData& m) { m.row_groups[0].num_rows = 3; }, K::Arrow,
       "row group 0, column 'x': page holds 4 values, more than the 3 rows left in its row group"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    // Every case starts from the same unedited base, so faults do not add up from one case to the
    // next.
    const auto r = read_bytes(with_footer(base, c.edit));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), c.kind);
    // The cause is the message without the "Parquet read/write error" or "Arrow error" prefix. A
    // missing cause becomes an empty string, which fails the prefix check below.
    const std::string text = r.error().cause().value_or("");
    EXPECT_TRUE(text.starts_with(c.text)) << text;
  }

  auto encrypted = base;
  // PARE in place of PAR1 is the format's mark for an encrypted footer. The length before it stays
  // as it was.
  std::memcpy(encrypted.data() + encrypted.size() - 4, "PARE", 4);
  EXPECT_EQ(read_bytes(encrypted).error().to_string(),
            "Parquet read/write error: Parquet file has an encrypted footer; encrypted files are not supported");
}

TEST(DamagedFooter, AnEmbeddedTypeThatCannotDescribeTheColumnIsIgnored) {
  const auto base = *write_parquet_bytes(testing::float64_batch({"x"}, {{1, 2}}));
  const auto file = with_footer(base, [](FileMetaData& m) {
    // The embedded schema decodes and has the right number of fields, but it calls a column of
    // doubles utf8. The file must still open, with the type taken from the Parquet column, whereas
    // a wrong field count is an error.
    m.key_value_metadata[0].value = *encode_arrow_schema(Schema({{"x", DataType::utf8(), false}}));
  });
  auto reader = ParquetReader::open(file);
  ASSERT_TRUE(reader.has_value());
  EXPECT_EQ(reader->schema()->field(0).type, DataType::float64());
}

std::vector<std::filesystem::path> all_fixtures() {
  std::vector<std::filesystem::path> out;
  for (const auto& dir : {testing::fixture_dir(), testing::fixture_dir() / "ours"}) {
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      if (e.path().extension() == ".parquet") out.push_back(e.path());
    }
  }
  // Directory iteration has no fixed order, so sorting makes each run visit the files in the same
  // sequence.
  std::sort(out.begin(), out.end());
  return out;
}

// Positions to damage: every byte of a small file; in a larger one every
// `footer_stride`-th byte of the footer and every `body_stride`-th of the rest.
std::vector<std::size_t> positions(const std::vector<std::uint8_t>& file, std::size_t footer_stride,
                                   std::size_t body_stride) {
  std::vector<std::size_t> out;
  // The minimum keeps a footer length larger than the file from wrapping the subtraction: 5000
  // bytes with a stated length of 9999 give 5000 - 8 - 4992 = 0, so the whole file counts as
  // footer.
  const std::size_t footer_start = file.size() - 8 - std::min<std::size_t>(footer_length(file), file.size() - 8);
  for (std::size_t i = 0; i < file.size(); ++i) {
    const std::size_t stride = i >= footer_start ? footer_stride : body_stride;
    // The stride applies to the offset in the file, not to the distance from the footer's start.
    // With a body stride of 241, offsets 0, 241, 482 and so on are taken.
    if (file.size() <= 4096 || i % stride == 0) out.push_back(i);
  }
  return out;
}

TEST(DamagedFiles, EveryTruncatedPrefixFails) {
  for (const auto& path : all_fixtures()) {
    SCOPED_TRACE(path.filename().string());
    const auto file = testing::file_bytes(path);
    // Both footer_length and positions read the 8-byte tail, so a shorter file has to stop the
    // test here.
    ASSERT_GT(file.size(), 8u);
    // Each position serves as a prefix length. Positions start at 0 and stay below the file size,
    // so the empty prefix is tried and the complete file is not.
    for (const std::size_t n : positions(file, 1, 97)) {
      const auto r = read_bytes(std::span(file).first(n));
      ASSERT_FALSE(r.has_value()) << "prefix of " << n << " bytes";
    }
  }
}

TEST(DamagedFiles, BitFlipsNeverCrash) {
  std::size_t runs = 0, refused = 0;
  for (const auto& path : all_fixtures()) {
    SCOPED_TRACE(path.filename().string());
    auto file = testing::file_bytes(path);
    // The positions are computed once, from the intact file, so a flip in the footer length cannot
    // move the later ones.
    for (const std::size_t i : positions(file, 3, 241)) {
      // The bit follows from the offset: byte 10 has bit 2 flipped, a mask of 0x04. Strides 3 and
      // 241 share no factor with 8, so successive positions go through all eight bits.
      const auto bit = static_cast<std::uint8_t>(1u << (i % 8));
      file[i] ^= bit;
      const auto r = read_bytes(file);
      ++runs;
      if (!r.has_value()) ++refused;
      // A second XOR with the same mask restores the byte, so each run sees exactly one flipped
      // bit.
      file[i] ^= bit;
    }
  }
  // Most flips land in structure the reader checks.
  EXPECT_GT(refused, runs / 4) << refused << " of " << runs << " damaged files refused";
}

TEST(DamagedFiles, DataCutShortUnderAnIntactFooterNeverCrashes) {
  for (const auto& path : all_fixtures()) {
    SCOPED_TRACE(path.filename().string());
    const auto file = testing::file_bytes(path);
    const std::size_t footer_start = file.size() - 8 - footer_length(file);
    for (const std::size_t n : positions(file, 1, 173)) {
      // Positions come in ascending order, and from the footer's start onwards there is no data
      // left to cut.
      if (n >= footer_start) break;
      std::vector<std::uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
      // The footer is joined on unchanged, so its offsets still describe the full data: with a
      // footer at 1000 and n = 173, 827 bytes are gone. The result is ignored because the test
      // only asks that the read returns.
      cut.insert(cut.end(), file.begin() + static_cast<std::ptrdiff_t>(footer_start), file.end());
      (void)read_bytes(cut);
    }
  }
}

}  // namespace
}  // namespace qx::arrow
