/*
 * Turns error values into two kinds of text: a display text for users and a structural debug form.
 * The display text is a prefix chosen by kind followed by the payload's own text, and cause()
 * hands out that same payload text as a separate link. The debug form is a DebugForm tree in which
 * the kind name wraps the payload's form. Texts inside it pass through debug_quote(), which keeps
 * line breaks and quotes from disturbing the layout.
 */
#include "core/error.hpp"

#include <cerrno>
#include <system_error>

namespace qx::core {

namespace {

// The variant name used by debug_form(). The fallback after the switch is reached only by a value
// outside the enumerators.
const char* kind_name(CoreError::Kind k) {
  switch (k) {
    case CoreError::Kind::Io:
      return "Io";
    case CoreError::Kind::Json:
      return "Json";
    case CoreError::Kind::Validation:
      return "Validation";
    case CoreError::Kind::Computation:
      return "Computation";
    case CoreError::Kind::NotImplemented:
      return "NotImplemented";
    case CoreError::Kind::RootFile:
      return "RootFile";
    case CoreError::Kind::Xml:
      return "Xml";
  }
  return "?";
}

// Each prefix brings its own colon and blank, since to_string() joins it to the payload text with
// nothing between.
const char* kind_prefix(CoreError::Kind k) {
  switch (k) {
    case CoreError::Kind::Io:
      return "I/O error: ";
    case CoreError::Kind::Json:
      return "JSON error: ";
    case CoreError::Kind::Validation:
      return "Validation error: ";
    case CoreError::Kind::Computation:
      return "Computation error: ";
    case CoreError::Kind::NotImplemented:
      return "Not implemented: ";
    case CoreError::Kind::RootFile:
      return "ROOT file error: ";
    case CoreError::Kind::Xml:
      return "XML error: ";
  }
  return "";
}

// The kind name an errno value is classed under in the debug form.
const char* io_kind_name(int code) {
  // EAGAIN and EWOULDBLOCK are the same number on Linux, so a separate case for the second would
  // not compile there.
  switch (code) {
    case ENOENT:
      return "NotFound";
    case EACCES:
    case EPERM:
      return "PermissionDenied";
    case EEXIST:
      return "AlreadyExists";
    case EINTR:
      return "Interrupted";
    case EINVAL:
      return "InvalidInput";
    case EISDIR:
      return "IsADirectory";
    case ENOTDIR:
      return "NotADirectory";
    case ENOTEMPTY:
      return "DirectoryNotEmpty";
    case ENOSPC:
      return "StorageFull";
    case EROFS:
      return "ReadOnlyFilesystem";
    case EXDEV:
      return "CrossesDevices";
    case EBUSY:
      return "ResourceBusy";
    case EFBIG:
      return "FileTooLarge";
    case ENAMETOOLONG:
      return "InvalidFilename";
    case ELOOP:
      return "FilesystemLoop";
    case ENOMEM:
      return "OutOfMemory";
    case EPIPE:
      return "BrokenPipe";
    case ESPIPE:
      return "NotSeekable";
    case EAGAIN:
      return "WouldBlock";
    case ETIMEDOUT:
      return "TimedOut";
    case ECONNREFUSED:
      return "ConnectionRefused";
    case ECONNRESET:
      return "ConnectionReset";
    case ENOSYS:
      return "Unsupported";
    default:
      return "Uncategorized";
  }
}

}  // namespace

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  // The bytes are taken as unsigned: as signed chars, those from 0x80 up would be negative, pass
  // the test for control characters below and index the hex table out of range. As it is,
  // multi-byte UTF-8 goes through unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          static const char* hex = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out += hex[c >> 4];
          out += hex[c & 0xf];
          out += "}";
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += "\"";
  return out;
}

std::string JsonError::to_string() const {
  if (line == 0) return description;
  return description + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Unlike to_string(), this writes the position even when line is 0.
std::string JsonError::debug() const {
  return "Error(" + debug_quote(description) + ", line: " + std::to_string(line) +
         ", column: " + std::to_string(column) + ")";
}

// An atom, not a record, so that the expanded rendering keeps the error on a single line.
DebugForm JsonError::debug_form() const { return DebugForm::atom(debug()); }

// The errno is stored beside the text because debug_form() needs it to recognise and cut the
// suffix added here.
IoError IoError::from_errno(int err) {
  // generic_category().message is the thread-safe form of strerror.
  return IoError{std::generic_category().message(err) + " (os error " + std::to_string(err) + ")", err};
}

std::string IoError::debug() const { return debug_form().one_line(); }

DebugForm IoError::debug_form() const {
  // Code 0 marks an error made by the program itself, which has no errno to name or suffix to
  // remove.
  if (code == 0) {
    return DebugForm::record("Custom", {{"kind", DebugForm::atom("Other")}, {"error", DebugForm::text(message)}});
  }
  // The message without the " (os error N)" that from_errno appends.
  std::string text = message;
  const std::string suffix = " (os error " + std::to_string(code) + ")";
  // The size test comes first because the subtraction would wrap round for a message shorter than
  // the suffix. Only an exact ending is cut: with code 2, "cannot read a: No such file or
  // directory (os error 2)" loses its last part and keeps the path; a message without the suffix
  // stays whole.
  if (text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0) {
    text.resize(text.size() - suffix.size());
  }
  // The code is written through to_string() as a signed int; DebugForm::number() takes an unsigned
  // value and would turn -1 into a huge number.
  return DebugForm::record("Os", {{"code", DebugForm::atom(std::to_string(code))},
                                  {"kind", DebugForm::atom(io_kind_name(code))},
                                  {"message", DebugForm::text(text)}});
}

// These factories tie each kind to its payload type: Io to IoError, Json to JsonError, the other
// five to a string. cause() tests the kind while payload_text() and debug_form() test the type, so
// a new factory must keep the two in step.
CoreError CoreError::io(IoError e) { return CoreError(Kind::Io, std::move(e)); }
CoreError CoreError::json(JsonError e) { return CoreError(Kind::Json, std::move(e)); }
CoreError CoreError::validation(std::string m) { return CoreError(Kind::Validation, std::move(m)); }
CoreError CoreError::computation(std::string m) { return CoreError(Kind::Computation, std::move(m)); }
CoreError CoreError::not_implemented(std::string m) { return CoreError(Kind::NotImplemented, std::move(m)); }
CoreError CoreError::root_file(std::string m) { return CoreError(Kind::RootFile, std::move(m)); }
CoreError CoreError::xml(std::string m) { return CoreError(Kind::Xml, std::move(m)); }

std::string CoreError::payload_text() const {
  if (const auto* s = std::get_if<std::string>(&payload())) return *s;
  if (const auto* io = std::get_if<IoError>(&payload())) return io->to_string();
  // With the string and IoError ruled out, JsonError is what remains; std::get would throw for
  // anything else.
  return std::get<JsonError>(payload()).to_string();
}

std::string CoreError::to_string() const { return kind_prefix(kind()) + payload_text(); }

std::optional<std::string> CoreError::cause() const {
  // This repeats the text that to_string() shows after its prefix. The string kinds wrap no
  // further error, so they end the chain.
  if (kind() == Kind::Io || kind() == Kind::Json) return payload_text();
  return std::nullopt;
}

DebugForm CoreError::debug_form() const {
  DebugForm inner = DebugForm::atom("");
  if (const auto* s = std::get_if<std::string>(&payload())) {
    inner = DebugForm::text(*s);
  } else if (const auto* io = std::get_if<IoError>(&payload())) {
    inner = io->debug_form();
  } else {
    inner = std::get<JsonError>(payload()).debug_form();
  }
  // A string payload gives Validation("bad"), while an IoError nests its record, as in Io(Os {
  // code: 2, ... }).
  return DebugForm::tuple(kind_name(kind()), {std::move(inner)});
}

}  // namespace qx::core
