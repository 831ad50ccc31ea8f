// The limit search on a model with many joints: on kink_sweep/k300 (one
// channel, 300 HistoSys whose variations both lie above the nominal and 300
// asymmetric NormSys) the expected limits under --interp-defaults root make
// hundreds of held fits that meet the joints, and each of them converges: a
// sweep that stopped early at one mu is never taken as the answer of a
// converged fit at the next.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../run_binary.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using qx::cli::testing::run_tarvelin;

TEST(KinkSweepLimits, EveryHeldFitOfTheExpectedLimitsConverges) {
  const fs::path ws = fs::path(TARVELIN_REFERENCE_DIR) / "kink_sweep" / "k300.json";
  ASSERT_TRUE(fs::exists(ws)) << ws;
  const auto r = run_tarvelin(
      {"--interp-defaults", "root", "upper-limit", "--expected", "--threads", "1", "-i", ws.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find(" WARN "), std::string::npos) << r.err;
  const auto doc = nlohmann::json::parse(r.out);
  ASSERT_TRUE(doc.contains("exp_limits")) << r.out;
  ASSERT_EQ(doc["exp_limits"].size(), 5u);
  for (std::size_t i = 1; i < 5; ++i) EXPECT_GT(doc["exp_limits"][i], doc["exp_limits"][i - 1]);
}

}  // namespace
