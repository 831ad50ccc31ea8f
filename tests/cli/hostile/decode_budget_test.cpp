// Parquet files whose few bytes decode to far more memory, hand-built:
// a one-value dictionary and one run-length page of 2^31 - 1 (or 1e8)
// values, whose footer row count the chunk can back; a text repeated on
// every row from a dictionary (also as the channel column of an event
// file); and a text page stating 2 GiB. Through
// `churn ingest` and `unbinned-fit` under a 1 GiB address-space limit, the
// row counts are refused before anything is decoded, naming num_rows and
// the file's decode limit; repeated texts are held once, so the files are
// read; a page stating more than the limit is refused before it is inflated.
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../commands/unbinned/unbinned_fixture.hpp"
#include "arrow/parquet_metadata.hpp"
#include "fixture.hpp"
#include "hostile_run.hpp"

namespace qx::cli::testing {
namespace {

namespace fs = std::filesystem;
namespace pq = qx::arrow::parquet;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kBudgetAddressSpace = std::size_t{1} << 30;
constexpr const char* kLimitTail = " bytes may decode to (64 times its size, at least 256 MiB)";

void budget_le32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void budget_varint(Bytes& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}

// One REQUIRED column of a one-row-group file: a dictionary of one value
// (its PLAIN bytes) and one RLE_DICTIONARY page whose every row is that
// value; or, without a dictionary, one PLAIN page of `body`.
struct BudgetColumn {
  std::string name;
  pq::PhysicalType type = pq::PhysicalType::Double;
  Bytes dictionary_value;
  Bytes body{};
  pq::Codec codec = pq::Codec::Uncompressed;
  std::int32_t stated = -1;  // the data page's uncompressed size; -1: its body's
};

BudgetColumn constant(std::string name, double v) {
  Bytes value(8);
  std::memcpy(value.data(), &v, 8);
  return {std::move(name), pq::PhysicalType::Double, value};
}

BudgetColumn repeated_text(std::string name, const std::string& text) {
  Bytes value;
  budget_le32(value, static_cast<std::uint32_t>(text.size()));
  value.insert(value.end(), text.begin(), text.end());
  return {std::move(name), pq::PhysicalType::ByteArray, value};
}

Bytes budget_file(const std::vector<BudgetColumn>& columns, std::int32_t rows) {
  pq::FileMetaData meta;
  meta.version = 1;
  pq::SchemaElement root;
  root.name = "schema";
  root.num_children = static_cast<std::int32_t>(columns.size());
  meta.schema = {root};
  meta.num_rows = rows;
  pq::RowGroup rg;
  rg.num_rows = rows;
  Bytes out = {'P', 'A', 'R', '1'};
  for (const BudgetColumn& c : columns) {
    pq::SchemaElement leaf;
    leaf.name = c.name;
    leaf.type = c.type;
    leaf.repetition = pq::Repetition::Required;
    if (c.type == pq::PhysicalType::ByteArray) {
      leaf.converted_type = pq::ConvertedType::Utf8;
      leaf.logical_type.kind = pq::LogicalType::Kind::String;
    }
    meta.schema.push_back(leaf);

    pq::ColumnMetaData md;
    md.type = c.type;
    md.path_in_schema = {c.name};
    md.num_values = rows;
    md.codec = c.codec;
    const auto start = static_cast<std::int64_t>(out.size());
    Bytes body = c.body;
    pq::PageHeader data;
    data.type = pq::PageType::DataPage;
    data.num_values = rows;
    data.has_type_header = true;
    if (!c.dictionary_value.empty()) {
      pq::PageHeader dict;
      dict.type = pq::PageType::DictionaryPage;
      dict.num_values = 1;
      dict.encoding = pq::Encoding::Plain;
      dict.uncompressed_page_size = dict.compressed_page_size = static_cast<std::int32_t>(c.dictionary_value.size());
      dict.has_type_header = true;
      pq::encode_page_header(dict, out);
      out.insert(out.end(), c.dictionary_value.begin(), c.dictionary_value.end());
      md.dictionary_page_offset = start;
      md.encodings = {pq::Encoding::Plain, pq::Encoding::RleDictionary};
      data.encoding = pq::Encoding::RleDictionary;
      body = {1};  // bit width 1, then one run of `rows` zeros
      budget_varint(body, static_cast<std::uint64_t>(rows) << 1);
      body.push_back(0);
    } else {
      md.encodings = {pq::Encoding::Plain};
      data.encoding = pq::Encoding::Plain;
    }
    data.compressed_page_size = static_cast<std::int32_t>(body.size());
    data.uncompressed_page_size = c.stated >= 0 ? c.stated : static_cast<std::int32_t>(body.size());
    md.data_page_offset = static_cast<std::int64_t>(out.size());
    pq::encode_page_header(data, out);
    out.insert(out.end(), body.begin(), body.end());
    md.total_compressed_size = static_cast<std::int64_t>(out.size()) - start;
    md.total_uncompressed_size = md.total_compressed_size;
    pq::ColumnChunk chunk;
    chunk.file_offset = start;
    chunk.meta_data = md;
    rg.columns.push_back(chunk);
    rg.total_byte_size += md.total_compressed_size;
  }
  meta.row_groups = {rg};
  Bytes footer;
  pq::encode_file_metadata(meta, footer);
  out.insert(out.end(), footer.begin(), footer.end());
  budget_le32(out, static_cast<std::uint32_t>(footer.size()));
  out.insert(out.end(), {'P', 'A', 'R', '1'});
  return out;
}

void budget_write(const fs::path& p, const Bytes& bytes) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                           static_cast<std::streamsize>(bytes.size()));
}

class ParquetDecodeBudget : public UnbinnedDir {
 protected:
  RunResult run(const std::vector<std::string>& args) {
    return run_hostile({with_dir(args, dir_), "/dev/null", kBudgetAddressSpace, 120});
  }
};

// 2^31 - 1 rows in a 3-byte run (16 GiB per Float64 column) and 1e8 rows
// (800 MB) from files of 150 to 250 bytes: refused at once, exit 1, nothing
// written, the row group's num_rows and the limit named.
TEST_F(ParquetDecodeBudget, RowCountsFarBeyondTheFileAreRefused) {
  write("m.yaml", "time_col: t\nevent_col: e\n");
  const std::int32_t most = 2147483647;
  const struct {
    const char* name;
    std::vector<BudgetColumn> columns;
    std::int32_t rows;
    std::vector<std::string> args;
    std::string decoded;  // the decoded size the message gives
  } cases[] = {
      {"churn_2^31-1_rows", {constant("t", 1.0), constant("e", 1.0)}, most,
       {"churn", "ingest", "-i", "{dir}/big.parquet", "-m", "{dir}/m.yaml", "-o", "{dir}/out.json"}, "34359738352"},
      {"churn_1e8_rows", {constant("t", 1.0), constant("e", 1.0)}, 100000000,
       {"churn", "ingest", "-i", "{dir}/big.parquet", "-m", "{dir}/m.yaml", "-o", "{dir}/out.json"}, "1600000000"},
      {"unbinned_fit_2^31-1_rows", {constant("x", 1.0)}, most,
       {"unbinned-fit", "--config", "{dir}/big.json", "--threads", "1", "-o", "{dir}/out.json"}, "17179869176"},
      {"unbinned_fit_1e8_rows", {constant("x", 1.0)}, 100000000,
       {"unbinned-fit", "--config", "{dir}/big.json", "--threads", "1", "-o", "{dir}/out.json"}, "800000000"},
  };
  write_spec("big.json", gauss_exp_spec(path("big.parquet")));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = budget_file(c.columns, c.rows);
    EXPECT_LT(file.size(), 256u);
    budget_write(dir_ / "big.parquet", file);
    const auto before = snapshot(dir_);
    const auto r = run(c.args);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("row group 0 states " + std::to_string(c.rows) +
                         " rows (num_rows), which brings the file's decoded columns to " + c.decoded +
                         " bytes, more than the 268435456 bytes a file of " + std::to_string(file.size()) +
                         kLimitTail),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("out of memory"), std::string::npos) << r.err;
    EXPECT_EQ(tree_changes(before, snapshot(dir_)), "");
  }
}

// A 64 KiB text on each of 100,000 rows (6.5 GB copied per row) and a 1 MiB
// text on each of 2,000 rows (2 GB), both from a dictionary of one value:
// each text is held once, and the group column reads back whole.
TEST_F(ParquetDecodeBudget, RepeatedTextsAreHeldOnce) {
  write("m.yaml", "time_col: t\nevent_col: e\ngroup_col: g\n");
  const struct {
    const char* name;
    std::size_t text_size;
    std::int32_t rows;
  } cases[] = {{"64KiB_x_100000", std::size_t{64} << 10, 100000}, {"1MiB_x_2000", std::size_t{1} << 20, 2000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file =
        budget_file({constant("t", 2.0), constant("e", 1.0), repeated_text("g", std::string(c.text_size, 'q'))}, c.rows);
    EXPECT_LT(file.size(), c.text_size + 1000);
    budget_write(dir_ / "texts.parquet", file);
    const auto r = run({"churn", "ingest", "-i", "{dir}/texts.parquet", "-m", "{dir}/m.yaml", "-o", "{dir}/out.json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string n = std::to_string(c.rows);
    EXPECT_NE(r.err.find("Ingested " + n + " rows (" + n + " events, 0 censored, 0 dropped)"), std::string::npos)
        << r.err;
    std::ifstream in(dir_ / "out.json");
    EXPECT_FALSE(nlohmann::json::parse(in, nullptr, false).is_discarded());
  }
}

// The channel column of an event file: a 1 MiB text on every event's row.
// The rows of the channel are selected with their texts still shared.
TEST_F(ParquetDecodeBudget, RepeatedChannelTextsAreSelectedWithoutCopies) {
  const std::vector<double> x = fit_golden()["events"].get<std::vector<double>>();
  BudgetColumn events{"x", pq::PhysicalType::Double, {}, Bytes(x.size() * 8)};
  std::memcpy(events.body.data(), x.data(), events.body.size());
  const std::string channel(std::size_t{1} << 20, 'q');
  budget_write(dir_ / "channels.parquet",
               budget_file({events, repeated_text("_channel", channel)}, static_cast<std::int32_t>(x.size())));
  nlohmann::json spec = gauss_exp_spec(path("channels.parquet"));
  spec["channels"][0]["data"]["channel"] = channel;
  write_spec("channels.json", spec);
  const auto r = run({"unbinned-fit", "--config", "{dir}/channels.json", "--threads", "1", "-o", "{dir}/fit.json"});
  ASSERT_EQ(r.exit_code, 0) << r.err.substr(0, 2000);
  std::ifstream in(dir_ / "fit.json");
  const auto doc = nlohmann::json::parse(in);
  EXPECT_TRUE(doc["converged"].get<bool>());
}

// A text page that states 2 GiB (GZIP, whose stream states no size of its
// own) in a file of 2 MB is refused before anything is inflated, naming
// uncompressed_page_size and what is left of the limit.
TEST_F(ParquetDecodeBudget, TextPageStatingMoreThanTheLimitIsRefused) {
  write("m.yaml", "time_col: t\nevent_col: e\ngroup_col: g\n");
  // Random bytes, so that the file is as large as the issue's, compressed
  // as they are; the page's value is one text of them.
  Bytes text;
  budget_le32(text, 2u << 20);
  std::uint64_t state = 20261219;
  for (std::size_t i = 0; i < (std::size_t{2} << 20); ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    text.push_back(static_cast<std::uint8_t>('a' + ((state >> 33) % 26)));
  }
  z_stream z{};
  deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  Bytes gz(deflateBound(&z, text.size()) + 32);
  z.next_in = text.data();
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = gz.data();
  z.avail_out = static_cast<uInt>(gz.size());
  deflate(&z, Z_FINISH);
  gz.resize(z.total_out);
  deflateEnd(&z);
  BudgetColumn g{"g", pq::PhysicalType::ByteArray, {}, gz, pq::Codec::Gzip, 2147483647};
  const Bytes file = budget_file({constant("t", 2.0), constant("e", 1.0), g}, 1);
  budget_write(dir_ / "page.parquet", file);
  const auto before = snapshot(dir_);
  const auto r = run({"churn", "ingest", "-i", "{dir}/page.parquet", "-m", "{dir}/m.yaml", "-o", "{dir}/out.json"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("column 'g': page states 2147483647 uncompressed bytes (uncompressed_page_size) for 1 "
                       "values, which with their scratch take 2147483652 bytes, more than the"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(" bytes left of the 268435456 bytes a file of " + std::to_string(file.size()) + kLimitTail),
            std::string::npos)
      << r.err;
  EXPECT_EQ(tree_changes(before, snapshot(dir_)), "");
}

}  // namespace
}  // namespace qx::cli::testing
