// JSON Patch and JSON Pointer; see json_patch.hpp.
#include "translate/pyhf/json_patch.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <vector>

#include "core/json/value_reader.hpp"
#include "core/nearest_name.hpp"
#include "translate/pyhf/message_text.hpp"

namespace qx::translate::pyhf {

namespace {

constexpr std::array<std::string_view, 6> kOps = {"add", "remove", "replace", "move", "copy", "test"};

// The patched document may take at most kGrowthCap times the memory of the
// document and the operations' values together, and never less than
// kFloorBytes: patches add and replace samples, so a real patched workspace
// stays near the size of its inputs, while a copy of a document into itself,
// repeated, doubles it at every step.
constexpr std::uint64_t kGrowthCap = 8;
constexpr std::uint64_t kFloorBytes = std::uint64_t{64} << 20;

constexpr std::string_view kPathInvalid = "path is invalid";
constexpr std::string_view kFromInvalid = "\"from\" path is invalid";

// The reference tokens of a pointer; none when the text is not a pointer.
std::optional<std::vector<std::string>> parse_pointer(std::string_view text) {
  std::vector<std::string> tokens;
  if (text.empty()) return tokens;
  if (text.front() != '/') return std::nullopt;
  std::size_t start = 1;
  while (true) {
    const std::size_t end = text.find('/', start);
    const std::string_view raw =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::string token;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '~') {
        token.push_back(raw[i]);
        continue;
      }
      if (i + 1 >= raw.size() || (raw[i + 1] != '0' && raw[i + 1] != '1')) return std::nullopt;
      token.push_back(raw[i + 1] == '0' ? '~' : '/');
      ++i;
    }
    tokens.push_back(std::move(token));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return tokens;
}

// An array index token: "0" or digits without a leading zero, below `limit`.
std::optional<std::size_t> parse_index(const std::string& token, std::size_t limit) {
  if (token.empty() || token.size() > 18 || (token.size() > 1 && token[0] == '0')) return std::nullopt;
  std::size_t value = 0;
  for (const char c : token) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  if (value >= limit) return std::nullopt;
  return value;
}

// The value the tokens name, or null when it does not exist.
JsonValue* resolve(JsonValue& doc, std::span<const std::string> tokens) {
  JsonValue* at = &doc;
  for (const auto& token : tokens) {
    if (at->is_object()) {
      at = at->find(token);
      if (at == nullptr) return nullptr;
    } else if (at->is_array()) {
      const auto index = parse_index(token, at->size());
      if (!index) return nullptr;
      at = &(*at)[*index];
    } else {
      return nullptr;
    }
  }
  return at;
}

bool add_at(JsonValue& doc, std::span<const std::string> tokens, JsonValue value) {
  if (tokens.empty()) {
    doc = std::move(value);
    return true;
  }
  JsonValue* parent = resolve(doc, tokens.first(tokens.size() - 1));
  if (parent == nullptr) return false;
  const std::string& last = tokens.back();
  if (parent->is_object()) {
    (*parent)[last] = std::move(value);
    return true;
  }
  if (parent->is_array()) {
    auto& array = parent->as_array();
    if (last == "-") {
      array.push_back(std::move(value));
      return true;
    }
    const auto index = parse_index(last, array.size() + 1);
    if (!index) return false;
    array.insert(array.begin() + static_cast<std::ptrdiff_t>(*index), std::move(value));
    return true;
  }
  return false;
}

std::optional<JsonValue> remove_at(JsonValue& doc, std::span<const std::string> tokens) {
  if (tokens.empty()) return std::nullopt;
  JsonValue* parent = resolve(doc, tokens.first(tokens.size() - 1));
  if (parent == nullptr) return std::nullopt;
  const std::string& last = tokens.back();
  if (parent->is_object()) {
    JsonValue* member = parent->find(last);
    if (member == nullptr) return std::nullopt;
    JsonValue out = std::move(*member);
    parent->erase(last);
    return out;
  }
  if (parent->is_array()) {
    auto& array = parent->as_array();
    const auto index = parse_index(last, array.size());
    if (!index) return std::nullopt;
    JsonValue out = std::move(array[*index]);
    array.erase(array.begin() + static_cast<std::ptrdiff_t>(*index));
    return out;
  }
  return std::nullopt;
}

// The memory a value takes, near enough: the value itself, the node of each
// object member, the buffers of arrays and the characters of strings and keys.
// Walked without recursion: copies can nest a document deeper than it came.
std::uint64_t footprint(const JsonValue& value) {
  constexpr std::uint64_t kValue = 16, kMember = 64, kArray = 24, kString = 32;
  std::uint64_t total = 0;
  std::vector<const JsonValue*> pending{&value};
  while (!pending.empty()) {
    const JsonValue* v = pending.back();
    pending.pop_back();
    total += kValue;
    if (v->is_object()) {
      for (const auto& [key, member] : v->items()) {
        total += kMember + key.size();
        pending.push_back(&member);
      }
    } else if (v->is_array()) {
      total += kArray;
      for (const auto& element : v->as_array()) pending.push_back(&element);
    } else if (v->is_string()) {
      total += kString + v->as_string().size();
    }
  }
  return total;
}

// The running size of the document being patched, against its cap.
class SizeBudget {
 public:
  SizeBudget(const JsonValue& doc, std::span<const JsonValue> operations) : used_(footprint(doc)) {
    std::uint64_t inputs = used_;
    for (const auto& op : operations) {
      if (op.is_object() && op.contains("value")) inputs += footprint(op["value"]);
    }
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    cap_ = std::max(kFloorBytes, inputs > kMax / kGrowthCap ? kMax : inputs * kGrowthCap);
  }
  // Takes `added` bytes in place of `released` ones; false when that passes the cap.
  bool take(std::uint64_t added, std::uint64_t released = 0) {
    const std::uint64_t after = used_ - std::min(used_, released) + added;
    if (after > cap_) return false;
    used_ = after;
    return true;
  }
  void release(std::uint64_t bytes) { used_ -= std::min(used_, bytes); }
  std::string refusal() const {
    return "the patched document would pass its size cap of " + std::to_string(cap_) +
           " bytes in memory (" + std::to_string(kGrowthCap) +
           " times the document and the patch values, at least 64 MiB)";
  }

 private:
  std::uint64_t used_ = 0;
  std::uint64_t cap_ = 0;
};

constexpr std::string_view kTooLarge = "size cap";

// A double as the compact one-line form shows it: the shortest round-trip
// digits, fixed notation while the decimal point falls within 15 digits of
// the front and no more than 4 zeros after it, else "d.ddde+XX" with at least
// two exponent digits; integral values keep a ".0".
void append_compact_f64(std::string& out, double x) {
  if (!std::isfinite(x)) {
    out += "null";
    return;
  }
  if (std::signbit(x)) out += '-';
  x = std::fabs(x);
  if (x == 0.0) {
    out += "0.0";
    return;
  }
  char buf[32];
  const auto end = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific).ptr;
  const std::string_view text(buf, static_cast<std::size_t>(end - buf));
  const std::size_t e_at = text.find('e');
  std::string digits;
  for (const char c : text.substr(0, e_at)) {
    if (c != '.') digits += c;
  }
  const int k = static_cast<int>(digits.size());
  const int n = std::atoi(std::string(text.substr(e_at + 1)).c_str()) + 1;  // digits before the point
  if (k <= n && n <= 15) {
    out += digits;
    out.append(static_cast<std::size_t>(n - k), '0');
    out += ".0";
  } else if (0 < n && n <= 15) {
    out += digits.substr(0, static_cast<std::size_t>(n));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(n));
  } else if (-4 < n && n <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += digits;
  } else {
    out += digits.front();
    if (k > 1) {
      out += '.';
      out += digits.substr(1);
    }
    const int exponent = n - 1;
    out += exponent < 0 ? "e-" : "e+";
    const int magnitude = std::abs(exponent);
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
  }
}

// The compact one-line text of a value, for messages that quote it.
std::string compact_text(const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::floating: {
      std::string out;
      append_compact_f64(out, value.as_f64());
      return out;
    }
    case JsonValue::Kind::array: {
      std::string out = "[";
      for (const auto& element : value.as_array()) {
        if (out.size() > 1) out += ',';
        out += compact_text(element);
      }
      return out + "]";
    }
    case JsonValue::Kind::object: {
      std::string out = "{";
      for (const auto& [key, member] : value.items()) {
        if (out.size() > 1) out += ',';
        out += core::json::value_to_reader_text(JsonValue(key));
        out += ':';
        out += compact_text(member);
      }
      return out + "}";
    }
    default:
      return core::json::value_to_reader_text(value);
  }
}

// One operation, already checked for its form; the reason of a failure
// (kTooLarge: the document would pass its size cap, nothing was changed).
std::optional<std::string_view> apply_one(JsonValue& doc, const JsonValue& op, SizeBudget& budget) {
  const std::string& kind = op["op"].as_string();
  const auto path = parse_pointer(op["path"].as_string());
  if (!path) return kPathInvalid;
  if (kind == "add") {
    // An add over an existing member is counted as growth: an upper bound.
    if (!budget.take(footprint(op["value"]))) return kTooLarge;
    if (!add_at(doc, *path, op["value"])) return kPathInvalid;
  } else if (kind == "remove") {
    auto removed = remove_at(doc, *path);
    if (!removed) return kPathInvalid;
    budget.release(footprint(*removed));
  } else if (kind == "replace") {
    JsonValue* target = resolve(doc, *path);
    if (target == nullptr) return kPathInvalid;
    if (!budget.take(footprint(op["value"]), footprint(*target))) return kTooLarge;
    *target = op["value"];
  } else if (kind == "test") {
    const JsonValue* target = resolve(doc, *path);
    if (target == nullptr) return kPathInvalid;
    if (*target != op["value"]) return "value did not match";
  } else {  // move, copy
    const std::string& from_text = op["from"].as_string();
    const auto from = parse_pointer(from_text);
    if (!from) return kFromInvalid;
    JsonValue* source = resolve(doc, *from);
    if (source == nullptr) return kFromInvalid;
    if (kind == "copy") {
      // Sized before the copy is made: a copy of the document into itself
      // doubles it.
      if (!budget.take(footprint(*source))) return kTooLarge;
      if (!add_at(doc, *path, *source)) return kPathInvalid;
    } else {
      const std::string& path_text = op["path"].as_string();
      if (path_text.size() > from_text.size() && path_text.starts_with(from_text) &&
          path_text[from_text.size()] == '/') {
        return "cannot move the value inside itself";
      }
      auto value = remove_at(doc, *from);
      if (!value) return kFromInvalid;
      if (!add_at(doc, *path, std::move(*value))) return kPathInvalid;
    }
  }
  return std::nullopt;
}

}  // namespace

namespace {

// "missing field `{key}`", or, when the operation has a member that is a
// slip of the key, the refusal of that member naming the key.
std::string missing_member(const JsonValue& operation, std::string_view key) {
  const std::string_view known[] = {key};
  for (const auto& [member, unused] : operation.items()) {
    if (core::nearest_name(member, known)) return core::unknown_name_message("key", member, known);
  }
  return "missing field `" + std::string(key) + "`";
}

}  // namespace

std::optional<std::string> json_patch_operation_problem(const JsonValue& operation) {
  if (!operation.is_object()) return "invalid type: expected a patch operation object";
  const JsonValue* op = operation.find("op");
  if (op == nullptr) return missing_member(operation, "op");
  if (!op->is_string() || std::find(kOps.begin(), kOps.end(), op->as_string()) == kOps.end()) {
    return "unknown variant " + compact_text(*op) +
           ", expected one of `add`, `remove`, `replace`, `move`, `copy`, `test`";
  }
  const std::string& kind = op->as_string();
  const JsonValue* path = operation.find("path");
  if (path == nullptr) return missing_member(operation, "path");
  if (!path->is_string()) return "invalid type: `path` must be a string";
  if ((kind == "add" || kind == "replace" || kind == "test") && !operation.contains("value")) {
    return missing_member(operation, "value");
  }
  if (kind == "move" || kind == "copy") {
    const JsonValue* from = operation.find("from");
    if (from == nullptr) return missing_member(operation, "from");
    if (!from->is_string()) return "invalid type: `from` must be a string";
  }
  return std::nullopt;
}

std::optional<std::string> apply_json_patch(JsonValue& document, std::span<const JsonValue> operations) {
  SizeBudget budget(document, operations);
  for (std::size_t i = 0; i < operations.size(); ++i) {
    const JsonValue& op = operations[i];
    if (const auto problem = json_patch_operation_problem(op)) {
      return "operation '/" + std::to_string(i) + "' is malformed: " + *problem;
    }
    if (const auto reason = apply_one(document, op, budget)) {
      return "operation '/" + std::to_string(i) + "' failed at path " + shown_name(op["path"].as_string()) + ": " +
             (*reason == kTooLarge ? budget.refusal() : std::string(*reason));
    }
  }
  return std::nullopt;
}

}  // namespace qx::translate::pyhf
