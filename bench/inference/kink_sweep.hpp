// The workspace of the kink sweeps of the benchmarks (minimum_bench's
// BM_KinkSweep, limits_bench's BM_KinkedTest): one 20-bin channel whose
// background carries k HistoSys with both variations above the nominal in
// every bin and k asymmetric NormSys, generated deterministically.
#pragma once

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace qx::inference::bench {

// A number in [0, 1) from two integers: frac(sin(12.9898 a + 78.233 b) 43758.5453).
inline double hashed_unit(double a, double b) {
  const double x = std::sin(a * 12.9898 + b * 78.233) * 43758.5453;
  return x - std::floor(x);
}

// The workspace with k HistoSys and k NormSys on the
// background of one 20-bin channel; `near`: variations close to the nominal.
inline std::string kink_sweep_workspace(int k, bool near) {
  constexpr int kBins = 20;
  std::vector<double> nominal(kBins), signal(kBins);
  for (int b = 0; b < kBins; ++b) {
    nominal[b] = 100.0 + 5.0 * b;
    signal[b] = 10.0 * std::exp(-(b - 10.0) * (b - 10.0) / 8.0);
  }
  std::ostringstream out;
  out.precision(17);
  auto list = [&out](const std::vector<double>& v) {
    out << '[';
    for (std::size_t i = 0; i < v.size(); ++i) out << (i ? "," : "") << v[i];
    out << ']';
  };
  out << R"({"channels":[{"name":"sr","samples":[{"name":"signal","data":)";
  list(signal);
  out << R"(,"modifiers":[{"name":"mu","type":"normfactor","data":null}]},{"name":"background","data":)";
  list(nominal);
  out << R"(,"modifiers":[)";
  for (int j = 0; j < k; ++j) {
    std::vector<double> hi(kBins), lo(kBins);
    for (int b = 0; b < kBins; ++b) {
      if (near) {
        hi[b] = nominal[b] * (1.0 + 0.001 + 0.019 * hashed_unit(j + 1, b));
        lo[b] = nominal[b] * (1.0 + 0.001 + 0.019 * hashed_unit(j + 1, b + 100));
      } else {
        hi[b] = nominal[b] * (1.0 + 0.01 + 0.04 * hashed_unit(j + 1, b));
        lo[b] = nominal[b] * (1.0 + 0.005 + 0.02 * hashed_unit(j + 1, b + 100));
      }
    }
    out << (j ? "," : "") << R"({"name":"hs)" << j << R"(","type":"histosys","data":{"hi_data":)";
    list(hi);
    out << R"(,"lo_data":)";
    list(lo);
    const double up = near ? 1.005 + 0.025 * hashed_unit(j + 1, 500) : 1.01 + 0.02 * hashed_unit(j + 1, 500);
    const double down = near ? 1.0 - 0.005 - 0.025 * hashed_unit(j + 1, 600) : 1.0 - 0.005 - 0.01 * hashed_unit(j + 1, 600);
    out << R"(}},{"name":"ns)" << j << R"(","type":"normsys","data":{"hi":)" << up << R"(,"lo":)" << down << "}}";
  }
  out << R"(]}]}],"observations":[{"name":"sr","data":)";
  std::vector<double> observed(kBins);
  for (int b = 0; b < kBins; ++b) {
    observed[b] =
        std::round(nominal[b] + 0.5 * signal[b] + std::sqrt(nominal[b]) * (2.0 * hashed_unit(7, b) - 1.0));
  }
  list(observed);
  out << R"(}],"measurements":[{"name":"meas","config":{"poi":"mu","parameters":[]}}],"version":"1.0.0"})";
  return out.str();
}

}  // namespace qx::inference::bench
