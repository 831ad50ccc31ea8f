// Readers of option value texts and their failure reasons.
#include "cli/grammar/values.hpp"

#include "core/float_literal.hpp"
#include "core/text_utf8.hpp"

namespace qx::cli {

namespace {

// Length of the UTF-8 sequence at `p` (0 when it is not a valid sequence).
std::size_t utf8_seq(std::string_view s, std::size_t p) {
  // Plain char may be signed, so bytes from 0x80 up could compare as negative without this cast.
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(p);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  std::uint32_t cp = 0;
  // 0xC0 and 0xC1 are left out as lead bytes because they could only encode values below 0x80,
  // which take one byte.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else
    return 0;
  // A sequence cut off by the end of the text is rejected before its missing bytes are read.
  if (p + n > s.size()) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(p + i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(p + i) & 0x3F);
  }
  // Rejects overlong forms, surrogates and values past U+10FFFF. For example, E0 80 80 decodes to
  // 0, below 0x800, and ED A0 80 decodes to 0xD800.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t p = 0; p < text.size();) {
    std::size_t n = utf8_seq(text, p);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t p = 0; p < text.size();) {
    std::size_t n = utf8_seq(text, p);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Stepping one byte lets decoding resume at the next possible lead byte; a cut-off E2 82
      // therefore gives two replacement characters.
      ++p;
    } else {
      out.append(text.substr(p, n));
      p += n;
    }
  }
  return out;
}

std::string_view trim_unicode(std::string_view text) { return core::trim_unicode(text); }

ReadResult<std::uint64_t> read_unsigned(std::string_view text) {
  std::string_view t = text;
  // One plus is dropped, so "+" alone reports an empty string and "++5" an invalid digit.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
  std::uint64_t value = 0;
  bool overflow = false;
  for (char c : t) {
    if (!is_digit(c)) return std::unexpected(std::string("invalid digit found in string"));
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so value never wraps. With value 1844674407370955161, a next digit
    // 5 still fits as UINT64_MAX, while 6 sets the flag.
    if (value > (UINT64_MAX - d) / 10) overflow = true;
    // The scan goes on after overflow, so a later non-digit is reported as an invalid digit rather
    // than as a number too large.
    if (!overflow) value = value * 10 + d;
  }
  if (overflow) return std::unexpected(std::string("number too large to fit in target type"));
  return value;
}

ReadResult<double> read_float(std::string_view text) { return core::parse_float_literal(text); }

ReadResult<core::log::Level> read_log_level(std::string_view text) { return core::log::parse_level(text); }

ReadResult<NameValue> read_name_value(std::string_view text) {
  // Splitting at the first "=" makes a=b=1 fail, because "b=1" is not a number.
  const auto eq = text.find('=');
  if (eq == std::string_view::npos) return std::unexpected(std::string("expected NAME=VALUE"));
  const std::string_view name = trim_unicode(text.substr(0, eq));
  if (name.empty()) return std::unexpected(std::string("expected NAME=VALUE (NAME is empty)"));
  const std::string_view rest = text.substr(eq + 1);
  auto value = read_float(trim_unicode(rest));
  // The message quotes the untrimmed text, as the user typed it.
  if (!value) return std::unexpected("invalid VALUE '" + std::string(rest) + "': " + value.error());
  return NameValue{std::string(name), *value};
}

ReadResult<Shard> read_shard(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::unexpected(std::string("expected INDEX/TOTAL (e.g. 0/4)"));
  auto index = read_unsigned(trim_unicode(text.substr(0, slash)));
  if (!index) return std::unexpected("invalid shard INDEX: " + index.error());
  auto total = read_unsigned(trim_unicode(text.substr(slash + 1)));
  if (!total) return std::unexpected("invalid shard TOTAL: " + total.error());
  // Checked before the range test so that 0/0 gets this clearer reason.
  if (*total == 0) return std::unexpected(std::string("shard TOTAL must be > 0"));
  // Keeps index within 0 to total - 1: 3/4 passes and 4/4 fails.
  if (*index >= *total) {
    return std::unexpected("shard INDEX (" + std::to_string(*index) + ") must be < TOTAL (" + std::to_string(*total) +
                           ")");
  }
  return Shard{*index, *total};
}

}  // namespace qx::cli
