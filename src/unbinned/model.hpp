// The compiled unbinned extended-likelihood model: parameters (initial
// value, bounds, optional Gaussian constraint), an optional parameter of
// interest, and channels of observed events, each with the processes whose
// yield-weighted densities make up its expected event distribution.
//
// The model offers the inference engine's LikelihoodModel operations; its
// likelihood (nll.cpp, with the fused kernels of fused_kernel.hpp) and its
// toys (toy.cpp) live beside it.
//
// Ownership: the model owns its parameters, channels, processes and yields;
// observed stores and densities sit behind shared read-only handles, so a
// copy (per toy, per scan point) is cheap and shares them. Evaluation only
// reads the model, apart from the locked columns of densities whose shape
// cannot move (fixed_shape_cache.hpp): any number of threads may evaluate
// one model at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "inference/likelihood_model.hpp"
#include "unbinned/event_store.hpp"
#include "unbinned/fixed_shape_cache.hpp"
#include "unbinned/pdf/unbinned_pdf.hpp"
#include "unbinned/yield_expr.hpp"

namespace qx::unbinned {

struct GaussianConstraint {
  double mean = 0.0;
  double sigma = 1.0;  // finite and > 0 in a built model
};

struct UnbinnedParameter {
  std::string name;
  double init = 0.0;
  std::pair<double, double> bounds{0.0, 0.0};  // lower == upper holds it fixed
  std::optional<GaussianConstraint> constraint;
};

struct UnbinnedProcess {
  std::string name;
  pdf::PdfHandle pdf;
  // For each density parameter, in the density's order, the position of the
  // model parameter that feeds it.
  std::vector<std::uint64_t> shape_param_indices;
  YieldExpr yield = YieldExpr::fixed(0.0);
  // The density's columns while its shape cannot move (fixed_shape_cache.hpp);
  // shared by copies of the model.
  std::shared_ptr<FixedShapeCache> shape_cache = std::make_shared<FixedShapeCache>();
};

struct UnbinnedChannel {
  std::string name;
  std::vector<UnbinnedProcess> processes;
  std::shared_ptr<const EventStore> data;
  bool include_in_fit = true;  // false: skipped by the likelihood, filled by toys
};

// The result of one likelihood evaluation.
struct NllAndGradient {
  double nll = 0.0;
  std::optional<std::vector<double>> gradient;  // present exactly when asked for
};

class UnbinnedModel {
 public:
  // The validating constructor: at least one parameter and one channel, the
  // POI inside the parameters, every parameter's init finite and inside
  // bounds that hold no NaN and are ordered, constraint widths finite and
  // > 0, and every process's shape indices and yield indices in range.
  static core::CoreResult<UnbinnedModel> create(std::vector<UnbinnedParameter> parameters,
                                                std::vector<UnbinnedChannel> channels,
                                                std::optional<std::uint64_t> poi_index);

  // ---- the model interface of the inference engine
  std::size_t dim() const noexcept { return parameters_.size(); }
  std::vector<std::string> parameter_names() const;
  std::vector<double> parameter_init() const;
  std::vector<std::pair<double, double>> parameter_bounds() const;
  std::optional<std::size_t> poi_index() const noexcept { return poi_index_; }
  // The model is its own prepared evaluator.
  const UnbinnedModel& prepare_nll() const noexcept { return *this; }
  core::CoreResult<double> nll(std::span<const double> params) const;
  core::CoreResult<std::vector<double>> grad_nll(std::span<const double> params) const;
  core::CoreResult<std::pair<double, std::vector<double>>> nll_and_grad(std::span<const double> params) const;

  // The extended negative log-likelihood over the channels in the fit, plus
  // the Gaussian constraint terms, and its gradient with `want_grad`.
  // `use_fused` lets the fused kernels take the channels that qualify. A
  // channel with at least 8000 events is summed in chunks of 1024 events
  // joined in chunk order, spread over the pool when the caller is not
  // itself inside a parallel section and the pool has two workers or more;
  // the grouping depends only on the event count, so the value and gradient
  // are the same bit for bit at any number of workers.
  core::CoreResult<NllAndGradient> nll_and_grad(std::span<const double> params, bool want_grad, bool use_fused) const;

  // Whether a channel in the fit holds an event weight other than 0 or 1:
  // then the likelihood's curvature is not its information, and a fit's
  // covariance is the sandwich over score_covariance. Weights of 0 and 1
  // alone select events (an event of weight 0 adds nothing), and the
  // likelihood is that of the events selected, as a selection gives it.
  bool has_weighted_events() const;
  // The variance of the score over the moved parameters `free` (indices
  // into params) at params, k x k column by column (score_covariance.cpp):
  // sum_i w_i^2 g_i g_i^T over the events of the channels in the fit, g_i =
  // d ln lambda(x_i) / d theta, plus 1 / sigma_j^2 for each moved parameter
  // with a Gaussian constraint. None without weighted events.
  core::CoreResult<std::optional<std::vector<double>>> score_covariance(std::span<const double> params,
                                                                        std::span<const std::size_t> free) const;

  // A copy whose every channel (in the fit or not) holds one pseudo-experiment
  // drawn at p from a ChaCha12 stream of `seed`: per process a Poisson count
  // around its yield, the events from its density; then, in parameter order,
  // every Gaussian constraint's mean drawn from N(p_j, sigma_j), the toy's
  // auxiliary measurement. Equal arguments give equal toys on any thread.
  core::CoreResult<UnbinnedModel> generate_toy(std::span<const double> p, std::uint64_t seed) const;

  const std::vector<UnbinnedParameter>& parameters() const noexcept { return parameters_; }
  std::vector<UnbinnedParameter>& mutable_parameters() noexcept { return parameters_; }
  const std::vector<UnbinnedChannel>& channels() const noexcept { return channels_; }

 private:
  UnbinnedModel() = default;

  std::optional<std::size_t> poi_index_;
  std::vector<UnbinnedParameter> parameters_;
  std::vector<UnbinnedChannel> channels_;
};

}  // namespace qx::unbinned

namespace qx::inference {
// The minimum searches evaluate the unbinned likelihood's value and gradient
// in one pass and cache both.
template <>
inline constexpr bool kFusedObjective<unbinned::UnbinnedModel> = true;
// Shape parameters such as a narrow width vary on a small scale, where the
// first-order error of a forward difference shows in the uncertainties;
// central differences are second order.
template <>
inline constexpr bool kCentralHessian<unbinned::UnbinnedModel> = true;
// Yields in the thousands or millions sit beside widths in the hundredths
// and slopes in any unit of the observable: the searches run in variables
// scaled by each parameter's spread at the start, so that they take the
// same path in every unit.
template <>
inline constexpr bool kScaledSearch<unbinned::UnbinnedModel> = true;
}  // namespace qx::inference
