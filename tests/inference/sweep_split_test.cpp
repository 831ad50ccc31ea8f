// A search split in two, the search without the sweep of the joints and
// then the sweep alone from its end (OptimizerConfig::sweep_only), ends where
// the whole search ends; a sweep that reaches a point of the record of
// earlier sweeps ends with their minimum (unless that sweep stopped without
// convergence and this one starts from a converged point); and a held fit whose starts
// converge at one point keeps the minimum of the whole searches: on the
// kinked reference minima3/ws_101 (NormSys code1, HistoSys code0), free and
// with the POI held.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/files.hpp"
#include "inference/held_fit.hpp"
#include "inference/histfactory.hpp"
#include "translate/pyhf/model_build.hpp"
#include "translate/pyhf/workspace.hpp"
#include "test_paths.hpp"

namespace {

using qx::inference::HistFactoryModel;
using qx::inference::OptimizerConfig;

constexpr double kMu = 2.52;

HistFactoryModel kinked_reference() {
  auto text = qx::core::read_file_text(std::filesystem::path(TARVELIN_SOURCE_DIR) / "tests/reference/minima3/ws_101.json");
  EXPECT_TRUE(text.has_value());
  auto ws = qx::translate::pyhf::Workspace::deserialize(*text);
  EXPECT_TRUE(ws.has_value());
  auto model = qx::translate::pyhf::model_from_workspace(*ws, qx::model::NormSysInterp::Code1,
                                                         qx::model::HistoSysInterp::Code0);
  EXPECT_TRUE(model.has_value());
  return std::move(*model);
}

// The reference, its model held at kMu, and the settings of a search with
// and without the sweep.
struct Kinked {
  HistFactoryModel model = kinked_reference();
  std::size_t poi = *model.poi_index();
  HistFactoryModel held = qx::inference::with_parameter_fixed(model, poi, kMu);
  OptimizerConfig config;
  OptimizerConfig unswept = [] {
    OptimizerConfig c;
    c.sweep_joints = false;
    return c;
  }();
};

TEST(SweepSplit, SweepFromTheEndOfASearchWithoutItIsTheWholeSearch) {
  const Kinked k;
  const auto& [model, poi, held, config, unswept] = k;
  auto free = qx::inference::fit_minimum(config, model);
  ASSERT_TRUE(free.has_value());
  struct Case {
    const char* what;
    HistFactoryModel fitted;
    std::vector<double> start;
  };
  const std::vector<Case> cases = {
      {"free, from the initial values", model, model.parameter_init()},
      {"held, from the initial values", held, held.parameter_init()},
      {"held, from the free fit", held, qx::inference::with_entry(free->parameters, poi, kMu)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto whole = qx::inference::fit_minimum_from(config, c.fitted, c.start);
    auto end = qx::inference::fit_minimum_from(unswept, c.fitted, c.start);
    ASSERT_TRUE(whole.has_value() && end.has_value());
    auto swept = qx::inference::detail::sweep_from_end(config, c.fitted, *end);
    ASSERT_TRUE(swept.has_value());
    EXPECT_EQ(swept->parameters, whole->parameters);
    EXPECT_EQ(swept->fval, whole->fval);
    EXPECT_EQ(swept->converged, whole->converged);
    EXPECT_EQ(swept->n_iter, whole->n_iter);
  }
}

TEST(SweepSplit, ASweepReachingAPointOfTheRecordEndsWithItsMinimum) {
  const Kinked k;
  const auto& [model, poi, held, config, unswept] = k;
  auto end = qx::inference::fit_minimum_from(unswept, held, held.parameter_init());
  ASSERT_TRUE(end.has_value());
  qx::inference::detail::SweepRecord record;
  auto first = qx::inference::detail::sweep_from_end(config, held, *end, &record);
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(record.outcomes.size(), 1u);
  EXPECT_FALSE(record.passed.empty());
  // The same end again: its first point is in the record, and no search runs.
  auto again = qx::inference::detail::sweep_from_end(config, held, *end, &record);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->parameters, first->parameters);
  EXPECT_EQ(again->fval, first->fval);
  EXPECT_EQ(again->n_iter, end->n_iter);
  EXPECT_EQ(record.outcomes.size(), 1u);
}

// A sweep that ended without convergence is not taken for one from a
// converged point: the later sweep runs on its own and keeps its status.
TEST(SweepSplit, AConvergedSweepDoesNotTakeTheMinimumOfOneThatStopped) {
  const Kinked k;
  const auto& [model, poi, held, config, unswept] = k;
  auto end = qx::inference::fit_minimum_from(unswept, held, held.parameter_init());
  ASSERT_TRUE(end.has_value());
  ASSERT_TRUE(end->converged);
  qx::inference::detail::SweepRecord record;
  auto first = qx::inference::detail::sweep_from_end(config, held, *end, &record);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(first->converged);
  ASSERT_EQ(record.outcomes.size(), 1u);
  record.outcomes[0].converged = false;
  auto again = qx::inference::detail::sweep_from_end(config, held, *end, &record);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->converged);  // swept again, not the stopped sweep's outcome
  EXPECT_EQ(again->parameters, first->parameters);
  EXPECT_EQ(again->fval, first->fval);
}

TEST(SweepSplit, StartsEndingAtOnePointKeepTheWholeSearchesMinimum) {
  const Kinked k;
  const auto& [model, poi, held, config, unswept] = k;
  auto free = qx::inference::fit_minimum(config, model);
  ASSERT_TRUE(free.has_value());
  // The lower of the two whole searches is what the held fit starts from.
  auto a = qx::inference::fit_minimum_from(config, held, held.parameter_init());
  auto b = qx::inference::fit_minimum_from(config, held, qx::inference::with_entry(free->parameters, poi, kMu));
  ASSERT_TRUE(a.has_value() && b.has_value());
  const double lower = std::min(a->fval, b->fval);
  auto fit = qx::inference::held_minimum(config, model, poi, kMu,
                                         qx::inference::HeldStarts{{}, free->parameters, {}});
  ASSERT_TRUE(fit.has_value());
  EXPECT_TRUE(fit->converged);
  EXPECT_LE(fit->fval, lower + 1e-12 * std::fabs(lower));
}

}  // namespace
