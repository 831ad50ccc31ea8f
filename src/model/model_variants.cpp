// Channel selection, the derived copies (observed data, constraint centres,
// Asimov ShapeSys auxiliary data) and the read-only accessors.
#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "core/channel_list.hpp"
#include "core/format_message.hpp"
#include "core/nearest_name.hpp"
#include "core/text_utf8.hpp"
#include "model/model.hpp"

namespace qx::model {

using core::format_message;

namespace {

core::CoreError invalid(std::string m) { return core::CoreError::validation(std::move(m)); }

// The names of a list, without the white space around each; an empty name
// is refused (core/channel_list.hpp).
core::CoreResult<std::set<std::string>> name_set(const std::optional<std::vector<std::string>>& list,
                                                 std::string_view what) {
  // An absent list gives the empty set, which select_fit_channels reads as no restriction from
  // that list.
  if (!list) return std::set<std::string>();
  auto names = core::channel_list(*list, what);
  if (!names) return core::fail(names.error());
  // The set drops repeated names and puts the rest in byte order, so the errors built from it do
  // not depend on how the lists were ordered.
  return std::set<std::string>(names->begin(), names->end());
}

}  // namespace

// All name checks run on sets before the model is copied. Overlap is tested before existence, so a
// name that stands in both lists and is also unknown is reported as an overlap.
core::CoreResult<HistFactoryModel> select_fit_channels(const HistFactoryModel& model,
                                                       const std::optional<std::vector<std::string>>& fit,
                                                       const std::optional<std::vector<std::string>>& validation) {
  auto fit_names = name_set(fit, "fit regions");
  if (!fit_names) return core::fail(fit_names.error());
  auto validation_names = name_set(validation, "validation regions");
  if (!validation_names) return core::fail(validation_names.error());
  const std::set<std::string>& f = *fit_names;
  const std::set<std::string>& v = *validation_names;
  for (const auto& n : f)
    if (v.contains(n)) return core::fail(invalid(format_message("channel cannot be both fit and validation: {}", n)));
  // With nothing selected the copy keeps the in_fit flags the model already has; they are not
  // reset to true.
  if (f.empty() && v.empty()) return model;
  std::set<std::string> channels;
  for (const auto& ch : model.channels()) channels.insert(ch.name);
  std::set<std::string> unknown;  // ascending byte order, each name once
  for (const auto* s : {&f, &v})
    for (const auto& n : *s)
      if (!channels.contains(n)) unknown.insert(n);
  // Called only on the error paths. It lists the channels in model order, while `known` below is
  // sorted.
  const auto model_channels = [&] {
    std::string out;
    for (const auto& ch : model.channels()) out += (out.empty() ? "" : ", ") + ch.name;
    return out;
  };
  if (!unknown.empty()) {
    // These views point into the strings held by `channels`, so that set must stay alive and
    // unchanged while `known` is in use.
    const std::vector<std::string_view> known(channels.begin(), channels.end());
    std::string joined;
    for (const auto& n : unknown) {
      if (!joined.empty()) joined += ", ";
      joined += n;
      if (const auto near = core::nearest_name(n, known)) joined += " (did you mean `" + *near + "`?)";
    }
    return core::fail(invalid(format_message(
        "unknown channel(s) in fit/validation selection: {}; the model's channels are {}", joined, model_channels())));
  }
  HistFactoryModel out = model;
  bool any = false;
  for (auto& ch : out.mutable_channels()) {
    // An empty fit list means every channel outside the validation list. With channels A, B, C and
    // validation {C}, A and B are fitted; adding fit {A} leaves B out too, since it is then in
    // neither list.
    ch.in_fit = (f.empty() || f.contains(ch.name)) && !v.contains(ch.name);
    // A non-empty fit list always leaves a channel here, because its names are known and disjoint
    // from the validation names. The refusal below is thus reached only when the fit list is empty
    // and validation covers the whole model.
    any = any || ch.in_fit;
  }
  // A fit of no channel sees no data: its "best fit" would be the initial
  // values and the constraints alone.
  if (!any) {
    return core::fail(invalid(format_message(
        "the validation regions take every channel of the model ({}), so no channel is left to fit; name the "
        "channels to fit with --fit-regions, or leave some out of --validation-regions",
        model_channels())));
  }
  return out;
}

// `observed` is one flat vector, the channels' bins joined in model order, channels outside the
// fit included. Channels of 2 and 3 bins need 5 values: the first takes entries 0 to 1, the second
// 2 to 4. Auxiliary data stay as they are.
core::CoreResult<HistFactoryModel> HistFactoryModel::with_observed_data(std::span<const double> observed) const {
  const std::size_t expected = n_main_bins();
  if (observed.size() != expected) {
    return core::fail(
        invalid(format_message("Observed main data length mismatch: expected {}, got {}", expected, observed.size())));
  }
  HistFactoryModel out = *this;
  std::size_t offset = 0;
  for (auto& ch : out.channels_) {
    const std::size_t n = ch.n_bins();
    // The iterators stay in range only because the length check above matches the sum of n_bins()
    // that `offset` runs through.
    ch.observed.assign(observed.begin() + static_cast<std::ptrdiff_t>(offset),
                       observed.begin() + static_cast<std::ptrdiff_t>(offset + n));
    offset += n;
  }
  return out;
}

// `centers` has one entry per parameter, not per constrained parameter, so positions equal
// parameter indices. The auxiliary counts of ShapeSys records are not touched here;
// with_asimov_shapesys_aux sets those.
core::CoreResult<HistFactoryModel> HistFactoryModel::with_auxdata(std::span<const double> centers) const {
  if (centers.size() != parameters_.size()) {
    return core::fail(invalid(
        format_message("Constraint centers length mismatch: expected {}, got {}", parameters_.size(), centers.size())));
  }
  HistFactoryModel out = *this;
  for (std::size_t i = 0; i < out.parameters_.size(); ++i) {
    auto& p = out.parameters_[i];
    // Entries for parameters without a constraint or without a stored centre are ignored, so no
    // parameter gains a centre this way.
    if (p.constrained && p.constraint_center) p.constraint_center = centers[i];
  }
  return out;
}

// Sets each ShapeSys auxiliary count to its expectation tau * gamma at `params`. With tau = 100
// and gamma = 1.1 the count becomes 110; at gamma = 1 it is tau again, the value after
// construction. Main data and constraint centres keep their values.
core::CoreResult<HistFactoryModel> HistFactoryModel::with_asimov_shapesys_aux(std::span<const double> params) const {
  if (params.size() != parameters_.size()) {
    return core::fail(
        invalid(format_message("Parameter length mismatch: expected {}, got {}", parameters_.size(), params.size())));
  }
  HistFactoryModel out = *this;
  for (auto& ch : out.channels_) {
    for (auto& aux : ch.shapesys_aux) {
      const auto* sys = aux_target(ch, aux);
      if (!sys) continue;
      // Checked before the loop because `k` runs over tau but also indexes param_indices.
      if (aux.tau.size() != sys->param_indices.size()) {
        return core::fail(invalid(format_message("Aux constraint length mismatch: tau={} param_indices={}",
                                                 aux.tau.size(), sys->param_indices.size())));
      }
      std::vector<double> obs(aux.tau.size());
      for (std::size_t k = 0; k < aux.tau.size(); ++k) {
        const std::size_t idx = sys->param_indices[k];
        if (idx >= params.size()) {
          return core::fail(
              invalid(format_message("ShapeSys gamma index out of range: idx={} len={}", idx, params.size())));
        }
        obs[k] = aux.tau[k] * params[idx];
      }
      aux.observed = std::move(obs);
    }
  }
  return out;
}

// Stops at the first failure and returns it, modifiers before auxiliary records within each
// channel.
core::CoreResult<void> HistFactoryModel::check_param_indices() const {
  const std::size_t n = parameters_.size();
  auto bad = [n](std::size_t idx) {
    return invalid(core::format_message("Modifier param index out of range: idx={} len={}", idx, n));
  };
  for (const auto& ch : channels_) {
    for (const auto& s : ch.samples) {
      for (const auto& m : s.modifiers) {
        auto check = [&](const auto& v) -> core::CoreResult<void> {
          // Splits the modifier kinds by member: one index or a list of them. A kind with neither
          // would not compile.
          if constexpr (requires { v.param_index; }) {
            if (v.param_index >= n) return core::fail(bad(v.param_index));
          } else {
            for (std::size_t k : v.param_indices)
              if (k >= n) return core::fail(bad(k));
          }
          return {};
        };
        if (auto r = std::visit(check, m.value); !r) return r;
      }
    }
    for (const auto& aux : ch.shapesys_aux) {
      if (aux.sample_idx >= ch.samples.size()) return core::fail(invalid("Aux constraint sample_idx out of range"));
      const auto& mods = ch.samples[aux.sample_idx].modifiers;
      if (aux.modifier_idx >= mods.size()) return core::fail(invalid("Aux constraint modifier_idx out of range"));
      // A record that points at a modifier of another kind passes, in line with aux_target, which
      // returns null for it so that callers skip it.
      if (const auto* sys = mods[aux.modifier_idx].get_if<ModelModifier::ShapeSys>()) {
        if (aux.tau.size() != sys->param_indices.size() || aux.observed.size() != aux.tau.size()) {
          return core::fail(invalid("Aux constraint length mismatch (tau/observed/param_indices)"));
        }
      }
    }
  }
  return {};
}

// Names, initial values and bounds all come out in the order of parameters_, so entry i of each
// belongs to parameter i.
std::vector<std::string> HistFactoryModel::parameter_names() const {
  std::vector<std::string> out;
  out.reserve(parameters_.size());
  for (const auto& p : parameters_) out.push_back(p.name);
  return out;
}

std::vector<double> HistFactoryModel::parameter_init() const {
  std::vector<double> out;
  out.reserve(parameters_.size());
  for (const auto& p : parameters_) out.push_back(p.init);
  return out;
}

std::vector<std::pair<double, double>> HistFactoryModel::parameter_bounds() const {
  std::vector<std::pair<double, double>> out;
  out.reserve(parameters_.size());
  for (const auto& p : parameters_) out.push_back(p.bounds);
  return out;
}

std::vector<std::string> HistFactoryModel::channel_names() const {
  std::vector<std::string> out;
  for (const auto& ch : channels_) out.push_back(ch.name);
  return out;
}

std::vector<std::string> HistFactoryModel::sample_names(std::size_t channel) const {
  std::vector<std::string> out;
  if (channel >= channels_.size()) return out;
  for (const auto& s : channels_[channel].samples) out.push_back(s.name);
  return out;
}

std::vector<std::pair<std::string, std::vector<double>>> HistFactoryModel::observed_data_by_channel() const {
  std::vector<std::pair<std::string, std::vector<double>>> out;
  for (const auto& ch : channels_) out.emplace_back(ch.name, ch.observed);
  return out;
}

// Only modifiers count as use; a constraint term on the parameter does not. Channels outside the
// fit are searched as well.
bool HistFactoryModel::poi_is_used() const {
  if (!poi_index_) return false;
  const std::size_t poi = *poi_index_;
  for (const auto& ch : channels_)
    for (const auto& s : ch.samples)
      for (const auto& m : s.modifiers) {
        bool used = false;
        // The visit cannot be stopped early, so `used` keeps an earlier match while the remaining
        // indices pass.
        m.for_each_param_index([&](std::size_t idx) { used = used || idx == poi; });
        if (used) return true;
      }
  return false;
}

std::unordered_map<std::size_t, double> HistFactoryModel::shapesys_gamma_sigmas() const {
  std::unordered_map<std::size_t, double> out;
  for (const auto& ch : channels_) {
    for (const auto& aux : ch.shapesys_aux) {
      const auto* sys = aux_target(ch, aux);
      // A record with mismatched lengths is passed over here, whereas with_asimov_shapesys_aux
      // returns an error for it.
      if (!sys || aux.tau.size() != sys->param_indices.size() || aux.tau.empty()) continue;
      for (std::size_t k = 0; k < aux.tau.size(); ++k) {
        const double tau = aux.tau[k];
        // Written as a negation so that a NaN tau is dropped along with zero and negative ones. A
        // gamma with no usable tau gets no entry in the map.
        if (!(tau > 0.0) || !std::isfinite(tau)) continue;
        const double sigma = 1.0 / std::sqrt(tau);
        auto [it, fresh] = out.try_emplace(sys->param_indices[k], sigma);
        // When several records share a gamma, the smallest width wins: tau = 25 gives 0.2 and tau
        // = 100 gives 0.1, so 0.1 is kept in whichever order they come.
        if (!fresh && (std::isnan(it->second) || sigma < it->second)) it->second = sigma;
      }
    }
  }
  return out;
}

}  // namespace qx::model
