// hypotest-toys through the built program on pyhf validation workspaces
// (tests/reference/pyhf-validation): every toy draws the constraints'
// auxiliary data with its main counts, so the toy CLs agrees with the
// toy calculator of pyhf, with an independent toy calculator
// (tests/cli/reference/toy_cls_reference.py) and with the asymptotic CLs at
// these yields. Toys that kept the observed auxiliary data would give CLs
// of about 0.125 (2bin_2channel), 0.25 (2bin_histosys) and 0.265 (the
// Gamma-constrained background of tests/cli/fixtures) here.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../run_binary.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using qx::cli::testing::run_tarvelin;

const fs::path kToysReferenceDir = fs::path(TARVELIN_REFERENCE_DIR) / "pyhf-validation";
const fs::path kToyFixtures = fs::path(TARVELIN_SOURCE_DIR) / "tests/cli/fixtures";

struct ToyCase {
  std::string workspace;  // a pyhf-validation name, or a fixture file name
  const char* mu;
  const char* constraints;
  double reference_cls;  // a peer's toy CLs where known, else pyhf's asymptotic CLs
  const char* reference;
};

// The workspace document of a case: the `workspace` member of a validation
// file, or a fixture as it stands.
nlohmann::json case_workspace(const ToyCase& c) {
  if (c.workspace.ends_with(".json")) {
    std::ifstream in(kToyFixtures / c.workspace);
    return nlohmann::json::parse(in);
  }
  std::ifstream in(kToysReferenceDir / (c.workspace + ".json"));
  return nlohmann::json::parse(in)["workspace"];
}

// CLs = CLsb / CLb over 2000 toys per ensemble: the tolerance is three
// binomial standard errors of CLsb carried through CLb, plus 0.005.
TEST(HypotestToysAuxdata, ToyClsAgreesWithPeers) {
  const ToyCase cases[] = {
      {"2bin_2channel", "1", "ShapeSys: Poisson auxiliary counts", 0.054, "pyhf toy calculator"},
      {"2bin_histosys", "1", "HistoSys: Gaussian constraint", -1.0, "pyhf asymptotic q-tilde"},
      // 5 x 10,000 toys of tests/cli/reference/toy_cls_reference.py (seeds
      // 11, 101, 202, 303, 404), pooled; the asymptotic CLs is 0.1154.
      {"gamma_constraint_workspace.json", "1.5", "measurement Gamma constraint: Poisson auxiliary count", 0.11535,
       "independent toy calculator"},
  };
  for (const ToyCase& c : cases) {
    if (!c.workspace.ends_with(".json") && !fs::exists(kToysReferenceDir)) {
      std::cerr << "reference directory absent, case skipped: " << kToysReferenceDir / c.workspace << "\n";
      continue;
    }
    const auto doc = case_workspace(c);
    const double reference = c.reference_cls >= 0.0 ? c.reference_cls
                                                    : [&] {
                                                        std::ifstream in(kToysReferenceDir / (c.workspace + ".json"));
                                                        return nlohmann::json::parse(in)["peer"]["cls_qtilde_mu1"]["obs"]
                                                            .get<double>();
                                                      }();
    const fs::path ws =
        fs::temp_directory_path() / ("tarvelin_toyaux_" + c.workspace + "_" + std::to_string(::getpid()) + ".json");
    std::ofstream(ws) << doc.dump();
    const auto r = run_tarvelin({"--interp-defaults", "pyhf", "hypotest-toys", "--input", ws.string(), "--mu", c.mu,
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

// The asymptotic test's Asimov dataset carries the auxiliary count of a
// Gamma constraint at its fitted value (tau times g0_hat), as it carries the
// Gaussian centres: q_mu_A and CLs against
// tools/reference/gamma_constraint/asimov_qtilde.py. With the count left at
// its observed value, q_mu_A would be 2.366 and CLs 0.1026.
TEST(HypotestToysAuxdata, AsimovCarriesTheFittedGammaCount) {
  const auto r = run_tarvelin(
      {"hypotest", "--input", (kToyFixtures / "gamma_constraint_workspace.json").string(), "--mu", "1.5"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto out = nlohmann::json::parse(r.out);
  EXPECT_NEAR(out["q_mu"].get<double>(), 2.855474892158469, 1e-7);
  EXPECT_NEAR(out["q_mu_a"].get<double>(), 1.9174197049619437, 1e-6);
  EXPECT_NEAR(out["cls"].get<double>(), 0.11541728280927113, 1e-6);
  EXPECT_NEAR(out["clb"].get<double>(), 0.3674106418792202, 1e-6);
}
