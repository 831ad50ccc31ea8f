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

}  // namespace
}  // namespace qx::model
