// Events of a Gaussian peak (by default mean 125, width 2.5) over an
// exponential background (slope -0.03) on x in [100, 160], drawn from a
// splitmix64 stream exactly as the reference scripts under
// tools/reference/unbinned/ draw them (large_yield_fit_reference.py,
// fixed_shape_fit_reference.py, precise_mass_fit_reference.py):
// per peak event two uniforms through Box-Muller with the C library's log,
// sqrt and cos (redrawn outside the range), then per background event one
// uniform through the inverse CDF, so that the events agree bit for bit.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "scaled_fixture.hpp"

namespace qx::cli::testing {

// Peak events of mean `mean` and width `width`, each from two uniforms
// through Box-Muller, redrawn outside [lo, hi].
inline void draw_peak(SplitMix64& rng, std::size_t n, std::vector<double>& out, double mean = 125.0,
                      double width = 2.5, double lo = 100.0, double hi = 160.0) {
  const std::size_t end = out.size() + n;
  while (out.size() < end) {
    const double u1 = rng.uniform();
    const double u2 = rng.uniform();
    const double x = mean + width * (std::sqrt(-2.0 * std::log(1.0 - u1)) * std::cos(2.0 * std::numbers::pi * u2));
    if (lo <= x && x <= hi) out.push_back(x);
  }
}

// Background events of exp(lam x) on [lo, hi], each from one uniform through
// the inverse CDF.
inline void draw_background(SplitMix64& rng, std::size_t n, std::vector<double>& out, double lam = -0.03,
                            double lo = 100.0, double hi = 160.0) {
  const double a = std::exp(lam * lo);
  const double b = std::exp(lam * hi);
  for (std::size_t i = 0; i < n; ++i) out.push_back(std::log(a + rng.uniform() * (b - a)) / lam);
}

// The events of a reference document's "generator" record (seed, n_signal,
// n_background, peak, width, slope) on [lo, hi]: the peak events, then the
// background events.
inline std::vector<double> generator_events(const nlohmann::json& gen, double lo, double hi) {
  SplitMix64 rng(gen["seed"].get<std::uint64_t>());
  std::vector<double> out;
  draw_peak(rng, gen["n_signal"].get<std::size_t>(), out, gen["peak"].get<double>(), gen["width"].get<double>(), lo,
            hi);
  draw_background(rng, gen["n_background"].get<std::size_t>(), out, gen["slope"].get<double>(), lo, hi);
  return out;
}

// n_signal peak events, then n_background background events.
inline std::vector<double> peak_events(std::uint64_t seed, std::size_t n_signal, std::size_t n_background) {
  SplitMix64 rng(seed);
  std::vector<double> out;
  draw_peak(rng, n_signal, out);
  draw_background(rng, n_background, out);
  return out;
}

// The "parameters" of a reference document (parameter_names, unit_power,
// init, bounds) in the unit `unit` of the observable: each value times the
// unit to its parameter's power, the bounds in order.
inline nlohmann::json parameters_in_unit(const nlohmann::json& g, double unit) {
  nlohmann::json params = nlohmann::json::array();
  for (std::size_t i = 0; i < g["parameter_names"].size(); ++i) {
    const double f = std::pow(unit, g["unit_power"][i].get<int>());
    const double a = g["bounds"][i][0].get<double>() * f, b = g["bounds"][i][1].get<double>() * f;
    params.push_back({{"name", g["parameter_names"][i]},
                      {"init", g["init"][i].get<double>() * f},
                      {"bounds", {std::min(a, b), std::max(a, b)}}});
  }
  return params;
}

}  // namespace qx::cli::testing
