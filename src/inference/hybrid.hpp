// The joint likelihood of one binned and one unbinned model over one global
// parameter vector: parameters of the same name in both models are one
// shared parameter (bounds intersected, the binned initial value clamped
// into them); every other parameter belongs to one part. The NLL is the sum
// of the two parts' NLLs on their parts of the vector, the gradient the sum
// of their gradients in the global positions. Global order: the binned
// parameters in binned order, then the unbinned ones that are not shared.
//
// A template over the two model types so this area need not depend on the
// unbinned one: B offers the LikelihoodModel operations with nll(x) and
// grad_nll(x); U offers them with nll_and_grad(x, want_grad, allow_fused)
// returning {nll, optional gradient}.
//
// Thread safety: the hybrid is only read by evaluations; the unbinned part
// may spread its events over the pool.
#pragma once

#include <cmath>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/format_message.hpp"
#include "core/number_text.hpp"
#include "inference/likelihood_model.hpp"

namespace qx::inference {

// The global parameter table and the two index maps, all in global order.
struct SharedParameterMap {
  std::vector<std::string> names;
  std::vector<double> inits;
  std::vector<Bound> bounds;
  std::optional<std::size_t> poi_index;
  std::vector<std::optional<std::size_t>> to_binned;
  std::vector<std::optional<std::size_t>> to_unbinned;
  std::size_t n_binned = 0;
  std::size_t n_unbinned = 0;

  // The part vectors of a global vector of length names.size().
  std::vector<double> binned_params(std::span<const double> x) const { return part(x, to_binned, n_binned); }
  std::vector<double> unbinned_params(std::span<const double> x) const { return part(x, to_unbinned, n_unbinned); }

 private:
  static std::vector<double> part(std::span<const double> x, const std::vector<std::optional<std::size_t>>& map,
                                  std::size_t n) {
    std::vector<double> out(n, 0.0);
    for (std::size_t i = 0; i < map.size(); ++i) {
      if (map[i]) out[*map[i]] = x[i];
    }
    return out;
  }
};

template <class B, class U>
class HybridLikelihood {
 public:
  // Matches parameters by exact name. Without a binned POI, the unbinned
  // parameter named `unbinned_poi` (when given and present) is the POI.
  // Fails (Validation) when a shared parameter's bounds do not intersect.
  static CoreResult<HybridLikelihood> create(B binned, U unbinned,
                                             const std::optional<std::string>& unbinned_poi = std::nullopt) {
    SharedParameterMap map;
    const std::vector<std::string> bn = binned.parameter_names();
    const std::vector<double> bi = binned.parameter_init();
    const std::vector<Bound> bb = binned.parameter_bounds();
    const std::vector<std::string> un = unbinned.parameter_names();
    const std::vector<double> ui = unbinned.parameter_init();
    const std::vector<Bound> ub = unbinned.parameter_bounds();
    std::unordered_map<std::string, std::size_t> unbinned_index;
    // A name repeated in the unbinned model refers to its last position.
    for (std::size_t k = 0; k < un.size(); ++k) unbinned_index[un[k]] = k;
    std::vector<bool> used(un.size(), false);
    for (std::size_t j = 0; j < bn.size(); ++j) {
      auto it = unbinned_index.find(bn[j]);
      if (it == unbinned_index.end()) {
        map.names.push_back(bn[j]);
        map.inits.push_back(bi[j]);
        map.bounds.push_back(bb[j]);
        map.to_binned.push_back(j);
        map.to_unbinned.push_back(std::nullopt);
        continue;
      }
      const std::size_t k = it->second;
      const double lo = (std::isnan(bb[j].first) || bb[j].first < ub[k].first) ? ub[k].first : bb[j].first;
      const double hi = (std::isnan(bb[j].second) || bb[j].second > ub[k].second) ? ub[k].second : bb[j].second;
      if (lo > hi) {
        return core::fail(CoreError::validation(
            core::format_message("shared parameter '{}' has incompatible bounds: A={} B={} \u2192 empty intersection",
                                 bn[j], pair_text(bb[j]), pair_text(ub[k]))));
      }
      double init = bi[j];
      if (init < lo) init = lo;
      if (init > hi) init = hi;
      map.names.push_back(bn[j]);
      map.inits.push_back(init);
      map.bounds.push_back({lo, hi});
      map.to_binned.push_back(j);
      map.to_unbinned.push_back(k);
      used[k] = true;
    }
    for (std::size_t k = 0; k < un.size(); ++k) {
      if (used[k]) continue;
      map.names.push_back(un[k]);
      map.inits.push_back(ui[k]);
      map.bounds.push_back(ub[k]);
      map.to_binned.push_back(std::nullopt);
      map.to_unbinned.push_back(k);
    }
    if (const auto bpoi = binned.poi_index()) {
      for (std::size_t i = 0; i < map.to_binned.size(); ++i) {
        if (map.to_binned[i] == *bpoi) map.poi_index = i;
      }
    } else if (unbinned_poi) {
      if (auto it = unbinned_index.find(*unbinned_poi); it != unbinned_index.end()) {
        for (std::size_t i = 0; i < map.to_unbinned.size(); ++i) {
          if (map.to_unbinned[i] == it->second) map.poi_index = i;
        }
      }
    }
    map.n_binned = bn.size();
    map.n_unbinned = un.size();
    return HybridLikelihood(std::move(binned), std::move(unbinned), std::move(map));
  }

  std::size_t dim() const noexcept { return params_.names.size(); }
  std::vector<std::string> parameter_names() const { return params_.names; }
  std::vector<double> parameter_init() const { return params_.inits; }
  std::vector<Bound> parameter_bounds() const { return params_.bounds; }
  std::optional<std::size_t> poi_index() const noexcept { return params_.poi_index; }
  // The hybrid is its own prepared evaluator.
  const HybridLikelihood& prepare_nll() const noexcept { return *this; }

  CoreResult<double> nll(std::span<const double> x) const {
    if (auto r = check_length(x); !r) return core::fail(r.error());
    auto b = binned_.nll(params_.binned_params(x));
    if (!b) return b;
    auto u = unbinned_.nll_and_grad(params_.unbinned_params(x), false, true);
    if (!u) return core::fail(u.error());
    return *b + u->nll;
  }

  CoreResult<std::vector<double>> grad_nll(std::span<const double> x) const {
    if (auto r = check_length(x); !r) return core::fail(r.error());
    auto bg = binned_.grad_nll(params_.binned_params(x));
    if (!bg) return core::fail(bg.error());
    auto ug = unbinned_.nll_and_grad(params_.unbinned_params(x), true, true);
    if (!ug) return core::fail(ug.error());
    return assemble(*bg, *ug->gradient);
  }

  // The binned NLL, its gradient, the unbinned NLL, then its gradient; the
  // first error stops the evaluation.
  CoreResult<std::pair<double, std::vector<double>>> nll_and_grad(std::span<const double> x) const {
    if (auto r = check_length(x); !r) return core::fail(r.error());
    const std::vector<double> xb = params_.binned_params(x);
    const std::vector<double> xu = params_.unbinned_params(x);
    auto b = binned_.nll(xb);
    if (!b) return core::fail(b.error());
    auto bg = binned_.grad_nll(xb);
    if (!bg) return core::fail(bg.error());
    auto u = unbinned_.nll_and_grad(xu, false, true);
    if (!u) return core::fail(u.error());
    auto ug = unbinned_.nll_and_grad(xu, true, true);
    if (!ug) return core::fail(ug.error());
    return std::pair{*b + u->nll, assemble(*bg, *ug->gradient)};
  }

  const B& binned() const noexcept { return binned_; }
  const U& unbinned() const noexcept { return unbinned_; }
  const SharedParameterMap& params() const noexcept { return params_; }

 private:
  HybridLikelihood(B binned, U unbinned, SharedParameterMap map)
      : binned_(std::move(binned)), unbinned_(std::move(unbinned)), params_(std::move(map)) {}

  static std::string pair_text(const Bound& b) {
    return "(" + core::format_debug(b.first) + ", " + core::format_debug(b.second) + ")";
  }

  CoreResult<void> check_length(std::span<const double> x) const {
    if (x.size() == dim()) return {};
    return core::fail(CoreError::validation(
        core::format_message("HybridLikelihood: parameter length mismatch: expected {}, got {}", dim(), x.size())));
  }

  std::vector<double> assemble(const std::vector<double>& binned_grad, const std::vector<double>& unbinned_grad) const {
    std::vector<double> g(dim(), 0.0);
    for (std::size_t i = 0; i < g.size(); ++i) {
      if (params_.to_binned[i]) g[i] += binned_grad[*params_.to_binned[i]];
    }
    for (std::size_t i = 0; i < g.size(); ++i) {
      if (params_.to_unbinned[i]) g[i] += unbinned_grad[*params_.to_unbinned[i]];
    }
    return g;
  }

  B binned_;
  U unbinned_;
  SharedParameterMap params_;
};

// The minimum searches evaluate value and gradient of the hybrid together,
// in variables scaled by the parameters' spreads (scaled_search.hpp), as the
// unbinned fits do: the unbinned part's parameters come in the observable's
// units and its yields in events, beside signal strengths and nuisance
// parameters of order one.
template <class B, class U>
inline constexpr bool kFusedObjective<HybridLikelihood<B, U>> = true;
template <class B, class U>
inline constexpr bool kScaledSearch<HybridLikelihood<B, U>> = true;

}  // namespace qx::inference
