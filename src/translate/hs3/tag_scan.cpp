// The tag scan and raw values of the HS3 reader; see tag_scan.hpp.
#include "translate/hs3/tag_scan.hpp"

#include <array>

#include "core/nearest_name.hpp"

namespace qx::translate::hs3::detail {

namespace json = core::json;

namespace {

// Looks ahead for an object's type text and cuts out raw values. find_type_text walks the keys up
// to the closing brace, and when it leaves `found` false the slip it collected can go to
// fail_without_type for the message. take_raw_value stands apart and picks its path by the
// reader's buffered option.
constexpr std::array<std::string_view, 1> kTypeKey = {"type"};

}  // namespace

bool find_type_text(json::Reader& scan, std::string& type, bool& found, std::string& slip) {
  found = false;
  slip.clear();
  json::Token kind;
  if (!scan.peek(kind)) return false;
  if (kind != json::Token::Object) return scan.skip_value();
  if (!scan.begin_object()) return false;
  bool more = false;
  std::string_view key;
  while (scan.next_key(key, more) && more) {
    if (key != "type" && slip.empty() && core::nearest_name(key, kTypeKey)) slip.assign(key);
    if (key == "type") {
      if (!scan.peek(kind)) return false;
      // A later "type" overrides an earlier one: {"type": "a", "type": 3} ends with `found` false,
      // though `type` still holds "a".
      found = kind == json::Token::String;
      if (found) {
        std::string_view text;
        if (!scan.read_string(text)) return false;
        type.assign(text);
        continue;
      }
    }
    if (!scan.skip_value()) return false;
  }
  // The loop also ends when next_key fails, which failed() tells apart from the last key.
  return !scan.failed() && scan.end_object();
}

bool fail_without_type(json::Reader& r, const std::string& slip) {
  if (!slip.empty()) return r.fail_positionless(core::unknown_name_message("key", slip, kTypeKey));
  return r.fail_positionless("missing field `type`");
}

bool take_raw_value(json::Reader& r, std::string_view& raw) {
  if (r.options().buffered == json::ReaderOptions::Buffered::No) return r.capture_value(raw);
  json::Token kind;
  if (!r.peek(kind)) return false;
  const std::size_t begin = r.offset();
  if (!r.skip_value()) return false;
  raw = r.input().substr(begin, r.offset() - begin);
  return true;
}

}  // namespace qx::translate::hs3::detail
