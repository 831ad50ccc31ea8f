// Uncertainties of parameters whose fit ends on a kink, through the built
// program (--interp-defaults pyhf: NormSys code1, HistoSys code0). The
// fixtures (tests/cli/fixtures/kink_uncertainty/):
//   - one_sided.json: a NormSys `ns_up` that only raises the background
//     (lo 1.0) against a deficit: below its kink it changes nothing but its
//     constraint, above it the NLL rises at first order, so its fit ends on
//     the kink;
//   - abcd_shape.json: four regions whose backgrounds are tied by the
//     normalisations of an ABCD estimate, with one HistoSys `w_shape` whose
//     up and down templates move the shape the same way: the NLL rises from
//     alpha = 0 on both sides.
//   - absorbed_two.json: three channels, POI mu, normalisations k_w and k_t
//     of the samples w and t, each sample with a NormSys (alpha_w, alpha_t)
//     its normalisation absorbs exactly, so that each NormSys' profile is
//     alpha^2.
// A difference quotient across the kink measured the jump of the slope and
// printed ns_up 0 +- 0.012 and w_shape 0 +- 0.009. The reference is the
// profile likelihood's 1-sigma interval over pyhf's likelihood written in
// numpy (tools/reference/kink_uncertainty/profile_intervals.py; README
// there), at the workspaces' counts times 1, 1e3 and 1e6.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../fit_document.hpp"
#include "../run_binary.hpp"
#include "../scratch_dir.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qx::cli::testing::parameter_index;
using qx::cli::testing::run_tarvelin;
using qx::cli::testing::ScratchDir;
using qx::cli::testing::slurp;

const fs::path kKinkFixtures = fs::path(TARVELIN_SOURCE_DIR) / "tests/cli/fixtures/kink_uncertainty";

// The workspace with every count (sample data, HistoSys templates,
// observations) times `scale`, written into `dir`.
fs::path scaled_workspace(const ScratchDir& dir, const std::string& name, double scale) {
  json ws = json::parse(slurp((kKinkFixtures / (name + ".json")).string()));
  auto times = [scale](json& list) {
    for (auto& v : list) v = v.get<double>() * scale;
  };
  for (auto& channel : ws["channels"]) {
    for (auto& sample : channel["samples"]) {
      times(sample["data"]);
      for (auto& m : sample["modifiers"]) {
        if (m["type"] != "histosys") continue;
        times(m["data"]["hi_data"]);
        times(m["data"]["lo_data"]);
      }
    }
  }
  for (auto& o : ws["observations"]) times(o["data"]);
  const fs::path out = dir.path(name + "_" + std::to_string(static_cast<long long>(scale)) + ".json");
  std::ofstream(out) << ws.dump();
  return out;
}

json fit_of(const fs::path& ws, const std::string& codes) {
  const auto r = run_tarvelin({"--interp-defaults", codes, "fit", "--input", ws.string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return json::parse(r.out);
}

// The interval's ends, not its widths: the reference's best fit lies a
// hair off the kink where the program's lies on it (both within 1.5e-6).
// Each end within 0.2% of the interval's width (the side's slope and
// curvature model the profile to second order from the kink), 1% for
// background_only at unit counts, where that model leaves the lower end
// 0.8% of the width short.
//
// The profile of each side keeps every other parameter inside its bounds.
// Two fixtures fit mu = 0 on its lower bound:
//   - background_only.json: data equal to the background, whose NormSys
//     `bkg_norm` ends on its kink; raising it, the others fitted again would
//     take mu below 0 (the interval's upper end was 0.776 where the bounded
//     profile crosses at 0.641);
//   - signal_normsys.json: a deficit, and a NormSys `sig_norm` on the signal
//     alone, which at mu = 0 changes no yield: its profile is exactly
//     alpha^2 (it was 1.030 below and 1.012 above).
TEST(KinkUncertainty, IntervalsOfAParameterOnItsKinkAreTheProfilesAtEveryScale) {
  const ScratchDir dir("qx_kink_uncertainty");
  const struct {
    const char* workspace;
    const char* name;
    double scale;
    double lower, upper;  // the profile interval's ends
    double tolerance = 2e-3;  // of the interval's width
  } cases[] = {
      {"one_sided", "ns_up", 1.0, -1.0, 0.2883768},
      {"one_sided", "ns_up", 1e3, -1.0, 0.02241958},
      {"one_sided", "ns_up", 1e6, -1.0, 2.837921e-05},
      {"abcd_shape", "w_shape", 1.0, -0.4514562, 0.2990089},
      {"abcd_shape", "w_shape", 1e3, -0.000593102, 0.0003459758},
      {"abcd_shape", "w_shape", 1e6, -5.931396e-07, 3.459981e-07},
      {"background_only", "bkg_norm", 1.0, -0.5941556, 0.6405623, 1e-2},
      {"background_only", "bkg_norm", 1e3, -0.02279757, 0.02662914},
      {"signal_normsys", "sig_norm", 1.0, -1.0, 1.0},
      {"signal_normsys", "sig_norm", 1e3, -1.0, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.workspace) + " x " + std::to_string(c.scale));
    const json fit = fit_of(scaled_workspace(dir, c.workspace, c.scale), "pyhf");
    EXPECT_TRUE(fit["converged"].get<bool>());
    const std::size_t k = parameter_index(fit, c.name);
    ASSERT_LT(k, fit["parameter_names"].size());
    ASSERT_EQ(fit["on_kink"].size(), 1u) << fit["on_kink"].dump();
    const json& entry = fit["on_kink"][0];
    EXPECT_EQ(entry["name"], c.name);
    const double best = fit["bestfit"][k].get<double>();
    const double down = entry["sigma_down"].get<double>(), up = entry["sigma_up"].get<double>();
    const double tol = c.tolerance * (c.upper - c.lower);
    EXPECT_NEAR(best - down, c.lower, tol);
    EXPECT_NEAR(best + up, c.upper, tol);
    // The uncertainty is the mean half-width, and the covariance agrees.
    const double sigma = fit["uncertainties"][k].get<double>();
    EXPECT_DOUBLE_EQ(sigma, 0.5 * (down + up));
    const std::size_t n = fit["parameter_names"].size();
    EXPECT_NEAR(std::sqrt(fit["covariance"][k * n + k].get<double>()), sigma, 1e-12 * sigma);
  }
}

// A NormSys that a free normalisation absorbs sits on its kink with both
// sides smooth, and the Hessian across the kink cannot stand for the
// likelihood there: the fit warned only "Hessian inversion failed, using
// diagonal approximation" and printed k_w 1.0909 +- 0.0348, and the kinks'
// intervals were 0.16/0.73 and 0.97/0.21 where the profile crosses at
// exactly -1 and +1. The NormSys and the normalisations they move get the
// profile's intervals (profile_intervals.py absorbed_two.json alpha_w
// alpha_t k_w k_t mu); mu, whose number the kinks leave standing, keeps the
// Hessian's, within 0.1% of its profile's mean half-width. The shared
// reference absorbed_normsys.json has the same shape: z_pdf's sigma_down
// was 1.0612 where its profile crosses at -1.0000.
TEST(KinkUncertainty, NormSysAbsorbedByAFreeNormalisationTakeTheirProfileIntervals) {
  const json fit = [] {
    const auto r = run_tarvelin(
        {"--interp-defaults", "pyhf", "fit", "--input", (kKinkFixtures / "absorbed_two.json").string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("diagonal approximation"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(" WARN "), std::string::npos) << r.err;
    return json::parse(r.out);
  }();
  EXPECT_TRUE(fit["converged"].get<bool>());
  const struct {
    const char* name;
    double lower, upper;  // the profile interval's ends
    const char* reason;   // in profile_intervals
  } cases[] = {
      {"alpha_w", -1.0, 1.0, "on_kink"},
      {"alpha_t", -1.0, 1.0, "on_kink"},
      {"k_w", 0.9413255, 1.3364, "coupled_to_kink"},
      {"k_t", 0.9017453, 1.09877, "coupled_to_kink"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t k = parameter_index(fit, c.name);
    ASSERT_LT(k, fit["parameter_names"].size());
    const json* entry = nullptr;
    for (const json& e : fit["profile_intervals"]) {
      if (e["name"] == c.name) entry = &e;
    }
    ASSERT_NE(entry, nullptr) << fit["profile_intervals"].dump();
    EXPECT_EQ((*entry)["reason"], c.reason);
    const double best = fit["bestfit"][k].get<double>();
    const double down = (*entry)["sigma_down"].get<double>(), up = (*entry)["sigma_up"].get<double>();
    const double tol = 2e-3 * (c.upper - c.lower);
    EXPECT_NEAR(best - down, c.lower, tol);
    EXPECT_NEAR(best + up, c.upper, tol);
    EXPECT_DOUBLE_EQ(fit["uncertainties"][k].get<double>(), 0.5 * (down + up));
  }
  ASSERT_EQ(fit["on_kink"].size(), 2u);
  for (const json& e : fit["on_kink"]) {
    EXPECT_NEAR(e["sigma_down"].get<double>(), 1.0, 2e-3) << e.dump();
    EXPECT_NEAR(e["sigma_up"].get<double>(), 1.0, 2e-3) << e.dump();
  }
  const std::size_t mu = parameter_index(fit, "mu");
  EXPECT_NEAR(fit["uncertainties"][mu].get<double>(), 0.5 * (0.6067669 + 0.6418515), 1e-3 * 0.6243092);

  const fs::path shared = fs::path(TARVELIN_REFERENCE_DIR) / "kinked-limit-interval" / "absorbed_normsys.json";
  ASSERT_TRUE(fs::exists(shared)) << "reference absent: " << shared;
  const auto r = run_tarvelin({"--interp-defaults", "pyhf", "fit", "--input", shared.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const json z = json::parse(r.out);
  bool seen = false;
  for (const json& e : z["on_kink"]) {
    if (e["name"] != "z_pdf") continue;
    seen = true;
    EXPECT_NEAR(e["sigma_down"].get<double>(), 1.0, 2e-3);
    EXPECT_NEAR(e["sigma_up"].get<double>(), 1.0, 2e-3);
  }
  EXPECT_TRUE(seen) << z["on_kink"].dump();
}

// absorbed_two.json with bounds on alpha_w narrower than its 1-sigma
// interval: its profile is alpha^2 (the script's [-1, 1] above), so twice
// the NLL rises by 0.25 at +-0.5. Before, an interval cut by both bounds
// gave 0 +- 0.5, the bounds' half-width, with no word; one cut on one side
// gave the mean of a crossing and a bound's distance, also silently. Now
// the first has no uncertainty and the second says where its interval
// ends; each names the parameter.
TEST(KinkUncertainty, AnIntervalCutByTheBoundsSaysSo) {
  const ScratchDir dir("kink_interval_bounds");
  const struct {
    double lower, upper;       // alpha_w's bounds
    double sigma_up;           // the profile's
    const char* warning;       // on standard error and in the document
  } cases[] = {
      {-0.5, 0.5, 0.5,
       "parameter 'alpha_w': its profile rises by less than 1 in twice the NLL between its bounds: the data do "
       "not determine it within its range, so its uncertainty is null"},
      {-0.5, 5.0, 1.0,
       "parameter 'alpha_w': its profile rises by less than 1 in twice the NLL up to its lower bound: its interval "
       "below the best fit ends there"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.upper));
    json ws = json::parse(slurp((kKinkFixtures / "absorbed_two.json").string()));
    ws["measurements"][0]["config"]["parameters"].push_back(
        {{"name", "alpha_w"}, {"bounds", json::array({json::array({c.lower, c.upper})})}});
    const fs::path file = dir.path("narrow.json");
    std::ofstream(file) << ws.dump();
    const auto r = run_tarvelin({"--interp-defaults", "pyhf", "fit", "--input", file.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const json fit = json::parse(r.out);
    EXPECT_NE(r.err.find(std::string("WARN ") + c.warning + "\n"), std::string::npos) << r.err;
    EXPECT_NE(std::find(fit["warnings"].begin(), fit["warnings"].end(), c.warning), fit["warnings"].end())
        << fit["warnings"].dump();
    const std::size_t k = parameter_index(fit, "alpha_w");
    const json* entry = nullptr;
    for (const json& e : fit["profile_intervals"]) {
      if (e["name"] == "alpha_w") entry = &e;
    }
    ASSERT_NE(entry, nullptr) << fit["profile_intervals"].dump();
    const double best = fit["bestfit"][k].get<double>();
    EXPECT_NEAR((*entry)["sigma_down"].get<double>(), best - c.lower, 1e-9);
    EXPECT_NEAR((*entry)["sigma_up"].get<double>(), c.sigma_up, 2e-3);
    if (c.upper == 0.5) {
      EXPECT_TRUE(fit["uncertainties"][k].is_null()) << fit["uncertainties"][k];
    } else {
      EXPECT_NEAR(fit["uncertainties"][k].get<double>(), 0.75, 2e-3);
    }
  }
}

// The smooth codes have no kink; their fits list none.
TEST(KinkUncertainty, TheSmoothCodesListNoParameterOnAKink) {
  for (const char* name : {"one_sided", "abcd_shape"}) {
    const json fit = fit_of(kKinkFixtures / (std::string(name) + ".json"), "root");
    EXPECT_TRUE(fit["on_kink"].empty()) << name;
  }
}

// The ranking holds ns_up at the ends of its interval: the profile's
// shifts of mu there are -0.1199929 (up) and 0 (down: below the kink ns_up
// changes no yield), where at the old +-0.012 they were -0.0052 and 0. The
// same from a fit document given with --fit.
TEST(KinkUncertainty, TheRankingHoldsAParameterOnAKinkAtItsInterval) {
  const ScratchDir dir("qx_kink_ranking");
  const fs::path ws = kKinkFixtures / "one_sided.json";
  const auto fit = run_tarvelin(
      {"--interp-defaults", "pyhf", "fit", "--input", ws.string(), "-o", dir.path("fit.json").string()});
  ASSERT_EQ(fit.exit_code, 0) << fit.err;
  for (const bool given : {false, true}) {
    std::vector<std::string> args{"--interp-defaults", "pyhf", "viz", "ranking", "--input", ws.string()};
    if (given) {
      args.push_back("--fit");
      args.push_back(dir.path("fit.json").string());
    }
    const auto r = run_tarvelin(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const json ranking = json::parse(r.out);
    std::size_t k = 0;
    while (k < ranking["names"].size() && ranking["names"][k] != "ns_up") ++k;
    ASSERT_LT(k, ranking["names"].size());
    EXPECT_NEAR(ranking["delta_mu_up"][k].get<double>(), -0.1199929, 2e-4) << given;
    EXPECT_NEAR(ranking["delta_mu_down"][k].get<double>(), 0.0, 1e-6) << given;
  }
  // w_shape of the ABCD fixture, held at the ends of its interval [-0.451,
  // +0.299] (profile_intervals.py abcd_shape.json w_shape --impacts:
  // 1.528982e-4 up, 5.101015e-5 down); at the width the difference quotient
  // across the kink gave (0.009) both would be about 1e-5. Within 5e-5, 4e-5
  // of mu's uncertainty (1.17).
  const auto r = run_tarvelin(
      {"--interp-defaults", "pyhf", "viz", "ranking", "--input", (kKinkFixtures / "abcd_shape.json").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const json ranking = json::parse(r.out);
  std::size_t k = 0;
  while (k < ranking["names"].size() && ranking["names"][k] != "w_shape") ++k;
  ASSERT_LT(k, ranking["names"].size());
  EXPECT_NEAR(ranking["delta_mu_up"][k].get<double>(), 1.528982e-4, 5e-5);
  EXPECT_NEAR(ranking["delta_mu_down"][k].get<double>(), 5.101015e-5, 5e-5);
}

}  // namespace
