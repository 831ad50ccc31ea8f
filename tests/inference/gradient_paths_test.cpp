// Rankings and toys fit through the prepared likelihood and its analytic
// gradient; they used to fit through a recording tape. On a realistic
// workspace both paths must reach one minimum: every ranking refit and every
// toy fit of the one ends where the other ends, its NLL to 1e-12 relative,
// and both end within 1e-4 of every parameter's uncertainty of the minimum
// a search to a tolerance of 1e-11 finds from there (the two gradients
// differ in their last bits, so the searches may part within their stopping
// tolerance; measured: 1e-13, and up to 8e-5 of an uncertainty for either
// path, 2e-5 between them).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include <nlohmann/json.hpp>

#include "../translate/workspace_fixture.hpp"
#include "inference/histfactory.hpp"
#include "inference/ranking.hpp"
#include "test_paths.hpp"
#include "translate/pyhf/model_build.hpp"

namespace qx::inference {
namespace {

using model::HistFactoryModel;

// The reference workspace under the pyhf codes (code1/code0, kinked at
// alpha = 0) or the smooth ones (code4/code4p).
HistFactoryModel reference_model(const char* file, bool smooth) {
  std::ifstream in(std::string(TARVELIN_REFERENCE_DIR) + "/pyhf-synthetic/" + file);
  const auto ws = translate::pyhf::testing::workspace_from_json(nlohmann::json::parse(in));
  auto m = smooth ? model_from_workspace(ws, model::NormSysInterp::Code4, model::HistoSysInterp::Code4p)
                  : model_from_workspace(ws, model::NormSysInterp::Code1, model::HistoSysInterp::Code0);
  EXPECT_TRUE(m);
  return std::move(*m);
}

struct PathFits {
  OptimizationResult prepared;
  OptimizationResult taped;
  OptimizationResult minimum;  // from the prepared path's end, to a tolerance of 1e-11
};

PathFits both_paths(const HistFactoryModel& m, std::span<const double> start, std::span<const Bound> bounds) {
  ad::Tape tape = ad::Tape::with_capacity(fit_tape_capacity(m.dim()));
  auto buffers = m.scratch_buffers();
  auto prepared = fit_minimum_within(OptimizerConfig{}, m, start, bounds);
  auto taped = fit_minimum_histfactory_from_with_bounds_reuse(OptimizerConfig{}, m, start, bounds, tape, buffers);
  EXPECT_TRUE(prepared && taped);
  OptimizerConfig tight;
  tight.tol = 1e-11;
  auto minimum = fit_minimum_within(tight, m, prepared->parameters, bounds);
  EXPECT_TRUE(minimum);
  return {*prepared, *taped, *minimum};
}

void check_both_paths(const HistFactoryModel& m) {
  const auto fit = mle_fit(OptimizerConfig{}, m);
  ASSERT_TRUE(fit);
  const std::vector<Bound> bounds = m.parameter_bounds();
  const std::size_t poi = *m.poi_index();
  const double sigma_mu = fit->uncertainties[poi];
  auto compare = [&](const PathFits& p, const std::string& what) {
    EXPECT_TRUE(p.prepared.converged && p.taped.converged) << what;
    EXPECT_LE(std::abs(p.prepared.fval - p.taped.fval), 1e-12 * std::abs(p.taped.fval)) << what;
    // The ranking's impact is the refit's mu less mu_hat.
    EXPECT_NEAR(p.prepared.parameters[poi], p.taped.parameters[poi], 1e-4 * sigma_mu) << what;
    for (std::size_t i = 0; i < m.dim(); ++i) {
      for (const OptimizationResult* r : {&p.prepared, &p.taped}) {
        EXPECT_NEAR(r->parameters[i], p.minimum.parameters[i], 1e-4 * fit->uncertainties[i])
            << what << ": " << m.parameters()[i].name;
      }
    }
  };
  int refits = 0;
  for (std::size_t i = 0; i < m.dim() && refits < 24; ++i) {
    if (i == poi || !m.parameters()[i].constraint_sigma) continue;
    const auto held = postfit_held_values(m.parameters()[i].name, fit->parameters[i], fit->uncertainties[i], bounds[i]);
    ASSERT_TRUE(held);
    for (const double v : {held->up, held->down}) {
      std::vector<Bound> within = bounds;
      within[i] = {v, v};
      compare(both_paths(m, ranking_warm_start(*fit, bounds, i, v), within), m.parameters()[i].name);
      ++refits;
    }
  }
  const auto expected = m.expected_data(fit->parameters);
  ASSERT_TRUE(expected);
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    const auto toy = generate_binned_toy(m, *expected, fit->parameters, seed);
    ASSERT_TRUE(toy);
    compare(both_paths(*toy, fit->parameters, bounds), "toy " + std::to_string(seed));
  }
}

TEST(GradientPaths, RankingRefitsAndToyFitsReachTheTapePathsMinimum) {
  for (const bool smooth : {false, true}) {
    SCOPED_TRACE(smooth ? "code4/code4p" : "code1/code0");
    check_both_paths(reference_model("ws_21_6x15x5.json", smooth));
  }
}

}  // namespace
}  // namespace qx::inference
