// Specifications of the combination tests: the small toys whose results are
// known in closed form, and the cases of the committed reference file
// (tests/inference/combination/reference/gvm_reference.json, written by
// tools/gvm_reference.py with Debian's python3-scipy).
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "inference/combination/spec.hpp"

namespace qx::inference::combination::testing {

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

inline nlohmann::json gvm_reference() {
  std::ifstream in(std::string(TARVELIN_SOURCE_DIR) + "/tests/inference/combination/reference/gvm_reference.json");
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

}  // namespace qx::inference::combination::testing
