// Constraints of parameter settings in a HistFactory export; see
// export_constraints.hpp.
#include "translate/histfactory/export_constraints.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

#include "core/unicode_space.hpp"
#include "translate/histfactory/export_number_text.hpp"

namespace qx::translate::histfactory {

namespace {

using pyhf::Modifier;
using pyhf::ParameterConfig;

// The histogram of a statistical error is written relative to the nominal
// and multiplied back on import, which may move the last digits.
constexpr double kWidthTolerance = 1e-9;

// The form used for comparing only: " LogNormal " becomes "lognormal". Letters outside A to Z are
// left as they are.
std::string constraint_word(std::string_view text) {
  std::string out(core::trim_unicode_lenient(text));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Bins count from 0, so the third bin of "mcstat" is "mcstat[2]"; written_name takes this form
// apart again.
std::string bin_name(const std::string& name, std::size_t bin) { return name + "[" + std::to_string(bin) + "]"; }

// The first setting of that name wins, and null means the measurement has none. The pointer refers
// into `m` and lives no longer than its parameter list.
const ParameterConfig* find_setting(const pyhf::Measurement& m, const std::string& name) {
  const auto& ps = m.config.parameters;
  const auto it = std::find_if(ps.begin(), ps.end(), [&](const ParameterConfig& p) { return p.name == name; });
  return it == ps.end() ? nullptr : &*it;
}

// The one name the staterror modifiers of a channel carry, or none when
// the channel has none or several.
std::optional<std::string> stat_error_name(const pyhf::Channel& channel) {
  std::optional<std::string> name;
  for (const pyhf::Sample& s : channel.samples) {
    for (const Modifier& m : s.modifiers) {
      const auto* stat = m.get_if<Modifier::StatError>();
      if (stat == nullptr) continue;
      // A second, different name leaves no single parameter name to check, so the constructor
      // passes over the channel and its constraints go out as terms.
      if (name && *name != stat->name) return std::nullopt;
      name = stat->name;
    }
  }
  return name;
}

// The relative uncertainty an import gives each bin of the channel's
// Poisson-constrained statistical errors: sqrt(sum of squares) / sum of
// yields over the samples that carry the staterror, sized by the first of
// them; none where either sum is not above 0.
std::vector<std::optional<double>> poisson_widths(const pyhf::Channel& channel) {
  // Two samples with yields 60 and 40 and errors 3 and 4 in a bin give sqrt(9 + 16) / (60 + 40) =
  // 0.05.
  std::vector<double> yields;
  std::vector<double> squares;
  bool seen = false;
  for (const pyhf::Sample& s : channel.samples) {
    for (const Modifier& m : s.modifiers) {
      const auto* stat = m.get_if<Modifier::StatError>();
      if (stat == nullptr) continue;
      if (!seen) {
        seen = true;
        yields.assign(s.data.size(), 0.0);
        squares.assign(stat->data.size(), 0.0);
      }
      // Samples may differ in length: bins past the shorter of data and errors, or past the size
      // the first sample set, are not added.
      const std::size_t n = std::min(s.data.size(), stat->data.size());
      for (std::size_t k = 0; k < n && k < yields.size(); ++k) yields[k] += s.data[k];
      for (std::size_t k = 0; k < n && k < squares.size(); ++k) squares[k] += stat->data[k] * stat->data[k];
    }
  }
  std::vector<std::optional<double>> out(std::min(yields.size(), squares.size()));
  for (std::size_t k = 0; k < out.size(); ++k) {
    // Written as a negation so that a NaN sum also leaves the bin without a width.
    if (!(yields[k] > 0.0 && squares[k] > 0.0)) continue;
    const double rel = std::sqrt(squares[k]) / yields[k];
    // Squares that overflow to infinity would otherwise give an infinite width.
    if (std::isfinite(rel)) out[k] = rel;
  }
  return out;
}

// Whether the setting gives exactly the constraint the Poisson form would
// (`width`), or, without a width, none.
bool matches_poisson(const ParameterConfig* setting, const std::optional<double>& width) {
  const bool constrained = setting != nullptr && setting->constraint.has_value();
  // A bin without a width gets no constraint from the Poisson form, so a setting that has one
  // there is a mismatch and must be written as a term.
  if (!width) return !constrained;
  if (!constrained || constraint_word(setting->constraint->type) != "gamma" || !setting->constraint->rel_uncertainty) {
    return false;
  }
  // The tolerance scales with the width: for 0.05 the two may differ by at most 5e-11.
  return std::abs(*setting->constraint->rel_uncertainty - *width) <= kWidthTolerance * *width;
}

}  // namespace

// Decides once per channel whether its constraints can be left to the Poisson form. Every
// measurement has to agree, since they all share the one channel document; a single bin that
// differs in one measurement sends all the channel's constraints to terms().
ExportConstraints::ExportConstraints(const pyhf::Workspace& workspace, const core::json::Value& document)
    : ws_(workspace), doc_(document), poisson_(workspace.channels.size(), false) {
  // Without measurements the comparison below would have nothing to disagree with and would mark
  // channels as Poisson.
  if (ws_.measurements.empty()) return;
  for (std::size_t c = 0; c < ws_.channels.size(); ++c) {
    const auto name = stat_error_name(ws_.channels[c]);
    if (!name) continue;
    const std::vector<std::optional<double>> widths = poisson_widths(ws_.channels[c]);
    const bool any = std::any_of(widths.begin(), widths.end(), [](const auto& w) { return w.has_value(); });
    // Starting from `any` keeps a channel without a single width from counting as a match.
    bool all = any;
    for (const pyhf::Measurement& m : ws_.measurements) {
      // `all` in the condition ends the comparison at the first mismatch, for the later
      // measurements too.
      for (std::size_t k = 0; all && k < widths.size(); ++k) {
        all = matches_poisson(find_setting(m, bin_name(*name, k)), widths[k]);
      }
    }
    // Recorded before the test on `all`, because terms() needs the new name precisely for channels
    // whose constraints are written out.
    if (*name != "staterror_" + ws_.channels[c].name) stat_names_[*name] = "staterror_" + ws_.channels[c].name;
    if (!all) continue;
    poisson_[c] = true;
    for (std::size_t k = 0; k < widths.size(); ++k) {
      // Kept under the workspace's own name, the one terms() looks up, not the renamed one.
      if (widths[k]) carried_.insert(bin_name(*name, k));
    }
  }
}

// With "mcstat" renamed for channel "SR", "mcstat[3]" becomes "staterror_SR[3]". The last '[' is
// used, so a base name may hold brackets itself; names without a bin suffix or without a recorded
// renaming come back unchanged.
std::string ExportConstraints::written_name(const std::string& name) const {
  const std::size_t open = name.rfind('[');
  if (open == std::string::npos || name.back() != ']') return name;
  const auto renamed = stat_names_.find(name.substr(0, open));
  return renamed == stat_names_.end() ? name : renamed->second + name.substr(open);
}

// `measurement` must be a valid index, as it is not checked here. Terms follow the order of the
// parameters, and the first constraint that cannot be expressed fails the whole call.
core::CoreResult<std::vector<XmlElement>> ExportConstraints::terms(std::size_t measurement) const {
  const pyhf::Measurement& m = ws_.measurements[measurement];
  std::vector<XmlElement> out;
  const std::vector<ParameterConfig>& parameters = m.config.parameters;
  for (std::size_t p = 0; p < parameters.size(); ++p) {
    const ParameterConfig& setting = parameters[p];
    // Carried bins already get this constraint from their channel's Poisson form, so a term would
    // state it twice.
    if (!setting.constraint || carried_.contains(setting.name)) continue;
    const pyhf::ConstraintSpec& spec = *setting.constraint;
    // This trimmed text, with its capitals kept, is what goes into the Type attribute; `word`
    // serves only the comparisons.
    const std::string type(core::trim_unicode_lenient(spec.type));
    const std::string word = constraint_word(type);
    const auto refuse = [&](const std::string& rule) {
      return core::invalid("cannot export the constraint of parameter `" + setting.name + "` in measurement `" +
                           m.name + "`: " + rule);
    };
    if (word != "gaussian" && word != "gamma" && word != "lognormal" && word != "uniform") {
      return refuse("HistFactory XML's ConstraintTerm has no type `" + spec.type +
                    "` (it takes Gaussian, Gamma, LogNormal or Uniform)");
    }
    const bool takes_uncertainty = word == "gamma" || word == "lognormal";
    // A missing uncertainty counts as 0 and is refused like a zero, negative or NaN one.
    if (takes_uncertainty && !(spec.rel_uncertainty.value_or(0.0) > 0.0)) {
      return refuse("a " + type + " ConstraintTerm needs a RelativeUncertainty greater than 0");
    }
    if (!takes_uncertainty && spec.rel_uncertainty) {
      return refuse("a " + type + " ConstraintTerm takes no RelativeUncertainty (only Gamma and LogNormal do)");
    }
    XmlElement term{.tag = "ConstraintTerm", .text = written_name(setting.name)};
    term.set("Type", type);
    if (spec.rel_uncertainty) {
      // The same indexes address the typed workspace and the document tree, so both must list
      // measurements and parameters in the same order for the number's written form to belong to
      // this setting.
      const core::json::Value* written = document_at(
          doc_, {"measurements", measurement, "config", "parameters", p, "constraint", "rel_uncertainty"});
      term.set("RelativeUncertainty", export_number_text(written, *spec.rel_uncertainty));
    }
    out.push_back(std::move(term));
  }
  return out;
}

}  // namespace qx::translate::histfactory
