// Reading the entries of a TREx block: key lookups by the "last line wins"
// and "first alias present wins" rules, the number forms (f64, unsigned and
// signed 32-bit), and the quoted form in which messages show a value.
//
// The typed readers (trex_f64_of and its siblings) take the whole value as
// the number or boolean, or refuse it: a value that is present never stands
// for an absent setting. Their refusals name the place of the entry,
// "line 12: Region 'SR' Binning: ..." ("line 3: Lumi: ..." for a global
// entry).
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

// The entry of first_present, or null.
const TrexEntry* first_present_entry(const std::vector<TrexEntry>& entries,
                                     std::initializer_list<std::string_view> aliases);

// Optional copy of first_present.
std::optional<std::string> first_present_copy(const std::vector<TrexEntry>& entries,
                                              std::initializer_list<std::string_view> aliases);

// The value trimmed and read as a decimal float (optional sign, fraction and
// exponent; inf, infinity and nan in any case), or none.
std::optional<double> read_trex_f64(std::string_view value);

// The value trimmed: decimal digits with an optional "+", at most 4294967295.
std::optional<std::uint32_t> read_trex_u32(std::string_view value);

// The value trimmed: one optional sign, then digits, within the 32-bit range.
std::optional<std::int32_t> read_trex_i32(std::string_view value);

// "line {n}: {Kind} '{name}' {key}" for an entry of `block`, "line {n}: {key}"
// for a global entry (`block` null).
std::string trex_entry_place(const TrexEntry& entry, const TrexBlock* block);

// "{Kind} '{name}'" ("Region 'SR'"), the header word standing for the kind of
// an Unsupported block.
std::string trex_block_place(const TrexBlock& block);

// "line {n}: {Kind} '{name}'", the block's header line.
std::string trex_header_place(const TrexBlock& block);

// A Validation error "{place}: {problem}".
core::CoreError trex_entry_error(const TrexEntry& entry, const TrexBlock* block, std::string_view problem);

// The value of an entry (null: none) read whole as f64, bool
// (parse_trex_bool), unsigned or signed 32-bit integer; refused otherwise
// with "expected a number, got \"x\"" and the like.
core::CoreResult<std::optional<double>> trex_f64_of(const TrexEntry* entry, const TrexBlock* block);
core::CoreResult<std::optional<bool>> trex_bool_of(const TrexEntry* entry, const TrexBlock* block);
core::CoreResult<std::optional<std::uint32_t>> trex_u32_of(const TrexEntry* entry, const TrexBlock* block);
core::CoreResult<std::optional<std::int32_t>> trex_i32_of(const TrexEntry* entry, const TrexBlock* block);

// As trex_f64_of, further refusing a value that is not finite or not above
// `floor` (`inclusive`: not at or above it): "must be finite and above 0".
core::CoreResult<std::optional<double>> trex_bounded_f64_of(const TrexEntry* entry, const TrexBlock* block,
                                                            double floor, bool inclusive);

// The error of reading the text named `source` (the file, as the user gave
// it): a Validation, NotImplemented or RootFile message gets "{source}: " in
// front (a ROOT file's failure names the configuration line asking for it);
// with an empty source, or another kind, the error is returned unchanged.
core::CoreError trex_error_in(std::string_view source, const core::CoreError& error);

// The value in double quotes as messages show it: a backslash before '"' and
// '\', \t \r \n \0 for those characters, \u{hex} for other control and
// non-printable characters, everything else unchanged.
std::string trex_quoted(std::string_view value);

}  // namespace qx::translate::trex
