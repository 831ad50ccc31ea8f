// Builders of free-form JSON values (nlohmann::json) for the result objects
// the commands assemble at run time: lists of numbers, texts and flags,
// matrices, optional values and file paths.
//
// A double that is NaN or infinite never becomes a number: it becomes null.
// Only the path builder can fail, with the position-less JSON error
// "path contains invalid UTF-8 characters".
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace qx::core::json {

// A number, or null when `x` is not finite.
nlohmann::json json_f64_value(double x);
// A number, or null for none or a non-finite value.
nlohmann::json json_value_from_optional_f64(const std::optional<double>& x);

nlohmann::json json_array_from_f64s(std::span<const double> values);
nlohmann::json json_array_from_optional_f64s(std::span<const std::optional<double>> values);
nlohmann::json json_array_from_f64_pair(double first, double second);
// The five expected values of a band, in their order.
nlohmann::json json_array_from_f64_quintuple(const std::array<double, 5>& values);
nlohmann::json json_matrix_from_f64_rows(std::span<const std::vector<double>> rows);
nlohmann::json json_matrix_from_optional_f64_rows(std::span<const std::vector<std::optional<double>>> rows);

nlohmann::json json_array_from_i64s(std::span<const std::int64_t> values);
nlohmann::json json_array_from_u64s(std::span<const std::uint64_t> values);
nlohmann::json json_array_from_u8s(std::span<const std::uint8_t> values);
nlohmann::json json_array_from_bools(const std::vector<bool>& values);
nlohmann::json json_array_from_optional_bools(std::span<const std::optional<bool>> values);
nlohmann::json json_array_from_strings(std::span<const std::string> values);

// A string, or null for none (an empty text gives an empty string).
nlohmann::json json_value_from_optional_string(const std::optional<std::string>& text);

// The path's text as a string; a path that is not valid UTF-8 fails with the
// JSON error "path contains invalid UTF-8 characters" (no position).
CoreResult<nlohmann::json> json_value_from_path(const std::filesystem::path& path);

}  // namespace qx::core::json
