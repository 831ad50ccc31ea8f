// Limits that lie beyond the POI's upper bound, through the built program,
// against tools/reference/limits/deficit_qtilde.py (its printed numbers
// are narrow_deficit_qtilde.json and narrow_bound_qtilde.json beside it):
//   - narrow_bound_deficit.json: a deficit with the POI bounded to
//     [0, 1.5]; the observed limit (1.0273) and three expected ones lie
//     inside, the n = -1 and n = -2 limits (2.09 and 2.85 with the bounds
//     [0, 10]) beyond. `upper-limit --expected`, by bisection and by a scan
//     that ends at the bound, writes the limits inside and names each one
//     beyond (null, a note with the CLs at the bound, a warning), exit 0;
//   - narrow_bound_excess.json: the observed limit beyond the bound [0, 2]:
//     `mass-scan` keeps the point with the expected limits that lie inside
//     and the error naming the bound;
// and `mass-scan` finds each point's limits as `upper-limit --expected`
// does: on a grid of signal strengths the two agree to the search's rtol.
#include <cmath>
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

const fs::path kBeyondFixtures = fs::path(TARVELIN_SOURCE_DIR) / "tests/cli/fixtures/limits";

// narrow_deficit_qtilde.json: the limits inside [0, 1.5] and the expected
// CLs at the bound of the two beyond it.
struct NarrowReference {
  std::string codes;
  double obs;
  double exp[3];
  double cls_at_bound[2];  // n = -1, n = -2
};
const NarrowReference kNarrow[] = {
    {"root", 1.0272939925578635, {0.7835800707108924, 1.058262615062355, 1.482730797294235},
     {0.1937874642368553, 0.5189745869154638}},
    {"pyhf", 1.027162431900557, {0.783921377465343, 1.0585256592106518, 1.4828977752855588},
     {0.1938487089788953, 0.5190599628659324}},
};

// The note of an expected limit beyond the bound names the curve, the bound
// and the CLs there.
void expect_beyond_note(const json& note, const std::string& curve, double cls_at_bound, const std::string& where) {
  ASSERT_TRUE(note.is_string()) << where;
  const std::string text = note;
  EXPECT_NE(text.find(curve), std::string::npos) << where << ": " << text;
  EXPECT_NE(text.find("upper bound 1.5 of the POI 'mu'"), std::string::npos) << where << ": " << text;
  EXPECT_NE(text.find(std::to_string(cls_at_bound).substr(0, 6)), std::string::npos) << where << ": " << text;
}

TEST(LimitsBeyondBound, UpperLimitWritesTheLimitsInsideAndNamesTheOnesBeyond) {
  const std::string ws = (kBeyondFixtures / "narrow_bound_deficit.json").string();
  const struct {
    const char* mode;
    std::vector<std::string> args;
    double tolerance;  // relative; the scan interpolates linearly over steps of 0.025
  } modes[] = {
      {"bisection", {"upper-limit", "--expected", "--rtol", "1e-6"}, 2e-5},
      {"scan", {"upper-limit", "--scan-start", "0", "--scan-stop", "1.5", "--scan-points", "61"}, 3e-3},
  };
  for (const NarrowReference& ref : kNarrow) {
    for (const auto& m : modes) {
      const std::string where = ref.codes + " " + m.mode;
      std::vector<std::string> args{"--interp-defaults", ref.codes};
      args.insert(args.end(), m.args.begin(), m.args.end());
      args.insert(args.end(), {"-i", ws});
      const auto r = run_tarvelin(args);
      ASSERT_EQ(r.exit_code, 0) << where << ": " << r.err;
      const json doc = json::parse(r.out);
      EXPECT_EQ(doc["mode"], m.mode);
      EXPECT_NEAR(doc["obs_limit"].get<double>() / ref.obs, 1.0, m.tolerance) << where;
      for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_NEAR(doc["exp_limits"][k].get<double>() / ref.exp[k], 1.0, m.tolerance) << where << " " << k;
        EXPECT_TRUE(doc["exp_limit_notes"][k].is_null()) << where << " " << k;
      }
      for (std::size_t k = 3; k < 5; ++k) {
        EXPECT_TRUE(doc["exp_limits"][k].is_null()) << where << " " << k;
        const std::string curve = k == 3 ? "expected (n=-1)" : "expected (n=-2)";
        expect_beyond_note(doc["exp_limit_notes"][k], curve, ref.cls_at_bound[k - 3], where);
        EXPECT_NE(r.err.find(doc["exp_limit_notes"][k].get<std::string>()), std::string::npos) << where << r.err;
      }
    }
  }
  // Without --expected nothing is searched beyond the observed limit.
  const auto plain = run_tarvelin({"upper-limit", "-i", ws});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_TRUE(json::parse(plain.out)["exp_limit_notes"].is_null());
  EXPECT_TRUE(plain.err.empty()) << plain.err;
}

TEST(LimitsBeyondBound, MassScanKeepsEveryPointAndNamesWhatLiesBeyond) {
  ScratchDir dir("qx_limits_beyond");
  fs::create_directories(dir.path("points"));
  fs::copy_file(kBeyondFixtures / "narrow_bound_deficit.json", dir.path("points/m1_deficit.json"));
  fs::copy_file(kBeyondFixtures / "narrow_bound_excess.json", dir.path("points/m2_excess.json"));
  const auto r = run_tarvelin({"mass-scan", "--workspaces-dir", dir.path("points").string(), "--json-metrics",
                               dir.path("metrics.json").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const json doc = json::parse(r.out);
  ASSERT_EQ(doc["mass_points"].size(), 2u);
  const NarrowReference& ref = kNarrow[0];
  const json& deficit = doc["mass_points"][0];
  EXPECT_EQ(deficit["converged"], true);
  EXPECT_FALSE(deficit.contains("error"));
  EXPECT_NEAR(deficit["obs_limit"].get<double>() / ref.obs, 1.0, 2e-4);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(deficit["exp_limits"][k].get<double>() / ref.exp[k], 1.0, 2e-4);
  EXPECT_TRUE(deficit["exp_limits"][3].is_null());
  EXPECT_TRUE(deficit["exp_limits"][4].is_null());
  expect_beyond_note(deficit["exp_limit_notes"][4], "expected (n=-2)", ref.cls_at_bound[1], "mass-scan");
  EXPECT_NE(r.err.find("mass point 'm1_deficit': " + deficit["exp_limit_notes"][4].get<std::string>()),
            std::string::npos)
      << r.err;

  // narrow_bound_qtilde.json ("root"): the observed limit lies beyond the
  // bound 2 (CLs 0.50617 there), the expected ones up to the median inside.
  const json& excess = doc["mass_points"][1];
  EXPECT_EQ(excess["converged"], false);
  EXPECT_TRUE(excess["obs_limit"].is_null());
  EXPECT_FALSE(excess.contains("mu_hat"));
  const std::string error = excess["error"];
  EXPECT_TRUE(error.starts_with("Validation error: Failed to bracket limit: CLs(hi)=0.50616")) << error;
  EXPECT_NE(error.find("at the upper bound 2 of the POI 'mu'"), std::string::npos) << error;
  const double excess_exp[3] = {0.9224587132398601, 1.2427391280310944, 1.7351281277049486};
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_NEAR(excess["exp_limits"][k].get<double>() / excess_exp[k], 1.0, 2e-4) << k;
  }
  EXPECT_TRUE(excess["exp_limits"][3].is_null());
  EXPECT_TRUE(excess["exp_limit_notes"][3].is_string());
  EXPECT_EQ(json::parse(slurp(dir.path("metrics.json").string()))["metrics"]["n_converged"], 1);
}

// The example's signal scaled by 0.5, 1, 2 and 4: each mass point's limits
// are those of `upper-limit --expected` on its file, to the search's
// tolerance (each crossing is bracketed to rtol * max(mu, 1)), under both
// interpolation settings.
TEST(LimitsBeyondBound, MassScanAgreesWithUpperLimitOnASignalGrid) {
  ScratchDir dir("qx_mass_grid");
  std::ifstream in(fs::path(TARVELIN_SOURCE_DIR) / "examples/two_channel_workspace.json");
  const json example = json::parse(in);
  const double factors[] = {0.5, 1.0, 2.0, 4.0};
  std::vector<std::string> files;
  for (std::size_t i = 0; i < std::size(factors); ++i) {
    json ws = example;
    for (auto& channel : ws["channels"]) {
      for (auto& sample : channel["samples"]) {
        if (sample["name"] != "signal") continue;
        for (auto& v : sample["data"]) v = v.get<double>() * factors[i];
      }
    }
    files.push_back(dir.write("grid/m" + std::to_string(i) + ".json", ws.dump()).string());
  }
  const double rtol = 1e-4;
  for (const std::string codes : {"root", "pyhf"}) {
    const auto scan =
        run_tarvelin({"--interp-defaults", codes, "mass-scan", "--workspaces-dir", dir.path("grid").string()});
    ASSERT_EQ(scan.exit_code, 0) << scan.err;
    const json doc = json::parse(scan.out);
    EXPECT_EQ(doc["rtol"], rtol);
    ASSERT_EQ(doc["mass_points"].size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
      const auto limit = run_tarvelin({"--interp-defaults", codes, "upper-limit", "--expected", "-i", files[i]});
      ASSERT_EQ(limit.exit_code, 0) << limit.err;
      const json want = json::parse(limit.out);
      const json& got = doc["mass_points"][i];
      const auto agree = [&](double a, double b, const std::string& what) {
        EXPECT_NEAR(a, b, 2.0 * rtol * std::max(std::fabs(b), 1.0)) << codes << " x" << factors[i] << " " << what;
      };
      agree(got["obs_limit"], want["obs_limit"], "observed");
      for (std::size_t k = 0; k < 5; ++k) agree(got["exp_limits"][k], want["exp_limits"][k], std::to_string(k));
    }
    // The model depends on mu times the signal: the limits follow 1 / signal.
    EXPECT_NEAR(doc["mass_points"][0]["obs_limit"].get<double>() / doc["mass_points"][3]["obs_limit"].get<double>(),
                8.0, 1e-3);
  }
}

}  // namespace
