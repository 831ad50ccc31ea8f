// A small binned counting model for the engine's tests: per bin
// expected = mu * s_k + b_k * (1 + kappa * theta), with mu the parameter of
// interest and theta a nuisance parameter with a unit Gaussian constraint
// around `aux`. With kappa = 0 theta decouples and the closed forms of a
// one-bin counting experiment with known background hold for mu.
#pragma once

#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <unordered_map>

#include "ad/tape.hpp"
#include "core/error.hpp"
#include "inference/optimize/optimizer.hpp"
#include "inference/toys.hpp"

namespace qx::inference::testing {

struct CountingParameter {
  std::string name;
  double init = 0.0;
  std::pair<double, double> bounds;
  // Center and sigma are both empty for a free parameter such as mu.
  std::optional<double> constraint_center;
  std::optional<double> constraint_sigma;
};

// The formulas read x by fixed position, mu at 0 and theta at 1, while parameters_ supplies names,
// starts, bounds and the constraint center. The with_ methods leave the object alone and return a
// changed copy, which also takes over the call counts reached so far.
class CountingModel {
 public:
  // s, b and n need one entry per bin, in the same bin order; the loops run over the length of s
  // and index the others with it.
  CountingModel(std::vector<double> s, std::vector<double> b, std::vector<double> n, double kappa = 0.0)
      : s_(std::move(s)), b_(std::move(b)), n_(std::move(n)), kappa_(kappa) {
    parameters_.push_back({"mu", 1.0, {0.0, 10.0}, std::nullopt, std::nullopt});
    parameters_.push_back({"theta", 0.0, {-5.0, 5.0}, 0.0, 1.0});
  }

  const std::vector<CountingParameter>& parameters() const { return parameters_; }
  // Edits must keep two entries in this order and leave theta a constraint_center, which nll and
  // grad_nll dereference without a test.
  std::vector<CountingParameter>& mutable_parameters() { return parameters_; }

  std::size_t dim() const { return parameters_.size(); }
  std::vector<std::string> parameter_names() const {
    std::vector<std::string> out;
    for (const auto& p : parameters_) out.push_back(p.name);
    return out;
  }
  std::vector<double> parameter_init() const {
    std::vector<double> out;
    for (const auto& p : parameters_) out.push_back(p.init);
    return out;
  }
  std::vector<Bound> parameter_bounds() const {
    std::vector<Bound> out;
    for (const auto& p : parameters_) out.push_back(p.bounds);
    return out;
  }
  std::optional<std::size_t> poi_index() const { return 0; }
  // Returns the object itself, not a copy, so evaluations through the prepared likelihood raise
  // the same counters and the model must outlive the reference.
  const CountingModel& prepare_nll() const { return *this; }

  core::CoreResult<std::vector<double>> expected_data(std::span<const double> x) const {
    if (x.size() != dim()) return core::fail(core::CoreError::validation("bad length"));
    std::vector<double> nu(s_.size());
    // With s = 10, b = 50 and kappa = 0.1, x = (1, 1) gives 10 + 50 * 1.1 = 65.
    for (std::size_t k = 0; k < s_.size(); ++k) nu[k] = x[0] * s_[k] + b_[k] * (1.0 + kappa_ * x[1]);
    return nu;
  }

  core::CoreResult<double> nll(std::span<const double> x) const {
    // Counted before the length check, so a rejected call counts too.
    ++nll_calls;
    auto nu = expected_data(x);
    if (!nu) return core::fail(nu.error());
    double v = 0.0;
    for (std::size_t k = 0; k < nu->size(); ++k) {
      // An empty bin contributes just its expectation; skipping the logarithm avoids 0 * log(0),
      // which is NaN. The lgamma term is log(n!), constant in x.
      v += (*nu)[k] - (n_[k] > 0 ? n_[k] * std::log((*nu)[k]) : 0.0) + std::lgamma(n_[k] + 1.0);
    }
    const double c = *parameters_[1].constraint_center;
    // Unit width is built in here, and the Gaussian's constant 0.5 * log(2 pi) is left out.
    v += 0.5 * (x[1] - c) * (x[1] - c);
    return v;
  }

  core::CoreResult<std::vector<double>> grad_nll(std::span<const double> x) const {
    ++grad_calls;
    auto nu = expected_data(x);
    if (!nu) return core::fail(nu.error());
    std::vector<double> g(2, 0.0);
    for (std::size_t k = 0; k < nu->size(); ++k) {
      // Derivative of the bin's term with respect to its expectation, passed on to mu and theta by
      // the chain rule. For s = 10, b = 50, n = 51 at x = (1, 0): w = 1 - 51/60 = 0.15, so the mu
      // component is 1.5.
      const double w = 1.0 - n_[k] / (*nu)[k];
      g[0] += w * s_[k];
      g[1] += w * b_[k] * kappa_;
    }
    g[1] += x[1] - *parameters_[1].constraint_center;
    return g;
  }

  // Raises both counters by one on success; if nll fails, the gradient is not evaluated.
  core::CoreResult<std::pair<double, std::vector<double>>> nll_and_grad(std::span<const double> x) const {
    auto v = nll(x);
    if (!v) return core::fail(v.error());
    auto g = grad_nll(x);
    if (!g) return core::fail(g.error());
    return std::pair{*v, std::move(*g)};
  }

  core::CoreResult<CountingModel> with_observed_data(std::span<const double> data) const {
    if (data.size() != n_.size()) return core::fail(core::CoreError::validation("Observed main data length mismatch"));
    CountingModel m = *this;
    m.n_.assign(data.begin(), data.end());
    return m;
  }
  // Takes a full parameter point, not a list of auxiliary values: theta's entry becomes the new
  // constraint center and mu's is ignored.
  core::CoreResult<CountingModel> with_auxdata(std::span<const double> x) const {
    CountingModel m = *this;
    m.parameters_[1].constraint_center = x[1];
    return m;
  }
  core::CoreResult<CountingModel> with_asimov_shapesys_aux(std::span<const double>) const { return *this; }

  // The fused interface: the scratch is a counter of fused evaluations and
  // the tape is only checked for being the caller's.
  struct Scratch {
    int uses = 0;
  };
  Scratch scratch_buffers() const { return {}; }
  // Evaluates this object and ignores the model argument; the call shows up in both s.uses and
  // nll_calls.
  core::CoreResult<double> nll_fused(const CountingModel&, std::span<const double> x, Scratch& s) const {
    ++s.uses;
    return nll(x);
  }
  // Wipes whatever the caller had recorded and leaves a single input on the tape; the gradient
  // itself comes from the closed form.
  core::CoreResult<std::vector<double>> grad_nll_with_tape(std::span<const double> x, ad::Tape& tape) const {
    tape.clear();
    tape.input(0.0);
    return grad_nll(x);
  }
  std::unordered_map<std::size_t, double> shapesys_gamma_sigmas() const { return gamma_sigmas; }
  std::unordered_map<std::size_t, double> gamma_sigmas;

  // A toy drawn by the model itself (the interface of self-generating models).
  core::CoreResult<CountingModel> generate_toy(std::span<const double> x, std::uint64_t seed) const {
    // Checked ahead of expected_data so that the error names both lengths.
    if (x.size() != dim()) {
      return core::fail(core::CoreError::validation("parameter length mismatch: expected " + std::to_string(dim()) +
                                                    ", got " + std::to_string(x.size())));
    }
    auto nu = expected_data(x);
    if (!nu) return core::fail(nu.error());
    auto data = generate_poisson_toy(*nu, seed);
    if (!data) return core::fail(data.error());
    // Only the bin counts are replaced; theta's constraint center stays as it was in this model.
    return with_observed_data(*data);
  }

  const std::vector<double>& observed() const { return n_; }

  // Mutable so that the const evaluations can count; these are plain ints, so one model must not
  // be evaluated from several threads at once.
  mutable int nll_calls = 0;
  mutable int grad_calls = 0;

 private:
  std::vector<CountingParameter> parameters_;
  std::vector<double> s_, b_, n_;
  double kappa_;
};

}  // namespace qx::inference::testing
