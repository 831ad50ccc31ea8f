// The strict reading of the specification's tagged unions (the density,
// yield, rate-modifier and constraint records) and of the records they hold
// (a density's training source and systematics): a text must be a YAML
// string (a plain scalar that reads as null, a boolean or a number is
// refused), a list must be a sequence (an empty or null value is refused), a
// count refuses negative integers as invalid values, and every record may
// also be written as a sequence of its field values in declared order (a
// union's sequence starts with its tag). Mapping keys may also be given as
// the non-negative position of a field; a key that names no field either way
// is refused. Internal to spec/.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/yaml/record.hpp"
#include "unbinned/spec/pdf_fields.hpp"

namespace qx::unbinned::spec::detail {

using core::yaml::Node;
using core::yaml::Reader;

bool read_strict_text(Reader& r, const Node& n, std::string& out, std::string_view expected = "a string");
bool read_strict_count(Reader& r, const Node& n, std::uint64_t& out);
// Whether an optional strict value is absent (no value, an empty value or a
// null spelling).
bool strict_none(Reader& r, const Node& n, bool& none);

template <class E, class ReadElement>
bool read_strict_list(Reader& r, const Node& n, std::vector<E>& out, ReadElement&& read_element) {
  out.clear();
  const core::yaml::Sequence* items = n.value.as_sequence();
  if (items == nullptr) return r.invalid_type(n, "a sequence");
  for (std::size_t i = 0; i < items->size(); ++i) {
    const core::yaml::Path path = core::yaml::Path::index(n.path, i);
    out.emplace_back();
    if (!read_element(r, Node{(*items)[i], path}, out.back())) return false;
  }
  return true;
}

// One field of a strictly read record or union variant.
template <class T>
struct StrictField {
  std::string key;
  FieldPresence presence = FieldPresence::Required;
  std::function<bool(Reader&, const Node&, T&)> read;
};

// Reads the fields of T from the entries of a mapping (passing over the key
// `skip`, a union's tag, and refusing any key no field takes) and checks the
// required ones.
template <class T>
bool read_mapping_fields(Reader& r, const Node& node, const std::vector<StrictField<T>>& fields, T& out,
                         std::string_view skip);
// Reads the fields of T from sequence items in declared order; `name` is the
// record's name in length messages ("struct DataSpec", "struct variant
// PdfSpec::Gaussian").
template <class T>
bool read_sequence_fields(Reader& r, const Node& node, std::span<const core::yaml::Value> items,
                          const std::vector<StrictField<T>>& fields, T& out, const std::string& name);

// A record read strictly from a mapping or a sequence of its values.
template <class T>
bool read_strict_record(Reader& r, const Node& node, const std::vector<StrictField<T>>& fields, T& out,
                        const std::string& name) {
  out = T{};
  if (node.value.as_mapping()) return read_mapping_fields(r, node, fields, out, {});
  if (const auto* items = node.value.as_sequence()) return read_sequence_fields(r, node, *items, fields, out, name);
  return r.invalid_type(node, name);
}

// One variant of a tagged union: its accepted tags, its record name in
// length messages, what selecting it sets in T, and its fields.
template <class T>
struct UnionVariant {
  std::vector<std::string> tags;
  std::string name;  // "struct variant PdfSpec::Gaussian"
  std::function<void(T&)> select;
  std::vector<StrictField<T>> fields;
};

// The tag of a union's record: the variant a text or a variant index selects.
struct TagChoice {
  bool ok = false;
  std::size_t variant = 0;
};
TagChoice read_tag(Reader& r, const Node& n, const std::vector<std::string>& tag_names,
                   const std::vector<std::size_t>& tag_variant, std::size_t n_variants);

// A union tagged by its "type" key (or by the first element of the sequence
// form). `expectation` is "internally tagged enum PdfSpec".
template <class T>
bool read_tagged_union(Reader& r, const Node& node, const std::vector<UnionVariant<T>>& variants, T& out,
                       const std::string& expectation);

// ---------------------------------------------------------------- templates

std::string length_message(std::size_t got, const std::string& name, std::size_t fields);
std::string surplus_message(std::size_t got, std::size_t fields);
// The field a mapping key names: by exact name, or by a plain non-negative
// integer position; fields.size() for neither.
std::size_t key_field(const core::yaml::Value& key, const std::vector<std::string>& names);

template <class T>
bool read_mapping_fields(Reader& r, const Node& node, const std::vector<StrictField<T>>& fields, T& out,
                         std::string_view skip) {
  std::vector<std::string> names;
  for (const auto& f : fields) names.push_back(f.key);
  std::vector<bool> seen(fields.size(), false);
  for (const core::yaml::MappingEntry& e : *node.value.as_mapping()) {
    if (e.key.as_sequence() || e.key.as_mapping()) return r.invalid_type(Node{e.key, node.path}, "field identifier");
    if (!skip.empty() && e.key.scalar_text() == skip) continue;
    const std::size_t k = key_field(e.key, names);
    if (k >= fields.size()) {
      if (skip.empty()) return core::yaml::detail::fail_unknown_key(r, node, e.key, names);
      std::vector<std::string> known{std::string(skip)};
      known.insert(known.end(), names.begin(), names.end());
      return core::yaml::detail::fail_unknown_key(r, node, e.key, known);
    }
    if (seen[k]) return r.fail(node, "duplicate field `" + fields[k].key + "`");
    seen[k] = true;
    const core::yaml::Path path = core::yaml::Path::key(node.path, e.key.scalar_text());
    if (!fields[k].read(r, Node{e.value, path}, out)) return false;
  }
  for (std::size_t k = 0; k < fields.size(); ++k) {
    if (!seen[k] && fields[k].presence == FieldPresence::Required) {
      return r.fail(node, "missing field `" + fields[k].key + "`");
    }
  }
  return true;
}

template <class T>
bool read_sequence_fields(Reader& r, const Node& node, std::span<const core::yaml::Value> items,
                          const std::vector<StrictField<T>>& fields, T& out, const std::string& name) {
  for (std::size_t k = 0; k < fields.size(); ++k) {
    if (k >= items.size()) {
      if (fields[k].presence == FieldPresence::Required) return r.fail(node, length_message(k, name, fields.size()));
      continue;
    }
    const core::yaml::Path path = core::yaml::Path::index(node.path, k);
    if (!fields[k].read(r, Node{items[k], path}, out)) return false;
  }
  if (items.size() > fields.size()) return r.fail(node, surplus_message(items.size(), fields.size()));
  return true;
}

template <class T>
bool read_tagged_union(Reader& r, const Node& node, const std::vector<UnionVariant<T>>& variants, T& out,
                       const std::string& expectation) {
  std::vector<std::string> tag_names;
  std::vector<std::size_t> tag_variant;
  for (std::size_t v = 0; v < variants.size(); ++v) {
    for (const std::string& t : variants[v].tags) {
      tag_names.push_back(t);
      tag_variant.push_back(v);
    }
  }
  out = T{};
  if (const core::yaml::Mapping* entries = node.value.as_mapping()) {
    std::optional<std::size_t> chosen;
    for (const core::yaml::MappingEntry& e : *entries) {
      if (e.key.as_sequence() || e.key.as_mapping() || e.key.scalar_text() != "type") continue;
      if (chosen) return r.fail(node, "duplicate field `type`");
      const core::yaml::Path path = core::yaml::Path::key(node.path, "type");
      const TagChoice tag = read_tag(r, Node{e.value, path}, tag_names, tag_variant, variants.size());
      if (!tag.ok) return false;
      chosen = tag.variant;
    }
    if (!chosen) {
      // A misspelt tag ("typ") is named as the key it is, not as the tag
      // that is then missing.
      std::vector<std::string> known{"type"};
      for (const UnionVariant<T>& v : variants) {
        for (const StrictField<T>& f : v.fields) {
          if (std::find(known.begin(), known.end(), f.key) == known.end()) known.push_back(f.key);
        }
      }
      for (const core::yaml::MappingEntry& e : *entries) {
        if (e.key.as_sequence() || e.key.as_mapping()) continue;
        if (key_field(e.key, known) == known.size()) return core::yaml::detail::fail_unknown_key(r, node, e.key, known);
      }
      return r.fail(node, "missing field `type`");
    }
    const UnionVariant<T>& variant = variants[*chosen];
    variant.select(out);
    return read_mapping_fields(r, node, variant.fields, out, "type");
  }
  if (const core::yaml::Sequence* items = node.value.as_sequence()) {
    if (items->empty()) return r.fail(node, "missing field `type`");
    const core::yaml::Path path = core::yaml::Path::index(node.path, 0);
    const TagChoice tag = read_tag(r, Node{items->front(), path}, tag_names, tag_variant, variants.size());
    if (!tag.ok) return false;
    const UnionVariant<T>& variant = variants[tag.variant];
    variant.select(out);
    return read_sequence_fields(r, node, std::span<const core::yaml::Value>(*items).subspan(1), variant.fields, out,
                                variant.name);
  }
  return r.invalid_type(node, expectation);
}

}  // namespace qx::unbinned::spec::detail
