// Text readers behind the option values: unsigned integers, floats, the log
// level, NAME=VALUE pairs and INDEX/TOTAL shards. Each returns the value or
// the reason text that the command-line error shows after the option.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/log.hpp"

namespace qx::cli {

struct NameValue {
  std::string name;
  double value = 0.0;
  bool operator==(const NameValue&) const = default;
};

struct Shard {
  std::uint64_t index = 0;
  std::uint64_t total = 0;
  bool operator==(const Shard&) const = default;
};

template <class T>
using ReadResult = std::expected<T, std::string>;

// Decimal digits with one optional leading "+", the full 64-bit range.
ReadResult<std::uint64_t> read_unsigned(std::string_view text);
// Optional sign, digits with optional point, optional exponent; inf, infinity
// and nan in any letter case. The text is read whole.
ReadResult<double> read_float(std::string_view text);
// A number 1..5 (error..trace) or a level name in any ASCII letter case.
ReadResult<core::log::Level> read_log_level(std::string_view text);
// NAME=VALUE, split at the first "=", both sides trimmed of white space.
ReadResult<NameValue> read_name_value(std::string_view text);
// INDEX/TOTAL, 0-based, INDEX < TOTAL.
ReadResult<Shard> read_shard(std::string_view text);

bool is_valid_utf8(std::string_view text);
// The text with every undecodable byte replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);
// Removes Unicode white space at both ends.
std::string_view trim_unicode(std::string_view text);

}  // namespace qx::cli
