// Pruning HistoSys and NormSys modifiers by their largest relative effect.
#include "translate/preprocess/prune.hpp"

#include <gtest/gtest.h>

namespace qx::translate::preprocess {
namespace {

using pyhf::Modifier;
using V = std::vector<double>;

// Copies the names in their stored order, so a comparison also shows that the modifiers that
// remain were not reordered.
std::vector<std::string> names(const pyhf::Sample& s) {
  std::vector<std::string> out;
  for (const auto& m : s.modifiers) out.emplace_back(m.name());
  return out;
}

TEST(PruneWorkspace, ThresholdCases) {
  struct Case {
    std::string what;
    V nominal;
    Modifier modifier;
    double threshold;
    bool kept;
  };
  // The effect is the largest relative change on either side, and a modifier goes only if it is
  // below the threshold. A shift of 0.1 on 20 reaches 0.005 and stays. Bins without a positive
  // nominal or beyond its end do not count, so {0, -3} has effect 0 and falls below even 1e-300,
  // while at threshold 0 nothing is below and all stay.
  const std::vector<Case> cases = {
      // About 0.25 per cent in every bin; the middle bin (nominal 0) is not looked at.
      {"histosys below", {20, 0, 40}, Modifier::HistoSys{"h", {{20.05, 5, 40.1}, {19.95, 0, 39.9}}}, 0.005, false},
      {"histosys at threshold", {20}, Modifier::HistoSys{"h", {{20.1}, {20}}}, 0.005, true},
      {"histosys down side", {20}, Modifier::HistoSys{"h", {{20}, {19}}}, 0.005, true},
      {"histosys no positive nominal", {0, -3}, Modifier::HistoSys{"h", {{5, 5}, {5, 5}}}, 1e-300, false},
      {"histosys threshold 0", {0}, Modifier::HistoSys{"h", {{0}, {0}}}, 0.0, true},
      {"histosys longer than nominal", {10}, Modifier::HistoSys{"h", {{10, 99}, {10, 99}}}, 0.005, false},
      {"normsys both small", {1}, Modifier::NormSys{"n", {1.004, 0.997}}, 0.005, false},
      {"normsys down side", {1}, Modifier::NormSys{"n", {1.004, 0.99}}, 0.005, true},
      {"normsys threshold 0", {1}, Modifier::NormSys{"n", {1.0, 1.0}}, 0.0, true},
      {"other kinds stay", {1}, Modifier::ShapeSys{"s", {0.0}}, 10.0, true},
      {"staterror stays", {1}, Modifier::StatError{"s", {0.0}}, 10.0, true},
  };
  for (const auto& c : cases) {
    pyhf::Workspace ws;
    // The NormFactor is not subject to pruning and should survive in each case, so one or two
    // modifiers are left.
    ws.channels.push_back({"SR", {{"s", c.nominal, {Modifier::NormFactor{"mu", std::nullopt}, c.modifier}}}});
    const std::size_t pruned = prune_workspace(ws, c.threshold);
    EXPECT_EQ(pruned, c.kept ? 0u : 1u) << c.what;
    EXPECT_EQ(ws.channels[0].samples[0].modifiers.size(), c.kept ? 2u : 1u) << c.what;
  }
}

TEST(PruneWorkspace, EachSampleJudgedByItsOwnNominal) {
  pyhf::Workspace ws;
  const Modifier sys = Modifier::NormSys{"xsec", {1.004, 0.996}};
  ws.channels.push_back(
      {"SR",
       {{"a", {100}, {sys, Modifier::HistoSys{"shape", {{101}, {99}}}, Modifier::Lumi{"lumi", {}}}},
        {"b", {10}, {Modifier::HistoSys{"shape", {{10.01}, {9.99}}}, Modifier::NormSys{"xsec", {1.2, 0.8}}}}}});
  ws.measurements.push_back({"m", {"mu", {{"xsec", {0.0}, {}, false, {}, {}, std::nullopt}}}});
  const pyhf::Workspace before = ws;
  // In sample a xsec has 0.004 and goes, while shape has 1 / 100 = 0.01 and stays. In b shape has
  // 0.01 / 10 = 0.001 and goes, while xsec has 0.2 and stays. The same name can thus be removed
  // from one sample only.
  EXPECT_EQ(prune_workspace(ws, 0.005), 2u);
  EXPECT_EQ(names(ws.channels[0].samples[0]), (std::vector<std::string>{"shape", "lumi"}));
  EXPECT_EQ(names(ws.channels[0].samples[1]), (std::vector<std::string>{"xsec"}));
  EXPECT_EQ(ws.measurements, before.measurements);  // parameter settings stay
}

}  // namespace
}  // namespace qx::translate::preprocess
