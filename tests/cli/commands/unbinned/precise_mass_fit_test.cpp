// unbinned-fit of a precisely measured mass (20,000 events in a peak of
// width 0.002 over 5,000 background events, the mass known to 1.4e-5) in
// three units of the observable (1, 1e3, 1e6) against the scipy fits of
// tools/reference/unbinned/precise_mass_fit_reference.py
// (golden/unbinned/precise_mass_fit_reference.json), whose uncertainties come
// from central differences of the analytic gradient at 0.01 standard errors.
// The events are drawn here as the script draws them (peak_events.hpp).
// Tolerances: NLL within 1e-6 (plus rounding of an NLL of 3e5) of scipy's;
// best fit within a hundredth of each uncertainty; uncertainties within 1e-4
// relative. The scales of a toy fit's retry jitter, each parameter's spread
// along its axis, are checked against the script's 1 / sqrt(H_ii) at its
// minimum, within 1e-3 relative.
#include "inference/toy_fit_study.hpp"
#include "peak_events.hpp"
#include "unbinned/spec/compile.hpp"
#include "unbinned/spec/reader.hpp"

namespace qx::cli::testing {
namespace {

const nlohmann::json& precise_golden() {
  static const nlohmann::json doc = load_json(std::filesystem::path(TARVELIN_SOURCE_DIR) /
                                              "tests/cli/golden/unbinned/precise_mass_fit_reference.json");
  return doc;
}

std::vector<double> precise_mass_events(double unit) {
  const auto& gen = precise_golden()["generator"];
  SplitMix64 rng(gen["seed"].get<std::uint64_t>());
  std::vector<double> out;
  draw_peak(rng, gen["n_signal"].get<std::size_t>(), out, 5.28, 0.002, 5.0, 5.6);
  draw_background(rng, gen["n_background"].get<std::size_t>(), out, -1.5, 5.0, 5.6);
  for (double& x : out) x *= unit;
  return out;
}

// The reference document's model in the unit `unit`: m0, sigma and the range
// times the unit, lam divided by it.
nlohmann::json precise_mass_spec(double unit, const std::string& data_file) {
  nlohmann::json g = precise_golden();
  const double factor[5] = {1.0, unit, unit, 1.0 / unit, 1.0};
  for (std::size_t i = 0; i < 5; ++i) {
    g["init"][i] = g["init"][i].get<double>() * factor[i];
    const double a = g["bounds"][i][0].get<double>() * factor[i];
    const double b = g["bounds"][i][1].get<double>() * factor[i];
    g["bounds"][i] = {std::min(a, b), std::max(a, b)};
  }
  g["observable"]["bounds"] = {5.0 * unit, 5.6 * unit};
  return peak_over_exponential_spec(g, "x", data_file);
}

class PreciseMassFit : public UnbinnedDir {};

// Before, the Hessian's step was max(|x|, 1) 1e-4 in each parameter's own
// unit: 37 standard errors of m0 at every unit (its uncertainty 0.08% off),
// 10 of sigma at unit 1 (0.4% off) and 1,200 of the slope at unit 1e6 (225%
// off). Steps from each parameter's spread give the same uncertainties in
// every unit.
TEST_F(PreciseMassFit, UncertaintiesAgreeWithScipyInEveryUnit) {
  const auto& fits = precise_golden()["fits"];
  const auto& names = precise_golden()["parameter_names"];
  for (const auto& want : fits) {
    const double unit = want["unit"].get<double>();
    SCOPED_TRACE("unit " + std::to_string(unit));
    write_events("events.parquet", precise_mass_events(unit), 5.0 * unit, 5.6 * unit);
    const std::string spec = write_spec("spec.json", precise_mass_spec(unit, "events.parquet"));
    const auto r = run_tarvelin({"unbinned-fit", "--config", spec, "--threads", "1", "-o", path("fit.json")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto doc = read("fit.json");
    EXPECT_TRUE(doc["converged"].get<bool>()) << doc["termination_reason"];
    const double nll = want["nll"].get<double>();
    EXPECT_NEAR(doc["nll"].get<double>(), nll, 1e-6 + 1e-14 * std::fabs(nll));
    for (std::size_t i = 0; i < 5; ++i) {
      const double sigma = want["uncertainties"][i].get<double>();
      EXPECT_NEAR(doc["bestfit"][i].get<double>(), want["bestfit"][i].get<double>(), 0.01 * sigma) << names[i];
      EXPECT_NEAR(doc["uncertainties"][i].get<double>(), sigma, 1e-4 * sigma) << names[i];
    }
  }
}

// The retry jitter of a toy whose first fit fails spans each parameter's
// spread along its axis at the start. Before, that spread came from a
// forward difference at max(|x|, 1) 1e-4 in the parameter's own unit (at
// most 1e-3 of its bound width): the width's 0.55% off at unit 1, and at
// 1e6, with the slope's bounds of unit 1 kept, a step of 1,200 of the
// slope's spreads read its spread 3 times too wide. The steps now come from
// the spread itself, in every unit.
TEST_F(PreciseMassFit, RetryJitterScalesAreTheSpreadsAlongEachAxisInEveryUnit) {
  const auto& names = precise_golden()["parameter_names"];
  for (const auto& want : precise_golden()["fits"]) {
    const double unit = want["unit"].get<double>();
    SCOPED_TRACE("unit " + std::to_string(unit));
    write_events("events.parquet", precise_mass_events(unit), 5.0 * unit, 5.6 * unit);
    nlohmann::json doc = precise_mass_spec(unit, "events.parquet");
    ASSERT_EQ(doc["model"]["parameters"][3]["name"], "lam");
    doc["model"]["parameters"][3]["bounds"] = precise_golden()["bounds"][3];
    const std::string spec = write_spec("spec.json", doc);
    auto loaded = unbinned::spec::load_unbinned_spec(spec);
    ASSERT_TRUE(loaded);
    auto model = unbinned::spec::compile_unbinned_spec(*loaded, spec);
    ASSERT_TRUE(model);
    const auto at = want["bestfit"].get<std::vector<double>>();
    const std::vector<double> scales = inference::detail::curvature_scales(*model, at, model->parameter_bounds());
    ASSERT_EQ(scales.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
      const double spread = want["axis_spreads"][i].get<double>();
      EXPECT_NEAR(scales[i], spread, 1e-3 * spread) << names[i];
    }
  }
}

}  // namespace
}  // namespace qx::cli::testing
