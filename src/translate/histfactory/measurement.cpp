// The workspace measurement of one HistFactory Measurement element: its
// ParamSetting entries, the luminosity, the normalisation factors and
// statistical-error constraints gathered from all channels, and its
// ConstraintTerm entries, applied in that order.
#include <algorithm>
#include <optional>
#include <set>
#include <variant>
#include <utility>

#include "core/nearest_name.hpp"
#include "core/overloaded.hpp"
#include "core/unicode_space.hpp"
#include "translate/histfactory/import.hpp"
#include "translate/histfactory/xml_values.hpp"

namespace qx::translate::histfactory {

namespace {

using pyhf::ConstraintSpec;
using pyhf::ParameterConfig;

// The first setting named `name`, or null.
ParameterConfig named(const std::string& name) {
  ParameterConfig config;
  config.name = name;
  return config;
}

ParameterConfig* find_config(std::vector<ParameterConfig>& configs, std::string_view name) {
  const auto it = std::find_if(configs.begin(), configs.end(), [&](const auto& c) { return c.name == name; });
  return it == configs.end() ? nullptr : &*it;
}

// The parameter a measurement entry names: "alpha_X" stands for the
// OverallSys/HistoSys parameter X unless a parameter "alpha_X" exists,
// "gamma_X" likewise for the ShapeSys/StatError parameter X; any spelling of
// "lumi" stands for the luminosity.
std::string bound_name(std::string name, const ModifierNames& modifiers) {
  if (spells_lumi(name)) return modifiers.lumi;
  for (const auto& [prefix, names] :
       {std::pair<std::string_view, const std::set<std::string>*>{"alpha_", &modifiers.systematics},
        {"gamma_", &modifiers.per_bin}}) {
    if (name.size() > prefix.size() && name.starts_with(prefix) && !modifiers.all.contains(name)) {
      std::string bare = name.substr(prefix.size());
      if (names->contains(bare)) return bare;
    }
  }
  return name;
}

}  // namespace

std::string luminosity_name(const XmlCombination&) { return "lumi"; }

ModifierNames collect_modifier_names(const pyhf::Workspace& ws) {
  ModifierNames out;
  for (const auto& channel : ws.channels) {
    for (const auto& sample : channel.samples) {
      for (const auto& modifier : sample.modifiers) {
        const std::string name(modifier.name());
        if (name.empty()) continue;
        out.all.insert(name);
        // Which of ROOT's parameter prefixes each kind answers to; a new
        // kind does not build until it is placed here.
        using M = pyhf::Modifier;
        std::set<std::string>* prefixed = std::visit(
            core::Overloaded{
                [](const M::NormFactor&) -> std::set<std::string>* { return nullptr; },
                [&](const M::NormSys&) { return &out.systematics; },  // alpha_
                [&](const M::HistoSys&) { return &out.systematics; },
                [&](const M::ShapeSys&) { return &out.per_bin; },  // gamma_
                [](const M::ShapeFactor&) -> std::set<std::string>* { return nullptr; },
                [&](const M::StatError&) { return &out.per_bin; },
                [](const M::Lumi&) -> std::set<std::string>* { return nullptr; },
                [](const M::TemplateMorphing&) -> std::set<std::string>* { return nullptr; },
                [](const M::Unknown&) -> std::set<std::string>* { return nullptr; },
            },
            modifier.value);
        if (prefixed != nullptr) prefixed->insert(name);
      }
    }
  }
  return out;
}

pyhf::Measurement build_workspace_measurement(const XmlMeasurement& measurement, const NormFactorSettings& norm_factors,
                                              const StatErrorGammaMap& gammas, const ModifierNames& modifiers) {
  std::vector<ParameterConfig> configs;

  for (const auto& setting : measurement.param_settings) {
    for (const auto& name : setting.parameters) {
      // The luminosity may be listed under two spellings (its own name and
      // ROOT's "Lumi"); both settle on one config.
      if (spells_lumi(name)) {
        if (ParameterConfig* lumi = find_config(configs, modifiers.lumi)) {
          lumi->fixed = lumi->fixed || setting.constant;
          if (setting.val) lumi->inits = {*setting.val};
          continue;
        }
      }
      ParameterConfig config = named(bound_name(name, modifiers));
      config.fixed = setting.constant;
      if (setting.val) config.inits = {*setting.val};
      configs.push_back(std::move(config));
    }
  }

  // The luminosity: a Gaussian of width Lumi * LumiRelErr around the
  // nominal Lumi, which is also its start, bounded at five widths on either
  // side (a parameter without bounds leaves a reader of the workspace
  // nothing to fit within).
  if (measurement.lumi_rel_err > 0.0) {
    const double nominal = measurement.lumi;
    const double sigma = nominal * measurement.lumi_rel_err;
    ParameterConfig* lumi = find_config(configs, modifiers.lumi);
    if (lumi == nullptr) lumi = &configs.emplace_back(named(modifiers.lumi));
    if (lumi->auxdata.empty()) lumi->auxdata = {nominal};
    if (lumi->bounds.empty()) lumi->bounds = {{nominal - 5.0 * sigma, nominal + 5.0 * sigma}};
    if (lumi->inits.empty()) lumi->inits = {nominal};
    if (lumi->sigmas.empty()) lumi->sigmas = {sigma};
  } else if (modifiers.all.contains(modifiers.lumi)) {
    // Another measurement gives the luminosity an uncertainty, this one
    // none: here it is known exactly, held at its nominal.
    ParameterConfig* lumi = find_config(configs, modifiers.lumi);
    if (lumi == nullptr) lumi = &configs.emplace_back(named(modifiers.lumi));
    if (lumi->inits.empty()) lumi->inits = {measurement.lumi};
    lumi->fixed = true;
  }

  for (const auto& [name, nf] : norm_factors) {
    ParameterConfig* config = find_config(configs, name);
    if (config == nullptr) config = &configs.emplace_back(named(name));
    config->inits = {nf.val};
    config->bounds = {{nf.low, nf.high}};
    if (nf.constant) config->fixed = true;
  }

  for (const auto& [name, rel] : gammas) {
    if (ParameterConfig* existing = find_config(configs, name)) {
      if (!existing->constraint) existing->constraint = ConstraintSpec{"Gamma", rel};
    } else {
      ParameterConfig config = named(name);
      config.constraint = ConstraintSpec{"Gamma", rel};
      configs.push_back(std::move(config));
    }
  }

  for (const auto& term : measurement.constraint_terms) {
    const std::string type(core::trim_unicode_lenient(term.constraint_type));
    for (const auto& raw : term.parameters) {
      const std::string name = bound_name(std::string(core::trim_unicode_lenient(raw)), modifiers);
      if (name.empty()) continue;
      if (ParameterConfig* existing = find_config(configs, name)) {
        existing->constraint = ConstraintSpec{type, term.rel_uncertainty};
      } else {
        ParameterConfig config = named(name);
        config.constraint = ConstraintSpec{type, term.rel_uncertainty};
        configs.push_back(std::move(config));
      }
    }
  }

  return {measurement.name, {measurement.poi, std::move(configs)}};
}

std::vector<std::string> unbound_measurement_entries(const XmlMeasurement& measurement,
                                                     const ModifierNames& modifiers) {
  const auto bound = [&](const std::string& written) {
    if (spells_lumi(written)) return true;
    const std::string name = bound_name(written, modifiers);
    if (modifiers.all.contains(name)) return true;
    // One bin of a per-bin parameter: "staterror_SR[2]".
    const std::size_t open = name.rfind('[');
    if (open == std::string::npos || open == 0 || name.back() != ']' || open + 2 > name.size() - 1) return false;
    const std::string_view index = std::string_view(name).substr(open + 1, name.size() - open - 2);
    const bool digits = std::all_of(index.begin(), index.end(), [](char c) { return c >= '0' && c <= '9'; });
    return digits && modifiers.per_bin.contains(name.substr(0, open));
  };
  const std::vector<std::string_view> known(modifiers.all.begin(), modifiers.all.end());
  std::vector<std::string> out;
  const auto check = [&](std::string_view element, const std::string& written) {
    if (written.empty() || bound(written)) return;
    std::string entry = std::string(element) + " `" + written + "` names no parameter of the channels";
    std::optional<std::string> near = core::nearest_name(written, known);
    // ROOT's "alpha_" and "gamma_" forms, suggested in the form written.
    for (const std::string_view prefix : {"alpha_", "gamma_"}) {
      if (near || !written.starts_with(prefix)) continue;
      if (auto bare = core::nearest_name(std::string_view(written).substr(prefix.size()), known)) {
        near = std::string(prefix) + *bare;
      }
    }
    if (near) entry += " (did you mean `" + *near + "`?)";
    out.push_back(std::move(entry));
  };
  for (const auto& setting : measurement.param_settings) {
    for (const auto& name : setting.parameters) check("ParamSetting", name);
  }
  for (const auto& term : measurement.constraint_terms) {
    for (const auto& raw : term.parameters) check("ConstraintTerm", std::string(core::trim_unicode_lenient(raw)));
  }
  return out;
}

}  // namespace qx::translate::histfactory
