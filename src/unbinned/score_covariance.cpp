// The variance of the unbinned likelihood's score over weighted events: the
// middle of the sandwich covariance (inference/sandwich_covariance.hpp).
//
// The observed events are a Poisson process, so the weighted event sum
// S = sum_i w_i ln lambda(x_i) has, by Campbell's theorem, the variance
// sum_i w_i^2 g_i g_i^T (estimated at the events themselves), with
// g_i = d ln lambda(x_i) / d theta and lambda = sum_p nu_p f_p. The extended
// term sum_p nu_p does not fluctuate: it is in the Hessian and not here. A
// Gaussian constraint is an auxiliary measurement of weight 1, redrawn with
// the experiment (as the toys draw it): its score's variance is its
// curvature 1 / sigma^2.
#include <cmath>
#include <limits>

#include "unbinned/channel_sums.hpp"
#include "unbinned/model.hpp"

namespace qx::unbinned {

using core::CoreResult;
using core::fail;

namespace {

constexpr double kLnZero = -std::numeric_limits<double>::infinity();
constexpr std::size_t kNotMoved = static_cast<std::size_t>(-1);

// One process of a channel at the point: its yield's derivatives and its
// density's log-values and gradient columns.
struct ProcessAtPoint {
  double ln_yield = kLnZero;
  std::vector<DerivativeTerm> yield_terms;  // d nu / d theta_k
  std::vector<double> logp;                 // n_events
  std::vector<double> grad;                 // n_events x n_params, event-major
  std::vector<std::uint64_t> shape_indices;
};

struct ScoreSum {
  std::vector<double> c;  // k x k, column by column
  std::vector<double> g;  // one event's score, scratch
  explicit ScoreSum(std::size_t k) : c(k * k, 0.0), g(k, 0.0) {}
  void join(const ScoreSum& right) {
    for (std::size_t i = 0; i < c.size(); ++i) c[i] += right.c[i];
  }
};

// Adds w_i^2 g_i g_i^T of events [begin, end) of one channel to acc.
void fold_scores(ScoreSum& acc, const std::vector<ProcessAtPoint>& processes, std::span<const double> weights,
                 const std::vector<std::size_t>& position, std::size_t begin, std::size_t end) {
  const std::size_t k = acc.g.size();
  for (std::size_t i = begin; i < end; ++i) {
    const double w = weights[i];
    if (w == 0.0) continue;
    double m = kLnZero;
    for (const ProcessAtPoint& p : processes) m = std::max(m, p.ln_yield + p.logp[i]);
    if (!std::isfinite(m)) continue;
    double s = 0.0;
    for (const ProcessAtPoint& p : processes) s += std::exp(p.ln_yield + p.logp[i] - m);
    const double ln_lambda = m + std::log(s);
    std::fill(acc.g.begin(), acc.g.end(), 0.0);
    for (const ProcessAtPoint& p : processes) {
      // f_p / lambda, and the process's share nu_p f_p / lambda.
      const double f_over = std::exp(p.logp[i] - ln_lambda);
      for (const auto& [idx, d] : p.yield_terms) {
        if (position[idx] != kNotMoved) acc.g[position[idx]] += d * f_over;
      }
      if (p.shape_indices.empty()) continue;
      const double share = std::exp(p.ln_yield + p.logp[i] - ln_lambda);
      if (share == 0.0) continue;
      const std::size_t np = p.shape_indices.size();
      for (std::size_t j = 0; j < np; ++j) {
        const std::size_t at = position[p.shape_indices[j]];
        if (at != kNotMoved) acc.g[at] += share * p.grad[i * np + j];
      }
    }
    const double w2 = w * w;
    for (std::size_t b = 0; b < k; ++b) {
      const double gb = w2 * acc.g[b];
      if (gb == 0.0) continue;
      for (std::size_t a = 0; a < k; ++a) acc.c[b * k + a] += gb * acc.g[a];
    }
  }
}

}  // namespace

bool UnbinnedModel::has_weighted_events() const {
  for (const UnbinnedChannel& channel : channels_) {
    if (!channel.include_in_fit || !channel.data) continue;
    if (const auto w = channel.data->weights()) {
      for (double v : *w) {
        if (v != 1.0 && v != 0.0) return true;
      }
    }
  }
  return false;
}

CoreResult<std::optional<std::vector<double>>> UnbinnedModel::score_covariance(
    std::span<const double> params, std::span<const std::size_t> free) const {
  if (!has_weighted_events()) return std::optional<std::vector<double>>();
  const std::size_t k = free.size();
  std::vector<std::size_t> position(parameters_.size(), kNotMoved);
  for (std::size_t c = 0; c < k; ++c) {
    if (free[c] < position.size()) position[free[c]] = c;
  }
  std::vector<double> total(k * k, 0.0);
  std::vector<double> shape;
  for (const UnbinnedChannel& channel : channels_) {
    if (!channel.include_in_fit) continue;
    const EventStore& store = *channel.data;
    const std::size_t n = store.n_events();
    std::vector<ProcessAtPoint> processes;
    processes.reserve(channel.processes.size());
    for (const UnbinnedProcess& proc : channel.processes) {
      ProcessAtPoint p;
      auto nu = proc.yield.eval(params, p.yield_terms);
      if (!nu) return fail(nu.error());
      p.ln_yield = *nu > 0.0 ? std::log(*nu) : kLnZero;
      p.shape_indices = proc.shape_param_indices;
      shape.clear();
      for (std::uint64_t idx : proc.shape_param_indices) shape.push_back(params[idx]);
      p.logp.assign(n, 0.0);
      p.grad.assign(n * proc.shape_param_indices.size(), 0.0);
      if (auto r = proc.pdf->log_prob_grad_batch(store, shape, p.logp, p.grad); !r) return fail(r.error());
      processes.push_back(std::move(p));
    }
    const std::vector<double> ones(store.weights() ? 0 : n, 1.0);
    const std::span<const double> weights = store.weights() ? *store.weights() : std::span<const double>(ones);
    const ScoreSum sums = sum_channel_events(
        n, [&] { return ScoreSum(k); },
        [&](ScoreSum& acc, std::size_t begin, std::size_t end) {
          fold_scores(acc, processes, weights, position, begin, end);
        },
        [](ScoreSum& left, const ScoreSum& right) { left.join(right); });
    for (std::size_t i = 0; i < total.size(); ++i) total[i] += sums.c[i];
  }
  for (std::size_t c = 0; c < k; ++c) {
    const auto& constraint = parameters_[free[c]].constraint;
    if (constraint) total[c * k + c] += 1.0 / (constraint->sigma * constraint->sigma);
  }
  return std::optional<std::vector<double>>(std::move(total));
}

}  // namespace qx::unbinned
