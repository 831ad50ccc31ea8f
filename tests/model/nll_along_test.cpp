// The NLL along one parameter (NllAlong) against the whole NLL at the moved
// point, on realistic models (reference pyhf-synthetic: every modifier kind
// of the pyhf format, several channels sharing parameters, ShapeSys
// auxiliary terms), under both interpolation settings: every parameter is
// moved from one point, then from a second point (the kept parts are laid
// again), to within 1e-10 relative (the parts are summed in another order).
// A count that turns negative gives +infinity as the whole NLL does.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "model/model.hpp"
#include "model/nll.hpp"
#include "model/nll_along.hpp"
#include "translate/pyhf/model_build.hpp"
#include "translate/pyhf/workspace.hpp"
#include "test_paths.hpp"

namespace qx::model {
namespace {

namespace fs = std::filesystem;

TEST(NllAlong, EveryMoveMatchesTheWholeNll) {
  const fs::path ws_path = fs::path(TARVELIN_REFERENCE_DIR) / "pyhf-synthetic" / "ws_22_10x20x6.json";
  if (!fs::exists(ws_path)) FAIL() << "reference pyhf-synthetic not found at " << ws_path;
  std::ifstream in(ws_path);
  std::stringstream text;
  text << in.rdbuf();
  auto ws = translate::pyhf::Workspace::deserialize(text.str());
  ASSERT_TRUE(ws) << ws.error().to_string();
  const struct {
    NormSysInterp ns;
    HistoSysInterp hs;
  } codes[] = {{NormSysInterp::Code4, HistoSysInterp::Code4p}, {NormSysInterp::Code1, HistoSysInterp::Code0}};
  for (const auto& c : codes) {
    auto model = translate::pyhf::model_from_workspace(*ws, c.ns, c.hs);
    ASSERT_TRUE(model) << model.error().to_string();
    const HistFactoryNll state(*model);
    NllAlong along(state);
    std::vector<double> x = model->parameter_init();
    for (int pass = 0; pass < 2; ++pass) {
      for (std::size_t i = 0; i < x.size(); ++i) {
        for (double step : {-0.7, 0.35}) {
          std::vector<double> moved = x;
          moved[i] = x[i] + step;
          const auto want = state.nll(moved);
          const auto got = along.nll_along(x, i, moved[i]);
          ASSERT_TRUE(want && got);
          // A look at several points gives each point's number of a look at
          // it alone, bit for bit.
          const double points[3] = {x[i] - step, moved[i], x[i]};
          double values[3];
          ASSERT_TRUE(along.nll_along(x, i, points, values));
          EXPECT_EQ(values[1], *got) << "parameter " << i;
          EXPECT_EQ(values[0], *along.nll_along(x, i, points[0])) << "parameter " << i;
          if (std::isinf(*want)) {
            EXPECT_EQ(*got, *want) << "parameter " << i;
          } else {
            EXPECT_NEAR(*got, *want, 1e-10 * std::fabs(*want)) << "parameter " << i << " pass " << pass;
          }
        }
      }
      // A second point that differs in every parameter.
      for (std::size_t i = 0; i < x.size(); ++i) x[i] += 0.01 * static_cast<double>(i % 7) - 0.02;
    }
  }
}

// Moves that the kept parts of a sample price differently: one parameter
// driving a HistoSys and a NormSys of the same sample, a signal strength
// moved from 0 (its sample's kept factor is zero, so the sample is evaluated
// whole), and one moved to 0 and back.
TEST(NllAlong, SharedParametersAndZeroFactors) {
  const std::string text = R"({"channels":[{"name":"sr","samples":[
      {"name":"sig","data":[4.0,9.0,3.0],"modifiers":[{"name":"mu","type":"normfactor","data":null},
        {"name":"jes","type":"normsys","data":{"hi":1.08,"lo":0.95}}]},
      {"name":"bkg","data":[50.0,40.0,30.0],"modifiers":[
        {"name":"jes","type":"histosys","data":{"hi_data":[53.0,41.0,31.5],"lo_data":[48.5,39.0,29.0]}},
        {"name":"jes","type":"normsys","data":{"hi":1.03,"lo":0.98}},
        {"name":"k","type":"normfactor","data":null}]}]}],
    "observations":[{"name":"sr","data":[55.0,52.0,31.0]}],
    "measurements":[{"name":"m","config":{"poi":"mu","parameters":[]}}],"version":"1.0.0"})";
  auto ws = translate::pyhf::Workspace::deserialize(text);
  ASSERT_TRUE(ws) << ws.error().to_string();
  for (const auto ns : {NormSysInterp::Code4, NormSysInterp::Code1}) {
    auto model = translate::pyhf::model_from_workspace(*ws, ns, HistoSysInterp::Code0);
    ASSERT_TRUE(model) << model.error().to_string();
    const HistFactoryNll state(*model);
    NllAlong along(state);
    const std::size_t n = model->dim();
    const struct {
      std::vector<double> from;  // per parameter: the value at the point
      double to;
    } cases[] = {{std::vector<double>(n, 0.0), 1.3}, {std::vector<double>(n, 0.7), 0.0}, {std::vector<double>(n, 0.7), -1.4}};
    for (const auto& c : cases) {
      for (std::size_t i = 0; i < n; ++i) {
        std::vector<double> x = c.from;
        for (std::size_t j = 0; j < n; ++j) {
          if (model->parameters()[j].name == "k") x[j] = 1.0;
        }
        std::vector<double> moved = x;
        moved[i] = c.to;
        const auto want = state.nll(moved);
        const auto got = along.nll_along(x, i, c.to);
        ASSERT_TRUE(want && got);
        EXPECT_NEAR(*got, *want, 1e-12 * std::fabs(*want)) << model->parameters()[i].name << " to " << c.to;
      }
    }
  }
}

}  // namespace
}  // namespace qx::model
