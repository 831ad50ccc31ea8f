// `fit` and `hypotest` through the built program on the realistic synthetic
// workspaces (tests/reference/pyhf-synthetic: 6x15x5, 10x20x6 and
// 3x30x4 channels x bins x samples, every modifier kind, 100 to 350
// parameters) against pyhf 0.7.6 (scipy SLSQP at tolerance 1e-10), under both
// interpolation settings. Tolerances: twice the NLL at most pyhf's + 1e-4
// (lower is fine: a minimiser may go deeper than the reference's stopping
// point), the POI within 1e-3, the reported fit converged with a small
// projected gradient, CLs and its expected band within 2e-4 relative.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../run_binary.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using qx::cli::testing::run_tarvelin;

const fs::path kSyntheticReferenceDir = fs::path(TARVELIN_REFERENCE_DIR) / "pyhf-synthetic";

struct Setting {
  std::string workspace;
  std::string interp;  // "pyhf" or "root"
};

std::string case_name(const ::testing::TestParamInfo<Setting>& info) {
  return info.param.workspace + "_" + info.param.interp;
}

class SyntheticReference : public ::testing::TestWithParam<Setting> {
 protected:
  void SetUp() override {
    if (!fs::exists(kSyntheticReferenceDir)) FAIL() << "reference directory absent: " << kSyntheticReferenceDir;
    std::ifstream in(kSyntheticReferenceDir / (GetParam().workspace + ".ref.json"));
    ref_ = nlohmann::json::parse(in)[GetParam().interp];
  }
  nlohmann::json run(std::vector<std::string> args) {
    std::vector<std::string> full{"--interp-defaults", GetParam().interp};
    full.insert(full.end(), args.begin(), args.end());
    full.push_back("--input");
    full.push_back((kSyntheticReferenceDir / (GetParam().workspace + ".json")).string());
    const auto r = run_tarvelin(full);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return nlohmann::json::parse(r.out);
  }
  nlohmann::json ref_;
};

TEST_P(SyntheticReference, FitReachesTheMinimum) {
  const auto fit = run({"fit"});
  EXPECT_TRUE(fit["converged"].get<bool>()) << fit["termination_reason"];
  EXPECT_EQ(fit["termination_reason"], "Solver converged");
  EXPECT_LT(fit["final_grad_norm"].get<double>(), 0.05);
  EXPECT_LE(fit["twice_nll"].get<double>(), ref_["twice_nll"].get<double>() + 1e-4);

  const auto names = fit["parameter_names"].get<std::vector<std::string>>();
  const auto best = fit["bestfit"].get<std::vector<double>>();
  const auto ref_names = ref_["parameter_names"].get<std::vector<std::string>>();
  const auto ref_best = ref_["bestfit"].get<std::vector<double>>();
  const std::size_t poi = fit["poi_index"].get<std::size_t>();
  const auto it = std::find(ref_names.begin(), ref_names.end(), names[poi]);
  ASSERT_NE(it, ref_names.end());
  EXPECT_NEAR(best[poi], ref_best[static_cast<std::size_t>(it - ref_names.begin())], 1e-3);
}

// In 10x20x6 under the piecewise interpolations (NormSys code1, HistoSys
// code0, kinks at alpha = 0) the fit with mu fixed at 0 that builds the
// Asimov data has several local minima (NLL 672.065, 670.431 and 670.182
// from three variants of one start phase); the band follows from the lowest,
// as the reference's does.
TEST_P(SyntheticReference, HypotestMatchesPeerClsAndBand) {
  const auto r = run({"hypotest", "--mu", "1", "--expected-set"});
  const auto& cls = ref_["cls_qtilde_mu1"];
  const double obs = cls["obs"].get<double>();
  EXPECT_NEAR(r["cls"].get<double>(), obs, 2e-4 * obs);
  const auto band = r["expected_set"]["cls"].get<std::vector<double>>();
  const auto ref_band = cls["exp"].get<std::vector<double>>();
  ASSERT_EQ(band.size(), ref_band.size());
  for (std::size_t k = 0; k < band.size(); ++k) EXPECT_NEAR(band[k], ref_band[k], 2e-4 * ref_band[k]) << k;
}

INSTANTIATE_TEST_SUITE_P(PyhfSynthetic, SyntheticReference,
                         ::testing::Values(Setting{"ws_21_6x15x5", "pyhf"}, Setting{"ws_21_6x15x5", "root"},
                                           Setting{"ws_22_10x20x6", "pyhf"}, Setting{"ws_22_10x20x6", "root"},
                                           Setting{"ws_23_3x30x4", "pyhf"}, Setting{"ws_23_3x30x4", "root"}),
                         case_name);

// The fit document does not depend on the worker count: the Hessian's
// columns, its factorisation, its inverse and the covariance's text are
// spread over the pool in pieces fixed by the size alone. The 10x20x6
// workspace has 333 parameters, enough for every blocked path (several
// diagonal blocks of the factorisation, a wave of panels in the inverse,
// rows of the covariance formatted side by side). The whole text is compared
// byte for byte.
TEST(FitThreads, DocumentIsTheSameForOneAndThreeWorkers) {
  const fs::path input = kSyntheticReferenceDir / "ws_22_10x20x6.json";
  if (!fs::exists(input)) FAIL() << "reference workspace absent: " << input;
  std::string docs[2];
  const char* threads[2] = {"1", "3"};
  for (int t = 0; t < 2; ++t) {
    const auto r = run_tarvelin({"fit", "--input", input.string(), "--threads", threads[t]});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    docs[t] = r.out;
  }
  EXPECT_EQ(nlohmann::json::parse(docs[0])["covariance"].size(), 333u * 333u);
  EXPECT_TRUE(docs[0] == docs[1]) << "fit --threads 1 and --threads 3 differ";
}

}  // namespace
