// Canonical workspace text and digest checks; see workspace_digest.hpp.
#include "translate/pyhf/workspace_digest.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/named_digest.hpp"
#include "core/unicode_space.hpp"

namespace qx::translate::pyhf {

namespace {

using core::json::Value;

void append_u_escape(std::string& out, std::uint32_t unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(unit >> shift) & 15]);
}

// Python's ensure_ascii string form.
void append_string(std::string& out, std::string_view s) {
  out.push_back('"');
  for (std::size_t i = 0; i < s.size();) {
    // The readers refuse text that is not UTF-8, so every sequence decodes;
    // a stray byte would stand for itself.
    auto [decoded, n] = core::decode_utf8_char(s.substr(i));
    std::uint32_t cp = decoded;
    if (n == 0) {
      cp = static_cast<unsigned char>(s[i]);
      n = 1;
    }
    i += n;
    switch (cp) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (cp >= 0x20 && cp <= 0x7E) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x10000) {
      append_u_escape(out, cp);
    } else {
      const std::uint32_t v = cp - 0x10000;
      append_u_escape(out, 0xD800 + (v >> 10));
      append_u_escape(out, 0xDC00 + (v & 0x3FF));
    }
  }
  out.push_back('"');
}

// Python's float repr: the shortest digits that read back, in positional
// form when the decimal point falls within -4 < decpt <= 16 (with ".0" on a
// whole number), else as d.ddde+XX with at least two exponent digits.
void append_float(std::string& out, double x) {
  if (std::isnan(x)) {
    out += "NaN";
    return;
  }
  if (std::isinf(x)) {
    out += x < 0 ? "-Infinity" : "Infinity";
    return;
  }
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
  if (text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  std::string digits;
  for (const char c : text.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  const int decpt = exponent + 1;
  const auto n = static_cast<int>(digits.size());
  if (decpt > -4 && decpt <= 16) {
    if (decpt <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-decpt), '0');
      out += digits;
    } else if (decpt >= n) {
      out += digits;
      out.append(static_cast<std::size_t>(decpt - n), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<std::size_t>(decpt));
      out.push_back('.');
      out.append(digits, static_cast<std::size_t>(decpt));
    }
    return;
  }
  out.push_back(digits[0]);
  if (n > 1) {
    out.push_back('.');
    out.append(digits, 1);
  }
  out.push_back('e');
  out.push_back(exponent < 0 ? '-' : '+');
  const int magnitude = std::abs(exponent);
  if (magnitude < 10) out.push_back('0');
  out += std::to_string(magnitude);
}

void append_value(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::null:
      out += "null";
      return;
    case Value::Kind::boolean:
      out += v.as_bool() ? "true" : "false";
      return;
    case Value::Kind::integer:
      out += std::to_string(v.as_i64());
      return;
    case Value::Kind::unsigned_integer:
      out += std::to_string(v.as_u64());
      return;
    case Value::Kind::floating:
      append_float(out, v.as_f64());
      return;
    case Value::Kind::string:
      append_string(out, v.as_string());
      return;
    case Value::Kind::array: {
      out.push_back('[');
      bool first = true;
      for (const Value& e : v.as_array()) {
        if (!first) out += ", ";
        first = false;
        append_value(out, e);
      }
      out.push_back(']');
      return;
    }
    case Value::Kind::object: {
      // Members are held in ascending byte order of their keys, which for
      // UTF-8 is the code-point order Python sorts by.
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : v.as_object()) {
        if (!first) out += ", ";
        first = false;
        append_string(out, key);
        out += ": ";
        append_value(out, member);
      }
      out.push_back('}');
      return;
    }
  }
}

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace

std::string canonical_workspace_text(const Value& value) {
  std::string out;
  append_value(out, value);
  return out;
}

core::CoreResult<void> verify_workspace_digests(const Value& metadata, const Value& workspace) {
  if (!metadata.is_object()) return {};
  const auto& members = metadata.as_object();
  const auto it = members.find(std::string_view("digests"));
  if (it == members.end() || !it->second.is_object() || it->second.as_object().empty()) return {};
  const std::string text = canonical_workspace_text(workspace);
  for (const auto& [algorithm, recorded] : it->second.as_object()) {
    if (!recorded.is_string()) {
      return core::fail(core::CoreError::validation("PatchSet digest verification failed: the " + algorithm +
                                                    " digest the patch set records is not a string"));
    }
    const auto actual = core::named_digest_hex(algorithm, text);
    if (!actual) {
      return core::fail(core::CoreError::validation(
          "PatchSet digest verification failed: unsupported digest algorithm '" + algorithm + "'"));
    }
    if (lower(recorded.as_string()) != *actual) {
      return core::fail(core::CoreError::validation(
          "PatchSet digest verification failed: the workspace's " + algorithm + " digest is " + *actual +
          ", the patch set records " + recorded.as_string()));
    }
  }
  return {};
}

}  // namespace qx::translate::pyhf
