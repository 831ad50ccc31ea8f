// A POI whose lower bound lies above 0 ([0.5, 8]): every test that compares
// with the background-only fit at mu = 0 (significance, hypotest's CLb and
// expected band, its toys, the limits) is refused naming the bounds, as a
// tested value outside them is; they used to fit mu = 0 outside the model's
// range without a word. A scan inside the bounds, which needs no fit at 0,
// still runs.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../run_binary.hpp"
#include "../scratch_dir.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qx::cli::testing::run_tarvelin;
using qx::cli::testing::ScratchDir;
using qx::cli::testing::slurp;

TEST(NullOutsideBounds, TestsAgainstMuZeroAreRefusedNamingTheBounds) {
  const ScratchDir dir("qx_null_outside_bounds");
  json ws = json::parse(
      slurp((fs::path(TARVELIN_SOURCE_DIR) / "tests/cli/fixtures/kink_uncertainty/background_only.json").string()));
  ws["measurements"][0]["config"]["parameters"] = json::array({{{"name", "mu"}, {"bounds", {{0.5, 8.0}}}}});
  const std::string path = dir.path("narrow.json").string();
  std::ofstream(path) << ws.dump();
  const std::string refusal =
      "the background-only hypothesis mu=0 lies outside the bounds [0.5, 8] of the POI 'mu'";
  const std::vector<std::vector<std::string>> commands = {
      {"significance", "-i", path},
      {"hypotest", "--mu", "1", "-i", path},
      {"hypotest", "--mu", "1", "--expected-set", "-i", path},
      {"hypotest-toys", "--mu", "1", "--n-toys", "10", "-i", path},
      {"upper-limit", "-i", path},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0] + (args.size() > 5 ? " " + args[3] : ""));
    const auto r = run_tarvelin(args);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find(refusal), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  const auto outside = run_tarvelin({"hypotest-toys", "--mu", "0.4", "--n-toys", "10", "-i", path});
  EXPECT_EQ(outside.exit_code, 1);
  EXPECT_NE(outside.err.find("mu_test=0.4 lies outside the bounds [0.5, 8] of the POI 'mu'"), std::string::npos)
      << outside.err;
  const auto scan = run_tarvelin({"scan", "--start", "0.5", "--stop", "2", "--points", "4", "-i", path});
  EXPECT_EQ(scan.exit_code, 0) << scan.err;
}

}  // namespace
