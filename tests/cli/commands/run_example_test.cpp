// The analysis specification of examples/ that the README points to:
// `validate` accepts it and `run` completes on the bundled workspace, with
// the fit `fit` itself gives and a scan of the points it asks for. Run on a
// copy of examples/, so that the source tree stays clean.
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../run_binary.hpp"
#include "../work_dir.hpp"
#include "test_paths.hpp"

namespace qx::cli {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::run_tarvelin;
using testing::slurp;

TEST(RunExample, ValidatesAndRunsOnTheBundledWorkspace) {
  testing::WorkDir wd;
  const fs::path examples = fs::path(TARVELIN_SOURCE_DIR) / "examples";
  fs::copy_file(examples / "run_analysis.yaml", "run_analysis.yaml");
  fs::copy_file(examples / "two_channel_workspace.json", "two_channel_workspace.json");

  const auto validated = run_tarvelin({"validate", "--config", "run_analysis.yaml"});
  ASSERT_EQ(validated.exit_code, 0) << validated.err;
  EXPECT_EQ(json::parse(validated.out)["config_type"], "analysis_spec_v0");

  const auto r = run_tarvelin({"run", "--config", "run_analysis.yaml"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const json summary = json::parse(r.out);
  EXPECT_EQ(summary["outputs"]["fit_json"], "run-output/fit.json");
  EXPECT_EQ(summary["outputs"]["scan_json"], "run-output/scan.json");

  const auto direct = run_tarvelin({"fit", "-i", "two_channel_workspace.json"});
  ASSERT_EQ(direct.exit_code, 0) << direct.err;
  EXPECT_EQ(json::parse(slurp("run-output/fit.json")), json::parse(direct.out));
  const json scan = json::parse(slurp("run-output/scan.json"));
  ASSERT_EQ(scan["points"].size(), 13u);
  EXPECT_EQ(scan["points"].front()["mu"], 0.0);
  EXPECT_EQ(scan["points"].back()["mu"], 3.0);
}

}  // namespace
}  // namespace qx::cli
