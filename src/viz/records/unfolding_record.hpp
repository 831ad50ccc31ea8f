// Unfolding: the response matrix and the unfolded spectrum. Produced outside
// the program and only read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace qx::viz {

struct ResponseMatrixArtifact {
  std::string observable_label;
  std::vector<double> reco_bin_edges;
  std::vector<double> truth_bin_edges;
  std::vector<std::vector<double>> matrix;  // one row per reconstructed bin
  bool normalised = false;
  std::vector<double> purity;
  std::vector<double> stability;

  static core::CoreResult<ResponseMatrixArtifact> deserialize(std::string_view text);
};

struct UnfoldedBin {
  double centre = 0.0;
  double low = 0.0;
  double high = 0.0;
  double value = 0.0;
  double error_total = 0.0;
  double error_stat = 0.0;
  double error_syst = 0.0;
  std::optional<double> truth;  // absent or null: none
};

struct UnfoldedSpectrumArtifact {
  std::string observable_label;
  std::string y_label;
  std::vector<UnfoldedBin> bins;
  std::vector<double> bin_edges;
  std::vector<double> values;
  std::vector<double> errors_total;
  std::vector<double> truth_values;  // required, may be empty
  std::string method;
  std::uint32_t n_iterations = 0;

  static core::CoreResult<UnfoldedSpectrumArtifact> deserialize(std::string_view text);
};

}  // namespace qx::viz
