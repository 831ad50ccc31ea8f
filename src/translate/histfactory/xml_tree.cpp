// The export's element tree; see xml_tree.hpp.
#include "translate/histfactory/xml_tree.hpp"

#include <string_view>

namespace qx::translate::histfactory {

namespace {

// A missing string and an empty one both count as blank. The set takes in form feed and vertical
// tab, so it is wider than the XML white space of is_xml_space.
bool blank(const std::optional<std::string>& s) {
  if (!s) return true;
  for (char c : *s) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
  }
  return true;
}

// ElementTree's escaping: &, < and > everywhere; in attribute values also
// the double quote and the white-space characters a parser would normalise.
std::string escape(std::string_view s, bool attribute) {
  std::string out;
  for (char c : s) {
    switch (c) {
      // Escaping is not idempotent: text that already holds "&lt;" comes out as "&amp;lt;", so
      // callers pass raw values and escape them once.
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += attribute ? "&quot;" : "\""; break;
      case '\r': out += attribute ? "&#13;" : "\r"; break;
      case '\n': out += attribute ? "&#10;" : "\n"; break;
      case '\t': out += attribute ? "&#09;" : "\t"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

void XmlElement::set(const std::string& key, std::string value) {
  for (auto& [k, v] : attributes) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  attributes.emplace_back(key, std::move(value));
}

void indent(XmlElement& e, int level) {
  // Two blanks per level after the line break: level 2 gives a line break and four blanks.
  const std::string i = "\n" + std::string(static_cast<std::size_t>(level) * 2, ' ');
  if (!e.children.empty()) {
    if (blank(e.text)) e.text = i + "  ";
    if (blank(e.tail)) e.tail = i;
    for (XmlElement& child : e.children) indent(child, level + 1);
    if (blank(e.tail)) e.tail = i;
  } else if (level > 0 && blank(e.tail)) {
    e.tail = i;
  }
}

void serialize(const XmlElement& e, std::string& out) {
  out += "<" + e.tag;
  for (const auto& [k, v] : e.attributes) out += " " + k + "=\"" + escape(v, true) + "\"";
  // Text that is set but empty counts as no content, so such an element still takes the short "
  // />" form.
  const bool has_text = e.text && !e.text->empty();
  if (!has_text && e.children.empty()) {
    out += " />";
  } else {
    out += ">";
    if (e.text) out += escape(*e.text, false);
    for (const XmlElement& child : e.children) serialize(child, out);
    out += "</" + e.tag + ">";
  }
  // The tail stands after the end tag and belongs to the parent's content, so it is escaped as
  // text, not as an attribute value.
  if (e.tail) out += escape(*e.tail, false);
}

}  // namespace qx::translate::histfactory
