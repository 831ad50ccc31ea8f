// The generated workspace the whole-process benchmarks of the command line
// share: 6 channels x 15 bins x 5 samples carrying every modifier kind
// (about 180 parameters), with observations near the nominal total.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace bench_workspace {

// Builds a HistFactory-style JSON workspace from fixed formulas, without random numbers, so every
// call gives the same document. Expected yields come from a falling exponential with a small
// ripple; they feed both the sample data and the variations derived from it, and their sum per
// channel becomes the observation. Modifier names decide which parameters are shared between
// samples and channels.
inline constexpr int kChannels = 6;
inline constexpr int kBins = 15;
inline constexpr int kSamples = 5;

// The seed is only a phase for the sine, and yields stay positive while wiggle is below 1. With
// scale 8, slope 0.05 and seed 0, bin 0 is exactly 8.
inline std::vector<double> shape(double scale, double slope, double wiggle, int seed) {
  std::vector<double> v(kBins);
  for (int b = 0; b < kBins; ++b) {
    v[b] = scale * std::exp(-slope * b) * (1.0 + wiggle * std::sin(0.7 * b + seed));
  }
  return v;
}

inline std::vector<double> scaled(const std::vector<double>& v, double f) {
  std::vector<double> out(v);
  for (double& x : out) x *= f;
  return out;
}

// Parameters add up to 176: lumi, mu and bkg2_norm, 4 normsys, 4 histosys, 6 x 15 = 90 staterror,
// 4 x 15 = 60 shapesys and 15 shapefactor.
inline nlohmann::json make_workspace() {
  nlohmann::json channels = nlohmann::json::array();
  nlohmann::json observations = nlohmann::json::array();
  for (int c = 0; c < kChannels; ++c) {
    const std::string ch = "region_" + std::to_string(c);
    nlohmann::json samples = nlohmann::json::array();
    std::vector<double> total(kBins, 0.0);
    for (int s = 0; s < kSamples; ++s) {
      const bool signal = s == 0;
      // Since s stays below 7, c * 7 + s gives every sample of every channel its own phase.
      // Background scales fall from 30 at s = 1 to 12 at s = 4.
      const auto nominal = shape(signal ? 8.0 : 60.0 / (s + 1), signal ? 0.05 : 0.12 + 0.02 * s, 0.1, c * 7 + s);
      for (int b = 0; b < kBins; ++b) total[b] += nominal[b];
      nlohmann::json mods = nlohmann::json::array();
      mods.push_back({{"name", "lumi"}, {"type", "lumi"}, {"data", nullptr}});
      if (signal) {
        mods.push_back({{"name", "mu"}, {"type", "normfactor"}, {"data", nullptr}});
      } else {
        const std::string proc = "bkg" + std::to_string(s);
        mods.push_back({{"name", proc + "_xsec"},
                        {"type", "normsys"},
                        {"data", {{"hi", 1.05 + 0.01 * s}, {"lo", 0.95 - 0.01 * s}}}});
        mods.push_back({{"name", "jes_" + std::to_string(s)},
                        {"type", "histosys"},
                        {"data", {{"hi_data", scaled(nominal, 1.04)}, {"lo_data", scaled(nominal, 0.97)}}}});
        std::vector<double> stat(kBins);
        // The constant 0.1 keeps the uncertainty above zero even where the yield is tiny.
        for (int b = 0; b < kBins; ++b) stat[b] = 0.05 * nominal[b] + 0.1;
        // Named by channel, so the backgrounds of one channel share a single set of per-bin
        // parameters.
        mods.push_back({{"name", "staterror_" + ch}, {"type", "staterror"}, {"data", stat}});
        if (s == 1 && c < 4)
          mods.push_back({{"name", "shape_" + ch}, {"type", "shapesys"}, {"data", scaled(nominal, 0.08)}});
        if (s == 2) mods.push_back({{"name", "bkg2_norm"}, {"type", "normfactor"}, {"data", nullptr}});
        if (s == 3 && c == kChannels - 1)
          mods.push_back({{"name", "cr_shape"}, {"type", "shapefactor"}, {"data", nullptr}});
      }
      samples.push_back(
          {{"name", signal ? "signal" : "bkg" + std::to_string(s)}, {"data", nominal}, {"modifiers", mods}});
    }
    channels.push_back({{"name", ch}, {"samples", samples}});
    std::vector<double> obs(kBins);
    // The cosine moves each bin by at most 3 percent, and rounding makes it a whole count.
    for (int b = 0; b < kBins; ++b) obs[b] = std::round(total[b] * (1.0 + 0.03 * std::cos(1.3 * b + c)));
    observations.push_back({{"name", ch}, {"data", obs}});
  }
  nlohmann::json params = nlohmann::json::array();
  params.push_back(
      {{"name", "lumi"}, {"auxdata", {1.0}}, {"sigmas", {0.02}}, {"bounds", {{0.8, 1.2}}}, {"inits", {1.0}}});
  params.push_back({{"name", "mu"}, {"bounds", {{0.0, 10.0}}}, {"inits", {1.0}}});
  // The poi must match the name of the signal's normfactor and of its entry in params.
  return {{"channels", channels},
          {"observations", observations},
          {"measurements", {{{"name", "bench"}, {"config", {{"poi", "mu"}, {"parameters", params}}}}}},
          {"version", "1.0.0"}};
}

}  // namespace bench_workspace
