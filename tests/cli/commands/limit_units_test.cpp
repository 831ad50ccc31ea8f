// Limits do not depend on the POI's unit, through the built program. The
// deficit fixture (tests/cli/fixtures/limits/deficit_workspace.json) with
// its signal yields times k and the POI's bounds [0, 10 / k] is the same
// likelihood in mu' = mu / k, so its limits are 1 / k times those that
// tools/reference/limits/deficit_qtilde.py printed for the fixture
// (deficit_qtilde.json beside it), under both interpolation settings:
// from `upper-limit --expected` and from `mass-scan` over the scaled
// copies at once. Before, the search took its bracket as closed once its
// width fell below rtol in the POI's own unit: with limits near 1e-6 it
// stopped before any step and wrote 0 for every limit, near 1e-3 it stopped
// up to 0.4% short.
#include <algorithm>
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

const fs::path kDeficitFixture = fs::path(TARVELIN_SOURCE_DIR) / "tests/cli/fixtures/limits/deficit_workspace.json";
const fs::path kDeficitReference = fs::path(TARVELIN_SOURCE_DIR) / "tools/reference/limits/deficit_qtilde.json";

json read_json_file(const fs::path& p) {
  std::ifstream in(p);
  return json::parse(in);
}

// The fixture with its signal times k and the POI bounded to [0, 10 / k].
std::string in_unit(double k) {
  json ws = read_json_file(kDeficitFixture);
  for (auto& channel : ws["channels"]) {
    for (auto& sample : channel["samples"]) {
      if (sample["name"] != "signal") continue;
      for (auto& v : sample["data"]) v = v.get<double>() * k;
    }
  }
  auto& parameters = ws["measurements"][0]["config"]["parameters"];
  for (const auto& p : parameters) EXPECT_NE(p["name"], "mu") << "the fixture sets the POI's bounds itself";
  parameters.push_back({{"name", "mu"}, {"bounds", {{0.0, 10.0 / k}}}});
  return ws.dump();
}

void expect_limits_in_unit(const json& got, const json& reference, double k, const std::string& what) {
  ASSERT_TRUE(got["obs_limit"].is_number()) << what << ": " << got.dump();
  EXPECT_NEAR(got["obs_limit"].get<double>() * k / reference["obs_limit"].get<double>(), 1.0, 2e-5) << what;
  ASSERT_EQ(got["exp_limits"].size(), 5u) << what;
  for (std::size_t i = 0; i < 5; ++i) {
    ASSERT_TRUE(got["exp_limits"][i].is_number()) << what << " " << i << ": " << got.dump();
    EXPECT_NEAR(got["exp_limits"][i].get<double>() * k / reference["exp_limits"][i].get<double>(), 1.0, 2e-5)
        << what << " " << i;
  }
}

TEST(LimitUnits, LimitsScaleWithThePoisUnit) {
  const json reference = read_json_file(kDeficitReference);
  ScratchDir dir("qx_limit_units");
  const std::vector<std::pair<std::string, double>> units{{"k1e-6", 1e-6}, {"k1", 1.0}, {"k1e3", 1e3}, {"k1e6", 1e6}};
  for (const auto& [name, k] : units) dir.write("points/" + name + ".json", in_unit(k));
  for (const std::string codes : {"root", "pyhf"}) {
    for (const auto& [name, k] : units) {
      const auto r = run_tarvelin({"--interp-defaults", codes, "upper-limit", "--expected", "--rtol", "1e-6", "-i",
                                   dir.path("points/" + name + ".json").string()});
      ASSERT_EQ(r.exit_code, 0) << codes << " " << name << ": " << r.err;
      expect_limits_in_unit(json::parse(r.out), reference[codes], k, codes + " upper-limit " + name);
    }
    const auto r = run_tarvelin(
        {"--interp-defaults", codes, "mass-scan", "--workspaces-dir", dir.path("points").string(), "--rtol", "1e-6"});
    ASSERT_EQ(r.exit_code, 0) << codes << ": " << r.err;
    const json scan = json::parse(r.out);
    ASSERT_EQ(scan["mass_points"].size(), units.size()) << codes;
    for (const auto& point : scan["mass_points"]) {
      const std::string label = point["label"];
      const auto unit = std::find_if(units.begin(), units.end(), [&](const auto& u) { return u.first == label; });
      ASSERT_NE(unit, units.end()) << label;
      EXPECT_EQ(point["converged"], true) << codes << " " << label;
      expect_limits_in_unit(point, reference[codes], unit->second, codes + " mass-scan " + label);
    }
  }
}

}  // namespace
