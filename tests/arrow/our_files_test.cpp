// Event-style tables written by our writer into fixtures/ours/: with and
// without weights, without rows, with non-ASCII column names and with
// infinite bounds; and one table with nullable columns holding nulls. The committed files must equal what the writer
// produces now, byte for byte, and fixtures/ours/tables.json (what the files hold) must equal the tables. The peers
// read the committed files (tools/parquet-crosscheck/check_ours.mjs).
//
// To regenerate after an intended change: TARVELIN_UPDATE_FIXTURES=1.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "nlohmann_bridge.hpp"
#include "arrow/parquet_writer.hpp"
#include "core/files.hpp"
#include "core/json/writer.hpp"
#include "fixture_support.hpp"

namespace qx::arrow {
namespace {

struct Observable {
  std::string name;
  double low;
  double high;
};

struct OurTable {
  std::string file;
  std::vector<Observable> observables;
  std::vector<std::vector<double>> columns;  // one per observable, then weights when present
  bool weighted = false;
  std::vector<bool> valid_first = {};  // when set: every field nullable, nulls in the first column where false
};

// The metadata an event file carries: the schema version and the observables
// as compact JSON, a non-finite bound as null.
Metadata event_metadata(const std::vector<Observable>& observables) {
  std::string json = "[";
  for (std::size_t i = 0; i < observables.size(); ++i) {
    if (i > 0) json += ",";
    json += "{\"name\":";
    core::json::append_json_string(json, observables[i].name);
    json += ",\"bounds\":[";
    core::json::append_json_f64(json, observables[i].low);
    json += ",";
    core::json::append_json_f64(json, observables[i].high);
    json += "]}";
  }
  json += "]";
  return Metadata{{"tarvelin.schema_version", "tarvelin_unbinned_events_v1"}, {"tarvelin.observables", json}};
}

std::vector<double> column(std::size_t n, double (*f)(std::size_t)) {
  std::vector<double> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = f(i);
  return v;
}

std::vector<OurTable> our_tables() {
  const double inf = std::numeric_limits<double>::infinity();
  const double pi = 3.141592653589793;
  return {
      {"events_weighted.parquet",
       {{"mass", 100.0, 150.0}, {"pt", 0.0, 500.0}},
       {column(1500, [](std::size_t i) { return 100.0 + static_cast<double>(i * 37 % 500) / 10.0; }),
        column(1500, [](std::size_t i) { return static_cast<double>(i * 13 % 1000) * 0.5; }),
        column(1500, [](std::size_t i) { return 0.5 + static_cast<double>(i % 4) * 0.25; })},
       true},
      {"events_unweighted.parquet",
       {{"x", -5.0, 5.0}},
       {column(100, [](std::size_t i) { return -5.0 + static_cast<double>(i) * 0.1; })}},
      {"events_empty.parquet", {{"x", 0.0, 1.0}, {"y", 0.0, 1.0}}, {{}, {}}},
      {"events_non_ascii.parquet",
       {{"m_\xce\xb3\xce\xb3", 105.0, 160.0}, {"\xce\x94\xcf\x86", -pi, pi}},
       {column(50, [](std::size_t i) { return 105.0 + static_cast<double>(i) * 1.1; }),
        column(50, [](std::size_t i) { return std::sin(static_cast<double>(i)) * 3.0; })}},
      {"events_infinite_bounds.parquet",
       {{"z", -inf, inf}},
       {column(20, [](std::size_t i) { return std::exp(static_cast<double>(i)) - 1e4; })}},
      {"nullable_columns.parquet",
       {{"a", 0.0, 100.0}, {"b", 0.0, 100.0}},
       {column(300, [](std::size_t i) { return static_cast<double>(i % 100); }),
        column(300, [](std::size_t i) { return static_cast<double>(i) / 3.0; })},
       false,
       // Runs of nulls, runs of values and alternation: RLE runs and packed groups.
       [] {
         std::vector<bool> v(300);
         for (std::size_t i = 0; i < v.size(); ++i) v[i] = i < 40 ? i % 2 == 0 : (i < 120 || i >= 150) && i % 7 != 0;
         return v;
       }()},
  };
}

RecordBatch to_batch(const OurTable& t) {
  std::vector<std::string> names;
  for (const auto& o : t.observables) names.push_back(o.name);
  if (t.weighted) names.push_back("_weight");
  if (t.valid_first.empty()) return testing::float64_batch(names, t.columns, event_metadata(t.observables));
  std::vector<Field> fields;
  std::vector<Array> columns;
  for (std::size_t j = 0; j < names.size(); ++j) {
    fields.push_back(Field{names[j], DataType::float64(), true});
    columns.push_back(Array::from_values(t.columns[j], j == 0 ? t.valid_first : std::vector<bool>{}));
  }
  return *RecordBatch::make(std::make_shared<const Schema>(std::move(fields), event_metadata(t.observables)),
                            std::move(columns));
}

// The values of a Float64 column as JSON, null for a null row.
void nullable_values(nlohmann::json& out, const Array& column) {
  out = nlohmann::json::array();
  const auto values = *column.values<double>();
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (column.is_null(i)) {
      out.push_back(nullptr);
    } else {
      out.push_back(values[i]);
    }
  }
}

// What check_ours.mjs compares the peers' reads with.
std::string tables_json() {
  nlohmann::json all = nlohmann::json::object();
  for (const auto& t : our_tables()) {
    const RecordBatch b = to_batch(t);
    nlohmann::json fields = nlohmann::json::array();
    nlohmann::json columns = nlohmann::json::object();
    for (std::size_t j = 0; j < b.num_columns(); ++j) {
      fields.push_back({{"name", b.schema().field(j).name}, {"nullable", b.schema().field(j).nullable}});
      nullable_values(columns[b.schema().field(j).name], b.column(j));
    }
    nlohmann::json metadata = nlohmann::json::array();
    for (const auto& [k, v] : b.schema().metadata().entries()) metadata.push_back({k, v});
    all[t.file] = {{"num_rows", b.num_rows()}, {"fields", fields}, {"metadata", metadata}, {"columns", columns}};
  }
  return core::json::json_to_string_pretty(core::json::from_nlohmann(all)) + "\n";
}

bool updating() {
  const char* v = std::getenv("TARVELIN_UPDATE_FIXTURES");
  return v != nullptr && std::string(v) == "1";
}

void check_or_update(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  if (updating()) {
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(core::write_file_atomic(path, bytes).has_value());
    return;
  }
  const auto committed = testing::file_bytes(path);
  EXPECT_TRUE(std::equal(committed.begin(), committed.end(), bytes.begin(), bytes.end()))
      << path << " differs from the writer's output; rerun with TARVELIN_UPDATE_FIXTURES=1 if the change is intended";
}

TEST(OurFiles, CommittedCopiesEqualTheWritersOutput) {
  const auto dir = testing::fixture_dir() / "ours";
  for (const auto& t : our_tables()) {
    SCOPED_TRACE(t.file);
    auto bytes = write_parquet_bytes(to_batch(t));
    ASSERT_TRUE(bytes.has_value()) << bytes.error().to_string();
    check_or_update(dir / t.file, *bytes);
  }
  const std::string json = tables_json();
  check_or_update(dir / "tables.json", std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
}

TEST(OurFiles, InfiniteBoundsAreWrittenAsNull) {
  const Metadata m = event_metadata({{"z", -std::numeric_limits<double>::infinity(), 2.5}});
  EXPECT_EQ(*m.find("tarvelin.observables"), R"([{"name":"z","bounds":[null,2.5]}])");
}

}  // namespace
}  // namespace qx::arrow
