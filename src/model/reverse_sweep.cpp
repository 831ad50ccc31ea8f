// One channel of the specialised reverse pass; see reverse_sweep.hpp.
#include "model/reverse_sweep.hpp"

#include <algorithm>

#include "compute/histosys.hpp"
#include "compute/yields.hpp"
#include "core/overloaded.hpp"
#include "model/reverse_main_bins.hpp"

namespace qx::model::detail {

[[gnu::noinline]] void record_add(GradientAdds& trail, std::size_t idx, double add) { trail.emplace_back(idx, add); }

namespace {

// The arrays of every sample laid out in ps.work, and the flags per sample
// and modifier in ps.uniform_before, ps.before_scalar and ps.normsys.
void lay_out_samples(const ModelChannel& ch, PassScratch& ps) {
  std::size_t need = 0, flags = 0;
  ps.samples.resize(ch.samples.size());
  for (std::size_t si = 0; si < ch.samples.size(); ++si) {
    const ModelSample& s = ch.samples[si];
    SampleInfo& info = ps.samples[si];
    info = SampleInfo{need, flags};
    // The first TemplateMorphing (as find_morphing).
    for (const auto& m : s.modifiers) {
      if (const auto* tm = m.get_if<ModelModifier::TemplateMorphing>()) {
        info.morph = tm;
        break;
      }
    }
    need += s.nominal.size() * (2 + s.modifiers.size());
    flags += s.modifiers.size();
  }
  if (ps.work.size() < need) ps.work.resize(need);
  if (ps.uniform_before.size() < flags) {
    ps.uniform_before.resize(flags);
    ps.before_scalar.resize(flags);
    ps.normsys.resize(flags);
  }
}

// One sample forward: its modifiers applied in order, keeping the factor
// before each, then base + delta, and its share added to the channel total.
core::CoreResult<void> forward_sample(const ModelSample& sample, SampleInfo& info, std::size_t bins,
                                      std::span<const double> params, std::span<const ModelParameter> parameters,
                                      PassScratch& ps, const compute::ChosenYieldKernels& kernels) {
  const std::size_t np = params.size();
  const std::size_t len = sample.nominal.size();
  double* bd = ps.work.data() + info.work_at;
  double* factor = bd + len;
  double* before_arrays = factor + len;
  std::span<const double> base = sample.nominal;
  const bool morphed = info.morph != nullptr;
  if (morphed) {
    if (auto r = morph_base(*info.morph, len, params, ps.morph); !r) {
      return core::fail(r.error());
    }
    base = std::span<const double>(ps.morph.data(), len);
  }
  // delta lives in bd and becomes base + delta; the factor before each
  // modifier is kept as an array only once the factor is an array.
  SampleEval ev{params, parameters, base, std::span<double>(bd, len), std::span<double>(factor, len)};
  const std::size_t K = sample.modifiers.size();
  const ModelModifier* mods = sample.modifiers.data();
  int* uniform_before = ps.uniform_before.data() + info.flags_at;
  double* before_scalar = ps.before_scalar.data() + info.flags_at;
  ScalarFactor* normsys = ps.normsys.data() + info.flags_at;
  for (std::size_t k = 0; k < K; ++k) {
    const bool uniform = !ev.factor_live;
    uniform_before[k] = uniform;
    if (uniform)
      before_scalar[k] = ev.factor_scalar;
    else
      std::copy(factor, factor + len, before_arrays + k * len);
    if (const auto* v = mods[k].get_if<ModelModifier::NormSys>()) {
      // The factor with its derivative (the same factor as the
      // applier's), kept for the reverse sweep.
      if (v->param_index >= np) return core::fail(index_error("NormSys param", v->param_index, np));
      const ScalarFactor sf = normsys_scalar_factor(*v, params, parameters);
      normsys[k] = sf;
      ev.scale(sf.value);
      continue;
    }
    if (scale_uniform(mods[k], ev)) continue;
    if (auto r = apply_modifier(mods[k], ev); !r) return core::fail(r.error());
  }
  info.delta_live = ev.delta_live;
  info.has_histosys = ev.delta_live;  // only a HistoSys makes delta live
  info.factor_live = ev.factor_live;
  info.factor_u = ev.factor_scalar;
  // bd := base + delta; a morphed base is copied (the buffer is reused).
  if (ev.delta_live) {
    kernels.add(std::span<double>(bd, len), base, std::span<const double>(bd, len));
  } else if (morphed) {
    std::copy(base.begin(), base.end(), bd);
  }
  const double* b = ev.delta_live || morphed ? bd : sample.nominal.data();
  const std::size_t n = std::min(len, bins);
  if (ev.factor_live) {
    kernels.accumulate(std::span<double>(ps.total.data(), n), std::span<const double>(b, n),
                       std::span<const double>(factor, n));
  } else {
    const double u = ev.factor_scalar;
    for (std::size_t i = 0; i < n; ++i) ps.total[i] = b[i] * u + ps.total[i];
  }
  return {};
}

// One sample backwards. The factor adjoints g_i bd_i are formed where the
// sweep first reads them, unless that reader is a uniform per-bin factor over
// every bin, whose loop forms the same products itself without storing them
// (no modifier before it reads them: the factor was uniform up to it). Once
// the sweep reaches the modifiers applied while the factor was uniform, every
// bin's adjoint is only scaled further: the sum is carried (or, waiting, its
// slot).
class SampleSweep {
 public:
  SampleSweep(const ModelSample& sample, const SampleInfo& info, std::size_t bins, double* adj,
              std::span<const double> params, const compute::ChosenYieldKernels& kernels,
              const compute::ChosenDalphaSums& dalpha_sums, ChannelAdds& adds)
      : info_(info),
        ps_(adds.ps),
        adds_(adds),
        params_(params),
        kernels_(kernels),
        dalpha_sums_(dalpha_sums),
        len_(sample.nominal.size()),
        n_(std::min(len_, bins)),
        before_arrays_(ps_.work.data() + info.work_at + 2 * len_),
        tm_(info.morph),
        bd_(info.delta_live || tm_ ? ps_.work.data() + info.work_at : sample.nominal.data()),
        adj_(adj),
        g_n_(ps_.g.data(), n_),
        base_(sample.nominal),
        slot_(ps_.slots.size()) {
    const double* factor = ps_.work.data() + info.work_at + len_;
    // Adjoints of base + delta (only where a HistoSys or a morphed base
    // needs them).
    if (info.has_histosys || tm_) {
      ps_.adj_delta.resize(len_);
      const std::span<double> out(ps_.adj_delta.data(), n_);
      if (info.factor_live)
        kernels_.multiply(out, g_n_, std::span<const double>(factor, n_));
      else
        kernels_.multiply(out, g_n_, info.factor_u);
      if (n_ < len_) std::fill(ps_.adj_delta.begin() + static_cast<std::ptrdiff_t>(n_), ps_.adj_delta.end(), 0.0);
    }
    if (tm_) {
      // Recompute the morphed base (the buffer was reused by later samples).
      (void)morph_base(*tm_, len_, params_, ps_.morph);
      base_ = std::span<const double>(ps_.morph.data(), len_);
      ps_.adj_base.assign(ps_.adj_delta.begin(), ps_.adj_delta.end());
    }
    adj_delta_ = ps_.adj_delta.data();
  }

  // The modifiers from last to first, then the morphed base.
  void run(const ModelSample& sample) {
    const ModelModifier* mods = sample.modifiers.data();
    using M = ModelModifier;
    for (std::size_t k = sample.modifiers.size(); k-- > 0;) {
      // Every kind is named: a new kind without an overload does not compile.
      std::visit(core::Overloaded{
                     [&](const M::NormFactor& v) { scalar(scale_factor(v.param_index, params_), k); },
                     [&](const M::NormSys&) { scalar(ps_.normsys[info_.flags_at + k], k); },
                     [&](const M::HistoSys& v) { histosys(v); },
                     [&](const M::ShapeSys& v) { per_bin(v.param_indices, k); },
                     [&](const M::ShapeFactor& v) { per_bin(v.param_indices, k); },
                     [&](const M::StatError& v) { per_bin(v.param_indices, k); },
                     [&](const M::Lumi& v) { scalar(scale_factor(v.param_index, params_), k); },
                     [](const M::TemplateMorphing&) {},  // handled with the base, below
                 },
                 mods[k].value);
    }
    if (tm_) morphing();
  }

 private:
  bool uniform_before(std::size_t k) const { return ps_.uniform_before[info_.flags_at + k] != 0; }
  double before_scalar(std::size_t k) const { return ps_.before_scalar[info_.flags_at + k]; }
  const double* before_array(std::size_t k) const { return before_arrays_ + k * len_; }

  void form_adj() {
    if (adj_formed_) return;
    kernels_.multiply(std::span<double>(adj_, n_), g_n_, std::span<const double>(bd_, n_));
    if (n_ < len_) std::fill(adj_ + n_, adj_ + len_, 0.0);
    adj_formed_ = true;
  }

  // An amount for a parameter: waiting when the sample's sum waits.
  void add(std::size_t idx, double d) {
    if (waiting_)
      adds_.wait({idx, d, 0.0, slot_, DeferredAdd::kValue});
    else
      adds_.now(idx, d);
  }

  // HistoSys: through the adjoints of base + delta (and, over a morphed base,
  // on into the base's adjoints).
  void histosys(const ModelModifier::HistoSys& v) {
    const double alpha = params_[v.param_index];
    add(v.param_index, histosys_adjoint(v, alpha, base_, adj_delta_, n_, dalpha_sums_));
    if (tm_) histosys_base_adjoint(v, alpha, adj_delta_, n_, ps_.adj_base.data());
  }

  // ShapeSys, ShapeFactor, StatError: a parameter per bin.
  void per_bin(const std::vector<std::size_t>& indices, std::size_t k) {
    const bool uniform = uniform_before(k);
    const double u = before_scalar(k);
    GradientAdds* trail = adds_.trail;
    const std::span<double> grad(adds_.grad);
    const std::span<double> adj_factor(adj_, len_);
    if (!adj_formed_ && uniform && !adds_.defer_here && trail == nullptr && n_ == len_ && indices.size() == len_) {
      adj_sum_ = per_bin_adjoint_uniform_from(indices, u, params_, grad, ps_.g.data(), bd_);
      summed_ = true;
      return;
    }
    form_adj();
    if (uniform && adds_.defer_here) {
      // The last per-bin factor seen backwards: its sum waits.
      adds_.conflict |= per_bin_adjoint_scatter(indices, u, params_, grad, adj_factor, trail, ps_.pending.data());
      ps_.slots.push_back({adj_, len_});
      summed_ = waiting_ = true;
    } else if (uniform) {
      // The last per-bin factor seen backwards: also sum the adjoints for
      // the scalar factors before it.
      adj_sum_ = per_bin_adjoint_uniform(indices, u, params_, grad, adj_factor, trail);
      summed_ = true;
    } else {
      adds_.conflict |= per_bin_adjoint(indices, before_array(k), params_, grad, adj_factor, trail,
                                        adds_.defer_here ? ps_.pending.data() : nullptr);
    }
  }

  // NormFactor, Lumi, NormSys: one factor over every bin.
  void scalar(const ScalarFactor& sf, std::size_t k) {
    const bool uniform = uniform_before(k);
    const double u = before_scalar(k);
    const std::size_t idx = sf.param_index;
    const double f = sf.value, df = sf.derivative;
    if (!summed_) form_adj();
    if (uniform) {
      if (!summed_ && adds_.defer_here) {
        ps_.slots.push_back({adj_, len_});
        waiting_ = true;
      } else if (!summed_) {
        double s = 0.0;
        for (std::size_t i = 0; i < len_; ++i) s = s + adj_[i];
        adj_sum_ = s;
      }
      summed_ = true;
      if (waiting_) {
        adds_.wait({idx, u, df, slot_, DeferredAdd::kCarried});
        adds_.wait({0, f, 0.0, slot_, DeferredAdd::kScale});
      } else {
        adds_.add_to(idx, adj_sum_ * u * df);
        adj_sum_ = adj_sum_ * f;
      }
    } else {
      const double* before = before_array(k);
      double acc = 0.0;
      for (std::size_t i = 0; i < len_; ++i) {
        acc = acc + adj_[i] * before[i];
        adj_[i] = adj_[i] * f;
      }
      adds_.now(idx, acc * df);
    }
  }

  // TemplateMorphing: through the adjoints of the morphed base.
  void morphing() { add(tm_->param_index, morph_base_adjoint(*tm_, params_[tm_->param_index], ps_.adj_base.data(), n_)); }

  const SampleInfo& info_;
  PassScratch& ps_;
  ChannelAdds& adds_;
  std::span<const double> params_;
  const compute::ChosenYieldKernels& kernels_;
  const compute::ChosenDalphaSums& dalpha_sums_;
  const std::size_t len_, n_;
  const double* before_arrays_;
  const ModelModifier::TemplateMorphing* tm_;
  const double* bd_;
  double* adj_;
  std::span<const double> g_n_;
  std::span<const double> base_;
  double* adj_delta_ = nullptr;
  const std::size_t slot_;
  bool adj_formed_ = false;
  bool summed_ = false;
  bool waiting_ = false;
  double adj_sum_ = 0.0;
};

}  // namespace

core::CoreResult<void> forward_channel(const ModelChannel& ch, std::span<const double> params,
                                       std::span<const ModelParameter> parameters, PassScratch& ps,
                                       const compute::ChosenYieldKernels& kernels) {
  const std::size_t bins = ch.n_bins();
  lay_out_samples(ch, ps);
  ps.total.assign(bins, 0.0);
  for (std::size_t si = 0; si < ch.samples.size(); ++si) {
    if (auto r = forward_sample(ch.samples[si], ps.samples[si], bins, params, parameters, ps, kernels); !r) return r;
  }
  return {};
}

void reverse_channel(const ModelChannel& ch, std::span<const double> params, const compute::ChosenYieldKernels& kernels,
                     const compute::ChosenDalphaSums& dalpha_sums, ChannelAdds& adds) {
  PassScratch& ps = adds.ps;
  std::size_t adj_need = 0;
  for (const ModelSample& sample : ch.samples) adj_need += sample.nominal.size();
  if (ps.adj.size() < adj_need) ps.adj.resize(adj_need);
  ps.deferred.clear();
  ps.slots.clear();
  std::size_t adj_at = 0;
  for (std::size_t si = 0; si < ch.samples.size(); ++si) {
    const ModelSample& sample = ch.samples[si];
    SampleSweep sweep(sample, ps.samples[si], ch.n_bins(), ps.adj.data() + adj_at, params, kernels, dalpha_sums,
                      adds);
    adj_at += sample.nominal.size();
    sweep.run(sample);
  }
}

void finish_channel(const MainBins* mb, double& sum, ChannelAdds& adds) {
  PassScratch& ps = adds.ps;
  ps.slot_sums.resize(ps.slots.size());
  channel_sums(ps.slots, ps.slot_sums.data(), mb, &sum);
  for (const DeferredAdd& d : ps.deferred) {
    double& carried = ps.slot_sums[d.slot];
    switch (d.kind) {
      case DeferredAdd::kValue:
        adds.add_to(d.idx, d.a);
        break;
      case DeferredAdd::kCarried:
        adds.add_to(d.idx, carried * d.a * d.b);
        break;
      case DeferredAdd::kScale:
        carried = carried * d.a;
        break;
    }
    if (d.kind != DeferredAdd::kScale) ps.pending[d.idx] = 0;
  }
}

}  // namespace qx::model::detail
