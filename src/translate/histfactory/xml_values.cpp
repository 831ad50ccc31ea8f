// Value rules of HistFactory XML; see xml_values.hpp.
#include "translate/histfactory/xml_values.hpp"

#include "core/float_literal.hpp"

namespace qx::translate::histfactory {

namespace {

// Maps A to Z only, whatever the locale; bytes of multi-byte characters come back unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // The size test comes first because the loop indexes both views by the length of a.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The result is a view into the caller's text, so it lives no longer than that text. Input of
// white space alone gives an empty view.
std::string_view trim_xml_space(std::string_view text) {
  while (!text.empty() && is_xml_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_xml_space(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<double> parse_number_text(std::string_view text) {
  // Nothing is trimmed here, so " 1" gives none where parse_attribute_number accepts it. The
  // parser's reason is dropped.
  const auto value = core::parse_float_literal(text);
  if (!value) return std::nullopt;
  return *value;
}

std::expected<double, std::string> parse_attribute_number(std::string_view text) {
  return core::parse_float_literal(trim_xml_space(text));
}

std::optional<bool> parse_bool_text(std::string_view text) {
  // Only the ends are trimmed; white space inside the word stays and makes the match fail.
  const std::string_view word = trim_xml_space(text);
  if (equals_ignoring_ascii_case(word, "true")) return true;
  if (equals_ignoring_ascii_case(word, "false")) return false;
  return std::nullopt;
}

bool spells_lumi(std::string_view name) { return equals_ignoring_ascii_case(name, "lumi"); }

}  // namespace qx::translate::histfactory
