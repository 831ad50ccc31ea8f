// Display, debug and cause of RootError.
#include "root/root_error.hpp"

namespace qx::root {

using core::DebugForm;
using core::IoError;

namespace {

// Every text that gets a payload appended ends in its own separator, so to_string() can append
// directly. "not a ROOT file (bad magic)" is complete as it stands.
const char* prefix(RootError::Kind k) {
  using K = RootError::Kind;
  switch (k) {
    case K::Io:
      return "I/O error: ";
    case K::BadMagic:
      return "not a ROOT file (bad magic)";
    case K::UnsupportedVersion:
      return "unsupported ROOT version: ";
    case K::BufferUnderflow:
      return "unexpected end of buffer at offset ";
    case K::KeyNotFound:
      return "key not found: ";
    case K::UnsupportedClass:
      return "unsupported class: ";
    case K::Decompression:
      return "decompression error: ";
    case K::Deserialization:
      return "deserialization error: ";
    case K::BranchNotFound:
      return "branch not found: ";
    case K::TreeNotFound:
      return "tree not found: ";
    case K::Expression:
      return "expression error: ";
    case K::TypeMismatch:
      return "type mismatch: ";
    case K::HistogramFill:
      return "histogram fill error: ";
  }
  // Reached only for a value outside the enumerators. It must not be null, because to_string()
  // builds a std::string from it.
  return "";
}

// message() returns a reference, so it needs a string that outlives the call when the payload
// holds no text. A function-local static does, and its first initialisation is thread-safe.
const std::string& empty_string() {
  static const std::string empty;
  return empty;
}

}  // namespace

// Supplies the head of the debug form. The results are string literals, so callers may keep the
// pointer.
const char* RootError::kind_name(Kind k) {
  switch (k) {
    case Kind::Io:
      return "Io";
    case Kind::BadMagic:
      return "BadMagic";
    case Kind::UnsupportedVersion:
      return "UnsupportedVersion";
    case Kind::BufferUnderflow:
      return "BufferUnderflow";
    case Kind::KeyNotFound:
      return "KeyNotFound";
    case Kind::UnsupportedClass:
      return "UnsupportedClass";
    case Kind::Decompression:
      return "Decompression";
    case Kind::Deserialization:
      return "Deserialization";
    case Kind::BranchNotFound:
      return "BranchNotFound";
    case Kind::TreeNotFound:
      return "TreeNotFound";
    case Kind::Expression:
      return "Expression";
    case Kind::TypeMismatch:
      return "TypeMismatch";
    case Kind::HistogramFill:
      return "HistogramFill";
  }
  return "?";
}

// These factories pair each kind with the payload type that to_string() and debug_form() later
// fetch with std::get. A wrong pairing would compile but throw std::bad_variant_access there.
RootError RootError::io(IoError e) { return RootError(Kind::Io, std::move(e)); }
RootError RootError::bad_magic() { return RootError(Kind::BadMagic, std::monostate{}); }
RootError RootError::unsupported_version(std::uint32_t v) { return RootError(Kind::UnsupportedVersion, v); }
// All three arguments have the same type, so a swapped order compiles silently; keep offset, need,
// have.
RootError RootError::buffer_underflow(std::uint64_t offset, std::uint64_t need, std::uint64_t have) {
  return RootError(Kind::BufferUnderflow, Underflow{offset, need, have});
}
// From here on the payload is always a string, so only the kind tells these errors apart.
RootError RootError::key_not_found(std::string t) { return RootError(Kind::KeyNotFound, std::move(t)); }
RootError RootError::unsupported_class(std::string t) { return RootError(Kind::UnsupportedClass, std::move(t)); }
RootError RootError::decompression(std::string t) { return RootError(Kind::Decompression, std::move(t)); }
RootError RootError::deserialization(std::string t) { return RootError(Kind::Deserialization, std::move(t)); }
RootError RootError::branch_not_found(std::string t) { return RootError(Kind::BranchNotFound, std::move(t)); }
RootError RootError::tree_not_found(std::string t) { return RootError(Kind::TreeNotFound, std::move(t)); }
RootError RootError::expression(std::string t) { return RootError(Kind::Expression, std::move(t)); }
RootError RootError::type_mismatch(std::string t) { return RootError(Kind::TypeMismatch, std::move(t)); }
RootError RootError::histogram_fill(std::string t) { return RootError(Kind::HistogramFill, std::move(t)); }

// get_if gives null when another alternative is held, which leads to the shared empty string.
// Otherwise the reference points into this error and lasts no longer than it does.
const std::string& RootError::message() const {
  if (const auto* s = std::get_if<std::string>(&payload())) return *s;
  return empty_string();
}

// A result of 0 is ambiguous, since an UnsupportedVersion error can itself carry 0; check kind()
// to tell the cases apart.
std::uint32_t RootError::version() const {
  if (const auto* v = std::get_if<std::uint32_t>(&payload())) return *v;
  return 0;
}

// Joins the fixed prefix and the payload. An underflow of offset 1, need 4, have 0 gives
// "unexpected end of buffer at offset 1, need 4 bytes, have 0".
std::string RootError::to_string() const {
  std::string out(prefix(kind()));
  switch (kind()) {
    case Kind::BadMagic:
      break;
    case Kind::Io:
      out += std::get<IoError>(payload()).to_string();
      break;
    case Kind::UnsupportedVersion:
      out += std::to_string(std::get<std::uint32_t>(payload()));
      break;
    case Kind::BufferUnderflow: {
      const auto& u = std::get<Underflow>(payload());
      out += std::to_string(u.offset) + ", need " + std::to_string(u.need) + " bytes, have " + std::to_string(u.have);
      break;
    }
    // The text kinds. A new kind with a non-string payload needs its own case, or it would show
    // its prefix alone.
    default:
      out += message();
      break;
  }
  return out;
}

// This text already stands in to_string() after "I/O error: ", so printing both repeats it.
std::optional<std::string> RootError::cause() const {
  if (kind() == Kind::Io) return std::get<IoError>(payload()).to_string();
  return std::nullopt;
}

// The shape follows the payload: an atom for none, a tuple for a single value, a record with named
// fields for the underflow numbers.
DebugForm RootError::debug_form() const {
  std::string name(kind_name(kind()));
  switch (kind()) {
    case Kind::BadMagic:
      return DebugForm::atom(name);
    case Kind::Io:
      return DebugForm::tuple(name, {std::get<IoError>(payload()).debug_form()});
    case Kind::UnsupportedVersion:
      return DebugForm::tuple(name, {DebugForm::number(std::get<std::uint32_t>(payload()))});
    case Kind::BufferUnderflow: {
      const auto& u = std::get<Underflow>(payload());
      return DebugForm::record(name, {{"offset", DebugForm::number(u.offset)},
                                      {"need", DebugForm::number(u.need)},
                                      {"have", DebugForm::number(u.have)}});
    }
    default:
      return DebugForm::tuple(name, {DebugForm::text(message())});
  }
}

// Payloads are compared through their display text, so two I/O errors with the same text are equal
// whatever else they hold. The cheap kind test runs first and spares building the strings.
bool RootError::operator==(const RootError& other) const {
  return kind() == other.kind() && to_string() == other.to_string();
}

}  // namespace qx::root
