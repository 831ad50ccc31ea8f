// The pull reader: whitespace, literals, strings with escapes and UTF-8
// checks, numbers, arrays, objects, iterative skipping, and the position of
// the first error.
#include "core/json/reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "core/number_text.hpp"

namespace qx::core::json {

namespace {

bool is_whitespace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Powers of ten 1e0 .. 1e22, each an exact double.
struct PowerTable {
  // The table ends at 22 because 5^22, about 2.4e15, still fits the 53-bit significand of a
  // double, while 5^23, about 1.2e16, does not.
  double values[23];
  PowerTable() {
    for (int i = 0; i <= 22; ++i) {
      char text[8];
      text[0] = '1';
      text[1] = 'e';
      auto [end, ec] = std::to_chars(text + 2, text + sizeof(text), i);
      double v = 0;
      std::from_chars(text, end, v);
      values[i] = v;
    }
  }
};
const PowerTable& powers() {
  // Built on the first call; the language makes the initialisation of a local static thread-safe.
  static const PowerTable table;
  return table;
}

// Length of a valid UTF-8 sequence starting at s[i], or 0 when invalid or
// truncated (overlong forms, surrogates and values above U+10FFFF refused).
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  // The bounds test comes before the byte is read, so a sequence cut off by the end of the text
  // counts as invalid.
  auto cont = [&](std::size_t k) { return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII characters.
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    if (b0 == 0xE0 && b1 < 0xA0) return 0;   // overlong
    if (b0 == 0xED && b1 >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    // After 0xF0, a second byte below 0x90 would encode a value under U+10000, which has a shorter
    // form; after 0xF4, one from 0x90 up would exceed U+10FFFF.
    if (b0 == 0xF0 && b1 < 0x90) return 0;
    if (b0 == 0xF4 && b1 >= 0x90) return 0;
    return 4;
  }
  return 0;
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = utf8_sequence(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Expects a code point up to 0x10FFFF that is not a surrogate, which parse_escape ensures before
// calling. For example 0xE9 becomes 0xC3 0xA9: 0xC0 | 3, then 0x80 | 0x29.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string describe_string(std::string_view text) {
  std::string out = "string \"";
  out.reserve(text.size() + 10);
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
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
      case 0:
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
          out += "}";
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string describe_float(double x) { return "floating point `" + format_json_f64(x) + "`"; }

// The depth already used is taken off the budget. The clamp leaves at least 1, so a reader created
// at the limit can still read scalars, but its first array or object fails in take_budget.
Reader::Reader(std::string_view input, ReaderOptions options)
    : input_(input), options_(options), budget_(kNestingBudget - std::clamp(options.depth, 0, kNestingBudget - 1)) {}

// ------------------------------------------------------------------ errors

bool Reader::fail(std::string message) {
  // The first error wins. Later failures while callers unwind cannot replace its message or
  // position.
  if (failed_) return false;
  failed_ = true;
  message_ = std::move(message);
  error_offset_ = options_.positionless ? kNoPosition : pos_;
  return false;
}

// Moves pos_ only for the duration of fail, which takes the error's offset from it.
bool Reader::fail_at(std::size_t offset, std::string message) {
  const std::size_t saved = pos_;
  pos_ = offset;
  fail(std::move(message));
  pos_ = saved;
  return false;
}

// Leaves the offset unset even in a reader that tracks positions, so that fix_position can supply
// one later.
bool Reader::fail_positionless(std::string message) {
  if (failed_) return false;
  failed_ = true;
  message_ = std::move(message);
  error_offset_ = kNoPosition;
  return false;
}

// Gives a positionless error a place in this reader's input. It acts only when an error is set,
// has no offset yet and the reader is not itself positionless. A closing of 0 means there is no
// bracket to step over; otherwise a matching bracket is consumed, so the error stands just after
// it.
void Reader::fix_position(char closing) noexcept {
  if (!failed_ || error_offset_ != kNoPosition || options_.positionless) return;
  skip_whitespace();
  if (closing != 0 && pos_ < input_.size() && input_[pos_] == closing) {
    ++pos_;
  } else if (closing == ']' && pos_ < input_.size() && input_[pos_] == ',') {
    // An array whose failed element is followed by more: the closing check
    // takes the comma and the whitespace after it before it gives up.
    ++pos_;
    skip_whitespace();
  }
  error_offset_ = pos_;
}

JsonError Reader::error() const {
  JsonError e;
  e.description = message_;
  if (error_offset_ == kNoPosition) return e;
  const std::size_t end = std::min(error_offset_, input_.size());
  std::uint64_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < end; ++i) {
    if (input_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  e.line = line;
  e.column = end - line_start;
  return e;
}

// Stepping over the offending byte makes the column name that byte counted from 1. At the end of
// the input there is none, and the position stays.
bool Reader::fail_after_byte(std::string message) {
  if (!at_end()) ++pos_;
  return fail(std::move(message));
}

// ------------------------------------------------------------------ tokens

void Reader::skip_whitespace() noexcept {
  while (pos_ < input_.size() && is_whitespace(byte_at(pos_))) ++pos_;
}

// Skips whitespace but leaves the token itself unread, so repeated calls give the same answer.
// Only the first byte is examined: `nul` is reported as Null and is refused later by expect_ident,
// and a lone `-` as Number, refused by parse_number.
bool Reader::peek(Token& kind) {
  if (failed_) return false;
  skip_whitespace();
  if (at_end()) return fail("EOF while parsing a value");
  switch (byte_at(pos_)) {
    case 'n':
      kind = Token::Null;
      return true;
    case 't':
    case 'f':
      kind = Token::Bool;
      return true;
    case '"':
      kind = Token::String;
      return true;
    case '[':
      kind = Token::Array;
      return true;
    case '{':
      kind = Token::Object;
      return true;
    case '-':
      kind = Token::Number;
      return true;
    default:
      if (is_digit(byte_at(pos_))) {
        kind = Token::Number;
        return true;
      }
      return fail_after_byte("expected value");
  }
}

// The caller has consumed the first letter. What follows the word is not examined, so the x of
// `nullx` is found by the next separator or end check.
bool Reader::expect_ident(std::string_view rest) {
  for (const char expected : rest) {
    if (at_end()) return fail("EOF while parsing a value");
    if (input_[pos_] != expected) return fail_after_byte("expected ident");
    ++pos_;
  }
  return true;
}

bool Reader::read_null() {
  Token kind;
  if (!peek(kind)) return false;
  // On a mismatch invalid_type reads the scalar in order to describe it, so the error stands after
  // the value and not before it.
  if (kind != Token::Null) return invalid_type("unit");
  ++pos_;
  return expect_ident("ull");
}

bool Reader::read_bool(bool& out) {
  Token kind;
  if (!peek(kind)) return false;
  if (kind != Token::Bool) return invalid_type("a boolean");
  if (input_[pos_] == 't') {
    ++pos_;
    out = true;
    return expect_ident("rue");
  }
  ++pos_;
  out = false;
  return expect_ident("alse");
}

// ----------------------------------------------------------------- strings

bool Reader::read_string(std::string_view& out) {
  Token kind;
  if (!peek(kind)) return false;
  if (kind != Token::String) return invalid_type("a string");
  // The view points into the input or into scratch_. Treat it as valid only until the next string
  // or key is parsed, and copy it if it must last longer.
  return parse_string(out);
}

// Reads exactly four hex digits, so 00e9 gives 0xE9. With fewer than four bytes left the position
// goes to the end, and the error is reported there whatever those bytes are.
bool Reader::parse_hex4(std::uint32_t& out) {
  if (pos_ + 4 > input_.size()) {
    pos_ = input_.size();
    return fail("EOF while parsing a string");
  }
  std::uint32_t value = 0;
  for (int k = 0; k < 4; ++k) {
    const int digit = hex_value(byte_at(pos_));
    // Advanced before the test, so that an error includes the bad digit in its position.
    ++pos_;
    if (digit < 0) return fail("invalid escape");
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  out = value;
  return true;
}

// At the byte after a backslash; appends the decoded character to scratch_.
bool Reader::parse_escape() {
  if (at_end()) return fail("EOF while parsing a string");
  const unsigned char c = byte_at(pos_++);
  switch (c) {
    case '"':
      scratch_.push_back('"');
      return true;
    case '\\':
      scratch_.push_back('\\');
      return true;
    case '/':
      scratch_.push_back('/');
      return true;
    case 'b':
      scratch_.push_back('\b');
      return true;
    case 'f':
      scratch_.push_back('\f');
      return true;
    case 'n':
      scratch_.push_back('\n');
      return true;
    case 'r':
      scratch_.push_back('\r');
      return true;
    case 't':
      scratch_.push_back('\t');
      return true;
    case 'u':
      break;
    default:
      return fail("invalid escape");
  }
  std::uint32_t first = 0;
  if (!parse_hex4(first)) return false;
  // A value from the low half of a surrogate pair cannot come first.
  if (first >= 0xDC00 && first <= 0xDFFF) return fail("lone leading surrogate in hex escape");
  // Outside the surrogate range the four digits are the whole code point.
  if (first < 0xD800 || first > 0xDBFF) {
    append_utf8(scratch_, first);
    return true;
  }
  if (at_end()) return fail("EOF while parsing a string");
  if (input_[pos_] != '\\') return fail_after_byte("unexpected end of hex escape");
  ++pos_;
  if (at_end()) return fail("EOF while parsing a string");
  if (input_[pos_] != 'u') return fail_after_byte("unexpected end of hex escape");
  ++pos_;
  std::uint32_t second = 0;
  if (!parse_hex4(second)) return false;
  if (second < 0xDC00 || second > 0xDFFF) return fail("lone leading surrogate in hex escape");
  append_utf8(scratch_, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
  return true;
}

// At the opening quote.
bool Reader::parse_string(std::string_view& out) {
  // A string without escapes is returned as a view of the input with no copying. The first escape
  // switches to scratch_, which then collects plain runs and decoded characters in turn. For
  // `ab\tc` the run "ab" is copied, the tab appended, and the run "c" added at the closing quote.
  ++pos_;
  const std::size_t start = pos_;
  bool escaped = false;
  std::size_t run = start;  // start of the current unescaped run
  while (true) {
    // Fast scan over plain bytes.
    while (pos_ < input_.size()) {
      const unsigned char c = byte_at(pos_);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++pos_;
    }
    if (at_end()) return fail("EOF while parsing a string");
    const unsigned char c = byte_at(pos_);
    if (c == '"') {
      if (!escaped) {
        out = input_.substr(start, pos_ - start);
      } else {
        scratch_.append(input_.data() + run, pos_ - run);
        out = scratch_;
      }
      ++pos_;
      // The check covers the decoded text and runs after the closing quote is consumed, so the
      // error points past the string and not at the bad byte. In the text form the caller has to
      // supply valid UTF-8.
      if (options_.form == InputForm::Bytes && !valid_utf8(out)) return fail("invalid unicode code point");
      return true;
    }
    if (c < 0x20) return fail_after_byte("control character (\\u0000-\\u001F) found while parsing a string");
    // Backslash: move the run so far into scratch and decode the escape.
    if (!escaped) {
      // Cleared only at the first escape of a string. This is the point where a view returned
      // earlier from scratch_ loses its contents.
      scratch_.clear();
      escaped = true;
    }
    scratch_.append(input_.data() + run, pos_ - run);
    ++pos_;
    if (!parse_escape()) return false;
    // The next run starts after the whole escape, which may have taken up to twelve bytes for a
    // surrogate pair.
    run = pos_;
  }
}

// ----------------------------------------------------------------- numbers

bool Reader::read_number(Number& out) {
  Token kind;
  if (!peek(kind)) return false;
  if (kind != Token::Number) return invalid_type("a number");
  return parse_number(out);
}

namespace {
constexpr std::uint64_t kU64Max = ~std::uint64_t{0};
// Whether significand * 10 + digit overflows 64 bits.
bool would_overflow(std::uint64_t significand, unsigned digit) {
  // The largest 64-bit value is 18446744073709551615. With 1844674407370955161 collected so far, a
  // digit of 5 still fits and a 6 does not.
  return significand >= kU64Max / 10 && (significand > kU64Max / 10 || digit > kU64Max % 10);
}
// Stops the exponent's accumulation from overflowing on long digit strings while staying far
// outside the range of a double.
constexpr std::int64_t kExponentCap = 1'000'000'000;
}  // namespace

// Collects digits into a 64-bit significand and keeps the decimal shift apart. For -12.5e1 the
// significand is 125 and the exponent -1 + 1 = 0, giving the double -125. A point, an exponent or
// too many digits makes the number a double; otherwise it stays an integer.
bool Reader::parse_number(Number& out) {
  const std::size_t begin = pos_;
  bool negative = false;
  if (input_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (at_end()) return fail("EOF while parsing a value");
  unsigned char c = byte_at(pos_);
  if (!is_digit(c)) return fail_after_byte("invalid number");
  std::uint64_t significand = 0;
  std::int64_t exponent = 0;  // decimal exponent from dropped and fraction digits
  bool overflowed = false;
  ++pos_;
  significand = c - '0';
  if (c == '0') {
    // A leading zero must stand alone: `0` and `0.5` pass, `01` does not.
    if (!at_end() && is_digit(byte_at(pos_))) return fail_after_byte("invalid number");
  } else {
    while (!at_end() && is_digit(byte_at(pos_))) {
      const unsigned digit = byte_at(pos_) - '0';
      ++pos_;
      if (overflowed || would_overflow(significand, digit)) {
        // Once one digit is dropped all later ones are too, each raising the exponent to keep the
        // magnitude. 18446744073709551616 keeps 1844674407370955161 with exponent 1 and continues
        // as a double.
        overflowed = true;
        ++exponent;
      } else {
        significand = significand * 10 + digit;
      }
    }
  }
  bool is_float = overflowed;
  if (!at_end() && byte_at(pos_) == '.') {
    is_float = true;
    ++pos_;
    if (at_end()) return fail("EOF while parsing a value");
    if (!is_digit(byte_at(pos_))) return fail_after_byte("invalid number");
    while (!at_end() && is_digit(byte_at(pos_))) {
      const unsigned digit = byte_at(pos_) - '0';
      ++pos_;
      // A fraction digit that is kept lowers the exponent, so 0.25 becomes 25 with exponent -2. A
      // dropped one only affects digits beyond the significand and leaves the exponent alone;
      // finish_float then goes back to the text.
      if (!overflowed && !would_overflow(significand, digit)) {
        significand = significand * 10 + digit;
        --exponent;
      } else {
        overflowed = true;
      }
    }
  }
  if (!at_end() && (byte_at(pos_) == 'e' || byte_at(pos_) == 'E')) {
    is_float = true;
    ++pos_;
    bool exp_negative = false;
    if (!at_end() && (byte_at(pos_) == '+' || byte_at(pos_) == '-')) {
      exp_negative = byte_at(pos_) == '-';
      ++pos_;
    }
    if (at_end()) return fail("EOF while parsing a value");
    if (!is_digit(byte_at(pos_))) return fail_after_byte("invalid number");
    std::int64_t value = 0;
    while (!at_end() && is_digit(byte_at(pos_))) {
      // The cap is applied at each digit, so the intermediate value stays near 1e10 at most.
      value = std::min<std::int64_t>(value * 10 + (byte_at(pos_) - '0'), kExponentCap);
      ++pos_;
    }
    exponent += exp_negative ? -value : value;
  }
  // In this mode `out` is left untouched and range errors cannot arise; skip_impl is what switches
  // it on.
  if (grammar_only_) return true;
  if (!is_float) {
    if (!negative) {
      out.kind = Number::Kind::U64;
      out.u = significand;
      return true;
    }
    // Two's-complement negation decides: values down to -2^63 are signed
    // integers; -0 and anything below -2^63 become doubles.
    const auto negated = static_cast<std::int64_t>(~significand + 1);
    // -9223372036854775808 negates to itself and is signed. One lower, the significand 2^63 + 1
    // negates to a positive number, so the value falls through to the double case.
    if (significand != 0 && negated < 0) {
      out.kind = Number::Kind::I64;
      out.i = negated;
      return true;
    }
    if (significand == 0 || negated >= 0) {
      out.kind = Number::Kind::F64;
      // Negating after the conversion keeps the sign of zero: `-0` becomes -0.0.
      out.f = -static_cast<double>(significand);
      return true;
    }
  }
  return finish_float(negative, significand, exponent, overflowed, begin, out);
}

// The double nearest to the number's decimal value (ties to even). When the
// significand and the power of ten are both exact doubles, one IEEE
// multiplication or division rounds once and is the answer; any other text
// goes through std::from_chars, which rounds the whole decimal text
// correctly. Outside the double range the text is an error above it
// ("number out of range") and zero below it.
bool Reader::finish_float(bool negative, std::uint64_t significand, std::int64_t exponent, bool digits_dropped,
                          std::size_t begin, Number& out) {
  constexpr std::uint64_t kExactSignificand = std::uint64_t{1} << 53;
  double f = 0.0;
  // 12.5 arrives as 125 with exponent -1 and is computed as 125 / 10. Dropped digits rule this
  // path out, because the significand is then not the full value.
  if (!digits_dropped && significand <= kExactSignificand && exponent >= -22 && exponent <= 22) {
    const auto& pow10 = powers().values;
    f = static_cast<double>(significand);
    f = exponent >= 0 ? f * pow10[exponent] : f / pow10[-exponent];
  } else {
    // The minus is skipped here and the sign applied at the end, so both paths treat it alike and
    // a negative zero survives.
    const char* first = input_.data() + begin + (negative ? 1 : 0);
    const auto [end, ec] = std::from_chars(first, input_.data() + pos_, f);
    if (ec == std::errc::result_out_of_range) {
      // from_chars leaves `f` alone here; the digits tell which side.
      if (significand != 0 && exponent > 0) return fail("number out of range");
      // 1e-400 comes here with a negative exponent and becomes zero, while 1e400 has failed just
      // above.
      f = 0.0;
    } else if (ec != std::errc() || end != input_.data() + pos_) {
      return fail("invalid number");
    }
  }
  out.kind = Number::Kind::F64;
  out.f = negative ? -f : f;
  return true;
}

// ------------------------------------------------------- arrays and objects

bool Reader::take_budget() {
  // Every level entered takes one unit, and the matching end call gives it back. A full budget of
  // N therefore allows N - 1 containers to be open at once.
  if (--budget_ == 0) return fail("recursion limit exceeded");
  return true;
}

bool Reader::begin_array() {
  Token kind;
  if (!peek(kind)) return false;
  if (kind != Token::Array) return invalid_type("a sequence");
  ++pos_;
  if (!take_budget()) return false;
  // The flag is indexed by depth, so reading a nested container does not disturb its parent's
  // flag. take_budget has just left the budget at 1 or more, which keeps the index below
  // kNestingBudget.
  first_member_[kNestingBudget - budget_] = true;
  return true;
}

// Called before each element: when `more` is true the caller must read exactly one value before
// calling again. When it is false the bracket is still unread and end_array has to consume it.
bool Reader::next_element(bool& more) {
  if (failed_) return false;
  skip_whitespace();
  if (at_end()) return fail("EOF while parsing a list");
  bool& first = first_member_[kNestingBudget - budget_];
  if (byte_at(pos_) == ']') {
    more = false;
    return true;
  }
  if (!first) {
    if (byte_at(pos_) != ',') return fail_after_byte("expected `,` or `]`");
    ++pos_;
    skip_whitespace();
    if (at_end()) return fail("EOF while parsing a value");
    // Checked here because after a comma a closing bracket would otherwise look like a normal end
    // on the next call.
    if (byte_at(pos_) == ']') return fail_after_byte("trailing comma");
  }
  first = false;
  more = true;
  return true;
}

bool Reader::end_array() {
  if (failed_) return false;
  skip_whitespace();
  if (at_end()) return fail("EOF while parsing a list");
  if (byte_at(pos_) != ']') return fail_after_byte("expected `,` or `]`");
  ++pos_;
  // Returns the level taken by begin_array; without this, sibling arrays would add up to a false
  // recursion error.
  ++budget_;
  return true;
}

// Closes an array whose length the caller has fixed. Any surplus is refused without being read, as
// "trailing characters" or, for a comma directly before the bracket, "trailing comma".
bool Reader::end_fixed_array() {
  if (failed_) return false;
  skip_whitespace();
  if (at_end()) return fail("EOF while parsing a list");
  if (byte_at(pos_) == ']') {
    ++pos_;
    ++budget_;
    return true;
  }
  if (byte_at(pos_) == ',') {
    ++pos_;
    skip_whitespace();
    if (!at_end() && byte_at(pos_) == ']') return fail_after_byte("trailing comma");
  }
  return fail_after_byte("trailing characters");
}

// Over buffered text the surplus elements are counted, so the message can give the real length.
// After two elements of [1,2,3] it says "invalid length 3, expected 2 elements in sequence". A
// reader that is not buffered stops at the first surplus element instead.
bool Reader::end_fixed_array(std::size_t taken) {
  if (options_.buffered == ReaderOptions::Buffered::No) return end_fixed_array();
  std::size_t total = taken;
  bool more = false;
  while (next_element(more) && more) {
    if (!skip_value()) return false;
    ++total;
  }
  if (failed_ || !end_array()) return false;
  if (total == taken) return true;
  std::string expected;
  if (options_.buffered == ReaderOptions::Buffered::Value) {
    expected = "fewer elements in array";
  } else {
    expected = std::to_string(taken) + (taken == 1 ? " element in sequence" : " elements in sequence");
  }
  return fail("invalid length " + std::to_string(total) + ", expected " + expected);
}

bool Reader::begin_object() {
  Token kind;
  if (!peek(kind)) return false;
  if (kind != Token::Object) return invalid_type("a map");
  ++pos_;
  if (!take_budget()) return false;
  first_member_[kNestingBudget - budget_] = true;
  return true;
}

// Reads the key and its colon, leaving the reader at the value, which the caller must read or skip
// before the next call. The key view may lie in scratch_, so it has to be used or copied before
// that value is read.
bool Reader::next_key(std::string_view& key, bool& more) {
  if (failed_) return false;
  skip_whitespace();
  if (at_end()) return fail("EOF while parsing an object");
  bool& first = first_member_[kNestingBudget - budget_];
  if (byte_at(pos_) == '}') {
    more = false;
    return true;
  }
  if (!first) {
    if (byte_at(pos_) != ',') return fail_after_byte("expected `,` or `}`");
    ++pos_;
    skip_whitespace();
    if (at_end()) return fail("EOF while parsing a value");
    if (byte_at(pos_) == '}') return fail_after_byte("trailing comma");
  }
  if (byte_at(pos_) != '"') return fail_after_byte("key must be a string");
  first = false;
  if (!parse_string(key)) return false;
  // Taken before the colon, so that errors about the key itself, such as a duplicate, can point at
  // its end.
  key_end_ = pos_;
  skip_whitespace();
  if (at_end()) return fail("EOF while parsing an object");
  if (byte_at(pos_) != ':') return fail_after_byte("expected `:`");
  ++pos_;
  more = true;
  return true;
}

bool Reader::end_object() {
  if (failed_) return false;
  skip_whitespace();
  if (at_end()) return fail("EOF while parsing an object");
  if (byte_at(pos_) != '}') return fail_after_byte("expected `,` or `}`");
  ++pos_;
  ++budget_;
  return true;
}

// Closes an object that may hold one member only. It differs from end_object in the message: a
// comma here is "expected value", since no second member could be accepted.
bool Reader::end_single_member_object() {
  if (failed_) return false;
  skip_whitespace();
  if (at_end()) return fail("EOF while parsing an object");
  if (byte_at(pos_) != '}') return fail_after_byte("expected value");
  ++pos_;
  ++budget_;
  return true;
}

// ------------------------------------------------------------------ skipping

bool Reader::skip_value() { return skip_impl(options_.skip_counts_depth, /*full_check=*/options_.check_skipped); }

// The result is the raw text of one value, a view of the input and not of scratch_, so later reads
// leave it intact. Depth and number range are checked whatever the options say, so such errors
// surface here, not when a second reader goes over the text.
bool Reader::capture_value(std::string_view& raw) {
  Token kind;
  if (!peek(kind)) return false;
  const std::size_t begin = pos_;
  if (!skip_impl(/*count_depth=*/true, /*full_check=*/true)) return false;
  raw = input_.substr(begin, pos_ - begin);
  return true;
}

// Iterative: an explicit stack of open containers ('[' or '{'), so that any
// depth of skipped input costs no recursion. Strings of skipped values are
// checked as read strings are: in the byte form their bytes must be UTF-8
// too, so that a file is refused for bytes that are not text wherever they
// stand, as the text form refuses it when the file is read. Numbers are
// checked for grammar only; with full_check they are evaluated as well
// (range errors).
bool Reader::skip_impl(bool count_depth, bool full_check) {
  std::string stack;
  const int saved_budget = budget_;
  const bool saved_grammar = grammar_only_;
  grammar_only_ = !full_check;
  // The grammar mode is put back on both outcomes. The budget is put back only on success, as a
  // failed reader refuses further work.
  auto restore = [&](bool ok) {
    grammar_only_ = saved_grammar;
    if (ok) budget_ = saved_budget;
    return ok;
  };
  // True means a value must come next; false means a separator or a closing bracket. For [1,{}]
  // the bracket is pushed, 1 is read, the comma asks for a value, {} opens and closes at once, and
  // the last bracket empties the stack.
  bool expect_value = true;
  while (true) {
    if (expect_value) {
      Token kind;
      if (!peek(kind)) return restore(false);
      switch (kind) {
        case Token::Null:
          ++pos_;
          if (!expect_ident("ull")) return restore(false);
          break;
        case Token::Bool: {
          const bool t = input_[pos_] == 't';
          ++pos_;
          if (!expect_ident(t ? "rue" : "alse")) return restore(false);
          break;
        }
        case Token::Number: {
          Number n;
          if (!parse_number(n)) return restore(false);
          break;
        }
        case Token::String: {
          std::string_view s;
          if (!parse_string(s)) return restore(false);
          break;
        }
        case Token::Array:
        case Token::Object: {
          const char open = input_[pos_];
          ++pos_;
          if (count_depth && !take_budget()) return restore(false);
          stack.push_back(open);
          skip_whitespace();
          if (at_end()) return restore(fail(open == '[' ? "EOF while parsing a list" : "EOF while parsing an object"));
          const char close = open == '[' ? ']' : '}';
          // An empty container is complete at once, so it leaves the switch like a scalar instead
          // of asking for a first member.
          if (input_[pos_] == close) {
            ++pos_;
            stack.pop_back();
            if (count_depth) ++budget_;
            break;
          }
          if (open == '{') {
            if (input_[pos_] != '"') return restore(fail_after_byte("key must be a string"));
            if (!skip_key()) return restore(false);
          }
          continue;  // the first member's value
        }
      }
      expect_value = false;
    }
    // With no container open, the value that started the skip is complete.
    if (stack.empty()) return restore(true);
    // After a member: a comma and the next member, or the closing bracket.
    skip_whitespace();
    const bool in_array = stack.back() == '[';
    if (at_end()) return restore(fail(in_array ? "EOF while parsing a list" : "EOF while parsing an object"));
    const char close = in_array ? ']' : '}';
    const unsigned char c = byte_at(pos_);
    if (c == static_cast<unsigned char>(close)) {
      ++pos_;
      stack.pop_back();
      if (count_depth) ++budget_;
      // The closed container is itself a finished member, so the next pass looks for its parent's
      // separator, or ends if it has no parent.
      continue;
    }
    if (c != ',') return restore(fail_after_byte(in_array ? "expected `,` or `]`" : "expected `,` or `}`"));
    ++pos_;
    skip_whitespace();
    if (at_end()) return restore(fail("EOF while parsing a value"));
    if (byte_at(pos_) == static_cast<unsigned char>(close)) return restore(fail_after_byte("trailing comma"));
    if (!in_array) {
      if (byte_at(pos_) != '"') return restore(fail_after_byte("key must be a string"));
      if (!skip_key()) return restore(false);
    }
    expect_value = true;
  }
}

// At the opening quote of a key: the key and its colon.
bool Reader::skip_key() {
  // Parsing the key may overwrite scratch_, and key_end_ moves as well. Callers that need an outer
  // key or its end must take them before skipping the value.
  std::string_view key;
  if (!parse_string(key)) return false;
  key_end_ = pos_;
  skip_whitespace();
  if (at_end()) return fail("EOF while parsing an object");
  if (byte_at(pos_) != ':') return fail_after_byte("expected `:`");
  ++pos_;
  return true;
}

bool Reader::end_document() {
  if (failed_) return false;
  skip_whitespace();
  if (!at_end()) return fail_after_byte("trailing characters");
  return true;
}

// ------------------------------------------------------------ typed scalars

bool Reader::read_f64(double& out) {
  Token kind;
  if (!peek(kind)) return false;
  if (kind != Token::Number) return invalid_type("f64");
  Number n;
  if (!parse_number(n)) return false;
  // Integers are accepted too and converted, so `3` and `3.0` both read as a double.
  out = n.as_f64();
  return true;
}

bool Reader::read_u64(std::uint64_t& out, std::string_view expected) {
  Token kind;
  if (!peek(kind)) return false;
  if (kind != Token::Number) return invalid_type(expected);
  Number n;
  if (!parse_number(n)) return false;
  switch (n.kind) {
    case Number::Kind::U64:
      out = n.u;
      return true;
    case Number::Kind::I64:
      // A negative integer has the right type but a bad value, hence "invalid value". A number
      // written as 3.0 is refused as a floating point type even though it is whole, and so is -0,
      // which parse_number makes a double.
      return fail("invalid value: integer `" + std::to_string(n.i) + "`, expected " + std::string(expected));
    case Number::Kind::F64:
      return invalid_type_found(describe_float(n.f), expected);
  }
  return false;
}

bool Reader::read_i64(std::int64_t& out, std::string_view expected) {
  Token kind;
  if (!peek(kind)) return false;
  if (kind != Token::Number) return invalid_type(expected);
  Number n;
  if (!parse_number(n)) return false;
  switch (n.kind) {
    case Number::Kind::I64:
      out = n.i;
      return true;
    case Number::Kind::U64:
      // Non-negative numbers arrive as unsigned, so this is where 9223372036854775808, one above
      // the signed maximum, is refused.
      if (n.u > static_cast<std::uint64_t>(INT64_MAX)) {
        return fail("invalid value: integer `" + std::to_string(n.u) + "`, expected " + std::string(expected));
      }
      out = static_cast<std::int64_t>(n.u);
      return true;
    case Number::Kind::F64:
      return invalid_type_found(describe_float(n.f), expected);
  }
  return false;
}

// Parses its digits itself because Number holds 64 bits at most. It stops at the first byte that
// is not a digit, so for `1.5` it succeeds with 1 and leaves the point for the next check to
// refuse.
bool Reader::read_u128(unsigned __int128& out) {
  if (failed_) return false;
  skip_whitespace();
  if (at_end()) return fail("EOF while parsing a value");
  if (byte_at(pos_) == '-') {
    ++pos_;
    // The position also takes in the byte after the minus, when there is one.
    return fail_at(std::min(pos_ + 1, input_.size()), "number out of range");
  }
  const unsigned char first = byte_at(pos_);
  ++pos_;
  if (!is_digit(first)) return fail("invalid number");
  unsigned __int128 value = first - '0';
  if (first == '0') {
    if (!at_end() && is_digit(byte_at(pos_))) return fail_at(pos_ + 1, "invalid number");
    out = 0;
    return true;
  }
  constexpr unsigned __int128 kMax = ~static_cast<unsigned __int128>(0);
  bool overflow = false;
  while (!at_end() && is_digit(byte_at(pos_))) {
    const unsigned digit = byte_at(pos_) - '0';
    ++pos_;
    // Tests value * 10 + digit against the maximum without computing a product that could wrap.
    // After an overflow the loop goes on consuming digits, so the error stands behind the whole
    // number.
    if (value > (kMax - digit) / 10) overflow = true;
    if (!overflow) value = value * 10 + digit;
  }
  if (overflow) return fail("number out of range");
  out = value;
  return true;
}

bool Reader::read_text_view(std::string_view& out) { return read_string(out); }

bool Reader::read_text(std::string& out) {
  std::string_view view;
  if (!read_string(view)) return false;
  // Copies the view, so the text outlives the next read.
  out.assign(view);
  return true;
}

bool Reader::read_boolean(bool& out) { return read_bool(out); }

// ------------------------------------------------------------ invalid type

std::string Reader::describe_scalar(Token kind) {
  // Consumes a scalar while describing it but leaves an array or object unread, so a type error
  // stands after a scalar and at an opening bracket. An empty result goes with a failure already
  // recorded, which the caller must check.
  switch (kind) {
    case Token::Null:
      ++pos_;
      return expect_ident("ull") ? "null" : std::string();
    case Token::Bool: {
      bool value = false;
      const bool t = input_[pos_] == 't';
      ++pos_;
      value = t;
      if (!expect_ident(t ? "rue" : "alse")) return {};
      return value ? "boolean `true`" : "boolean `false`";
    }
    case Token::Number: {
      Number n;
      if (!parse_number(n)) return {};
      switch (n.kind) {
        case Number::Kind::U64:
          return "integer `" + std::to_string(n.u) + "`";
        case Number::Kind::I64:
          return "integer `" + std::to_string(n.i) + "`";
        case Number::Kind::F64:
          return describe_float(n.f);
      }
      return {};
    }
    case Token::String: {
      std::string_view s;
      if (!parse_string(s)) return {};
      return describe_string(s);
    }
    case Token::Array:
      return "sequence";
    case Token::Object:
      return "map";
  }
  return {};
}

bool Reader::invalid_type(std::string_view expected) {
  Token kind;
  if (!peek(kind)) return false;
  std::string found = describe_scalar(kind);
  // A malformed value reports its own syntax error instead of a type mismatch. Otherwise the text
  // follows the pattern: invalid type: string "ab", expected f64.
  if (failed_) return false;
  return invalid_type_found(found, expected);
}

bool Reader::invalid_type_found(std::string_view unexpected, std::string_view expected) {
  std::string message = "invalid type: ";
  message.append(unexpected);
  message += ", expected ";
  message.append(expected);
  return fail(std::move(message));
}

// ------------------------------------------------------------ size hints

std::size_t scalar_elements_ahead(const Reader& reader) {
  // Counts ahead without moving the reader, which should stand just after an opening bracket. From
  // `1, 2, 3]` two commas and a last value give 3. The grammar is not checked, so the result is
  // only a hint; a nested container gives 0.
  const std::string_view input = reader.input();
  const std::size_t from = reader.offset();
  std::size_t count = 0;
  bool value = false;  // a value since the last comma
  for (std::size_t i = from; i < input.size(); ++i) {
    switch (input[i]) {
      case ']':
        return count + (value ? 1 : 0);
      case ',':
        // A comma counts only if a value came before it, so malformed runs such as `,,` do not
        // raise the count.
        count += value ? 1 : 0;
        value = false;
        break;
      case '[':
      case '{':
        return 0;
      case '"':
        value = true;
        // Steps over the string's content so that commas and brackets inside it are not counted. A
        // backslash skips the next byte as well, which keeps \" from ending the string.
        for (++i; i < input.size() && input[i] != '"'; ++i) {
          if (input[i] == '\\') ++i;
        }
        break;
      case ' ':
      case '\t':
      case '\n':
      case '\r':
        break;
      default:
        value = true;
        break;
    }
  }
  // The closing bracket was never found, so no count is offered.
  return 0;
}

}  // namespace qx::core::json
