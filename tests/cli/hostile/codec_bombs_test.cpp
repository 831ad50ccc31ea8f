// Parquet pages whose compressed bytes lie about their size, made from files
// of the project's own writer: a ZSTD frame that declares 2 GiB, ZSTD and
// BROTLI streams that expand far beyond the page header's uncompressed size,
// and a page header that states far more than its values can fill. Through
// `churn ingest` and `unbinned-fit` under a 1 GiB address-space limit, each
// is refused as corrupt, exit code 1, before anything of the claimed size is
// allocated, and nothing is written.
#include <brotli/encode.h>
#include <lz4.h>
#include <zlib.h>
#include <zstd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../commands/unbinned/unbinned_fixture.hpp"
#include "arrow/parquet_metadata.hpp"
#include "arrow/parquet_writer.hpp"
#include "arrow/record_batch.hpp"
#include "fixture.hpp"
#include "hostile_run.hpp"

namespace qx::cli::testing {
namespace {

namespace fs = std::filesystem;
namespace pq = qx::arrow::parquet;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kOneGiB = std::size_t{1} << 30;

std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void put_le32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

Bytes read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path& p, const Bytes& bytes) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                           static_cast<std::streamsize>(bytes.size()));
}

// A page to put in place of a column chunk's one data page: its codec, its
// compressed bytes and the uncompressed size its header states; with `rows`,
// the page's value count and the first row group's row count as well.
struct Page {
  pq::Codec codec;
  Bytes body;
  std::int64_t stated;
  std::optional<std::int64_t> rows = std::nullopt;
};

// The file again with column `column` of the first row group replaced by
// `page` (a file of the project's writer: one data page per chunk).
Bytes with_page(const Bytes& file, std::size_t column, const Page& page) {
  const std::uint32_t footer_size = le32(file.data() + file.size() - 8);
  auto meta = pq::decode_file_metadata(std::span(file).subspan(file.size() - 8 - footer_size, footer_size));
  EXPECT_TRUE(meta.has_value());
  Bytes out = {'P', 'A', 'R', '1'};
  for (std::size_t g = 0; g < meta->row_groups.size(); ++g) {
    pq::RowGroup& rg = meta->row_groups[g];
    rg.file_offset = static_cast<std::int64_t>(out.size());
    std::int64_t group_size = 0;
    for (std::size_t j = 0; j < rg.columns.size(); ++j) {
      pq::ColumnMetaData& md = *rg.columns[j].meta_data;
      const auto chunk = std::span(file).subspan(static_cast<std::size_t>(md.data_page_offset),
                                                 static_cast<std::size_t>(md.total_compressed_size));
      std::size_t header_size = 0;
      auto h = pq::decode_page_header(chunk, header_size);
      EXPECT_TRUE(h.has_value());
      Bytes body(chunk.begin() + static_cast<std::ptrdiff_t>(header_size),
                 chunk.begin() + static_cast<std::ptrdiff_t>(header_size + h->compressed_page_size));
      if (g == 0 && j == column) {
        md.codec = page.codec;
        body = page.body;
        h->compressed_page_size = static_cast<std::int32_t>(body.size());
        h->uncompressed_page_size = static_cast<std::int32_t>(page.stated);
        if (page.rows) {
          h->num_values = static_cast<std::int32_t>(*page.rows);
          md.num_values = *page.rows;
          meta->num_rows += *page.rows - rg.num_rows;
          rg.num_rows = *page.rows;
        }
      }
      Bytes header;
      pq::encode_page_header(*h, header);
      md.data_page_offset = static_cast<std::int64_t>(out.size());
      rg.columns[j].file_offset = md.data_page_offset;
      md.total_compressed_size = static_cast<std::int64_t>(header.size() + body.size());
      md.total_uncompressed_size = static_cast<std::int64_t>(header.size()) + h->uncompressed_page_size;
      group_size += md.total_compressed_size;
      out.insert(out.end(), header.begin(), header.end());
      out.insert(out.end(), body.begin(), body.end());
    }
    rg.total_compressed_size = group_size;
  }
  Bytes footer;
  pq::encode_file_metadata(*meta, footer);
  out.insert(out.end(), footer.begin(), footer.end());
  put_le32(out, static_cast<std::uint32_t>(footer.size()));
  out.insert(out.end(), {'P', 'A', 'R', '1'});
  return out;
}

// A ZSTD frame that declares `declared` bytes of content and holds one RLE
// block of 1000 zeros.
Bytes zstd_frame_declaring(std::uint64_t declared) {
  Bytes out = {0x28, 0xB5, 0x2F, 0xFD, 0xE0};  // magic; single segment, 8-byte content size
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(declared >> (8 * i)));
  const std::uint32_t block = 1u | (1u << 1) | (1000u << 3);  // last block, RLE, 1000 bytes
  out.insert(out.end(), {static_cast<std::uint8_t>(block), static_cast<std::uint8_t>(block >> 8),
                         static_cast<std::uint8_t>(block >> 16), 0x00});
  return out;
}

// `n` zero bytes compressed as a stream that states no content size.
Bytes zstd_zeros(std::size_t n) {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  Bytes out(1 << 20);
  ZSTD_outBuffer o{out.data(), out.size(), 0};
  const Bytes zeros(1 << 20, 0);
  for (std::size_t done = 0; done < n; done += zeros.size()) {
    ZSTD_inBuffer in{zeros.data(), zeros.size(), 0};
    while (in.pos < in.size) ZSTD_compressStream2(c, &o, &in, ZSTD_e_continue);
  }
  ZSTD_inBuffer none{nullptr, 0, 0};
  while (ZSTD_compressStream2(c, &o, &none, ZSTD_e_end) != 0) {
  }
  ZSTD_freeCCtx(c);
  out.resize(o.pos);
  return out;
}

Bytes brotli_zeros(std::size_t n) {
  BrotliEncoderState* s = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
  BrotliEncoderSetParameter(s, BROTLI_PARAM_QUALITY, 1);
  Bytes out;
  const Bytes zeros(1 << 20, 0);
  std::uint8_t buf[1 << 16];
  const auto drain = [&](BrotliEncoderOperation op, const std::uint8_t* data, std::size_t size) {
    std::size_t avail_in = size;
    const std::uint8_t* next_in = data;
    do {
      std::size_t avail_out = sizeof buf;
      std::uint8_t* next_out = buf;
      BrotliEncoderCompressStream(s, op, &avail_in, &next_in, &avail_out, &next_out, nullptr);
      out.insert(out.end(), buf, next_out);
    } while (avail_in > 0 || BrotliEncoderHasMoreOutput(s) ||
             (op == BROTLI_OPERATION_FINISH && !BrotliEncoderIsFinished(s)));
  };
  for (std::size_t done = 0; done < n; done += zeros.size()) drain(BROTLI_OPERATION_PROCESS, zeros.data(), zeros.size());
  drain(BROTLI_OPERATION_FINISH, nullptr, 0);
  BrotliEncoderDestroyInstance(s);
  return out;
}

Bytes random_bytes(std::size_t n) {
  std::mt19937_64 gen(20261219);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(gen());
  return out;
}

Bytes gzip_of(const Bytes& in) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, in.size()) + 32);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Bytes lz4_of(const Bytes& in) {
  Bytes out(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(in.size()))));
  const int n = LZ4_compress_default(reinterpret_cast<const char*>(in.data()), reinterpret_cast<char*>(out.data()),
                                     static_cast<int>(in.size()), static_cast<int>(out.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

Bytes brotli_of(const Bytes& in) {
  std::size_t n = BrotliEncoderMaxCompressedSize(in.size());
  Bytes out(n);
  BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, in.size(), in.data(), &n, out.data());
  out.resize(n);
  return out;
}

class CodecBombs : public UnbinnedDir {
 protected:
  RunResult run(const std::vector<std::string>& args) {
    return run_hostile({with_dir(args, dir_), "/dev/null", kOneGiB, 120});
  }
};

TEST_F(CodecBombs, PagesThatLieAboutTheirSizeAreRefusedAsCorrupt) {
  // 20 rows of two Float64 columns: a time and an event flag.
  constexpr std::size_t kRows = 20;
  std::vector<double> t(kRows), e(kRows);
  for (std::size_t i = 0; i < kRows; ++i) {
    t[i] = 1.0 + static_cast<double>(i);
    e[i] = static_cast<double>(i % 2);
  }
  auto schema = std::make_shared<const arrow::Schema>(
      std::vector<arrow::Field>{{"t", arrow::DataType::float64(), false}, {"e", arrow::DataType::float64(), false}},
      arrow::Metadata{});
  auto batch = arrow::RecordBatch::make(schema, {arrow::Array::from_values(t), arrow::Array::from_values(e)}, kRows);
  ASSERT_TRUE(batch.has_value());
  auto file = arrow::write_parquet_bytes(*batch);
  ASSERT_TRUE(file.has_value());
  write("m.yaml", "time_col: t\nevent_col: e\n");
  write_bytes(dir_ / "good.parquet", *file);
  const auto good = run({"churn", "ingest", "-i", "{dir}/good.parquet", "-m", "{dir}/m.yaml"});
  ASSERT_EQ(good.exit_code, 0) << good.err;

  Bytes plain(kRows * 8);
  std::memcpy(plain.data(), t.data(), plain.size());
  const auto size = static_cast<std::int64_t>(plain.size());
  const std::int64_t two_gib = std::int64_t{1} << 31;
  const struct {
    const char* name;
    Page page;
    std::string error;  // after "Error: " and the file's context
  } cases[] = {
      {"zstd_frame_declares_2GiB", {pq::Codec::Zstd, zstd_frame_declaring(std::uint64_t{1} << 31), size},
       "corrupt ZSTD data: its frame holds 2147483648 bytes, the page header states 160"},
      {"zstd_stream_expands_past_the_page", {pq::Codec::Zstd, zstd_zeros(std::size_t{64} << 20), size},
       "corrupt ZSTD data: it holds more than 65536 bytes, the page header states 160"},
      {"brotli_stream_expands_past_the_page", {pq::Codec::Brotli, brotli_zeros(std::size_t{64} << 20), size},
       "corrupt BROTLI data: it holds more than 65536 bytes, the page header states 160"},
      {"page_states_2GiB_for_20_values", {pq::Codec::Brotli, brotli_of(plain), two_gib - 1},
       "corrupt page: it states 2147483647 uncompressed bytes for 20 values of 8 bytes"},
      {"zstd_page_and_frame_state_2GiB", {pq::Codec::Zstd, zstd_frame_declaring(two_gib - 1), two_gib - 1},
       "corrupt page: it states 2147483647 uncompressed bytes for 20 values of 8 bytes"},
      {"brotli_stream_shorter_than_the_page", {pq::Codec::Brotli, brotli_of(Bytes(100, 0)), size},
       "corrupt BROTLI data: it holds 100 bytes, the page header states 160"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bomb = with_page(*file, 0, c.page);
    EXPECT_LT(bomb.size(), std::size_t{64} << 10) << "the hostile file itself is small";
    write_bytes(dir_ / "bomb.parquet", bomb);
    const auto before = snapshot(dir_);
    const auto r = run({"churn", "ingest", "-i", "{dir}/bomb.parquet", "-m", "{dir}/m.yaml", "-o", "{dir}/out.json"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("column 't': " + c.error), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("out of memory"), std::string::npos) << r.err;
    EXPECT_EQ(tree_changes(before, snapshot(dir_)), "");
  }

  // GZIP and LZ4_RAW pages state no size of their own; the densest expansion
  // of the format lets a few MB state hundreds of MB. Their output grows as
  // it is decoded, so random bytes fail at once and a sound stream that ends
  // short is found short, neither having taken the stated size. Both columns
  // state the rows, as the footer's row count must be backed by each; the
  // rows fit the file's decode budget (64 times its size). With 2^28 - 1
  // rows (2 GiB a page) they would decode to 4 GiB, and the file is refused
  // before any page is inflated.
  constexpr std::int64_t kGzipRows = std::int64_t{1} << 23;
  constexpr std::int64_t kLz4Rows = std::int64_t{1} << 25;
  constexpr std::int64_t kManyRows = (std::int64_t{1} << 28) - 1;
  const Bytes random_2mb = random_bytes(std::size_t{2} << 20);
  const Bytes random_9mb = random_bytes(std::size_t{9} << 20);
  const struct {
    const char* name;
    Page page;
    std::string error;
  } growing[] = {
      {"gzip_random_body_states_64MiB", {pq::Codec::Gzip, random_2mb, kGzipRows * 8, kGzipRows},
       "column 't': corrupt GZIP data"},
      {"gzip_stream_of_2MB_states_64MiB", {pq::Codec::Gzip, gzip_of(random_2mb), kGzipRows * 8, kGzipRows},
       "column 't': corrupt GZIP data: it holds 2097152 bytes, the page header states 67108864"},
      {"lz4_random_body_states_256MiB", {pq::Codec::Lz4Raw, random_9mb, kLz4Rows * 8, kLz4Rows},
       "column 't': corrupt LZ4_RAW data"},
      {"lz4_block_of_9MB_states_256MiB", {pq::Codec::Lz4Raw, lz4_of(random_9mb), kLz4Rows * 8, kLz4Rows},
       "column 't': corrupt LZ4_RAW data: it holds 9437184 bytes, the page header states 268435456"},
      {"gzip_stream_of_2MB_states_2GiB", {pq::Codec::Gzip, gzip_of(random_2mb), kManyRows * 8, kManyRows},
       "row group 0 states 268435455 rows (num_rows), which brings the file's decoded columns to 4294967280 bytes, "
       "more than the "},
  };
  for (const auto& c : growing) {
    SCOPED_TRACE(c.name);
    write_bytes(dir_ / "bomb.parquet", with_page(with_page(*file, 0, c.page), 1, c.page));
    const auto before = snapshot(dir_);
    const auto r = run({"churn", "ingest", "-i", "{dir}/bomb.parquet", "-m", "{dir}/m.yaml", "-o", "{dir}/out.json"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("out of memory"), std::string::npos) << r.err;
    EXPECT_EQ(tree_changes(before, snapshot(dir_)), "");
  }

  // The event file of an unbinned fit, written by the program itself.
  const Bytes events = read_bytes(dir_ / "events.parquet");
  const std::size_t n_events = fit_golden()["events"].size();
  write_bytes(dir_ / "events.parquet",
              with_page(events, 0, {pq::Codec::Zstd, zstd_frame_declaring(std::uint64_t{1} << 31),
                                    static_cast<std::int64_t>(n_events * 8)}));
  write_spec("spec.json", gauss_exp_spec(path("events.parquet")));
  const auto before = snapshot(dir_);
  const auto r = run({"unbinned-fit", "--config", "{dir}/spec.json", "--threads", "1", "-o", "{dir}/fit.json"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("corrupt ZSTD data: its frame holds 2147483648 bytes, the page header states " +
                       std::to_string(n_events * 8)),
            std::string::npos)
      << r.err;
  EXPECT_EQ(tree_changes(before, snapshot(dir_)), "");
}

}  // namespace
}  // namespace qx::cli::testing

namespace qx::cli::testing {
namespace {

// A footer of one REQUIRED column of `type` over a 20-byte chunk, its row
// group stating `rows` rows.
Bytes footer_only_file(pq::PhysicalType type, std::int64_t rows, std::vector<pq::Encoding> encodings) {
  pq::FileMetaData meta;
  meta.version = 1;
  pq::SchemaElement root;
  root.name = "schema";
  root.num_children = 1;
  pq::SchemaElement leaf;
  leaf.name = "ts";
  leaf.type = type;
  leaf.repetition = pq::Repetition::Required;
  meta.schema = {root, leaf};
  meta.num_rows = rows;
  pq::ColumnMetaData md;
  md.type = type;
  md.encodings = std::move(encodings);
  md.path_in_schema = {"ts"};
  md.num_values = rows;
  md.total_uncompressed_size = std::int64_t{1} << 40;
  md.total_compressed_size = 20;
  md.data_page_offset = 4;
  pq::ColumnChunk chunk;
  chunk.file_offset = 4;
  chunk.meta_data = md;
  pq::RowGroup rg;
  rg.columns = {chunk};
  rg.num_rows = rows;
  rg.total_byte_size = 20;
  meta.row_groups = {rg};
  Bytes out = {'P', 'A', 'R', '1'};
  out.resize(out.size() + 20, 0);
  Bytes footer;
  pq::encode_file_metadata(meta, footer);
  out.insert(out.end(), footer.begin(), footer.end());
  put_le32(out, static_cast<std::uint32_t>(footer.size()));
  out.insert(out.end(), {'P', 'A', 'R', '1'});
  return out;
}

// The footer's row count is held to what the column chunks can hold before
// anything is sized from it, also for a column whose values are never
// decoded (INT96): a file of about 110 bytes stating 2^35 rows is refused
// at once, naming the field, instead of running out of memory.
TEST_F(CodecBombs, RowCountsBeyondWhatTheChunksHoldAreRefused) {
  write("m.yaml", "time_col: t\nevent_col: e\n");
  const std::int64_t huge = std::int64_t{1} << 35;
  const struct {
    const char* name;
    Bytes file;
    std::string error;
  } cases[] = {
      {"int96_plain", footer_only_file(pq::PhysicalType::Int96, huge, {pq::Encoding::Plain, pq::Encoding::Rle}),
       "row group 0 states 34359738368 rows (num_rows), more than column 'ts' can hold: its chunk of 20 bytes "
       "holds at most 1 values of INT96"},
      {"int96_dictionary", footer_only_file(pq::PhysicalType::Int96, huge, {pq::Encoding::RleDictionary}),
       "row group 0 states 34359738368 rows (num_rows), more than column 'ts' can hold: its chunk of 20 bytes "
       "holds at most 2147483647 values in its pages"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_LT(c.file.size(), 200u);
    write_bytes(dir_ / "rows.parquet", c.file);
    const auto before = snapshot(dir_);
    const auto started = std::chrono::steady_clock::now();
    const auto r = run({"churn", "ingest", "-i", "{dir}/rows.parquet", "-m", "{dir}/m.yaml", "-o", "{dir}/out.json"});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << "refused before any work";
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("out of memory"), std::string::npos) << r.err;
    EXPECT_EQ(tree_changes(before, snapshot(dir_)), "");
  }
  // As many rows as the chunk can hold pass the check (and fail later, on
  // the columns the command needs).
  write_bytes(dir_ / "rows.parquet", footer_only_file(pq::PhysicalType::Int96, 1, {pq::Encoding::Plain}));
  const auto r = run({"churn", "ingest", "-i", "{dir}/rows.parquet", "-m", "{dir}/m.yaml", "-o", "{dir}/out.json"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.find("num_rows"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace qx::cli::testing
