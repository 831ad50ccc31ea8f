// The checks and mappings every M15 builder shares: risk levels, the
// generation time, string members found by JSON Pointer, the bundle file
// names of artifact roles, the review plan, governance against sign-off and
// the document statuses derived from a sign-off status. Each failure is a
// command error with one of the fixed messages and no further cause.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "regulatory/result.hpp"

namespace qx::regulatory {

struct PersonRole;
struct ReviewPlan;
struct MapGovernance;
struct SignoffPlan;

// Risk levels: low < medium < high.
enum class Level : unsigned char { Low = 0, Medium = 1, High = 2 };
std::string_view level_word(Level level);

// Exactly "low", "medium" or "high"; otherwise "unsupported {field}: {text}".
M15Result<Level> parse_level(std::string_view text, std::string_view field);

// None when deterministic (the clock is not read), else the current UTC time
// with whole seconds and "Z", e.g. 2026-03-17T09:05:00Z.
std::optional<std::string> now_rfc3339(bool deterministic);

// The value at an RFC 6901 pointer ("" is the whole value; otherwise each
// "/"-separated token, "~1" then "~0" decoded, selects an object member by
// exact key or an array element by a decimal index without sign or leading
// zeros). Null when nothing is found.
const core::json::Value* resolve_json_pointer(const core::json::Value& value, std::string_view pointer);

// The string at the pointer, or "missing {label} at JSON pointer {pointer}"
// when nothing or something other than a string is there.
M15Result<std::string> json_pointer_str(const core::json::Value& value, std::string_view pointer, std::string_view label);

// The bundle file name of a known role ("map" gives "m15_map.json", ...);
// for any other role the path's final component, or the whole path (lossy)
// when it has no usable file name.
std::string artifact_default_file_name(std::string_view role, const std::filesystem::path& path);

// The configuration's review plan as a sign-off: three trimmed, distinct
// people, the primary author among the authors, the status mapped
// ("review_ready" becomes "reviewed").
M15Result<SignoffPlan> check_review_plan(const std::vector<PersonRole>& authors, const ReviewPlan& plan);

// The three governance lists non-empty, each sign-off role among its list and
// the three roles held by distinct people (texts compared exactly).
M15Result<void> check_governance_signoff(const MapGovernance& governance, const SignoffPlan& signoff);

// "draft" with unresolved items, else the sign-off status itself.
M15Result<std::string> assessment_review_status(std::string_view status, std::uint64_t unresolved_items);
// "draft", "frozen" or "approved" for "draft", "reviewed", "approved".
M15Result<std::string> map_document_status(std::string_view status);
// The sign-off status when the report is ready, else "draft".
M15Result<std::string> mar_document_status(std::string_view status, bool ready);

// The text without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);

}  // namespace qx::regulatory
