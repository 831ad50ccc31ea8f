// The workspace mapped onto HistFactory XML elements; see export_mapping.hpp.
#include "translate/histfactory/export_mapping.hpp"

#include <cmath>
#include <utility>
#include <variant>

#include "core/format_message.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/overloaded.hpp"
#include "translate/histfactory/export.hpp"
#include "translate/histfactory/export_number_text.hpp"
#include "translate/histfactory/xml_values.hpp"

namespace qx::translate::histfactory {

namespace {

using json = core::json::Value;
using pyhf::Modifier;


// Joins the non-empty parts with underscores behind "hist": channel SR, sample bkg, modifier JES
// and suffix Low give "histSR_bkg_JESLow". Different parts can meet in one name, as channel a with
// sample b_c and channel a_b with sample c both give "hista_b_c"; histogram() refuses the second.
std::string hist_name(const std::string& channel, const std::string& sample, const std::string& modifier = "",
                      const std::string& suffix = "") {
  std::string middle;
  for (const std::string* part : {&channel, &sample, &modifier}) {
    // Skipping empty parts keeps a stray underscore out of names without a modifier, such as
    // "histSR_data".
    if (part->empty()) continue;
    if (!middle.empty()) middle += "_";
    middle += *part;
  }
  return "hist" + middle + suffix;
}

// `part` over `whole`, bin by bin, 0 where the whole is 0.
std::vector<double> relative(const std::vector<double>& part, const std::vector<double>& whole) {
  // The result has the length of `part`; bins that `whole` lacks stay 0. For example {5, 3} over
  // {100, 0} gives {0.05, 0}, so no infinity or NaN reaches a histogram.
  std::vector<double> out(part.size(), 0.0);
  for (std::size_t i = 0; i < part.size(); ++i) {
    if (i < whole.size() && whole[i] != 0) out[i] = part[i] / whole[i];
  }
  return out;
}

// The name a modifier goes by; an element of unknown form may still carry one.
std::string name_of(const Modifier& m) {
  // An unknown modifier holds its raw JSON, so the name is looked up there; a missing or
  // non-string name becomes the empty string.
  if (const auto* u = m.get_if<Modifier::Unknown>()) {
    const json* name = u->value.find("name");
    return name != nullptr && name->is_string() ? name->as_string() : std::string();
  }
  return std::string(m.name());
}

// Used for the warning text alone, so a missing or non-string type becomes "?" instead of an
// error.
std::string unknown_type(const Modifier::Unknown& u) {
  const json* type = u.value.find("type");
  return type != nullptr && type->is_string() ? type->as_string() : "?";
}

// One carrier among the samples is enough, since the StatErrorConfig element belongs to the
// channel and is written once.
bool has_staterror(const pyhf::Channel& channel) {
  for (const pyhf::Sample& s : channel.samples) {
    for (const Modifier& m : s.modifiers) {
      if (m.is<Modifier::StatError>()) return true;
    }
  }
  return false;
}

// The prefix ROOT gives the parameter of a modifier kind in a ParamSetting.
std::string_view setting_prefix(Modifier::Kind kind) {
  // There is no default label, so a compiler that checks enum switches can point out a newly added
  // kind here. An empty prefix means the name is written as it stands.
  switch (kind) {
    case Modifier::Kind::NormSys:
    case Modifier::Kind::HistoSys: return "alpha_";
    case Modifier::Kind::ShapeSys:
    case Modifier::Kind::StatError: return "gamma_";
    case Modifier::Kind::NormFactor:
    case Modifier::Kind::ShapeFactor:
    case Modifier::Kind::Lumi:
    case Modifier::Kind::TemplateMorphing:
    case Modifier::Kind::Unknown: return "";
  }
  return "";
}

}  // namespace

// Indexes the modifiers of the whole workspace up front, because measurement() needs the lumi name
// and the modifier kinds of all channels. That makes measurement() independent of which channels
// have been mapped already.
ExportMapping::ExportMapping(const pyhf::Workspace& workspace, const json& document)
    : ws_(workspace), doc_(document), constraints_(workspace, document) {
  for (const pyhf::Channel& c : ws_.channels) {
    for (const pyhf::Sample& s : c.samples) {
      for (const Modifier& m : s.modifiers) {
        // Assignment overwrites, so where kinds share a name the last one decides the prefix of a
        // fixed parameter. Going through name_of() gives modifiers of unknown form an entry too,
        // with an empty prefix.
        modifier_kinds_[name_of(m)] = m.kind();
        if (m.is<Modifier::Lumi>() && lumi_name_.empty()) lumi_name_ = m.name();
      }
    }
  }
}

// Besides building the element, this records the channel's histograms: data first, then sample by
// sample. Mapping the same channel twice therefore fails on the repeated names, and after a
// failure the histograms recorded up to that point stay in the list. `index` is not range-checked.
core::CoreResult<XmlElement> ExportMapping::channel(std::size_t index) {
  const pyhf::Channel& spec = ws_.channels[index];
  XmlElement channel{.tag = "Channel"};
  channel.set("Name", spec.name);
  channel.set("InputFile", std::string(kExportDataFile));
  // A workspace without observations is exported without Data elements, but once it has any, each
  // mapped channel must have its own.
  if (!ws_.observations.empty()) {
    const pyhf::Observation* observation = ws_.find_observation(spec.name);
    if (observation == nullptr) {
      return core::invalid("channel `" + spec.name + "` has no observation to export");
    }
    XmlElement data{.tag = "Data"};
    // Data shares the naming scheme of the samples, so a sample called "data" in this channel
    // would get the same histogram name and be refused.
    const std::string histo = hist_name(spec.name, "data");
    data.set("HistoName", histo);
    data.set("InputFile", std::string(kExportDataFile));
    if (auto ok = histogram(histo, observation->data); !ok) return std::unexpected(ok.error());
    channel.children.push_back(std::move(data));
  }
  // A channel's staterror is written Gaussian (pyhf's constraint), or
  // Poisson where the measurements give its bins the Gamma constraints of
  // ROOT's Poisson form (export_constraints.hpp); nothing is pruned, as the
  // importer's default threshold of 5 % would give back another model.
  if (has_staterror(spec)) {
    XmlElement config{.tag = "StatErrorConfig"};
    config.set("RelErrorThreshold", "0.0");
    config.set("ConstraintType", constraints_.poisson_stat_errors(index) ? "Poisson" : "Gaussian");
    channel.children.push_back(std::move(config));
  }
  for (std::size_t s = 0; s < spec.samples.size(); ++s) {
    // `this->` is required: the local variable is already in scope in its own initialiser and
    // hides the method.
    auto sample = this->sample(index, s);
    if (!sample) return std::unexpected(sample.error());
    channel.children.push_back(std::move(*sample));
  }
  return channel;
}

// Builds the modifiers before recording the nominal histogram, so in the writing order a sample's
// nominal yields follow the histograms of its modifiers. The first modifier that fails ends the
// sample, and through channel() the whole channel.
core::CoreResult<XmlElement> ExportMapping::sample(std::size_t channel, std::size_t index) {
  const pyhf::Channel& channel_spec = ws_.channels[channel];
  const pyhf::Sample& spec = channel_spec.samples[index];
  const std::string histo = hist_name(channel_spec.name, spec.name);
  XmlElement sample{.tag = "Sample"};
  sample.set("Name", spec.name);
  sample.set("HistoName", histo);
  sample.set("InputFile", std::string(kExportDataFile));
  // Stands unless the loop below meets a lumi modifier, which produces no element of its own and
  // shows in the sample only through this attribute.
  sample.set("NormalizeByTheory", "False");
  for (std::size_t m = 0; m < spec.modifiers.size(); ++m) {
    if (spec.modifiers[m].is<Modifier::Lumi>()) sample.set("NormalizeByTheory", "True");
    auto modifier = this->modifier(channel, index, m);
    if (!modifier) return std::unexpected(modifier.error());
    // Two layers are unwrapped here: the result has been checked for an error, and the optional
    // inside is empty for a modifier that has no element.
    if (*modifier) sample.children.push_back(std::move(**modifier));
  }
  if (auto ok = histogram(histo, spec.data); !ok) return std::unexpected(ok.error());
  return sample;
}

// The modifier's element, or none for the luminosity (carried by the
// measurement) and for an element of unknown form.
core::CoreResult<std::optional<XmlElement>> ExportMapping::modifier(std::size_t channel, std::size_t sample,
                                                                    std::size_t index) {
  using R = core::CoreResult<std::optional<XmlElement>>;
  // The method takes indices instead of references because the same positions also address the
  // modifier in the document tree, where the number's written form is looked up.
  const std::string& channel_name = ws_.channels[channel].name;
  const pyhf::Sample& sample_spec = ws_.channels[channel].samples[sample];
  const std::string& sample_name = sample_spec.name;
  const Modifier& spec = sample_spec.modifiers[index];
  XmlElement e;
  // Set before the kind is known, as nearly all elements carry it; the staterror branch takes it
  // off again.
  e.set("Name", std::string(spec.name()));
  // A statistical modifier's histogram: the uncertainty relative to the nominal yield.
  auto relative_histogram = [&](const std::string& name, const std::vector<double>& data) -> core::CoreResult<void> {
    // An uncertainty of 5 on a yield of 100 is stored as 0.05. The name attribute and the recorded
    // histogram come from the same string, so the element cannot point at another histogram.
    const std::string histo = hist_name(channel_name, sample_name, name);
    e.set("HistoName", histo);
    return histogram(histo, relative(data, sample_spec.data));
  };
  // Moves the element out, so it must be the last step of a branch. In calls such as
  // done(relative_histogram(...)) the argument is evaluated first, which means the attributes are
  // complete before the move. done({}) stands for success with no histogram to record.
  auto done = [&](core::CoreResult<void> ok) -> R {
    if (!ok) return std::unexpected(ok.error());
    return std::optional<XmlElement>{std::move(e)};
  };
  // Each handler spells out its return type because std::visit needs the same one from all of
  // them.
  return std::visit(
      core::Overloaded{
          [&](const Modifier::NormFactor& m) -> R {
            e.tag = "NormFactor";
            normfactor_range(m.name, e);
            return done({});
          },
          [&](const Modifier::NormSys& m) -> R {
            e.tag = "OverallSys";
            // Looks up how the document wrote the two factors: an upper factor written as 1 gives
            // "1", while 1.0 gives "1.0". If the place is not found, the typed values are written
            // in float form.
            const json* data = document_at(doc_, {"channels", channel, "samples", sample, "modifiers", index, "data"});
            e.set("High", export_number_text(data ? data->find("hi") : nullptr, m.data.hi));
            e.set("Low", export_number_text(data ? data->find("lo") : nullptr, m.data.lo));
            return done({});
          },
          [&](const Modifier::HistoSys& m) -> R {
            e.tag = "HistoSys";
            const std::string low = hist_name(channel_name, sample_name, m.name, "Low");
            const std::string high = hist_name(channel_name, sample_name, m.name, "High");
            e.set("HistoNameLow", low);
            e.set("HistoNameHigh", high);
            // Low is recorded before High, and a clash on Low returns before High is recorded.
            if (auto ok = histogram(low, m.data.lo_data); !ok) return std::unexpected(ok.error());
            return done(histogram(high, m.data.hi_data));
          },
          [&](const Modifier::ShapeSys& m) -> R {
            e.tag = "ShapeSys";
            e.set("ConstraintType", "Poisson");
            return done(relative_histogram(m.name, m.data));
          },
          [&](const Modifier::ShapeFactor&) -> R {
            e.tag = "ShapeFactor";
            return done({});
          },
          [&](const Modifier::StatError& m) -> R {
            e.tag = "StatError";
            // Drops the Name set above, so a StatError goes out without one. This has to come
            // before relative_histogram(), whose HistoName would otherwise be cleared as well.
            e.attributes.clear();
            e.set("Activate", "True");
            return done(relative_histogram(m.name, m.data));
          },
          [&](const Modifier::Lumi&) -> R { return std::optional<XmlElement>{}; },
          [&](const Modifier::TemplateMorphing& m) -> R {
            // Refused instead of skipped, unlike an unknown type, since the model builder does use
            // this modifier and leaving it out would change the model.
            return core::invalid("cannot export modifier `" + m.name + "` (template_morphing) of sample `" +
                                 sample_name + "` in channel `" + channel_name +
                                 "`: HistFactory XML has no element for template morphing");
          },
          [&](const Modifier::Unknown& m) -> R {
            core::log::warn(kExportLogTarget,
                            core::format_message("Unknown modifier type '{}' in sample '{}' — left out of the export",
                                                 unknown_type(m), sample_name));
            return std::optional<XmlElement>{};
          },
      },
      spec.value);
}

// The name is claimed before the contents are stored, so the list never holds two histograms of
// one name. The set spans all channels, which is why clashes between channels are caught too.
core::CoreResult<void> ExportMapping::histogram(const std::string& name, std::vector<double> contents) {
  if (!names_.insert(name).second) return core::invalid("Duplicate key " + name + " being written.");
  histograms_.push_back({name, "", std::move(contents), ""});
  return {};
}

// The range of a normalisation factor is an attribute of its element, so it
// comes from the first measurement only (the last setting of the name
// there); without one, pyhf's writer's integer defaults.
void ExportMapping::normfactor_range(const std::string& name, XmlElement& e) const {
  std::string val = "1";
  std::string low = "0";
  std::string high = "10";
  if (!ws_.measurements.empty()) {
    const std::vector<pyhf::ParameterConfig>& parameters = ws_.measurements[0].config.parameters;
    for (std::size_t p = 0; p < parameters.size(); ++p) {
      // The loop runs on after a match, so later settings of the name override earlier ones, field
      // by field: inits [2] in one and bounds [0, 5] in a later one give Val 2, Low 0 and High 5.
      if (parameters[p].name != name) continue;
      // The index is spelled as std::size_t because a path step is a variant, which does not
      // accept a plain int 0.
      const json* written = document_at(doc_, {"measurements", std::size_t{0}, "config", "parameters", p});
      const json* inits = written ? written->find("inits") : nullptr;
      const json* bounds = written ? written->find("bounds") : nullptr;
      if (!parameters[p].inits.empty()) {
        val = export_number_text(inits ? document_at(*inits, {std::size_t{0}}) : nullptr, parameters[p].inits[0]);
      }
      if (!parameters[p].bounds.empty()) {
        // Only the first pair of bounds is used, as the element describes a single factor; the
        // document holds it as a nested array, hence the two indices in each path.
        const auto [lo, hi] = parameters[p].bounds[0];
        low = export_number_text(bounds ? document_at(*bounds, {std::size_t{0}, std::size_t{0}}) : nullptr, lo);
        high = export_number_text(bounds ? document_at(*bounds, {std::size_t{0}, std::size_t{1}}) : nullptr, hi);
      }
    }
  }
  e.set("Val", std::move(val));
  e.set("Low", std::move(low));
  e.set("High", std::move(high));
}

// One pass over the settings gathers the fixed names and the luminosity; the children then follow
// in a set order: POI, the setting that keeps the lumi spelling, the fixed parameters, the
// constraint terms. No histograms are recorded, so the method can be const.
core::CoreResult<XmlElement> ExportMapping::measurement(std::size_t index) const {
  const pyhf::Measurement& spec = ws_.measurements[index];
  const std::vector<pyhf::ParameterConfig>& parameters = spec.config.parameters;
  std::string fixed;
  // The luminosity is kept twice: as text, to preserve the way the document wrote it, and as
  // numbers, for the division and the bounds check below.
  std::string lumi = "1.0";
  std::string lumi_err = "0.0";
  double lumi_value = 1.0;
  double lumi_sigma = 0.0;
  const pyhf::ParameterConfig* lumi_config = nullptr;
  // The luminosity parameter: the lumi modifiers' one, or where no sample
  // carries lumi, the setting spelling it, whose Lumi and LumiRelErr an
  // import gives back.
  const auto is_lumi = [&](const std::string& name) {
    return lumi_name_.empty() ? spells_lumi(name) : name == lumi_name_;
  };
  for (std::size_t p = 0; p < parameters.size(); ++p) {
    const pyhf::ParameterConfig& parameter = parameters[p];
    if (parameter.fixed) {
      std::string setting = parameter.name;
      // Tested before the kind lookup, which would give lumi an empty prefix and so write the
      // workspace's own name instead of "Lumi".
      if (is_lumi(parameter.name)) {
        setting = "Lumi";
      } else if (auto kind = modifier_kinds_.find(parameter.name); kind != modifier_kinds_.end()) {
        setting = std::string(setting_prefix(kind->second)) + parameter.name;
      }
      // All fixed names share one space-separated text: a fixed lumi, normsys JES and normfactor
      // mu give "Lumi alpha_JES mu".
      if (!fixed.empty()) fixed += " ";
      fixed += setting;
    }
    // The first luminosity setting supplies the values and later ones are ignored, the reverse of
    // normfactor_range(). The fixed flag above is still read from every setting.
    if (is_lumi(parameter.name) && lumi_config == nullptr) {
      const json* written = document_at(doc_, {"measurements", index, "config", "parameters", p});
      const json* aux = written ? written->find("auxdata") : nullptr;
      const json* sigmas = written ? written->find("sigmas") : nullptr;
      if (!parameter.auxdata.empty()) {
        lumi = export_number_text(aux ? document_at(*aux, {std::size_t{0}}) : nullptr, parameter.auxdata[0]);
        lumi_value = parameter.auxdata[0];
      }
      if (!parameter.sigmas.empty()) {
        // At this point the text is the absolute sigma; it becomes relative further down when Lumi
        // is not 1.
        lumi_err = export_number_text(sigmas ? document_at(*sigmas, {std::size_t{0}}) : nullptr, parameter.sigmas[0]);
        lumi_sigma = parameter.sigmas[0];
      }
      lumi_config = &parameter;
    }
  }
  // LumiRelErr is relative: an import takes sigma = Lumi x LumiRelErr. The
  // workspace's text is kept where Lumi is 1, so such exports stay as written.
  if (lumi_value != 1.0 && lumi_value != 0.0 && std::isfinite(lumi_value)) {
    // With Lumi 2 and sigma 0.1 this writes 0.05, which an import multiplies back to 0.1. The
    // quotient appears nowhere in the document, so null is passed and the float form is used. The
    // condition keeps a zero or non-finite Lumi out of the division.
    lumi_err = export_number_text(nullptr, lumi_sigma / lumi_value);
  }
  // Gets the absolute sigma, not the relative text. Without a luminosity setting the defaults 1.0
  // and 0.0 are written and there are no bounds to compare.
  if (lumi_config != nullptr) warn_lumi_bounds(spec, *lumi_config, lumi_value, lumi_sigma);
  XmlElement m{.tag = "Measurement"};
  m.set("Name", spec.name);
  m.set("Lumi", lumi);
  m.set("LumiRelErr", lumi_err);
  m.children.push_back(XmlElement{.tag = "POI", .text = spec.config.poi});
  // HistFactory calls the luminosity "Lumi". A workspace's own spelling of
  // that name ("lumi") is kept by listing it in a setting that changes
  // nothing, ahead of any other, where the importer looks for it.
  if (lumi_name_ != "Lumi" && spells_lumi(lumi_name_)) {
    XmlElement naming{.tag = "ParamSetting", .text = lumi_name_};
    naming.set("Const", "False");
    m.children.push_back(std::move(naming));
  }
  // With nothing fixed the element is left out, so no setting with an empty text is written.
  if (!fixed.empty()) {
    XmlElement setting{.tag = "ParamSetting", .text = fixed};
    setting.set("Const", "True");
    m.children.push_back(std::move(setting));
  }
  // A constraint the format cannot hold fails the whole measurement, so it is never written with
  // that term missing.
  auto terms = constraints_.terms(index);
  if (!terms) return std::unexpected(terms.error());
  for (XmlElement& term : *terms) m.children.push_back(std::move(term));
  return m;
}

// The measurement element carries the luminosity as Lumi and LumiRelErr
// only; an import gives it the bounds Lumi -+ 5 LumiRelErr, as pyhf's XML
// reader does. Other bounds are lost, and the user is told.
void ExportMapping::warn_lumi_bounds(const pyhf::Measurement& m, const pyhf::ParameterConfig& lumi, double aux,
                                     double sigma) const {
  // A setting without bounds loses nothing in the export.
  if (lumi.bounds.empty()) return;
  const auto [lo, hi] = lumi.bounds[0];
  // Compared exactly, so bounds that differ only by rounding are reported too. With Lumi 2 and an
  // absolute sigma of 0.1, bounds of [1.5, 2.5] pass silently, while [0, 10] draws the warning.
  if (lo == aux - 5.0 * sigma && hi == aux + 5.0 * sigma) return;
  core::log::warn(kExportLogTarget, core::format_message("the bounds [{}, {}] of `{}` in measurement `{}` cannot be "
                                                   "written to HistFactory XML, which keeps only Lumi and "
                                                   "LumiRelErr; an import gives it [{}, {}]",
                                                   core::format_shortest(lo), core::format_shortest(hi), lumi.name,
                                                   m.name, core::format_shortest(aux - 5.0 * sigma),
                                                   core::format_shortest(aux + 5.0 * sigma)));
}

}  // namespace qx::translate::histfactory
