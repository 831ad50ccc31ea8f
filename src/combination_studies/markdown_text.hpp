// The pieces of the study documents' Markdown renderings: a "# " title and an
// empty line, bullet lines whose values stand in backquotes, then pipe tables
// of fixed-point numbers (six digits after the point; "NaN", "inf", "-inf"),
// "yes"/"no" flags and "-" for an absent value. Cells are inserted as they
// are, without escaping.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qx::combination_studies {

// "{x:.6}" with "NaN", "inf" and "-inf" for the special values.
std::string fixed6(double x);
// fixed6 of the value, "-" when absent.
std::string fixed6_or_dash(const std::optional<double>& x);
std::string yes_no(bool flag);

// The items joined by `separator`.
std::string join(std::span<const std::string> items, std::string_view separator);
// The items joined by "`, `", so that inside one pair of backquotes each
// stands in its own code span; "" for none.
std::string join_code(std::span<const std::string> items);
// The items joined by ", ", or "-" when there are none.
std::string join_or_dash(std::span<const std::string> items);

// Appends "# {title}\n\n".
void append_title(std::string& out, std::string_view title);
// Appends "- {label}: `{value}`\n".
void append_code_bullet(std::string& out, std::string_view label, std::string_view value);
// Appends "- Solver pair: `{lhs}` vs `{rhs}`\n".
void append_solver_pair_bullet(std::string& out, std::string_view lhs, std::string_view rhs);
// Appends "- {label}: `{a}`, `{b}`...\n", or "- {label}: none\n" when empty.
void append_list_bullet_or_none(std::string& out, std::string_view label, std::span<const std::string> items);
// Appends the POI line shared by the family-level documents: "- POI: `{}`"
// with the shared POI, else "- POIs: `{}`" with every POI.
void append_poi_bullet(std::string& out, const std::optional<std::string>& shared_poi,
                       std::span<const std::string> pois);
// Appends "| a | b | ... |\n".
void append_row(std::string& out, std::span<const std::string> cells);
void append_row(std::string& out, std::initializer_list<std::string_view> cells);

}  // namespace qx::combination_studies
