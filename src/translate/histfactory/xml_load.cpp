// Reading and parsing one HistFactory document; see xml_load.hpp.
#include "translate/histfactory/xml_load.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <utility>

#include "core/terminal_text.hpp"
#include "core/unicode_space.hpp"

namespace qx::translate::histfactory {

namespace {

using core::CoreError;
using core::CoreResult;
using core::fail;

// Why the parsed document is not a well-formed document of one root element
// without a document type declaration; empty when it is.
std::string document_shape_problem(const pugi::xml_document& doc) {
  int elements = 0;
  for (const auto& node : doc.children()) {
    switch (node.type()) {
      case pugi::node_element:
        ++elements;
        break;
      case pugi::node_doctype:
        return "document type declarations are not allowed";
      case pugi::node_pcdata:
      case pugi::node_cdata:
        if (!core::trim_unicode_lenient(node.value()).empty()) return "text outside the root element";
        break;
      default:
        break;
    }
  }
  if (elements > 1) return "more than one root element";
  return {};
}

// The position of the first byte before the root element that is not part
// of the prolog (white space, XML declaration, comments, processing
// instructions, a document type declaration), or npos. The XML reader drops
// such text silently; a document type declaration cut short by the line
// filter leaves exactly that.
std::size_t stray_prolog_text(std::string_view text) {
  std::size_t i = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    const std::string_view rest = text.substr(i);
    std::string_view close;
    if (rest.starts_with("<?")) {
      close = "?>";
    } else if (rest.starts_with("<!--")) {
      close = "-->";
    } else {
      // The root element, a declaration the reader itself reports, or stray text.
      return c == '<' ? std::string_view::npos : i;
    }
    const std::size_t end = text.find(close, i + 2);
    if (end == std::string_view::npos) return std::string_view::npos;  // the reader reports it
    i = end + close.size();
  }
  return std::string_view::npos;
}

bool is_xml_char(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// The length of the character reference that starts at `text` ("&#...;")
// when it names a character XML allows, else 0. The XML reader turns any
// number into bytes: "&#0;" would cut a name short and a number beyond
// U+10FFFF would give bytes that are not UTF-8.
std::size_t valid_character_reference(std::string_view text) {
  std::size_t i = 2;
  const bool hex = i < text.size() && text[i] == 'x';
  if (hex) ++i;
  const std::size_t digits_start = i;
  std::uint32_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int digit = -1;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (hex && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    if (digit < 0) break;
    // Saturate above the Unicode range instead of wrapping.
    value = std::min<std::uint32_t>(value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit), 0x110000);
  }
  if (i == digits_start || i >= text.size() || text[i] != ';' || !is_xml_char(value)) return 0;
  return i + 1;
}

// Where a comment, CDATA section or processing instruction opening at `i`
// ends (the offset after its close), npos for one left open, or 0 when none
// opens there.
std::size_t literal_end(std::string_view text, std::size_t i) {
  static constexpr std::pair<std::string_view, std::string_view> kLiteral[] = {
      {"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}};
  const std::string_view rest = text.substr(i);
  for (const auto& [open, close] : kLiteral) {
    if (rest.starts_with(open)) {
      const std::size_t end = text.find(close, i + open.size());
      return end == std::string_view::npos ? std::string_view::npos : end + close.size();
    }
  }
  return 0;
}

// The offset of the first character reference outside comments, CDATA
// sections and processing instructions that does not name an allowed
// character, or npos.
std::size_t invalid_character_reference(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t next = text.find_first_of("<&", i);
    if (next == std::string_view::npos) break;
    i = next;
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("&#")) {
      const std::size_t n = valid_character_reference(rest);
      if (n == 0) return i;
      i += n;
      continue;
    }
    const std::size_t end = literal_end(text, i);
    if (end == std::string_view::npos) return std::string_view::npos;  // the reader reports it
    i = end == 0 ? i + 1 : end;
  }
  return std::string_view::npos;
}

// The first entity declaration or reference to an entity other than the
// five XML predefines, outside comments, CDATA sections and processing
// instructions: its offset and what it is, or none. The reader does not
// expand declared entities, so a reference would be read as its own
// literal text ("&xxe;" for a parameter of interest); such a document is
// refused instead.
std::optional<std::pair<std::size_t, std::string>> entity_problem(std::string_view text) {
  static constexpr std::string_view kPredefined[] = {"amp", "lt", "gt", "quot", "apos"};
  constexpr std::size_t kShownName = 64;
  const auto shown = [](std::string_view name) {
    std::string out = core::escape_control_characters(name.substr(0, kShownName));
    if (name.size() > kShownName) out += "...";
    return out;
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t next = text.find_first_of("<&", i);
    if (next == std::string_view::npos) break;
    i = next;
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("<!ENTITY")) {
      std::string_view name = rest.substr(8);
      while (!name.empty() && (name.front() == ' ' || name.front() == '\t' || name.front() == '\n' ||
                               name.front() == '\r' || name.front() == '%')) {
        name.remove_prefix(1);
      }
      name = name.substr(0, std::min(name.find_first_of(" \t\r\n\"'>"), name.size()));
      return std::pair{i, "declares the entity '" + shown(name) + "'"};
    }
    if (rest.starts_with("&") && !rest.starts_with("&#")) {
      const std::size_t semicolon = rest.find(';');
      const std::size_t stop = rest.find_first_of(" \t\r\n<&\"'", 1);
      if (semicolon != std::string_view::npos && (stop == std::string_view::npos || semicolon < stop)) {
        const std::string_view name = rest.substr(1, semicolon - 1);
        if (std::find(std::begin(kPredefined), std::end(kPredefined), name) == std::end(kPredefined)) {
          return std::pair{i, "refers to the entity '&" + shown(name) + ";', which is not one of XML's own (&amp; "
                              "&lt; &gt; &quot; &apos;)"};
        }
      }
      ++i;
      continue;
    }
    const std::size_t end = literal_end(text, i);
    if (end == std::string_view::npos) return std::nullopt;  // the reader reports it
    i = end == 0 ? i + 1 : end;
  }
  return std::nullopt;
}


}  // namespace

FilteredText filter_doctype_lines(std::string_view text) {
  FilteredText out;
  out.text.reserve(text.size());
  std::size_t start = 0;
  std::size_t number = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A final line ending at the end of the text adds no empty line after it.
    if (end == std::string_view::npos && line.empty()) break;
    ++number;
    std::string_view rest = line;
    while (const std::size_t n = core::leading_space_length(rest)) rest.remove_prefix(n);
    if (!rest.starts_with("<!DOCTYPE")) {
      if (!out.line_numbers.empty()) out.text.push_back('\n');
      out.text.append(line);
      out.line_numbers.push_back(number);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

std::string_view local_name(const char* qualified) {
  std::string_view name(qualified);
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string shown_value(std::string_view value) {
  constexpr std::size_t kShown = 64;
  std::string out = "\"" + core::escape_control_characters(value.substr(0, kShown));
  if (value.size() > kShown) out += "...";
  return out + "\"";
}

std::string element_path(const pugi::xml_node& node) {
  std::vector<pugi::xml_node> chain;
  for (pugi::xml_node n = node; n && n.type() == pugi::node_element; n = n.parent()) chain.push_back(n);
  std::string out;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!out.empty()) out += "/";
    out += "<" + std::string(local_name(it->name()));
    for (const auto& attr : it->attributes()) {
      if (local_name(attr.name()) == "Name") {
        out += " Name=" + shown_value(attr.value());
        break;
      }
    }
    out += ">";
  }
  return out;
}

CoreResult<void> XmlDocument::load(const std::filesystem::path& path, core::ReadSource source) {
  path_ = path;
  auto text = core::read_file_text(path, core::kMaxDocumentBytes, source);
  if (!text) return fail(CoreError::xml("reading " + path.string() + ": " + text.error().payload_text()));
  text_ = filter_doctype_lines(*text);
  const std::string& prepared = text_.text;
  if (const auto entity = entity_problem(prepared)) {
    return fail(CoreError::xml("parsing " + path.string() + ": the document " + entity->second + " at " +
                               position(static_cast<std::ptrdiff_t>(entity->first)) +
                               "; entities are not expanded, so it is refused"));
  }
  if (const std::size_t stray = stray_prolog_text(prepared); stray != std::string_view::npos) {
    return fail(CoreError::xml("parsing " + path.string() + ": unexpected text before the root element at " +
                               position(static_cast<std::ptrdiff_t>(stray))));
  }
  if (const std::size_t bad = invalid_character_reference(prepared); bad != std::string_view::npos) {
    // Quote the reference itself: "&#", its digits and the ";" if any.
    const std::string_view from = std::string_view(prepared).substr(bad);
    std::size_t len = 2;
    while (len < from.size() && len < 24 && std::isxdigit(static_cast<unsigned char>(from[len])) != 0) ++len;
    if (len < from.size() && from[len] == 'x' && len == 2) {
      ++len;
      while (len < from.size() && len < 24 && std::isxdigit(static_cast<unsigned char>(from[len])) != 0) ++len;
    }
    if (len < from.size() && from[len] == ';') ++len;
    return fail(CoreError::xml("parsing " + path.string() + ": the character reference '" +
                               std::string(from.substr(0, len)) + "' at " +
                               position(static_cast<std::ptrdiff_t>(bad)) + " does not name a character XML allows"));
  }
  constexpr unsigned kFlags =
      pugi::parse_default | pugi::parse_comments | pugi::parse_pi | pugi::parse_ws_pcdata | pugi::parse_doctype;
  const auto result = tree_.load_buffer(prepared.data(), prepared.size(), kFlags, pugi::encoding_utf8);
  if (!result) {
    return fail(
        CoreError::xml("parsing " + path.string() + ": " + result.description() + " at " + position(result.offset)));
  }
  if (const std::string problem = document_shape_problem(tree_); !problem.empty()) {
    return fail(CoreError::xml("parsing " + path.string() + ": " + problem));
  }
  return {};
}

std::string XmlDocument::position(std::ptrdiff_t offset) const {
  const std::string& text = text_.text;
  std::size_t line = 1;
  std::size_t column = 1;
  const auto end = static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, offset));
  for (std::size_t i = 0; i < end && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  if (line <= text_.line_numbers.size()) line = text_.line_numbers[line - 1];
  return "line " + std::to_string(line) + " column " + std::to_string(column);
}

std::size_t XmlDocument::line_of(const pugi::xml_node& node) const {
  const std::ptrdiff_t offset = node.offset_debug();
  if (offset < 0) return 0;
  const std::string& text = text_.text;
  const auto end = std::min(static_cast<std::size_t>(offset), text.size());
  const auto line = static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end), '\n')) + 1;
  return line <= text_.line_numbers.size() ? text_.line_numbers[line - 1] : line;
}

CoreError XmlDocument::error_at(const pugi::xml_node& node, std::string_view rule) const {
  std::string where = path_.string();
  if (const std::size_t line = line_of(node); line > 0) where += ", line " + std::to_string(line);
  return CoreError::xml(where + ", " + element_path(node) + ": " + std::string(rule));
}

}  // namespace qx::translate::histfactory
