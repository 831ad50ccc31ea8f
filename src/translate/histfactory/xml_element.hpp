// Reading one element of a HistFactory document that has passed the schema
// check (xml_schema.hpp): its attributes as text, names, numbers and
// booleans read whole, and its text. The reader notes every attribute it
// reads; finish() then refuses any attribute present that nothing read and
// the rules do not mark as without effect, so that no attribute the rules
// know can pass unread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "core/error.hpp"

namespace qx::translate::histfactory {

class XmlDocument;
struct ElementRule;

class ElementReader {
 public:
  // `document` must outlive the reader; `element` is one of its nodes.
  ElementReader(const XmlDocument& document, pugi::xml_node element);

  // The attribute's value as written, or none when absent.
  std::optional<std::string> text(std::string_view attribute);
  // The attribute's value, which must not be empty.
  core::CoreResult<std::string> name(std::string_view attribute = "Name");

  enum class Sign { Any, NotNegative, Positive };
  // The attribute's value as a finite number (XML white space around it
  // allowed), or none when absent. `meaning` says why a sign rule holds
  // ("a relative uncertainty").
  core::CoreResult<std::optional<double>> number(std::string_view attribute, Sign sign = Sign::Any,
                                                 std::string_view meaning = {});
  // The attribute's value as true or false, or none when absent.
  core::CoreResult<std::optional<bool>> boolean(std::string_view attribute);

  // The element's character data before any child, comment or processing
  // instruction (the schema refuses text after those); none without any.
  std::optional<std::string> content() const;
  // content() split at runs of Unicode white space.
  std::vector<std::string> name_list() const;

  // The error of a rule broken by this element.
  core::CoreError error(std::string_view rule) const;
  // Fails when an attribute present was neither read nor marked as without
  // effect by the rules: a fault of the reader, reported as such.
  core::CoreResult<void> finish() const;

  const pugi::xml_node& node() const { return element_; }

 private:
  pugi::xml_attribute find(std::string_view attribute);

  const XmlDocument& document_;
  pugi::xml_node element_;
  const ElementRule* rule_;
  std::vector<std::string> read_;
};

}  // namespace qx::translate::histfactory
