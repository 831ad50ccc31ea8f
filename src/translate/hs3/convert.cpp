// hs3_to_workspace and the model builder: parameters of interest, the
// parameters of the modifiers, the StatError widths, the channels with their
// modifiers and ShapeSys auxiliary measurements, and the constant parameters.
#include "translate/hs3/convert.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "core/overloaded.hpp"
#include "model/interpolation.hpp"
#include "translate/hs3/reader.hpp"

namespace qx::translate::hs3 {

namespace {

using model::ModelChannel;
using model::ModelModifier;
using model::ModelParameter;
using model::ModelSample;

// Sums over the StatError modifiers of one key in one channel.
struct StatSums {
  std::vector<double> nominal;   // S per bin
  std::vector<double> variance;  // E per bin: sum of squared errors
};
// (channel position, staterror key: the first parameter name or "")
using StatKey = std::pair<std::size_t, std::string_view>;

std::string_view staterror_key(const Hs3ResolvedModifier::StatError& m) {
  return m.parameters.empty() ? std::string_view() : std::string_view(m.parameters.front());
}

void add_to_sums(const Hs3ResolvedSample& s, std::size_t n_bins, StatSums& sums) {
  for (std::size_t b = 0; b < n_bins; ++b) {
    const double nominal = b < s.nominal.size() ? s.nominal[b] : 0.0;
    const double error = s.errors && b < s.errors->size() ? (*s.errors)[b] : 0.0;
    sums.nominal[b] = sums.nominal[b] + nominal;
    sums.variance[b] = sums.variance[b] + error * error;
  }
}

// The parameter indices of every modifier, in walk order (channels, samples,
// modifiers, then each modifier's parameters in list order).
using WalkIndices = std::vector<std::size_t>;

// Creates the parameters in walk order and collects the StatError sums.
void create_parameters(const Hs3ResolvedAnalysis& a, std::vector<ModelParameter>& params, Hs3ParamIndex& index,
                       std::map<StatKey, StatSums>& stat, WalkIndices& walk) {
  for (std::size_t c = 0; c < a.channels.size(); ++c) {
    const Hs3ResolvedChannel& ch = a.channels[c];
    for (const Hs3ResolvedSample& s : ch.samples) {
      for (const Hs3ResolvedModifier& m : s.modifiers) {
        std::visit(
            [&](const auto& v) {
              if constexpr (requires { v.parameters; }) {
                for (const std::string& p : v.parameters) {
                  walk.push_back(ensure_hs3_parameter(p, true, params, index, a));
                }
              } else {
                walk.push_back(ensure_hs3_parameter(v.parameter, false, params, index, a));
              }
            },
            m.value);
        if (const auto* se = m.get_if<Hs3ResolvedModifier::StatError>()) {
          auto [it, fresh] = stat.try_emplace(StatKey{c, staterror_key(*se)});
          if (fresh) {
            it->second.nominal.assign(ch.n_bins, 0.0);
            it->second.variance.assign(ch.n_bins, 0.0);
          }
          add_to_sums(s, ch.n_bins, it->second);
        }
      }
    }
  }
}

// A bin parameter whose bin has no uncertainty: held at 1, as pyhf and ROOT
// hold it (free, it would fit its bin's count exactly).
void hold_at_one(ModelParameter& p) {
  p.init = 1.0;
  p.bounds = {1.0, 1.0};
  p.constraint_center.reset();
  p.constraint_sigma.reset();
  p.constraint_kind = model::ConstraintKind::gaussian();
  p.constrained = false;
}

// Each sum applies to the first StatError modifier of its own key in every
// sample of its channel, so the result does not depend on the order of the
// keys. Bins with yields and errors get a constraint, Gaussian or, for a
// Poisson staterror, the Poisson term of the auxiliary count 1 / r^2 (r the
// relative width); the others are held at 1.
void set_staterror_constraints(const Hs3ResolvedAnalysis& a, const std::map<StatKey, StatSums>& stat,
                               std::vector<ModelParameter>& params, const Hs3ParamIndex& index) {
  for (const auto& [key, sums] : stat) {
    const Hs3ResolvedChannel& ch = a.channels[key.first];
    for (const Hs3ResolvedSample& s : ch.samples) {
      const Hs3ResolvedModifier::StatError* first = nullptr;
      for (const Hs3ResolvedModifier& m : s.modifiers) {
        const auto* se = m.get_if<Hs3ResolvedModifier::StatError>();
        if (se != nullptr && staterror_key(*se) == key.second) {
          first = se;
          break;
        }
      }
      if (first == nullptr) continue;
      for (std::size_t b = 0; b < first->parameters.size() && b < ch.n_bins; ++b) {
        const double total = sums.nominal[b], variance = sums.variance[b];
        ModelParameter& p = params[index.find(first->parameters[b])->second];
        const double r = total > 0.0 ? std::sqrt(variance) / total : 0.0;
        if (!(r > 0.0) || !std::isfinite(r)) {
          hold_at_one(p);
          continue;
        }
        p.constrained = true;
        p.constraint_center = 1.0;
        p.constraint_sigma = r;
        if (first->poisson) {
          p.constraint_kind = model::ConstraintKind::gamma(r);
          const double lower = std::max(p.bounds.first, 1e-10);
          p.bounds = {lower, std::max(p.bounds.second, lower)};
        }
        if (p.init == 0.0) p.init = 1.0;
      }
    }
  }
}

// ShapeSys bins that no shapesys of the parameter gives an auxiliary
// measurement (no uncertainty, or no nominal yield) are held at 1.
void hold_unmeasured_shapesys_bins(const Hs3ResolvedAnalysis& a, std::vector<ModelParameter>& params,
                                   const Hs3ParamIndex& index) {
  std::map<std::size_t, bool> measured;
  for (const Hs3ResolvedChannel& ch : a.channels) {
    for (const Hs3ResolvedSample& s : ch.samples) {
      for (const Hs3ResolvedModifier& m : s.modifiers) {
        const auto* ss = m.get_if<Hs3ResolvedModifier::ShapeSys>();
        if (ss == nullptr) continue;
        for (std::size_t b = 0; b < ss->parameters.size() && b < ch.n_bins; ++b) {
          const bool aux = b < ss->vals.size() && ss->vals[b] > 0.0 && b < s.nominal.size() && s.nominal[b] > 0.0;
          bool& seen = measured.try_emplace(index.find(ss->parameters[b])->second, false).first->second;
          seen = seen || aux;
        }
      }
    }
  }
  for (const auto& [i, aux] : measured) {
    if (!aux) hold_at_one(params[i]);
  }
}

// Builds one channel, taking its parameter indices from `walk` at `next`.
// The resolved channel's lists are moved into the model.
ModelChannel build_channel(Hs3ResolvedChannel& ch, const WalkIndices& walk, std::size_t& next,
                           model::NormSysInterp normsys, model::HistoSysInterp histosys) {
  using R = Hs3ResolvedModifier;
  auto take = [&](std::size_t n) {
    std::vector<std::size_t> out(walk.begin() + static_cast<std::ptrdiff_t>(next),
                                 walk.begin() + static_cast<std::ptrdiff_t>(next + n));
    next += n;
    return out;
  };
  ModelChannel out;
  out.name = std::move(ch.name);
  out.observed = std::move(ch.observed);
  out.in_fit = true;
  out.samples.reserve(ch.samples.size());
  for (std::size_t s = 0; s < ch.samples.size(); ++s) {
    Hs3ResolvedSample& rs = ch.samples[s];
    ModelSample ms;
    ms.name = std::move(rs.name);
    ms.modifiers.reserve(rs.modifiers.size());
    for (R& m : rs.modifiers) {
      ModelModifier mm;
      // Every kind is named: a new kind without an overload does not compile.
      mm.value = std::visit(
          core::Overloaded{
              [&](R::NormFactor&) -> ModelModifier::Variant { return ModelModifier::NormFactor{walk[next++]}; },
              [&](R::NormSys& v) -> ModelModifier::Variant {
                return ModelModifier::NormSys{walk[next++], v.hi, v.lo, v.interpolation.value_or(normsys),
                                              model::normsys_coefficients(v.hi, v.lo)};
              },
              [&](R::HistoSys& v) -> ModelModifier::Variant {
                return ModelModifier::HistoSys{walk[next++], std::move(v.hi), std::move(v.lo),
                                               v.interpolation.value_or(histosys)};
              },
              [&](R::StatError& v) -> ModelModifier::Variant {
                return ModelModifier::StatError{take(v.parameters.size()),
                                                rs.errors.value_or(std::vector<double>{})};
              },
              [&](R::ShapeSys& v) -> ModelModifier::Variant {
                model::ShapeSysAuxConstraint aux;
                aux.tau.assign(ch.n_bins, 0.0);
                for (std::size_t b = 0; b < ch.n_bins; ++b) {
                  if (b < v.vals.size() && v.vals[b] > 0.0 && b < rs.nominal.size() && rs.nominal[b] > 0.0) {
                    const double ratio = rs.nominal[b] / v.vals[b];
                    aux.tau[b] = ratio * ratio;
                  }
                }
                aux.observed = aux.tau;
                aux.sample_idx = s;
                aux.modifier_idx = ms.modifiers.size();
                out.shapesys_aux.push_back(std::move(aux));
                return ModelModifier::ShapeSys{take(v.parameters.size()), std::move(v.vals), rs.nominal};
              },
              [&](R::ShapeFactor& v) -> ModelModifier::Variant {
                return ModelModifier::ShapeFactor{take(v.parameters.size())};
              },
              [&](R::Lumi&) -> ModelModifier::Variant { return ModelModifier::Lumi{walk[next++]}; },
          },
          m.value);
      ms.modifiers.push_back(std::move(mm));
    }
    ms.nominal = std::move(rs.nominal);
    out.samples.push_back(std::move(ms));
  }
  return out;
}

}  // namespace

std::size_t ensure_hs3_parameter(const std::string& name, bool bin_wise, std::vector<ModelParameter>& params,
                                 Hs3ParamIndex& index, const Hs3ResolvedAnalysis& tables) {
  auto [slot, fresh] = index.try_emplace(name, params.size());
  if (!fresh) return slot->second;
  ModelParameter p;
  p.name = name;
  auto term = tables.constraints.find(name);
  const bool constrained = term != tables.constraints.end();
  if (constrained) {
    p.constrained = true;
    p.constraint_center = term->second.aux;
    p.constraint_sigma = term->second.sigma;
  }
  if (auto b = tables.bounds.find(name); b != tables.bounds.end()) {
    p.bounds = b->second;
  } else {
    p.bounds = !bin_wise && constrained ? std::pair{-5.0, 5.0} : std::pair{0.0, 10.0};
  }
  if (auto v = tables.initial_values.find(name); v != tables.initial_values.end()) {
    p.init = v->second;
  } else {
    p.init = !bin_wise && constrained ? 0.0 : 1.0;
  }
  params.push_back(std::move(p));
  return slot->second;
}

model::HistFactoryModel build_hs3_model(Hs3ResolvedAnalysis a, model::NormSysInterp normsys,
                                        model::HistoSysInterp histosys) {
  std::vector<ModelParameter> params;
  Hs3ParamIndex index;

  // Parameters of interest first, with their constraint terms (a
  // likelihood keeps every term, whichever parameter is of interest); a
  // name listed twice is one parameter.
  for (const std::string& name : a.parameters_of_interest) ensure_hs3_parameter(name, false, params, index, a);

  std::map<StatKey, StatSums> stat;
  WalkIndices walk;
  create_parameters(a, params, index, stat, walk);
  set_staterror_constraints(a, stat, params, index);
  hold_unmeasured_shapesys_bins(a, params, index);

  // Parameters the point set holds constant keep their value.
  for (const auto& [name, value] : a.fixed_values) {
    auto it = index.find(name);
    if (it == index.end()) continue;
    ModelParameter& p = params[it->second];
    p.init = value;
    p.bounds = {value, value};
  }

  std::vector<ModelChannel> channels;
  channels.reserve(a.channels.size());
  std::size_t next = 0;
  for (Hs3ResolvedChannel& ch : a.channels) channels.push_back(build_channel(ch, walk, next, normsys, histosys));

  std::optional<std::size_t> poi;
  if (!a.parameters_of_interest.empty()) poi = 0;
  return model::HistFactoryModel(poi, std::move(params), std::move(channels));
}

std::expected<model::HistFactoryModel, Hs3Error> hs3_to_workspace(std::string_view text,
                                                                  std::optional<std::string_view> analysis,
                                                                  std::optional<std::string_view> point_set,
                                                                  model::NormSysInterp normsys,
                                                                  model::HistoSysInterp histosys) {
  std::optional<Hs3ResolvedAnalysis> resolved;
  {
    auto document = read_hs3_document(text);
    if (!document) return std::unexpected(Hs3Error::json(std::move(document.error())));
    auto r = resolve_hs3_analysis(std::move(*document), analysis, point_set);
    if (!r) return std::unexpected(Hs3Error::resolve(std::move(r.error())));
    resolved = std::move(*r);
  }  // the document is released before the model is built
  return build_hs3_model(std::move(*resolved), normsys, histosys);
}

}  // namespace qx::translate::hs3
