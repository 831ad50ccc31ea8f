// The NLL along one parameter: the parts of a point kept per sample and per
// channel, and a move priced by the samples, channels and terms it touches.
#include "model/nll_along.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <variant>

#include "compute/poisson.hpp"
#include "model/constraint_terms.hpp"
#include "model/model.hpp"
#include "model/modifiers/modifiers.hpp"
#include "model/nll.hpp"

namespace qx::model {

namespace {

// Decides whether the stored base point can be reused. Equality is by bit pattern, so -0.0 against
// 0.0 forces a new base, while a point holding a NaN can still match itself.
bool same_bits(std::span<const double> a, std::span<const double> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::bit_cast<std::uint64_t>(a[i]) != std::bit_cast<std::uint64_t>(b[i])) return false;
  }
  return true;
}

}  // namespace

// Builds the lookup tables from a parameter to the samples, constraint terms and auxiliary terms
// it touches, and sizes the buffers. Only the pointer to state is kept, so state must outlive this
// object. The evaluations write to the member buffers, so one object cannot serve two threads at
// once.
NllAlong::NllAlong(const HistFactoryNll& state) : state_(&state) {
  const HistFactoryModel& model = state.model();
  const std::size_t n = model.dim();
  uses_.resize(n);
  constraint_of_.resize(n);
  aux_of_.resize(n);
  const auto& channels = model.channels();
  std::size_t bins = 0;
  std::size_t yields = 0;
  std::size_t longest = 0;
  for (std::size_t c = 0; c < channels.size(); ++c) {
    const ModelChannel& ch = channels[c];
    bin_offset_.push_back(bins);
    yield_offset_.emplace_back();
    morphed_.emplace_back();
    for (std::size_t s = 0; s < ch.samples.size(); ++s) {
      const ModelSample& sample = ch.samples[s];
      // Each sample gets a slot of its channel's bin count, whatever its own length. A 3-bin
      // channel with two samples and then a 2-bin channel with one give bin offsets 0 and 3, yield
      // offsets {0, 3} and {6}, and 8 yields in all.
      yield_offset_.back().push_back(yields);
      yields += ch.n_bins();
      longest = std::max(longest, sample.nominal.size());
      morphed_.back().push_back(detail::find_morphing(sample) != nullptr ? 1 : 0);
      for (std::size_t mi = 0; mi < sample.modifiers.size(); ++mi) {
        const ModelModifier& m = sample.modifiers[mi];
        m.for_each_param_index([&](std::size_t idx) {
          if (idx >= n) return;
          std::vector<Use>& u = uses_[idx];
          // Channels and samples are visited in order, so comparing with the last entry is enough
          // to keep one Use per sample. It also leaves the uses grouped by channel, which
          // moved_nll relies on.
          if (u.empty() || u.back().channel != c || u.back().sample != s) u.push_back({c, s, {}});
          Use& use = u.back();
          // A modifier that names the parameter more than once is listed once; listed twice, its
          // share would be applied twice.
          if (use.modifiers.empty() || use.modifiers.back() != mi) use.modifiers.push_back(mi);
        });
      }
    }
    bins += ch.n_bins();
    longest = std::max(longest, ch.n_bins());
  }
  const auto constraints = state.constraint_terms();
  // The tables hold positions in the state's term lists, so own_terms can reach a parameter's
  // terms without a search.
  for (std::size_t t = 0; t < constraints.size(); ++t) {
    if (constraints[t].index < n) constraint_of_[constraints[t].index].push_back(t);
  }
  const auto aux = state.aux_terms();
  for (std::size_t t = 0; t < aux.size(); ++t) {
    if (aux[t].index < n) aux_of_[aux[t].index].push_back(t);
  }
  base_yields_.resize(yields);
  base_delta_.resize(yields);
  base_factor_.resize(yields);
  base_total_.resize(bins);
  base_part_.resize(channels.size());
  base_finite_.resize(channels.size());
  // The working buffers are as long as the longest sample or channel, whichever is greater, so one
  // set serves all of them.
  total_.resize(longest);
  yields_.resize(longest);
  delta_.resize(longest);
  factor_.resize(longest);
  for (auto* v : {&old_delta_, &old_factor_, &new_delta_, &new_factor_}) v->resize(longest);
}

// The yields of one sample over its channel's bins (zero past the sample's
// own length), as the expected data forms them: (base + delta) * factor.
// With `keep_parts` the delta and the factor are kept beside the base
// yields for moves from this point.
core::CoreResult<void> NllAlong::sample_yields(std::size_t channel, std::size_t sample, std::span<const double> params,
                                               std::span<double> out, bool keep_parts) {
  const HistFactoryModel& model = state_->model();
  const ModelSample& s = model.channels()[channel].samples[sample];
  const std::size_t len = s.nominal.size();
  std::span<const double> base = s.nominal;
  // With template morphing the polynomial values stand in for the nominal. base then points into
  // morph_, which must not be refilled before the yields below are formed.
  if (const auto* tm = detail::find_morphing(s)) {
    if (auto r = detail::morph_base(*tm, len, params, morph_); !r) return r;
    base = std::span<const double>(morph_.data(), len);
  }
  detail::SampleEval e{params, model.parameters(), base, std::span<double>(delta_).first(len),
                       std::span<double>(factor_).first(len)};
  for (const ModelModifier& m : s.modifiers) {
    // A modifier that scale_uniform takes is finished with; applying it again below would count it
    // twice.
    if (detail::scale_uniform(m, e)) continue;
    if (auto r = detail::apply_modifier(m, e); !r) return r;
  }
  std::fill(out.begin(), out.end(), 0.0);
  // A sample longer than its channel is cut to the channel's bins, and a shorter one leaves the
  // zeros filled in above.
  const std::size_t n = std::min(len, out.size());
  for (std::size_t i = 0; i < n; ++i) out[i] = e.base_plus_delta(i) * e.factor_at(i);
  if (keep_parts) {
    const std::size_t off = yield_offset_[channel][sample];
    for (std::size_t i = 0; i < n; ++i) {
      // When no modifier added anything, e.delta was never set and may hold values of an earlier
      // sample, so 0 is stored instead.
      base_delta_[off + i] = e.delta_live ? e.delta[i] : 0.0;
      base_factor_[off + i] = e.factor_at(i);
    }
  }
  return {};
}

// Reprices one sample by taking the moved modifiers' old share out of the stored delta and factor
// and putting the new share in. A result of false is no error: it tells moved_nll to evaluate the
// sample in full with sample_yields.
core::CoreResult<bool> NllAlong::moved_yields(const Use& use, std::span<const double> base_params,
                                              std::span<const double> params, std::span<double> out) {
  // The update below starts from the nominal, which is not the base of a morphed sample.
  if (morphed_[use.channel][use.sample] != 0) return false;
  const HistFactoryModel& model = state_->model();
  const ModelSample& s = model.channels()[use.channel].samples[use.sample];
  const std::size_t len = std::min(s.nominal.size(), out.size());
  // The share of the moved modifiers alone, at the base and at the moved
  // point: their additive part from zero and their factor from one.
  auto share = [&](std::span<const double> at, std::vector<double>& delta, std::vector<double>& factor)
      -> core::CoreResult<void> {
    // Each call starts a fresh evaluation, so the other modifiers of the sample have no part in
    // the share.
    detail::SampleEval e{at, model.parameters(), s.nominal, std::span<double>(delta).first(s.nominal.size()),
                         std::span<double>(factor).first(s.nominal.size())};
    for (std::size_t mi : use.modifiers) {
      if (auto r = detail::apply_modifier(s.modifiers[mi], e); !r) return r;
    }
    // A part that is not live was never written to its buffer, which may still hold an earlier
    // share. It is filled in here because the update loop reads the buffers directly.
    if (!e.delta_live) std::fill_n(delta.begin(), len, 0.0);
    if (!e.factor_live) std::fill_n(factor.begin(), len, e.factor_scalar);
    return {};
  };
  if (auto r = share(base_params, old_delta_, old_factor_); !r) return core::fail(r.error());
  for (std::size_t i = 0; i < len; ++i) {
    // The old factor is divided out below, which a zero or non-finite one does not allow.
    if (!(old_factor_[i] != 0.0 && std::isfinite(old_factor_[i]))) return false;
  }
  if (auto r = share(params, new_delta_, new_factor_); !r) return core::fail(r.error());
  const std::size_t off = yield_offset_[use.channel][use.sample];
  std::fill(out.begin(), out.end(), 0.0);
  for (std::size_t i = 0; i < len; ++i) {
    // With nominal 10, stored delta 2 and factor 3, a move taking the share from 0.5 to 1.5 and
    // from 1.5 to 1.8 gives delta 3, factor 3.6 and a yield of 46.8, up from 36.
    const double delta = (base_delta_[off + i] - old_delta_[i]) + new_delta_[i];
    const double factor = base_factor_[off + i] * (new_factor_[i] / old_factor_[i]);
    out[i] = (s.nominal[i] + delta) * factor;
  }
  return true;
}

// The Poisson terms of one channel's counts (clamped below as the NLL
// clamps them); `finite` is cleared when a count is not finite, and a
// channel outside the fit adds nothing else.
double NllAlong::poisson_part(std::size_t channel, std::span<const double> lam, bool& finite) const {
  finite = true;
  for (double v : lam) finite = finite && std::isfinite(v);
  // Finiteness is settled before the fit selection, so a channel outside the fit can still make
  // the NLL infinite, as in HistFactoryNll::finish.
  if (!finite || !state_->model().channels()[channel].in_fit) return 0.0;
  const std::size_t off = bin_offset_[channel];
  const auto observed = state_->observed();
  double sum = 0.0;
  for (std::size_t b = 0; b < lam.size() && off + b < observed.size(); ++b) {
    // The term is relative to expected = observed, so lay_base has to add the state's saturated()
    // once for the whole sum.
    sum += compute::poisson_deviance_term(detail::clamp_min(lam[b]), observed[off + b]);
  }
  return sum;
}

// The constraint and auxiliary terms of one parameter at params.
double NllAlong::own_terms(std::size_t index, std::span<const double> params) const {
  // Moving one parameter changes no other parameter's terms, so the difference of two calls is the
  // full change outside the Poisson part. The Gaussian normalisation is absent and would cancel in
  // that difference.
  double sum = 0.0;
  const auto constraints = state_->constraint_terms();
  for (std::size_t t : constraint_of_[index]) {
    const HistFactoryNll::ConstraintTerm& c = constraints[t];
    sum += c.value(params[c.index]);
  }
  const auto aux = state_->aux_terms();
  for (std::size_t t : aux_of_[index]) {
    const HistFactoryNll::AuxTerm& a = aux[t];
    sum += a.value(params[a.index]);
  }
  return sum;
}

core::CoreResult<void> NllAlong::lay_base(std::span<const double> x) {
  // Cleared until the end, so that an error halfway leaves a base that the next call lays again
  // instead of using.
  laid_ = false;
  const auto& channels = state_->model().channels();
  // Starts from the two parts that do not depend on the parameters; moves from this base carry
  // them along unchanged.
  double nll = state_->constant() + state_->saturated();
  base_not_finite_ = 0;
  for (std::size_t c = 0; c < channels.size(); ++c) {
    const std::size_t bins = channels[c].n_bins();
    std::span<double> total(base_total_.data() + bin_offset_[c], bins);
    std::fill(total.begin(), total.end(), 0.0);
    for (std::size_t s = 0; s < channels[c].samples.size(); ++s) {
      std::span<double> y(base_yields_.data() + yield_offset_[c][s], bins);
      if (auto r = sample_yields(c, s, x, y, true); !r) return r;
      for (std::size_t b = 0; b < bins; ++b) total[b] += y[b];
    }
    bool finite = true;
    base_part_[c] = poisson_part(c, total, finite);
    base_finite_[c] = finite ? 1 : 0;
    // A non-finite channel has a part of 0 and is counted instead, which keeps base_nll_ clear of
    // it. moved_nll answers infinity as long as its count is above zero.
    if (!finite) ++base_not_finite_;
    nll += base_part_[c];
  }
  for (const auto& t : state_->aux_terms()) nll += t.value(x[t.index]);
  for (const auto& t : state_->constraint_terms()) nll += t.value(x[t.index]);
  base_nll_ = nll;
  base_.assign(x.begin(), x.end());
  // work_ must equal the base point between moves, since moved_nll changes and restores a single
  // entry.
  work_.assign(x.begin(), x.end());
  laid_ = true;
  return {};
}

core::CoreResult<double> NllAlong::nll_along(std::span<const double> x, std::size_t index, double to) {
  double v = 0.0;
  // Runs as a list of one target. The base stays laid, so further calls at the same x pay only for
  // the move.
  if (auto ok = nll_along(x, index, std::span<const double>(&to, 1), std::span<double>(&v, 1)); !ok) {
    return core::fail(ok.error());
  }
  return v;
}

core::CoreResult<void> NllAlong::nll_along(std::span<const double> x, std::size_t index, std::span<const double> to,
                                           std::span<double> out) {
  const std::size_t count = std::min(to.size(), out.size());
  if (x.size() != state_->model().dim() || index >= x.size()) {
    // The whole evaluation names the fault.
    std::vector<double> moved(x.begin(), x.end());
    for (std::size_t k = 0; k < count; ++k) {
      // With a good x but an index out of range nothing is moved, and each output is the NLL at x
      // itself.
      if (index < moved.size()) moved[index] = to[k];
      auto v = state_->nll(moved);
      if (!v) return core::fail(v.error());
      out[k] = *v;
    }
    return {};
  }
  // The base is laid only when x has changed, so a scan over many targets costs one full
  // evaluation and then the moves.
  if (!laid_ || !same_bits(base_, x)) {
    if (auto r = lay_base(x); !r) return r;
  }
  for (std::size_t k = 0; k < count; ++k) {
    // Each target is priced from the base and not from the target before it, so rounding does not
    // build up along the list and the order of targets does not matter.
    auto v = moved_nll(index, to[k]);
    if (!v) return core::fail(v.error());
    out[k] = *v;
  }
  return {};
}

core::CoreResult<double> NllAlong::moved_nll(std::size_t index, double to) {
  const HistFactoryModel& model = state_->model();
  const std::span<const double> x = base_;
  // work_ holds the base point between calls; the moved entry is put back
  // on every way out.
  work_[index] = to;
  // The destructor restores the entry on the error returns too; a missed one would shift the base
  // point of later moves.
  struct PutBack {
    std::vector<double>& work;
    const std::vector<double>& base;
    std::size_t index;
    ~PutBack() { work[index] = base[index]; }
  } put_back{work_, base_, index};
  double nll = base_nll_;
  std::size_t not_finite = base_not_finite_;
  const auto& channels = model.channels();
  const std::vector<Use>& uses = uses_[index];
  // The outer loop has no step of its own: the inner one advances u over the uses of one channel,
  // so that channel's Poisson part is summed once however many samples move.
  for (std::size_t u = 0; u < uses.size();) {
    const std::size_t c = uses[u].channel;
    const std::size_t bins = channels[c].n_bins();
    std::span<double> total(total_.data(), bins);
    std::copy_n(base_total_.data() + bin_offset_[c], bins, total.data());
    for (; u < uses.size() && uses[u].channel == c; ++u) {
      std::span<double> y(yields_.data(), bins);
      auto moved = moved_yields(uses[u], x, work_, y);
      if (!moved) return core::fail(moved.error());
      if (!*moved) {
        if (auto r = sample_yields(c, uses[u].sample, work_, y); !r) return core::fail(r.error());
      }
      const double* old = base_yields_.data() + yield_offset_[c][uses[u].sample];
      // Swaps the sample's base yield for the moved one. A bin total of 50 with a yield going from
      // 36 to 46.8 becomes 60.8.
      for (std::size_t b = 0; b < bins; ++b) total[b] = (total[b] - old[b]) + y[b];
    }
    bool finite = true;
    const double part = poisson_part(c, total, finite);
    // The channel's base status leaves the count and its moved status enters it; channels the
    // parameter does not touch keep theirs.
    if (!base_finite_[c]) --not_finite;
    if (!finite) ++not_finite;
    nll += part - base_part_[c];
  }
  if (not_finite > 0) return std::numeric_limits<double>::infinity();
  // For a parameter that no modifier uses, the loop above does nothing and this line is the whole
  // change.
  nll += own_terms(index, work_) - own_terms(index, x);
  return nll;
}

}  // namespace qx::model
