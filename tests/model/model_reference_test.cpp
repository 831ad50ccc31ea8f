// The binned model against pyhf's own numbers (reference pyhf-validation):
// expected data at four parameter points of eight workspaces to 1e-10
// relative, and differences of the NLL between points to 1e-9 absolute.
//
// Our NLL is minus the full log-likelihood: Poisson terms with ln Gamma(n+1),
// ShapeSys auxiliary Poisson terms, Gaussian constraints with their
// normalisation ln(sigma) + ln sqrt(2 pi). It therefore equals -logpdf of the
// reference up to rounding; the test checks the differences as the reference
// asks and reports the constant offset for information.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ad/tape.hpp"
#include "model/model.hpp"
#include "model/nll.hpp"
#include "translate/pyhf/model_build.hpp"
#include "translate/pyhf/workspace.hpp"
#include "test_paths.hpp"

namespace qx::model {
namespace {

namespace fs = std::filesystem;

fs::path reference_dir() { return fs::path(TARVELIN_REFERENCE_DIR) / "pyhf-validation"; }

TEST(ModelReference, ExpectedDataAndNllDifferencesMatchPyhf) {
  if (!fs::is_directory(reference_dir())) FAIL() << "reference pyhf-validation not found at " << reference_dir();
  int cases = 0;
  for (const auto& entry : fs::directory_iterator(reference_dir())) {
    if (entry.path().extension() != ".json") continue;
    const std::string name = entry.path().filename().string();
    std::ifstream in(entry.path());
    const auto doc = nlohmann::json::parse(in);
    ASSERT_EQ(doc["interpolation"]["normsys"], "code1") << name;
    ASSERT_EQ(doc["interpolation"]["histosys"], "code0") << name;
    // The workspace goes through the document reader, as a user's file does.
    auto ws = translate::pyhf::Workspace::deserialize(doc["workspace"].dump());
    ASSERT_TRUE(ws) << name << ": " << ws.error().to_string();
    auto model = translate::pyhf::model_from_workspace(*ws, NormSysInterp::Code1, HistoSysInterp::Code0);
    ASSERT_TRUE(model) << name << ": " << model.error().to_string();

    std::map<std::string, std::size_t> ours;
    for (std::size_t i = 0; i < model->dim(); ++i) ours[model->parameters()[i].name] = i;
    const auto names = doc["parameter_names"].get<std::vector<std::string>>();
    ASSERT_EQ(names.size(), model->dim()) << name;

    HistFactoryNll prepared(*model);
    NllScratch scratch = model->scratch_buffers();
    std::vector<double> nll_at;
    std::vector<double> logpdf_at;
    for (const auto& point : doc["points"]) {
      const auto theirs = point["parameters"].get<std::vector<double>>();
      std::vector<double> x(model->dim());
      for (std::size_t k = 0; k < names.size(); ++k) {
        ASSERT_TRUE(ours.contains(names[k])) << name << ": " << names[k];
        x[ours[names[k]]] = theirs[k];
      }
      auto expected = model->expected_data(x);
      ASSERT_TRUE(expected) << name;
      const auto want = point["expected_actualdata"].get<std::vector<double>>();
      ASSERT_EQ(expected->size(), want.size()) << name;
      for (std::size_t b = 0; b < want.size(); ++b)
        EXPECT_NEAR((*expected)[b], want[b], 1e-10 * std::abs(want[b])) << name << " bin " << b;

      auto direct = model->nll(x);
      auto prep = prepared.nll(x);
      auto fused = model->nll_fused(prepared, x, scratch);
      auto both = model->nll_and_grad(x);
      ASSERT_TRUE(direct && prep && fused && both) << name;
      EXPECT_NEAR(*prep, *direct, 1e-9) << name;
      EXPECT_NEAR(*fused, *prep, 1e-12 * std::abs(*prep)) << name;
      EXPECT_NEAR(both->first, *direct, 1e-9) << name;
      // Full likelihood with all constants: -logpdf itself.
      EXPECT_NEAR(*direct, -point["logpdf"].get<double>(), 1e-8) << name;
      nll_at.push_back(*prep);
      logpdf_at.push_back(point["logpdf"].get<double>());
    }
    for (std::size_t p = 1; p < nll_at.size(); ++p) {
      EXPECT_NEAR(nll_at[p] - nll_at[0], -(logpdf_at[p] - logpdf_at[0]), 1e-9) << name << " point " << p;
    }
    ++cases;
  }
  EXPECT_EQ(cases, 8);
}

}  // namespace
}  // namespace qx::model
