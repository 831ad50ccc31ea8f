// Specifications of the combination tests: the small toys whose results are
// known in closed form, and the cases of the committed reference file
// (tests/combination/reference/gvm_reference.json, written by
// tools/gvm_reference.py with Debian's python3-scipy).
#pragma once

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "combination/problem.hpp"
#include "combination/spec.hpp"
#include "test_paths.hpp"

namespace qx::combination::testing {

inline MatrixRows identity_rows(std::size_t n) {
  MatrixRows rows(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) rows[i][i] = 1.0;
  return rows;
}

inline MeasurementCombinationSpec make_spec(std::vector<double> values, MatrixRows stat,
                                            std::vector<SystematicSource> systematics = {}) {
  MeasurementCombinationSpec spec;
  spec.schema_version = std::string(kSpecSchemaVersion);
  spec.poi = "mu";
  for (std::size_t i = 0; i < values.size(); ++i) {
    spec.measurements.push_back(MeasurementInput{"m" + std::to_string(i), values[i]});
  }
  spec.stat_covariance = std::move(stat);
  spec.systematics = std::move(systematics);
  return spec;
}

// y = (1.5, -1.5), unit statistical variances, one systematic of magnitudes
// (0.5, 1) with correlation rho between the two measurements.
inline MeasurementCombinationSpec two_measurement_toy(double rho, double eps, double aux_mean = 0.0) {
  return make_spec({1.5, -1.5}, identity_rows(2),
                   {SystematicSource{"syst", {0.5, 1.0}, {{1.0, rho}, {rho, 1.0}}, eps, aux_mean}});
}

// A synthetic combination shaped like the 7-8 TeV top-quark mass
// combinations: 15 measurements near 172.5 GeV with statistical errors from
// 0.2 to 3 GeV, 20 systematic sources with magnitudes from 0.05 to 0.8 GeV
// and correlations from 0 to 1 between measurements; the first
// `n_uncertain` sources get error_on_error eps. Not the published inputs.
inline MeasurementCombinationSpec top_mass_like_spec(double eps, std::size_t n_uncertain) {
  constexpr std::size_t n = 15;
  constexpr std::size_t k = 20;
  std::vector<double> values(n);
  MatrixRows stat = identity_rows(n);
  for (std::size_t i = 0; i < n; ++i) {
    values[i] = 172.5 + 0.6 * std::sin(2.3 * static_cast<double>(i) + 0.4);
    const double sd = 0.2 + 2.8 * std::pow(std::sin(0.7 * static_cast<double>(i) + 1.1), 2);
    stat[i][i] = sd * sd;
  }
  std::vector<SystematicSource> systematics;
  for (std::size_t s = 0; s < k; ++s) {
    SystematicSource src;
    src.name = "syst" + std::to_string(s);
    const double rho = static_cast<double>(s % 5) / 4.0;  // 0, 0.25, 0.5, 0.75, 1
    src.corr = identity_rows(n);
    for (std::size_t i = 0; i < n; ++i) {
      src.magnitudes.push_back(0.05 + 0.75 * std::pow(std::cos(1.3 * static_cast<double>(i * (s + 1)) + 0.2), 2));
      for (std::size_t j = 0; j < n; ++j) {
        // Measurements of the same experiment (i and j of equal parity) share
        // rho, across experiments half of it.
        if (i != j) src.corr[i][j] = (i % 2 == j % 2) ? rho : 0.5 * rho;
      }
    }
    src.error_on_error = s < n_uncertain ? eps : 0.0;
    systematics.push_back(std::move(src));
  }
  return make_spec(values, stat, systematics);
}

// The prepared problem of a spec that must prepare (a failure throws, which
// fails the calling test).
inline CombinationHandle prepare(const MeasurementCombinationSpec& spec) {
  return combine_covariance_blue(spec).value();
}

inline nlohmann::json gvm_reference() {
  std::ifstream in(std::string(TARVELIN_SOURCE_DIR) + "/tests/combination/reference/gvm_reference.json");
  return nlohmann::json::parse(in);
}

inline MeasurementCombinationSpec spec_from_reference(const nlohmann::json& c) {
  std::vector<SystematicSource> systematics;
  for (const auto& s : c["systematics"]) {
    systematics.push_back(SystematicSource{s["name"].get<std::string>(), s["magnitudes"].get<std::vector<double>>(),
                                           s["corr"].get<MatrixRows>(), s.value("error_on_error", 0.0),
                                           s.value("aux_mean", 0.0)});
  }
  return make_spec(c["values"].get<std::vector<double>>(), c["stat_covariance"].get<MatrixRows>(),
                   std::move(systematics));
}

}  // namespace qx::combination::testing
