// The validating constructor and the parameter accessors of the unbinned
// model; the likelihood is in nll.cpp, the toys in toy.cpp.
#include "unbinned/model.hpp"

#include <cmath>

#include "core/format_message.hpp"
#include "core/number_text.hpp"
#include "unbinned/invalid.hpp"

namespace qx::unbinned {

using core::CoreError;
using core::CoreResult;
using core::fail;
using core::format_message;

namespace {

// (0.0, 10.0): the bounds pair of the model's messages.
std::string bounds_text(std::pair<double, double> b) {
  return "(" + core::format_debug(b.first) + ", " + core::format_debug(b.second) + ")";
}

}  // namespace

// Nothing is built until every check has passed, and the first failure is the one reported: counts
// and POI, then parameters in order, then each channel's processes. Code that later indexes
// parameters by a stored shape or yield index relies on these checks.
CoreResult<UnbinnedModel> UnbinnedModel::create(std::vector<UnbinnedParameter> parameters,
                                                std::vector<UnbinnedChannel> channels,
                                                std::optional<std::uint64_t> poi_index) {
  if (parameters.empty()) return invalid("UnbinnedModel requires at least one parameter");
  if (channels.empty()) return invalid("UnbinnedModel requires at least one channel");
  const std::uint64_t n = parameters.size();
  if (poi_index && *poi_index >= n) return invalid(format_message("poi_index out of range: {} >= {}", *poi_index, n));
  for (const UnbinnedParameter& p : parameters) {
    if (!std::isfinite(p.init)) return invalid(format_message("parameter '{}' init is not finite", p.name));
    const auto [lo, hi] = p.bounds;
    // NaN needs its own test because lo > hi is false whenever either is NaN. Infinite bounds
    // pass, so a parameter may be open on one or both sides, and lo == hi passes as a fixed
    // parameter.
    if (std::isnan(lo) || std::isnan(hi) || lo > hi) {
      return invalid(format_message("parameter '{}' has invalid bounds {}", p.name, bounds_text(p.bounds)));
    }
    // Both ends are allowed: with bounds (0, 10), an init of 0 or 10 is accepted. A fixed
    // parameter must therefore start exactly at its bound.
    if (p.init < lo || p.init > hi) {
      return invalid(format_message("parameter '{}' init {} outside bounds {}", p.name, p.init, bounds_text(p.bounds)));
    }
    if (p.constraint && !(std::isfinite(p.constraint->sigma) && p.constraint->sigma > 0.0)) {
      return invalid(
          format_message("parameter '{}' has invalid Gaussian constraint sigma {}", p.name, p.constraint->sigma));
    }
  }
  for (const UnbinnedChannel& c : channels) {
    for (const UnbinnedProcess& proc : c.processes) {
      // A process without a density must list no shape indices, hence the 0; this also keeps a
      // null handle from being dereferenced.
      const std::uint64_t want = proc.pdf ? proc.pdf->n_params() : 0;
      if (proc.shape_param_indices.size() != want) {
        return invalid(format_message("process '{}' shape_param_indices length {} != pdf.n_params() {}", proc.name,
                                      proc.shape_param_indices.size(), want));
      }
      for (std::uint64_t idx : proc.shape_param_indices) {
        // Index n is already out of range: with three parameters, 0 to 2 are valid. The same index
        // may appear more than once, as no check forbids it.
        if (idx >= n) {
          return invalid(
              format_message("process '{}' references out-of-range shape parameter index {}", proc.name, idx));
        }
      }
      if (auto r = check_yield_indices(proc.yield, n); !r) return fail(r.error());
    }
  }
  // The inputs are moved only now, since the checks and their messages still read them.
  UnbinnedModel model;
  model.poi_index_ = poi_index;
  model.parameters_ = std::move(parameters);
  model.channels_ = std::move(channels);
  return model;
}

// This and the two accessors below return fresh vectors in the model's parameter order, so
// position i means the same parameter in all of them and in the `params` of the likelihood calls.
std::vector<std::string> UnbinnedModel::parameter_names() const {
  std::vector<std::string> out;
  out.reserve(parameters_.size());
  for (const auto& p : parameters_) out.push_back(p.name);
  return out;
}

std::vector<double> UnbinnedModel::parameter_init() const {
  std::vector<double> out;
  out.reserve(parameters_.size());
  for (const auto& p : parameters_) out.push_back(p.init);
  return out;
}

std::vector<std::pair<double, double>> UnbinnedModel::parameter_bounds() const {
  std::vector<std::pair<double, double>> out;
  out.reserve(parameters_.size());
  for (const auto& p : parameters_) out.push_back(p.bounds);
  return out;
}

// Asks for no gradient but lets the fused kernels run, as the two calls below do, so the three
// entry points differ only in what they request and return.
CoreResult<double> UnbinnedModel::nll(std::span<const double> params) const {
  auto r = nll_and_grad(params, false, true);
  if (!r) return fail(r.error());
  return r->nll;
}

CoreResult<std::vector<double>> UnbinnedModel::grad_nll(std::span<const double> params) const {
  auto r = nll_and_grad(params, true, true);
  if (!r) return fail(r.error());
  // Dereferencing is valid because the gradient was requested, and it is then present in every
  // successful result. The vector is moved out of the local result rather than copied.
  return std::move(*r->gradient);
}

// Value and gradient come from a single evaluation, which spares a caller needing both a second
// pass over the events.
CoreResult<std::pair<double, std::vector<double>>> UnbinnedModel::nll_and_grad(std::span<const double> params) const {
  auto r = nll_and_grad(params, true, true);
  if (!r) return fail(r.error());
  return std::pair{r->nll, std::move(*r->gradient)};
}

}  // namespace qx::unbinned
