// The refusals of pyhf's workspace schema; see schema_conformance.hpp.
#include "translate/pyhf/schema_conformance.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "core/overloaded.hpp"

namespace qx::translate::pyhf {

namespace {

// The `kept` text for entries the program has no use of its own for; refusals of entries that its
// model uses, or that it writes back unread, give their own reason instead.
constexpr std::string_view kAsRead = "the input gives it so";
// Compared as exact text. The refusal message spells the same version out again, so the two have
// to change together.
constexpr std::string_view kSchemaVersion = "1.0.0";

// Adds the quotes only: a quote or control character inside the text goes into the message
// unescaped.
std::string in_quotes(std::string_view text) { return "'" + std::string(text) + "'"; }

// True for an empty list, so callers that need at least one entry must test for that themselves.
bool all_finite(const std::vector<double>& values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// The checks of one list of numbers pyhf reads: at least one entry, every
// entry a number (the writer writes NaN and infinities as null).
void check_number_list(const std::vector<double>& values, const std::string& entry, std::string_view field,
                       std::vector<SchemaRefusal>& out) {
  // Emptiness is tested first because all_finite accepts an empty list. The two branches exclude
  // each other, so one list gives at most one refusal.
  if (values.empty()) {
    out.push_back({entry, "pyhf needs at least one number in \"" + std::string(field) + "\"", std::string(kAsRead)});
  } else if (!all_finite(values)) {
    out.push_back({entry, "pyhf needs numbers in \"" + std::string(field) + "\", not null (NaN or infinite values)",
                   std::string(kAsRead)});
  }
}

// Appends the refusals of one modifier; `where` is the channel and sample text that opens each
// entry. Lengths are not compared here, so a modifier list that differs from the sample's bin
// count passes.
void check_modifier(const Modifier& modifier, const std::string& where, std::vector<SchemaRefusal>& out) {
  const std::string entry =
      where + " modifier " + in_quotes(modifier.name()) + " (" + std::string(modifier.type_text()) + ")";
  // Any value held is refused, whatever its content; only an empty optional passes.
  auto no_data = [&](const std::optional<JsonValue>& data) {
    if (data) out.push_back({entry, "pyhf needs \"data\": null for this kind", std::string(kAsRead)});
  };
  std::visit(core::Overloaded{
                 [&](const Modifier::NormFactor& m) { no_data(m.data); },
                 [&](const Modifier::NormSys& m) {
                   // One refusal covers both factors, even when neither is finite.
                   if (!std::isfinite(m.data.hi) || !std::isfinite(m.data.lo))
                     out.push_back({entry, "pyhf needs numbers as \"hi\" and \"lo\", not null", std::string(kAsRead)});
                 },
                 [&](const Modifier::HistoSys& m) {
                   // The two templates are checked apart, so one histosys can give two refusals.
                   check_number_list(m.data.hi_data, entry, "hi_data", out);
                   check_number_list(m.data.lo_data, entry, "lo_data", out);
                 },
                 [&](const Modifier::ShapeSys& m) { check_number_list(m.data, entry, "data", out); },
                 [&](const Modifier::ShapeFactor& m) { no_data(m.data); },
                 [&](const Modifier::StatError& m) { check_number_list(m.data, entry, "data", out); },
                 [&](const Modifier::Lumi& m) {
                   // Independent of the data check below: a lumi modifier named 'lumi2' that also
                   // holds data gives two refusals.
                   if (m.name != "lumi") {
                     out.push_back({entry, "pyhf names every lumi modifier \"lumi\"",
                                    "the input names it so, and its parameter settings use that name"});
                   }
                   no_data(m.data);
                 },
                 [&](const Modifier::TemplateMorphing&) {
                   // Refused for its kind alone, so its coefficients are not looked at.
                   out.push_back({entry, "pyhf has no template_morphing modifier", "tarvelin's model uses it"});
                 },
                 [&](const Modifier::Unknown&) {
                   // Unknown has an empty name(), so this entry is built from `where` and leaves
                   // out the quoted name.
                   out.push_back({where + " modifier of type " + in_quotes(modifier.type_text()),
                                  "pyhf knows no such modifier", "it is written back as it was read"});
                 },
             },
             modifier.value);
}

// The names of the per-bin parameters of the staterror modifiers ("x[3]").
bool names_a_staterror_bin(const std::string& name, const std::set<std::string>& staterrors) {
  // The last '[' splits the name, so a base name may itself contain brackets: "a[b][3]" gives
  // "a[b]". The text between the brackets is not checked to be a number. Once a '[' is found the
  // name is not empty, which back() requires.
  const auto open = name.rfind('[');
  if (open == std::string::npos || name.back() != ']') return false;
  return staterrors.contains(name.substr(0, open));
}

// Number refusals come first, parameter by parameter, then the grouped constraint refusals.
// `staterrors` must already hold the names from every channel, or a bin parameter would be grouped
// and worded as an ordinary one.
void check_measurement(const Measurement& measurement, const std::set<std::string>& staterrors,
                       std::vector<SchemaRefusal>& out) {
  const std::string where = "measurement " + in_quotes(measurement.name);
  // Settings that carry a constraint, by constraint type and whether they are
  // the per-bin parameters of a staterror: one refusal each.
  std::map<std::pair<std::string, bool>, std::vector<std::string>> constrained;
  // The four lists are checked independently and may be empty, so one parameter can give up to
  // four refusals here.
  for (const auto& p : measurement.config.parameters) {
    const std::string entry = where + " parameter " + in_quotes(p.name);
    if (!all_finite(p.inits)) out.push_back({entry, "pyhf needs numbers in \"inits\", not null", std::string(kAsRead)});
    if (!all_finite(p.auxdata))
      out.push_back({entry, "pyhf needs numbers in \"auxdata\", not null", std::string(kAsRead)});
    if (!all_finite(p.sigmas))
      out.push_back({entry, "pyhf needs numbers in \"sigmas\", not null", std::string(kAsRead)});
    // Only finiteness counts; a low bound above the high one passes.
    if (std::any_of(p.bounds.begin(), p.bounds.end(),
                    [](const auto& b) { return !std::isfinite(b.first) || !std::isfinite(b.second); })) {
      out.push_back({entry, "pyhf needs numbers in \"bounds\", not null", std::string(kAsRead)});
    }
    // With a staterror "x", Gamma constraints on "x[0]", "x[1]" and "y" make two groups: {Gamma,
    // true} holds both bins and {Gamma, false} holds "y".
    if (p.constraint) constrained[{p.constraint->type, names_a_staterror_bin(p.name, staterrors)}].push_back(p.name);
  }
  // The map yields groups by type text, then ordinary parameters before staterror bins; within a
  // group the names keep document order.
  for (const auto& [key, names] : constrained) {
    const auto& [type, staterror_bins] = key;
    std::string entry = where + (names.size() == 1 ? " parameter " : " parameters ");
    for (std::size_t i = 0; i < names.size(); ++i) entry += (i ? ", " : "") + in_quotes(names[i]);
    // Both conditions are needed: a staterror bin with another constraint type, or a Gamma
    // constraint on another parameter, gets the general wording with its type.
    const std::string kept = staterror_bins && type == "Gamma"
                                 ? "a Poisson-constrained staterror, which pyhf has no form for; tarvelin's model "
                                   "uses it"
                                 : "a " + type + " constraint, which pyhf has no form for; tarvelin's model uses it";
    out.push_back({entry, "pyhf's parameter settings have no \"constraint\" (" + type + ")", kept});
  }
}

}  // namespace

// Collects every refusal instead of stopping at the first, and leaves the workspace unchanged.
// Channels are walked before measurements because the measurement checks need the staterror names
// gathered on the way.
std::vector<SchemaRefusal> pyhf_schema_refusals(const Workspace& workspace) {
  std::vector<SchemaRefusal> out;
  // An absent version is refused as well, and the message then shows it as null.
  if (!workspace.version || *workspace.version != kSchemaVersion) {
    out.push_back({"\"version\"",
                   "pyhf reads version \"1.0.0\", not " + (workspace.version ? in_quotes(*workspace.version) : "null"),
                   std::string(kAsRead)});
  }
  for (const auto& [list, empty] : {std::pair{"channels", workspace.channels.empty()},
                                    {"observations", workspace.observations.empty()},
                                    {"measurements", workspace.measurements.empty()}}) {
    if (empty) out.push_back({"\"" + std::string(list) + "\"", "pyhf needs at least one entry", std::string(kAsRead)});
  }

  // Names from all channels go into one set, since parameter settings refer to a modifier by name
  // without its channel.
  std::set<std::string> staterrors;
  for (const auto& channel : workspace.channels) {
    const std::string where = "channel " + in_quotes(channel.name);
    if (channel.samples.empty()) out.push_back({where, "pyhf needs at least one sample", std::string(kAsRead)});
    // Null when no observation has the channel's name; the bin count check is then skipped.
    const Observation* observation = workspace.find_observation(channel.name);
    for (const auto& sample : channel.samples) {
      const std::string entry = where + " sample " + in_quotes(sample.name);
      check_number_list(sample.data, entry, "data", out);
      // Empty data was already refused by check_number_list, so it is left out to avoid a second
      // refusal. Three yields against four observed counts read "3 bins against an observation of
      // 4".
      if (observation && !sample.data.empty() && sample.data.size() != observation->data.size()) {
        out.push_back({entry,
                       "pyhf needs the channel's bin count: " + std::to_string(sample.data.size()) +
                           " bins against an observation of " + std::to_string(observation->data.size()),
                       std::string(kAsRead)});
      }
      for (const auto& modifier : sample.modifiers) {
        check_modifier(modifier, entry, out);
        if (const auto* s = modifier.get_if<Modifier::StatError>()) staterrors.insert(s->name);
      }
    }
  }
  // Walks the observations themselves, so one that matches no channel is checked too.
  for (const auto& observation : workspace.observations) {
    check_number_list(observation.data, "observation " + in_quotes(observation.name), "data", out);
  }
  for (const auto& measurement : workspace.measurements) check_measurement(measurement, staterrors, out);
  return out;
}

}  // namespace qx::translate::pyhf
