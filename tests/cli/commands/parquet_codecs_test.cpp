// Parquet tables compressed with each codec common writers use (ZSTD, GZIP,
// BROTLI, LZ4_RAW; DuckDB's files from tools/parquet-crosscheck) read
// through the program: `churn ingest` reads the same column whatever the
// codec, the one DuckDB itself reads.
#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "survival_test_support.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using qx::cli::testing::CommandScratch;
using qx::cli::testing::run_tarvelin;
using qx::cli::testing::slurp;

const fs::path kArrowFixtures = fs::path(TARVELIN_SOURCE_DIR) / "tests/arrow/fixtures";

// The message that refuses `column` as the event column, from the values
// DuckDB read: the first five that are neither 0 nor 1, in row order, each
// with its count, and how many others there are.
std::string refusal_from(const json& values, const std::string& column) {
  std::vector<std::pair<double, int>> found;
  for (const auto& v : values) {
    if (v.is_null() || v.get<double>() == 0.0 || v.get<double>() == 1.0) continue;
    auto it = std::find_if(found.begin(), found.end(), [&](const auto& f) { return f.first == v.get<double>(); });
    if (it == found.end()) {
      found.emplace_back(v.get<double>(), 1);
    } else {
      ++it->second;
    }
  }
  EXPECT_GT(found.size(), 5u);
  std::string want = "column '" + column + "' holds event values other than 0/1 and true/false: ";
  for (std::size_t i = 0; i < 5 && i < found.size(); ++i) {
    std::ostringstream value;
    value << found[i].first;  // the values here are integers and halves
    want += (i > 0 ? ", " : "") + value.str() + " (" + std::to_string(found[i].second) +
            (found[i].second == 1 ? " row)" : " rows)");
  }
  return want + ", ... (" + std::to_string(found.size() - 5) +
         " more); 1 or true marks a churn, 0 or false a censored customer\n";
}

// Neither the float column x nor the nullable integer column n (from -50 in
// steps of 3) is a churn flag, so each codec's table is refused, as event
// column, with the values of that column that DuckDB read.
TEST(ParquetCodecs, EachCodecGivesTheColumnsDuckDbReads) {
  CommandScratch dir;
  const json peer = json::parse(slurp((kArrowFixtures / "expected.json").string()))["duckdb_zstd.parquet"];
  for (std::size_t c : {0, 1}) {
    const std::string column = peer["columns"][c]["name"];
    const std::string want = refusal_from(peer["columns"][c]["values"], column);
    const auto mapping = dir.write("m.yaml", "time_col: x\nevent_col: " + column + "\ngroup_col: label\n");
    for (const char* codec : {"zstd", "gzip", "brotli", "lz4_raw"}) {
      SCOPED_TRACE(std::string(codec) + " " + column);
      const std::string file = (kArrowFixtures / (std::string("duckdb_") + codec + ".parquet")).string();
      const auto r = run_tarvelin({"churn", "ingest", "-i", file, "-m", mapping});
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.err, "Error: failed to read the mapped columns of " + file + "\n\nCaused by:\n    " + want);
    }
  }
}

}  // namespace
