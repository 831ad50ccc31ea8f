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
  const auto ranking =
      run_tarvelin({"viz", "ranking", "--input", ws.string(), "--fit", dir.path("null.json").string()});
  EXPECT_EQ(ranking.exit_code, 0) << ranking.err;
}

TEST(BinnedBoundCovariance, PoiAtZeroWithAPositiveDefiniteHessianKeepsTheFullInverse) {
  const fs::path ws = kBoundFixtureRoot / "kink_uncertainty/signal_normsys.json";
  const auto r = run_tarvelin({"fit", "--input", ws.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const json fit = json::parse(r.out);
  const std::size_t n = fit["parameter_names"].size(), mu = parameter_index(fit, "mu");
  EXPECT_EQ(fit["bestfit"][mu].get<double>(), 0.0);
  ASSERT_FALSE(fit["covariance"].is_null());
  EXPECT_GT(fit["covariance"][mu * n + mu].get<double>(), 0.0);
  EXPECT_NEAR(std::sqrt(fit["covariance"][mu * n + mu].get<double>()), fit["uncertainties"][mu].get<double>(), 1e-12);
  for (std::size_t j = 0; j < n; ++j) EXPECT_NE(fit["covariance"][mu * n + j].get<double>(), 0.0) << j;
  EXPECT_EQ(r.err.find("still falling beyond"), std::string::npos) << r.err;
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
}

}  // namespace
