// Files written by independent Parquet writers (DuckDB, parquet-wasm over
// apache-arrow tables, hyparquet-writer; see tools/parquet-crosscheck),
// read with our reader and compared with what a reader of the same family
// recorded in fixtures/expected.json: schema, types, nullability, metadata,
// every value and null, and the 1024-row batches. The files that reader
// families refuse to take must fail with the recorded variant and name the
// cause.
#include <gtest/gtest.h>

#include <algorithm>

#include "nlohmann_bridge.hpp"
#include "arrow/parquet_reader.hpp"
#include "core/files.hpp"
#include "core/json/value_reader.hpp"
#include "fixture_support.hpp"

namespace qx::arrow {
namespace {

using testing::compare_values;
using testing::fixture_dir;

nlohmann::json load_expected() {
  auto text = core::read_file_text(fixture_dir() / "expected.json");
  EXPECT_TRUE(text.has_value());
  core::json::Reader reader(*text, core::json::ReaderOptions{});
  core::json::Value value;
  EXPECT_TRUE(core::json::read_json_value(reader, value));
  return core::json::to_nlohmann(value);
}

const char* variant_name(ArrowTableError::Kind k) {
  switch (k) {
    case ArrowTableError::Kind::Parquet:
      return "Parquet";
    case ArrowTableError::Kind::Arrow:
      return "Arrow";
    case ArrowTableError::Kind::Io:
      return "Io";
    default:
      return "other";
  }
}

TEST(PeerFixtures, EveryFixtureReadsAsThePeerReadsIt) {
  const nlohmann::json expected = load_expected();
  ASSERT_GE(expected.size(), 9u);
  for (const auto& [name, want] : expected.items()) {
    SCOPED_TRACE(name);
    auto batches = read_parquet_batches((fixture_dir() / name).string());
    if (want.contains("error")) {
      ASSERT_FALSE(batches.has_value());
      EXPECT_EQ(variant_name(batches.error().kind()), want["error"]["variant"].get<std::string>());
      EXPECT_NE(batches.error().to_string().find(want["error"]["contains"].get<std::string>()), std::string::npos)
          << batches.error().to_string();
      continue;
    }
    ASSERT_TRUE(batches.has_value()) << batches.error().to_string();
    const std::size_t rows = want["num_rows"].get<std::size_t>();

    // Batches of 1024 rows in file order, the last one shorter; none for no rows.
    ASSERT_EQ(batches->size(), (rows + 1023) / 1024);
    for (std::size_t b = 0; b < batches->size(); ++b) {
      EXPECT_EQ((*batches)[b].num_rows(), std::min<std::size_t>(1024, rows - 1024 * b));
    }

    const auto& columns =
        want.contains("columns") ? want["columns"] : expected[want["columns_as"].get<std::string>()]["columns"];
    auto reader_schema = batches->empty() ? nullptr : (*batches)[0].shared_schema();
    if (batches->empty()) {
      // The schema of a file without rows comes from the reader itself.
      reader_schema = ParquetReader::open_file((fixture_dir() / name).string())->schema();
    }
    const Schema& schema = *reader_schema;
    ASSERT_EQ(schema.num_fields(), columns.size());
    auto table = concat_batches(reader_schema, *batches);
    ASSERT_TRUE(table.has_value()) << table.error().message;
    for (std::size_t j = 0; j < columns.size(); ++j) {
      const auto& col = columns[j];
      SCOPED_TRACE(col["name"].get<std::string>());
      EXPECT_EQ(schema.field(j).name, col["name"].get<std::string>());
      EXPECT_EQ(schema.field(j).type.name(), col["type"].get<std::string>());
      EXPECT_EQ(schema.field(j).nullable, col["nullable"].get<bool>());
      if (col["values"].is_null()) {
        // Opaque: carried by length, its values refused.
        EXPECT_EQ(table->column(j).length(), rows);
        EXPECT_FALSE(table->column(j).values<std::int32_t>().has_value());
        continue;
      }
      EXPECT_EQ(compare_values(table->column(j), col["values"]), "");
    }

    std::vector<std::pair<std::string, std::string>> metadata = schema.metadata().entries();
    if (want.value("metadata_order", "") == "sorted") std::sort(metadata.begin(), metadata.end());
    std::vector<std::pair<std::string, std::string>> want_metadata;
    for (const auto& kv : want["metadata"])
      want_metadata.emplace_back(kv[0].get<std::string>(), kv[1].get<std::string>());
    EXPECT_EQ(metadata, want_metadata);
  }
}

}  // namespace
}  // namespace qx::arrow
