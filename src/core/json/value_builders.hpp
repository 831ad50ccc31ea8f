// Builders of free-form values (core/json/value.hpp) for the result objects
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
#include <vector>

#include "core/error.hpp"
#include "core/json/value.hpp"

namespace qx::core::json {

// A number, or null when `x` is not finite.
Value f64_value(double x);
// null for none, else as f64_value.
Value optional_f64_value(const std::optional<double>& x);
// null for none, else the text.
Value optional_string_value(const std::optional<std::string>& text);

Value f64_array(std::span<const double> values);
Value optional_f64_array(std::span<const std::optional<double>> values);
Value f64_matrix(std::span<const std::vector<double>> rows);
Value u64_array(std::span<const std::uint64_t> values);
Value bool_array(const std::vector<bool>& values);
Value optional_bool_array(std::span<const std::optional<bool>> values);
Value string_array(std::span<const std::string> values);

// A path as its text; fails when the text is not UTF-8.
CoreResult<Value> path_value(const std::filesystem::path& path);

}  // namespace qx::core::json
