// The fit behind a blinded report; see blinded_fit.hpp.
#include "viz/blinded_fit.hpp"

#include <algorithm>
#include <cmath>

#include "core/number_text.hpp"
#include "inference/held_fit.hpp"
#include "inference/histfactory.hpp"

namespace qx::viz {

namespace {

using model::HistFactoryModel;

// Whether parameter i enters an expected count of a channel in the fit.
std::vector<bool> enters_fitted_channels(const HistFactoryModel& model) {
  // Starts with nothing marked and sets a flag for each index that a modifier of a fitted channel
  // reports. The size is the model's dimension, and indices beyond it are ignored.
  std::vector<bool> enters(model.dim(), false);
  for (const model::ModelChannel& channel : model.channels()) {
    if (!channel.in_fit) continue;
    for (const model::ModelSample& sample : channel.samples) {
      for (const model::ModelModifier& modifier : sample.modifiers) {
        modifier.for_each_param_index([&](std::size_t i) {
          if (i < enters.size()) enters[i] = true;
        });
      }
    }
  }
  return enters;
}

std::string range_text(std::pair<double, double> bounds) {
  return "[" + core::format_shortest(bounds.first) + ", " + core::format_shortest(bounds.second) + "]";
}

}  // namespace

std::vector<std::string> fitted_channels(const HistFactoryModel& model) {
  std::vector<std::string> names;
  for (const model::ModelChannel& channel : model.channels()) {
    if (channel.in_fit) names.push_back(channel.name);
  }
  return names;
}

FitRegions fit_regions_of(const HistFactoryModel& model) {
  std::vector<std::string> fitted = fitted_channels(model);
  if (fitted.size() == model.channels().size()) return FitRegions{};
  return FitRegions{std::move(fitted)};
}

std::vector<std::size_t> untouched_free_parameters(const HistFactoryModel& model) {
  const std::vector<bool> enters = enters_fitted_channels(model);
  const auto gammas = model.shapesys_gamma_sigmas();
  const auto& params = model.parameters();
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < params.size(); ++i) {
    // Comparing an index with the optional POI index is false when the model has no POI, so
    // nothing is skipped on that account. The negated bounds test also drops parameters already
    // held by equal bounds.
    if (i == model.poi_index() || enters[i] || !(params[i].bounds.first < params[i].bounds.second)) continue;
    // A constraint term still determines a parameter that no fitted channel touches, so such
    // parameters stay free.
    if (model.auxiliary_measurement(i) || gammas.contains(i)) continue;
    out.push_back(i);
  }
  return out;
}

// Clamping 0 into the range gives 0 for [-1, 10], 1 for [1, 5] and -2 for [-5, -2]. The inner max
// keeps the upper limit from falling below the lower one, which std::clamp requires.
double background_only_value(std::pair<double, double> bounds) {
  return std::clamp(0.0, bounds.first, std::max(bounds.first, bounds.second));
}

// Works on a copy, so the caller's model keeps its ranges. Both init and bounds move to the held
// value, which keeps the start inside the collapsed range; equal bounds are also what the other
// functions here recognise as held. Indices outside the parameters or `at` are skipped.
HistFactoryModel with_parameters_held(const HistFactoryModel& model, std::span<const std::size_t> held,
                                      std::span<const double> at) {
  HistFactoryModel out = model;
  auto& params = out.mutable_parameters();
  for (const std::size_t i : held) {
    if (i >= params.size() || i >= at.size()) continue;
    params[i].init = at[i];
    params[i].bounds = {at[i], at[i]};
  }
  return out;
}

core::CoreResult<PoiDetermination> determine_poi(const inference::OptimizerConfig& config,
                                                 const HistFactoryModel& model, const inference::FitResult& free) {
  PoiDetermination d;
  const std::optional<std::size_t> poi = model.poi_index();
  if (!poi || *poi >= model.dim()) return d;
  const auto [lo, hi] = model.parameters()[*poi].bounds;
  if (!(lo < hi)) {
    d.state = PoiState::held;
    return d;
  }
  // Both fields are filled before the early return, so the caller can still report them when the
  // POI enters nothing and no held fit is run.
  d.enters = enters_fitted_channels(model)[*poi];
  if (*poi < free.uncertainties.size()) d.free_uncertainty = free.uncertainties[*poi];
  if (!d.enters) {
    d.state = PoiState::undetermined;
    return d;
  }
  // The profile at the two ends of the range, each the lowest minimum the
  // held fit finds from the free fit's point and the model's start.
  double lowest = free.nll;
  double at_end[2] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
  const double ends[2] = {lo, hi};
  for (int k = 0; k < 2; ++k) {
    if (!std::isfinite(ends[k])) continue;
    const inference::HeldStarts starts{{}, free.parameters, {}};
    auto held = inference::held_minimum(config, model, *poi, ends[k], starts);
    if (!held) return core::fail(held.error());
    at_end[k] = held->fval;
    // A held fit may land below the free fit's minimum, so the reference follows the lowest value
    // seen and the rises are computed only after both ends are done. With a free NLL of 100 and
    // ends at 100.3 and 100.4, the rises are 0.6 and 0.8, both under the threshold.
    if (std::isfinite(held->fval)) lowest = std::min(lowest, held->fval);
  }
  d.rise_at_lower = 2.0 * (at_end[0] - lowest);
  d.rise_at_upper = 2.0 * (at_end[1] - lowest);
  // An end that was not computed is NaN and compares false, so an unbounded side can never count
  // as flat.
  const bool flat = d.rise_at_lower < kPoiDeterminedRise && d.rise_at_upper < kPoiDeterminedRise;
  // Written as a negation so that a NaN uncertainty counts as wide.
  const bool wide = !(d.free_uncertainty <= hi - lo);
  d.state = flat || wide ? PoiState::undetermined : PoiState::determined;
  return d;
}

core::CoreResult<BlindedFit> blinded_fit(const inference::OptimizerConfig& config, const HistFactoryModel& model) {
  BlindedFit out{model, {}, {}, std::nullopt, untouched_free_parameters(model)};
  if (!out.held_untouched.empty()) {
    // Must precede the free fit, so that these directions are already fixed there and in every
    // later fit of out.model.
    out.model = with_parameters_held(model, out.held_untouched, model.parameter_init());
  }
  auto free = inference::mle_fit(config, out.model);
  if (!free) return core::fail(free.error());
  auto poi = determine_poi(config, out.model, *free);
  if (!poi) return core::fail(poi.error());
  out.poi = *poi;
  // The none, held and determined states all keep the free fit; only an undetermined POI costs a
  // second one.
  if (poi->state != PoiState::undetermined) {
    out.fit = std::move(*free);
    return out;
  }
  // Dereferencing is valid here, because determine_poi reports undetermined only after it has
  // found a POI index within the model.
  const std::size_t p = *model.poi_index();
  const double value = background_only_value(out.model.parameters()[p].bounds);
  // Fixes the POI in out.model itself, so the returned model matches the returned fit and keeps
  // the parameters held earlier.
  out.model = inference::with_parameter_fixed(out.model, p, value);
  auto held = inference::mle_fit(config, out.model);
  if (!held) return core::fail(held.error());
  out.fit = std::move(*held);
  out.poi_held_at = value;
  return out;
}

std::string UndeterminedParameter::phrase() const { return (poi ? "the POI '" : "'") + name + "' (" + why + ")"; }

core::CoreResult<std::vector<UndeterminedParameter>> undetermined_parameters(const inference::OptimizerConfig& config,
                                                                             const HistFactoryModel& model) {
  std::vector<UndeterminedParameter> out;
  const auto& params = model.parameters();
  const std::optional<std::size_t> poi = model.poi_index();
  // A POI that is absent or already held needs no fit at all, which leaves only the structural
  // check below.
  if (poi && *poi < params.size() && params[*poi].bounds.first < params[*poi].bounds.second) {
    // A check alone: what it finds undetermined the caller says.
    const inference::QuietBoundWarnings quiet;
    auto free = inference::mle_fit(config, model);
    if (!free) return core::fail(free.error());
    auto state = determine_poi(config, model, *free);
    if (!state) return core::fail(state.error());
    if (state->state == PoiState::undetermined) {
      out.push_back({params[*poi].name, true, undetermined_reason(model, *state)});
    }
  }
  for (const std::size_t i : untouched_free_parameters(model)) {
    out.push_back({params[i].name, false, "it enters none of them"});
  }
  return out;
}

// Needs the model with the POI's original range, since the bounds are quoted in the text. The
// causes are tested in a fixed order: no entry first, where the rises are still NaN, then a flat
// profile, and the wide uncertainty as what remains. A POI that is both flat and wide is reported
// as flat.
std::string undetermined_reason(const HistFactoryModel& model, const PoiDetermination& poi) {
  if (poi.state != PoiState::undetermined) return {};
  if (!poi.enters) return "it enters none of their expected counts";
  const auto bounds = model.parameters()[*model.poi_index()].bounds;
  const bool flat = poi.rise_at_lower < kPoiDeterminedRise && poi.rise_at_upper < kPoiDeterminedRise;
  if (flat) {
    return "holding it at either end of its range " + range_text(bounds) + " raises twice the NLL by " +
           core::format_fixed(poi.rise_at_lower, 2) + " and " + core::format_fixed(poi.rise_at_upper, 2) +
           ", less than 1: they exclude no value of the range at 68% CL";
  }
  return "the fit's uncertainty on it, " + core::format_shortest(poi.free_uncertainty) + ", is wider than its range " +
         range_text(bounds);
}

}  // namespace qx::viz
