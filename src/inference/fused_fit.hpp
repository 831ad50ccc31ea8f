// Minimum searches of binned models that allocate nothing per evaluation:
// the NLL is evaluated into caller-owned scratch buffers and the gradient is
// recorded on a caller-owned tape, both reused across evaluations and, with
// the reuse variant, across searches (ranking refits, toys).
//
// Thread safety: one tape and one set of buffers per thread; the model is
// only read.
#pragma once

#include <span>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "ad/tape.hpp"
#include "inference/binned_model.hpp"
#include "inference/likelihood_model.hpp"
#include "inference/optimize/optimizer.hpp"

namespace qx::inference {

// A binned model with fused evaluation: scratch_buffers(), nll_fused(prepared,
// x, scratch), grad_nll_with_tape(x, tape) and shapesys_gamma_sigmas().
template <class M>
concept FusedBinnedModel = BinnedModel<M> && requires(const M& m, std::span<const double> x, ad::Tape& tape,
                                                      decltype(std::declval<const M&>().scratch_buffers())& scratch) {
  { m.nll_fused(m.prepare_nll(), x, scratch) } -> std::convertible_to<CoreResult<double>>;
  { m.grad_nll_with_tape(x, tape) } -> std::convertible_to<CoreResult<std::vector<double>>>;
  { m.shapesys_gamma_sigmas() } -> std::convertible_to<std::unordered_map<std::size_t, double>>;
};

template <FusedBinnedModel M>
using ScratchOf = decltype(std::declval<const M&>().scratch_buffers());

// The tape size of one fit: 20 nodes per parameter.
inline std::size_t fit_tape_capacity(std::size_t n_params) { return 20 * n_params; }

// The objective over the fused NLL and the tape gradient. No cache: the
// value and the gradient are each one pass over the model.
template <FusedBinnedModel M>
class FusedHistFactoryObjective final : public ObjectiveFunction {
 public:
  FusedHistFactoryObjective(const M& model, ad::Tape& tape, ScratchOf<M>& buffers)
      : evaluator_(model.prepare_nll()), model_(model), tape_(tape), buffers_(buffers) {}

  CoreResult<double> value(std::span<const double> x) override {
    detail::BorrowGuard guard(busy_);
    return model_.nll_fused(evaluator_, x, buffers_);
  }
  CoreResult<std::vector<double>> gradient(std::span<const double> x) override {
    detail::BorrowGuard guard(busy_);
    return model_.grad_nll_with_tape(x, tape_);
  }
  std::optional<std::vector<KinkSite>> kinks() const override { return detail::declared_kinks(model_); }
  CoreResult<void> values_along(std::span<const double> x, std::size_t index, std::span<const double> to,
                                std::span<double> out) override {
    if (auto v = detail::nll_along_of<Evaluator>(along_, evaluator_, busy_, x, index, to, out)) return std::move(*v);
    return ObjectiveFunction::values_along(x, index, to, out);
  }

 private:
  using Evaluator = std::remove_cvref_t<decltype(std::declval<const M&>().prepare_nll())>;
  Evaluator evaluator_;
  const M& model_;
  ad::Tape& tape_;
  ScratchOf<M>& buffers_;
  bool busy_ = false;
  typename detail::AlongOf<Evaluator>::type along_{std::nullopt};
};

// The minimum from the given start within the given bounds (which replace the
// model's own: equal bounds fix a parameter), on the caller's tape and
// buffers, which keep their grown capacity for the next search.
template <FusedBinnedModel M>
CoreResult<OptimizationResult> fit_minimum_histfactory_from_with_bounds_reuse(const OptimizerConfig& config,
                                                                              const M& model,
                                                                              std::span<const double> init,
                                                                              std::span<const Bound> bounds,
                                                                              ad::Tape& tape, ScratchOf<M>& buffers) {
  const std::string name = "fit_minimum_histfactory_from_with_bounds_reuse: ";
  if (init.size() != model.dim()) {
    return core::fail(CoreError::validation(name + "initial_params length " + std::to_string(init.size()) +
                                            " != model.dim() " + std::to_string(model.dim())));
  }
  if (bounds.size() != model.dim()) {
    return core::fail(CoreError::validation(name + "bounds length " + std::to_string(bounds.size()) +
                                            " != model.dim() " + std::to_string(model.dim())));
  }
  if (auto named = check_named_bounds(model, bounds); !named) return core::fail(named.error());
  FusedHistFactoryObjective<M> objective(model, tape, buffers);
  return minimize_bounded(search_config<M>(config), objective, init, bounds);
}

// The minimum from the model's own initial values and bounds on the caller's tape.
template <FusedBinnedModel M>
CoreResult<OptimizationResult> fit_minimum_with_tape(const OptimizerConfig& config, const M& model, ad::Tape& tape) {
  const std::vector<double> init = model.parameter_init();
  const std::vector<Bound> bounds = model.parameter_bounds();
  ScratchOf<M> buffers = model.scratch_buffers();
  if (auto named = check_named_bounds(model, bounds); !named) return core::fail(named.error());
  FusedHistFactoryObjective<M> objective(model, tape, buffers);
  return minimize_bounded(search_config<M>(config), objective, init, bounds);
}

}  // namespace qx::inference
