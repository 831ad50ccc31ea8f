// Toy ensembles of nearby seeds are independent samples, through the built
// program: hypotest-toys on the `workspace` member of
// tests/reference/pyhf-validation/2bin_2channel.json at mu = 1 with 400
// toys per ensemble. When toy i drew from seed + i, seeds 1..10 shared all
// but a few toys, CLs+b came out 0.054863 for seeds 1, 2 and 3 alike, and CLb
// scattered by 0.003 where independent samples scatter by the binomial
// sqrt(p (1 - p) / N) = 0.023.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../run_binary.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using qx::cli::testing::run_tarvelin;

// The sample standard deviation of a list over its binomial spread at the
// list's mean.
double spread_ratio(const std::vector<double>& v, double n_toys) {
  double mean = 0.0;
  for (double x : v) mean += x / static_cast<double>(v.size());
  double ss = 0.0;
  for (double x : v) ss += (x - mean) * (x - mean);
  const double sd = std::sqrt(ss / static_cast<double>(v.size() - 1));
  return sd / std::sqrt(mean * (1.0 - mean) / n_toys);
}

// Over seeds 1..10 the standard deviations of CLb and of CLs+b lie within
// 0.6 to 1.5 times the binomial spread at their means (by hand: 0.89 and
// 1.03).
TEST(ToySeeds, NearbySeedsGiveIndependentEnsembles) {
  const fs::path source = fs::path(TARVELIN_REFERENCE_DIR) / "pyhf-validation" / "2bin_2channel.json";
  if (!fs::exists(source)) FAIL() << "reference workspace absent: " << source;
  const fs::path ws = fs::temp_directory_path() / ("tarvelin_toy_seeds_" + std::to_string(::getpid()) + ".json");
  {
    std::ifstream in(source);
    std::ofstream(ws) << nlohmann::json::parse(in)["workspace"].dump();
  }
  std::vector<double> clb, clsb;
  for (int seed = 1; seed <= 10; ++seed) {
    const auto r = run_tarvelin({"hypotest-toys", "--input", ws.string(), "--mu", "1", "--n-toys", "400", "--seed",
                                 std::to_string(seed), "--threads", "4"});
    ASSERT_EQ(r.exit_code, 0) << "seed " << seed << ": " << r.err;
    const auto out = nlohmann::json::parse(r.out);
    clb.push_back(out["clb"].get<double>());
    clsb.push_back(out["clsb"].get<double>());
  }
  fs::remove(ws);
  for (const auto& [name, values] : {std::pair{"CLb", &clb}, std::pair{"CLs+b", &clsb}}) {
    const double ratio = spread_ratio(*values, 400.0);
    EXPECT_GE(ratio, 0.6) << name;
    EXPECT_LE(ratio, 1.5) << name;
  }
}

}  // namespace
