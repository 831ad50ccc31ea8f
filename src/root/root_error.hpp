// RootError: the failure value of every operation of the ROOT file reader
// (qx::root). Thirteen variants in a fixed order with fixed display texts;
// importers and the unbinned areas show its display text, usually inside a
// CoreError::RootFile message ("opening {}: {}").
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "core/debug_form.hpp"
#include "core/error.hpp"
#include "core/variant_error.hpp"

namespace qx::root {

// The three numbers of a read that ran past the end of its data.
struct RootUnderflow {
  std::uint64_t offset = 0;  // where the failed read began
  std::uint64_t need = 0;    // bytes it needed
  std::uint64_t have = 0;    // bytes from offset to the end (0 beyond it)
};

class RootError
    : public core::VariantError<RootError, std::monostate, std::string, RootUnderflow, core::IoError, std::uint32_t> {
 public:
  enum class Kind : std::uint8_t {
    Io = 0,
    BadMagic = 1,
    UnsupportedVersion = 2,
    BufferUnderflow = 3,
    KeyNotFound = 4,
    UnsupportedClass = 5,
    Decompression = 6,
    Deserialization = 7,
    BranchNotFound = 8,
    TreeNotFound = 9,
    Expression = 10,
    TypeMismatch = 11,
    HistogramFill = 12,
  };

  using Underflow = RootUnderflow;

  static RootError io(core::IoError e);
  static RootError bad_magic();
  static RootError unsupported_version(std::uint32_t version);
  static RootError buffer_underflow(std::uint64_t offset, std::uint64_t need, std::uint64_t have);
  static RootError key_not_found(std::string text);
  static RootError unsupported_class(std::string text);
  static RootError decompression(std::string text);
  static RootError deserialization(std::string text);
  static RootError branch_not_found(std::string text);
  static RootError tree_not_found(std::string text);
  static RootError expression(std::string text);
  static RootError type_mismatch(std::string text);
  static RootError histogram_fill(std::string text);

  // The text payload of the message variants (empty for the others).
  const std::string& message() const;
  const Underflow* as_underflow() const { return get_if<Underflow>(); }
  const core::IoError* as_io() const { return get_if<core::IoError>(); }
  std::uint32_t version() const;  // UnsupportedVersion's payload, else 0

  // Display text, e.g. "key not found: h".
  std::string to_string() const;
  // The next link of a chain of causes: the I/O error of Io only.
  std::optional<std::string> cause() const;
  // The structural form; debug() gives it on one line: KeyNotFound("h"),
  // BadMagic, BufferUnderflow { offset: 1, need: 4, have: 0 };
  // debug_expanded() each payload or field on its own line, indented by four
  // spaces, with a trailing comma.
  core::DebugForm debug_form() const;

  // The variant name, e.g. "BufferUnderflow".
  static const char* kind_name(Kind kind);

  bool operator==(const RootError& other) const;

 private:
  RootError(Kind kind, Payload payload) : VariantError(kind, std::move(payload)) {}
};

template <class T>
using RootResult = std::expected<T, RootError>;

inline std::unexpected<RootError> fail(RootError e) { return std::unexpected<RootError>(std::move(e)); }

}  // namespace qx::root
