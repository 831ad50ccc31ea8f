// Reading one element of a HistFactory document; see xml_element.hpp.
#include "translate/histfactory/xml_element.hpp"

#include <algorithm>
#include <cmath>

#include "core/unicode_space.hpp"
#include "translate/histfactory/xml_load.hpp"
#include "translate/histfactory/xml_schema.hpp"
#include "translate/histfactory/xml_values.hpp"

namespace qx::translate::histfactory {

using core::CoreError;
using core::CoreResult;
using core::fail;

// The rule is looked up by the name without its namespace prefix. rule_ may be null, which
// finish() allows for.
ElementReader::ElementReader(const XmlDocument& document, pugi::xml_node element)
    : document_(document), element_(element), rule_(histfactory_schema().element(local_name(element.name()))) {}

// Matches on the name without its prefix, so `a:Name` answers to "Name"; the first match in
// document order wins.
pugi::xml_attribute ElementReader::find(std::string_view attribute) {
  // Noted before the search, so asking for an absent attribute counts as a read too. That is
  // harmless, since finish() looks only at attributes that are present.
  read_.emplace_back(attribute);
  for (const auto& attr : element_.attributes()) {
    if (local_name(attr.name()) == attribute) return attr;
  }
  return {};
}

std::optional<std::string> ElementReader::text(std::string_view attribute) {
  const auto attr = find(attribute);
  if (!attr) return std::nullopt;
  return std::string(attr.value());
}

// Absent and empty give separate errors; text() alone would let an empty value through.
CoreResult<std::string> ElementReader::name(std::string_view attribute) {
  auto value = text(attribute);
  if (!value) return fail(error("missing attribute '" + std::string(attribute) + "'"));
  if (value->empty()) return fail(error("attribute " + std::string(attribute) + "=\"\" names nothing"));
  return std::move(*value);
}

CoreResult<std::optional<double>> ElementReader::number(std::string_view attribute, Sign sign,
                                                        std::string_view meaning) {
  const auto attr = find(attribute);
  if (!attr) return std::optional<double>{};
  const std::string shown = "attribute " + std::string(attribute) + "=" + shown_value(attr.value());
  const auto value = parse_attribute_number(attr.value());
  if (!value) return fail(error(shown + " is not a number (" + value.error() + ")"));
  // The workspace writes a non-finite number as null, which no reader takes
  // back, so inf and nan (and values beyond the double range) are refused.
  if (!std::isfinite(*value)) return fail(error(shown + " must be a finite number"));
  // With the meaning "a relative uncertainty", a value of -0.1 ends in `="-0.1" must not be
  // negative (a relative uncertainty)`.
  const std::string why = meaning.empty() ? std::string() : " (" + std::string(meaning) + ")";
  // Zero passes here, -0.0 included, while Sign::Positive below refuses both.
  if (sign == Sign::NotNegative && *value < 0.0) return fail(error(shown + " must not be negative" + why));
  if (sign == Sign::Positive && !(*value > 0.0)) return fail(error(shown + " must be greater than 0" + why));
  return std::optional<double>{*value};
}

CoreResult<std::optional<bool>> ElementReader::boolean(std::string_view attribute) {
  const auto attr = find(attribute);
  if (!attr) return std::optional<bool>{};
  const auto value = parse_bool_text(attr.value());
  if (!value) {
    return fail(error("attribute " + std::string(attribute) + "=" + shown_value(attr.value()) +
                      " is not a boolean (True or False)"));
  }
  return std::optional<bool>{*value};
}

// Joins adjacent text and CDATA nodes, so `mu <![CDATA[sig]]>` gives "mu sig". The load flags keep
// comments and processing instructions as nodes, which is why they end the loop.
std::optional<std::string> ElementReader::content() const {
  std::optional<std::string> out;
  for (const auto& child : element_.children()) {
    if (child.type() != pugi::node_pcdata && child.type() != pugi::node_cdata) break;
    // Created at the first text node, even an empty one, so an empty CDATA section gives an empty
    // string rather than none.
    if (!out) out.emplace();
    out->append(child.value());
  }
  return out;
}

std::vector<std::string> ElementReader::name_list() const {
  const auto text = content();
  return text ? core::split_unicode_space(*text) : std::vector<std::string>{};
}

CoreError ElementReader::error(std::string_view rule) const { return document_.error_at(element_, rule); }

// Call this after the last read: an attribute still to be read would be reported as a fault.
CoreResult<void> ElementReader::finish() const {
  for (const auto& attr : element_.attributes()) {
    const std::string_view name = local_name(attr.name());
    // Tested on the full name, because local_name() turns `xmlns:a` into "a" and the declaration
    // would look like an ordinary attribute.
    if (std::string_view(attr.name()) == "xmlns" || std::string_view(attr.name()).starts_with("xmlns:")) continue;
    if (std::find(read_.begin(), read_.end(), name) != read_.end()) continue;
    // Without a rule for the element, no unread attribute can be excused.
    const AttributeRule* known = rule_ != nullptr ? rule_->attribute(name) : nullptr;
    if (known != nullptr && known->without_effect) continue;
    return fail(error("attribute `" + std::string(name) + "` is known but not read; this is a fault of the reader"));
  }
  return {};
}

}  // namespace qx::translate::histfactory
