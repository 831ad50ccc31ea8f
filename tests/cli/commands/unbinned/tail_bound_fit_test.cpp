// unbinned-fit of a double-sided Crystal Ball peak whose right tail is
// heavier than any tail exponent above 1.1 allows: n_r ends on its lower
// bound 1.1 with the NLL still falling beyond it. The full Hessian there
// (its n_r column one-sided) gave the others uncertainties smaller than with
// n_r held, which freeing a parameter can never do; the fit now holds n_r
// for the others' covariance and says so. The reference is
// tools/reference/bound_covariance/crystal_ball_tail_bound.py
// (golden/unbinned/crystal_ball_tail_bound.json): scipy's fit of an
// independent numpy likelihood and the Hessian of the other eight with n_r
// held, at the units 1e-6, 1 and 1e6 of the observable. The events are drawn
// here as the script draws them.
// Tolerances: the others' uncertainties within 2e-3 relative of the
// reference's (the two minima differ by less than a hundredth of them), and
// n_r's one-sided one, from the profile's slope and curvature at the bound,
// within 2e-3 of the distance at which the script's profile has risen by
// 1/2.
#include <cmath>
#include <numbers>

#include "peak_events.hpp"

namespace qx::cli::testing {
namespace {

const nlohmann::json& tail_golden() {
  static const nlohmann::json doc = load_json(std::filesystem::path(TARVELIN_SOURCE_DIR) /
                                              "tests/cli/golden/unbinned/crystal_ball_tail_bound.json");
  return doc;
}

constexpr double kLo = 100.0, kHi = 160.0, kPeak = 125.0, kWidth = 2.5;

// The core: t from a standard normal restricted to [t_lo, t_hi], two
// uniforms each through Box-Muller, redrawn outside.
void draw_core(SplitMix64& rng, std::size_t n, double t_lo, double t_hi, std::vector<double>& out) {
  const std::size_t end = out.size() + n;
  while (out.size() < end) {
    const double u1 = rng.uniform();
    const double u2 = rng.uniform();
    const double t = std::sqrt(-2.0 * std::log(1.0 - u1)) * std::cos(2.0 * std::numbers::pi * u2);
    if (t_lo <= t && t <= t_hi) out.push_back(kPeak + kWidth * t);
  }
}

// A Crystal Ball tail (b + |t|)^-power beyond alpha, out to t_far (its sign
// the side), one uniform each through the inverse distribution function.
void draw_tail(SplitMix64& rng, std::size_t n, double alpha, double power, double t_far, std::vector<double>& out) {
  const double b = power / alpha - alpha;
  const double side = t_far > 0.0 ? 1.0 : -1.0;
  const double u0 = std::pow(b + alpha, 1.0 - power), u1 = std::pow(b + std::fabs(t_far), 1.0 - power);
  for (std::size_t i = 0; i < n; ++i) {
    const double u = rng.uniform();
    out.push_back(kPeak + kWidth * side * (std::pow(u0 + u * (u1 - u0), 1.0 / (1.0 - power)) - b));
  }
}

std::vector<double> tail_events(double unit) {
  const auto& g = tail_golden()["generator"];
  SplitMix64 rng(g["seed"].get<std::uint64_t>());
  std::vector<double> out;
  const double alpha_l = g["alpha_l"].get<double>(), alpha_r = g["alpha_r"].get<double>();
  draw_core(rng, g["n_core"].get<std::size_t>(), -alpha_l, alpha_r, out);
  draw_tail(rng, g["n_left"].get<std::size_t>(), alpha_l, g["power_l"].get<double>(), (kLo - kPeak) / kWidth, out);
  draw_tail(rng, g["n_right"].get<std::size_t>(), alpha_r, g["power_r"].get<double>(), (kHi - kPeak) / kWidth, out);
  draw_background(rng, g["n_background"].get<std::size_t>(), out, -0.03, kLo, kHi);
  for (double& x : out) x *= unit;
  return out;
}

// The reference's model in the unit `unit`: the peak's position and width
// and the range times the unit, the slope divided by it.
nlohmann::json tail_spec(double unit, const std::string& data_file) {
  const auto& g = tail_golden();
  const nlohmann::json params = parameters_in_unit(g, unit);
  const nlohmann::json sig = {
      {"name", "sig"},
      {"pdf",
       {{"type", "double_crystal_ball"},
        {"observable", "x"},
        {"params", {"mu", "sigma", "alpha_l", "n_l", "alpha_r", "n_r"}}}},
      {"yield", {{"type", "parameter"}, {"name", "n_s"}}}};
  const nlohmann::json bkg = {{"name", "bkg"},
                              {"pdf", {{"type", "exponential"}, {"observable", "x"}, {"params", {"lam"}}}},
                              {"yield", {{"type", "parameter"}, {"name", "n_b"}}}};
  return {{"schema_version", "tarvelin_unbinned_spec_v0"},
          {"model", {{"parameters", params}, {"poi", "n_s"}}},
          {"channels",
           {{{"name", "sr"},
             {"data", {{"file", data_file}}},
             {"observables", {{{"name", "x"}, {"bounds", {kLo * unit, kHi * unit}}}}},
             {"processes", {sig, bkg}}}}}};
}

class TailBoundFit : public UnbinnedDir {};

TEST_F(TailBoundFit, OthersUncertaintiesAreThoseWithTheBoundParameterHeldInEveryUnit) {
  const auto& names = tail_golden()["parameter_names"];
  const std::size_t n = names.size();
  for (const auto& want : tail_golden()["fits"]) {
    const double unit = want["unit"].get<double>();
    SCOPED_TRACE("unit " + std::to_string(unit));
    write_events("events.parquet", tail_events(unit), kLo * unit, kHi * unit);
    const std::string spec = write_spec("spec.json", tail_spec(unit, "events.parquet"));
    const auto r = run_tarvelin({"unbinned-fit", "--config", spec, "--threads", "1", "-o", path("fit.json")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto doc = read("fit.json");
    EXPECT_TRUE(doc["converged"].get<bool>()) << doc["termination_reason"];
    EXPECT_EQ(doc["n_active_bounds"], 1);
    std::size_t held = 0;
    while (held < n && names[held] != want["held"]) ++held;
    ASSERT_LT(held, n);
    EXPECT_EQ(doc["bestfit"][held].get<double>(), 1.1);
    for (std::size_t i = 0; i < n; ++i) {
      if (i == held) continue;
      const double sigma = want["uncertainties_held"][names[i].get<std::string>()].get<double>();
      EXPECT_NEAR(doc["bestfit"][i].get<double>(), want["bestfit"][i].get<double>(), 0.01 * sigma) << names[i];
      EXPECT_NEAR(doc["uncertainties"][i].get<double>(), sigma, 2e-3 * sigma) << names[i];
      const double cov = doc["covariance"][i * n + i].get<double>();
      EXPECT_NEAR(std::sqrt(cov), sigma, 2e-3 * sigma) << names[i];
      // Held: no correlation with n_r.
      EXPECT_EQ(doc["covariance"][i * n + held].get<double>(), 0.0) << names[i];
    }
    EXPECT_EQ(doc["covariance"][held * n + held].get<double>(), 0.0);
    // Its own uncertainty is one-sided: where the profile, rising into the
    // range, has gone up by 1/2.
    const double reach = want["one_sided_profile_interval"].get<double>();
    EXPECT_NEAR(doc["uncertainties"][held].get<double>(), reach, 2e-3 * reach);
    // The warning names the parameter, its bound and what was done.
    EXPECT_NE(r.err.find("parameter 'n_r' ends on its lower bound 1.1 with the likelihood still falling beyond it"),
              std::string::npos)
        << r.err;
  }
}

}  // namespace
}  // namespace qx::cli::testing
