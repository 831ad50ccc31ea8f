// `fit` of a small binned workspace whose signal yields are given in three
// units (k = 1, 1e3, 1e6: the signal strength and its uncertainty 1 / k
// times those at k = 1) against the exact-Hessian fits of
// tools/reference/fit_units/binned_units.py
// (golden/fit_units/binned_units.json). Tolerances: best fit within a
// thousandth of each uncertainty, uncertainties within 1e-5 relative.
//
// `fit` of the one-sided kink fixture with its counts scaled by 1e-6, 1, 1e3
// and 1e6 and its signal in units of 1e3 and 1e6, ns_up held and free, under
// both interpolation settings, against the 50-digit minima of
// tools/reference/fit_units/one_sided_scales.py
// (golden/fit_units/one_sided_scales.json).
//
// `fit` of the example workspace with every count times 1e-6 and 1, from
// three starts of mu, and times 1e5 and 1e6, against the minima of
// tools/reference/count_scales/count_scales.py (two_channel_counts.json);
// `scan` of it at counts of 1 to 1e9 says when its free fit did not
// converge.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <stdexcept>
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
using qx::cli::testing::run_tarvelin;

nlohmann::json units_golden() {
  std::ifstream in(fs::path(TARVELIN_SOURCE_DIR) / "tests/cli/golden/fit_units/binned_units.json");
  return nlohmann::json::parse(in);
}

// The script's workspace in the unit k with its counts, yields and
// uncertainties times `counts`, its search started at `start` (mu, then the
// three gammas).
nlohmann::json units_workspace(const nlohmann::json& g, double k, const nlohmann::json& start, double counts = 1.0) {
  auto times = [](const nlohmann::json& values, double f) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& v : values) out.push_back(v.get<double>() * f);
    return out;
  };
  const nlohmann::json signal = times(g["signal"], k * counts);
  return {{"channels",
           {{{"name", "sr"},
             {"samples",
              {{{"name", "signal"},
                {"data", signal},
                {"modifiers", {{{"name", "mu"}, {"type", "normfactor"}, {"data", nullptr}}}}},
               {{"name", "background"},
                {"data", times(g["background"], counts)},
                {"modifiers",
                 {{{"name", "staterror_sr"}, {"type", "staterror"}, {"data", times(g["stat_unc"], counts)}}}}}}}}}},
          {"observations", {{{"name", "sr"}, {"data", times(g["observed"], counts)}}}},
          {"measurements",
           {{{"name", "m"},
             {"config",
              {{"poi", "mu"},
               {"parameters",
                {{{"name", "mu"}, {"bounds", {{0.0, 10.0 / k}}}, {"inits", {start[0]}}},
                 {{"name", "staterror_sr"}, {"inits", {start[1], start[2], start[3]}}}}}}}}}},
          {"version", "1.0.0"}};
}

// The one-sided fixture with counts (observed data and sample yields) times
// `counts`, the signal's yields times `unit` with mu's bounds and start
// divided by it, and ns_up held at 0 when `held`.
nlohmann::json one_sided_workspace(double counts, double unit, bool held) {
  std::ifstream in(fs::path(TARVELIN_SOURCE_DIR) / "tests/cli/fixtures/kink_uncertainty/one_sided.json");
  nlohmann::json ws = nlohmann::json::parse(in);
  for (auto& channel : ws["channels"]) {
    for (auto& sample : channel["samples"]) {
      const double f = counts * (sample["name"] == "signal" ? unit : 1.0);
      for (auto& v : sample["data"]) v = v.get<double>() * f;
    }
  }
  for (auto& o : ws["observations"]) {
    for (auto& v : o["data"]) v = v.get<double>() * counts;
  }
  auto& parameters = ws["measurements"][0]["config"]["parameters"];
  parameters.push_back({{"name", "mu"}, {"bounds", {{0.0, 10.0 / unit}}}, {"inits", {1.0 / unit}}});
  if (held) parameters.push_back({{"name", "ns_up"}, {"fixed", true}, {"inits", {0.0}}});
  return ws;
}

// Before, at counts of 1e6 the fit with ns_up held stopped 6e-5 standard
// errors from the minimum and said it had not converged (the gradient
// tolerance is absolute, and the NLL, a sum of terms of 1e9, no longer
// resolves the rest); with the signal in units of 1e6 several fits said so
// too, one 0.017 standard errors from its minimum, 1.8e-4 above it. Every
// fit now converges, within 1e-4 of each standard error of the minimum (the
// resolution of that NLL), with its uncertainties within 1e-5 relative and
// its NLL that of the minimum to the rounding of the sum. Under the pyhf
// codes ns_up free sits on its kink at 0, where the held fit's minimum is.
// At counts of 1e-6 mu's spread is 591 and the likelihood changes by less
// than the cost tolerance over it: before, the gradient (2e-7, below its
// absolute tolerance of 1e-6) stopped the search at its start after one
// iteration (mu 1.0000 where the minimum lies at 0.7448, said to have
// converged), and the Hessian's step of a thousandth of the spread (0.59,
// where the Poisson terms bend within units of mu) gave mu's uncertainty
// 0.65% low even at the minimum (4.7% high at the start). The gradient is
// now measured in spreads, and the Hessian differenced within the scale on
// which the likelihood bends.
TEST(FitUnits, OneSidedKinkFitsDoNotDependOnTheCountsOrTheSignalsUnit) {
  std::ifstream in(fs::path(TARVELIN_SOURCE_DIR) / "tests/cli/golden/fit_units/one_sided_scales.json");
  const nlohmann::json ref = nlohmann::json::parse(in);
  auto reference = [&](const std::string& interp, bool held, double counts) -> const nlohmann::json& {
    for (const auto& f : ref["fits"]) {
      if (f["interp"] == interp && f["ns_up_held"] == held && f["counts"].get<double>() == counts) return f;
    }
    throw std::runtime_error("no reference fit");
  };
  struct Case {
    const char* interp;
    bool held;
    bool ref_held;  // the reference minimum: the held one for a free ns_up on its kink
  };
  const Case cases[] = {{"pyhf", true, true}, {"pyhf", false, true}, {"root", true, true}, {"root", false, false}};
  const double scales[][2] = {{1e-6, 1.0}, {1.0, 1.0}, {1e3, 1.0}, {1e6, 1.0}, {1.0, 1e3}, {1.0, 1e6}};  // counts, unit
  const qx::cli::testing::ScratchDir dir("fit_units_one_sided");
  for (const Case& c : cases) {
    for (const auto& [counts, unit] : scales) {
      SCOPED_TRACE(std::string(c.interp) + (c.held ? " held" : " free") + " counts " + std::to_string(counts) +
                   " unit " + std::to_string(unit));
      const nlohmann::json& want = reference(c.interp, c.ref_held, counts);
      const fs::path ws = dir.write("ws.json", one_sided_workspace(counts, unit, c.held).dump(1));
      const auto r = run_tarvelin({"fit", "--input", ws.string(), "--interp-defaults", c.interp});
      ASSERT_EQ(r.exit_code, 0) << r.err;
      const auto fit = nlohmann::json::parse(r.out);
      EXPECT_TRUE(fit["converged"].get<bool>()) << fit["termination_reason"];
      ASSERT_EQ(fit["parameter_names"], ref["parameter_names"]);
      // The sum's rounding: terms of 1e9 at counts of 1e6.
      EXPECT_NEAR(fit["nll"].get<double>(), want["nll"].get<double>(), 1e-9 * std::max(1.0, counts / 1e3));
      for (std::size_t i = 0; i < 3; ++i) {
        const double in_unit = i == 0 ? unit : 1.0;
        const double sigma = want["uncertainties"][i].get<double>() / in_unit;
        if (sigma == 0.0) {
          // ns_up held, or free on its kink (its constraint has width 1).
          if (c.held) {
            EXPECT_EQ(fit["bestfit"][i].get<double>(), 0.0);
          }
          EXPECT_NEAR(fit["bestfit"][i].get<double>(), 0.0, 1e-4);
          continue;
        }
        EXPECT_NEAR(fit["bestfit"][i].get<double>(), want["bestfit"][i].get<double>() / in_unit, 1e-4 * sigma)
            << fit["parameter_names"][i];
        EXPECT_NEAR(fit["uncertainties"][i].get<double>(), sigma, 1e-5 * sigma) << fit["parameter_names"][i];
      }
    }
  }
}

// Before, the Hessian's step was max(|x|, 1) 1e-4 in each parameter's own
// unit: at k = 1e6 that is 170 standard errors of mu, whose uncertainty came
// out 4.2 times too large and the gammas' a third too small. The search
// starts at the reference minimum, so that the uncertainties alone are
// judged, and at the usual start (mu at 1 / k, the gammas at 1), from which
// the search at k = 1e6 stopped short of the minimum, by 0.005 standard
// errors, and said it had not converged.
TEST(FitUnits, UncertaintiesDoNotDependOnTheSignalsUnit) {
  const nlohmann::json g = units_golden();
  const qx::cli::testing::ScratchDir dir("fit_units");
  for (const auto& want : g["fits"]) {
    for (const bool at_minimum : {true, false}) {
      const double k = want["unit"].get<double>();
      SCOPED_TRACE("unit " + std::to_string(k) + (at_minimum ? " from the minimum" : " from the usual start"));
      const nlohmann::json start = at_minimum ? want["bestfit"] : nlohmann::json{1.0 / k, 1.0, 1.0, 1.0};
      const fs::path ws = dir.write("ws.json", units_workspace(g, k, start).dump(1));
      const auto r = run_tarvelin({"fit", "--input", ws.string()});
      ASSERT_EQ(r.exit_code, 0) << r.err;
      const auto fit = nlohmann::json::parse(r.out);
      EXPECT_TRUE(fit["converged"].get<bool>());
      const auto& names = fit["parameter_names"];
      ASSERT_EQ(names.size(), 4u);
      // mu, then the three staterror gammas in bin order.
      std::size_t mu = 0;
      while (mu < names.size() && names[mu] != "mu") ++mu;
      ASSERT_LT(mu, names.size());
      std::size_t r_idx = 1;
      for (std::size_t i = 0; i < names.size(); ++i) {
        const std::size_t w = i == mu ? 0 : r_idx++;
        const double sigma = want["uncertainties"][w].get<double>();
        EXPECT_NEAR(fit["bestfit"][i].get<double>(), want["bestfit"][w].get<double>(), 1e-3 * sigma) << names[i];
        EXPECT_NEAR(fit["uncertainties"][i].get<double>(), sigma, 1e-5 * sigma) << names[i];
      }
    }
  }
}

// The example workspace fitted in its signal region alone leaves the two
// shapefactor bins of the control region without curvature, so its Hessian
// is inverted with a ridge. Before, one ridge served every entry,
// 1e-9 max(1, max |H_ii|): with the signal in units of 1e6, mu's curvature
// of 2e12 made it 2e3 on every diagonal entry, and the nuisance parameters'
// uncertainties came out at 0.018 in place of 0.04 to 1 (the fit also
// stopped 1.7e-4 above the minimum and said so). Each entry's ridge is now
// a fraction of that entry: the identifiable parameters' uncertainties and
// best fit are those of the signal in its own unit (mu's divided by 1e6).
// The two bins without curvature have no uncertainty to compare; theirs
// stays the ridge's.
TEST(FitUnits, RidgedCovarianceDoesNotDependOnTheSignalsUnit) {
  std::ifstream in(fs::path(TARVELIN_SOURCE_DIR) / "examples/two_channel_workspace.json");
  nlohmann::json ws = nlohmann::json::parse(in);
  const qx::cli::testing::ScratchDir dir("fit_units_ridge");
  const std::vector<std::string> regions = {"--fit-regions", "signal_region", "--validation-regions", "control_region"};
  auto fit_in = [&](double unit) {
    nlohmann::json w = ws;
    for (auto& channel : w["channels"]) {
      for (auto& sample : channel["samples"]) {
        if (sample["name"] != "signal") continue;
        for (auto& v : sample["data"]) v = v.get<double>() * unit;
      }
    }
    for (auto& p : w["measurements"][0]["config"]["parameters"]) {
      if (p["name"] == "mu") p = {{"name", "mu"}, {"bounds", {{0.0, 10.0 / unit}}}, {"inits", {1.0 / unit}}};
    }
    std::vector<std::string> args = {"fit", "--input", dir.write("ws.json", w.dump(1)).string()};
    args.insert(args.end(), regions.begin(), regions.end());
    const auto r = run_tarvelin(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return nlohmann::json::parse(r.out);
  };
  const nlohmann::json own = fit_in(1.0);
  const nlohmann::json in_units = fit_in(1e6);
  ASSERT_EQ(own["parameter_names"], in_units["parameter_names"]);
  EXPECT_TRUE(own["converged"].get<bool>());
  EXPECT_TRUE(in_units["converged"].get<bool>()) << in_units["termination_reason"];
  EXPECT_NEAR(in_units["nll"].get<double>(), own["nll"].get<double>(), 1e-8);
  std::size_t compared = 0;
  for (std::size_t i = 0; i < own["parameter_names"].size(); ++i) {
    const std::string name = own["parameter_names"][i];
    if (name.starts_with("ttbar_cr_norm")) continue;  // no curvature
    const double unit = name == "mu" ? 1e6 : 1.0;
    const double sigma = own["uncertainties"][i].get<double>();
    EXPECT_NEAR(in_units["uncertainties"][i].get<double>() * unit, sigma, 1e-5 * sigma) << name;
    EXPECT_NEAR(in_units["bestfit"][i].get<double>() * unit, own["bestfit"][i].get<double>(), 1e-4 * sigma) << name;
    ++compared;
  }
  EXPECT_EQ(compared, 14u);
}

// The same workspace with its counts times 1e-6, 1e3 and 1e6 (every observed
// count, yield and uncertainty) and its signal in units of 1e-3 to 1e6, from
// the usual start, against the script's counts_fits (the minimum in the
// signal's own unit; mu and its uncertainty 1 / k of those in unit k).
// Before, three of these eight fits (counts of 1e3 with the signal in units
// of 1e6, counts of 1e6 in units of 1e-3 and 1e6) stopped up to 0.075
// standard errors short of the minimum and said they had not converged: the
// NLL, a sum of terms of 1e9, no longer resolves the narrow valley that mu
// and the gammas lie in, across which steepest descent finds only decreases
// below that rounding.
TEST(FitUnits, FitsOfManyCountsConvergeWhateverTheSignalsUnit) {
  const nlohmann::json g = units_golden();
  const qx::cli::testing::ScratchDir dir("fit_units_counts");
  for (const auto& want : g["counts_fits"]) {
    const double counts = want["counts"].get<double>();
    for (const double k : {1e-3, 1.0, 1e3, 1e6}) {
      SCOPED_TRACE("counts " + std::to_string(counts) + " unit " + std::to_string(k));
      const nlohmann::json start = {1.0 / k, 1.0, 1.0, 1.0};
      const fs::path ws = dir.write("ws.json", units_workspace(g, k, start, counts).dump(1));
      const auto r = run_tarvelin({"fit", "--input", ws.string()});
      ASSERT_EQ(r.exit_code, 0) << r.err;
      const auto fit = nlohmann::json::parse(r.out);
      EXPECT_TRUE(fit["converged"].get<bool>()) << fit["termination_reason"];
      const auto& names = fit["parameter_names"];
      ASSERT_EQ(names.size(), 4u);
      std::size_t r_idx = 1;
      for (std::size_t i = 0; i < names.size(); ++i) {
        const bool mu = names[i] == "mu";
        const std::size_t w = mu ? 0 : r_idx++;
        const double unit = mu ? k : 1.0;
        const double sigma = want["uncertainties"][w].get<double>();
        EXPECT_NEAR(fit["bestfit"][i].get<double>() * unit, want["bestfit"][w].get<double>(), 1e-4 * sigma) << names[i];
        EXPECT_NEAR(fit["uncertainties"][i].get<double>() * unit, sigma, 1e-5 * sigma) << names[i];
      }
    }
  }
}

// The workspace `file` with every count (sample yields, observed data)
// times `counts`, written into `dir`.
fs::path counts_times(const qx::cli::testing::ScratchDir& dir, const fs::path& file, double counts) {
  std::ifstream in(file);
  nlohmann::json ws = nlohmann::json::parse(in);
  for (auto& channel : ws["channels"]) {
    for (auto& sample : channel["samples"]) {
      for (auto& v : sample["data"]) v = v.get<double>() * counts;
    }
  }
  for (auto& o : ws["observations"]) {
    for (auto& v : o["data"]) v = v.get<double>() * counts;
  }
  return dir.write(file.stem().string() + "_" + std::to_string(static_cast<long long>(counts)) + ".json", ws.dump());
}

// Parameters the data cannot tell apart (tests/cli/fixtures/flat_directions):
// two free normalisations of one sample, and a shape factor beside a
// normalisation of one control sample. Before, the fits printed k1 = k2 =
// 1.0083 +- 370.8 and k, sf[0..2] +- 48 to 50 (a ridge's numbers), exit 0,
// stderr empty. The rule is that of the Hessian scaled to unit diagonal, so
// it names the same parameters at a million times the counts; mu, not in
// the flat direction, keeps its uncertainty: against
// tools/reference/kink_uncertainty/profile_intervals.py (--codes root
// --hessian --hold, which holds one member of the direction: the others'
// covariance is then that of the profile with the direction free; at 1e6
// counts the profile's half-widths, which the Hessian of the reference's
// NLL no longer resolves to 1e-3). In two_normfactors the NormSys that
// k1 k2 absorb stays at 0 by its constraint alone, so the NLL at 1e6 counts
// is 1e6 times that at 1 and mu's spread the one at 1 over 1000 (the
// script's crossings there, 4.5649e-4 and 4.5658e-4, are as near as its held
// fits reach at 168,000 in twice the NLL). And where the direction is
// bounded by a constraint (a NormSys a free normalisation absorbs, its
// eigenvalue 2e-7 at 1e6 counts), nothing is named. At a millionth of the
// counts the steps along the direction, a thousandth of its spreads, reach
// far along the valley's bend; its curvature there, which grows as the
// step squared, left a negative remainder and the direction was taken for
// one of negative curvature (profile intervals from bound to bound, 5 +- 5
// of [0, 10]); it is measured again at a tenth of the step.
TEST(FlatDirections, AreNamedInAnyUnitAndLeaveTheOthersUncertainties) {
  const fs::path fixtures = fs::path(TARVELIN_SOURCE_DIR) / "tests/cli/fixtures/flat_directions";
  const qx::cli::testing::ScratchDir dir("flat_directions");
  const struct {
    const char* workspace;
    double counts;
    std::vector<std::string> flat;  // the direction's parameters, in parameter order
    double mu_sigma;                // the reference's
  } cases[] = {
      {"two_normfactors", 1.0, {"k1", "k2"}, 0.4552765},
      {"two_normfactors", 1e6, {"k1", "k2"}, 0.4552765e-3},
      {"shapefactor_normfactor", 1.0, {"k", "sf[0]", "sf[1]", "sf[2]"}, 0.4474099},
      {"shapefactor_normfactor", 1e6, {"k", "sf[0]", "sf[1]", "sf[2]"}, 0.5 * (0.001065879 + 0.001065791)},
      {"two_normfactors", 1e-6, {"k1", "k2"}, 455.2757},
      {"shapefactor_normfactor", 1e-6, {"k", "sf[0]", "sf[1]", "sf[2]"}, 434.7985},
      {"absorbed_by_normfactor", 1.0, {}, 0.0},
      {"absorbed_by_normfactor", 1e6, {}, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.workspace) + " x " + std::to_string(c.counts));
    const fs::path ws = counts_times(dir, fixtures / (std::string(c.workspace) + ".json"), c.counts);
    const auto r = run_tarvelin({"fit", "--input", ws.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto fit = nlohmann::json::parse(r.out);
    if (c.flat.empty()) {
      EXPECT_TRUE(fit["flat_directions"].empty()) << fit["flat_directions"].dump();
      EXPECT_EQ(r.err.find("Hessian is singular"), std::string::npos) << r.err;
      // Its profile is alpha^2 (the reference's Hessian 0.9999932).
      if (c.counts == 1.0) {
        EXPECT_NEAR(fit["uncertainties"][qx::cli::testing::parameter_index(fit, "alpha_w")].get<double>(), 1.0, 1e-3);
      }
      continue;
    }
    ASSERT_EQ(fit["flat_directions"].size(), 1u) << fit["flat_directions"].dump();
    EXPECT_EQ(fit["flat_directions"][0].get<std::vector<std::string>>(), c.flat);
    std::string listed;
    for (const std::string& name : c.flat) {
      listed += (listed.empty() ? "'" : ", '") + name + "'";
      EXPECT_TRUE(fit["uncertainties"][qx::cli::testing::parameter_index(fit, name)].is_null()) << name;
    }
    for (const std::string& text : {std::string("WARN Hessian is singular: model is not identifiable\n"),
                                    "WARN parameters " + listed + " cannot be told apart by the data"}) {
      EXPECT_NE(r.err.find(text), std::string::npos) << text << "\n" << r.err;
    }
    EXPECT_EQ(r.err.find("parameter of interest"), std::string::npos) << r.err;
    const std::size_t mu = qx::cli::testing::parameter_index(fit, "mu");
    EXPECT_NEAR(fit["uncertainties"][mu].get<double>(), c.mu_sigma, 1e-3 * c.mu_sigma);
    // The document says the same as standard error.
    bool warned = false;
    for (const auto& w : fit["warnings"]) warned = warned || w.get<std::string>().find(listed) != std::string::npos;
    EXPECT_TRUE(warned) << fit["warnings"].dump();
  }
}

// The README's example fitted to its control region alone: its signal
// (0.4 and 0.2 events beside 210 and 145) and the shape factor of ttbar
// there trade exactly, and the fit said mu = 1 +- 696,970, "converged",
// without a word. It now names the three, says that the fitted channels do
// not determine the POI, and gives mu no uncertainty; the others keep
// theirs (profile_intervals.py two_channel_workspace.json --codes root
// --fit-regions control_region --hessian --hold mu).
TEST(FlatDirections, AFitOfTheControlRegionSaysItDoesNotDetermineThePoi) {
  const std::string ws = std::string(TARVELIN_SOURCE_DIR) + "/examples/two_channel_workspace.json";
  const auto r = run_tarvelin({"fit", "--input", ws, "--fit-regions", "control_region"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto fit = nlohmann::json::parse(r.out);
  ASSERT_EQ(fit["flat_directions"].size(), 1u) << fit["flat_directions"].dump();
  EXPECT_EQ(fit["flat_directions"][0].get<std::vector<std::string>>(),
            (std::vector<std::string>{"mu", "ttbar_cr_norm[0]", "ttbar_cr_norm[1]"}));
  const std::string poi =
      "WARN the fitted channels do not determine the parameter of interest 'mu': the likelihood is "
      "flat along a direction in which it moves with 'ttbar_cr_norm[0]', 'ttbar_cr_norm[1]'; its "
      "uncertainty is null\n";
  EXPECT_NE(r.err.find(poi), std::string::npos) << r.err;
  EXPECT_TRUE(fit["uncertainties"][qx::cli::testing::parameter_index(fit, "mu")].is_null());
  for (const auto& [name, sigma] :
       {std::pair{"lumi", 0.017}, std::pair{"ttbar_xsec", 0.9999999}, std::pair{"jes", 0.9999999}}) {
    EXPECT_NEAR(fit["uncertainties"][qx::cli::testing::parameter_index(fit, name)].get<double>(), sigma, 1e-5) << name;
  }
}

// The example workspace's free fit against the minimum of
// tools/reference/fit_units/example_minimum.py (golden/fit_units/
// example_minimum.json). Before, the search stopped on its cost change with
// a gradient norm of 7.5e-4, 4.4e-10 above the minimum in NLL and up to
// 1.3e-5 standard errors from it (the documents of this fit in
// golden/documents/ held those numbers); its gradient is now measured in
// spreads and the fit ends at the minimum to the reference's precision.
TEST(FitUnits, ExampleFitEndsAtItsMinimum) {
  std::ifstream in(fs::path(TARVELIN_SOURCE_DIR) / "tests/cli/golden/fit_units/example_minimum.json");
  const nlohmann::json ref = nlohmann::json::parse(in);
  const auto r = run_tarvelin({"fit", "--input", (fs::path(TARVELIN_SOURCE_DIR) / ref["workspace"]).string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto fit = nlohmann::json::parse(r.out);
  EXPECT_TRUE(fit["converged"].get<bool>());
  ASSERT_EQ(fit["parameter_names"], ref["parameter_names"]);
  EXPECT_NEAR(fit["nll"].get<double>(), ref["nll"].get<double>(), 1e-11);
  for (std::size_t i = 0; i < ref["bestfit"].size(); ++i) {
    const double sigma = fit["uncertainties"][i].get<double>();
    EXPECT_NEAR(fit["bestfit"][i].get<double>(), ref["bestfit"][i].get<double>(), 2e-6 * sigma)
        << fit["parameter_names"][i];
  }
}

// The example workspace with every count times `factor` (yields, HistoSys
// templates, staterror and shapesys uncertainties, observed counts), mu
// started at `mu_start`.
nlohmann::json example_with_counts(double factor, double mu_start) {
  std::ifstream in(fs::path(TARVELIN_SOURCE_DIR) / "examples/two_channel_workspace.json");
  nlohmann::json w = nlohmann::json::parse(in);
  auto times = [factor](nlohmann::json& values) {
    for (auto& v : values) v = v.get<double>() * factor;
  };
  for (auto& channel : w["channels"]) {
    for (auto& sample : channel["samples"]) {
      times(sample["data"]);
      for (auto& m : sample["modifiers"]) {
        if (m["type"] == "histosys") {
          times(m["data"]["hi_data"]);
          times(m["data"]["lo_data"]);
        } else if (m["type"] == "staterror" || m["type"] == "shapesys") {
          times(m["data"]);
        }
      }
    }
  }
  for (auto& o : w["observations"]) times(o["data"]);
  for (auto& p : w["measurements"][0]["config"]["parameters"]) {
    if (p["name"] == "mu") p["inits"] = {mu_start};
  }
  return w;
}

// The example workspace with every count times 1e-6 (yields, templates,
// uncertainties and observed counts alike: mu's spread is then 563 and the
// Poisson terms bend within units of mu) and times 1, mu started at 1, 0
// and 9, against the minima of tools/reference/count_scales/count_scales.py
// (two_channel_counts.json, an independent likelihood whose Poisson terms
// keep their digits at any count). Before, at 1e-6 the search stopped where
// a Newton step promised less than a tenth of the cost tolerance, which
// over a spread of 563 is no test of the gradient: mu ended 0.007 from its
// minimum, on whichever side the start lay, and its uncertainty 1.1e-3
// (from 1) and 1.2e-3 (from 0) away from the minimum's, where at counts of
// 1 it is within 1e-7. Such a point, whose gradient in spreads counting the
// bend is still large, now takes its Newton steps while they lower the
// cost. Tolerance: the bend-counted gradient test stops within about 1e-4
// of the curvature's own scale.
TEST(FitUnits, FewCountUncertaintiesDoNotDependOnTheStart) {
  std::ifstream in(fs::path(TARVELIN_SOURCE_DIR) / "tools/reference/count_scales/two_channel_counts.json");
  const nlohmann::json ref = nlohmann::json::parse(in);
  ASSERT_EQ(ref["workspace"], "examples/two_channel_workspace.json");
  const qx::cli::testing::ScratchDir dir("fit_units_few_counts");
  for (const auto& want : ref["fits"]) {
    const double factor = want["factor"].get<double>();
    if (factor > 1.0) continue;  // many counts: see the script's notes
    for (const double mu_start : {1.0, 0.0, 9.0}) {
      SCOPED_TRACE("counts " + std::to_string(factor) + " mu from " + std::to_string(mu_start));
      const nlohmann::json w = example_with_counts(factor, mu_start);
      const auto r = run_tarvelin({"fit", "--input", dir.write("ws.json", w.dump(1)).string()});
      ASSERT_EQ(r.exit_code, 0) << r.err;
      const auto fit = nlohmann::json::parse(r.out);
      EXPECT_TRUE(fit["converged"].get<bool>()) << fit["termination_reason"];
      ASSERT_EQ(fit["parameter_names"], want["parameter_names"]);
      for (std::size_t i = 0; i < want["bestfit"].size(); ++i) {
        const double sigma = want["uncertainties"][i].get<double>();
        EXPECT_NEAR(fit["bestfit"][i].get<double>(), want["bestfit"][i].get<double>(), 1e-4 * sigma)
            << fit["parameter_names"][i];
        EXPECT_NEAR(fit["uncertainties"][i].get<double>(), sigma, 2e-4 * sigma) << fit["parameter_names"][i];
      }
    }
  }
}

// The example workspace with every count times 1e5 and 1e6, against the
// minima of tools/reference/count_scales/count_scales.py
// (two_channel_counts.json). Before, both fits stopped "without
// convergence" (the line search found no lower cost along steepest
// descent), at 1e6 1.6e-5 above the minimum in 2NLL: each Poisson term,
// some 1e9 there, was summed whole, and the NLL rounded by about 1e-7; its
// terms are now taken relative to the saturated model. The data fix only
// products of the normalisations, and along that narrow valley the
// quasi-Newton steps crawl and the gradient in spreads looks small: Newton
// steps from Hessian products now end it. Tolerances: 2NLL within 2e-6 (the
// reference adds back its saturated constant, summed whole, to about 1e-7),
// the best fit within 1e-3 of each uncertainty, mu's uncertainty within the
// reference's own precision (its step_agreement: the change when its
// Hessian's steps are quartered).
TEST(FitUnits, ManyCountFitsConvergeAtTheMinimum) {
  std::ifstream in(fs::path(TARVELIN_SOURCE_DIR) / "tools/reference/count_scales/two_channel_counts.json");
  const nlohmann::json ref = nlohmann::json::parse(in);
  const qx::cli::testing::ScratchDir dir("fit_units_many_counts");
  std::size_t compared = 0;
  for (const auto& want : ref["fits"]) {
    const double factor = want["factor"].get<double>();
    if (factor < 1e5 || factor > 1e6) continue;
    SCOPED_TRACE("counts " + std::to_string(factor));
    const nlohmann::json w = example_with_counts(factor, 1.0);
    const auto r = run_tarvelin({"fit", "--input", dir.write("ws.json", w.dump(1)).string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto fit = nlohmann::json::parse(r.out);
    EXPECT_TRUE(fit["converged"].get<bool>()) << fit["termination_reason"];
    ASSERT_EQ(fit["parameter_names"], want["parameter_names"]);
    EXPECT_NEAR(fit["twice_nll"].get<double>(), 2.0 * want["nll"].get<double>(), 2e-6);
    for (std::size_t i = 0; i < want["bestfit"].size(); ++i) {
      const double sigma = fit["uncertainties"][i].get<double>();
      EXPECT_NEAR(fit["bestfit"][i].get<double>(), want["bestfit"][i].get<double>(), 1e-3 * sigma)
          << fit["parameter_names"][i];
    }
    const double sigma_mu = want["sigma_mu"].get<double>();
    EXPECT_NEAR(fit["uncertainties"][0].get<double>(), sigma_mu, want["step_agreement"].get<double>() * sigma_mu);
    ++compared;
  }
  EXPECT_EQ(compared, 2u);
}

// `scan` measures every point against its free fit. Before, a free fit that
// did not converge (the example at counts of 1e6 and 1e9, as `fit` says of
// it) went unmentioned: the points' own flags and warnings concern only the
// fits held at each mu. The scan now warns where `fit` of the same
// workspace says it did not converge, and only there.
TEST(FitUnits, ScanSaysWhenItsFreeFitDidNotConverge) {
  const qx::cli::testing::ScratchDir dir("fit_units_scan_free");
  for (const double factor : {1.0, 1e6, 1e9}) {
    SCOPED_TRACE("counts " + std::to_string(factor));
    const std::string ws = dir.write("ws.json", example_with_counts(factor, 1.0).dump(1)).string();
    const auto fit = run_tarvelin({"fit", "--input", ws});
    const auto scan = run_tarvelin({"scan", "--input", ws, "--start", "1", "--stop", "1.2", "--points", "2"});
    ASSERT_EQ(fit.exit_code, 0) << fit.err;
    ASSERT_EQ(scan.exit_code, 0) << scan.err;
    const bool converged = nlohmann::json::parse(fit.out)["converged"].get<bool>();
    EXPECT_EQ(scan.err.find("scan: the free fit did not converge (mu_hat, nll_hat and every q_mu are measured from "
                            "the best point found)") != std::string::npos,
              !converged)
        << scan.err;
  }
}

// The document's `warnings` are the warnings printed on standard error, all
// of them and in their order; the README's example fits without one under
// either code setting. Before, "fit did not converge" (the example at a
// million times its counts) reached standard error alone.
TEST(FitUnits, TheDocumentHoldsEveryWarningThatIsPrinted) {
  const qx::cli::testing::ScratchDir dir("fit_units_warnings");
  const fs::path flat = fs::path(TARVELIN_SOURCE_DIR) / "tests/cli/fixtures/flat_directions/two_normfactors.json";
  const struct {
    const char* what;
    double factor;  // the example's counts times this; 0: two_normfactors.json
    const char* codes;
  } cases[] = {
      {"example", 1.0, "root"}, {"example", 1.0, "pyhf"}, {"example x 1e6", 1e6, "root"},
      {"two_normfactors", 0.0, "root"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " " + c.codes);
    const std::string ws =
        c.factor == 0.0 ? flat.string() : dir.write("ws.json", example_with_counts(c.factor, 1.0).dump(1)).string();
    const auto r = run_tarvelin({"--interp-defaults", c.codes, "fit", "--input", ws});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto fit = nlohmann::json::parse(r.out);
    std::vector<std::string> printed;
    for (std::size_t at = r.err.find(" WARN "); at != std::string::npos; at = r.err.find(" WARN ", at + 1)) {
      const std::size_t end = r.err.find('\n', at);
      printed.push_back(r.err.substr(at + 6, end == std::string::npos ? std::string::npos : end - at - 6));
    }
    EXPECT_EQ(fit["warnings"].get<std::vector<std::string>>(), printed) << r.err;
    if (c.factor == 1.0) {
      EXPECT_TRUE(printed.empty()) << r.err;
    } else if (c.factor == 1e6 && !fit["converged"].get<bool>()) {
      EXPECT_NE(r.err.find("WARN fit did not converge: "), std::string::npos) << r.err;
    }
  }
}

}  // namespace
