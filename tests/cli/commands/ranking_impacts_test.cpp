// Post-fit impacts through the built program: `viz ranking` holds each
// nuisance parameter at its best fit plus and minus its post-fit uncertainty
// and reports the shift of the parameter of interest.
//
// The fixture pulls `alpha` in a control region to 1.37 +- 0.23: holding it
// at its constraint centre plus and minus its prefit width (0 +- 1, as the
// ranking did before) put both refits below the best fit and gave +0.364 and
// +2.194, both positive. Checked against
// - scipy (tools/reference/ranking/pulled_impacts.py: exact Hessian, mu
//   profiled at alpha_hat +- sigma_hat; NormSys code1, so
//   --interp-defaults pyhf), 5e-5;
// - `fit` of the workspace with the parameter fixed there by a measurement
//   ParamSetting (the loader's fixed flag and the plain fit, not the
//   ranking's refits), 1e-4, also for a few parameters of
//   tests/reference/pyhf-synthetic/ws_21_6x15x5.json (skipped when the
//   reference is absent), 2e-4.
// A parameter fixed by the measurement is not moved: both shifts are 0.
#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>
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

constexpr const char* kPulled = R"({
  "channels": [
    {"name": "SR", "samples": [
      {"name": "sig", "data": [6.0, 12.0], "modifiers": [
        {"name": "mu", "type": "normfactor", "data": null}]},
      {"name": "bkg", "data": [50.0, 40.0], "modifiers": [
        {"name": "alpha", "type": "normsys", "data": {"hi": 1.2, "lo": 0.8}}]}]},
    {"name": "CR", "samples": [
      {"name": "bkg", "data": [200.0, 200.0], "modifiers": [
        {"name": "alpha", "type": "normsys", "data": {"hi": 1.2, "lo": 0.8}}]}]}],
  "observations": [{"name": "SR", "data": [74.0, 66.0]}, {"name": "CR", "data": [262.0, 258.0]}],
  "measurements": [{"name": "meas", "config": {"poi": "mu", "parameters": []}}],
  "version": "1.0.0"
})";

// The pulled fixture with a second systematic on the signal, fixed at 0.5 by
// the measurement.
json pulled_with_fixed_parameter() {
  json ws = json::parse(kPulled);
  ws["channels"][0]["samples"][0]["modifiers"].push_back(
      {{"name", "held"}, {"type", "normsys"}, {"data", {{"hi", 1.1}, {"lo", 0.9}}}});
  ws["measurements"][0]["config"]["parameters"].push_back(
      {{"name", "held"}, {"fixed", true}, {"inits", {0.5}}});
  return ws;
}

struct Fit {
  std::map<std::string, double> best, sigma;
  // The widths below and above the best fit: the uncertainty, or the ends
  // of the interval of a parameter on a kink ("on_kink").
  std::map<std::string, double> sigma_down, sigma_up;
  std::string poi;
};

Fit run_fit(const fs::path& ws, const fs::path& out, const std::string& codes = "root") {
  const auto r = run_tarvelin({"--interp-defaults", codes, "fit", "-i", ws.string(), "-o", out.string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const json doc = json::parse(slurp(out.string()));
  Fit f;
  for (std::size_t i = 0; i < doc["parameter_names"].size(); ++i) {
    const std::string name = doc["parameter_names"][i];
    f.best[name] = doc["bestfit"][i].get<double>();
    f.sigma[name] = f.sigma_down[name] = f.sigma_up[name] = doc["uncertainties"][i].get<double>();
  }
  for (const auto& k : doc["on_kink"]) {
    f.sigma_down[k["name"]] = k["sigma_down"].get<double>();
    f.sigma_up[k["name"]] = k["sigma_up"].get<double>();
  }
  f.poi = doc["parameter_names"][doc["poi_index"].get<std::size_t>()];
  return f;
}

struct Impact {
  double up = NAN, down = NAN;
};

std::map<std::string, Impact> impacts_of(const json& ranking) {
  std::map<std::string, Impact> out;
  for (std::size_t i = 0; i < ranking["names"].size(); ++i) {
    out[ranking["names"][i]] = {ranking["delta_mu_up"][i].get<double>(), ranking["delta_mu_down"][i].get<double>()};
  }
  return out;
}

// The shift of the POI's best fit when `name` is fixed at `value` through a
// measurement ParamSetting of a copy of the workspace.
double fixed_fit_shift(const ScratchDir& dir, const json& workspace, const Fit& nominal, const std::string& name,
                       double value, const std::string& tag, const std::string& codes = "root") {
  json ws = workspace;
  auto& settings = ws["measurements"][0]["config"]["parameters"];
  json setting = {{"name", name}, {"fixed", true}, {"inits", {value}}};
  bool replaced = false;
  for (auto& s : settings) {
    if (s["name"] == name) {
      s.update(setting);
      replaced = true;
    }
  }
  if (!replaced) settings.push_back(setting);
  const fs::path path = dir.write("fixed_" + tag + ".json", ws.dump());
  const Fit f = run_fit(path, dir.path("fixed_" + tag + "_fit.json"), codes);
  return f.best.at(nominal.poi) - nominal.best.at(nominal.poi);
}

TEST(RankingImpacts, PulledParameterMatchesScipyProfile) {
  const ScratchDir dir("qx_impacts");
  const fs::path ws = dir.write("ws.json", kPulled);
  const auto r = run_tarvelin({"--interp-defaults", "pyhf", "viz", "ranking", "-i", ws.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const json ranking = json::parse(r.out);
  ASSERT_EQ(ranking["names"], json::array({"alpha"}));
  EXPECT_NEAR(ranking["delta_mu_up"][0].get<double>(), -0.23765209, 5e-5);
  EXPECT_NEAR(ranking["delta_mu_down"][0].get<double>(), 0.23012619, 5e-5);
  // Pull and constraint stay against the prefit centre 0 and width 1.
  EXPECT_NEAR(ranking["pull"][0].get<double>(), 1.37066916, 5e-5);
  EXPECT_NEAR(ranking["constraint"][0].get<double>(), 0.23185477, 5e-5);
}

TEST(RankingImpacts, AgreeWithFixedFitsAndLeaveFixedParametersInPlace) {
  const ScratchDir dir("qx_impacts");
  const json workspace = pulled_with_fixed_parameter();
  const fs::path ws = dir.write("ws.json", workspace.dump());
  const Fit nominal = run_fit(ws, dir.path("fit.json"));
  const double a_hat = nominal.best.at("alpha");
  const double a_sigma = nominal.sigma.at("alpha");

  auto r = run_tarvelin({"viz", "ranking", "-i", ws.string(), "-o", dir.path("own.json").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto own = impacts_of(json::parse(slurp(dir.path("own.json").string())));
  r = run_tarvelin({"viz", "ranking", "-i", ws.string(), "--fit", dir.path("fit.json").string(), "-o",
                    dir.path("given.json").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto given = impacts_of(json::parse(slurp(dir.path("given.json").string())));

  const double up = fixed_fit_shift(dir, workspace, nominal, "alpha", a_hat + a_sigma, "up");
  const double down = fixed_fit_shift(dir, workspace, nominal, "alpha", a_hat - a_sigma, "down");
  EXPECT_LT(up, 0.0);  // more background above the best fit leaves room for less signal
  EXPECT_GT(down, 0.0);
  for (const auto* ranking : {&own, &given}) {
    ASSERT_EQ(ranking->count("alpha"), 1u);
    EXPECT_NEAR(ranking->at("alpha").up, up, 1e-4);
    EXPECT_NEAR(ranking->at("alpha").down, down, 1e-4);
    ASSERT_EQ(ranking->count("held"), 1u);
    EXPECT_EQ(ranking->at("held").up, 0.0);
    EXPECT_EQ(ranking->at("held").down, 0.0);
  }
}

TEST(RankingImpacts, SyntheticReferenceAgreesWithFixedFits) {
  const fs::path ref = fs::path(TARVELIN_REFERENCE_DIR) / "pyhf-synthetic" / "ws_21_6x15x5.json";
  if (!fs::exists(ref)) FAIL() << "reference absent: " << ref;
  const ScratchDir dir("qx_impacts");
  const json workspace = json::parse(slurp(ref.string()));
  const Fit nominal = run_fit(ref, dir.path("fit.json"));
  const auto r = run_tarvelin({"viz", "ranking", "-i", ref.string(), "--fit", dir.path("fit.json").string(),
                               "--threads", "3", "-o", dir.path("rank.json").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto ranking = impacts_of(json::parse(slurp(dir.path("rank.json").string())));
  // alpha_norm_1: -0.060 / +0.069 by refits at its best fit +- its post-fit
  // uncertainty (its former prefit-around-nominal shifts were +0.0430 and
  // +0.1799, both positive).
  ASSERT_EQ(ranking.count("alpha_norm_1"), 1u);
  EXPECT_NEAR(ranking.at("alpha_norm_1").up, -0.060, 1e-3);
  EXPECT_NEAR(ranking.at("alpha_norm_1").down, 0.069, 1e-3);
  for (const std::string name : {"alpha_norm_1", "alpha_shape_0", "lumi", "bkgnorm_1"}) {
    if (ranking.count(name) == 0) continue;  // unconstrained parameters are not ranked
    const double best = nominal.best.at(name);
    const double sigma = nominal.sigma.at(name);
    EXPECT_NEAR(ranking.at(name).up, fixed_fit_shift(dir, workspace, nominal, name, best + sigma, name + "_up"), 2e-4)
        << name;
    EXPECT_NEAR(ranking.at(name).down, fixed_fit_shift(dir, workspace, nominal, name, best - sigma, name + "_dn"),
                2e-4)
        << name;
  }
}

// Every refit of a ranking reaches the minimum that `fit` reaches with the
// parameter fixed at the same value (to 1e-3 of the POI's uncertainty), on
// search-like workspaces whose HistoSys templates lie mostly on one side of
// the nominal (joints with a minimum on either side), under both code
// settings: tests/cli/fixtures/ranking/search_like.json (from
// tools/reference/ranking/make_search_like.py) and the 3-CR/2-SR workspace
// ../shared/reference/minima2/w01_susy_excess.json (skipped when absent).
TEST(RankingImpacts, RefitsReachTheHeldFitsMinimum) {
  const fs::path own = fs::path(TARVELIN_SOURCE_DIR) / "tests/cli/fixtures/ranking/search_like.json";
  const fs::path susy = fs::path(TARVELIN_REFERENCE_DIR) / "minima2" / "w01_susy_excess.json";
  const ScratchDir dir("qx_impacts");
  for (const fs::path& ws : {own, susy}) {
    if (!fs::exists(ws)) {
      std::cout << "reference absent, case skipped: " << ws << "\n";
      continue;
    }
    const json workspace = json::parse(slurp(ws.string()));
    for (const std::string codes : {"root", "pyhf"}) {
      SCOPED_TRACE(ws.filename().string() + " " + codes);
      const Fit nominal = run_fit(ws, dir.path("fit.json"), codes);
      const double sigma_mu = nominal.sigma.at(nominal.poi);
      ASSERT_GT(nominal.best.at(nominal.poi), 0.5 * sigma_mu);  // an excess: the impacts are not clipped at mu = 0
      const auto r = run_tarvelin({"--interp-defaults", codes, "viz", "ranking", "-i", ws.string(), "--fit",
                                   dir.path("fit.json").string(), "-o", dir.path("rank.json").string()});
      ASSERT_EQ(r.exit_code, 0) << r.err;
      const auto ranking = impacts_of(json::parse(slurp(dir.path("rank.json").string())));
      ASSERT_GE(ranking.size(), 10u);
      for (const auto& [name, impact] : ranking) {
        const double best = nominal.best.at(name);
        EXPECT_NEAR(impact.up,
                    fixed_fit_shift(dir, workspace, nominal, name, best + nominal.sigma_up.at(name), "up", codes),
                    1e-3 * sigma_mu)
            << name;
        EXPECT_NEAR(impact.down,
                    fixed_fit_shift(dir, workspace, nominal, name, best - nominal.sigma_down.at(name), "dn", codes),
                    1e-3 * sigma_mu)
            << name;
      }
    }
  }
}

}  // namespace
