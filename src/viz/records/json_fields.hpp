// Value readers shared by every plot-artifact record, each reading one value
// at the JSON reader's position and failing through the reader with its
// message and position.
//
// Numbers: an artifact writes NaN and the infinities as null, so every
// floating-point field and list element reads null back as NaN; without
// that a program could not draw its own artifacts (an empty bin gives a NaN
// ratio). Optional numbers still read null as none; integers, texts and
// booleans refuse null.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace qx::core::json {
class Reader;
}

namespace qx::viz {

// A number; null reads as NaN.
bool json_read_f64(core::json::Reader& r, double& out);
// A list of numbers (elements as json_read_f64).
bool json_read_f64_vec(core::json::Reader& r, std::vector<double>& out);
// A list of lists of numbers; the rows may differ in length.
bool json_read_f64_rows(core::json::Reader& r, std::vector<std::vector<double>>& out);
// Null (none), or a list of lists of numbers.
bool json_read_optional_f64_matrix(core::json::Reader& r, std::optional<std::vector<std::vector<double>>>& out);
// Exactly five numbers: fewer fail with "invalid length N, expected an array
// of length 5", a sixth with the trailing-characters error.
bool json_read_f64_array5(core::json::Reader& r, std::array<double, 5>& out);
// Exactly five signed 32-bit integers (out of range: "expected i32").
bool json_read_int_array5(core::json::Reader& r, std::array<std::int32_t, 5>& out);
// Exactly five lists of numbers.
bool json_read_f64_matrix(core::json::Reader& r, std::array<std::vector<double>, 5>& out);

}  // namespace qx::viz
