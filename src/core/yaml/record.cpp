// The non-template parts of the configuration readers: scalar fields, the
// optional and empty-value rules, the entries of a record and the messages;
// see record.hpp.
#include "core/yaml/record.hpp"

#include "core/json/enums.hpp"
#include "core/nearest_name.hpp"
#include "core/yaml/core_schema.hpp"

namespace qx::core::yaml {

namespace {

constexpr std::string_view kBoolTag = "tag:yaml.org,2002:bool";
constexpr std::string_view kIntTag = "tag:yaml.org,2002:int";
constexpr std::string_view kFloatTag = "tag:yaml.org,2002:float";
constexpr std::string_view kNullTag = "tag:yaml.org,2002:null";

// Compares the long form of a tag, so `!!bool` has to arrive here as "tag:yaml.org,2002:bool".
bool has_tag(const Value& v, std::string_view tag) { return v.tag() && *v.tag() == tag; }

// The text a boolean, integer or float reader parses: that of a plain scalar,
// or of a literal block scalar carrying the type's own core-schema tag.
const std::string* typed_scalar_text(const Value& v, std::string_view tag) {
  // A plain scalar passes whatever its tag is. A quoted "true" gives nullptr, which the callers
  // turn into an invalid type failure.
  if (v.is_plain_scalar() || (v.style() == ScalarStyle::Literal && has_tag(v, tag))) return &v.scalar_text();
  return nullptr;
}

// A standard collection tag that is not the collection's own fails; the own
// one and the non-specific "!" are dropped; any other tag is kept.
bool resolve_collection_tag(Reader& r, const Node& node, std::string_view own, Value& out) {
  const auto& tag = node.value.tag();
  if (!tag || *tag == "!") return true;
  if (tag->starts_with(kStandardTagPrefix)) {
    const std::string_view standard = std::string_view(*tag).substr(kStandardTagPrefix.size());
    if (standard == own) return true;
    return r.fail(node,
                  "the tag !!" + std::string(standard) + " does not fit a " + (own == "map" ? "mapping" : "sequence"));
  }
  out.set_tag(*tag);
  return true;
}

// Builds a resolved copy of the subtree, depth first, and stops at the first failure; `out` may
// then be partly filled or untouched.
bool resolve_tree(Reader& r, const Node& node, Value& out) {
  const Value& v = node.value;
  if (node.at_end()) {
    out = Value::null();
    return true;
  }
  if (const Sequence* items = v.as_sequence()) {
    Sequence resolved(items->size());
    for (std::size_t i = 0; i < items->size(); ++i) {
      const Path path = Path::index(node.path, i);
      if (!resolve_tree(r, Node{(*items)[i], path}, resolved[i])) return false;
    }
    out = Value::sequence(std::move(resolved));
    if (!resolve_collection_tag(r, node, "seq", out)) return false;
  } else if (const Mapping* entries = v.as_mapping()) {
    Mapping resolved(entries->size());
    for (std::size_t i = 0; i < entries->size(); ++i) {
      const MappingEntry& e = (*entries)[i];
      // A key has no path segment of its own, so a failure inside it is reported at the path of
      // the mapping, with the key's position.
      if (!resolve_tree(r, Node{e.key, node.path}, resolved[i].key)) return false;
      // The segment views the key text of the loaded tree, not of the resolved copy, whose key may
      // have become a number or null.
      const Path path = Path::key(node.path, e.key.scalar_text());
      if (!resolve_tree(r, Node{e.value, path}, resolved[i].value)) return false;
    }
    out = Value::mapping(std::move(resolved));
    if (!resolve_collection_tag(r, node, "map", out)) return false;
  } else {
    // Whether the scalar is plain is passed along because quoted and block scalars stay strings; a
    // missing tag is passed as an empty view.
    auto resolved = resolve_scalar(v.scalar_text(), v.is_plain_scalar(), v.tag() ? *v.tag() : std::string_view());
    if (!resolved) return r.fail(node, std::move(resolved.error()));
    out = std::move(*resolved);
    // A null, boolean or number also keeps the text it was written with; a string already holds
    // its own.
    if (!out.as_string()) out.set_scalar_text(v.scalar_text());
  }
  // Position and style come last because the branches above replace the whole of `out`.
  out.set_position(v.position());
  out.set_style(v.style());
  return true;
}

}  // namespace

// Style and tag are not looked at, so a plain 007 reads as "007" and a plain ~ as the string "~".
bool read_string(Reader& r, const Node& node, std::string& out, std::string_view expected) {
  if (node.at_end()) return r.end_of_input();
  if (node.value.as_sequence() || node.value.as_mapping()) return r.invalid_type(node, expected);
  out = node.value.scalar_text();
  return true;
}

// A wrong style and an unreadable spelling end in the same type failure, and `out` is then left
// unchanged. The integer and float readers below follow the same pattern.
bool read_bool(Reader& r, const Node& node, bool& out) {
  if (const std::string* text = typed_scalar_text(node.value, kBoolTag)) {
    if (auto b = parse_bool_text(*text)) {
      out = *b;
      return true;
    }
  }
  return r.invalid_type(node, "a boolean");
}

bool read_usize(Reader& r, const Node& node, std::uint64_t& out) {
  if (const std::string* text = typed_scalar_text(node.value, kIntTag)) {
    if (auto u = parse_unsigned_text(*text)) {
      out = *u;
      return true;
    }
  }
  return r.invalid_type(node, "usize");
}

bool read_f64(Reader& r, const Node& node, double& out) {
  if (const std::string* text = typed_scalar_text(node.value, kFloatTag)) {
    if (auto x = parse_float_text(*text)) {
      out = *x;
      return true;
    }
  }
  return r.invalid_type(node, "f64");
}

bool read_any(Reader& r, const Node& node, Value& out) { return resolve_tree(r, node, out); }

// Decides without reading the value itself; when `none` comes back false, the caller reads the
// same node as the inner type.
bool optional_is_none(Reader& r, const Node& node, bool& none) {
  const Value& v = node.value;
  none = false;
  if (node.at_end()) {
    none = true;
    return true;
  }
  // Collections and quoted or block scalars are present values, so a quoted "null" is a string and
  // not none.
  if (!v.is_plain_scalar()) return true;
  const std::string& text = v.scalar_text();
  if (has_tag(v, kNullTag)) {
    // An explicit `!!null` needs a written null spelling: with no text after the tag it fails
    // here, although an untagged empty value can be none.
    if (text.empty() || !is_null_text(text)) {
      return r.fail(node, "invalid value: " + json::describe_string(text) + ", expected null");
    }
    none = true;
    return true;
  }
  // Any other tag makes the value present, so `!!str ~` goes on to the inner reader.
  none = !v.tag() && is_null_text(text);
  return true;
}

namespace detail {

bool read_entries(Reader& r, const Node& node, std::string_view expectation, const KeyTable& table,
                  FieldVisitor on_field, std::uint64_t& seen) {
  // Cleared before the early returns, so that an empty value reports no field as present and
  // Record::read still applies defaults and finds missing required fields.
  seen = 0;
  const Mapping* entries = node.value.as_mapping();
  if (entries == nullptr) {
    if (node.at_end() || node.is_empty_plain()) return true;
    return r.invalid_type(node, expectation);
  }
  for (const MappingEntry& e : *entries) {
    const Value& key = e.key;
    if (key.as_sequence() || key.as_mapping()) return r.invalid_type(Node{key, node.path}, "field identifier");
    const std::string& text = key.scalar_text();
    std::size_t k = 0;
    while (k < table.keys.size() && table.keys[k] != text) ++k;
    if (k == table.keys.size()) return fail_unknown_key(r, node, key, table.keys);
    // Several spellings can share one field index, so a key and its second spelling in the same
    // mapping count as a duplicate.
    const std::size_t index = table.field_of_key[k];
    // The shift stays within 64 bits because Record::add refuses a 65th field.
    const std::uint64_t bit = std::uint64_t{1} << index;
    // This failure carries the path and position of the mapping, and names the field by its first
    // spelling even if another was written.
    if (seen & bit) return r.fail(node, "duplicate field `" + table.field_names[index] + "`");
    seen |= bit;
    // The path shows the spelling found in the document. It lives on this stack frame, so the
    // callback may use it during the call but must not keep it.
    const Path path = Path::key(node.path, text);
    // Fields are read in document order, so a bad value is reported before an unknown or repeated
    // key that follows it, and before any missing field.
    if (!on_field.call(on_field.context, index, Node{e.value, path})) return false;
  }
  return true;
}

bool fail_missing_field(Reader& r, const Node& node, std::string_view key) {
  return r.fail(node, "missing field `" + std::string(key) + "`");
}

bool fail_unknown_key(Reader& r, const Node& node, const Value& key, const std::vector<std::string>& known) {
  const std::vector<std::string_view> names(known.begin(), known.end());
  // The path is extended by the refused key itself: an unknown key b inside a is reported at
  // "a.b", with the position of the key and not of its value.
  const Path path = Path::key(node.path, key.scalar_text());
  return r.fail(Node{key, path}, unknown_name_message("key", key.scalar_text(), names));
}

std::string unknown_variant_message(std::string_view name, const std::vector<std::string>& names) {
  return json::detail::unknown_variant_message(name, names);
}

std::optional<std::string_view> local_tag_name(const Value& v) {
  const auto& tag = v.tag();
  // A lone "!" is too short to name a variant, and long-form standard tags start with "tag:", so
  // both give nullopt; "!gauss" gives "gauss".
  if (!tag || tag->size() < 2 || (*tag)[0] != '!') return std::nullopt;
  return std::string_view(*tag).substr(1);
}

}  // namespace detail

}  // namespace qx::core::yaml
