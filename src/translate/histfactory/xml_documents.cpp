// Reading HistFactory combination and channel documents; see
// xml_documents.hpp. Elements and attributes are found by local name among
// the direct children only; an element's text is its leading character data.
#include "translate/histfactory/xml_documents.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include <pugixml.hpp>

#include "core/files.hpp"
#include "core/number_text.hpp"
#include "core/terminal_text.hpp"
#include "core/unicode_space.hpp"
#include "translate/histfactory/xml_values.hpp"

namespace qx::translate::histfactory {

namespace {

using core::CoreError;
using core::CoreResult;
using core::fail;

std::string_view local_name(const char* qualified) {
  std::string_view name(qualified);
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

pugi::xml_attribute find_attribute(const pugi::xml_node& element, std::string_view name) {
  for (const auto& attr : element.attributes()) {
    if (local_name(attr.name()) == name) return attr;
  }
  return {};
}

std::optional<std::string> attribute_text(const pugi::xml_node& element, std::string_view name) {
  const auto attr = find_attribute(element, name);
  if (!attr) return std::nullopt;
  return std::string(attr.value());
}

std::optional<double> number_attribute(const pugi::xml_node& element, std::string_view name) {
  const auto attr = find_attribute(element, name);
  if (!attr) return std::nullopt;
  return parse_number_text(attr.value());
}

// Where an element sits, for messages: the document and, inside a channel
// document, the sample being read.
struct Where {
  const std::filesystem::path& path;
  std::string sample{};

  std::string describe(std::string_view element, std::string_view name) const {
    std::string out = "<" + std::string(element) + ">";
    if (!name.empty()) out += " '" + std::string(name) + "'";
    if (!sample.empty()) out += " of sample '" + sample + "'";
    return out + " in " + path.string();
  }
};

// A number attribute whose value ends up in the workspace. The workspace
// writes a non-finite number as null, which no reader takes back, so inf and
// nan (and values beyond the double range) are refused here.
CoreResult<std::optional<double>> finite_attribute(const pugi::xml_node& element, std::string_view attribute,
                                                   const Where& where, std::string_view name) {
  const auto value = number_attribute(element, attribute);
  if (value && !std::isfinite(*value)) {
    const auto attr = find_attribute(element, attribute);
    return fail(CoreError::xml(where.describe(local_name(element.name()), name) + ": attribute " +
                               std::string(attribute) + "=\"" + attr.value() + "\" must be a finite number"));
  }
  return value;
}

bool bool_attribute(const pugi::xml_node& element, std::string_view name) {
  const auto attr = find_attribute(element, name);
  return attr && parse_bool_text(attr.value());
}

CoreResult<std::string> required_attribute(const pugi::xml_node& element, std::string_view name) {
  auto text = attribute_text(element, name);
  if (!text) return fail(CoreError::xml("missing attribute '" + std::string(name) + "'"));
  return std::move(*text);
}

// The first direct child element named `name`, or an empty node.
pugi::xml_node first_child(const pugi::xml_node& element, std::string_view name) {
  for (const auto& child : element.children()) {
    if (child.type() == pugi::node_element && local_name(child.name()) == name) return child;
  }
  return {};
}

// The character data before the element's first child element, comment or
// processing instruction; none when there is no such data.
std::optional<std::string> element_text(const pugi::xml_node& element) {
  std::optional<std::string> text;
  for (const auto& child : element.children()) {
    if (child.type() != pugi::node_pcdata && child.type() != pugi::node_cdata) break;
    if (!text) text.emplace();
    text->append(child.value());
  }
  return text;
}

std::vector<std::string> name_list(const pugi::xml_node& element) {
  const auto text = element_text(element);
  return text ? core::split_unicode_space(*text) : std::vector<std::string>{};
}

std::string line_column(std::string_view text, std::ptrdiff_t offset) {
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
  return "line " + std::to_string(line) + " column " + std::to_string(column);
}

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

// Steps 1 to 4 of reading a document: text, line filter, parse, root.
CoreResult<pugi::xml_node> load_root(const std::filesystem::path& path, pugi::xml_document& doc,
                                     core::ReadSource source) {
  auto text = core::read_file_text(path, core::kMaxDocumentBytes, source);
  if (!text) return fail(CoreError::xml("reading " + path.string() + ": " + text.error().payload_text()));
  const std::string prepared = strip_doctype_lines(*text);
  if (const auto entity = entity_problem(prepared)) {
    return fail(CoreError::xml("parsing " + path.string() + ": the document " + entity->second + " at " +
                               line_column(prepared, static_cast<std::ptrdiff_t>(entity->first)) +
                               "; entities are not expanded, so it is refused"));
  }
  if (const std::size_t stray = stray_prolog_text(prepared); stray != std::string_view::npos) {
    return fail(CoreError::xml("parsing " + path.string() + ": unexpected text before the root element at " +
                               line_column(prepared, static_cast<std::ptrdiff_t>(stray))));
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
    return fail(CoreError::xml(
        "parsing " + path.string() + ": the character reference '" + std::string(from.substr(0, len)) + "' at " +
        line_column(prepared, static_cast<std::ptrdiff_t>(bad)) + " does not name a character XML allows"));
  }
  constexpr unsigned kFlags =
      pugi::parse_default | pugi::parse_comments | pugi::parse_pi | pugi::parse_ws_pcdata | pugi::parse_doctype;
  const auto result = doc.load_buffer(prepared.data(), prepared.size(), kFlags, pugi::encoding_utf8);
  if (!result) {
    return fail(CoreError::xml("parsing " + path.string() + ": " + result.description() + " at " +
                               line_column(prepared, result.offset)));
  }
  if (const std::string problem = document_shape_problem(doc); !problem.empty()) {
    return fail(CoreError::xml("parsing " + path.string() + ": " + problem));
  }
  return doc.document_element();
}

CoreResult<XmlParamSetting> parse_param_setting(const pugi::xml_node& element, const Where& where) {
  XmlParamSetting out;
  out.parameters = name_list(element);
  const std::string names = out.parameters.empty() ? std::string() : out.parameters.front();
  auto val = finite_attribute(element, "Val", where, names);
  if (!val) return fail(val.error());
  out.val = *val;
  out.constant = bool_attribute(element, "Const");
  return out;
}

CoreResult<XmlConstraintTerm> parse_constraint_term(const pugi::xml_node& element, const Where& where) {
  XmlConstraintTerm out;
  if (auto type = attribute_text(element, "Type")) out.constraint_type = std::move(*type);
  out.parameters = name_list(element);
  const std::string names = out.parameters.empty() ? std::string() : out.parameters.front();
  auto rel = finite_attribute(element, "RelativeUncertainty", where, names);
  if (!rel) return fail(rel.error());
  out.rel_uncertainty = *rel;
  return out;
}

CoreResult<XmlMeasurement> parse_measurement(const pugi::xml_node& element, const Where& where) {
  XmlMeasurement out;
  if (auto name = attribute_text(element, "Name")) out.name = std::move(*name);
  auto lumi = finite_attribute(element, "LumiRelErr", where, out.name);
  if (!lumi) return fail(lumi.error());
  out.lumi_rel_err = lumi->value_or(0.0);
  auto nominal = finite_attribute(element, "Lumi", where, out.name);
  if (!nominal) return fail(nominal.error());
  out.lumi = nominal->value_or(1.0);
  // The luminosity parameter is constrained around the nominal and bounded
  // at five widths from it; a nominal at or below zero has no such range.
  if (out.lumi_rel_err > 0.0 && !(out.lumi > 0.0)) {
    return fail(CoreError::xml(where.describe("Measurement", out.name) + ": attribute Lumi=\"" +
                               find_attribute(element, "Lumi").value() +
                               "\" must be greater than 0 when LumiRelErr is given"));
  }
  // A measurement without a parameter of interest is refused rather than
  // given "mu": a guessed name either misses the model or silently picks a
  // parameter the export did not mean.
  std::optional<std::string> poi;
  if (const auto element_poi = first_child(element, "POI")) {
    if (const auto text = element_text(element_poi)) poi = std::string(core::trim_unicode_lenient(*text));
  }
  if (!poi || poi->empty()) {
    return fail(
        CoreError::xml(where.describe("Measurement", out.name) + " has no <POI> naming its parameter of interest"));
  }
  out.poi = std::move(*poi);
  for (const auto& child : element.children()) {
    if (child.type() != pugi::node_element) continue;
    const auto name = local_name(child.name());
    if (name == "ParamSetting") {
      auto setting = parse_param_setting(child, where);
      if (!setting) return fail(setting.error());
      out.param_settings.push_back(std::move(*setting));
    }
    if (name == "ConstraintTerm") {
      auto term = parse_constraint_term(child, where);
      if (!term) return fail(term.error());
      out.constraint_terms.push_back(std::move(*term));
    }
  }
  return out;
}

// The selection of the combination's channel inputs: every direct `Input`
// child that has text, trimmed.
std::vector<std::filesystem::path> input_paths(const pugi::xml_node& root) {
  std::vector<std::filesystem::path> out;
  for (const auto& child : root.children()) {
    if (child.type() != pugi::node_element || local_name(child.name()) != "Input") continue;
    if (const auto text = element_text(child)) out.emplace_back(std::string(core::trim_unicode_lenient(*text)));
  }
  return out;
}

CoreResult<XmlModifier> parse_histo_sys(const pugi::xml_node& element) {
  XmlHistoSys out;
  auto name = required_attribute(element, "Name");
  if (!name) return fail(name.error());
  auto high = required_attribute(element, "HistoNameHigh");
  if (!high) return fail(high.error());
  auto low = required_attribute(element, "HistoNameLow");
  if (!low) return fail(low.error());
  out.name = std::move(*name);
  out.histo_name_high = std::move(*high);
  out.histo_name_low = std::move(*low);
  out.histo_path_high = attribute_text(element, "HistoPathHigh");
  out.histo_path_low = attribute_text(element, "HistoPathLow");
  out.input_file_high = attribute_text(element, "InputFileHigh");
  out.input_file_low = attribute_text(element, "InputFileLow");
  return out;
}

// One systematic element of a sample: a record, none for an element that
// gives nothing (an unknown name, a StatError not activated), or a failure.
CoreResult<std::optional<XmlModifier>> parse_modifier(const pugi::xml_node& element, const Where& where) {
  const auto kind = local_name(element.name());
  if (kind == "NormFactor") {
    auto name = required_attribute(element, "Name");
    if (!name) return fail(name.error());
    auto val = finite_attribute(element, "Val", where, *name);
    if (!val) return fail(val.error());
    auto low = finite_attribute(element, "Low", where, *name);
    if (!low) return fail(low.error());
    auto high = finite_attribute(element, "High", where, *name);
    if (!high) return fail(high.error());
    XmlNormFactor nf{std::move(*name), val->value_or(1.0), low->value_or(0.0), high->value_or(10.0)};
    if (nf.low > nf.high) {
      return fail(CoreError::xml(where.describe("NormFactor", nf.name) + ": Low=" + core::format_shortest(nf.low) +
                                 " lies above High=" + core::format_shortest(nf.high) +
                                 "; the bounds must satisfy Low <= High"));
    }
    return XmlModifier{std::move(nf)};
  }
  if (kind == "OverallSys") {
    auto name = required_attribute(element, "Name");
    if (!name) return fail(name.error());
    auto low = finite_attribute(element, "Low", where, *name);
    if (!low) return fail(low.error());
    auto high = finite_attribute(element, "High", where, *name);
    if (!high) return fail(high.error());
    return XmlModifier{XmlOverallSys{std::move(*name), low->value_or(1.0), high->value_or(1.0)}};
  }
  if (kind == "HistoSys") {
    auto histo_sys = parse_histo_sys(element);
    if (!histo_sys) return fail(histo_sys.error());
    return std::optional<XmlModifier>(std::move(*histo_sys));
  }
  if (kind == "ShapeSys") {
    auto name = required_attribute(element, "Name");
    if (!name) return fail(name.error());
    return XmlModifier{XmlShapeSys{std::move(*name), attribute_text(element, "HistoName"),
                                   attribute_text(element, "HistoPath"), attribute_text(element, "InputFile")}};
  }
  if (kind == "ShapeFactor") {
    auto name = required_attribute(element, "Name");
    if (!name) return fail(name.error());
    return XmlModifier{XmlShapeFactor{std::move(*name)}};
  }
  if (kind == "StatError") {
    if (!bool_attribute(element, "Activate")) return std::optional<XmlModifier>{};
    return XmlModifier{XmlStatError{attribute_text(element, "HistoName"), attribute_text(element, "HistoPath"),
                                    attribute_text(element, "InputFile")}};
  }
  return std::optional<XmlModifier>{};
}

CoreResult<XmlSample> parse_sample(const pugi::xml_node& element, const std::filesystem::path& path) {
  XmlSample out;
  auto name = attribute_text(element, "Name");
  if (!name) return fail(CoreError::xml("Sample element missing Name attribute"));
  out.name = std::move(*name);
  auto histo_name = attribute_text(element, "HistoName");
  if (!histo_name) return fail(CoreError::xml("Sample '" + out.name + "' missing HistoName"));
  out.histo_name = std::move(*histo_name);
  out.input_file = attribute_text(element, "InputFile");
  out.histo_path = attribute_text(element, "HistoPath");
  out.normalize_by_theory = bool_attribute(element, "NormalizeByTheory");
  const Where where{path, out.name};
  for (const auto& child : element.children()) {
    if (child.type() != pugi::node_element) continue;
    auto modifier = parse_modifier(child, where);
    if (!modifier) return fail(modifier.error());
    if (*modifier) out.modifiers.push_back(std::move(**modifier));
  }
  return out;
}

}  // namespace

std::string strip_doctype_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool first = true;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A final line ending at the end of the text adds no empty line after it.
    if (end == std::string_view::npos && line.empty()) break;
    std::string_view rest = line;
    while (const std::size_t n = core::leading_space_length(rest)) rest.remove_prefix(n);
    if (!rest.starts_with("<!DOCTYPE")) {
      if (!first) out.push_back('\n');
      out.append(line);
      first = false;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

CoreResult<XmlCombination> parse_combination_xml(const std::filesystem::path& path) {
  pugi::xml_document doc;
  auto root = load_root(path, doc, core::ReadSource::FileOrStream);
  if (!root) return fail(root.error());
  XmlCombination out;
  out.inputs = input_paths(*root);
  std::vector<pugi::xml_node> measurements;
  for (const auto& child : root->children()) {
    if (child.type() == pugi::node_element && local_name(child.name()) == "Measurement") measurements.push_back(child);
  }
  if (out.inputs.empty()) return fail(CoreError::xml("combination.xml has no <Input> elements"));
  if (measurements.empty()) return fail(CoreError::xml("combination.xml has no <Measurement> elements"));

  if (out.inputs.size() > kMaxCombinationInputs) {
    return fail(CoreError::xml("combination " + path.string() + " lists " + std::to_string(out.inputs.size()) +
                               " <Input> elements; at most " + std::to_string(kMaxCombinationInputs) +
                               " channel documents are read"));
  }
  std::set<std::filesystem::path> seen_inputs;
  for (const auto& input : out.inputs) {
    if (!seen_inputs.insert(input.lexically_normal()).second) {
      return fail(CoreError::xml("combination " + path.string() + " lists the channel document '" + input.string() +
                                 "' in more than one <Input>"));
    }
  }
  const Where where{path};
  std::set<std::string> seen_measurements;
  for (const auto& element : measurements) {
    auto measurement = parse_measurement(element, where);
    if (!measurement) return fail(measurement.error());
    if (!seen_measurements.insert(measurement->name).second) {
      return fail(CoreError::xml("combination " + path.string() + " has more than one <Measurement> named '" +
                                 measurement->name + "'"));
    }
    out.measurements.push_back(std::move(*measurement));
  }
  return out;
}

CoreResult<XmlChannel> parse_channel_xml(const std::filesystem::path& path) {
  pugi::xml_document doc;
  // Channel documents are named inside the combination: regular files only.
  auto root_result = load_root(path, doc, core::ReadSource::RegularFileOnly);
  if (!root_result) return fail(root_result.error());
  const pugi::xml_node root = *root_result;
  XmlChannel out;
  auto name = attribute_text(root, "Name");
  if (!name) return fail(CoreError::xml("Channel element missing Name attribute"));
  out.name = std::move(*name);
  out.input_file = attribute_text(root, "InputFile");
  out.histo_path = attribute_text(root, "HistoPath");

  if (const auto config = first_child(root, "StatErrorConfig")) {
    XmlStatErrorConfig stat;
    stat.rel_error_threshold = number_attribute(config, "RelErrorThreshold");
    if (auto type = attribute_text(config, "ConstraintType")) stat.constraint_type = std::move(*type);
    out.stat_error_config = std::move(stat);
  }

  const auto data = first_child(root, "Data");
  if (!data) return fail(CoreError::xml("channel " + out.name + " has no <Data> element"));
  auto histo_name = attribute_text(data, "HistoName");
  if (!histo_name) return fail(CoreError::xml("Data element missing HistoName"));
  out.data = XmlData{std::move(*histo_name), attribute_text(data, "InputFile"), attribute_text(data, "HistoPath")};

  for (const auto& child : root.children()) {
    if (child.type() != pugi::node_element || local_name(child.name()) != "Sample") continue;
    auto sample = parse_sample(child, path);
    if (!sample) return fail(sample.error());
    out.samples.push_back(std::move(*sample));
  }
  return out;
}

CoreResult<std::vector<XmlChannel>> parse_channel_files(const std::filesystem::path& base_dir,
                                                        const std::vector<std::filesystem::path>& inputs) {
  std::vector<XmlChannel> out;
  out.reserve(inputs.size());
  for (const auto& input : inputs) {
    auto channel = parse_channel_xml(base_dir / input);
    if (!channel) return fail(channel.error());
    out.push_back(std::move(*channel));
  }
  return out;
}

}  // namespace qx::translate::histfactory
