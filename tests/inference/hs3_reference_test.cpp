// The HS3 import against the hs3 reference: an HS3 document and the
// pyhf-style workspace of the same model (uncorrelated-background pair, its
// luminosity held constant by the document) give the same NLL at any point,
// and pyhf's twice-NLL values; their fits agree with pyhf's best fit. The
// domains of the HS3 document bound the ShapeSys parameters by (0, 1.3) and
// (0, 1.67) where the workspace gives (1e-10, 10); no bound is active at the
// minimum except mu's lower bound 0, which both share.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "inference/histfactory.hpp"
#include "translate/hs3/convert.hpp"
#include "translate/pyhf/model_build.hpp"
#include "translate/pyhf/workspace.hpp"
#include "test_paths.hpp"

namespace qx::inference {
namespace {

namespace fs = std::filesystem;
using model::HistoSysInterp;
using model::NormSysInterp;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class Hs3ReferencePair : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(TARVELIN_REFERENCE_DIR) / "hs3";
    if (!fs::is_directory(dir_)) FAIL() << "reference hs3 not found at " << dir_;
    hs3_text_ = read_text(dir_ / "simplemodel_uncorrelated-background_hs3.json");
    auto ws =
        translate::pyhf::Workspace::deserialize(read_text(dir_ / "simplemodel_uncorrelated-background_hifa.json"));
    ASSERT_TRUE(ws);
    auto pyhf_model = model_from_workspace(*ws, NormSysInterp::Code1, HistoSysInterp::Code0);
    ASSERT_TRUE(pyhf_model);
    pyhf_ = std::move(*pyhf_model);
    auto imported = hs3("simPdf_obsData");
    ASSERT_TRUE(imported) << imported.error().to_string();
    hs3_ = std::move(*imported);
    expected_ =
        nlohmann::json::parse(read_text(dir_ / "expected" / "simplemodel_uncorrelated-background.json"))["pyhf"];
  }

  std::expected<HistFactoryModel, translate::hs3::Hs3Error> hs3(std::optional<std::string_view> analysis) const {
    return translate::hs3::hs3_to_workspace(hs3_text_, analysis, std::nullopt, NormSysInterp::Code1,
                                            HistoSysInterp::Code0);
  }

  // (mu, gamma0, gamma1) as a point of each model: HS3 mu, Lumi, gammas;
  // the workspace mu, gammas.
  static std::vector<double> hs3_point(const std::vector<double>& x) { return {x[0], 1.0, x[1], x[2]}; }

  fs::path dir_;
  std::string hs3_text_;
  HistFactoryModel pyhf_;
  HistFactoryModel hs3_;
  nlohmann::json expected_;
};

TEST_F(Hs3ReferencePair, SameParametersAndNll) {
  EXPECT_EQ(hs3_.parameter_names(), (std::vector<std::string>{"mu", "Lumi", "uncorr_bkguncrt_0", "uncorr_bkguncrt_1"}));
  EXPECT_EQ(pyhf_.parameter_names(), (std::vector<std::string>{"mu", "uncorr_bkguncrt[0]", "uncorr_bkguncrt[1]"}));
  // Lumi is written "const": held at 1.
  EXPECT_EQ(hs3_.parameter_bounds()[1], (std::pair{1.0, 1.0}));

  const std::vector<std::vector<double>> points = {{1.0, 1.0, 1.0}, {0.0, 1.0, 1.0},  {0.5, 0.9, 1.1},
                                                   {2.0, 1.2, 0.8}, {0.3, 1.25, 1.6}, {4.0, 0.7, 0.95}};
  for (const auto& x : points) {
    const double a = *hs3_.nll(hs3_point(x));
    const double b = *pyhf_.nll(x);
    EXPECT_NEAR(a, b, 1e-9 * std::fabs(b)) << x[0] << " " << x[1] << " " << x[2];
  }
  // pyhf's own values at its initial point and at its best fit.
  const double at_init = 2.0 * *hs3_.nll(hs3_point({1.0, 1.0, 1.0}));
  EXPECT_NEAR(at_init, expected_["twice_nll_at_init"].get<double>(), 1e-9 * at_init);
  const auto best = expected_["bestfit"].get<std::vector<double>>();
  const double at_best = 2.0 * *hs3_.nll(hs3_point(best));
  EXPECT_NEAR(at_best, expected_["twice_nll"].get<double>(), 1e-9 * at_best);
}

TEST_F(Hs3ReferencePair, WithoutAnAnalysisNameTheObservedDataAreFitted) {
  // The export lists its Asimov analysis first.
  auto by_default = hs3(std::nullopt);
  ASSERT_TRUE(by_default);
  EXPECT_EQ(by_default->channels().at(0).observed, (std::vector<double>{51, 48}));
  auto asimov = hs3("simPdf_asimovData");
  ASSERT_TRUE(asimov);
  EXPECT_EQ(asimov->channels().at(0).observed, (std::vector<double>{62, 63}));
}

TEST_F(Hs3ReferencePair, BestFitsAgree) {
  const auto fit_hs3 = mle_fit(OptimizerConfig{}, hs3_);
  ASSERT_TRUE(fit_hs3) << fit_hs3.error().to_string();
  EXPECT_TRUE(fit_hs3->converged) << fit_hs3->termination_reason;
  const auto fit_pyhf = mle_fit(OptimizerConfig{}, pyhf_);
  ASSERT_TRUE(fit_pyhf) << fit_pyhf.error().to_string();

  const auto best = expected_["bestfit"].get<std::vector<double>>();
  const std::vector<double>& h = fit_hs3->parameters;
  EXPECT_EQ(h[1], 1.0);              // Lumi stays constant
  EXPECT_NEAR(h[0], best[0], 1e-6);  // at the shared lower bound 0
  for (std::size_t k = 1; k < 3; ++k) {
    EXPECT_NEAR(h[k + 1], best[k], 1e-5) << k;
    EXPECT_NEAR(h[k + 1], fit_pyhf->parameters[k], 1e-5) << k;
  }
  EXPECT_NEAR(2.0 * fit_hs3->nll, expected_["twice_nll"].get<double>(), 1e-7);
}

}  // namespace
}  // namespace qx::inference
