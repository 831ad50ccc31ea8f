// The engine on the binned reference cases (reference pyhf-validation):
// best fits, CLs at mu = 1 with q-tilde and its expected band, the limits of
// a 101-point scan of mu in [0, 5] (all against the pyhf peer with NormSys
// code1 and HistoSys code0), and CLs with the plain q statistic against
// ROOT's values (the plain-q CLs formula is applied here, to the engine's q).
//
// One case is multimodal: in 2bin_2channel_coupledhistosys the expected count
// of bkg2's second bin peaks at alpha = 0 under HistoSys code0 (slopes +75 and
// -65), so with mu fixed the likelihood has two local minima in the one
// nuisance parameter. The one-parameter search brackets the whole range and
// finds the lower one; the references' gradient searches start at alpha = 0,
// slide down its right-hand side and stop in the upper one. For that case
// the test checks that our conditional minimum is the lower of the two
// instead of comparing CLs.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../translate/workspace_fixture.hpp"
#include "inference/histfactory.hpp"
#include "translate/pyhf/model_build.hpp"
#include "translate/pyhf/workspace_reader.hpp"
#include "test_paths.hpp"

namespace qx::inference {
namespace {

namespace fs = std::filesystem;
using model::HistoSysInterp;
using model::NormSysInterp;

fs::path reference_dir() { return fs::path(TARVELIN_REFERENCE_DIR) / "pyhf-validation"; }

struct Case {
  std::string name;
  nlohmann::json doc;
  HistFactoryModel model;
};

std::vector<Case> load_cases() {
  std::vector<Case> out;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(reference_dir())) {
    if (e.path().extension() == ".json") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    std::ifstream in(f);
    auto doc = nlohmann::json::parse(in);
    const auto ws = translate::pyhf::testing::workspace_from_json(doc["workspace"]);
    auto model = model_from_workspace(ws, NormSysInterp::Code1, HistoSysInterp::Code0);
    EXPECT_TRUE(model) << f;
    if (model) out.push_back({f.filename().string(), std::move(doc), std::move(*model)});
  }
  return out;
}

std::size_t index_of(const HistFactoryModel& m, const std::string& name) {
  for (std::size_t i = 0; i < m.dim(); ++i) {
    if (m.parameters()[i].name == name) return i;
  }
  ADD_FAILURE() << "no parameter " << name;
  return 0;
}

void expect_rel(double got, double want, double rel, const std::string& what) {
  EXPECT_NEAR(got, want, rel * std::fabs(want)) << what;
}

bool multimodal(const Case& c) { return c.name == "2bin_2channel_coupledhistosys.json"; }

// The model's objective without its declared kinks: a plain gradient search
// that stays in the piece it starts in.
class WithoutKinks final : public ObjectiveFunction {
 public:
  explicit WithoutKinks(ObjectiveFunction& inner) : inner_(inner) {}
  CoreResult<double> value(std::span<const double> x) override { return inner_.value(x); }
  CoreResult<std::vector<double>> gradient(std::span<const double> x) override { return inner_.gradient(x); }

 private:
  ObjectiveFunction& inner_;
};

// A local search with the POI fixed at mu from the model's own start: the
// quasi-Newton path on the nuisance parameters (open bounds keep it off the
// one-parameter bracket search), blind to the kinks.
double local_conditional_nll(const HistFactoryModel& model, double mu) {
  const std::size_t poi = *model.poi_index();
  std::vector<Bound> bounds = model.parameter_bounds();
  for (auto& b : bounds) b = {-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
  bounds[poi] = {mu, mu};
  std::vector<double> init = model.parameter_init();
  init[poi] = mu;
  ModelObjective<HistFactoryModel> model_objective(model, false);
  WithoutKinks objective(model_objective);
  auto r = minimize_bounded(OptimizerConfig{}, objective, init, bounds);
  EXPECT_TRUE(r);
  return r ? r->fval : 0.0;
}

class PyhfReference : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::is_directory(reference_dir()))
      FAIL() << "reference pyhf-validation not found at " << reference_dir();
    cases_ = load_cases();
    ASSERT_EQ(cases_.size(), 8u);
  }
  std::vector<Case> cases_;
};

TEST_F(PyhfReference, BestFits) {
  for (const Case& c : cases_) {
    auto fit = mle_fit(OptimizerConfig{}, c.model);
    ASSERT_TRUE(fit) << c.name << ": " << fit.error().to_string();
    EXPECT_TRUE(fit->converged) << c.name << ": " << fit->termination_reason;
    const auto names = c.doc["parameter_names"].get<std::vector<std::string>>();
    const auto best = c.doc["peer"]["bestfit"].get<std::vector<double>>();
    const std::size_t poi = *c.model.poi_index();
    for (std::size_t k = 0; k < names.size(); ++k) {
      const std::size_t i = index_of(c.model, names[k]);
      const double tol = i == poi ? 2e-4 : 1e-3;
      EXPECT_NEAR(fit->parameters[i], best[k], tol * std::max(1.0, std::fabs(best[k]))) << c.name << " " << names[k];
    }
    EXPECT_NEAR(2.0 * fit->nll, c.doc["peer"]["twice_nll"].get<double>(), 1e-6) << c.name;
    for (double u : fit->uncertainties) EXPECT_TRUE(std::isfinite(u) && u > 0) << c.name;
  }
}

TEST_F(PyhfReference, QTildeClsAtMuOneAndBand) {
  for (const Case& c : cases_) {
    auto ctx = HistFactoryCLsContext::create(OptimizerConfig{}, c.model);
    ASSERT_TRUE(ctx) << c.name << ": " << ctx.error().to_string();
    auto r = ctx->hypotest(OptimizerConfig{}, 1.0);
    ASSERT_TRUE(r) << c.name;
    if (multimodal(c)) {
      auto fixed = fixed_poi_fit(OptimizerConfig{}, c.model, ctx->nll_hat(), ctx->mu_hat(), 0, 1.0);
      ASSERT_TRUE(fixed);
      EXPECT_LT(fixed->nll_mu, local_conditional_nll(c.model, 1.0) - 0.1) << c.name;
      continue;
    }
    const auto& want = c.doc["peer"]["cls_qtilde_mu1"];
    expect_rel(r->cls, want["obs"].get<double>(), 2e-4, c.name + " obs");
    const auto band = expected_cls_band(std::sqrt(r->q_mu_a));
    const auto exp = want["exp"].get<std::vector<double>>();
    for (std::size_t k = 0; k < 5; ++k) expect_rel(band[k], exp[k], 2e-4, c.name + " exp " + std::to_string(k));
  }
}

TEST_F(PyhfReference, ScanUpperLimits) {
  std::vector<double> grid;
  for (int k = 0; k <= 100; ++k) grid.push_back(0.05 * k);
  for (const Case& c : cases_) {
    auto ctx = HistFactoryCLsContext::create(OptimizerConfig{}, c.model);
    ASSERT_TRUE(ctx) << c.name;
    auto scan = ctx->scan(OptimizerConfig{}, 0.05, grid);
    ASSERT_TRUE(scan) << c.name << ": " << scan.error().to_string();
    if (multimodal(c)) continue;
    const auto& want = c.doc["peer"]["upper_limit_scan_0_5_101"];
    expect_rel(scan->obs_limit, want["obs"].get<double>(), 2e-3, c.name + " obs limit");
    const auto exp = want["exp"].get<std::vector<double>>();
    for (std::size_t k = 0; k < 5; ++k) {
      expect_rel(scan->exp_limits[k], exp[k], 2e-3, c.name + " exp limit " + std::to_string(k));
    }
  }
}

TEST_F(PyhfReference, PlainQClsAgainstRoot) {
  // The references' plain statistic takes q and q_A from the same bounded
  // fits as q-tilde and differs only in the CLs formula where q > q_A.
  for (const Case& c : cases_) {
    auto ctx = HistFactoryCLsContext::create(OptimizerConfig{}, c.model);
    ASSERT_TRUE(ctx) << c.name << ": " << ctx.error().to_string();
    auto r = ctx->hypotest(OptimizerConfig{}, 1.0);
    ASSERT_TRUE(r) << c.name;
    if (multimodal(c)) continue;
    // The asymptotic CLs of the plain statistic (it differs from the q-tilde
    // form when q > q_A): CLsb = 1 - Phi(sqrt q), CLb = 1 - Phi(sqrt q - sqrt q_A).
    const double sq = std::sqrt(r->q_mu), sqa = std::sqrt(r->q_mu_a);
    const double cls = normal_sf(sq) / normal_sf(sq - sqa);
    const auto& root = c.doc["root_reference_q_mu1"];
    const auto& peer = c.doc["peer"]["cls_q_mu1"];
    expect_rel(cls, peer["obs"].get<double>(), 2e-4, c.name + " q obs (peer)");
    expect_rel(cls, root["obs"].get<double>(), 1e-3, c.name + " q obs (ROOT)");
    const auto band = expected_cls_band(std::sqrt(r->q_mu_a));
    const auto exp = root["exp"].get<std::vector<double>>();
    for (std::size_t k = 0; k < 5; ++k) expect_rel(band[k], exp[k], 1e-3, c.name + " q exp (ROOT)");
  }
}

// The minimum search on the realistic synthetic workspaces (reference
// pyhf-synthetic: pyhf 0.7.6, scipy SLSQP at tolerance 1e-10) under both
// interpolation settings: twice the NLL at most pyhf's + 1e-4 (lower is
// fine), the POI within 1e-3, and an honest convergence with a small
// projected gradient. The same checks run through the program in the cli
// tests.
TEST(PyhfSynthetic, MinimumSearchReachesTheReference) {
  const fs::path dir = fs::path(TARVELIN_REFERENCE_DIR) / "pyhf-synthetic";
  if (!fs::exists(dir)) FAIL() << "reference directory absent: " << dir;
  for (const char* name : {"ws_21_6x15x5", "ws_22_10x20x6", "ws_23_3x30x4"}) {
    std::ifstream text_in(dir / (std::string(name) + ".json"));
    const std::string text((std::istreambuf_iterator<char>(text_in)), std::istreambuf_iterator<char>());
    const auto ws = translate::pyhf::Workspace::deserialize(text);
    ASSERT_TRUE(ws) << name;
    std::ifstream ref_in(dir / (std::string(name) + ".ref.json"));
    const auto ref = nlohmann::json::parse(ref_in);
    for (const bool root : {false, true}) {
      SCOPED_TRACE(std::string(name) + (root ? " root" : " pyhf"));
      const auto& peer = ref[root ? "root" : "pyhf"];
      auto model = model_from_workspace(*ws, root ? NormSysInterp::Code4 : NormSysInterp::Code1,
                                        root ? HistoSysInterp::Code4p : HistoSysInterp::Code0);
      ASSERT_TRUE(model) << model.error().to_string();
      auto r = fit_minimum(OptimizerConfig{}, *model);
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_TRUE(r->converged) << r->message;
      double norm = 0.0;
      for (double g : *r->final_gradient) norm += g * g;
      EXPECT_LT(std::sqrt(norm), 0.05);
      EXPECT_LE(2.0 * r->fval, peer["twice_nll"].get<double>() + 1e-4);
      const auto names = peer["parameter_names"].get<std::vector<std::string>>();
      const auto best = peer["bestfit"].get<std::vector<double>>();
      const std::size_t poi = *model->poi_index();
      const auto at = std::find(names.begin(), names.end(), model->parameter_names()[poi]);
      ASSERT_NE(at, names.end());
      EXPECT_NEAR(r->parameters[poi], best[static_cast<std::size_t>(at - names.begin())], 1e-3);
    }
  }
}

}  // namespace
}  // namespace qx::inference
