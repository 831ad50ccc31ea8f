// Parquet tables compressed with each codec common writers use (ZSTD, GZIP,
// BROTLI, LZ4_RAW; DuckDB's files from tools/parquet-crosscheck) read
// through the program: `churn ingest` gives one data set whatever the codec,
// the one DuckDB itself reads.
#include <filesystem>
#include <string>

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

TEST(ParquetCodecs, EachCodecIngestsTheTableDuckDbReads) {
  CommandScratch dir;
  const auto mapping = dir.write("m.yaml", "time_col: x\nevent_col: n\ngroup_col: label\n");
  // What DuckDB read from the same files (x, then the nullable n).
  const json peer = json::parse(slurp((kArrowFixtures / "expected.json").string()))["duckdb_zstd.parquet"];
  const json& xs = peer["columns"][0]["values"];
  const json& ns = peer["columns"][1]["values"];
  json want_times = json::array();
  for (std::size_t i = 0; i < xs.size(); ++i) {
    if (xs[i].get<double>() > 0.0) want_times.push_back(xs[i]);  // a time of 0 is dropped
  }
  json first;
  for (const char* codec : {"zstd", "gzip", "brotli", "lz4_raw"}) {
    SCOPED_TRACE(codec);
    const std::string file = (kArrowFixtures / (std::string("duckdb_") + codec + ".parquet")).string();
    const auto r = run_tarvelin({"churn", "ingest", "-i", file, "-m", mapping});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    json got = json::parse(r.out);
    EXPECT_EQ(got["times"], want_times);
    EXPECT_EQ(got["n"], want_times.size());
    std::size_t events = 0;
    for (std::size_t i = 0; i < xs.size(); ++i) {
      if (xs[i].get<double>() > 0.0 && !ns[i].is_null() && ns[i].get<long long>() != 0) ++events;
    }
    EXPECT_EQ(got["n_events"], events);
    got["mapping"].erase("source");
    if (first.is_null()) {
      first = got;
    } else {
      EXPECT_EQ(got, first);
    }
  }
}

}  // namespace
