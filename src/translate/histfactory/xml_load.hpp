// One HistFactory document read and parsed: the file's text with its
// document type line dropped, the element tree, and the way back from a
// place in the tree to the line of the file as written. Shared by the
// combination and channel readers; nothing here knows either kind.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "core/error.hpp"
#include "core/files.hpp"

namespace qx::translate::histfactory {

// The text with every line dropped whose content, after leading white
// space, begins with "<!DOCTYPE" (lines end at "\n", one "\r" before it
// removed, and are joined again with "\n"), and for each line kept its
// number in the original text, counted from 1.
struct FilteredText {
  std::string text;
  std::vector<std::size_t> line_numbers;
};
FilteredText filter_doctype_lines(std::string_view text);

// A parsed document. Not copyable: the nodes point into `tree`.
class XmlDocument {
 public:
  XmlDocument() = default;
  XmlDocument(const XmlDocument&) = delete;
  XmlDocument& operator=(const XmlDocument&) = delete;

  // Reads and parses `path`. Fails with CoreError::Xml "reading {}: {}" or
  // "parsing {}: {}"; refuses entities other than XML's own, character
  // references to characters XML does not allow, text before the root
  // element, a document type declaration the line filter left, and more
  // than one root element.
  core::CoreResult<void> load(const std::filesystem::path& path, core::ReadSource source);

  const std::filesystem::path& path() const { return path_; }
  pugi::xml_node root() const { return tree_.document_element(); }

  // "line L column C" of a byte offset of the parsed text, in the file as
  // written.
  std::string position(std::ptrdiff_t offset) const;
  // The line of the file as written on which `node` starts (0 when unknown).
  std::size_t line_of(const pugi::xml_node& node) const;

  // "{path}, line L, <Channel Name="SR">/<Sample Name="sig">: {rule}": the
  // message of a rule broken at `node`.
  core::CoreError error_at(const pugi::xml_node& node, std::string_view rule) const;

 private:
  std::filesystem::path path_;
  FilteredText text_;
  pugi::xml_document tree_;
};

// The local name of an element or attribute (the part after a prefix).
std::string_view local_name(const char* qualified);

// A value from a document for a message: in double quotes, control
// characters escaped, cut after 64 bytes.
std::string shown_value(std::string_view value);

// "<Channel Name="SR">/<Sample Name="sig">": the elements from the root down
// to `node`, each with its Name where it has one.
std::string element_path(const pugi::xml_node& node);

}  // namespace qx::translate::histfactory
