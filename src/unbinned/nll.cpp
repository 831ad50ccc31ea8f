// The extended negative log-likelihood of the unbinned model and its
// gradient:
//
//   NLL = sum over fitted channels c [ sum_p nu_cp - sum_i w_i ln sum_p nu_cp f_cp(x_i) ]
//       + sum over constrained parameters j [ ln sigma_j + ln(2 pi)/2 + ((theta_j - mu_j) / sigma_j)^2 / 2 ]
//
// (the Poisson term without its constant ln N!). A channel's event sum comes
// from the fused kernels when its two processes qualify, else from the
// generic path below, which calls each density once over the whole column
// and mixes the per-event log-densities with a log-sum-exp. A density whose
// shape cannot move during the fit (no parameters, or only fixed ones) is
// evaluated once and its columns reused (fixed_shape_cache.hpp).
#include <cmath>
#include <limits>

#include "core/format_message.hpp"
#include "core/parallel.hpp"
#include "unbinned/channel_sums.hpp"
#include "unbinned/fused_kernel.hpp"
#include "unbinned/invalid.hpp"
#include "unbinned/model.hpp"

namespace qx::unbinned {

using core::CoreError;
using core::CoreResult;
using core::fail;
using core::format_message;

namespace {

constexpr double kNllNegInf = -std::numeric_limits<double>::infinity();
constexpr double kNllLnSqrt2Pi = 0.9189385332046727;

// The per-process data of the generic path of one channel.
struct ProcessColumns {
  std::vector<double> own_logp;
  std::vector<double> own_grad;
  std::shared_ptr<const DensityColumns> cached;  // when the shape is fixed
  std::span<const double> logp;  // n_events
  std::span<const double> grad;  // n_events x n_params, event-major (with a gradient)
  std::size_t n_params = 0;
  std::size_t offset = 0;  // of the process's parameters in d_shape
};

// The running sums of a range of events; `terms` is scratch for one event.
struct EventAccumulator {
  double log_likelihood = 0.0;
  std::vector<double> d_yield;
  std::vector<double> d_shape;
  std::vector<double> terms;

  EventAccumulator(std::size_t n_processes, std::size_t n_shape, bool want_grad)
      : d_yield(want_grad ? n_processes : 0, 0.0), d_shape(want_grad ? n_shape : 0, 0.0), terms(n_processes, 0.0) {}

  void join(const EventAccumulator& right) {
    log_likelihood += right.log_likelihood;
    for (std::size_t p = 0; p < d_yield.size(); ++p) d_yield[p] += right.d_yield[p];
    for (std::size_t k = 0; k < d_shape.size(); ++k) d_shape[k] += right.d_shape[k];
  }
};

struct GenericChannel {
  std::span<const double> yields;
  std::vector<double> ln_yields;  // -inf for a yield that is not > 0
  std::vector<ProcessColumns> processes;
  std::optional<std::span<const double>> weights;
  bool want_grad = false;

  // Folds events [begin, end) into acc, in event order.
  void fold(EventAccumulator& acc, std::size_t begin, std::size_t end) const {
    const std::size_t np = processes.size();
    for (std::size_t i = begin; i < end; ++i) {
      const double w = weights ? (*weights)[i] : 1.0;
      if (w == 0.0) continue;
      double m = kNllNegInf;
      for (std::size_t p = 0; p < np; ++p) {
        const double t = yields[p] > 0.0 ? ln_yields[p] + processes[p].logp[i] : kNllNegInf;
        acc.terms[p] = t;
        if (t > m) m = t;
      }
      double v = m;
      if (std::isfinite(m)) {
        double s = 0.0;
        for (std::size_t p = 0; p < np; ++p) s += std::exp(acc.terms[p] - m);
        v = m + std::log(s);
      }
      acc.log_likelihood += w * v;
      if (!want_grad) continue;
      for (std::size_t p = 0; p < np; ++p) {
        if (!(yields[p] > 0.0)) {
          // A yield of exactly 0 (on its bound) adds nothing to the event's
          // density, but its derivative f_p / sum_q nu_q f_q does not vanish.
          if (yields[p] == 0.0 && std::isfinite(v)) acc.d_yield[p] += std::exp(processes[p].logp[i] - v) * w;
          continue;
        }
        const double r = std::exp(acc.terms[p] - v);
        acc.d_yield[p] += (r / yields[p]) * w;
        const ProcessColumns& pc = processes[p];
        for (std::size_t j = 0; j < pc.n_params; ++j) {
          acc.d_shape[pc.offset + j] += (pc.grad[i * pc.n_params + j] * r) * w;
        }
      }
    }
  }
};

// Whether nothing that feeds the process's density can move in a fit.
bool shape_is_fixed(const UnbinnedProcess& proc, const std::vector<UnbinnedParameter>& parameters) {
  for (std::uint64_t idx : proc.shape_param_indices) {
    const auto& [lo, hi] = parameters[idx].bounds;
    if (!(lo == hi)) return false;
  }
  return true;
}

CoreResult<ChannelSums> generic_channel(const UnbinnedChannel& channel, const std::vector<UnbinnedParameter>& parameters,
                                        std::span<const double> params, std::span<const double> yields,
                                        bool want_grad) {
  const EventStore& store = *channel.data;
  const std::size_t n = store.n_events();
  GenericChannel g;
  g.yields = yields;
  g.weights = store.weights();
  g.want_grad = want_grad;
  std::size_t offset = 0;
  std::vector<double> shape;
  for (const UnbinnedProcess& proc : channel.processes) {
    ProcessColumns pc;
    pc.n_params = proc.pdf->n_params();
    pc.offset = offset;
    offset += pc.n_params;
    shape.clear();
    for (std::uint64_t idx : proc.shape_param_indices) shape.push_back(params[idx]);
    if (proc.shape_cache && shape_is_fixed(proc, parameters)) {
      auto cached = proc.shape_cache->columns(*proc.pdf, channel.data, shape, want_grad);
      if (!cached) return fail(cached.error());
      pc.cached = std::move(*cached);
      pc.logp = pc.cached->logp;
      pc.grad = pc.cached->grad;
    } else {
      pc.own_logp.assign(n, 0.0);
      if (want_grad) {
        pc.own_grad.assign(n * pc.n_params, 0.0);
        if (auto r = proc.pdf->log_prob_grad_batch(store, shape, pc.own_logp, pc.own_grad); !r) return fail(r.error());
      } else {
        if (auto r = proc.pdf->log_prob_batch(store, shape, pc.own_logp); !r) return fail(r.error());
      }
      pc.logp = pc.own_logp;
      pc.grad = pc.own_grad;
    }
    g.processes.push_back(std::move(pc));
  }
  for (double nu : yields) g.ln_yields.push_back(nu > 0.0 ? std::log(nu) : kNllNegInf);

  const std::size_t np = channel.processes.size();
  EventAccumulator sums = sum_channel_events(
      n, [&] { return EventAccumulator(np, offset, want_grad); },
      [&](EventAccumulator& acc, std::size_t begin, std::size_t end) { g.fold(acc, begin, end); },
      [](EventAccumulator& left, const EventAccumulator& right) { left.join(right); });
  ChannelSums out;
  out.log_likelihood = sums.log_likelihood;
  out.d_yield = want_grad ? std::move(sums.d_yield) : std::vector<double>(np, 0.0);
  out.d_shape = want_grad ? std::move(sums.d_shape) : std::vector<double>(offset, 0.0);
  return out;
}

// The event weights of a fitted channel: count, then each finite and >= 0,
// then at least one > 0.
CoreResult<void> check_weights(const UnbinnedChannel& channel) {
  const auto weights = channel.data->weights();
  if (!weights) return {};
  const std::uint64_t n = channel.data->n_events();
  if (weights->size() != n) {
    return invalid(
        format_message("channel '{}' weights length mismatch: expected {}, got {}", channel.name, n, weights->size()));
  }
  bool any_positive = false;
  for (double w : *weights) {
    if (!(std::isfinite(w) && w >= 0.0)) {
      return invalid(
          format_message("channel '{}' has invalid event weight (expected finite and >= 0): {}", channel.name, w));
    }
    if (w > 0.0) any_positive = true;
  }
  if (!any_positive) {
    return invalid(format_message("channel '{}' has all-zero event weights (sum(weights) must be > 0)", channel.name));
  }
  return {};
}

}  // namespace

CoreResult<NllAndGradient> UnbinnedModel::nll_and_grad(std::span<const double> params, bool want_grad,
                                                       bool use_fused) const {
  if (params.size() != parameters_.size()) {
    return invalid(format_message("parameter length mismatch: expected {}, got {}", parameters_.size(), params.size()));
  }
  NllAndGradient out;
  if (want_grad) out.gradient.emplace(params.size(), 0.0);
  double nll = 0.0;
  std::vector<double> yields;
  std::vector<std::vector<DerivativeTerm>> terms;
  for (const UnbinnedChannel& channel : channels_) {
    if (!channel.include_in_fit) continue;
    if (auto r = check_weights(channel); !r) return fail(r.error());
    if (channel.processes.empty()) return invalid(format_message("channel '{}' has no processes", channel.name));
    const std::size_t np = channel.processes.size();
    yields.assign(np, 0.0);
    terms.assign(np, {});
    double nu_tot = 0.0;
    for (std::size_t p = 0; p < np; ++p) {
      auto nu = channel.processes[p].yield.eval(params, terms[p]);
      if (!nu) return fail(nu.error());
      yields[p] = *nu;
      nu_tot += *nu;
    }
    CoreResult<ChannelSums> sums = [&]() -> CoreResult<ChannelSums> {
      // The fused kernels leave out the derivative of a yield of exactly 0;
      // the generic path gives it.
      if (use_fused && np == 2 && !(want_grad && (yields[0] == 0.0 || yields[1] == 0.0))) {
        if (auto plan = detect_fused_plan(channel))
          return eval_fused_channel(*plan, channel, params, yields, want_grad);
      }
      return generic_channel(channel, parameters_, params, yields, want_grad);
    }();
    if (!sums) return fail(sums.error());
    nll = (nll + nu_tot) - sums->log_likelihood;
    if (!want_grad) continue;
    std::vector<double>& grad = *out.gradient;
    for (std::size_t p = 0; p < np; ++p) {
      for (const auto& [k, d] : terms[p]) grad[k] += d;
    }
    for (std::size_t p = 0; p < np; ++p) {
      for (const auto& [k, d] : terms[p]) grad[k] -= d * sums->d_yield[p];
    }
    std::size_t offset = 0;
    for (const UnbinnedProcess& proc : channel.processes) {
      for (std::size_t j = 0; j < proc.shape_param_indices.size(); ++j) {
        grad[proc.shape_param_indices[j]] -= sums->d_shape[offset + j];
      }
      offset += proc.shape_param_indices.size();
    }
  }
  for (std::size_t j = 0; j < parameters_.size(); ++j) {
    const auto& c = parameters_[j].constraint;
    if (!c) continue;
    if (!(std::isfinite(c->sigma) && c->sigma > 0.0)) {
      return invalid(format_message("Gaussian constraint requires sigma > 0, got {}", c->sigma));
    }
    const double z = (params[j] - c->mean) / c->sigma;
    nll = nll + ((std::log(c->sigma) + kNllLnSqrt2Pi) + (z * 0.5) * z);
    if (want_grad) (*out.gradient)[j] = z / c->sigma + (*out.gradient)[j];
  }
  out.nll = nll;
  return out;
}

}  // namespace qx::unbinned
