// A badly scaled unbinned model: a background yield near 5,000 beside a peak
// width near 0.02 (a factor 1e5 between the parameters' scales), with the
// datasets and scipy minima of
// tools/reference/unbinned/scaled_fit_reference.py
// (golden/unbinned/scaled_fit_reference.json). The datasets are drawn here
// with the same splitmix64 stream and C library functions as the script, so
// the events agree bit for bit and the golden file carries none.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "unbinned_fixture.hpp"
#include "test_paths.hpp"

namespace qx::cli::testing {

inline const nlohmann::json& scaled_golden() {
  static const nlohmann::json doc =
      load_json(std::filesystem::path(TARVELIN_SOURCE_DIR) / "tests/cli/golden/unbinned/scaled_fit_reference.json");
  return doc;
}

class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    state_ += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }

 private:
  std::uint64_t state_;
};

// Dataset k of the script: a Gaussian peak at 5.28 (width 0.02) over an
// exponential background (slope -1.5) on [5.0, 5.6].
inline std::vector<double> scaled_dataset(std::uint64_t k) {
  constexpr double lo = 5.0, hi = 5.6;
  SplitMix64 rng(scaled_golden()["generator"]["seed0"].get<std::uint64_t>() + k);
  const std::uint64_t n_s = 120 + rng.next() % 61;
  const std::uint64_t n_b = 4800 + rng.next() % 401;
  std::vector<double> out;
  while (out.size() < n_s) {
    const double u1 = rng.uniform();
    const double u2 = rng.uniform();
    const double m =
        5.28 + 0.02 * (std::sqrt(-2.0 * std::log(1.0 - u1)) * std::cos(2.0 * std::numbers::pi * u2));
    if (lo <= m && m <= hi) out.push_back(m);
  }
  const double lam = -1.5;
  const double a = std::exp(lam * lo);
  const double b = std::exp(lam * hi);
  for (std::uint64_t i = 0; i < n_b; ++i) {
    const double u = rng.uniform();
    out.push_back(std::log(a + u * (b - a)) / lam);
  }
  return out;
}

// One channel of a signal whose yield mu scales and a background of yield
// n_b, with the given densities, and the parameters, the signal's base yield
// and the observable's bounds of a reference document `g`.
inline nlohmann::json signal_and_background_spec(const nlohmann::json& g, const std::string& observable,
                                                 const std::string& data_file, nlohmann::json sig_pdf,
                                                 nlohmann::json bkg_pdf) {
  nlohmann::json params = nlohmann::json::array();
  for (std::size_t i = 0; i < g["parameter_names"].size(); ++i) {
    params.push_back({{"name", g["parameter_names"][i]}, {"init", g["init"][i]}, {"bounds", g["bounds"][i]}});
  }
  const nlohmann::json sig = {
      {"name", "sig"},
      {"pdf", std::move(sig_pdf)},
      {"yield", {{"type", "scaled"}, {"base_yield", g["generator"]["base_signal"]}, {"scale", "mu"}}}};
  const nlohmann::json bkg = {
      {"name", "bkg"}, {"pdf", std::move(bkg_pdf)}, {"yield", {{"type", "parameter"}, {"name", "n_b"}}}};
  return {{"schema_version", "tarvelin_unbinned_spec_v0"},
          {"model", {{"parameters", params}, {"poi", "mu"}}},
          {"channels",
           {{{"name", "sr"},
             {"data", {{"file", data_file}}},
             {"observables", {{{"name", observable}, {"bounds", g["observable"]["bounds"]}}}},
             {"processes", {sig, bkg}}}}}};
}

// A Gaussian peak (m0, sigma) over an exponential background (lam).
inline nlohmann::json peak_over_exponential_spec(const nlohmann::json& g, const std::string& observable,
                                                 const std::string& data_file) {
  return signal_and_background_spec(
      g, observable, data_file, {{"type", "gaussian"}, {"observable", observable}, {"params", {"m0", "sigma"}}},
      {{"type", "exponential"}, {"observable", observable}, {"params", {"lam"}}});
}

// mu scales a Gaussian peak of 150 events; n_b is the background yield.
inline nlohmann::json scaled_spec(const std::string& data_file) {
  return peak_over_exponential_spec(scaled_golden(), "m", data_file);
}

inline void write_mass_events(const std::string& path, std::vector<double> m) {
  auto store = unbinned::EventStore::create({unbinned::ObservableSpec::make("m", 5.0, 5.6)}, {{"m", std::move(m)}},
                                            std::nullopt);
  ASSERT_TRUE(store);
  ASSERT_TRUE(unbinned::write_events_parquet(*store, path));
}

}  // namespace qx::cli::testing
