// The HistFactory binned likelihood model: its parameter table (order, names,
// initial values, bounds, constraints), its channels in ascending byte order
// of their names, and the evaluations on top of them: expected data, the
// negative log-likelihood (direct, prepared and fused) and its gradient
// through the reverse-mode tape.
//
// A model is immutable in use: every operation only reads it, so one model
// may serve several threads at once. Operations that need a changed model
// (channel selection, Asimov or toy data, new auxiliary data) return a deep
// copy. The parameter setters exist for callers that fix a parameter in a
// copy of their own.
//
// Models are built from workspace documents in translate/pyhf/model_build.hpp.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "model/model_data.hpp"

namespace qx::ad {
class Tape;
}

namespace qx::model {

class HistFactoryNll;
struct NllScratch;

// The auxiliary measurement a parameter's constraint term reads, as the NLL
// forms it. A Gaussian term (log-normal included) is centred on `value`
// with width `scale`; a Gamma term is -ln Poisson(value | scale * x) up to
// a constant, `value` being its auxiliary count n and `scale` its rate tau
// (1 / r^2; the stored centre is n / tau, 1 as measured). A toy or an
// Asimov dataset moves `value` and keeps `scale`.
struct AuxiliaryMeasurement {
  enum class Kind { gaussian, poisson };
  Kind kind = Kind::gaussian;
  double value = 0.0;
  double scale = 0.0;
};

class HistFactoryModel {
 public:
  HistFactoryModel() = default;
  // A model from its parts, as construction leaves them; no checks (use
  // check_param_indices).
  HistFactoryModel(std::optional<std::size_t> poi_index, std::vector<ModelParameter> parameters,
                   std::vector<ModelChannel> channels)
      : poi_index_(poi_index), parameters_(std::move(parameters)), channels_(std::move(channels)) {}

  // Every modifier index below the parameter count and every auxiliary
  // record naming an existing ShapeSys entry of matching length.
  core::CoreResult<void> check_param_indices() const;

  // ---- the model interface of the inference engine
  std::size_t dim() const noexcept { return parameters_.size(); }
  std::vector<std::string> parameter_names() const;
  std::vector<double> parameter_init() const;
  std::vector<std::pair<double, double>> parameter_bounds() const;
  std::optional<std::size_t> poi_index() const noexcept { return poi_index_; }
  // The prepared NLL state; it refers to this model and must not outlive it.
  HistFactoryNll prepare_nll() const;
  // Direct evaluation of the NLL (no prepared state).
  core::CoreResult<double> nll(std::span<const double> params) const;
  // Gradient of the NLL, from the specialised reverse pass (no tape; the
  // same function the tape records, equal to it to rounding).
  core::CoreResult<std::vector<double>> grad_nll(std::span<const double> params) const;
  // Value (the direct NLL) and gradient in one pass; the fastest way to both.
  core::CoreResult<std::pair<double, std::vector<double>>> nll_and_grad(std::span<const double> params) const;

  // ---- gradients on a caller-owned tape (cleared first, kept afterwards
  // with the recorded nodes and adjoints); the general reverse-mode route
  core::CoreResult<std::vector<double>> grad_nll_with_tape(std::span<const double> params, ad::Tape& tape) const;
  core::CoreResult<std::pair<double, std::vector<double>>> nll_and_grad_with_tape(std::span<const double> params,
                                                                                  ad::Tape& tape) const;
  // Records the expected counts (one node per main bin, channels in model
  // order, channels outside the fit included) over the given input nodes.
  core::CoreResult<std::vector<std::size_t>> record_expected_data(ad::Tape& tape,
                                                                  std::span<const std::size_t> inputs) const;
  // Records the NLL; returns the index of its node.
  core::CoreResult<std::size_t> record_nll(ad::Tape& tape, std::span<const std::size_t> inputs) const;

  // ---- fused evaluation on caller-owned buffers
  NllScratch scratch_buffers() const;
  // The value of `state.nll(params)`, computed in `scratch` without
  // allocating. `state` must be prepared from this model and `scratch` come
  // from its scratch_buffers(); smaller buffers abort.
  core::CoreResult<double> nll_fused(const HistFactoryNll& state, std::span<const double> params,
                                     NllScratch& scratch) const;

  // ---- expected data
  core::CoreResult<std::vector<double>> expected_data(std::span<const double> params) const;
  core::CoreResult<std::vector<double>> expected_data_by_channel(std::span<const double> params) const;
  core::CoreResult<std::vector<ChannelSampleYields>> expected_data_by_sample(std::span<const double> params) const;

  // ---- variants (deep copies)
  core::CoreResult<HistFactoryModel> with_observed_data(std::span<const double> observed) const;
  core::CoreResult<HistFactoryModel> with_auxdata(std::span<const double> centers) const;
  core::CoreResult<HistFactoryModel> with_asimov_shapesys_aux(std::span<const double> params) const;

  // ---- accessors
  std::vector<std::string> channel_names() const;
  // Sample names of channel `channel`; empty when the index is out of range.
  std::vector<std::string> sample_names(std::size_t channel) const;
  std::vector<std::pair<std::string, std::vector<double>>> observed_data_by_channel() const;
  bool poi_is_used() const;
  // Every point where the NLL is V-shaped along one parameter, as (parameter
  // index, parameter value) in ascending index order, one per parameter: the
  // joint at alpha = 0 of a NormSys that is asymmetric under Code1 (or under
  // the linear fallback of either code) and of a HistoSys that is asymmetric
  // under Code0. The other interpolations are smooth there. Complete: a
  // minimiser may take every parameter not listed as smooth.
  std::vector<std::pair<std::size_t, double>> kinks() const;
  // Every parameter along which the NLL is smooth at alpha = 0 yet may hold
  // a minimum on each side of it, as (parameter index, parameter value at
  // alpha = 0) in ascending index order, none of them in kinks(): a NormSys
  // asymmetric in the logarithm under Code4 and a HistoSys asymmetric in
  // any bin under Code2 or Code4p (the even part of their polynomials can
  // turn the yield back). A gradient method stays in the basin it starts in;
  // a minimiser looks across these too before it reports a minimum.
  std::vector<std::pair<std::size_t, double>> two_sided() const;
  // The auxiliary measurement of parameter i's constraint term; none when
  // the parameter has no term the NLL reads (unconstrained, uniform, fixed,
  // a Gaussian without a positive sigma) or i is out of range.
  std::optional<AuxiliaryMeasurement> auxiliary_measurement(std::size_t i) const;
  // Moves the auxiliary measurement of parameter i to `value` (a Gaussian
  // centre, or a Gamma term's auxiliary count); nothing when it has none.
  void set_auxiliary_value(std::size_t i, double value);
  // Prefit relative width 1/sqrt(tau) of every ShapeSys gamma parameter.
  std::unordered_map<std::size_t, double> shapesys_gamma_sigmas() const;
  // Number of main bins over all channels (channels outside the fit included).
  std::size_t n_main_bins() const noexcept;

  const std::vector<ModelParameter>& parameters() const noexcept { return parameters_; }
  const std::vector<ModelChannel>& channels() const noexcept { return channels_; }
  std::vector<ModelParameter>& mutable_parameters() noexcept { return parameters_; }
  std::vector<ModelChannel>& mutable_channels() noexcept { return channels_; }
  void set_poi_index(std::optional<std::size_t> i) noexcept { poi_index_ = i; }

  // Parity mode: the prepared and fused NLL sum their Poisson terms with
  // compensated (Kahan) kernels. Off unless the caller that loads the model
  // for a command switches it on; copies and variants keep it.
  bool parity_mode() const noexcept { return parity_mode_; }
  void set_parity_mode(bool on) noexcept { parity_mode_ = on; }

 private:
  // kinks() (kinked) or every two-sided joint, kinked ones not yet removed.
  std::vector<std::pair<std::size_t, double>> joints_of_kind(bool kinked) const;

  std::optional<std::size_t> poi_index_;
  std::vector<ModelParameter> parameters_;
  std::vector<ModelChannel> channels_;
  bool parity_mode_ = false;
};

// Copy of `model` with every channel's in_fit set from the fit and validation
// channel lists (absent lists count as empty). Names match byte for byte
// once the white space around each is cut; an empty name is refused
// (core/channel_list.hpp).
core::CoreResult<HistFactoryModel> select_fit_channels(const HistFactoryModel& model,
                                                       const std::optional<std::vector<std::string>>& fit,
                                                       const std::optional<std::vector<std::string>>& validation);

}  // namespace qx::model
