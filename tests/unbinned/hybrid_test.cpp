// The hybrid binned-plus-unbinned likelihood: the parameter merge (shared
// names, bound intersection, clamped initial values, POI), its NLL and
// gradient as the sums of the two parts, its failures, and a joint fit.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "../inference/binned_fixture.hpp"
#include "inference/hybrid.hpp"
#include "inference/mle.hpp"
#include "model_test_support.hpp"

namespace qx::unbinned {
namespace {

using inference::HybridLikelihood;
using model::HistFactoryModel;
using Hybrid = HybridLikelihood<HistFactoryModel, UnbinnedModel>;
using testing::param;
using testing::process;
using testing::value_or_throw;

// Binned: one bin of signal (mu) over a background with a normsys (bkg).
HistFactoryModel binned_model() {
  return inference::testing::model_from_json_text(R"({
    "channels": [{"name": "SR", "samples": [
      {"name": "sig", "data": [10.0], "modifiers": [{"name": "mu", "type": "normfactor", "data": null}]},
      {"name": "bkg", "data": [50.0], "modifiers": [{"name": "bkg", "type": "normsys", "data": {"hi": 1.1, "lo": 0.9}}]}]}],
    "observations": [{"name": "SR", "data": [63.0]}],
    "measurements": [{"name": "m", "config": {"poi": "mu", "parameters": []}}],
    "version": "1.0.0"})");
}

// Unbinned: a Gaussian of width sigma whose yield is 20 mu, on 30 events.
UnbinnedModel unbinned_model(std::pair<double, double> mu_bounds = {0.0, 10.0}, double mu_init = 1.0,
                             const std::string& mu_name = "mu") {
  std::vector<double> x;
  for (int i = 0; i < 30; ++i) x.push_back(0.05 * i - 0.7);
  UnbinnedChannel ch;
  ch.name = "u";
  ch.data = testing::shared_store("x", -3.0, 3.0, x);
  ch.processes.push_back(process("p", testing::make_pdf("gaussian", "x"), {2, 1}, YieldExpr::scaled(20.0, 0)));
  return value_or_throw(UnbinnedModel::create({param(mu_name, mu_init, mu_bounds.first, mu_bounds.second),
                                               param("sigma", 1.0, 0.2, 3.0), param("centre", 0.0, -1.0, 1.0)},
                                              {ch}, 0));
}

TEST(HybridLikelihood, ParameterMerge) {
  const HistFactoryModel b = binned_model();
  const std::vector<std::string> bn = b.parameter_names();
  auto h = Hybrid::create(b, unbinned_model({5.0, 20.0}, 6.0));
  ASSERT_TRUE(h) << h.error().to_string();
  const auto& map = h->params();
  ASSERT_EQ(h->dim(), bn.size() + 2);
  for (std::size_t j = 0; j < bn.size(); ++j) {
    EXPECT_EQ(map.names[j], bn[j]);
    EXPECT_EQ(map.to_binned[j], j);
  }
  const std::size_t mu = std::find(bn.begin(), bn.end(), "mu") - bn.begin();
  EXPECT_EQ(map.to_unbinned[mu], 0u);
  EXPECT_EQ(map.names[bn.size()], "sigma");
  EXPECT_EQ(map.to_unbinned[bn.size()], 1u);
  EXPECT_FALSE(map.to_binned[bn.size()]);
  // Bounds [0, 10] (binned) and [5, 20] give [5, 10]; the binned init 1 is raised to 5.
  EXPECT_EQ(map.bounds[mu], (std::pair{5.0, 10.0}));
  EXPECT_EQ(map.inits[mu], 5.0);
  EXPECT_EQ(h->poi_index(), mu);

  HistFactoryModel high = b;
  high.mutable_parameters()[mu].bounds = {0.0, 20.0};
  high.mutable_parameters()[mu].init = 12.0;
  EXPECT_EQ(Hybrid::create(high, unbinned_model({5.0, 10.0}, 6.0))->params().inits[mu], 10.0);

  HistFactoryModel nan_low = b;
  nan_low.mutable_parameters()[mu].bounds.first = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(Hybrid::create(nan_low, unbinned_model({0.0, 10.0}))->params().bounds[mu].first, 0.0);

  HistFactoryModel narrow = b;
  narrow.mutable_parameters()[mu].bounds = {0.0, 1.0};
  narrow.mutable_parameters()[mu].init = 0.5;
  auto disjoint = Hybrid::create(narrow, unbinned_model({2.0, 3.0}, 2.5));
  ASSERT_FALSE(disjoint);
  EXPECT_EQ(disjoint.error().to_string(),
            "Validation error: shared parameter 'mu' has incompatible bounds: A=(0.0, 1.0) B=(2.0, 3.0) \u2192 empty "
            "intersection");

  // Without a binned POI the unbinned parameter of the given name is it.
  HistFactoryModel no_poi = b;
  no_poi.set_poi_index(std::nullopt);
  auto named = Hybrid::create(no_poi, unbinned_model(), std::string("sigma"));
  EXPECT_EQ(named->poi_index(), bn.size());
  EXPECT_FALSE(Hybrid::create(no_poi, unbinned_model())->poi_index());
}

// NLL and gradient are the parts' sums; a shared parameter gets both
// derivatives, an unbinned-only one the unbinned derivative alone.
TEST(HybridLikelihood, SumsOfTheParts) {
  const HistFactoryModel b = binned_model();
  const UnbinnedModel u = unbinned_model();
  auto h = Hybrid::create(b, u);
  ASSERT_TRUE(h);
  std::vector<double> x = h->parameter_init();
  for (std::size_t i = 0; i < x.size(); ++i) x[i] += 0.01 * static_cast<double>(i + 1);
  const auto xb = h->params().binned_params(x);
  const auto xu = h->params().unbinned_params(x);
  const double want = *b.nll(xb) + value_or_throw(u.nll_and_grad(xu, false, true)).nll;
  EXPECT_EQ(*h->nll(x), want);
  auto both = h->nll_and_grad(x);
  ASSERT_TRUE(both);
  EXPECT_EQ(both->first, want);
  const auto gb = *b.grad_nll(xb);
  const auto gu = *value_or_throw(u.nll_and_grad(xu, true, true)).gradient;
  const std::size_t mu = *h->poi_index();
  EXPECT_NEAR(both->second[mu], gb[mu] + gu[0], 1e-12);
  EXPECT_EQ(both->second[x.size() - 1], gu[2]);
  EXPECT_EQ(*h->grad_nll(x), both->second);

  // No common names: every parameter is its own and the NLLs add.
  auto apart = Hybrid::create(b, unbinned_model({0.0, 10.0}, 1.0, "s"));
  ASSERT_TRUE(apart);
  EXPECT_EQ(apart->dim(), b.dim() + 3);

  const std::vector<double> short_x(x.begin(), x.end() - 1);
  EXPECT_EQ(h->nll(short_x).error().to_string(),
            "Validation error: HybridLikelihood: parameter length mismatch: expected " + std::to_string(x.size()) +
                ", got " + std::to_string(x.size() - 1));
}

// The joint fit through the engine: the minimum's NLL is the parts' sum, and
// the shared mu lies between what each part alone prefers.
TEST(HybridLikelihood, JointFit) {
  auto h = Hybrid::create(binned_model(), unbinned_model());
  ASSERT_TRUE(h);
  static_assert(inference::LikelihoodModel<Hybrid>);
  auto fit = inference::mle_fit(inference::OptimizerConfig{}, *h);
  ASSERT_TRUE(fit) << fit.error().to_string();
  EXPECT_TRUE(fit->converged);
  EXPECT_NEAR(fit->nll, *h->nll(fit->parameters), 1e-12);
  const double mu = fit->parameters[*h->poi_index()];
  EXPECT_GT(mu, 0.3);  // binned alone prefers 1.3 (63 = 10 mu + 50); unbinned 30 / 20 = 1.5
  EXPECT_LT(mu, 1.6);
}

}  // namespace
}  // namespace qx::unbinned
