// Reading one histogram file; see histogram_file_reader.hpp.
#include "translate/cabinetry/histogram_file_reader.hpp"

#include <array>
#include <optional>

#include "core/json/reader.hpp"
#include "core/json/record.hpp"
#include "core/nearest_name.hpp"

namespace qx::translate::cabinetry {

namespace {

using core::json::Reader;
using core::json::Token;

// Parses the JSON text of one histogram file, already in memory, into a HistogramFile in a single
// forward pass. read_histogram_file checks the top level, and read_members sends the value of each
// key on to be read as numbers or as variations. The helpers signal failure by false or nullopt
// and leave the error in the shared Reader, from which the entry point takes the text and puts the
// path in front. The callers branch on a key's position in these tables, so reordering a table
// means changing those branches.
constexpr std::array<std::string_view, 3> kSampleKeys = {"nominal", "stat_uncertainties", "systematics"};
constexpr std::array<std::string_view, 1> kDataKeys = {"data"};
constexpr std::array<std::string_view, 2> kVariationKeys = {"up", "down"};

std::string_view token_name(Token kind) {
  switch (kind) {
    case Token::Null:
      return "null";
    case Token::Bool:
      return "boolean";
    case Token::Number:
      return "number";
    case Token::String:
      return "string";
    case Token::Array:
      return "array";
    case Token::Object:
      return "object";
  }
  return "value";
}

// Refuses the key just read when it is not one of `known`, or when `seen`
// already holds it; otherwise notes it in `seen` and gives its index.
std::optional<std::size_t> take_key(Reader& r, std::string_view key, std::span<const std::string_view> known,
                                    std::vector<bool>& seen) {
  // The index found serves both known and seen, so seen must be as long as known; the callers size
  // it from the same table.
  for (std::size_t i = 0; i < known.size(); ++i) {
    if (known[i] != key) continue;
    if (seen[i]) {
      core::json::detail::fail_duplicate_field(r, key);
      return std::nullopt;
    }
    seen[i] = true;
    return i;
  }
  r.fail_at(r.last_key_end(), core::unknown_name_message("key", key, known));
  return std::nullopt;
}

// An array of numbers; `member` names it in the messages ("nominal",
// "systematics.jes.up").
bool read_numbers(Reader& r, const std::string& member, std::vector<double>& out) {
  Token kind;
  if (!r.peek(kind)) return false;
  if (kind != Token::Array) {
    return r.fail("`" + member + "` is " + std::string(token_name(kind)) + ", not an array of numbers");
  }
  if (!r.begin_array()) return false;
  bool more = false;
  // The loop ends both after the last element and on a read error, so the failed() test after it
  // is what tells the two apart.
  while (r.next_element(more) && more) {
    if (!r.peek(kind)) return false;
    if (kind != Token::Number) {
      // out starts empty and grows by one per element, so its size is the zero-based index of the
      // current one: in [1, 2, "x"] the text is reported as element 2.
      return r.fail("element " + std::to_string(out.size()) + " of `" + member + "` is " +
                    std::string(token_name(kind)) + ", not a number");
    }
    double v = 0.0;
    if (!r.read_f64(v)) return false;
    out.push_back(v);
  }
  return !r.failed() && r.end_array();
}

// {"up": [...], "down": [...]}; "up" required ("down" is checked against
// the systematic's Symmetrize, histogram_checks.hpp).
bool read_variation(Reader& r, const std::string& name, PrebuiltVariation& out) {
  const std::string prefix = "systematics." + name;
  Token kind;
  if (!r.peek(kind)) return false;
  if (kind != Token::Object) {
    return r.fail("`" + prefix + "` is " + std::string(token_name(kind)) +
                  ", not an object with \"up\" and \"down\" arrays");
  }
  if (!r.begin_object()) return false;
  std::vector<bool> seen(kVariationKeys.size(), false);
  bool more = false;
  std::string_view key;
  while (r.next_key(key, more) && more) {
    const auto index = take_key(r, key, kVariationKeys, seen);
    if (!index) return false;
    if (!read_numbers(r, prefix + "." + std::string(key), *index == 0 ? out.up : out.down)) return false;
  }
  if (r.failed() || !r.end_object()) return false;
  // Tests whether the key was present, not whether the array has elements. An empty "up" passes
  // here and is refused later by the bin count check.
  if (!seen[0]) return r.fail("`" + prefix + "` has no \"up\" array");
  // has_down is true by default, so it must be overwritten for a variation without the key.
  out.has_down = seen[1];
  out.name = name;
  return true;
}

bool read_systematics(Reader& r, std::vector<PrebuiltVariation>& out) {
  Token kind;
  if (!r.peek(kind)) return false;
  if (kind != Token::Object) {
    return r.fail("`systematics` is " + std::string(token_name(kind)) + ", not an object of variations");
  }
  if (!r.begin_object()) return false;
  bool more = false;
  std::string_view key_view;
  while (r.next_key(key_view, more) && more) {
    // Copied because the name is needed while and after the value is read; nothing then depends on
    // how long the reader keeps the view valid.
    std::string name(key_view);
    // Variation names are free text with no table for take_key to search, so duplicates are found
    // by scanning those already read.
    for (const auto& v : out) {
      if (v.name == name) return core::json::detail::fail_duplicate_field(r, "systematics." + name);
    }
    PrebuiltVariation variation;
    if (!read_variation(r, name, variation)) return false;
    out.push_back(std::move(variation));
  }
  return !r.failed() && r.end_object();
}

bool read_members(Reader& r, HistogramFileKind kind, HistogramFile& out) {
  // The two tables are arrays of different sizes and hence of different types; the explicit span
  // gives both branches of the conditional a common type.
  const std::span<const std::string_view> known =
      kind == HistogramFileKind::Sample ? std::span<const std::string_view>(kSampleKeys) : kDataKeys;
  std::vector<bool> seen(known.size(), false);
  if (!r.begin_object()) return false;
  bool more = false;
  std::string_view key;
  while (r.next_key(key, more) && more) {
    const auto index = take_key(r, key, known, seen);
    if (!index) return false;
    const std::string member(key);
    bool ok = false;
    // Index 0 is "nominal" in a sample file and "data" in a data file, so observed counts also end
    // up in out.nominal. The data table has one key, so the other branches run for sample files
    // only.
    if (*index == 0) {
      ok = read_numbers(r, member, out.nominal);
    } else if (*index == 1) {
      ok = read_numbers(r, member, out.stat_uncertainties);
      // The flag keeps an empty array apart from an absent key: "stat_uncertainties": [] sets it,
      // so the list's 0 bins are refused instead of passing for a list not given.
      out.has_stat_uncertainties = true;
    } else {
      ok = read_systematics(r, out.systematics);
      out.has_systematics = true;
    }
    if (!ok) return false;
  }
  return !r.failed() && r.end_object();
}

}  // namespace

std::expected<HistogramFile, std::string> read_histogram_file(std::string_view text,
                                                              const std::filesystem::path& path,
                                                              HistogramFileKind kind) {
  const std::string prefix = "histogram file " + path.string() + ": ";
  Reader r(text);
  HistogramFile out;
  Token top;
  if (r.peek(top) && top != Token::Object) {
    // A file of null, a list or a text holds no histogram; reading it as one
    // would give an empty sample.
    return std::unexpected(prefix + "the top level is " + std::string(token_name(top)) + ", not an object");
  }
  // A failed peek skips the test above and is reported here. The short-circuit order stops at the
  // first failure, so no further reading is tried on a failed reader.
  if (r.failed() || !read_members(r, kind, out) || !r.end_document()) {
    return std::unexpected(prefix + r.error().to_string());
  }
  // A missing key and an empty array both leave nominal empty, so this one test covers both.
  if (out.nominal.empty()) {
    const std::string_view member = kind == HistogramFileKind::Sample ? "nominal" : "data";
    return std::unexpected(prefix + "no \"" + std::string(member) + "\" bins (an array of at least one number)");
  }
  return out;
}

}  // namespace qx::translate::cabinetry
