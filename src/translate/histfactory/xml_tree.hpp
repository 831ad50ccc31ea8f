// The small element tree the HistFactory export builds its documents from,
// indented and serialised the way pyhf's writer (Python's ElementTree) does,
// so that the export's documents match that writer's byte for byte.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qx::translate::histfactory {

struct XmlElement {
  std::string tag{};
  std::vector<std::pair<std::string, std::string>> attributes{};  // in insertion order
  std::optional<std::string> text{};
  std::optional<std::string> tail{};
  std::vector<XmlElement> children{};

  // Sets an attribute; a new one goes last, an existing one keeps its place.
  void set(const std::string& key, std::string value);
};

// The indentation pyhf applies before writing: children one level (two
// blanks) deeper, each element's tail leading to the next sibling's level.
// Text and tails that hold more than white space are kept.
void indent(XmlElement& e, int level = 0);

// Appends the element, its children and its tail to `out`, with
// ElementTree's escaping and its " />" for an element without content.
void serialize(const XmlElement& e, std::string& out);

}  // namespace qx::translate::histfactory
