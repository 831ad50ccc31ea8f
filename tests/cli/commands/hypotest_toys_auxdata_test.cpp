// hypotest-toys through the built program on pyhf validation workspaces
// (../shared/reference/pyhf-validation): every toy draws the constraints'
// auxiliary data with its main counts, so the toy CLs agrees with the
// toy calculator of pyhf, with an independent toy calculator
// (tests/cli/reference/toy_cls_reference.py) and with the asymptotic CLs at
// these yields. Toys that kept the observed auxiliary data would give CLs
// of about 0.125 (2bin_2channel) and 0.25 (2bin_histosys) here.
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

const fs::path kToysReferenceDir = fs::path(TARVELIN_REFERENCE_DIR) / "pyhf-validation";

struct ToyCase {
  std::string workspace;
  const char* constraints;
  double reference_cls;  // pyhf's toy calculator where known, else its asymptotic CLs
  const char* reference;
};

// CLs = CLsb / CLb over 2000 toys per ensemble: the tolerance is three
// binomial standard errors of CLsb carried through CLb, plus 0.005.
TEST(HypotestToysAuxdata, ToyClsAgreesWithPeers) {
  if (!fs::exists(kToysReferenceDir)) GTEST_SKIP() << "reference directory absent: " << kToysReferenceDir;
  const ToyCase cases[] = {
      {"2bin_2channel", "ShapeSys: Poisson auxiliary counts", 0.054, "pyhf toy calculator"},
      {"2bin_histosys", "HistoSys: Gaussian constraint", -1.0, "pyhf asymptotic q-tilde"},
  };
  for (const ToyCase& c : cases) {
    std::ifstream in(kToysReferenceDir / (c.workspace + ".json"));
    const auto doc = nlohmann::json::parse(in);
    const double reference =
        c.reference_cls >= 0.0 ? c.reference_cls : doc["peer"]["cls_qtilde_mu1"]["obs"].get<double>();
    const fs::path ws =
        fs::temp_directory_path() / ("tarvelin_toyaux_" + c.workspace + "_" + std::to_string(::getpid()) + ".json");
    std::ofstream(ws) << doc["workspace"].dump();
    const auto r = run_tarvelin({"--interp-defaults", "pyhf", "hypotest-toys", "--input", ws.string(), "--mu", "1",
                                 "--n-toys", "2000", "--seed", "1", "--threads", "4"});
    fs::remove(ws);
    ASSERT_EQ(r.exit_code, 0) << c.workspace << ": " << r.err;
    const auto out = nlohmann::json::parse(r.out);
    const double cls = out["cls"].get<double>(), clb = out["clb"].get<double>();
    const double clsb = reference * clb;
    const double tolerance = 3.0 * std::sqrt(clsb * (1.0 - clsb) / 2000.0) / clb + 0.005;
    EXPECT_NEAR(cls, reference, tolerance)
        << c.workspace << " (" << c.constraints << ") against " << c.reference << "\n"
        << out.dump(1);
    EXPECT_EQ(out["n_error"], nlohmann::json({{"b", 0}, {"sb", 0}})) << c.workspace;
  }
}

}  // namespace
