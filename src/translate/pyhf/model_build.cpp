// Building the model from a workspace: the parameter of interest, the
// parameters in order of first appearance with per-kind defaults, the
// StatError widths, the first measurement's settings (then the bins without
// an uncertainty held at 1, and the lumi widths required), the channel
// conversion with every bin-count and observed-count check, the channel sort
// and the final index check. Construction stops at the first failure; a
// modifier of a type the model has no kind for is one.
#include "translate/pyhf/model_build.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>
#include <variant>

#include "core/format_message.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/overloaded.hpp"
#include "model/interpolation.hpp"
#include "translate/pyhf/identifiers.hpp"
#include "translate/pyhf/modifier_check.hpp"
#include "translate/pyhf/name_check.hpp"
#include "translate/pyhf/parameter_kinds.hpp"
#include "translate/pyhf/parameter_settings.hpp"
#include "translate/pyhf/workspace.hpp"

namespace qx::translate::pyhf {

namespace {

using model::HistFactoryModel;
using model::HistoSysInterp;
using model::ModelChannel;
using model::ModelModifier;
using model::ModelParameter;
using model::ModelSample;
using model::NormSysInterp;
using model::ShapeSysAuxConstraint;

constexpr std::string_view kLogTarget = "qx_translate::pyhf::model";

core::CoreError invalid(std::string message) { return core::CoreError::validation(std::move(message)); }

std::string bin_name(std::string_view name, std::size_t i) { return core::format_message("{}[{}]", name, i); }

struct StatSums {
  std::size_t length = 0;
  std::vector<double> yields;    // S
  std::vector<double> variance;  // Q
};

// What the parameter walk gathers beside the parameters: the StatError sums,
// the bins of each shapesys name that some occurrence gives an uncertainty
// (a positive nominal and a positive uncertainty), and where each lumi
// modifier first stands.
struct Gathered {
  std::unordered_map<std::string, StatSums> stat;
  std::vector<std::string> stat_order;
  std::unordered_map<std::string, std::vector<bool>> shapesys_bins;
  std::vector<std::string> shapesys_order;
  struct LumiUse {
    std::string name, channel, sample;
  };
  std::vector<LumiUse> lumi;
};

class ParameterTable {
 public:
  std::vector<ModelParameter> params;
  std::unordered_map<std::string, std::size_t> index;

  void add(std::string name, double init, std::pair<double, double> bounds, bool constrained,
           std::optional<double> center, std::optional<double> sigma) {
    if (index.contains(name)) return;
    index.emplace(name, params.size());
    ModelParameter p;
    p.constraint_center = center;
    p.constraint_sigma = sigma;
    p.name = std::move(name);
    p.init = init;
    p.bounds = bounds;
    p.constrained = constrained;
    params.push_back(std::move(p));
  }
  std::size_t at(const std::string& name) const { return index.at(name); }
};

// The model's kinds stand in the workspace's order (the workspace adds only
// Unknown, last), so that one kind has one position in both.
template <class WorkspaceKind>
struct ModelKindOf;
template <>
struct ModelKindOf<Modifier::NormFactor> : std::type_identity<ModelModifier::NormFactor> {};
template <>
struct ModelKindOf<Modifier::NormSys> : std::type_identity<ModelModifier::NormSys> {};
template <>
struct ModelKindOf<Modifier::HistoSys> : std::type_identity<ModelModifier::HistoSys> {};
template <>
struct ModelKindOf<Modifier::ShapeSys> : std::type_identity<ModelModifier::ShapeSys> {};
template <>
struct ModelKindOf<Modifier::ShapeFactor> : std::type_identity<ModelModifier::ShapeFactor> {};
template <>
struct ModelKindOf<Modifier::StatError> : std::type_identity<ModelModifier::StatError> {};
template <>
struct ModelKindOf<Modifier::Lumi> : std::type_identity<ModelModifier::Lumi> {};
template <>
struct ModelKindOf<Modifier::TemplateMorphing> : std::type_identity<ModelModifier::TemplateMorphing> {};

template <std::size_t... I>
constexpr bool same_kind_order(std::index_sequence<I...>) {
  return (std::is_same_v<std::variant_alternative_t<I, ModelModifier::Variant>,
                         typename ModelKindOf<std::variant_alternative_t<I, Modifier::Variant>>::type> &&
          ...);
}
static_assert(std::variant_size_v<Modifier::Variant> == std::variant_size_v<ModelModifier::Variant> + 1 &&
                  std::is_same_v<std::variant_alternative_t<std::variant_size_v<ModelModifier::Variant>,
                                                            Modifier::Variant>,
                                 Modifier::Unknown> &&
                  same_kind_order(std::make_index_sequence<std::variant_size_v<ModelModifier::Variant>>{}),
              "the model's modifier kinds must stand in the workspace's order");

std::string member_or_unknown(const Modifier::Unknown& u, std::string_view key) {
  if (const JsonValue* member = u.value.find(key); member != nullptr && member->is_string()) return member->as_string();
  return "?";
}

// A modifier of a type the model has no kind for is refused: left out, the
// fit would describe another likelihood than the document's, and a typo in
// a type would pass for a systematic that is there.
core::CoreError unknown_modifier(const Channel& ch, const Sample& s, const Modifier::Unknown& u) {
  std::string known;
  for (std::string_view type : kModifierTypeNames) {
    if (!known.empty()) known += ", ";
    known += type;
  }
  return invalid(
      core::format_message("channel '{}', sample '{}', modifier '{}': unknown modifier type '{}'; the known "
                           "types are {}",
                           ch.name, s.name, member_or_unknown(u, "name"), member_or_unknown(u, "type"), known));
}

// Observed counts are Poisson counts: a negative or non-finite one has no
// likelihood, and the kernels would read it differently from lane to lane.
core::CoreResult<void> check_observed_counts(const Channel& ch, const std::vector<double>& observed) {
  for (std::size_t k = 0; k < observed.size(); ++k) {
    const double n = observed[k];
    if (n >= 0.0 && std::isfinite(n)) continue;
    return core::fail(invalid(core::format_message("Channel '{}' bin {}: observed count {} is not a finite number >= 0",
                                                   ch.name, k, core::format_shortest(n))));
  }
  return {};
}

// Parameter table: parameters in order of first appearance, and the StatError sums.
core::CoreResult<void> create_parameters(const Workspace& ws, ParameterTable& t, Gathered& g) {
  for (const Channel& ch : ws.channels) {
    for (const Sample& s : ch.samples) {
      for (const Modifier& m : s.modifiers) {
        using R = core::CoreResult<void>;
        // Every kind is named: a new kind without an overload does not compile.
        auto added = std::visit(
            core::Overloaded{
                [&](const Modifier::NormFactor& v) -> R {
                  t.add(v.name, 1.0, {0.0, 10.0}, false, std::nullopt, std::nullopt);
                  return {};
                },
                [&](const Modifier::NormSys& v) -> R {
                  t.add(v.name, 0.0, {-5.0, 5.0}, true, 0.0, 1.0);
                  return {};
                },
                [&](const Modifier::HistoSys& v) -> R {
                  t.add(v.name, 0.0, {-5.0, 5.0}, true, 0.0, 1.0);
                  return {};
                },
                [&](const Modifier::ShapeSys& v) -> R {
                  auto [it, fresh] = g.shapesys_bins.try_emplace(v.name);
                  if (fresh) g.shapesys_order.push_back(v.name);
                  std::vector<bool>& measured = it->second;
                  if (measured.size() < v.data.size()) measured.resize(v.data.size(), false);
                  for (std::size_t i = 0; i < v.data.size(); ++i) {
                    t.add(bin_name(v.name, i), 1.0, {1e-10, 10.0}, false, std::nullopt, std::nullopt);
                    if (i < s.data.size() && s.data[i] > 0.0 && v.data[i] > 0.0) measured[i] = true;
                  }
                  return {};
                },
                [&](const Modifier::ShapeFactor& v) -> R {
                  for (std::size_t i = 0; i < s.data.size(); ++i)
                    t.add(bin_name(v.name, i), 1.0, {0.0, 10.0}, false, std::nullopt, std::nullopt);
                  return {};
                },
                [&](const Modifier::StatError& v) -> R {
                  for (std::size_t i = 0; i < v.data.size(); ++i)
                    t.add(bin_name(v.name, i), 1.0, {1e-10, 10.0}, true, 1.0, 1.0);
                  auto [it, fresh] = g.stat.try_emplace(v.name);
                  StatSums& sums = it->second;
                  if (fresh) {
                    g.stat_order.push_back(v.name);
                    sums.length = v.data.size();
                    sums.yields.assign(sums.length, 0.0);
                    sums.variance.assign(sums.length, 0.0);
                  }
                  if (v.data.size() != sums.length) {
                    return core::fail(invalid(core::format_message(
                        "StatError modifier '{}' bin length mismatch: {} != {}", v.name, sums.length, v.data.size())));
                  }
                  const std::size_t n = std::min(sums.length, s.data.size());
                  for (std::size_t k = 0; k < n; ++k) {
                    sums.yields[k] = sums.yields[k] + s.data[k];
                    sums.variance[k] = sums.variance[k] + v.data[k] * v.data[k];
                  }
                  return {};
                },
                [&](const Modifier::Lumi& v) -> R {
                  t.add(v.name, 1.0, {0.0, 10.0}, true, 1.0, 0.02);
                  g.lumi.push_back({v.name, ch.name, s.name});
                  return {};
                },
                [&](const Modifier::TemplateMorphing& v) -> R {
                  t.add(v.name, 1.0, {0.0, 10.0}, false, std::nullopt, std::nullopt);
                  return {};
                },
                [&](const Modifier::Unknown& v) -> R { return core::fail(unknown_modifier(ch, s, v)); },
            },
            m.value);
        if (!added) return added;
      }
    }
  }
  return {};
}

// A bin without an uncertainty has no parameter to fit: its gamma is held
// at 1, as pyhf holds it (a shapesys bin whose nominal or uncertainty is 0
// keeps its auxiliary term with tau 1, a constant then; a staterror bin of
// width 0 has no term). Applied again after the measurement's settings,
// which a held bin does not follow.
void hold_at_one(ModelParameter& p) {
  p.init = 1.0;
  p.bounds = {1.0, 1.0};
  p.constraint_center.reset();
  p.constraint_sigma.reset();
  p.constraint_kind = model::ConstraintKind::gaussian();
  p.constrained = false;
}

// StatError widths from the combined yields; returns the bins held at 1.
std::vector<std::size_t> set_staterror_widths(ParameterTable& t, const Gathered& g) {
  std::vector<std::size_t> held;
  for (const std::string& name : g.stat_order) {
    const StatSums& sums = g.stat.at(name);
    for (std::size_t k = 0; k < sums.length; ++k) {
      auto it = t.index.find(bin_name(name, k));
      if (it == t.index.end()) continue;
      ModelParameter& p = t.params[it->second];
      const double r = sums.yields[k] > 0.0 ? std::sqrt(sums.variance[k]) / sums.yields[k] : 0.0;
      if (r > 0.0) {
        p.constraint_center = 1.0;
        p.constraint_sigma = r;
        p.constrained = true;
      } else {
        hold_at_one(p);
        held.push_back(it->second);
      }
    }
  }
  return held;
}

// The shapesys bins that no occurrence of their name gives an uncertainty.
void add_unmeasured_shapesys_bins(const ParameterTable& t, const Gathered& g, std::vector<std::size_t>& held) {
  for (const std::string& name : g.shapesys_order) {
    const std::vector<bool>& measured = g.shapesys_bins.at(name);
    for (std::size_t k = 0; k < measured.size(); ++k) {
      if (measured[k]) continue;
      if (auto it = t.index.find(bin_name(name, k)); it != t.index.end()) held.push_back(it->second);
    }
  }
}

// A lumi parameter's constraint comes from the measurement: its "sigmas"
// (the luminosity's uncertainty, around its "auxdata" or 1), or a
// constraint word that gives the width or takes the constraint away. No
// width is assumed for it;
// a lumi the measurement holds fixed needs none.
core::CoreResult<void> check_lumi_constraints(const Measurement* m, const Gathered& g) {
  std::unordered_map<std::string_view, bool> checked;
  for (const Gathered::LumiUse& use : g.lumi) {
    if (!checked.emplace(use.name, true).second) continue;
    const ParameterConfig* setting = nullptr;
    if (m != nullptr) {
      for (const ParameterConfig& p : m->config.parameters) {
        if (p.name == use.name) setting = &p;
      }
    }
    if (setting != nullptr && (!setting->sigmas.empty() || setting->fixed ||
                               (setting->constraint && detail::sets_constraint_width(*setting->constraint)))) {
      continue;
    }
    const std::string missing = setting == nullptr ? "no parameter setting" : "a setting without \"sigmas\"";
    const std::string where = m == nullptr ? std::string("the workspace has no measurement, so it gives")
                                           : core::format_message("measurement '{}' gives", m->name);
    return core::fail(invalid(core::format_message(
        "lumi modifier '{}' (channel '{}', sample '{}'): {} {} for '{}'; the luminosity's constraint is the "
        "measurement's to give: add a parameter setting {\"name\": \"{}\", \"auxdata\": [1.0], \"sigmas\": "
        "[<the relative luminosity uncertainty>]}",
        use.name, use.channel, use.sample, where, missing, use.name, use.name)));
  }
  return {};
}

std::vector<std::size_t> bin_indices(const ParameterTable& t, const std::string& name, std::size_t n) {
  std::vector<std::size_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = t.at(bin_name(name, i));
  return out;
}

// The samples and the observation of a channel must have one bin count. When
// the samples agree among themselves the observation is the odd one out;
// otherwise the observation sets the count and the first sample that differs
// is named, so a short sample is not reported as a long observation.
core::CoreResult<void> check_bin_counts(const Channel& ch, const Observation& obs) {
  const std::size_t n = ch.samples.front().data.size();
  const bool samples_agree =
      std::all_of(ch.samples.begin(), ch.samples.end(), [&](const Sample& s) { return s.data.size() == n; });
  if (samples_agree) {
    if (obs.data.size() == n) return {};
    const std::string source = ch.samples.size() == 1 ? "the bins of sample '" + ch.samples.front().name + "'"
                                                      : "the bins of its samples";
    return core::fail(invalid(core::format_message("Channel '{}' observations length mismatch: expected {} ({}), got {}",
                                                   ch.name, n, source, obs.data.size())));
  }
  for (const Sample& s : ch.samples) {
    if (s.data.size() == obs.data.size()) continue;
    return core::fail(invalid(core::format_message(
        "Channel '{}' sample '{}' bin length mismatch: expected {} (the channel's observations), got {}", ch.name,
        s.name, obs.data.size(), s.data.size())));
  }
  return {};
}

// Channel building: one workspace channel.
core::CoreResult<ModelChannel> convert_channel(const Workspace& ws, const Channel& ch, const ParameterTable& t,
                                               NormSysInterp normsys, HistoSysInterp histosys) {
  const Observation* obs = ws.find_observation(ch.name);
  if (!obs)
    return core::fail(invalid(core::format_message("Workspace missing observations for channel '{}'", ch.name)));
  if (ch.samples.empty() || ch.samples.front().data.empty()) {
    return core::fail(invalid(core::format_message("Channel '{}' has no bins (empty sample data)", ch.name)));
  }
  const std::size_t n = ch.samples.front().data.size();
  if (auto mismatch = check_bin_counts(ch, *obs); !mismatch) return core::fail(mismatch.error());
  if (auto ok = check_observed_counts(ch, obs->data); !ok) return core::fail(ok.error());
  ModelChannel out;
  out.name = ch.name;
  out.observed = obs->data;
  for (const Sample& s : ch.samples) {
    ModelSample ms;
    ms.name = s.name;
    ms.nominal = s.data;
    for (const Modifier& m : s.modifiers) {
      using R = core::CoreResult<std::optional<ModelModifier::Variant>>;
      // Every kind is named: a new kind without an overload does not compile.
      auto built = std::visit(
          core::Overloaded{
              [&](const Modifier::NormFactor& v) -> R { return ModelModifier::NormFactor{t.at(v.name)}; },
              [&](const Modifier::NormSys& v) -> R {
                if (v.data.hi <= 0.0 || v.data.lo <= 0.0) {
                  core::log::warn(kLogTarget,
                                  core::format_message("NormSys '{}': non-positive factor (hi={}, lo={}), will use "
                                                       "linear fallback",
                                                       v.name, core::format_shortest(v.data.hi),
                                                       core::format_shortest(v.data.lo)));
                }
                return ModelModifier::NormSys{t.at(v.name), v.data.hi, v.data.lo, normsys,
                                              model::normsys_coefficients(v.data.hi, v.data.lo)};
              },
              [&](const Modifier::HistoSys& v) -> R {
                if (v.data.hi_data.size() != n || v.data.lo_data.size() != v.data.hi_data.size()) {
                  return core::fail(invalid(core::format_message(
                      "Channel '{}' sample '{}' HistoSys '{}' template length mismatch: expected {}, got hi={}, lo={}",
                      ch.name, s.name, v.name, n, v.data.hi_data.size(), v.data.lo_data.size())));
                }
                return ModelModifier::HistoSys{t.at(v.name), v.data.hi_data, v.data.lo_data, histosys};
              },
              [&](const Modifier::ShapeSys& v) -> R {
                if (v.data.size() != n) {
                  return core::fail(
                      invalid(core::format_message("Channel '{}' sample '{}' ShapeSys '{}' bin length mismatch: "
                                                   "expected {}, got {}",
                                                   ch.name, s.name, v.name, n, v.data.size())));
                }
                ShapeSysAuxConstraint aux;
                aux.tau.resize(n);
                for (std::size_t k = 0; k < n; ++k) {
                  const double nom = s.data[k], unc = v.data[k];
                  aux.tau[k] = nom > 0.0 && unc > 0.0 ? (nom / unc) * (nom / unc) : 1.0;
                }
                aux.observed = aux.tau;
                aux.sample_idx = out.samples.size();
                aux.modifier_idx = ms.modifiers.size();
                out.shapesys_aux.push_back(std::move(aux));
                return ModelModifier::ShapeSys{bin_indices(t, v.name, n), v.data, s.data};
              },
              [&](const Modifier::ShapeFactor& v) -> R {
                return ModelModifier::ShapeFactor{bin_indices(t, v.name, n)};
              },
              [&](const Modifier::StatError& v) -> R {
                if (v.data.size() != n) {
                  return core::fail(
                      invalid(core::format_message("Channel '{}' sample '{}' StatError '{}' bin length mismatch: "
                                                   "expected {}, got {}",
                                                   ch.name, s.name, v.name, n, v.data.size())));
                }
                return ModelModifier::StatError{bin_indices(t, v.name, n), v.data};
              },
              [&](const Modifier::Lumi& v) -> R { return ModelModifier::Lumi{t.at(v.name)}; },
              [&](const Modifier::TemplateMorphing& v) -> R {
                return ModelModifier::TemplateMorphing{t.at(v.name), v.data.coefficients};
              },
              // Unknown kinds were refused while creating parameters.
              [](const Modifier::Unknown&) -> R { return std::nullopt; },
          },
          m.value);
      if (!built) return core::fail(built.error());
      if (!*built) continue;
      ModelModifier mm;
      mm.value = std::move(**built);
      ms.modifiers.push_back(std::move(mm));
    }
    out.samples.push_back(std::move(ms));
  }
  out.in_fit = true;
  return out;
}

}  // namespace

core::CoreResult<HistFactoryModel> model_from_workspace(const Workspace& ws, NormSysInterp normsys,
                                                        HistoSysInterp histosys) {
  // A damaged modifier of a known kind would otherwise be skipped as one of
  // an unknown kind, and the model would be another likelihood.
  if (auto ok = check_known_modifiers(ws); !ok) return core::fail(ok.error());
  if (auto ok = check_unique_names(ws); !ok) return core::fail(ok.error());
  const Measurement* first = ws.measurements.empty() ? nullptr : &ws.measurements.front();
  if (auto ok = check_parameter_kinds(ws, first ? std::string_view(first->config.poi) : std::string_view("mu")); !ok) {
    return core::fail(ok.error());
  }
  if (auto ok = check_per_bin_places(ws); !ok) return core::fail(ok.error());
  if (ws.measurements.size() > 1) {
    core::log::warn(kLogTarget,
                    core::format_message("the workspace holds {} measurements and none was chosen; using the first, "
                                         "'{}' (POI '{}'): the first of the workspace's \"measurements\" list, "
                                         "which an import of HistFactory XML writes in the XML's order. To fit "
                                         "another, move it to the front of that list, or name it in a run "
                                         "specification's inputs.histfactory.measurement",
                                         ws.measurements.size(), first->name, first->config.poi));
  }
  ParameterTable table;
  table.add(first ? first->config.poi : std::string("mu"), 1.0, {0.0, 10.0}, false, std::nullopt, std::nullopt);

  Gathered gathered;
  if (auto r = create_parameters(ws, table, gathered); !r) return core::fail(r.error());
  std::vector<std::size_t> held = set_staterror_widths(table, gathered);
  add_unmeasured_shapesys_bins(table, gathered, held);
  if (first) {
    auto applied = detail::apply_parameter_settings(first->name, first->config.parameters, table.params);
    if (!applied) return core::fail(applied.error());
  }
  for (std::size_t i : held) hold_at_one(table.params[i]);
  if (auto ok = check_lumi_constraints(first, gathered); !ok) return core::fail(ok.error());

  std::vector<ModelChannel> channels;
  channels.reserve(ws.channels.size());
  for (const Channel& ch : ws.channels) {
    auto c = convert_channel(ws, ch, table, normsys, histosys);
    if (!c) return core::fail(c.error());
    channels.push_back(std::move(*c));
  }
  std::stable_sort(channels.begin(), channels.end(),
                   [](const ModelChannel& a, const ModelChannel& b) { return std::string_view(a.name) < b.name; });

  HistFactoryModel model(0, std::move(table.params), std::move(channels));
  if (auto r = model.check_param_indices(); !r) return core::fail(r.error());
  return model;
}

}  // namespace qx::translate::pyhf
