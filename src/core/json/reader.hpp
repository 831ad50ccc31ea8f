// The program's one pull reader of JSON text. Every document reader is built
// on it: the typed records of core/json/record.hpp, the free-form value of
// core/json/value_reader.hpp and any hand-made reader callback.
//
// The reader moves forward over the input once. Each operation either
// succeeds or records the first error (message plus the byte offset where
// reading stopped) and returns false; after a failure every further call
// returns false at once. The line and column of the error are worked out
// from the offset only when the error is taken.
//
// Positions: the offset is the number of bytes consumed. A syntax error found
// by looking at a byte counts that byte as consumed; an error about a scalar
// is placed after the scalar; an error about an array or object of the wrong
// kind is placed before its bracket (it is not consumed).
//
// Not thread-safe; one reader per document. The input must outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace qx::core::json {

enum class InputForm : std::uint8_t {
  Text,   // already valid UTF-8; strings are not tested again
  Bytes,  // raw bytes; every string, read or skipped, is tested for UTF-8
};

struct ReaderOptions {
  InputForm form = InputForm::Text;
  // Whether values skipped under undeclared keys take nesting budget. The
  // general document readers say yes; the workspace reader skips at any depth.
  bool skip_counts_depth = true;
  // Whether values skipped under undeclared keys are checked as fully as read
  // ones (numbers evaluated), so that whatever a reader over part of a
  // document accepts, the document's own reading accepts too.
  bool check_skipped = false;
  // Arrays and objects already open around the text (a reader over part of
  // a document): they take nesting budget from the start.
  int depth = 0;
  // Errors carry no position (reading a buffered or already parsed value).
  bool positionless = false;
  // What the text being read stands for, when it is not the document itself:
  // an array-form record with too many elements is then reported as serde's
  // buffered readers do ("invalid length {n}, expected ...") rather than as
  // trailing characters.
  enum class Buffered : std::uint8_t { No, Content, Value };
  Buffered buffered = Buffered::No;
  // Whether a free-form value read keeps the digits of an integer no 64-bit
  // integer holds rather than only its nearest double (core/json/value.hpp,
  // Value::exact_integer), and reads the integer -0 as 0; for documents
  // whose digest or copy must be exact, as Python's json module reads them.
  bool exact_integers = false;
};

// The kind of the next value, known from its first byte.
enum class Token : std::uint8_t { Null, Bool, Number, String, Array, Object };

// A JSON number in the form it was written: integers that fit stay integers.
struct Number {
  enum class Kind : std::uint8_t { U64, I64, F64 };
  Kind kind = Kind::U64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;

  double as_f64() const noexcept {
    switch (kind) {
      case Kind::U64:
        return static_cast<double>(u);
      case Kind::I64:
        return static_cast<double>(i);
      case Kind::F64:
        return f;
    }
    return f;
  }
};

// The nesting budget of a document: 127 arrays or objects inside one another
// are read, the 128th fails.
inline constexpr int kNestingBudget = 128;

class Reader {
 public:
  explicit Reader(std::string_view input, ReaderOptions options = {});

  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // ---- errors
  bool failed() const noexcept { return failed_; }
  // Records `message` at the current offset and returns false. The first
  // error wins; later calls keep it.
  bool fail(std::string message);
  // Records `message` at an earlier offset (such as the end of the last key).
  bool fail_at(std::size_t offset, std::string message);
  // Consumes the byte at the current offset (if any), then fails there.
  bool fail_after_byte(std::string message);
  // Records an error that has no position (line 0).
  bool fail_positionless(std::string message);
  // Gives a position-less error (one that came out of buffered content) the
  // position where the enclosing streamed array or object stops: after any
  // whitespace and, when it follows at once, after its closing bracket
  // `closing` (0 for none). For an array (`]`) a comma in that place is taken
  // too, with the whitespace after it.
  void fix_position(char closing = 0) noexcept;
  // The recorded error with its line and column.
  JsonError error() const;
  const std::string& error_message() const noexcept { return message_; }
  bool error_has_position() const noexcept { return error_offset_ != kNoPosition; }

  const ReaderOptions& options() const noexcept { return options_; }
  std::string_view input() const noexcept { return input_; }
  std::size_t offset() const noexcept { return pos_; }
  // Arrays and objects open at the current position (options' depth included).
  int depth() const noexcept { return kNestingBudget - budget_; }
  // Moves forward to `offset`, the end of the value at the current position
  // as another reader over this input (from this position on) has read it.
  void advance_to(std::size_t offset) noexcept {
    if (!failed_ && offset >= pos_ && offset <= input_.size()) pos_ = offset;
  }

  // ---- values
  // Skips whitespace and names the kind of the next value, without consuming
  // it. Fails with "EOF while parsing a value" or "expected value".
  bool peek(Token& kind);
  bool read_null();
  bool read_bool(bool& out);
  // A number with a fraction or an exponent (or too large for 64 bits) is the
  // double nearest to its decimal value.
  bool read_number(Number& out);
  // The decoded text. The view points into the input (no escapes) or into a
  // scratch buffer; it stays valid until the next read.
  bool read_string(std::string_view& out);

  // Arrays: begin_array() consumes `[` and takes nesting budget;
  // next_element(more) leaves the reader at the next element or reports the
  // end; end_array() consumes `]` and gives the budget back.
  bool begin_array();
  bool next_element(bool& more);
  bool end_array();
  // Closing of an array that must hold no further element (record array
  // form, fixed pairs): `]`, else "trailing comma" / "trailing characters".
  bool end_fixed_array();
  // The same for an array that has given `taken` elements where exactly
  // `taken` were wanted; in buffered reading the surplus is counted and
  // reported as an invalid length.
  bool end_fixed_array(std::size_t taken);

  // Objects: as arrays. next_key(key, more) reads the key and the colon; the
  // key view is valid until the next read.
  bool begin_object();
  bool next_key(std::string_view& key, bool& more);
  bool end_object();
  // The offset just after the closing quote of the key last read by next_key.
  std::size_t last_key_end() const noexcept { return key_end_; }
  // Closing of the one-member object of an externally tagged enumeration:
  // `}`, else "expected value" ("EOF while parsing an object" at the end).
  bool end_single_member_object();

  // Reads a value to its end and drops it (iteratively: no recursion on
  // input depth). Counts nesting budget unless the options say otherwise.
  bool skip_value();
  // Skips a value, counting nesting budget, and gives its raw text.
  bool capture_value(std::string_view& raw);

  // After the top-level value: only whitespace may follow.
  bool end_document();

  // ---- typed scalars, with the messages of the document readers
  bool read_f64(double& out);
  bool read_u64(std::uint64_t& out, std::string_view expected = "u64");
  bool read_i64(std::int64_t& out, std::string_view expected = "i64");
  // An unsigned 128-bit integer: a plain run of decimal digits. A minus
  // sign or a value above 2^128 - 1 fails with "number out of range"; a
  // leading zero followed by a digit, or anything that does not start with a
  // digit (null included), fails with "invalid number". A fraction or an
  // exponent is not part of it: reading stops before the point or the letter.
  bool read_u128(unsigned __int128& out);
  bool read_text(std::string& out);
  bool read_text_view(std::string_view& out);
  bool read_boolean(bool& out);

  // Fails with "invalid type: {found}, expected {expected}": a scalar found
  // is consumed and described; an array or object is named and not consumed.
  bool invalid_type(std::string_view expected);
  // "invalid type: {unexpected}, expected {expected}" with a given found text.
  bool invalid_type_found(std::string_view unexpected, std::string_view expected);

 private:
  static constexpr std::size_t kNoPosition = static_cast<std::size_t>(-1);

  bool at_end() const noexcept { return pos_ >= input_.size(); }
  unsigned char byte_at(std::size_t i) const noexcept { return static_cast<unsigned char>(input_[i]); }
  void skip_whitespace() noexcept;
  bool expect_ident(std::string_view rest);
  bool parse_string(std::string_view& out);
  bool parse_escape();
  bool parse_hex4(std::uint32_t& out);
  bool parse_number(Number& out);
  bool finish_float(bool negative, std::uint64_t significand, std::int64_t exponent, bool digits_dropped,
                    std::size_t begin, Number& out);
  bool take_budget();
  bool skip_impl(bool count_depth, bool full_check);
  bool skip_key();
  std::string describe_scalar(Token kind);

  std::string_view input_;
  ReaderOptions options_;
  std::size_t pos_ = 0;
  int budget_ = kNestingBudget;
  // Per open array/object (indexed by depth): its first member is still to come.
  bool first_member_[kNestingBudget + 1] = {};
  std::string scratch_;
  std::size_t key_end_ = 0;
  bool grammar_only_ = false;  // numbers are checked, not evaluated (skipping)
  bool failed_ = false;
  std::string message_;
  std::size_t error_offset_ = kNoPosition;
};

// The number of elements of the array just opened (the reader stands after
// its `[`) when they are all scalars, found by a quick scan ahead; 0 when it
// holds an array or an object, or the scan meets the end of the input.
// Reserving it keeps a large array of numbers at one exactly sized block
// instead of a vector grown by doubling, whose last growth holds the old
// block and one twice its size at once. Only a hint: it counts values
// between commas, so it never exceeds what the text holds, and malformed
// text is left to the reader to refuse.
std::size_t scalar_elements_ahead(const Reader& reader);

// Reserves room for scalar_elements_ahead(reader) elements in `out` when
// there are more than one; a reservation that cannot be had is skipped.
template <class Vector>
void reserve_scalar_elements(const Reader& reader, Vector& out) {
  if (const std::size_t n = scalar_elements_ahead(reader); n > 1) {
    try {
      out.reserve(n);
    } catch (const std::bad_alloc&) {
      // grown element by element instead
    }
  }
}

// Describes a free-form value for "invalid type" messages: the found text of a
// string ("string \"...\"" with escapes), as used by every reader.
std::string describe_string(std::string_view text);
// "floating point `{x}`" with x in the document number form.
std::string describe_float(double x);

}  // namespace qx::core::json
