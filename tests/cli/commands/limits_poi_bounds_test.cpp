// Tests and limits of a POI whose bounds are not the usual [0, 10], through
// the built program, against tools/reference/limits/deficit_qtilde.py (its
// printed numbers are negative_poi_qtilde.json and narrow_bound_qtilde.json
// beside it), under both interpolation settings:
//   - negative_poi_deficit.json: the POI bounded to [-3, 5] and a deficit, so
//     the free fit's mu is negative (-0.271); q-tilde then measures against
//     the fit at mu = 0 (arXiv:1007.1727, eq. 16), and CLs, the observed and
//     the expected limits follow from it, in bisection and in scan mode,
//     and `scan` writes that q-tilde beside its own q_mu; a test below 0,
//     where q-tilde is not defined, is refused;
//   - narrow_bound_excess.json: an excess with the POI bounded to [0, 2], the
//     free fit on the bound and the limit beyond it (3.9114 with the bounds
//     [0, 10]): the limit search fails naming the bound and the CLs there,
//     and a test outside the bounds is refused naming them; with the bounds
//     narrowed to [0, 0.5] `significance` gives the observed significance and
//     no expected one (its Asimov signal at mu = 1 lies outside).
#include <algorithm>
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

const fs::path kBoundFixtures = fs::path(TARVELIN_SOURCE_DIR) / "tests/cli/fixtures/limits";

json run_bounded(const std::string& codes, std::vector<std::string> args, const char* fixture) {
  std::vector<std::string> full{"--interp-defaults", codes};
  full.insert(full.end(), args.begin(), args.end());
  full.insert(full.end(), {"-i", (kBoundFixtures / fixture).string()});
  const auto r = run_tarvelin(full);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.exit_code == 0 ? json::parse(r.out) : json::object();
}

TEST(LimitsPoiBounds, NegativeMuHatMeasuresQTildeAgainstTheFitAtZero) {
  const struct {
    std::string codes;
    double mu_hat;
    double q005, qa005, cls005, q02, cls02, obs;
    std::vector<double> exp;
  } cases[] = {
      {"root", -0.27108077204505787, 0.4939461513302952, 0.04171740902651422, 0.7073289947299376, 2.432974839501142,
       0.2075271341491528, 0.34243133082539884,
       {0.26119335687081446, 0.35275420497789156, 0.4942435990357588, 0.6971675592505175, 0.950984830675522}},
      {"pyhf", -0.2716901908152127, 0.49337314328426274, 0.04154434925025008, 0.7077059005040349, 2.4329167968905345,
       0.2076064592517955, 0.3423874771749497,
       {0.2613071254583776, 0.3528418859247282, 0.49429925777546385, 0.6971949623097506, 0.9510033847157042}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codes);
    const json t = run_bounded(c.codes, {"hypotest", "--mu", "0.05"}, "negative_poi_deficit.json");
    EXPECT_NEAR(t["mu_hat"].get<double>(), c.mu_hat, 1e-5);
    EXPECT_NEAR(t["q_mu"].get<double>(), c.q005, 1e-6);
    EXPECT_NEAR(t["q_mu_a"].get<double>(), c.qa005, 1e-6);
    EXPECT_NEAR(t["cls"].get<double>(), c.cls005, 1e-6);
    const json u = run_bounded(c.codes, {"hypotest", "--mu", "0.2"}, "negative_poi_deficit.json");
    EXPECT_NEAR(u["q_mu"].get<double>(), c.q02, 1e-6);
    EXPECT_NEAR(u["cls"].get<double>(), c.cls02, 1e-6);
    // At mu = 0 the statistic is 0 (the reference is the fit at 0 itself).
    EXPECT_EQ(run_bounded(c.codes, {"hypotest", "--mu", "0"}, "negative_poi_deficit.json")["cls"], 1.0);
    // Below 0, which the bounds allow, q-tilde is no test: before, the
    // command wrote q_mu 0 and CLs 1 without a word; it is refused.
    const auto below = run_tarvelin({"--interp-defaults", c.codes, "hypotest", "--mu=-0.5", "-i",
                                     (kBoundFixtures / "negative_poi_deficit.json").string()});
    EXPECT_EQ(below.exit_code, 1);
    EXPECT_TRUE(below.out.empty());
    EXPECT_EQ(below.err,
              "Error: Validation error: mu_test=-0.5 lies below 0: the q-tilde statistic tests an upper limit on the "
              "signal and is defined for mu >= 0 only (below 0 it is 0 and CLs is 1 whatever the data); test a "
              "value mu >= 0\n");

    const json b = run_bounded(c.codes, {"upper-limit", "--expected", "--rtol", "1e-6"}, "negative_poi_deficit.json");
    EXPECT_NEAR(b["obs_limit"].get<double>() / c.obs, 1.0, 1e-5);
    for (std::size_t k = 0; k < 5; ++k) EXPECT_NEAR(b["exp_limits"][k].get<double>() / c.exp[k], 1.0, 1e-5) << k;
    const json s = run_bounded(c.codes, {"upper-limit", "--scan-start", "0", "--scan-stop", "1", "--scan-points", "101"},
                            "negative_poi_deficit.json");
    EXPECT_NEAR(s["obs_limit"].get<double>() / c.obs, 1.0, 1e-3);
    for (std::size_t k = 0; k < 5; ++k) EXPECT_NEAR(s["exp_limits"][k].get<double>() / c.exp[k], 1.0, 1e-3) << k;
  }
}

// `scan` writes, beside its q_mu (against the free fit, 0 below mu_hat),
// the q-tilde of `hypotest` and the two-sided 2 delta NLL: on the deficit
// with mu_hat = -0.27 the three differ, and q_mu_tilde is the reference's
// q-tilde. 2 delta NLL is measured from the free fit on both sides, so its
// rise from mu = 0 is q-tilde, which is measured from the fit at 0. A scan
// result is no plot artifact: `viz render --kind profile` says which
// command makes one.
TEST(LimitsPoiBounds, ScanWritesEachStatisticUnderItsOwnName) {
  const struct {
    std::string codes;
    double q005, q02;
  } cases[] = {
      {"root", 0.4939461513302952, 2.432974839501142},
      {"pyhf", 0.49337314328426274, 2.4329167968905345},
  };
  ScratchDir dir("qx_scan_names");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codes);
    const json s = run_bounded(c.codes, {"scan", "--start", "-0.5", "--stop", "0.2", "--points", "15"},
                               "negative_poi_deficit.json");
    ASSERT_EQ(s["points"].size(), 15u);
    const double mu_hat = s["mu_hat"];
    const auto at = [&](double mu) -> const json& {
      for (const json& p : s["points"]) {
        if (std::fabs(p["mu"].get<double>() - mu) < 1e-9) return p;
      }
      ADD_FAILURE() << "no point at " << mu;
      return s["points"][0];
    };
    EXPECT_NEAR(at(0.05)["q_mu_tilde"].get<double>(), c.q005, 1e-6);
    EXPECT_NEAR(at(0.2)["q_mu_tilde"].get<double>(), c.q02, 1e-6);
    const double rise = at(0.0)["twice_delta_nll"];
    EXPECT_GT(rise, 1.0);
    EXPECT_NEAR(at(0.2)["twice_delta_nll"].get<double>() - rise, c.q02, 1e-6);
    for (const json& p : s["points"]) {
      const double mu = p["mu"];
      const double twice = p["twice_delta_nll"];
      EXPECT_NEAR(twice, 2.0 * (p["nll_mu"].get<double>() - s["nll_hat"].get<double>()), 1e-12) << mu;
      if (mu < mu_hat) {
        EXPECT_EQ(p["q_mu"], 0.0) << mu;
        EXPECT_GT(twice, 0.0) << mu;  // the left side of the profile curve
      } else {
        EXPECT_NEAR(p["q_mu"].get<double>(), twice, 1e-12) << mu;
      }
    }
    // hypotest's q_mu is the same q-tilde.
    const json t = run_bounded(c.codes, {"hypotest", "--mu", "0.2"}, "negative_poi_deficit.json");
    EXPECT_NEAR(t["q_mu"].get<double>(), at(0.2)["q_mu_tilde"].get<double>(), 1e-6);
  }
  const std::string scan = dir.path("scan.json").string();
  ASSERT_EQ(run_tarvelin({"scan", "-i", (kBoundFixtures / "negative_poi_deficit.json").string(), "-o", scan}).exit_code,
            0);
  const auto r = run_tarvelin({"viz", "render", "--kind", "profile", "-i", scan, "-o", dir.path("p.svg").string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("(`tarvelin viz profile` writes the artifact `viz render --kind profile` draws; the result "
                       "document of another command, such as that of `scan` or `fit`, is not one)"),
            std::string::npos)
      << r.err;
}

TEST(LimitsPoiBounds, ALimitBeyondTheBoundFailsNamingItAndTestsOutsideAreRefused) {
  const struct {
    std::string codes;
    double cls1, cls2;
    std::string cls_at_bound;  // the reference's CLs(2), to the digits the program must print
  } cases[] = {
      {"root", 0.5729366012754663, 0.5061659329392488, "0.50616"},
      {"pyhf", 0.5729099472805026, 0.5061516170409076, "0.50615"},
  };
  const std::string ws = (kBoundFixtures / "narrow_bound_excess.json").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codes);
    const json t1 = run_bounded(c.codes, {"hypotest", "--mu", "1"}, "narrow_bound_excess.json");
    EXPECT_EQ(t1["mu_hat"], 2.0);
    EXPECT_NEAR(t1["cls"].get<double>(), c.cls1, 1e-6);
    EXPECT_NEAR(run_bounded(c.codes, {"hypotest", "--mu", "2"}, "narrow_bound_excess.json")["cls"].get<double>(), c.cls2,
                1e-6);
    for (const std::vector<std::string>& limit :
         {std::vector<std::string>{"upper-limit"}, std::vector<std::string>{"upper-limit", "--expected"}}) {
      std::vector<std::string> args{"--interp-defaults", c.codes};
      args.insert(args.end(), limit.begin(), limit.end());
      args.insert(args.end(), {"-i", ws});
      const auto r = run_tarvelin(args);
      EXPECT_EQ(r.exit_code, 1) << r.err;
      EXPECT_TRUE(r.out.empty());
      EXPECT_EQ(r.err.rfind("Error: Validation error: Failed to bracket limit: CLs(hi)=" + c.cls_at_bound, 0), 0u)
          << r.err;
      EXPECT_NE(r.err.find(" still > alpha=0.05 at the upper bound 2 of the POI 'mu': the limit lies beyond the "
                           "POI's range (widen its bounds in the workspace to search further)\n"),
                std::string::npos)
          << r.err;
    }
    const auto r = run_tarvelin({"--interp-defaults", c.codes, "hypotest", "--mu", "4.4", "-i", ws});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "Error: Validation error: mu_test=4.4 lies outside the bounds [0, 2] of the POI 'mu': the model allows "
              "no other values (widen the bounds in the workspace to test further)\n");
  }
}

// The expected significance is that of the Asimov data of the signal at
// mu = 1. Before, with the POI bounded below 1 those data came from a fit
// held outside the bounds, and their free fit ended on the bound: z_exp
// 0.0697 for the example bounded to [0, 0.001], where it is 1.5428 with 1
// inside, written without a word. Now z_exp and q0_asimov are null with a
// warning naming the bounds, and the observed significance stays; a bound at
// 1 itself changes nothing.
TEST(LimitsPoiBounds, SignificanceHasNoExpectedValueWhereTheBoundsExcludeTheSignal) {
  std::ifstream in(kBoundFixtures / "narrow_bound_excess.json");
  const json ws = json::parse(in);
  const ScratchDir dir("significance_bounds");
  const auto significance = [&](double hi) {
    json w = ws;
    w["measurements"][0]["config"]["parameters"][0]["bounds"] = {{0.0, hi}};
    w["measurements"][0]["config"]["parameters"][0]["inits"] = {std::min(hi, 1.0)};
    const fs::path path = dir.write("ws_" + std::to_string(hi) + ".json", w.dump(1));
    return run_tarvelin({"significance", "-i", path.string()});
  };
  const auto wide = significance(2.0);
  const auto at_one = significance(1.0);
  const auto narrow = significance(0.5);
  for (const auto* r : {&wide, &at_one, &narrow}) ASSERT_EQ(r->exit_code, 0) << r->err;
  const json w = json::parse(wide.out), a = json::parse(at_one.out), n = json::parse(narrow.out);
  EXPECT_GT(w["z_exp"].get<double>(), 0.0);
  EXPECT_NEAR(a["z_exp"].get<double>(), w["z_exp"].get<double>(), 1e-6 * w["z_exp"].get<double>());
  EXPECT_EQ(at_one.err.find("z_exp"), std::string::npos) << at_one.err;
  EXPECT_TRUE(n["z_exp"].is_null() && n["q0_asimov"].is_null()) << narrow.out;
  EXPECT_EQ(n["mu_hat"], 0.5);
  EXPECT_NEAR(n["z_obs"].get<double>(), std::sqrt(n["q0"].get<double>()), 1e-12);
  EXPECT_GT(n["z_obs"].get<double>(), 0.0);
  EXPECT_NE(narrow.err.find("the expected significance is that of the Asimov data of the signal at mu=1, which lies "
                            "outside the bounds [0, 0.5] of the POI 'mu': z_exp and q0_asimov are null"),
            std::string::npos)
      << narrow.err;
}

}  // namespace
