// Binned fits and tests whose parameter of interest ends on, or is bounded
// away from, 0, through the built program. On deficit.json
// (tests/cli/fixtures/bound_covariance: a strong deficit beside a signal
// NormSys) the likelihood still falls below
// mu = 0 and the Hessian there is indefinite (its mu column one-sided): the
// inversion failed and every uncertainty was the diagonal approximation, mu
// 0.0156 among them. mu is now held there: the others' covariance is the
// inverse of their own Hessian and mu's uncertainty is one-sided. The
// reference is tools/reference/bound_covariance/binned_poi_bound.py (the
// likelihood written from the model's definition, its Hessian with mu held
// at 0 by finite differences; README there). Where the Hessian at mu = 0 is
// positive definite (signal_normsys.json of the kink fixtures: a mild
// deficit, the likelihood falling below mu = 0 too) the full inverse stays,
// as pyhf and MINUIT report it.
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

const fs::path kBoundFixtureRoot = fs::path(TARVELIN_SOURCE_DIR) / "tests/cli/fixtures";

TEST(BinnedBoundCovariance, PoiOnItsBoundIsHeldWhereTheHessianIsIndefinite) {
  const ScratchDir dir("qx_bound_covariance");
  const fs::path ws = kBoundFixtureRoot / "bound_covariance/deficit.json";
  const auto r = run_tarvelin({"fit", "--input", ws.string(), "-o", dir.path("fit.json").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const json fit = json::parse(slurp(dir.path("fit.json").string()));
  EXPECT_TRUE(fit["converged"].get<bool>());
  const std::size_t n = fit["parameter_names"].size();
  const std::size_t mu = parameter_index(fit, "mu"), sig = parameter_index(fit, "sig_norm"), bkg = parameter_index(fit, "bkg_norm");
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(fit["bestfit"][mu].get<double>(), 0.0);
  ASSERT_FALSE(fit["covariance"].is_null()) << r.err;
  // binned_poi_bound.py deficit.json: sigma 0.999999998 and 0.0513006302,
  // no correlation; mu's one-sided interval 0.000550467399.
  const struct {
    std::size_t i, j;
    double want;
  } entries[] = {{sig, sig, 0.999999996}, {bkg, bkg, 0.00263175466}, {sig, bkg, 0.0}};
  for (const auto& e : entries) {
    EXPECT_NEAR(fit["covariance"][e.i * n + e.j].get<double>(), e.want, 1e-3 * 0.00263175466 + 2e-3 * e.want)
        << e.i << ", " << e.j;
  }
  EXPECT_NEAR(fit["uncertainties"][bkg].get<double>(), 0.0513006302, 1e-3 * 0.0513006302);
  for (std::size_t j = 0; j < n; ++j) EXPECT_EQ(fit["covariance"][mu * n + j].get<double>(), 0.0);
  EXPECT_NEAR(fit["uncertainties"][mu].get<double>(), 0.000550467399, 2e-3 * 0.000550467399);
  EXPECT_NE(r.err.find("WARN parameter 'mu' ends on its lower bound 0 with the likelihood still falling beyond it"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("Hessian inversion failed"), std::string::npos) << r.err;

  // A fit document whose held parameter has no uncertainty of its own
  // (null) is read back by the commands that take one.
  json doc = fit;
  doc["uncertainties"][mu] = nullptr;
  std::ofstream(dir.path("null.json")) << doc.dump();
  for (const char* kind : {"ranking", "pulls", "corr"}) {
    const auto back = run_tarvelin({"viz", kind, "--input", ws.string(), "--fit", dir.path("null.json").string()});
    EXPECT_EQ(back.exit_code, 0) << kind << ": " << back.err;
  }
}

// The full inverse at mu = 0, mu's row and column included, against
// tools/reference/bound_covariance/binned_full_inverse.py (the likelihood
// and its Hessian in closed form, mu held at 0 and the others minimised):
// mild_deficit.json at its counts and at a million times them, and
// signal_normsys.json, whose sig_norm couples to mu through the signal.
TEST(BinnedBoundCovariance, PoiAtZeroWithAPositiveDefiniteHessianKeepsTheFullInverse) {
  const ScratchDir dir("qx_bound_full_inverse");
  const struct {
    const char* workspace;
    double scale;
    std::vector<double> covariance;  // the reference's H^-1, row by row
  } cases[] = {
      {"bound_covariance/mild_deficit.json", 1.0, {0.474180747, -0.3700467427, -0.3700467427, 0.9133173785}},
      {"bound_covariance/mild_deficit.json", 1e6, {1.885124222e-06, -3.92322833e-06, -3.92322833e-06, 9.777015821e-06}},
      {"kink_uncertainty/signal_normsys.json",
       1.0,
       {0.3377781629, -0.1145161094, -0.2272504443, -0.1145161094, 1.038824118, 0.07704416569, -0.2272504443,
        0.07704416569, 0.8737435285}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.workspace) + " x " + std::to_string(c.scale));
    json ws = json::parse(slurp((kBoundFixtureRoot / c.workspace).string()));
    for (auto& sample : ws["channels"][0]["samples"]) {
      for (auto& v : sample["data"]) v = v.get<double>() * c.scale;
    }
    for (auto& v : ws["observations"][0]["data"]) v = v.get<double>() * c.scale;
    const std::string path = dir.path("ws.json").string();
    std::ofstream(path) << ws.dump();
    const auto r = run_tarvelin({"fit", "--input", path});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const json fit = json::parse(r.out);
    EXPECT_TRUE(fit["converged"].get<bool>());
    const std::size_t n = fit["parameter_names"].size(), mu = parameter_index(fit, "mu");
    ASSERT_EQ(n * n, c.covariance.size());
    ASSERT_EQ(mu, 0u);
    EXPECT_EQ(fit["bestfit"][mu].get<double>(), 0.0);
    ASSERT_FALSE(fit["covariance"].is_null());
    for (std::size_t i = 0; i < n; ++i) {
      const double sii = std::sqrt(c.covariance[i * n + i]);
      EXPECT_NEAR(fit["uncertainties"][i].get<double>(), sii, 1e-4 * sii) << i;
      for (std::size_t j = 0; j < n; ++j) {
        const double scale = sii * std::sqrt(c.covariance[j * n + j]);
        EXPECT_NEAR(fit["covariance"][i * n + j].get<double>(), c.covariance[i * n + j], 1e-4 * scale)
            << i << ", " << j;
      }
    }
    EXPECT_EQ(r.err.find("still falling beyond"), std::string::npos) << r.err;
    // The document says which convention mu's uncertainty follows there.
    EXPECT_EQ(fit["on_bound"], json::parse(R"([{"name": "mu", "rule": "full_inverse", "side": "lower"}])"));
  }
}

// With every observed count 0 the Hessian at mu = 0 is not positive
// definite (the data curve nothing along mu): mu is held there, its own
// uncertainty one-sided, by the same rule as the indefinite deficit above,
// and the document says so. The one-sided width is the profile's crossing
// (profile_intervals.py two_channel_workspace.json mu --codes root
// --zero-data: 0.02282172); the second-order model of the slope had given
// 0.0085.
TEST(BinnedBoundCovariance, AllZeroDataHoldsThePoiAndSaysSo) {
  const ScratchDir dir("qx_bound_zero_data");
  json ws = json::parse(slurp(std::string(TARVELIN_SOURCE_DIR) + "/examples/two_channel_workspace.json"));
  for (auto& o : ws["observations"]) {
    for (auto& v : o["data"]) v = 0.0;
  }
  const std::string path = dir.path("zero.json").string();
  std::ofstream(path) << ws.dump();
  const auto r = run_tarvelin({"fit", "--input", path});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const json fit = json::parse(r.out);
  const std::size_t mu = parameter_index(fit, "mu");
  EXPECT_EQ(fit["bestfit"][mu].get<double>(), 0.0);
  EXPECT_NEAR(fit["uncertainties"][mu].get<double>(), 0.02282172, 2e-3 * 0.02282172);
  bool seen = false;
  for (const json& b : fit["on_bound"]) {
    if (b["name"] != "mu") continue;
    seen = true;
    EXPECT_EQ(b["rule"], "one_sided");
    EXPECT_EQ(b["side"], "lower");
  }
  EXPECT_TRUE(seen) << fit["on_bound"].dump();
  for (const json& p : fit["profile_intervals"]) {
    if (p["name"] != "mu") continue;
    EXPECT_EQ(p["reason"], "on_bound");
    EXPECT_EQ(p["sigma_down"].get<double>(), 0.0);
  }
  EXPECT_NE(r.err.find("WARN parameter 'mu' ends on its lower bound 0"), std::string::npos) << r.err;
}

// A POI whose lower bound lies above 0 ([0.5, 8]): every test that compares
// with the background-only fit at mu = 0 (significance, hypotest's CLb and
// expected band, its toys, the limits) is refused naming the bounds, as a
// tested value outside them is; they used to fit mu = 0 outside the model's
// range without a word. A scan inside the bounds, which needs no fit at 0,
// still runs.
TEST(NullOutsideBounds, TestsAgainstMuZeroAreRefusedNamingTheBounds) {
  const ScratchDir dir("qx_null_outside_bounds");
  json ws = json::parse(slurp((kBoundFixtureRoot / "kink_uncertainty/background_only.json").string()));
  ws["measurements"][0]["config"]["parameters"] = json::array({{{"name", "mu"}, {"bounds", {{0.5, 8.0}}}}});
  const std::string path = dir.path("narrow.json").string();
  std::ofstream(path) << ws.dump();
  const std::string refusal = "the background-only hypothesis mu=0 lies outside the bounds [0.5, 8] of the POI 'mu'";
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

  // A lower bound a hair above 0 leaves 0 outside too; one below 0 holds it.
  const struct {
    double lo, hi;
    const char* shown;  // the bounds as the refusal prints them, or null
  } ranges[] = {{1e-6, 1.0, "[0.000001, 1]"}, {-1.0, 5.0, nullptr}};
  for (const auto& range : ranges) {
    SCOPED_TRACE(std::to_string(range.lo));
    ws["measurements"][0]["config"]["parameters"] = json::array({{{"name", "mu"}, {"bounds", {{range.lo, range.hi}}}}});
    std::ofstream(path) << ws.dump();
    for (const auto& args : commands) {
      SCOPED_TRACE(args[0] + (args.size() > 5 ? " " + args[3] : ""));
      const auto r = run_tarvelin(args);
      if (range.shown != nullptr) {
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_NE(r.err.find(std::string("the background-only hypothesis mu=0 lies outside the bounds ") + range.shown),
                  std::string::npos)
            << r.err;
      } else {
        EXPECT_EQ(r.exit_code, 0) << r.err;
      }
    }
  }
}

}  // namespace
