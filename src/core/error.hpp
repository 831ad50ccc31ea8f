// The program-wide error value of the library areas and the result type that
// carries it. Library code returns CoreResult<T>; it never throws for input
// errors. The command layer turns a CoreError into an ErrorChain
// (core/error_chain.hpp) and prints it once, at exit.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/debug_form.hpp"
#include "core/variant_error.hpp"

namespace qx::core {

// A failure of the JSON reader, or of a conversion of an already parsed value.
// Displays as "{description} at line {line} column {column}", or as the bare
// description when line is 0 (errors without a position).
struct JsonError {
  std::string description;
  std::uint64_t line = 0;
  std::uint64_t column = 0;

  std::string to_string() const;
  // Error("description", line: L, column: C); the expanded form is the same line.
  std::string debug() const;
  DebugForm debug_form() const;
};

// An operating-system I/O failure with the system's own message text.
struct IoError {
  std::string message;
  int code = 0;  // errno value, 0 when unknown

  // Builds the error from an errno value; the message is the system's text
  // for it followed by " (os error N)", as users of the tool see it.
  static IoError from_errno(int err);
  std::string to_string() const { return message; }
  // Os { code: 2, kind: NotFound, message: "No such file or directory" } for
  // an operating-system error, Custom { kind: Other, error: "..." } otherwise.
  std::string debug() const;
  DebugForm debug_form() const;
};

// The error of the library areas. Variants in their fixed order (the index is
// stable and used by callers that switch on it).
class CoreError : public VariantError<CoreError, std::string, IoError, JsonError> {
 public:
  enum class Kind : std::uint8_t {
    Io = 0,              // file operations of the operating system
    Json = 1,            // the JSON reader or writer
    Validation = 2,      // input that breaks a rule or a precondition
    Computation = 3,     // a numerical procedure failing on valid input
    NotImplemented = 4,  // a well-formed request outside what is supported
    RootFile = 5,        // a ROOT file or object that cannot be read
    Xml = 6,             // an XML document that cannot be parsed or is incomplete
  };

  static CoreError io(IoError e);
  static CoreError json(JsonError e);
  static CoreError validation(std::string message);
  static CoreError computation(std::string message);
  static CoreError not_implemented(std::string message);
  static CoreError root_file(std::string message);
  static CoreError xml(std::string message);

  // The payload's own display: the message text, or the wrapped error's text.
  std::string payload_text() const;
  // The display text, e.g. "Validation error: {}".
  std::string to_string() const;
  // The next link of a chain of causes: the wrapped error for Io and Json.
  std::optional<std::string> cause() const;
  // The structural form; debug() gives it on one line, e.g. Validation("bad"),
  // debug_expanded() with each payload on its own line, indented by four blanks.
  DebugForm debug_form() const;

  const IoError* as_io() const { return get_if<IoError>(); }
  const JsonError* as_json() const { return get_if<JsonError>(); }

 private:
  CoreError(Kind kind, Payload payload) : VariantError(kind, std::move(payload)) {}
};

template <class T>
using CoreResult = std::expected<T, CoreError>;

// Shorthand for returning a failure: `return fail(CoreError::validation(..))`.
inline std::unexpected<CoreError> fail(CoreError e) { return std::unexpected<CoreError>(std::move(e)); }

// The most common failure, a validation error: `return invalid("...")`.
inline std::unexpected<CoreError> invalid(std::string message) {
  return fail(CoreError::validation(std::move(message)));
}

// The debug form of a text: double-quoted with escapes.
std::string debug_quote(std::string_view text);

// A name as messages show it: in single quotes, as it is.
inline std::string single_quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

}  // namespace qx::core
