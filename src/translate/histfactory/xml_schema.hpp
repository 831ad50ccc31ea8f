// What a HistFactory document may hold: the document type definition
// written beside every export (schema_dtd.hpp), read once into rules, with
// the reader's own additions and the names it accepts without effect listed
// in one place (xml_schema.cpp) and nowhere else. A document is checked
// against these rules before anything is read from it, so that an element
// or attribute the reader does not know, a required attribute left out, an
// element given more often than it may be, or text where none belongs is
// refused, never skipped; so is a file attribute (InputFile and the like)
// that names no file, or a histogram attribute (HistoName and the like, a
// StatError's aside) that names no histogram.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace qx::translate::histfactory {

class XmlDocument;

inline constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

// A child element an element may hold, and how often.
struct ChildRule {
  std::string name;
  std::size_t min = 0;
  std::size_t max = kUnbounded;
};

struct AttributeRule {
  std::string name;
  bool required = false;
  bool without_effect = false;  // known, read by nothing: it changes no model
};

struct ElementRule {
  std::string name;
  bool text = false;  // character data is part of the element's content
  std::vector<ChildRule> children;
  std::vector<AttributeRule> attributes;  // in the order the DTD declares them

  const ChildRule* child(std::string_view name) const;
  const AttributeRule* attribute(std::string_view name) const;
};

class XmlSchema {
 public:
  const ElementRule* element(std::string_view name) const;
  const std::vector<ElementRule>& elements() const { return elements_; }
  void add(ElementRule rule) { elements_.push_back(std::move(rule)); }

 private:
  std::vector<ElementRule> elements_;
};

// The rules of a DTD text as far as HistFactory's uses them: element
// declarations with EMPTY, (#PCDATA), sequences and repeated choices, and
// CDATA attributes that are #REQUIRED or #IMPLIED. Fails with the reason for
// anything else.
core::CoreResult<XmlSchema> parse_dtd(std::string_view dtd);

// The rules of HistFactory documents: the exported DTD with the reader's
// additions. Built once, on first use.
const XmlSchema& histfactory_schema();

// Checks the whole document against `schema`, its root element being
// `root_name`. The first rule broken is the error, naming the file, the line
// and the element path, and for an unknown name the nearest known one.
core::CoreResult<void> check_document(const XmlDocument& document, const XmlSchema& schema,
                                      std::string_view root_name);

}  // namespace qx::translate::histfactory
