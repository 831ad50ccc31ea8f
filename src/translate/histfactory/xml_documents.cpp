// Reading HistFactory combination and channel documents; see
// xml_documents.hpp. Each document is checked whole against the rules of
// xml_schema.hpp first; the readers below then take every attribute and
// text those rules allow, each read whole by its type.
#include "translate/histfactory/xml_documents.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/log.hpp"
#include "core/nearest_name.hpp"
#include "core/number_text.hpp"
#include "core/unicode_space.hpp"
#include "translate/histfactory/xml_element.hpp"
#include "translate/histfactory/xml_load.hpp"
#include "translate/histfactory/xml_schema.hpp"
#include "translate/histfactory/xml_values.hpp"

namespace qx::translate::histfactory {

namespace {

using core::CoreError;
using core::CoreResult;
using core::fail;
using Sign = ElementReader::Sign;

constexpr std::string_view kLogTarget = "qx_translate::histfactory::import";

// The element children of `e`, in document order.
std::vector<pugi::xml_node> child_elements(const pugi::xml_node& e) {
  std::vector<pugi::xml_node> out;
  for (const auto& child : e.children()) {
    if (child.type() == pugi::node_element) out.push_back(child);
  }
  return out;
}

std::vector<pugi::xml_node> children_named(const pugi::xml_node& e, std::string_view name) {
  std::vector<pugi::xml_node> out;
  for (const auto& child : child_elements(e)) {
    if (local_name(child.name()) == name) out.push_back(child);
  }
  return out;
}

// The first child named `name`, or an empty node.
pugi::xml_node first_child(const pugi::xml_node& e, std::string_view name) {
  const auto all = children_named(e, name);
  return all.empty() ? pugi::xml_node() : all.front();
}

// Reads a document and checks it against the rules, its root being `root`.
CoreResult<void> load_checked(XmlDocument& doc, const std::filesystem::path& path, core::ReadSource source,
                              std::string_view root) {
  if (auto ok = doc.load(path, source); !ok) return ok;
  return check_document(doc, histfactory_schema(), root);
}

// A constraint type as the model reads it, ignoring ASCII letter case.
bool one_of(std::string_view type, std::initializer_list<std::string_view> known) {
  return std::any_of(known.begin(), known.end(), [&](std::string_view k) { return equals_ignoring_ascii_case(type, k); });
}

CoreResult<XmlParamSetting> parse_param_setting(const XmlDocument& doc, const pugi::xml_node& e) {
  ElementReader r(doc, e);
  XmlParamSetting out;
  out.parameters = r.name_list();
  if (out.parameters.empty()) return fail(r.error("names no parameter"));
  auto val = r.number("Val");
  if (!val) return fail(val.error());
  out.val = *val;
  auto constant = r.boolean("Const");
  if (!constant) return fail(constant.error());
  out.constant = constant->value_or(false);
  if (auto ok = r.finish(); !ok) return fail(ok.error());
  return out;
}

CoreResult<XmlConstraintTerm> parse_constraint_term(const XmlDocument& doc, const pugi::xml_node& e) {
  ElementReader r(doc, e);
  XmlConstraintTerm out;
  out.constraint_type = r.text("Type").value_or(out.constraint_type);
  const std::string_view type = core::trim_unicode_lenient(out.constraint_type);
  // The constraint forms the model gives a parameter; a relative
  // uncertainty is what the Gamma and LogNormal forms are made of, and the
  // others have no use for one.
  if (!one_of(type, {"Gaussian", "Gamma", "LogNormal", "Uniform"})) {
    static constexpr std::string_view kKnown[] = {"Gaussian", "Gamma", "LogNormal", "Uniform"};
    return fail(r.error("attribute Type: " + core::unknown_name_message("constraint type", type, kKnown)));
  }
  auto rel = r.number("RelativeUncertainty", Sign::NotNegative, "a relative uncertainty");
  if (!rel) return fail(rel.error());
  out.rel_uncertainty = *rel;
  const bool takes_uncertainty = one_of(type, {"Gamma", "LogNormal"});
  if (takes_uncertainty && !(out.rel_uncertainty.value_or(0.0) > 0.0)) {
    return fail(r.error("a " + std::string(type) + " constraint needs a RelativeUncertainty greater than 0"));
  }
  if (!takes_uncertainty && out.rel_uncertainty) {
    return fail(r.error("a " + std::string(type) +
                        " constraint has no use for RelativeUncertainty, which only Gamma and LogNormal read"));
  }
  out.parameters = r.name_list();
  if (out.parameters.empty()) return fail(r.error("names no parameter"));
  if (auto ok = r.finish(); !ok) return fail(ok.error());
  return out;
}

CoreResult<XmlMeasurement> parse_measurement(const XmlDocument& doc, const pugi::xml_node& e) {
  ElementReader r(doc, e);
  XmlMeasurement out;
  auto name = r.name();
  if (!name) return fail(name.error());
  out.name = std::move(*name);
  // The luminosity parameter is constrained around the nominal and bounded
  // at five widths from it; a nominal at or below zero has no such range.
  auto lumi = r.number("Lumi", Sign::Positive, "the nominal luminosity");
  if (!lumi) return fail(lumi.error());
  out.lumi = lumi->value_or(out.lumi);
  auto rel = r.number("LumiRelErr", Sign::NotNegative, "a relative uncertainty");
  if (!rel) return fail(rel.error());
  out.lumi_rel_err = rel->value_or(out.lumi_rel_err);
  if (auto ok = r.finish(); !ok) return fail(ok.error());

  // One parameter of interest, named: a guessed name either misses the
  // model or silently picks a parameter the export did not mean.
  const ElementReader poi(doc, first_child(e, "POI"));
  const auto names = poi.name_list();
  if (names.empty()) return fail(r.error("no <POI> names its parameter of interest"));
  if (names.size() > 1) {
    return fail(poi.error("names " + std::to_string(names.size()) +
                          " parameters of interest; a measurement has one"));
  }
  out.poi = names.front();
  for (const auto& child : children_named(e, "ParamSetting")) {
    auto setting = parse_param_setting(doc, child);
    if (!setting) return fail(setting.error());
    out.param_settings.push_back(std::move(*setting));
  }
  for (const auto& child : children_named(e, "ConstraintTerm")) {
    auto term = parse_constraint_term(doc, child);
    if (!term) return fail(term.error());
    out.constraint_terms.push_back(std::move(*term));
  }
  return out;
}

// A known constraint type of a channel's statistical errors or of a
// ShapeSys: Gaussian or Poisson, in any letter case, without the white
// space around it.
CoreResult<std::optional<std::string>> constraint_type(ElementReader& r, std::string_view attribute) {
  const auto written = r.text(attribute);
  if (!written) return std::optional<std::string>{};
  const std::string type(trim_xml_space(*written));
  if (!one_of(type, {"Gaussian", "Poisson"})) {
    static constexpr std::string_view kKnown[] = {"Gaussian", "Poisson"};
    return fail(r.error("attribute " + std::string(attribute) + ": " +
                        core::unknown_name_message("constraint type", type, kKnown)));
  }
  return std::optional<std::string>{type};
}

// The file of one side of a HistoSys: its own InputFile<Side>, or the
// DTD's HistoFile<Side> for it (the two must agree where both are given),
// or the element's InputFile.
CoreResult<std::optional<std::string>> side_file(ElementReader& r, std::string_view side,
                                                 const std::optional<std::string>& element_file) {
  const std::string own_name = "InputFile" + std::string(side);
  const std::string alias_name = "HistoFile" + std::string(side);
  const auto own = r.text(own_name);
  const auto alias = r.text(alias_name);
  if (own && alias && *own != *alias) {
    return fail(r.error(own_name + "=" + shown_value(*own) + " and " + alias_name + "=" + shown_value(*alias) +
                        " name different files for one histogram"));
  }
  if (own) return own;
  if (alias) return alias;
  return element_file;
}

CoreResult<XmlModifier> parse_histo_sys(ElementReader& r) {
  XmlHistoSys out;
  for (auto [attribute, field] : {std::pair{"Name", &out.name}, std::pair{"HistoNameHigh", &out.histo_name_high},
                                  std::pair{"HistoNameLow", &out.histo_name_low}}) {
    auto value = r.name(attribute);
    if (!value) return fail(value.error());
    *field = std::move(*value);
  }
  out.histo_path_high = r.text("HistoPathHigh");
  out.histo_path_low = r.text("HistoPathLow");
  const auto element_file = r.text("InputFile");
  auto high = side_file(r, "High", element_file);
  if (!high) return fail(high.error());
  auto low = side_file(r, "Low", element_file);
  if (!low) return fail(low.error());
  out.input_file_high = std::move(*high);
  out.input_file_low = std::move(*low);
  return out;
}

CoreResult<XmlModifier> parse_norm_factor(ElementReader& r) {
  auto name = r.name();
  if (!name) return fail(name.error());
  XmlNormFactor nf;
  nf.name = std::move(*name);
  for (auto [attribute, field] : {std::pair{"Val", &nf.val}, std::pair{"Low", &nf.low}, std::pair{"High", &nf.high}}) {
    auto value = r.number(attribute);
    if (!value) return fail(value.error());
    *field = value->value_or(*field);
  }
  auto constant = r.boolean("Const");
  if (!constant) return fail(constant.error());
  nf.constant = constant->value_or(false);
  if (nf.low > nf.high) {
    return fail(r.error("Low=" + core::format_shortest(nf.low) + " lies above High=" + core::format_shortest(nf.high) +
                        "; the bounds must satisfy Low <= High"));
  }
  if (nf.val < nf.low || nf.val > nf.high) {
    return fail(r.error("Val=" + core::format_shortest(nf.val) + " lies outside [Low, High] = [" +
                        core::format_shortest(nf.low) + ", " + core::format_shortest(nf.high) +
                        "]; the start of a parameter must lie within its bounds"));
  }
  return XmlModifier{std::move(nf)};
}

CoreResult<XmlModifier> parse_overall_sys(ElementReader& r) {
  auto name = r.name();
  if (!name) return fail(name.error());
  XmlOverallSys os;
  os.name = std::move(*name);
  // The factors scale the yield at +1 and -1 standard deviation, and are
  // interpolated through their logarithms: neither can be 0 or below.
  for (auto [attribute, field] : {std::pair{"High", &os.high}, std::pair{"Low", &os.low}}) {
    auto value = r.number(attribute, Sign::Positive, "a factor on the nominal yield");
    if (!value) return fail(value.error());
    *field = value->value_or(*field);
  }
  return XmlModifier{std::move(os)};
}

CoreResult<XmlModifier> parse_shape_sys(const XmlDocument& doc, ElementReader& r) {
  auto name = r.name();
  if (!name) return fail(name.error());
  XmlShapeSys out{std::move(*name), r.text("HistoName"), r.text("HistoPath"), r.text("InputFile")};
  auto type = constraint_type(r, "ConstraintType");
  if (!type) return fail(type.error());
  // A shapesys is Poisson-constrained, as in pyhf; another type is told,
  // as pyhf tells it, and the model stays the one it builds.
  if (*type && !equals_ignoring_ascii_case(**type, "Poisson")) {
    core::log::warn(kLogTarget, doc.path().string() + ": ShapeSys '" + out.name + "' asks for ConstraintType " +
                                    shown_value(**type) + "; a shapesys is Poisson-constrained, and the model uses Poisson",
                    {{"file", doc.path().string()}, {"modifier", out.name}});
  }
  return XmlModifier{std::move(out)};
}

// One systematic element of a sample: a record, or none for a StatError
// that is not activated.
CoreResult<std::optional<XmlModifier>> read_modifier(const XmlDocument& doc, ElementReader& r) {
  const auto kind = local_name(r.node().name());
  const auto some = [](CoreResult<XmlModifier> m) -> CoreResult<std::optional<XmlModifier>> {
    if (!m) return fail(m.error());
    return std::optional<XmlModifier>(std::move(*m));
  };
  if (kind == "NormFactor") return some(parse_norm_factor(r));
  if (kind == "OverallSys") return some(parse_overall_sys(r));
  if (kind == "HistoSys") return some(parse_histo_sys(r));
  if (kind == "ShapeSys") return some(parse_shape_sys(doc, r));
  if (kind == "ShapeFactor") {
    auto name = r.name();
    if (!name) return fail(name.error());
    return std::optional<XmlModifier>(XmlShapeFactor{std::move(*name)});
  }
  if (kind == "StatError") {
    auto activate = r.boolean("Activate");
    if (!activate) return fail(activate.error());
    XmlStatError stat{r.text("HistoName"), r.text("HistoPath"), r.text("InputFile")};
    if (!activate->value_or(false)) return std::optional<XmlModifier>{};
    return std::optional<XmlModifier>(std::move(stat));
  }
  // The schema admits no other child of a sample.
  return fail(r.error("<" + std::string(kind) + "> is not a systematic this reader knows"));
}

CoreResult<std::optional<XmlModifier>> parse_modifier(const XmlDocument& doc, const pugi::xml_node& e) {
  ElementReader r(doc, e);
  auto modifier = read_modifier(doc, r);
  if (!modifier) return modifier;
  if (auto ok = r.finish(); !ok) return fail(ok.error());
  return modifier;
}

// The element and name a modifier record comes from (a StatError has none).
std::pair<std::string_view, std::string> modifier_identity(const XmlModifier& m) {
  return std::visit(
      [](const auto& x) -> std::pair<std::string_view, std::string> {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, XmlNormFactor>) return {"NormFactor", x.name};
        if constexpr (std::is_same_v<T, XmlOverallSys>) return {"OverallSys", x.name};
        if constexpr (std::is_same_v<T, XmlHistoSys>) return {"HistoSys", x.name};
        if constexpr (std::is_same_v<T, XmlShapeSys>) return {"ShapeSys", x.name};
        if constexpr (std::is_same_v<T, XmlShapeFactor>) return {"ShapeFactor", x.name};
        if constexpr (std::is_same_v<T, XmlStatError>) return {"StatError", ""};
      },
      m);
}

CoreResult<XmlSample> parse_sample(const XmlDocument& doc, const pugi::xml_node& e) {
  ElementReader r(doc, e);
  XmlSample out;
  auto name = r.name();
  if (!name) return fail(name.error());
  out.name = std::move(*name);
  out.histo_name = r.text("HistoName").value_or("");
  out.input_file = r.text("InputFile");
  out.histo_path = r.text("HistoPath");
  auto by_theory = r.boolean("NormalizeByTheory");
  if (!by_theory) return fail(by_theory.error());
  out.normalize_by_theory = by_theory->value_or(false);
  if (auto ok = r.finish(); !ok) return fail(ok.error());
  // A systematic element of one kind and name stands once in a sample: a
  // second would apply its parameter twice, or take the first one's place.
  std::size_t stat_errors = 0;
  for (const auto& child : child_elements(e)) {
    if (local_name(child.name()) == "StatError" && ++stat_errors > 1) {
      return fail(ElementReader(doc, child).error("a sample holds one <StatError>"));
    }
    auto modifier = parse_modifier(doc, child);
    if (!modifier) return fail(modifier.error());
    if (!*modifier) continue;
    const auto identity = modifier_identity(**modifier);
    for (const XmlModifier& other : out.modifiers) {
      if (modifier_identity(other) != identity) continue;
      return fail(ElementReader(doc, child).error("<Sample Name=\"" + out.name + "\"> holds a second <" +
                                                  std::string(identity.first) + "> named '" + identity.second +
                                                  "'; a systematic element stands once in a sample"));
    }
    out.modifiers.push_back(std::move(**modifier));
  }
  return out;
}

// The parameter names of a Function's Dependents, "a[0,3],b[1,2]": the
// entries between commas outside brackets, each up to its range.
std::vector<std::string> dependent_names(std::string_view dependents) {
  std::vector<std::string> out;
  std::size_t depth = 0;
  std::string entry;
  const auto take = [&] {
    const std::string name(core::trim_unicode_lenient(std::string_view(entry).substr(0, entry.find('['))));
    if (!name.empty()) out.push_back(name);
    entry.clear();
  };
  for (const char c : dependents) {
    if (c == '[') ++depth;
    if (c == ']' && depth > 0) --depth;
    if (c == ',' && depth == 0) {
      take();
    } else {
      entry.push_back(c);
    }
  }
  take();
  return out;
}

// A Function defines a parameter as a formula of others (ROOT builds it in
// place of the NormFactor of its name); the import builds no formulas, and
// leaving one out, as pyhf does, would leave that parameter free and apart
// from those it depends on, the POI among them.
CoreError function_refusal(const XmlDocument& doc, const pugi::xml_node& e, const XmlCombination& combination) {
  ElementReader r(doc, e);
  const std::string name = r.text("Name").value_or("");
  const std::string expression = r.text("Expression").value_or("");
  const std::string dependents = r.text("Dependents").value_or("");
  std::string poi;
  for (const std::string& dependent : dependent_names(dependents)) {
    for (const XmlMeasurement& m : combination.measurements) {
      if (m.poi != dependent || !poi.empty()) continue;
      poi = ", the POI `" + m.poi + "` of measurement '" + m.name + "' among them";
    }
  }
  return r.error("Function `" + name + "` = " + expression + " of " + dependents +
                 " is not built: the import builds no formulas of parameters, and left out (as pyhf leaves it) `" +
                 name + "` would be a free parameter apart from those that define it" + poi +
                 "; write the model without the Function (as NormFactors of those parameters)");
}

}  // namespace

std::string strip_doctype_lines(std::string_view text) { return filter_doctype_lines(text).text; }

CoreResult<XmlCombination> parse_combination_xml(const std::filesystem::path& path) {
  XmlDocument doc;
  if (auto ok = load_checked(doc, path, core::ReadSource::FileOrStream, "Combination"); !ok) return fail(ok.error());
  const pugi::xml_node root = doc.root();
  if (auto ok = ElementReader(doc, root).finish(); !ok) return fail(ok.error());
  XmlCombination out;
  const auto inputs = children_named(root, "Input");
  if (inputs.size() > kMaxCombinationInputs) {
    return fail(CoreError::xml("combination " + path.string() + " lists " + std::to_string(inputs.size()) +
                               " <Input> elements; at most " + std::to_string(kMaxCombinationInputs) +
                               " channel documents are read"));
  }
  std::set<std::filesystem::path> seen_inputs;
  for (const auto& element : inputs) {
    const ElementReader input(doc, element);
    const std::string text(core::trim_unicode_lenient(input.content().value_or("")));
    if (text.empty()) return fail(input.error("<Input> names no channel document"));
    const std::filesystem::path entry(text);
    if (!seen_inputs.insert(entry.lexically_normal()).second) {
      return fail(CoreError::xml("combination " + path.string() + " lists the channel document '" + text +
                                 "' in more than one <Input>"));
    }
    out.inputs.push_back(entry);
  }
  std::set<std::string> seen_measurements;
  for (const auto& element : children_named(root, "Measurement")) {
    auto measurement = parse_measurement(doc, element);
    if (!measurement) return fail(measurement.error());
    if (!seen_measurements.insert(measurement->name).second) {
      return fail(CoreError::xml("combination " + path.string() + " has more than one <Measurement> named '" +
                                 measurement->name + "'"));
    }
    out.measurements.push_back(std::move(*measurement));
  }
  if (const auto function = first_child(root, "Function")) return fail(function_refusal(doc, function, out));
  return out;
}

CoreResult<XmlChannel> parse_channel_xml(const std::filesystem::path& path) {
  XmlDocument doc;
  // Channel documents are named inside the combination: regular files only.
  if (auto ok = load_checked(doc, path, core::ReadSource::RegularFileOnly, "Channel"); !ok) return fail(ok.error());
  const pugi::xml_node root = doc.root();
  ElementReader r(doc, root);
  XmlChannel out;
  auto name = r.name();
  if (!name) return fail(name.error());
  out.name = std::move(*name);
  out.input_file = r.text("InputFile");
  out.histo_path = r.text("HistoPath");
  if (auto ok = r.finish(); !ok) return fail(ok.error());

  if (const auto config = first_child(root, "StatErrorConfig")) {
    ElementReader c(doc, config);
    XmlStatErrorConfig stat;
    auto threshold = c.number("RelErrorThreshold", Sign::NotNegative, "a relative uncertainty");
    if (!threshold) return fail(threshold.error());
    stat.rel_error_threshold = *threshold;
    auto type = constraint_type(c, "ConstraintType");
    if (!type) return fail(type.error());
    if (*type) stat.constraint_type = std::move(**type);
    if (auto ok = c.finish(); !ok) return fail(ok.error());
    out.stat_error_config = std::move(stat);
  }

  ElementReader data(doc, first_child(root, "Data"));
  out.data = XmlData{data.text("HistoName").value_or(""), data.text("InputFile"), data.text("HistoPath")};
  if (auto ok = data.finish(); !ok) return fail(ok.error());

  for (const auto& child : children_named(root, "Sample")) {
    auto sample = parse_sample(doc, child);
    if (!sample) return fail(sample.error());
    // One sample of a name per channel: a second would stand beside the
    // first under the same name, or take its place.
    for (const XmlSample& other : out.samples) {
      if (other.name != sample->name) continue;
      return fail(ElementReader(doc, child).error("channel '" + out.name + "' holds a second <Sample> named '" +
                                                  sample->name + "'; a sample name stands once in a channel"));
    }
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
