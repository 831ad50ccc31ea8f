#include "core/error.hpp"

#include <cstring>

namespace qx::core {

namespace {

const char* kind_name(CoreError::Kind k) {
  switch (k) {
    case CoreError::Kind::Io: return "Io";
    case CoreError::Kind::Json: return "Json";
    case CoreError::Kind::Validation: return "Validation";
    case CoreError::Kind::Computation: return "Computation";
    case CoreError::Kind::NotImplemented: return "NotImplemented";
    case CoreError::Kind::RootFile: return "RootFile";
    case CoreError::Kind::Xml: return "Xml";
  }
  return "?";
}

const char* kind_prefix(CoreError::Kind k) {
  switch (k) {
    case CoreError::Kind::Io: return "I/O error: ";
    case CoreError::Kind::Json: return "JSON error: ";
    case CoreError::Kind::Validation: return "Validation error: ";
    case CoreError::Kind::Computation: return "Computation error: ";
    case CoreError::Kind::NotImplemented: return "Not implemented: ";
    case CoreError::Kind::RootFile: return "ROOT file error: ";
    case CoreError::Kind::Xml: return "XML error: ";
  }
  return "";
}

}  // namespace

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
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

std::string JsonError::debug() const {
  return "Error(" + debug_quote(description) + ", line: " + std::to_string(line) +
         ", column: " + std::to_string(column) + ")";
}

IoError IoError::from_errno(int err) {
  return IoError{std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")", err};
}

std::string IoError::debug() const {
  return "Os { code: " + std::to_string(code) + ", message: " + debug_quote(message) + " }";
}

CoreError CoreError::io(IoError e) { return CoreError(Kind::Io, std::move(e)); }
CoreError CoreError::json(JsonError e) { return CoreError(Kind::Json, std::move(e)); }
CoreError CoreError::validation(std::string m) { return CoreError(Kind::Validation, std::move(m)); }
CoreError CoreError::computation(std::string m) { return CoreError(Kind::Computation, std::move(m)); }
CoreError CoreError::not_implemented(std::string m) {
  return CoreError(Kind::NotImplemented, std::move(m));
}
CoreError CoreError::root_file(std::string m) { return CoreError(Kind::RootFile, std::move(m)); }
CoreError CoreError::xml(std::string m) { return CoreError(Kind::Xml, std::move(m)); }

std::string CoreError::payload_text() const {
  if (const auto* s = std::get_if<std::string>(&payload_)) return *s;
  if (const auto* io = std::get_if<IoError>(&payload_)) return io->to_string();
  return std::get<JsonError>(payload_).to_string();
}

std::string CoreError::to_string() const { return kind_prefix(kind_) + payload_text(); }

std::optional<std::string> CoreError::cause() const {
  if (kind_ == Kind::Io || kind_ == Kind::Json) return payload_text();
  return std::nullopt;
}

std::string CoreError::debug() const {
  std::string inner;
  if (const auto* s = std::get_if<std::string>(&payload_)) {
    inner = debug_quote(*s);
  } else if (const auto* io = std::get_if<IoError>(&payload_)) {
    inner = io->debug();
  } else {
    inner = std::get<JsonError>(payload_).debug();
  }
  return std::string(kind_name(kind_)) + "(" + inner + ")";
}

}  // namespace qx::core
