// Reading the entries of a TREx block: key lookups by the "last line wins"
// and "first alias present wins" rules, the number forms (f64, unsigned and
// signed 32-bit), and the quoted form in which messages show a value.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "translate/trex/text.hpp"

namespace qx::translate::trex {

// The value of the last entry whose key matches `key`, or null.
const std::string* last_value(const std::vector<TrexEntry>& entries, std::string_view key);

// The last entry whose key matches `key`, or null.
const TrexEntry* last_entry(const std::vector<TrexEntry>& entries, std::string_view key);

// True when at least one entry has the key.
bool has_key(const std::vector<TrexEntry>& entries, std::string_view key);

// The value of the first key of `aliases` that has an entry at all (its last
// entry), or null.
const std::string* first_present(const std::vector<TrexEntry>& entries,
                                 std::initializer_list<std::string_view> aliases);

// Optional copy of first_present.
std::optional<std::string> first_present_copy(const std::vector<TrexEntry>& entries,
                                              std::initializer_list<std::string_view> aliases);

// The values of every entry with the key, in entry order.
std::vector<std::string> collect_trex_values(const std::vector<TrexEntry>& entries, std::string_view key);

// The value trimmed and read as a decimal float (optional sign, fraction and
// exponent; inf, infinity and nan in any case), or none.
std::optional<double> read_trex_f64(std::string_view value);

// As read_trex_f64, failing (Validation) with "invalid float: " and the value
// as given, quoted.
core::CoreResult<double> parse_trex_f64(std::string_view value);

// The value trimmed: decimal digits with an optional "+", at most 4294967295.
std::optional<std::uint32_t> read_trex_u32(std::string_view value);

// The value trimmed: one optional sign, then digits, within the 32-bit range.
std::optional<std::int32_t> read_trex_i32(std::string_view value);

// The value in double quotes as messages show it: a backslash before '"' and
// '\', \t \r \n \0 for those characters, \u{hex} for other control and
// non-printable characters, everything else unchanged.
std::string trex_quoted(std::string_view value);

}  // namespace qx::translate::trex
