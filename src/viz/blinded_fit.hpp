// The fit a report draws its blinded channels from: a fit of the channels
// that stay, projected into the blinded ones. Where the channels that stay
// do not determine the parameter of interest (a signal region alone
// measures it), the fit is the background-only fit of those channels: the
// POI held at 0 (at the end of its range nearest 0 where 0 lies outside it).
// Free parameters (no constraint term) that enter no expected count of the
// channels that stay are held at their initial values: nothing the fit sees
// moves them.
//
// Whether the channels determine the POI is decided relative to its range,
// with no step or threshold in the POI's own unit. They do not when
//   - the POI enters no expected count of the channels fitted; or
//   - the profile likelihood stays within 1 of its minimum (twice the NLL)
//     at both ends of the range: no value of the range is excluded at 68%
//     CL; or
//   - the free fit's uncertainty of the POI is wider than the whole range
//     (or not finite): a flat direction through the POI that the range
//     does not end.
//
// Thread safety: the model is only read; the held fits may use the pool.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "inference/mle.hpp"
#include "inference/optimize/optimizer.hpp"
#include "model/model.hpp"
#include "viz/records/fit_regions.hpp"

namespace qx::viz {

// The rise of twice the NLL at which the profile likelihood tells values of
// the POI apart: one standard deviation of one parameter.
inline constexpr double kPoiDeterminedRise = 1.0;

enum class PoiState {
  none,          // the model names no POI
  held,          // the model holds it already (equal bounds)
  determined,    // the channels fitted determine it
  undetermined,  // they do not: the report's fit holds it
};

struct PoiDetermination {
  PoiState state = PoiState::none;
  bool enters = false;  // the POI enters an expected count of the channels fitted
  // Twice the NLL held at the lower and upper end of the range over the
  // lowest minimum seen; NaN where not computed (the POI enters nothing, an
  // end is not finite).
  double rise_at_lower = std::numeric_limits<double>::quiet_NaN();
  double rise_at_upper = std::numeric_limits<double>::quiet_NaN();
  double free_uncertainty = std::numeric_limits<double>::quiet_NaN();  // of the free fit
};

// The channels of `model` in its fit, in model order.
std::vector<std::string> fitted_channels(const model::HistFactoryModel& model);

// The same as an artifact records them: none (every channel) when the fit
// takes every channel of the model.
FitRegions fit_regions_of(const model::HistFactoryModel& model);

// The free parameters (not held, no constraint term of their own, no
// ShapeSys constraint) other than the POI that enter no expected count of a
// channel in the fit, ascending.
std::vector<std::size_t> untouched_free_parameters(const model::HistFactoryModel& model);

// The decision of the header for the POI of `model` (channels out of the
// fit already marked), from its free fit `free`.
core::CoreResult<PoiDetermination> determine_poi(const inference::OptimizerConfig& config,
                                                 const model::HistFactoryModel& model,
                                                 const inference::FitResult& free);

// The value a held POI takes: 0, or the end of its range nearest 0.
double background_only_value(std::pair<double, double> bounds);

// `model` with each parameter of `held` fixed at its entry of `at` (one
// value per model parameter).
model::HistFactoryModel with_parameters_held(const model::HistFactoryModel& model, std::span<const std::size_t> held,
                                             std::span<const double> at);

struct BlindedFit {
  model::HistFactoryModel model;  // as fitted: channels out, parameters held
  inference::FitResult fit;
  PoiDetermination poi;
  std::optional<double> poi_held_at;        // held by this fit (not by the model)
  std::vector<std::size_t> held_untouched;  // held at their initial values
};

// The fit of the header over `model`, whose channels out of the fit are
// already marked: the free fit where the channels determine the POI, else
// the fit with the POI held at background_only_value. Fails with the fits'
// own errors.
core::CoreResult<BlindedFit> blinded_fit(const inference::OptimizerConfig& config, const model::HistFactoryModel& model);

// Why the channels of `model` (its POI not yet held) do not determine the
// POI, as a phrase ("it enters none of their expected counts", ...); empty
// when they do.
std::string undetermined_reason(const model::HistFactoryModel& model, const PoiDetermination& poi);

// A parameter left free that the channels fitted do not determine.
struct UndeterminedParameter {
  std::string name;
  bool poi = false;
  std::string why;  // undetermined_reason, or "it enters none of them"

  // "the POI 'mu' (<why>)", "'x' (<why>)".
  std::string phrase() const;
};

// What `model` (channels out of the fit marked, the parameters a fit held
// already fixed) leaves free that its channels do not determine: the POI
// first, then each of untouched_free_parameters. Empty when the channels
// determine everything left free. Runs the free fit and the held fits of
// determine_poi where the POI is free; fails with their errors.
core::CoreResult<std::vector<UndeterminedParameter>> undetermined_parameters(const inference::OptimizerConfig& config,
                                                                             const model::HistFactoryModel& model);

}  // namespace qx::viz
