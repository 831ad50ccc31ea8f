// Loading the inputs of the `timeseries` commands: the Kalman input document
// becomes a state-space model (from exactly one of its nine forms) and
// observation rows with NaN for a missing value; the returns document
// becomes a checked series. Also the converters between document values
// (rows of numbers) and the library's matrices.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "cli/documents/kalman_input.hpp"
#include "cli/support/errors.hpp"
#include "timeseries/kalman_model.hpp"
#include "timeseries/matrix.hpp"

namespace qx::cli::commands {

// Which form of the document built the model.
enum class KalmanModelForm : std::uint8_t {
  Explicit,
  LocalLevel,
  LocalLinearTrend,
  Ar1,
  Arma11,
  LocalLevelSeasonal,
  LocalLinearTrendSeasonal,
  LocalLevelWeekly,
  LocalLinearTrendWeekly,
};

struct KalmanInput {
  timeseries::KalmanModel model;
  timeseries::ObservationRows rows;  // NaN where the document has null
  KalmanModelForm form = KalmanModelForm::Explicit;
  std::uint64_t period = 0;                                // of the seasonal forms
  std::vector<std::vector<std::optional<double>>> raw_ys;  // the rows as read
};

// Reads the file, the document, requires exactly one model form, builds the
// model (a constructor failure behind "invalid <form> model: "), then the
// rows. The first failure is returned: the system's read error, the JSON
// reader's message, or one of the texts of the form and row checks.
support::CmdResult<KalmanInput> kalman_model_from_input(const std::filesystem::path& input);

// A matrix from document rows: non-empty, the first row non-empty, every row
// as long as the first and finite ("{name} must be ...").
support::CmdResult<timeseries::Matrix> matrix_from_rows(std::string_view name, const documents::JsonRows& rows);
// m0 of the explicit form: non-empty and finite.
support::CmdResult<timeseries::Vector> finite_vector(std::span<const double> values);
// One observation row: non-empty; null becomes NaN.
support::CmdResult<std::vector<double>> nulls_to_nan(std::string_view label,
                                                     std::span<const std::optional<double>> row);
std::vector<std::vector<double>> matrix_to_rows(const timeseries::Matrix& m);

// The returns series: "failed to parse returns JSON: ..." around a reader
// error, then "returns must be non-empty" and "returns must contain only
// finite values".
support::CmdResult<std::vector<double>> read_returns_input(const std::filesystem::path& input);

}  // namespace qx::cli::commands
