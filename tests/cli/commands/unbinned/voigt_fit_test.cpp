// unbinned-fit of 4,000 events of a Voigt profile (sigma 0.8, gamma 0.6) in
// three units of the observable (1, 1e3, 1e6) against the scipy fit of
// tools/reference/unbinned/voigt_fit_reference.py
// (golden/unbinned/voigt_fit_reference.json: scipy's special.voigt_profile
// normalised by quad). The events are drawn here as the script draws them.
// Tolerances: NLL within 1e-6 (plus rounding) of scipy's once the unit's
// n ln(unit) is taken off; best fit within a hundredth of each uncertainty;
// uncertainties within 1e-4 relative.
#include "scaled_fixture.hpp"

namespace qx::cli::testing {
namespace {

const nlohmann::json& voigt_golden() {
  static const nlohmann::json doc =
      load_json(std::filesystem::path(TARVELIN_SOURCE_DIR) / "tests/cli/golden/unbinned/voigt_fit_reference.json");
  return doc;
}

// The script's events: per event a normal deviate by Box-Muller and a
// Cauchy one by tan(pi (u - 1/2)), redrawn outside the range; times `unit`.
std::vector<double> voigt_events(double unit) {
  const auto& gen = voigt_golden()["generator"];
  const double mu = gen["mu"], sigma = gen["sigma"], gamma = gen["gamma"];
  const double lo = voigt_golden()["observable"]["bounds"][0], hi = voigt_golden()["observable"]["bounds"][1];
  SplitMix64 rng(gen["seed"].get<std::uint64_t>());
  std::vector<double> out;
  const std::size_t n = gen["n_events"].get<std::size_t>();
  while (out.size() < n) {
    const double u1 = rng.uniform();
    const double u2 = rng.uniform();
    const double u3 = rng.uniform();
    const double x = (mu + sigma * (std::sqrt(-2.0 * std::log(1.0 - u1)) * std::cos(2.0 * std::numbers::pi * u2))) +
                     gamma * std::tan(std::numbers::pi * (u3 - 0.5));
    if (lo <= x && x <= hi) out.push_back(x);
  }
  for (double& x : out) x *= unit;
  return out;
}

// One channel: the Voigt profile (mu, sigma, gamma) with the free yield n;
// the location, the widths and the range in the unit `unit`.
nlohmann::json voigt_spec(double unit, const std::string& data_file) {
  const auto& g = voigt_golden();
  const double factor[4] = {unit, unit, unit, 1.0};
  nlohmann::json params = nlohmann::json::array();
  for (std::size_t i = 0; i < 4; ++i) {
    params.push_back({{"name", g["parameter_names"][i]},
                      {"init", g["init"][i].get<double>() * factor[i]},
                      {"bounds", {g["bounds"][i][0].get<double>() * factor[i], g["bounds"][i][1].get<double>() * factor[i]}}});
  }
  const nlohmann::json process = {
      {"name", "peak"},
      {"pdf", {{"type", "voigtian"}, {"observable", "x"}, {"params", {"mu", "sigma", "gamma"}}}},
      {"yield", {{"type", "parameter"}, {"name", "n"}}}};
  const double lo = g["observable"]["bounds"][0], hi = g["observable"]["bounds"][1];
  return {{"schema_version", "tarvelin_unbinned_spec_v0"},
          {"model", {{"parameters", params}}},
          {"channels",
           {{{"name", "sr"},
             {"data", {{"file", data_file}}},
             {"observables", {{{"name", "x"}, {"bounds", {lo * unit, hi * unit}}}}},
             {"processes", {process}}}}}};
}

class VoigtFit : public UnbinnedDir {};

// Before, the density was a pseudo-Voigt mixture of a Gaussian of width
// sigma and a Lorentzian of half-width gamma, and the fit put the widths at
// the mixture's minimum (sigma 1.16, gamma 1.09 on these events, against
// the Voigt's 0.771 +- 0.043 and 0.605 +- 0.035 and the truth 0.8, 0.6).
TEST_F(VoigtFit, RecoversTheWidthsOfScipysVoigtInEveryUnit) {
  const auto& want = voigt_golden();
  const auto& names = want["parameter_names"];
  const double n = want["generator"]["n_events"].get<double>();
  const double lo = want["observable"]["bounds"][0], hi = want["observable"]["bounds"][1];
  for (const double unit : {1.0, 1e3, 1e6}) {
    SCOPED_TRACE("unit " + std::to_string(unit));
    write_events("voigt.parquet", voigt_events(unit), lo * unit, hi * unit);
    const std::string spec = write_spec("spec.json", voigt_spec(unit, "voigt.parquet"));
    const auto r = run_tarvelin({"unbinned-fit", "--config", spec, "--threads", "1", "-o", path("fit.json")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto doc = read("fit.json");
    EXPECT_TRUE(doc["converged"].get<bool>()) << doc["termination_reason"];
    const double nll = want["nll"].get<double>() + n * std::log(unit);
    EXPECT_NEAR(doc["nll"].get<double>(), nll, 1e-6 + 1e-14 * std::fabs(nll));
    const double factor[4] = {unit, unit, unit, 1.0};
    for (std::size_t i = 0; i < 4; ++i) {
      const double sigma = want["uncertainties"][i].get<double>() * factor[i];
      EXPECT_NEAR(doc["bestfit"][i].get<double>(), want["bestfit"][i].get<double>() * factor[i], 0.01 * sigma)
          << names[i];
      EXPECT_NEAR(doc["uncertainties"][i].get<double>(), sigma, 1e-4 * sigma) << names[i];
    }
    // The widths the events were drawn with, within two standard errors.
    EXPECT_NEAR(doc["bestfit"][1].get<double>() / unit, 0.8, 2.0 * want["uncertainties"][1].get<double>());
    EXPECT_NEAR(doc["bestfit"][2].get<double>() / unit, 0.6, 2.0 * want["uncertainties"][2].get<double>());
  }
}

}  // namespace
}  // namespace qx::cli::testing
