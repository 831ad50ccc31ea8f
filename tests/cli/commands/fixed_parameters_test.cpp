// Held parameters through `fit`, `viz pulls` and `viz corr`: a parameter
// fixed by the measurement, by equal bounds or at a value away from its
// nominal one takes no part in the uncertainties. Its uncertainty and its
// covariance entries are 0, the pulls artifact shows no error bar for it and
// the correlation artifact no correlation.
//
// The one-bin fixture has an exact answer: with the background's NormSys
// held, the signal strength alone moves, the minimum has nu = n and
// sigma(mu) = sqrt(n) / s = sqrt(100) / 10 = 1.
//
// On the pyhf import of the histfactory-xml reference xmlimport_input
// (`lumi` and `syst1` held), the uncertainties are those of
// golden/fixed_parameters/xmlimport_input_uncertainties.json, computed by
// tools/reference/fixed_parameters/binned_reference.py from its own
// likelihood: the inverse of a central-difference Hessian over the free
// parameters at scipy's minimum, for each interpolation default. The
// program's Hessian is a forward difference of its analytic gradient;
// tolerance 5e-4 relative.
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../run_binary.hpp"
#include "../scratch_dir.hpp"
#include "test_paths.hpp"

namespace qx::cli::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

json one_bin_workspace(const json& parameters) {
  return {{"channels",
           {{{"name", "sr"},
             {"samples",
              {{{"name", "signal"},
                {"data", {10.0}},
                {"modifiers", {{{"name", "mu"}, {"type", "normfactor"}, {"data", nullptr}}}}},
               {{"name", "background"},
                {"data", {90.0}},
                {"modifiers", {{{"name", "syst"}, {"type", "normsys"}, {"data", {{"hi", 1.1}, {"lo", 0.9}}}}}}}}}}}},
          {"observations", {{{"name", "sr"}, {"data", {100.0}}}}},
          {"measurements", {{{"name", "m"}, {"config", {{"poi", "mu"}, {"parameters", parameters}}}}}},
          {"version", "1.0.0"}};
}

std::size_t index_of(const json& names, const std::string& name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  ADD_FAILURE() << name << " not among " << names.dump();
  return 0;
}

const json* entry_named(const json& entries, const std::string& name) {
  for (const auto& e : entries) {
    if (e["name"] == name) return &e;
  }
  return nullptr;
}

struct HeldCase {
  const char* label;
  json setting;     // the measurement's setting of `syst`
  double held_at;   // the value the fit keeps
};

TEST(BinnedFixedParameters, HeldNormSysTakesNoPartInFitPullsAndCorrelation) {
  const std::vector<HeldCase> cases = {
      {"fixed", {{"name", "syst"}, {"fixed", true}}, 0.0},
      {"equal bounds", {{"name", "syst"}, {"inits", {0.0}}, {"bounds", {{0.0, 0.0}}}}, 0.0},
      {"fixed away from nominal", {{"name", "syst"}, {"inits", {0.5}}, {"fixed", true}}, 0.5},
  };
  const ScratchDir dir("qx_fixed");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string ws = dir.write("ws.json", one_bin_workspace(json::array({c.setting})).dump()).string();
    const std::string fit_path = dir.path("fit.json").string();
    auto r = run_tarvelin({"fit", "-i", ws, "-o", fit_path});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const json fit = json::parse(slurp(fit_path));
    const std::size_t mu = index_of(fit["parameter_names"], "mu");
    const std::size_t syst = index_of(fit["parameter_names"], "syst");
    EXPECT_TRUE(fit["converged"].get<bool>());
    EXPECT_EQ(fit["bestfit"][syst].get<double>(), c.held_at);
    EXPECT_NEAR(fit["uncertainties"][mu].get<double>(), 1.0, 1e-4);
    EXPECT_EQ(fit["uncertainties"][syst].get<double>(), 0.0);
    ASSERT_EQ(fit["covariance"].size(), 4u);
    EXPECT_NEAR(fit["covariance"][mu * 2 + mu].get<double>(), 1.0, 2e-4);
    for (std::size_t k : {mu * 2 + syst, syst * 2 + mu, syst * 2 + syst}) {
      EXPECT_EQ(fit["covariance"][k].get<double>(), 0.0) << k;
    }

    r = run_tarvelin({"viz", "pulls", "-i", ws, "--fit", fit_path});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const json pulls = json::parse(r.out);
    const json* pull = entry_named(pulls["entries"], "syst");
    ASSERT_NE(pull, nullptr);
    EXPECT_EQ((*pull)["postfit_sigma"].get<double>(), 0.0);
    EXPECT_EQ((*pull)["constraint"].get<double>(), 0.0);
    EXPECT_EQ((*pull)["pull"].get<double>(), c.held_at);

    r = run_tarvelin({"viz", "corr", "-i", ws, "--fit", fit_path});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const json corr = json::parse(r.out)["corr"];
    EXPECT_NEAR(corr[mu][mu].get<double>(), 1.0, 1e-12);
    EXPECT_EQ(corr[mu][syst].get<double>(), 0.0);
    EXPECT_EQ(corr[syst][mu].get<double>(), 0.0);
    EXPECT_EQ(corr[syst][syst].get<double>(), 0.0);
  }

  // The same model with the NormSys free: it is profiled, and widens mu.
  const std::string ws = dir.write("free.json", one_bin_workspace(json::array()).dump()).string();
  const auto r = run_tarvelin({"fit", "-i", ws});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const json fit = json::parse(r.out);
  EXPECT_GT(fit["uncertainties"][index_of(fit["parameter_names"], "mu")].get<double>(), 1.2);
  EXPECT_GT(fit["uncertainties"][index_of(fit["parameter_names"], "syst")].get<double>(), 0.5);
}

TEST(BinnedFixedParameters, HistFactoryImportMatchesTheFreeParameterHessian) {
  const fs::path reference =
      fs::path(TARVELIN_REFERENCE_DIR) / "histfactory-xml" / "xmlimport_input" / "expected" / "example.json";
  if (!fs::exists(reference)) FAIL() << "reference case absent: " << reference;
  const json golden = json::parse(
      slurp((fs::path(TARVELIN_SOURCE_DIR) / "tests/cli/golden/fixed_parameters/xmlimport_input_uncertainties.json")
                .string()));
  const ScratchDir dir("qx_fixed_xml");
  const std::string ws = dir.write("ws.json", json::parse(slurp(reference.string()))["workspace"].dump()).string();
  const json& names = golden["parameter_names"];
  for (const auto& [interp, key] : {std::pair{"root", "normsys_code4"}, std::pair{"pyhf", "normsys_code1"}}) {
    SCOPED_TRACE(interp);
    const auto r = run_tarvelin({"--interp-defaults", interp, "fit", "-i", ws});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const json fit = json::parse(r.out);
    EXPECT_TRUE(fit["converged"].get<bool>());
    const std::size_t n = fit["parameter_names"].size();
    ASSERT_EQ(n, names.size());
    ASSERT_EQ(fit["covariance"].size(), n * n);
    const json& want = golden[key];
    for (std::size_t k = 0; k < names.size(); ++k) {
      const std::string name = names[k];
      const std::size_t i = index_of(fit["parameter_names"], name);
      EXPECT_NEAR(fit["bestfit"][i].get<double>(), want["bestfit"][k].get<double>(), 2e-5) << name;
      const double sigma = want["uncertainties_free_hessian"][k].get<double>();
      if (sigma == 0.0) {
        // Held: no uncertainty, no covariance.
        EXPECT_EQ(fit["uncertainties"][i].get<double>(), 0.0) << name;
        for (std::size_t j = 0; j < n; ++j) {
          EXPECT_EQ(fit["covariance"][i * n + j].get<double>(), 0.0) << name << " row " << j;
          EXPECT_EQ(fit["covariance"][j * n + i].get<double>(), 0.0) << name << " column " << j;
        }
      } else {
        EXPECT_NEAR(fit["uncertainties"][i].get<double>() / sigma, 1.0, 5e-4) << name;
      }
    }
  }
}

}  // namespace
}  // namespace qx::cli::testing
