// The rules of HistFactory documents and the check of a document against
// them; see xml_schema.hpp.
#include "translate/histfactory/xml_schema.hpp"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <utility>

#include "core/nearest_name.hpp"
#include "translate/histfactory/schema_dtd.hpp"
#include "translate/histfactory/xml_load.hpp"
#include "translate/histfactory/xml_values.hpp"

namespace qx::translate::histfactory {

namespace {

using core::CoreError;
using core::CoreResult;
using core::fail;

// What the reader adds to the DTD. The per-side files of a HistoSys go by
// the names pyhf's writer uses, which the DTD does not list; the import
// cannot do without the histograms of both sides; and one combination
// needs a measurement, one channel exactly one set of observed data.
struct AttributeAddition {
  // The views in these tables point at string literals, so they stay valid for the whole run.
  std::string_view element;
  std::string_view attribute;
  // Combined by OR with what the DTD says: an entry here can make an optional attribute required,
  // but false never relaxes a required one.
  bool required;
};
constexpr AttributeAddition kAttributeAdditions[] = {
    {"HistoSys", "InputFileHigh", false},
    {"HistoSys", "InputFileLow", false},
    {"HistoSys", "HistoNameHigh", true},
    {"HistoSys", "HistoNameLow", true},
};
// Unlike an attribute addition, this adds no new name. The child must already stand in the
// element's content model, and `min` and `max` replace the range parsed from there.
struct ChildAddition {
  std::string_view element;
  std::string_view child;
  std::size_t min;
  std::size_t max;
};
constexpr ChildAddition kChildAdditions[] = {
    {"Combination", "Measurement", 1, kUnbounded},
    {"Channel", "Data", 1, 1},
};

// Known names that change no model, as in pyhf's reader: where the output of
// other tools goes, their modes, and names of things only they use.
struct WithoutEffect {
  // The pair must name an attribute the rules already hold once kAttributeAdditions is applied;
  // apply_additions fails on one it cannot find, so a misspelt entry here does not go unnoticed.
  std::string_view element;
  std::string_view attribute;
};
constexpr WithoutEffect kWithoutEffect[] = {
    {"Combination", "OutputFilePrefix"}, {"Combination", "Mode"},    {"Measurement", "BinLow"},
    {"Measurement", "BinHigh"},          {"Measurement", "Mode"},     {"Measurement", "ExportOnly"},
    {"Channel", "HistoName"},            {"Data", "Name"},
};

// True for empty text as well, so a value of "" and one of blanks alone are treated alike by the
// checks below.
bool only_xml_space(std::string_view text) { return trim_xml_space(text).empty(); }

// Copies the stretches between comments: "a<!--b-->c" gives "ac". Text after a comment that is
// never closed is dropped with it.
std::string without_comments(std::string_view dtd) {
  std::string out;
  std::size_t i = 0;
  while (i < dtd.size()) {
    const std::size_t open = dtd.find("<!--", i);
    if (open == std::string_view::npos) {
      out.append(dtd.substr(i));
      break;
    }
    out.append(dtd.substr(i, open - i));
    // The search starts past the four characters of the opening mark, so that its own dashes
    // cannot serve as part of the closing one.
    const std::size_t close = dtd.find("-->", open + 4);
    if (close == std::string_view::npos) break;
    i = close + 3;
  }
  return out;
}

// Splits at runs of XML white space. The words are copies, so they outlive the text they were cut
// from.
std::vector<std::string> tokens(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_xml_space(text[i])) ++i;
    std::size_t j = i;
    while (j < text.size() && !is_xml_space(text[j])) ++j;
    // White space at the end of the text leaves i and j equal at its end; the test keeps that from
    // becoming an empty word.
    if (j > i) out.emplace_back(text.substr(i, j - i));
    i = j;
  }
  return out;
}

// How often an item may occur by its DTD suffix: none, ?, *, +.
std::pair<std::size_t, std::size_t> occurrence(char suffix) {
  switch (suffix) {
    case '?': return {0, 1};
    case '*': return {0, kUnbounded};
    case '+': return {1, kUnbounded};
    // Also reached with the 0 that parse_content_model passes for an item without a suffix:
    // exactly one.
    default: return {1, 1};
  }
}

// Turns a content model into the text flag or the child ranges of `rule`, whose name must already
// be set because the messages use it. "(A,B?,C*)" gives A 1 to 1, B 0 to 1 and C 0 to kUnbounded.
// check_element compares these counts with a document, not the order of the children. EMPTY leaves
// the rule as it is, with neither text nor children.
CoreResult<void> parse_content_model(std::string model, ElementRule& rule) {
  model.erase(std::remove_if(model.begin(), model.end(), is_xml_space), model.end());
  if (model == "EMPTY") return {};
  if (model == "(#PCDATA)") {
    rule.text = true;
    return {};
  }
  const auto bad = [&] { return fail(CoreError::xml("content model " + model + " of " + rule.name)); };
  const std::size_t close = model.rfind(')');
  // The empty test has to come first, since front() may not be called on an empty string.
  if (model.empty() || model.front() != '(' || close == std::string::npos) return bad();
  const std::string suffix = model.substr(close + 1);
  if (suffix.size() > 1) return bad();
  const std::string inner = model.substr(1, close - 1);
  const bool choice = inner.find('|') != std::string::npos;
  // One group is split at one separator, so a model that mixes "," and "|" cannot be expressed as
  // a flat list of ranges.
  if (choice && inner.find(',') != std::string::npos) return bad();
  // A suffix on a sequence would repeat the group as a whole, which separate ranges for each child
  // cannot say.
  if (!choice && !suffix.empty()) return bad();
  std::size_t start = 0;
  // "<=" rather than "<" lets a trailing separator yield one last empty item, which is then
  // refused: for "A," the second round starts at 2, the length, and finds nothing. For "A" the
  // next start is 2, past the length of 1, and the loop ends. An empty group "()" is refused in
  // the same way.
  while (start <= inner.size()) {
    std::size_t end = inner.find(choice ? '|' : ',', start);
    if (end == std::string::npos) end = inner.size();
    std::string item = inner.substr(start, end - start);
    char mark = 0;
    if (!item.empty() && (item.back() == '?' || item.back() == '*' || item.back() == '+')) {
      mark = item.back();
      item.pop_back();
    }
    // The "#" test refuses #PCDATA mixed with child elements; text is accepted only as the whole
    // model "(#PCDATA)", handled above.
    if (item.empty() || item.front() == '#') return bad();
    std::pair<std::size_t, std::size_t> range = occurrence(mark);
    // In a choice the minimum is 0, because a document may use another alternative. "(A|B)*" gives
    // both A and B the range 0 to kUnbounded.
    if (choice) range = {0, suffix.empty() ? 1 : kUnbounded};
    rule.children.push_back({item, range.first, range.second});
    start = end + 1;
  }
  return {};
}

// The declarations of the DTD, each "<!KIND ...>", in order.
std::vector<std::pair<std::string, std::string>> declarations(std::string_view dtd) {
  // Holds the kind and the rest of each declaration: "<!ELEMENT POI (#PCDATA)>" becomes "ELEMENT"
  // and " POI (#PCDATA)".
  std::vector<std::pair<std::string, std::string>> out;
  // Comments must go first, since a ">" or "<!" inside one would be taken for the end or the start
  // of a declaration.
  const std::string text = without_comments(dtd);
  std::size_t i = 0;
  while ((i = text.find("<!", i)) != std::string::npos) {
    const std::size_t end = text.find('>', i);
    if (end == std::string::npos) break;
    const std::string body = text.substr(i + 2, end - i - 2);
    const std::size_t space = body.find_first_of(" \t\r\n");
    // With no white space in the body, substr takes all of it as the kind and the rest is empty,
    // which parse_dtd refuses as an empty declaration.
    out.emplace_back(body.substr(0, space), space == std::string::npos ? "" : body.substr(space));
    i = end + 1;
  }
  return out;
}

ElementRule* find_rule(XmlSchema& schema, std::string_view name) {
  // Casting const away is allowed because the schema comes in by non-const reference. The pointer
  // refers to a rule inside the schema; the callers here add no elements while they hold one.
  return const_cast<ElementRule*>(schema.element(name));
}

// The reader's additions and the names without effect, applied to the DTD's rules.
CoreResult<void> apply_additions(XmlSchema& schema) {
  // Reports a table entry whose element, child or attribute is not in the parsed rules, so a
  // change of the DTD that leaves a table behind shows up as an error.
  const auto missing = [](std::string_view what) {
    return fail(CoreError::xml("the HistFactory rules name " + std::string(what) + ", which the DTD lacks"));
  };
  for (const auto& a : kAttributeAdditions) {
    ElementRule* rule = find_rule(schema, a.element);
    if (rule == nullptr) return missing(a.element);
    auto it = std::find_if(rule->attributes.begin(), rule->attributes.end(),
                           [&](const AttributeRule& r) { return r.name == a.attribute; });
    if (it == rule->attributes.end()) {
      rule->attributes.push_back({std::string(a.attribute), a.required});
    } else {
      it->required = it->required || a.required;
    }
  }
  for (const auto& a : kChildAdditions) {
    ElementRule* rule = find_rule(schema, a.element);
    if (rule == nullptr) return missing(a.element);
    auto it = std::find_if(rule->children.begin(), rule->children.end(),
                           [&](const ChildRule& c) { return c.name == a.child; });
    // A child has to be in the DTD, unlike an attribute, which is appended when absent.
    if (it == rule->children.end()) return missing(a.child);
    it->min = a.min;
    it->max = a.max;
  }
  // Runs after the attribute additions, so that an attribute added there could be marked as well.
  for (const auto& w : kWithoutEffect) {
    ElementRule* rule = find_rule(schema, w.element);
    if (rule == nullptr) return missing(w.element);
    auto it = std::find_if(rule->attributes.begin(), rule->attributes.end(),
                           [&](const AttributeRule& r) { return r.name == w.attribute; });
    if (it == rule->attributes.end()) return missing(w.attribute);
    it->without_effect = true;
  }
  return {};
}

// The result holds views of the rules' own names, so the rules must outlive it.
template <class Rules>
std::vector<std::string_view> names_of(const Rules& rules) {
  std::vector<std::string_view> out;
  for (const auto& r : rules) out.push_back(r.name);
  return out;
}

// Compares local names, so a prefixed attribute is found too, and the first match wins. An absent
// attribute gives nullopt, which keeps it apart from one that is present but empty.
std::optional<std::string> attribute_value(const pugi::xml_node& e, std::string_view name) {
  for (const auto& attr : e.attributes()) {
    if (local_name(attr.name()) == name) return std::string(attr.value());
  }
  return std::nullopt;
}

// A required attribute left out, in the words the readers have always used
// for the attributes every document has.
std::string missing_attribute(const pugi::xml_node& e, std::string_view element, std::string_view attribute) {
  if (element == "Channel" && attribute == "Name") return "Channel element missing Name attribute";
  if (element == "Data" && attribute == "HistoName") return "Data element missing HistoName";
  if (element == "Sample" && attribute == "Name") return "Sample element missing Name attribute";
  if (element == "Sample" && attribute == "HistoName") {
    // The sample's own name tells which one is meant: "Sample 'sig' missing HistoName". It falls
    // back to an empty name if that is absent too.
    return "Sample '" + attribute_value(e, "Name").value_or("") + "' missing HistoName";
  }
  return "missing attribute '" + std::string(attribute) + "'";
}

// The words for a child whose count stays below its minimum; `e` is the parent, whose Name is used
// for a channel without data.
std::string missing_child(const pugi::xml_node& e, std::string_view element, std::string_view child) {
  if (element == "Combination" && child == "Input") return "combination.xml has no <Input> elements";
  if (element == "Combination" && child == "Measurement") return "combination.xml has no <Measurement> elements";
  if (element == "Channel" && child == "Data") {
    return "channel " + attribute_value(e, "Name").value_or("") + " has no <Data> element";
  }
  if (element == "Measurement" && child == "POI") return "no <POI> names its parameter of interest";
  return "no <" + std::string(child) + "> element";
}

// Needs the qualified name: local_name would cut "xmlns:xsi" to "xsi", which would then be refused
// as an unknown attribute.
bool is_namespace_declaration(std::string_view name) { return name == "xmlns" || name.starts_with("xmlns:"); }

// The attributes that name a ROOT file, and where an element without one
// takes its file from.
bool names_a_file(std::string_view attribute) {
  return attribute == "InputFile" || attribute == "InputFileHigh" || attribute == "InputFileLow" ||
         attribute == "HistoFileHigh" || attribute == "HistoFileLow";
}

// The words that end the advice to leave the attribute out. Empty for a Channel, which has no
// element to take a file from, so check_file_names then gives no advice.
std::string_view file_fallback(std::string_view element) {
  if (element == "Data" || element == "Sample") return "the <Channel>'s";
  if (element == "Channel") return "";
  return "the <Sample>'s";
}

// The attributes that name a histogram the element needs. A StatError's
// HistoName is not among them: empty, it names none, and the sample's own
// errors are taken, as ROOT and pyhf take them.
bool names_a_histogram(std::string_view element, std::string_view attribute) {
  if (element == "StatError") return false;
  return attribute == "HistoName" || attribute == "HistoNameHigh" || attribute == "HistoNameLow";
}

// An empty file name would be resolved to the export's folder itself, which
// then fails to open as a ROOT file far from the element that named it; an
// empty histogram name would be looked up as the file's (or HistoPath's)
// folder, and fail as no histogram there.
CoreResult<void> check_file_names(const XmlDocument& doc, const pugi::xml_node& e, std::string_view element) {
  // Looks only at attributes that are present. Leaving a file attribute out is allowed here, while
  // a required name left out has already been reported by check_element.
  for (const auto& attr : e.attributes()) {
    const std::string_view name = local_name(attr.name());
    if (names_a_histogram(element, name) && only_xml_space(attr.value())) {
      return fail(doc.error_at(e, "attribute " + std::string(name) + "=" + shown_value(attr.value()) +
                                      " names no histogram; give the name of the histogram in the ROOT file"));
    }
    if (!names_a_file(name) || !only_xml_space(attr.value())) continue;
    const std::string_view fallback = file_fallback(element);
    return fail(doc.error_at(e, "attribute " + std::string(name) + "=" + shown_value(attr.value()) +
                                    " names no ROOT file" +
                                    (fallback.empty() ? std::string()
                                                      : "; leave it out to take " + std::string(fallback))));
  }
  return {};
}

// Checks one element and, through recursion, all below it, stopping at the first broken rule.
// Attributes come first, then the children in document order, and the minimum counts last, since
// these are known only when every child has been seen. A wrong child is therefore reported before
// a missing one.
CoreResult<void> check_element(const XmlDocument& doc, const XmlSchema& schema, const pugi::xml_node& e,
                               const ElementRule& rule) {
  std::vector<std::string_view> present;
  for (const auto& attr : e.attributes()) {
    if (is_namespace_declaration(attr.name())) continue;
    const std::string_view name = local_name(attr.name());
    if (rule.attribute(name) == nullptr) {
      return fail(doc.error_at(e, core::unknown_name_message("attribute", name, names_of(rule.attributes))));
    }
    // Names are compared without their prefix, so "a:Name" and "b:Name" on one element also count
    // as the same attribute given twice.
    if (std::find(present.begin(), present.end(), name) != present.end()) {
      return fail(doc.error_at(e, "attribute `" + std::string(name) + "` is given twice"));
    }
    present.push_back(name);
  }
  for (const auto& attribute : rule.attributes) {
    if (attribute.required && std::find(present.begin(), present.end(), attribute.name) == present.end()) {
      return fail(doc.error_at(e, missing_attribute(e, rule.name, attribute.name)));
    }
  }
  if (auto ok = check_file_names(doc, e, rule.name); !ok) return ok;

  // The keys are views of names held by the document tree and by the rules, both of which outlive
  // this call.
  std::map<std::string_view, std::size_t> counts;
  bool after_markup = false;  // a comment or processing instruction came before
  for (const auto& child : e.children()) {
    switch (child.type()) {
      case pugi::node_element: {
        const std::string_view name = local_name(child.name());
        const ChildRule* allowed = rule.child(name);
        if (allowed == nullptr) {
          // A name the schema knows is only in the wrong place, so the message says that; a name
          // it does not know is more likely a misspelling and is compared with the children
          // allowed here.
          if (schema.element(name) != nullptr) {
            return fail(doc.error_at(child, "<" + std::string(name) + "> is not allowed inside <" + rule.name + ">"));
          }
          return fail(doc.error_at(child, core::unknown_name_message("element", name, names_of(rule.children))));
        }
        // Counts before comparing, so the error points at the first child too many: with a maximum
        // of 1, the second <Data> brings the count to 2 and is the one named.
        if (++counts[name] > allowed->max) {
          return fail(doc.error_at(child, "<" + rule.name + "> may hold " +
                                              (allowed->max == 1 ? std::string("one") : std::to_string(allowed->max)) +
                                              " <" + std::string(name) + "> element at most"));
        }
        // The lookup cannot give null: parse_dtd refuses a rule with an undeclared child, and
        // apply_additions changes only the ranges of children already listed.
        if (auto ok = check_element(doc, schema, child, *schema.element(name)); !ok) return ok;
        after_markup = true;
        break;
      }
      case pugi::node_pcdata:
      case pugi::node_cdata:
        // This comes before both tests below, so indentation between child elements passes, as do
        // blanks after a comment.
        if (only_xml_space(child.value())) break;
        if (!rule.text) {
          return fail(doc.error_at(e, "the text " + shown_value(trim_xml_space(child.value())) + " is not part of <" +
                                          rule.name + ">, which holds elements only"));
        }
        // "mu<!-- x -->" passes, since its text comes before the comment; in "mu<!-- x -->sig" the
        // second piece is refused rather than silently lost.
        if (after_markup) {
          return fail(doc.error_at(e, "the text " + shown_value(trim_xml_space(child.value())) +
                                          " follows a comment or processing instruction inside <" + rule.name +
                                          ">, where it is not read"));
        }
        break;
      case pugi::node_comment:
      case pugi::node_pi:
        after_markup = true;
        break;
      default:
        break;
    }
  }
  for (const auto& child : rule.children) {
    // Indexing the map adds a count of 0 for a child that did not occur, so a minimum of 1 fails
    // with 0 < 1.
    if (counts[child.name] < child.min) return fail(doc.error_at(e, missing_child(e, rule.name, child.name)));
  }
  return {};
}

}  // namespace

// Null means that the element may not hold such a child; otherwise the pointer refers into this
// rule's own list.
const ChildRule* ElementRule::child(std::string_view name) const {
  const auto it = std::find_if(children.begin(), children.end(), [&](const ChildRule& c) { return c.name == name; });
  return it == children.end() ? nullptr : &*it;
}

const AttributeRule* ElementRule::attribute(std::string_view name) const {
  const auto it =
      std::find_if(attributes.begin(), attributes.end(), [&](const AttributeRule& a) { return a.name == name; });
  return it == attributes.end() ? nullptr : &*it;
}

// Names are matched exactly and without a prefix, so callers with a name from a document pass it
// through local_name first.
const ElementRule* XmlSchema::element(std::string_view name) const {
  const auto it = std::find_if(elements_.begin(), elements_.end(), [&](const ElementRule& e) { return e.name == name; });
  return it == elements_.end() ? nullptr : &*it;
}

// Works in three steps: all elements with their content models, then the attribute lists, then a
// check that each child named in a model is declared. Declarations may thus stand in any order.
// Anything but ELEMENT and ATTLIST is refused rather than skipped.
CoreResult<XmlSchema> parse_dtd(std::string_view dtd) {
  XmlSchema schema;
  // Attribute lists wait here until the elements are known, since a list may come before the
  // element it belongs to.
  std::vector<std::pair<std::string, std::vector<std::string>>> attlists;
  for (const auto& [kind, body] : declarations(dtd)) {
    const auto words = tokens(body);
    // Guards the uses of words[0] below.
    if (words.empty()) return fail(CoreError::xml("an empty <!" + kind + "> declaration"));
    if (kind == "ELEMENT") {
      if (schema.element(words[0]) != nullptr) return fail(CoreError::xml("element " + words[0] + " declared twice"));
      ElementRule rule;
      rule.name = words[0];
      std::string model;
      // White space has split the model into words; joining them without any restores it, so "(A,
      // B?)" becomes "(A,B?)".
      for (std::size_t i = 1; i < words.size(); ++i) model += words[i];
      if (auto ok = parse_content_model(model, rule); !ok) return fail(ok.error());
      schema.add(std::move(rule));
    } else if (kind == "ATTLIST") {
      attlists.emplace_back(words[0], std::vector<std::string>(words.begin() + 1, words.end()));
    } else {
      return fail(CoreError::xml("the declaration <!" + kind + "> is not supported"));
    }
  }
  for (const auto& [element, words] : attlists) {
    ElementRule* rule = find_rule(schema, element);
    if (rule == nullptr) return fail(CoreError::xml("attributes of the undeclared element " + element));
    // Each attribute takes three words: name, type and default, as in "Name CDATA #REQUIRED". A
    // #FIXED one with its value makes four and fails here.
    if (words.size() % 3 != 0) return fail(CoreError::xml("the attribute list of " + element));
    for (std::size_t i = 0; i < words.size(); i += 3) {
      if (words[i + 1] != "CDATA" || (words[i + 2] != "#REQUIRED" && words[i + 2] != "#IMPLIED")) {
        return fail(CoreError::xml("the attribute " + words[i] + " of " + element + " is not CDATA #REQUIRED or #IMPLIED"));
      }
      // Also catches a repeat across two lists for one element, as both add to the same rule.
      if (rule->attribute(words[i]) != nullptr) {
        return fail(CoreError::xml("the attribute " + words[i] + " of " + element + " declared twice"));
      }
      rule->attributes.push_back({words[i], words[i + 2] == "#REQUIRED"});
    }
  }
  // Has to wait until all elements are read, because a model may name an element declared further
  // down. check_element relies on this check when it looks up the rule of a child.
  for (const auto& rule : schema.elements()) {
    for (const auto& child : rule.children) {
      if (schema.element(child.name) == nullptr) {
        return fail(CoreError::xml("element " + rule.name + " holds the undeclared " + child.name));
      }
    }
  }
  return schema;
}

const XmlSchema& histfactory_schema() {
  // Built on the first call, once even with several threads calling, and kept until the program
  // ends, so callers may hold on to the reference.
  static const XmlSchema schema = [] {
    auto parsed = parse_dtd(kHistFactorySchemaDtd);
    if (parsed) {
      if (auto ok = apply_additions(*parsed); !ok) parsed = std::unexpected(ok.error());
    }
    // The DTD and the additions are part of the program: a failure here is
    // a fault of the build, not of any input.
    if (!parsed) throw std::logic_error("HistFactory DTD: " + parsed.error().to_string());
    // Moved explicitly because the local is the result wrapper, not the schema itself, which would
    // otherwise be copied.
    return std::move(*parsed);
  }();
  return schema;
}

// Checks the root's name before its content, since `root_name` decides which kind of document is
// expected; the rest is left to check_element.
CoreResult<void> check_document(const XmlDocument& document, const XmlSchema& schema, std::string_view root_name) {
  const pugi::xml_node root = document.root();
  const std::string_view name = local_name(root.name());
  if (name != root_name) {
    const std::string_view expected[] = {root_name};
    // A root the schema knows suggests a document of another kind, such as a <Channel> where a
    // <Combination> is expected, so both names are given. Otherwise the name is compared with the
    // one expected root.
    if (schema.element(name) != nullptr) {
      return fail(document.error_at(root, "this document's root element must be <" + std::string(root_name) +
                                              ">, not <" + std::string(name) + ">"));
    }
    return fail(document.error_at(root, core::unknown_name_message("element", name, expected)));
  }
  const ElementRule* rule = schema.element(root_name);
  // Reached only when the caller asks for a root the schema does not declare; the document is not
  // at fault, so the error carries no position.
  if (rule == nullptr) return fail(CoreError::xml("no rules for the element " + std::string(root_name)));
  return check_element(document, schema, root, *rule);
}

}  // namespace qx::translate::histfactory
