// Kinked fits at scale, through the built program: kinked-scale/kink_K200
// (401 parameters) and kink_K300 (601) under --interp-defaults pyhf, where
// every HistoSys has a kink at 0 that is a minimum along it (reference
// kinked-scale). At a kink the gradient does not vanish; a fit is stationary
// there when zero lies between the one-sided derivatives. The free fit of
// K200 and the fit at mu = 0 of K300 used to stop without convergence (so
// `hypotest`, `significance` and `upper-limit` refused), each a few 1e-4 of
// gradient away from the minimum of its side of the kinks.
//
// Every fit ends converged and at least as deep as:
//   - the lowest minimum tools/reference/kinked_scale/kinked_minima.py finds
//     (the likelihood written from the model's definition, searched piece by
//     piece from the model's init, the program's point and random points
//     around both, then swept across every kink), to 1e-6 in twice the NLL;
//   - a restart of the program's own fit from a perturbed point, to 1e-6.
// The commands' statistics are those fits' differences, and the commands
// finish without a warning.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../run_binary.hpp"
#include "../scratch_dir.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qx::cli::testing::run_tarvelin;

const fs::path kKinkedScale = fs::path(TARVELIN_REFERENCE_DIR) / "kinked-scale";

// The cases of one model: the free fit, the fit at mu = 0 and the held fit
// at the mu its hypotest tests.
struct Lowest {
  std::optional<double> mu;  // held at, or free
  double twice_nll = 0.0;    // the lowest kinked_minima.py found
};

struct Model {
  const char* file;
  double tested_mu;
};

const Model kK200{"kink_K200.json", 1.0};
const Model kK300{"kink_K300.json", 3.0};

// The lowest minimum of `file` (POI free, or held at mu) that
// tests/cli/golden/kinked_scale/kinked_minima_output.txt holds: the line
// "lowest (...): twice_nll=<v> ..." under the heading "## <file>[ --fix mu=<mu>]".
Lowest lowest_minimum(const std::string& file, std::optional<double> mu) {
  std::ifstream in(fs::path(TARVELIN_SOURCE_DIR) / "tests/cli/golden/kinked_scale/kinked_minima_output.txt");
  std::ostringstream mu_text;
  if (mu) mu_text << *mu;
  const std::string heading = "## " + file + (mu ? " --fix mu=" + mu_text.str() : "");
  bool in_case = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("## ", 0) == 0) in_case = line == heading;
    const std::size_t at = line.find("twice_nll=");
    if (in_case && line.rfind("lowest", 0) == 0 && at != std::string::npos) {
      return {mu, std::stod(line.substr(at + 10))};
    }
  }
  ADD_FAILURE() << "no reference minimum for " << heading;
  return {mu, 0.0};
}

json workspace_at(const fs::path& path) {
  std::ifstream in(path);
  return json::parse(in);
}

// The command under the kinked codes: it succeeds without a warning (a fit
// that did not converge is warned about).
json run_pyhf(std::vector<std::string> args) {
  std::vector<std::string> full{"--interp-defaults", "pyhf"};
  full.insert(full.end(), args.begin(), args.end());
  const auto r = run_tarvelin(full);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find(" WARN "), std::string::npos) << r.err;
  return r.exit_code == 0 ? json::parse(r.out) : json::object();
}

// The workspace with the POI held at `mu` (when given) and, when `start` is
// given, every parameter's initial value taken from it.
json variant(const json& ws, std::optional<double> mu, const json* names = nullptr,
             const std::vector<double>* start = {}) {
  json out = ws;
  json parameters = json::array();
  if (names && start) {
    for (std::size_t i = 0; i < names->size(); ++i) {
      json p{{"name", (*names)[i]}, {"inits", {(*start)[i]}}};
      if ((*names)[i] == "mu") {
        p["bounds"] = {{-5.0, 10.0}};
        if (mu) p["fixed"] = true;
      }
      parameters.push_back(p);
    }
  } else if (mu) {
    parameters.push_back({{"name", "mu"}, {"bounds", {{-5.0, 10.0}}}, {"inits", {*mu}}, {"fixed", true}});
  } else {
    parameters = ws["measurements"][0]["config"]["parameters"];
  }
  out["measurements"][0]["config"]["parameters"] = parameters;
  return out;
}

// A start away from `best`: every parameter but mu moved by up to 0.5 (a
// fixed pseudo-random pattern), kept within [-5, 5].
std::vector<double> perturbed(const json& names, const json& best) {
  std::vector<double> start;
  for (std::size_t i = 0; i < names.size(); ++i) {
    double v = best[i].get<double>();
    if (names[i] != "mu") {
      const double u = std::sin(12.9898 * static_cast<double>(i + 1) + 78.233) * 43758.5453;
      v = std::clamp(v + (u - std::floor(u) - 0.5), -5.0, 5.0);
    }
    start.push_back(v);
  }
  return start;
}

// The fit of `ws` (POI free, or held at lowest.mu): converged, at least as
// deep as the reference's lowest minimum, and a restart from around it no
// deeper. Returns its twice-NLL.
double checked_fit(const qx::cli::testing::ScratchDir& dir, const json& ws, const Lowest& lowest,
                   const std::string& label) {
  SCOPED_TRACE(label);
  const fs::path path = dir.write(label + ".json", variant(ws, lowest.mu).dump());
  const json fit = run_pyhf({"fit", "-i", path.string()});
  EXPECT_TRUE(fit.value("converged", false)) << fit.value("termination_reason", "");
  const double twice_nll = fit.value("twice_nll", 0.0);
  EXPECT_LE(twice_nll, lowest.twice_nll + 1e-6);
  const std::vector<double> start = perturbed(fit["parameter_names"], fit["bestfit"]);
  const fs::path again =
      dir.write(label + "_restart.json", variant(ws, lowest.mu, &fit["parameter_names"], &start).dump());
  const json refit = run_pyhf({"fit", "-i", again.string()});
  EXPECT_TRUE(refit.value("converged", false)) << "restart";
  EXPECT_GE(refit.value("twice_nll", 0.0), twice_nll - 1e-6) << "restart";
  return twice_nll;
}

// The fits of one model, and the statistics of `hypotest` and `significance`
// as their differences: q_mu = 2 (NLL(mu) - NLL(mu_hat)) (mu above mu_hat),
// q0 = 2 (NLL(0) - NLL(mu_hat)).
void check_fits_and_tests(const Model& m) {
  const fs::path file = kKinkedScale / m.file;
  ASSERT_TRUE(fs::exists(file)) << "reference absent: " << file;
  const json ws = workspace_at(file);
  const qx::cli::testing::ScratchDir dir("kinked_scale");
  const double free = checked_fit(dir, ws, lowest_minimum(m.file, std::nullopt), "free");
  const double zero = checked_fit(dir, ws, lowest_minimum(m.file, 0.0), "zero");
  const double tested = checked_fit(dir, ws, lowest_minimum(m.file, m.tested_mu), "tested");

  std::ostringstream mu;
  mu << m.tested_mu;
  const json test = run_pyhf({"hypotest", "-i", file.string(), "--mu", mu.str(), "--expected-set"});
  EXPECT_NEAR(test.value("q_mu", -1.0), tested - free, 1e-6);
  ASSERT_TRUE(test["expected_set"].is_object()) << test.dump();
  for (const auto& cls : test["expected_set"]["cls"]) EXPECT_TRUE(cls.get<double>() > 0.0 && cls.get<double>() < 1.0);
  const json discovery = run_pyhf({"significance", "-i", file.string()});
  EXPECT_NEAR(discovery.value("q0", -1.0), zero - free, 1e-6);
}

TEST(KinkedScale, FitsOf401ParametersConvergeAtTheirLowestMinimumAndTheTestsFinish) { check_fits_and_tests(kK200); }

// The limit searches at 401 parameters, and the fits and tests at 601: a
// minute and more of fits, a test of its own in CTest (label long; tests/cli/CMakeLists.txt).
TEST(KinkedScale, DISABLED_LimitsAt401AndTheTestsOf601ParametersFinish) {
  check_fits_and_tests(kK300);
  // The limits at 601 parameters take minutes more (measured by hand); the
  // search is the same at both sizes.
  for (const Model* m : {&kK200}) {
    SCOPED_TRACE(m->file);
    const fs::path file = kKinkedScale / m->file;
    const json limits = run_pyhf({"upper-limit", "-i", file.string(), "--expected"});
    ASSERT_TRUE(limits.contains("exp_limits")) << limits.dump();
    const double observed = limits["obs_limit"].get<double>();
    EXPECT_GT(observed, 0.0);
    for (std::size_t i = 1; i < 5; ++i) EXPECT_GT(limits["exp_limits"][i], limits["exp_limits"][i - 1]);
  }
}

}  // namespace
