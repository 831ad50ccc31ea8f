// The non-template parts of the strict readers: scalar kinds, tags, keys
// and the length messages.
#include "unbinned/spec/strict_reader.hpp"

#include "core/json/enums.hpp"

namespace qx::unbinned::spec::detail {

namespace yaml = core::yaml;

namespace {

// A plain scalar that YAML reads as null, a boolean or a number.
bool plain_non_string(const yaml::Value& v) {
  // A quoted scalar is text whatever it spells, so only plain ones go on to the tests: plain 12
  // counts as a number, "12" in quotes as a string.
  if (!v.is_plain_scalar()) return false;
  const std::string& t = v.scalar_text();
  return t.empty() || yaml::is_null_text(t) || yaml::parse_bool_text(t) || yaml::parse_unsigned_text(t) ||
         yaml::parse_negative_text(t) || yaml::parse_float_text(t);
}

}  // namespace

// `out` is written only once every check has passed, so a refused node leaves it as it was.
bool read_strict_text(Reader& r, const Node& n, std::string& out, std::string_view expected) {
  if (n.at_end()) return r.end_of_input();
  if (n.value.as_sequence() || n.value.as_mapping() || plain_non_string(n.value)) return r.invalid_type(n, expected);
  out = n.value.scalar_text();
  return true;
}

// Only a plain negative integer is caught here, so that -3 is reported as an invalid value; all
// other input, quoted "-3" included, is left to read_usize.
bool read_strict_count(Reader& r, const Node& n, std::uint64_t& out) {
  if (n.value.is_plain_scalar()) {
    if (auto negative = yaml::parse_negative_text(n.value.scalar_text())) {
      return r.fail(n, "invalid value: integer `" + std::to_string(*negative) + "`, expected usize");
    }
  }
  return yaml::read_usize(r, n, out);
}

bool strict_none(Reader& r, const Node& n, bool& none) { return yaml::optional_is_none(r, n, none); }

// `tag_names` and `tag_variant` run in parallel, and several tags may share a variant. An integer
// tag selects the variant directly, so its limit is `n_variants`, not the number of tags.
TagChoice read_tag(Reader& r, const Node& n, const std::vector<std::string>& tag_names,
                   const std::vector<std::size_t>& tag_variant, std::size_t n_variants) {
  const yaml::Value& v = n.value;
  if (v.is_plain_scalar()) {
    // This has to come before read_strict_text, which refuses a plain number.
    if (auto index = yaml::parse_unsigned_text(v.scalar_text())) {
      if (*index >= n_variants) {
        r.fail(n, "invalid value: integer `" + std::to_string(*index) + "`, expected variant index 0 <= i < " +
                      std::to_string(n_variants));
        return {};
      }
      return {true, static_cast<std::size_t>(*index)};
    }
  }
  std::string text;
  if (!read_strict_text(r, n, text, "variant identifier")) return {};
  for (std::size_t i = 0; i < tag_names.size(); ++i) {
    if (tag_names[i] == text) return {true, tag_variant[i]};
  }
  r.fail(n, core::json::detail::unknown_variant_message(text, tag_names));
  return {};
}

std::string length_message(std::size_t got, const std::string& name, std::size_t fields) {
  return "invalid length " + std::to_string(got) + ", expected " + name + " with " + std::to_string(fields) +
         (fields == 1 ? " element" : " elements");
}

// For a union both counts leave out the leading tag, since read_tagged_union passes on only the
// items after it.
std::string surplus_message(std::size_t got, std::size_t fields) {
  return "invalid length " + std::to_string(got) + ", expected " + std::to_string(fields) +
         (fields == 1 ? " element in sequence" : " elements in sequence");
}

// The key must be a scalar; callers sort out sequences and mappings first.
std::size_t key_field(const yaml::Value& key, const std::vector<std::string>& names) {
  const std::string& text = key.scalar_text();
  if (key.is_plain_scalar()) {
    if (auto position = yaml::parse_unsigned_text(text)) {
      // A plain integer is judged by position alone: with three names, 2 gives the last field and
      // 3 gives names.size(), no field. Comparing before the cast keeps a huge value from being
      // narrowed into range.
      return *position < names.size() ? static_cast<std::size_t>(*position) : names.size();
    }
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return i;
  }
  return names.size();
}

}  // namespace qx::unbinned::spec::detail
