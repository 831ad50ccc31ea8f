// The negative log-likelihood: prepared state, the prepared and fused
// evaluations (Poisson sum through the compute kernels) and the direct
// evaluation. Auxiliary ShapeSys terms are taken for every channel, in the
// fit or not: the auxiliary measurement constrains its gamma parameters
// whatever the channel selection, just as the Gaussian constraint terms do.
#include "model/nll.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <variant>
#include "core/format_message.hpp"

#include "compute/poisson.hpp"
#include "model/constraint_terms.hpp"
#include "model/expected_data.hpp"
#include "model/model.hpp"
#include "model/reverse_pass.hpp"
#include "model/shapesys_aux.hpp"

namespace qx::model {

using detail::clamp_min;
using detail::ln_gamma;

namespace {

// Shared by the prepared, the value-with-gradient and the direct evaluation, so a wrong parameter
// count reads the same from each of them.
core::CoreError nll_param_count_error(std::size_t expected, std::size_t got) {
  return core::CoreError::validation(
      core::format_message("Parameter length mismatch: expected {}, got {}", expected, got));
}

// Auxiliary terms of every channel, in model order. Prepared form:
// total += (a - ln(a) o) + lnG(o + 1).
core::CoreResult<double> add_aux_prepared(std::span<const HistFactoryNll::AuxTerm> terms,
                                          std::span<const double> params, double total) {
  // Terms are added one by one to the total passed in, in stored order. Summing them apart and
  // adding the sum at the end would round differently.
  for (const auto& t : terms) {
    // The index comes from the model but params from the caller of finish(), which does not
    // compare lengths itself, so the index is checked before it is read.
    if (t.index >= params.size()) return core::fail(shapesys_aux_index_error(t.index, params.size(), false));
    total = total + t.value(params[t.index]);
  }
  return total;
}

core::CoreError constrained_index_error(std::size_t i, std::size_t len) {
  return core::CoreError::validation(
      core::format_message("Constrained parameter index out of range: idx={} len={}", i, len));
}

// Gamma negative log-density at x (x clamped below at 1e-10); its mode is
// the constraint centre.
double gamma_term(const detail::GammaShape& g, double x) {
  // Without the clamp the logarithm below would be infinite or NaN for x at or below zero.
  x = clamp_min(x);
  return (g.rate * x - std::log(x) * (g.alpha - 1.0)) + detail::gamma_norm(g);
}

// The Gaussian terms summed here lack ln(sigma) + ln sqrt(2 pi). finish() adds that part through
// constant_, so the total returned here is still short of it.
core::CoreResult<double> add_constraints_prepared(std::span<const HistFactoryNll::ConstraintTerm> terms,
                                                  std::span<const double> params, double total) {
  for (const auto& t : terms) {
    if (t.index >= params.size()) return core::fail(constrained_index_error(t.index, params.size()));
    total = total + t.value(params[t.index]);
  }
  return total;
}

// ln Gamma(n + 1) - n ln n + n for a count n > 0: the Poisson term at
// expected = observed. From 100 on by Stirling's series, whose next term is
// below 1e-17 there (the two logarithms of the plain difference grow with n
// and cancel to its last digits: to 1e-6 at counts of 1e9); below, as written.
double saturated_term(double n) {
  // n must be above 0 because of the logarithm. At n = 1 this gives (0 - 0) + 1 = 1, which is -ln
  // of the Poisson probability e^-1 of seeing 1 where 1 is expected.
  if (n < 100.0) return (ln_gamma(n + 1.0) - n * std::log(n)) + n;
  const double inv = 1.0 / n, inv2 = inv * inv;
  // The series in odd powers of 1/n, nested so that inv2 is reused. At n = 100 it is about
  // 0.000833 and the logarithm below gives 3.221524, together 3.222357.
  const double series = inv * (1.0 / 12.0 - inv2 * (1.0 / 360.0 - inv2 * (1.0 / 1260.0 - inv2 * (1.0 / 1680.0))));
  return 0.5 * std::log(2.0 * std::numbers::pi * n) + series;
}

}  // namespace

// ------------------------------------------------------------ prepared state

HistFactoryNll::HistFactoryNll(const HistFactoryModel& model) : model_(&model) {
  // observed_, ln_gamma_obs_, obs_weight_ and the mask grow in step, one entry per main bin in
  // channel order. finish() matches them to the expected counts by position alone, so the order
  // here must stay that of the evaluations.
  const std::size_t n = model.n_main_bins();
  observed_.reserve(n);
  ln_gamma_obs_.reserve(n);
  obs_weight_.reserve(n);
  std::vector<double> mask;
  mask.reserve(n);
  bool any_out = false;
  for (const auto& ch : model.channels()) {
    // Tested before the skip of channels without samples, so such a channel outside the fit still
    // causes a mask to be stored.
    if (!ch.in_fit) any_out = true;
    if (ch.samples.empty()) continue;
    for (std::size_t j = 0; j < ch.n_bins(); ++j) {
      mask.push_back(ch.in_fit ? 1.0 : 0.0);
      // Bins outside the fit are recorded as observed 0, as are bins past the end of the channel's
      // observed list. An in-fit channel of 3 bins with observed {5, 0} gives 5, 0, 0 and weights
      // 1, 0, 0.
      const double obs = ch.in_fit && j < ch.observed.size() ? ch.observed[j] : 0.0;
      observed_.push_back(obs);
      ln_gamma_obs_.push_back(obs != 0.0 ? detail::ln_gamma_count(obs) : 0.0);
      obs_weight_.push_back(obs > 0.0 ? 1.0 : 0.0);
      // Zero counts are left out because saturated_term takes ln(n). Their term at expected =
      // observed = 0 is 0 anyway.
      if (obs > 0.0) saturated_ = saturated_ + saturated_term(obs);
    }
  }
  // The mask is kept only when some channel is outside the fit; otherwise fit_mask_ stays empty
  // and finish() skips the masking loop.
  if (any_out) fit_mask_ = std::move(mask);
  // Counts the bins of weight 0, which includes the bins of channels outside the fit since their
  // observed count was set to 0 above.
  zero_count_ = static_cast<std::size_t>(std::count(obs_weight_.begin(), obs_weight_.end(), 0.0));
  n_bins_ = observed_.size();
  has_zero_ = zero_count_ != 0;
  (void)for_each_shapesys_aux_term(model.channels(), [&](const ShapeSysAuxTerm& t) -> core::CoreResult<void> {
    const double o = t.observed;
    // The ln Gamma entry stays 0 for a record without a positive count; AuxTerm::value does not
    // read it in that case.
    aux_terms_.push_back({t.param_index, t.tau, o, o > 0.0 ? detail::ln_gamma_count(o) : 0.0});
    return {};
  });
  const auto& ps = model.parameters();
  for (std::size_t i = 0; i < ps.size(); ++i) {
    const ModelParameter& p = ps[i];
    // The Gamma test comes first, so a parameter gives at most one prepared term. The direct
    // evaluation tests in the same order, and the two must agree.
    if (detail::gamma_term_applies(p)) {
      const detail::GammaShape g = detail::gamma_shape(p);
      constraint_terms_.push_back({i, true, g.rate, g.alpha - 1.0, detail::gamma_norm(g), 0.0});
    } else if (detail::gaussian_term_applies(p)) {
      const double sigma = *p.constraint_sigma;
      constraint_terms_.push_back({i, false, *p.constraint_center, sigma, 0.0, 1.0 / sigma});
    }
  }
  for (const auto& p : model.parameters()) {
    // The normalisation depends on sigma and not on the parameter's value, so it is summed once
    // here. A sigma of 1 adds 0 + 0.918939.
    if (detail::gaussian_term_applies(p)) constant_ = constant_ + (std::log(*p.constraint_sigma) + detail::kLnSqrt2Pi);
  }
  param_channel_.assign(ps.size(), kNoChannel);
  for (std::size_t ci = 0; ci < model.channels().size(); ++ci) {
    auto uses = [&](std::size_t idx) {
      if (idx >= param_channel_.size()) return;
      std::size_t& c = param_channel_[idx];
      // The first channel to use a parameter claims it, and further uses in that channel change
      // nothing. Use by another channel turns the entry into kSeveralChannels, which stays, as it
      // equals neither kNoChannel nor a channel index. Use in channels 0, 0 and 2 goes 0, 0,
      // several.
      c = c == kNoChannel || c == ci ? ci : kSeveralChannels;
    };
    for (const auto& sample : model.channels()[ci].samples) {
      for (const auto& m : sample.modifiers) m.for_each_param_index(uses);
    }
  }
}

core::CoreResult<double> HistFactoryNll::finish(std::span<double> expected, std::span<const double> params) const {
  // expected must hold at least n_bins_ entries, as first() requires. The entries are clamped and
  // masked in place, so the caller's counts are not preserved.
  std::span<double> lam = expected.first(n_bins_);
  // One pass: any non-finite count gives +infinity; counts below 1e-10 are
  // clamped (a non-finite count returns before the clamp matters).
  bool finite = true;
  for (double& v : lam) {
    finite = finite && std::isfinite(v);
    v = v < detail::kMinExpected ? detail::kMinExpected : v;
  }
  // This comes before the mask, so a non-finite count in a channel outside the fit also makes the
  // NLL infinite.
  if (!finite) return std::numeric_limits<double>::infinity();
  if (fit_mask_) {
    const std::size_t m = std::min(lam.size(), fit_mask_->size());
    // Masking has to follow the clamp, which would otherwise raise these zeros to the minimum.
    // With the observed count also 0 the bin then adds nothing to the Poisson sum.
    for (std::size_t i = 0; i < m; ++i)
      if ((*fit_mask_)[i] == 0.0) lam[i] = 0.0;
  }
  // The kernel's sum is 0 where expected equals observed, so a single bin with 100 expected and
  // 100 observed contributes only its saturated term, 3.222357.
  double total = compute::poisson_deviance_sum(lam, observed_, model_->parity_mode()) + saturated_;
  auto with_aux = add_aux_prepared(aux_terms_, params, total);
  if (!with_aux) return with_aux;
  auto with_constraints = add_constraints_prepared(constraint_terms_, params, *with_aux);
  if (!with_constraints) return with_constraints;
  return *with_constraints + constant_;
}

core::CoreResult<double> HistFactoryNll::nll(std::span<const double> params) const {
  // The expected data of HistFactoryModel::expected_data, into buffers of
  // this thread that are kept from call to call.
  const std::vector<ModelParameter>& parameters = model_->parameters();
  if (params.size() != parameters.size()) {
    return core::fail(nll_param_count_error(parameters.size(), params.size()));
  }
  // One buffer set per thread serves every HistFactoryNll used on it, so its sizes may stem from
  // another model and are set anew below.
  thread_local NllScratch scratch;
  // finish() reads the first n_bins_ entries while the channels fill n_main_bins() of them, so the
  // buffer covers the larger of the two.
  const std::size_t total_bins = std::max(model_->n_main_bins(), n_bins_);
  scratch.expected.assign(total_bins, 0.0);
  std::size_t offset = 0;
  for (const auto& ch : model_->channels()) {
    const std::size_t bins = ch.n_bins();
    std::size_t longest = bins;
    // A sample may be longer than its channel. delta and factor work over the sample's full
    // length, so bins alone would be too short; they grow together and never shrink.
    for (const auto& s : ch.samples) longest = std::max(longest, s.nominal.size());
    if (scratch.delta.size() < longest) {
      scratch.delta.resize(longest);
      scratch.factor.resize(longest);
    }
    auto r = detail::eval_channel(ch, parameters, params, std::span<double>(scratch.expected).subspan(offset, bins),
                                  std::span<double>(scratch.delta).first(longest),
                                  std::span<double>(scratch.factor).first(longest), scratch.morph, nullptr);
    if (!r) return core::fail(r.error());
    offset += bins;
  }
  return finish(scratch.expected, params);
}

core::CoreResult<std::vector<double>> HistFactoryNll::grad_nll_recorded(std::span<const double> params,
                                                                        GradientTrail& trail) const {
  // Cleared first, so that a failing pass leaves a trail that grad_nll_moved refuses instead of
  // one with some channels overwritten.
  trail.recorded = false;
  std::vector<double> grad;
  if (auto r = grad_reverse_recording(*model_, params, grad, this, trail.channels); !r) return core::fail(r.error());
  trail.base.assign(params.begin(), params.end());
  trail.recorded = true;
  return grad;
}

core::CoreResult<std::vector<double>> HistFactoryNll::grad_nll_moved(std::span<const double> params, std::size_t moved,
                                                                     const GradientTrail& trail) const {
  // The bounds tests must precede the read of param_channel_[moved]. A parameter of several
  // channels is refused because the replay re-evaluates one channel only.
  bool same_elsewhere = trail.recorded && params.size() == trail.base.size() && moved < params.size() &&
                        moved < param_channel_.size() && param_channel_[moved] != kSeveralChannels;
  for (std::size_t j = 0; same_elsewhere && j < params.size(); ++j) {
    // Bit patterns are compared, not values: 0.0 and -0.0 count as different, while a NaN matches
    // the identical NaN.
    same_elsewhere =
        j == moved || std::bit_cast<std::uint64_t>(params[j]) == std::bit_cast<std::uint64_t>(trail.base[j]);
  }
  if (!same_elsewhere) return grad_nll(params);
  // For a parameter that no modifier uses, the live index is one past the last channel, so it
  // matches none and every channel is replayed.
  const std::size_t live = param_channel_[moved] == kNoChannel ? model_->channels().size() : param_channel_[moved];
  std::vector<double> grad;
  if (auto r = grad_reverse_replaying(*model_, params, grad, this, trail.channels, live); !r) {
    return core::fail(r.error());
  }
  return grad;
}

core::CoreResult<std::vector<double>> HistFactoryNll::grad_nll(std::span<const double> params) const {
  std::vector<double> grad;
  // The value returned by the pass is dropped; only its error matters here. Passing this supplies
  // the prepared constraint and auxiliary terms.
  auto v = nll_and_grad_reverse(*model_, params, grad, false, this);
  if (!v) return core::fail(v.error());
  return grad;
}

core::CoreResult<double> HistFactoryNll::nll_and_grad(std::span<const double> params, std::vector<double>& grad) const {
  const std::vector<ModelParameter>& parameters = model_->parameters();
  if (params.size() != parameters.size()) {
    return core::fail(nll_param_count_error(parameters.size(), params.size()));
  }
  thread_local std::vector<double> expected;
  if (auto r = grad_reverse_keeping_counts(*model_, params, grad, *this, expected); !r) return core::fail(r.error());
  // finish() alters expected in place, so it can run only once the gradient pass has filled and
  // finished with it.
  return finish(expected, params);
}

HistFactoryNll HistFactoryModel::prepare_nll() const { return HistFactoryNll(*this); }

// ------------------------------------------------------------ fused

NllScratch HistFactoryModel::scratch_buffers() const {
  // delta and factor must reach the longest sample, because nll_fused hands them on without
  // resizing them.
  const std::size_t longest = detail::longest_sample(channels_);
  return NllScratch{std::vector<double>(n_main_bins(), 0.0),
                    std::vector<double>(longest, 0.0),
                    std::vector<double>(longest, 0.0),
                    {}};
}

core::CoreResult<double> HistFactoryModel::nll_fused(const HistFactoryNll& state, std::span<const double> params,
                                                     NllScratch& scratch) const {
  // A short buffer ends the process instead of returning an error: the span over each channel
  // below is built from a raw pointer and would run past the end.
  if (scratch.expected.size() < n_main_bins() || scratch.expected.size() < state.n_bins()) {
    std::fputs("qx::model: NLL scratch buffers are too small for the model\n", stderr);
    std::abort();
  }
  // Each channel's counts go straight to their place in `expected`.
  std::size_t offset = 0;
  // expected is not zeroed between calls, so the result depends on eval_channel setting each bin
  // of the channel.
  for (const auto& ch : channels_) {
    const std::size_t bins = ch.n_bins();
    std::span<double> total(scratch.expected.data() + offset, bins);
    auto r =
        detail::eval_channel(ch, parameters_, params, total, scratch.delta, scratch.factor, scratch.morph, nullptr);
    if (!r) return core::fail(r.error());
    offset += bins;
  }
  return state.finish(scratch.expected, params);
}

// ------------------------------------------------------------ direct

core::CoreResult<double> HistFactoryModel::nll(std::span<const double> params) const {
  if (params.size() != parameters_.size()) return core::fail(nll_param_count_error(parameters_.size(), params.size()));
  auto expected = expected_data(params);
  if (!expected) return core::fail(expected.error());
  double sum = 0.0;
  std::size_t p = 0;
  for (const auto& ch : channels_) {
    const std::size_t bins = ch.n_bins();
    if (ch.in_fit) {
      for (std::size_t j = 0; j < bins; ++j) {
        const double n = j < ch.observed.size() ? ch.observed[j] : 0.0;
        const double lam = clamp_min(p + j < expected->size() ? (*expected)[p + j] : detail::kMinExpected);
        // The term is lam - n ln(lam) + ln Gamma(n + 1), and lam alone when n is 0. For lam = 2
        // and n = 3 it is 2 - 2.0794 + 1.7918 = 1.7123.
        sum = sum + lam;
        if (n > 0.0) sum = (sum - std::log(lam) * n) + detail::ln_gamma_count(n);
      }
    }
    // The offset advances for channels outside the fit too, since expected holds their bins as
    // well.
    p += bins;
  }
  auto aux = for_each_shapesys_aux_term(channels_, [&](const ShapeSysAuxTerm& t) -> core::CoreResult<void> {
    if (t.param_index >= params.size())
      return core::fail(shapesys_aux_index_error(t.param_index, params.size(), false));
    // The same term as AuxTerm::value, worked out from the model's records. With tau = 4, a
    // parameter of 1 and 4 observed, a is 4 and the term 4 - 5.5452 + 3.1781 = 1.6329.
    const double a = clamp_min(t.tau * params[t.param_index]);
    const double o = t.observed;
    sum = sum + a;
    if (o > 0.0) sum = (sum - std::log(a) * o) + detail::ln_gamma_count(o);
    return {};
  });
  if (!aux) return core::fail(std::move(aux.error()));
  for (std::size_t i = 0; i < parameters_.size(); ++i) {
    const ModelParameter& par = parameters_[i];
    if (detail::gamma_term_applies(par)) {
      sum = sum + gamma_term(detail::gamma_shape(par), params[i]);
    } else if (detail::gaussian_term_applies(par)) {
      const double sigma = *par.constraint_sigma;
      // Multiplies by 1/sigma where the prepared term divides by sigma, so the two can differ in
      // the last digits. With centre 0, sigma 0.5 and a value of 1, z is 2 and the term 2 - 0.6931
      // + 0.9189 = 2.2258.
      const double z = (1.0 / sigma) * (params[i] - *par.constraint_center);
      sum = (sum + (z * 0.5) * z) + (std::log(sigma) + detail::kLnSqrt2Pi);
    }
  }
  return sum;
}

}  // namespace qx::model
