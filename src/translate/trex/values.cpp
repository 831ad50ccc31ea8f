// Entry lookups, number forms and quoted values of TREx blocks; see values.hpp.
#include "translate/trex/values.hpp"

#include <cmath>
#include <limits>

#include "core/float_literal.hpp"
#include "core/number_text.hpp"
#include "core/try.hpp"
#include "core/unicode_space.hpp"

namespace qx::translate::trex {

namespace {

using core::trim_unicode_lenient;

// An empty text is refused here, so a blank value or a lone sign left by the integer readers is
// not read as 0.
bool all_digits(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Characters outside ASCII that are shown as \u{..}: the C1 controls and the
// no-break space, the soft hyphen, and the invisible format characters
// (zero-width and directional marks, line and paragraph separators, the byte
// order mark, interlinear annotation marks).
bool is_hidden(char32_t c) {
  return (c >= 0x7F && c <= 0xA0) || c == 0xAD || (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);
}

void append_hex_escape(std::string& out, char32_t c) {
  static const char* hex = "0123456789abcdef";
  std::string digits;
  do {
    digits.insert(digits.begin(), hex[c & 0xF]);
    c >>= 4;
  } while (c != 0);
  out += "\\u{" + digits + "}";
}

}  // namespace

// Searching from the back is what makes the last line win. The result points into `entries`, so it
// holds only while that vector is neither changed nor destroyed.
const TrexEntry* last_entry(const std::vector<TrexEntry>& entries, std::string_view key) {
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (trex_key_equals(it->key, key)) return &*it;
  }
  return nullptr;
}

// A key written without a value still gives a non-null pointer, to an empty string. Null means
// that no line has the key, and the alias lookups below rely on that difference.
const std::string* last_value(const std::vector<TrexEntry>& entries, std::string_view key) {
  const TrexEntry* e = last_entry(entries, key);
  return e != nullptr ? &e->value : nullptr;
}

bool has_key(const std::vector<TrexEntry>& entries, std::string_view key) {
  return last_entry(entries, key) != nullptr;
}

const std::string* first_present(const std::vector<TrexEntry>& entries,
                                 std::initializer_list<std::string_view> aliases) {
  for (std::string_view key : aliases) {
    if (const std::string* v = last_value(entries, key)) return v;
  }
  return nullptr;
}

const TrexEntry* first_present_entry(const std::vector<TrexEntry>& entries,
                                     std::initializer_list<std::string_view> aliases) {
  for (std::string_view key : aliases) {
    if (const TrexEntry* e = last_entry(entries, key)) return e;
  }
  return nullptr;
}

std::optional<std::string> first_present_copy(const std::vector<TrexEntry>& entries,
                                              std::initializer_list<std::string_view> aliases) {
  const std::string* v = first_present(entries, aliases);
  return v != nullptr ? std::optional<std::string>(*v) : std::nullopt;
}

// inf and nan pass through here as values; a setting that needs a finite number has to go through
// trex_bounded_f64_of.
std::optional<double> read_trex_f64(std::string_view value) {
  const auto x = core::parse_float_literal(trim_unicode_lenient(value));
  return x ? std::optional<double>(*x) : std::nullopt;
}

std::string trex_block_place(const TrexBlock& block) {
  const std::string_view kind =
      block.kind == TrexBlockKind::Unsupported ? std::string_view(block.header) : trex_block_kind_text(block.kind);
  return std::string(kind) + " '" + block.name + "'";
}

std::string trex_header_place(const TrexBlock& block) {
  return "line " + std::to_string(block.line) + ": " + trex_block_place(block);
}

std::string trex_entry_place(const TrexEntry& entry, const TrexBlock* block) {
  std::string out = "line " + std::to_string(entry.line) + ": ";
  if (block != nullptr) out += trex_block_place(*block) + " ";
  return out + entry.key;
}

core::CoreError trex_entry_error(const TrexEntry& entry, const TrexBlock* block, std::string_view problem) {
  return core::CoreError::validation(trex_entry_place(entry, block) + ": " + std::string(problem));
}

// There are three outcomes: a null entry succeeds with an empty optional, a readable value
// succeeds with the number, and anything else fails with the entry's place. The bool, u32 and i32
// readers below follow the same pattern, so callers must check both the result and the optional.
core::CoreResult<std::optional<double>> trex_f64_of(const TrexEntry* entry, const TrexBlock* block) {
  if (entry == nullptr) return std::nullopt;
  if (auto x = read_trex_f64(entry->value)) return *x;
  return core::fail(trex_entry_error(*entry, block, "expected a number, got " + trex_quoted(entry->value)));
}

core::CoreResult<std::optional<bool>> trex_bool_of(const TrexEntry* entry, const TrexBlock* block) {
  if (entry == nullptr) return std::nullopt;
  if (auto b = parse_trex_bool(entry->value)) return *b;
  return core::fail(trex_entry_error(
      *entry, block, "expected TRUE or FALSE (or yes/no, on/off, 1/0), got " + trex_quoted(entry->value)));
}

core::CoreResult<std::optional<std::uint32_t>> trex_u32_of(const TrexEntry* entry, const TrexBlock* block) {
  if (entry == nullptr) return std::nullopt;
  if (auto n = read_trex_u32(entry->value)) return *n;
  return core::fail(trex_entry_error(
      *entry, block, "expected a whole number from 0 to 4294967295, got " + trex_quoted(entry->value)));
}

core::CoreResult<std::optional<std::int32_t>> trex_i32_of(const TrexEntry* entry, const TrexBlock* block) {
  if (entry == nullptr) return std::nullopt;
  if (auto n = read_trex_i32(entry->value)) return *n;
  return core::fail(trex_entry_error(*entry, block, "expected a whole number, got " + trex_quoted(entry->value)));
}

core::CoreResult<std::optional<double>> trex_bounded_f64_of(const TrexEntry* entry, const TrexBlock* block,
                                                            double floor, bool inclusive) {
  QX_TRY_ASSIGN(x, trex_f64_of(entry, block));
  // An absent setting passes without a bounds check. Beyond this line `entry` is not null, because
  // trex_f64_of yields a number only for an existing entry.
  if (!x) return x;
  // The finite test is needed for NaN, which compares false with any floor and would otherwise
  // slip past both comparisons. With floor 0, the value 0 is accepted when `inclusive` is set and
  // refused when it is not.
  if (!std::isfinite(*x) || *x < floor || (!inclusive && *x == floor)) {
    return core::fail(trex_entry_error(*entry, block,
                                       std::string("must be finite and ") + (inclusive ? "at least " : "above ") +
                                           core::format_shortest(floor) + ", got " + trex_quoted(entry->value)));
  }
  return x;
}


std::optional<std::uint32_t> read_trex_u32(std::string_view value) {
  std::string_view t = trim_unicode_lenient(value);
  // Only one plus sign is dropped; in "++5" the second one stays and fails the digit check, as
  // does any minus sign.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (!all_digits(t)) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : t) {
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps `v` within 32 bits before the next multiplication, so the
    // 64-bit sum cannot wrap however long the text is. 4294967295 passes, while 4294967296 is
    // refused at its last digit.
    if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

std::optional<std::int32_t> read_trex_i32(std::string_view value) {
  std::string_view t = trim_unicode_lenient(value);
  bool negative = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  if (!all_digits(t)) return std::nullopt;
  std::int64_t v = 0;
  // The magnitude is gathered without its sign, and the negative range reaches one further:
  // "-2147483648" is accepted but "2147483648" is not.
  const std::int64_t limit = negative ? std::int64_t{2147483648} : std::int64_t{2147483647};
  for (char c : t) {
    v = v * 10 + (c - '0');
    if (v > limit) return std::nullopt;
  }
  // The sign is applied in 64 bits, before narrowing, since 2147483648 itself has no 32-bit signed
  // form.
  return static_cast<std::int32_t>(negative ? -v : v);
}

core::CoreError trex_error_in(std::string_view source, const core::CoreError& error) {
  if (source.empty()) return error;
  const std::string message = std::string(source) + ": " + error.payload_text();
  // The error is rebuilt through the factory of its own kind, so callers that branch on the kind
  // see no change. A kind added later falls to the default and carries no source name until it
  // gets a case here.
  switch (error.kind()) {
    case core::CoreError::Kind::Validation:
      return core::CoreError::validation(message);
    case core::CoreError::Kind::NotImplemented:
      return core::CoreError::not_implemented(message);
    case core::CoreError::Kind::RootFile:
      return core::CoreError::root_file(message);
    default:
      return error;
  }
}

std::string trex_quoted(std::string_view value) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < value.size()) {
    // The byte is widened as unsigned because plain char may be signed, and bytes from 0x80 up
    // would then compare as negative and land in the ASCII branch.
    const auto c = static_cast<unsigned char>(value[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\0':
          out += "\\0";
          break;
        default:
          if (c < 0x20 || c == 0x7F) {
            append_hex_escape(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    const auto [cp, n] = core::decode_utf8_char(value.substr(i));
    // Advancing by one byte keeps the loop moving and lets decoding resume at the next byte, so a
    // single bad byte does not spoil the characters after it.
    if (n == 0) {  // not UTF-8: the byte as it stands
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (is_hidden(cp)) {
      append_hex_escape(out, cp);
    } else {
      // Copies the original bytes of the character instead of encoding it again; `n` is its length
      // in bytes.
      out.append(value.substr(i, n));
    }
    i += n;
  }
  out += '"';
  return out;
}

}  // namespace qx::translate::trex
