// The model interface of the inference engine and the objective that turns
// a model into something the bounded minimiser can minimise.
//
// `LikelihoodModel` is statically dispatched: every fitting routine of this
// area is a template over the model type. A model offers:
//   dim()               number of parameters n
//   parameter_names()   n names, parameter order
//   parameter_init()    n initial values
//   parameter_bounds()  n (lo, hi) pairs
//   poi_index()         optional index of the parameter of interest
//   prepare_nll()       an evaluator with nll(x), built once per objective;
//                       a model without prepared state returns itself (by
//                       reference)
//   grad_nll(x)         CoreResult<std::vector<double>>; a prepared
//                       evaluator may offer the same gradient, which the
//                       objective then uses
//   nll_and_grad(x)     CoreResult<std::pair<double, std::vector<double>>>
//   kinks()             optional: every (index, value) where the NLL is
//                       V-shaped along one parameter (a complete list; a
//                       model without it leaves the minimiser to probe)
//   two_sided()         optional, beside kinks(): every (index, value) where
//                       the NLL is smooth but may hold a minimum on each
//                       side (declared as KinkSite with `kinked` false)
// Models whose objectives evaluate value and gradient together specialise
// `kFusedObjective`; those whose uncertainties take central differences,
// `kCentralHessian`; those whose minimum searches run in variables scaled by
// the parameters' spreads, `kScaledSearch` (scaled_search.hpp).
//
// Thread safety: an objective belongs to one minimum search on one thread;
// the model it refers to is only read.
#pragma once

#include <algorithm>
#include <bit>
#include <concepts>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "inference/optimize/optimizer.hpp"
#include "inference/scaled_search.hpp"
#include "model/nll_along.hpp"

namespace qx::inference {

template <class M>
concept LikelihoodModel = requires(const M& m, std::span<const double> x) {
  { m.dim() } -> std::convertible_to<std::size_t>;
  { m.parameter_names() } -> std::convertible_to<std::vector<std::string>>;
  { m.parameter_init() } -> std::convertible_to<std::vector<double>>;
  { m.parameter_bounds() } -> std::convertible_to<std::vector<Bound>>;
  { m.poi_index() } -> std::convertible_to<std::optional<std::size_t>>;
  { m.prepare_nll().nll(x) } -> std::convertible_to<CoreResult<double>>;
  { m.grad_nll(x) } -> std::convertible_to<CoreResult<std::vector<double>>>;
  { m.nll_and_grad(x) } -> std::convertible_to<CoreResult<std::pair<double, std::vector<double>>>>;
};

// Whether the objective of a model computes value and gradient in one pass
// and caches both. False unless a model specialises it.
template <class M>
inline constexpr bool kFusedObjective = false;

// Whether a fit of the model forms its Hessian from central differences
// (HessianDifferences::Central) in place of forward ones. False unless a
// model specialises it.
template <class M>
inline constexpr bool kCentralHessian = false;

}  // namespace qx::inference

namespace qx::model {
class HistFactoryModel;
}  // namespace qx::model

namespace qx::inference {

// A forward difference measures the curvature half a step beside the
// minimum; where the NLL's third derivative is large (a strongly asymmetric
// polynomial NormSys) and parameters are tightly correlated, that shifts the
// uncertainties by percents. Central differences are the curvature at the
// minimum to second order.
template <>
inline constexpr bool kCentralHessian<model::HistFactoryModel> = true;

// Whether a fit of the model gives an uncertainty from its Hessian only
// where the Hessian stands for the likelihood (HessianOptions::standing),
// the others' from their profiles (profile_interval.hpp). False unless a
// model specialises it.
template <class M>
inline constexpr bool kStandingUncertainties = false;
template <>
inline constexpr bool kStandingUncertainties<model::HistFactoryModel> = true;

// Whether the central columns of a model's Hessian shorten their step where
// the curvature changes within it (HessianSteps::CurvatureScale). False
// unless a model specialises it.
template <class M>
inline constexpr bool kCurvatureScaleSteps = false;

// A binned likelihood of a few expected events per bin bends on the scale of
// those events, far inside the spread of a parameter its data hardly fix.
template <>
inline constexpr bool kCurvatureScaleSteps<model::HistFactoryModel> = true;

// Whether a model's minimum searches measure their gradient in units of the
// parameters' spreads (OptimizerConfig::spread_gradient_test). False unless
// a model specialises it.
template <class M>
inline constexpr bool kSpreadGradientTest = false;

// A binned likelihood's gradient scales with its counts and with the units
// of its free parameters: one of a few expected events is small in its own
// units far from its minimum.
template <>
inline constexpr bool kSpreadGradientTest<model::HistFactoryModel> = true;

// `config` with the gradient test of model M's searches.
template <class M>
OptimizerConfig search_config(const OptimizerConfig& config) {
  OptimizerConfig c = config;
  if constexpr (kSpreadGradientTest<M>) c.spread_gradient_test = true;
  return c;
}

namespace detail {

// Holds what prepare_nll() returns: by value, or by pointer when the model
// hands out a reference to itself.
template <class P>
struct PreparedHolder {
  P value;
  P& get() { return value; }
};
template <class P>
struct PreparedHolder<P&> {
  P* ptr;
  P& get() { return *ptr; }
};
template <class M>
PreparedHolder<decltype(std::declval<const M&>().prepare_nll())> hold_prepared(const M& m) {
  if constexpr (std::is_reference_v<decltype(m.prepare_nll())>) {
    return {&m.prepare_nll()};
  } else {
    return {m.prepare_nll()};
  }
}

// Marks an objective busy for the length of one evaluation; a re-entrant
// call is a programming error.
class BorrowGuard {
 public:
  explicit BorrowGuard(bool& flag) : flag_(flag) {
    if (flag_) std::abort();
    flag_ = true;
  }
  ~BorrowGuard() { flag_ = false; }
  BorrowGuard(const BorrowGuard&) = delete;
  BorrowGuard& operator=(const BorrowGuard&) = delete;

 private:
  bool& flag_;
};

// The model's gradient, through its prepared evaluator when that offers the
// same gradient (grad_nll) from its prepared state.
template <class P, class M>
CoreResult<std::vector<double>> prepared_gradient(const P& prepared, const M& model, std::span<const double> x) {
  if constexpr (requires {
                  { prepared.grad_nll(x) } -> std::convertible_to<CoreResult<std::vector<double>>>;
                }) {
    return prepared.grad_nll(x);
  } else {
    return model.grad_nll(x);
  }
}

// The trail of per-channel gradient parts a prepared evaluator keeps around
// one point (GradientTrail with grad_nll_recorded and grad_nll_moved), or an
// empty stand-in for evaluators without one.
template <class P>
struct GradientTrailOf {
  struct type {};
  static constexpr bool kPresent = false;
};
template <class P>
requires requires { typename P::GradientTrail; }
struct GradientTrailOf<P> {
  using type = typename P::GradientTrail;
  static constexpr bool kPresent = true;
};

// The one coordinate in which x differs from `from` (bit for bit), if it
// differs in exactly one.
inline std::optional<std::size_t> single_moved_coordinate(std::span<const double> from, std::span<const double> x) {
  if (from.size() != x.size()) return std::nullopt;
  std::optional<std::size_t> moved;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (std::bit_cast<std::uint64_t>(from[i]) == std::bit_cast<std::uint64_t>(x[i])) continue;
    if (moved) return std::nullopt;
    moved = i;
  }
  return moved;
}

// The kinks a model declares (kinks()), or nullopt when it declares none.
template <class M>
std::optional<std::vector<KinkSite>> declared_kinks(const M& model) {
  if constexpr (requires { model.kinks(); }) {
    std::vector<KinkSite> out;
    for (const auto& [index, at] : model.kinks()) out.push_back(KinkSite{index, at, true});
    if constexpr (requires { model.two_sided(); }) {
      for (const auto& [index, at] : model.two_sided()) out.push_back(KinkSite{index, at, false});
      std::stable_sort(out.begin(), out.end(), [](const KinkSite& a, const KinkSite& b) { return a.index < b.index; });
    }
    return out;
  } else {
    return std::nullopt;
  }
}

// What prices moves of one coordinate for an evaluator: model::NllAlong for
// the prepared HistFactory NLL (made on first use), nothing for the others,
// whose objectives then evaluate the moved point whole.
template <class P>
struct AlongOf {
  using type = std::nullopt_t;
  static constexpr bool kPresent = false;
};
template <>
struct AlongOf<model::HistFactoryNll> {
  using type = std::optional<model::NllAlong>;
  static constexpr bool kPresent = true;
};

// The NLL at x with x[index] moved to each entry of `to`, into `out`,
// priced by the evaluator's own look along one parameter (model::NllAlong,
// made on first use and kept in `along`); nullopt where the evaluator has
// none, and the objective then takes its whole values. Both binned
// objectives answer values_along so.
template <class Evaluator>
std::optional<CoreResult<void>> nll_along_of(typename AlongOf<Evaluator>::type& along, const Evaluator& evaluator,
                                             bool& busy, std::span<const double> x, std::size_t index,
                                             std::span<const double> to, std::span<double> out) {
  if constexpr (AlongOf<Evaluator>::kPresent) {
    BorrowGuard guard(busy);
    if (!along) along.emplace(evaluator);
    return along->nll_along(x, index, to, out);
  } else {
    return std::nullopt;
  }
}

// Whether an evaluator forms its value and gradient at one point in one
// pass (nll_and_grad into a caller's buffer, as the prepared HistFactory
// NLL does).
template <class P>
concept FusedPassOf = requires(const P& p, std::span<const double> x, std::vector<double>& g) {
  { p.nll_and_grad(x, g) } -> std::convertible_to<CoreResult<double>>;
};

inline bool same_point(const std::vector<double>& cached, std::span<const double> x) {
  if (cached.size() != x.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (!(cached[i] == x[i])) return false;  // NaN never equals; -0 == +0
  }
  return true;
}

}  // namespace detail

// The last evaluated point of a ModelObjective.
struct ObjectiveCache {
  std::vector<double> params;
  double value = 0.0;
  bool value_valid = false;
  std::vector<double> gradient;
  bool gradient_valid = false;
};

// The generic objective of a model: the NLL through the prepared evaluator
// and the gradient through the model, with a one-entry cache of the last
// point. With `fused`, every miss computes both in one pass.
template <LikelihoodModel M>
class ModelObjective final : public ObjectiveFunction {
 public:
  ModelObjective(const M& model, bool fused) : evaluator_(detail::hold_prepared(model)), model_(model), fused_(fused) {}

  CoreResult<double> value(std::span<const double> x) override {
    detail::BorrowGuard guard(busy_);
    return value_at(x);
  }

  // Both at x: from one pass of the evaluator where it offers one
  // (nll_and_grad, the same numbers as its nll and grad_nll) and the
  // gradient would take its plain path (not a move from the trail's point),
  // else as value() then gradient_into() form them.
  CoreResult<double> value_and_gradient(std::span<const double> x, std::vector<double>& out) override {
    detail::BorrowGuard guard(busy_);
    if constexpr (detail::FusedPassOf<Evaluator>) {
      const bool have_value = cache_.value_valid && detail::same_point(cache_.params, x);
      if (!fused_ && !have_value && !moves_from_trail(x)) {
        std::vector<double> g;
        if (auto v = evaluator_.get().nll_and_grad(x, g)) {
          cache_.params.assign(x.begin(), x.end());
          cache_.value = *v;
          cache_.value_valid = true;
          cache_.gradient = std::move(g);
          cache_.gradient_valid = true;
          out.assign(cache_.gradient.begin(), cache_.gradient.end());
          return *v;
        }
        // A failure is reported as the two calls report it.
      }
    }
    auto v = value_at(x);
    if (!v) return v;
    if (auto r = gradient_at(x); !r) return core::fail(r.error());
    out.assign(cache_.gradient.begin(), cache_.gradient.end());
    return v;
  }

 private:
  CoreResult<double> value_at(std::span<const double> x) {
    if (cache_.value_valid && detail::same_point(cache_.params, x)) return cache_.value;
    if (fused_) {
      if (auto r = fill_both(x); !r) return core::fail(r.error());
      return cache_.value;
    }
    CoreResult<double> v = evaluator_.get().nll(x);
    if (!v) return v;
    cache_.params.assign(x.begin(), x.end());
    cache_.value = *v;
    cache_.value_valid = true;
    cache_.gradient_valid = false;
    return v;
  }

 public:
  CoreResult<std::vector<double>> gradient(std::span<const double> x) override {
    detail::BorrowGuard guard(busy_);
    if (auto r = gradient_at(x); !r) return core::fail(r.error());
    return cache_.gradient;
  }

  CoreResult<void> gradient_into(std::span<const double> x, std::vector<double>& out) override {
    detail::BorrowGuard guard(busy_);
    if (auto r = gradient_at(x); !r) return r;
    out.assign(cache_.gradient.begin(), cache_.gradient.end());
    return {};
  }

  // Taken from the model once: every run of a search asks for them.
  std::optional<std::vector<KinkSite>> kinks() const override {
    if (!kinks_) kinks_.emplace(detail::declared_kinks(model_));
    return *kinks_;
  }

  CoreResult<void> values_along(std::span<const double> x, std::size_t index, std::span<const double> to,
                                std::span<double> out) override {
    if (auto v = detail::nll_along_of<Evaluator>(along_, evaluator_.get(), busy_, x, index, to, out)) {
      return std::move(*v);
    }
    return ObjectiveFunction::values_along(x, index, to, out);
  }

  const ObjectiveCache& cache() const { return cache_; }

 private:
  using Evaluator = std::remove_cvref_t<decltype(std::declval<const M&>().prepare_nll())>;

  // The gradient at x. The minimiser measures the curvature along each
  // coordinate by gradients at points that move one coordinate of its
  // current point. When the evaluator keeps a trail of the gradient's parts
  // and a second such move from one point comes, the trail is laid at that
  // point, and from then on a gradient at a point that moves one coordinate
  // of it evaluates only what that coordinate touches (the same numbers).
  CoreResult<std::vector<double>> model_gradient(std::span<const double> x) {
    if constexpr (detail::GradientTrailOf<Evaluator>::kPresent) {
      const Evaluator& e = evaluator_.get();
      if (trail_.recorded) {
        if (auto i = detail::single_moved_coordinate(trail_.base, x)) return e.grad_nll_moved(x, *i, trail_);
      }
      if (!probe_from_.empty()) {
        if (auto i = detail::single_moved_coordinate(probe_from_, x)) {
          if (auto base = e.grad_nll_recorded(probe_from_, trail_); !base) return base;
          probe_from_.clear();
          return e.grad_nll_moved(x, *i, trail_);
        }
      }
      if (cache_.gradient_valid && detail::single_moved_coordinate(cache_.params, x)) probe_from_ = cache_.params;
    }
    return detail::prepared_gradient(evaluator_.get(), model_, x);
  }

  // Whether the gradient at x would be formed from the trail (a move of one
  // coordinate from its point, or from the point of one move seen).
  bool moves_from_trail(std::span<const double> x) const {
    if constexpr (detail::GradientTrailOf<Evaluator>::kPresent) {
      if (trail_.recorded && detail::single_moved_coordinate(trail_.base, x)) return true;
      if (!probe_from_.empty() && detail::single_moved_coordinate(probe_from_, x)) return true;
    }
    return false;
  }

  // Makes the cache hold the gradient at x.
  CoreResult<void> gradient_at(std::span<const double> x) {
    if (cache_.gradient_valid && detail::same_point(cache_.params, x)) return {};
    if (fused_) return fill_both(x);
    CoreResult<std::vector<double>> g = model_gradient(x);
    if (!g) return core::fail(g.error());
    cache_.params.assign(x.begin(), x.end());
    cache_.gradient = std::move(*g);
    cache_.gradient_valid = true;
    cache_.value_valid = false;
    return {};
  }

  CoreResult<void> fill_both(std::span<const double> x) {
    CoreResult<std::pair<double, std::vector<double>>> both = model_.nll_and_grad(x);
    if (!both) return core::fail(both.error());
    cache_.params.assign(x.begin(), x.end());
    cache_.value = both->first;
    cache_.gradient = std::move(both->second);
    cache_.value_valid = true;
    cache_.gradient_valid = true;
    return {};
  }

  detail::PreparedHolder<decltype(std::declval<const M&>().prepare_nll())> evaluator_;
  const M& model_;
  bool fused_;
  bool busy_ = false;
  ObjectiveCache cache_;
  typename detail::GradientTrailOf<Evaluator>::type trail_;
  std::vector<double> probe_from_;  // the point of one move seen, empty when none
  typename detail::AlongOf<Evaluator>::type along_{std::nullopt};
  mutable std::optional<std::optional<std::vector<KinkSite>>> kinks_;
};

// Refuses a reversed or NaN pair of bounds naming the model's parameter; the
// minimiser itself knows parameters only by index.
template <LikelihoodModel M>
CoreResult<void> check_named_bounds(const M& model, std::span<const Bound> bounds) {
  for (std::size_t i = 0; i < bounds.size(); ++i) {
    if (bounds[i].first <= bounds[i].second) continue;
    const std::vector<std::string> names = model.parameter_names();
    const std::string name = i < names.size() ? "'" + names[i] + "' (index " + std::to_string(i) + ")"
                                              : std::to_string(i);
    return core::fail(CoreError::validation("Invalid bounds for parameter " + name +
                                            ": lo must not exceed hi and neither may be NaN"));
  }
  return {};
}

namespace detail {

template <LikelihoodModel M>
CoreResult<OptimizationResult> minimum_within(const char* name, const OptimizerConfig& config, const M& model,
                                              std::span<const double> init, std::span<const Bound> bounds) {
  if (init.size() != model.dim()) {
    return core::fail(CoreError::validation(std::string(name) + ": initial_params length " +
                                            std::to_string(init.size()) + " != model.dim() " +
                                            std::to_string(model.dim())));
  }
  if (bounds.size() != model.dim()) {
    return core::fail(CoreError::validation(std::string(name) + ": bounds length " + std::to_string(bounds.size()) +
                                            " != model.dim() " + std::to_string(model.dim())));
  }
  if (auto named = check_named_bounds(model, bounds); !named) return core::fail(named.error());
  ModelObjective<M> objective(model, kFusedObjective<M>);
  if constexpr (kScaledSearch<M>) return minimize_at_spreads(config, objective, init, bounds);
  return minimize_bounded(search_config<M>(config), objective, init, bounds);
}

}  // namespace detail

// The minimum of a model from given initial values within its own bounds.
template <LikelihoodModel M>
CoreResult<OptimizationResult> fit_minimum_from(const OptimizerConfig& config, const M& model,
                                                std::span<const double> init) {
  const std::vector<Bound> bounds = model.parameter_bounds();
  return detail::minimum_within("fit_minimum_from", config, model, init, bounds);
}

// The same search within the given bounds, which replace the model's own
// (equal bounds hold a parameter): a held fit on the model itself, through
// the objective every fit uses (the prepared NLL and its gradient), as the
// ranking's refits and the toys' fits run it.
template <LikelihoodModel M>
CoreResult<OptimizationResult> fit_minimum_within(const OptimizerConfig& config, const M& model,
                                                  std::span<const double> init, std::span<const Bound> bounds) {
  return detail::minimum_within("fit_minimum_within", config, model, init, bounds);
}

// The minimum of a model from its own initial values within its own bounds.
template <LikelihoodModel M>
CoreResult<OptimizationResult> fit_minimum(const OptimizerConfig& config, const M& model) {
  const std::vector<double> init = model.parameter_init();
  return fit_minimum_from(config, model, init);
}

}  // namespace qx::inference
