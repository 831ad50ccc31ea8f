// Value and gradient of the NLL in one specialised reverse pass, without a
// tape: the forward sweep keeps, per sample, base + delta, the final factor
// and the factor before each modifier; the reverse sweep then walks each
// sample's modifiers backwards, exactly as the backward sweep over the
// recorded nodes would, including the clamp rules (a count below 1e-10
// passes no derivative, exactly 1e-10 does). The value is the direct NLL's
// arithmetic. grad_nll_with_tape records the same function on the tape; the
// tests hold the two gradients together.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "compute/cpu_features.hpp"
#include "compute/histosys.hpp"
#include "compute/yields.hpp"
#include "core/format_message.hpp"
#include "model/constraint_terms.hpp"
#include "model/interpolation.hpp"
#include "model/model.hpp"
#include "model/modifiers/modifiers.hpp"
#include "model/nll.hpp"
#include "model/reverse_pass.hpp"
#include "model/shapesys_aux.hpp"

namespace qx::model {

using core::format_message;

namespace {

// Per sample of the current channel, what the reverse sweep needs.
struct SampleInfo {
  std::size_t work_at = 0;   // [bd: len][factor: len][before modifier k: len] x K in `work`
  std::size_t flags_at = 0;  // K entries in uniform_before / before_scalar
  bool delta_live = false;
  bool factor_live = false;
  double factor_u = 1.0;                                   // the factor when not live
  const ModelModifier::TemplateMorphing* morph = nullptr;  // the sample's, or null
  bool has_histosys = false;
};

// Values of a pure function of model constants (ln Gamma of an observed
// count, the normalisation of a constraint term), kept per position (main
// bin, auxiliary term or parameter) from pass to pass and recomputed where
// the argument changed bit for bit: another model or changed constants
// simply recompute them. Positions not yet used hold f(0.0).
class PositionMemo {
 public:
  struct View {
    std::uint64_t* keys;
    double* values;
    template <class F>
    double get(std::size_t i, double x, F&& f) const {
      const auto key = std::bit_cast<std::uint64_t>(x);
      if (keys[i] != key) [[unlikely]] {
        keys[i] = key;
        values[i] = f(x);
      }
      return values[i];
    }
  };
  // Room for positions 0 .. n - 1.
  template <class F>
  View with_room(std::size_t n, F&& f) {
    if (keys_.size() < n) {
      keys_.resize(n, std::bit_cast<std::uint64_t>(0.0));
      values_.resize(n, f(0.0));
    }
    return View{keys_.data(), values_.data()};
  }

 private:
  std::vector<std::uint64_t> keys_;
  std::vector<double> values_;
};

double gauss_norm(double sigma) { return std::log(sigma) + detail::kLnSqrt2Pi; }
// ln(theta) alpha + ln Gamma(alpha) of the Gamma term with relative width r.
double gamma_norm(double r) {
  const double k = 1.0 / (r * r), alpha = k + 1.0, theta = 1.0 / k;
  return std::log(theta) * alpha + detail::ln_gamma(alpha);
}

// Channels of at least this many bins let sums wait (see the sweep).
constexpr std::size_t kDeferFromBins = 64;

// An addition to the gradient that waits for the end of its channel: a
// known amount (kValue: a), the carried sum of a sample times a and b
// (kCarried: (sum a) b), or the carried sum scaled by a (kScale, no index).
struct DeferredAdd {
  enum Kind : unsigned char { kValue, kCarried, kScale };
  std::size_t idx;
  double a, b;
  std::size_t slot;
  Kind kind;
};

// The factor adjoints of one sample whose sum waits for the end of its
// channel.
struct SumSlot {
  const double* adj;
  std::size_t len;
};

struct PassScratch {
  PositionMemo main_ln_gamma;  // per main bin
  PositionMemo aux_ln_gamma;   // per auxiliary term
  PositionMemo gauss_norm;     // per parameter: the Gaussian normalisation
  PositionMemo gamma_norm;     // per parameter: the Gamma normalisation
  std::vector<double> total, g, work, morph;
  std::vector<double> adj, adj_delta, adj_base;  // adj: per sample of the channel, its factor adjoints
  std::vector<double> ln_n, lg;                  // per main bin of the channel: ln(lambda) n, ln Gamma(n + 1)
  std::vector<std::uint8_t> pending;             // per parameter: target of a waiting addition
  std::vector<DeferredAdd> deferred;
  std::vector<SumSlot> slots;
  std::vector<double> slot_sums;
  std::vector<SampleInfo> samples;
  std::vector<int> uniform_before;            // per sample and modifier: factor uniform before it (not a
                                              // character type, whose stores may alias anything)
  std::vector<double> before_scalar;          // the uniform value before it
  std::vector<detail::ScalarFactor> normsys;  // per sample and NormSys modifier: factor and derivative
};
PassScratch& pass_scratch() {
  thread_local PassScratch s;
  return s;
}

// The main bins of one channel in the direct NLL: sum + lambda, then
// (sum - ln(lambda) n) + ln Gamma(n + 1) where n > 0, bin by bin in order
// (lambda clamped below at 1e-10; n = 0 beyond the observed counts). The
// logarithm terms and ln Gamma values are formed first (ln_n, lg), so that
// the chain of additions runs without calls and beside other chains.
struct MainBins {
  const double* t;
  const double* obs;
  const double* ln_n;
  const double* lg;
  std::size_t n_obs, bins;
};

void main_bin_terms(const double* t, const double* obs, std::size_t n_obs, PositionMemo::View ln_gamma,
                    std::size_t bin_at, double* ln_n, double* lg) {
  for (std::size_t j = 0; j < n_obs; ++j) {
    const double n = obs[j];
    if (n > 0.0) {
      ln_n[j] = std::log(detail::clamp_min(t[j])) * n;
      lg[j] = ln_gamma.get(bin_at + j, n, detail::ln_gamma_count);
    }
  }
}

inline double main_bin_step(double sum, const MainBins& mb, std::size_t j) {
  sum = sum + detail::clamp_min(mb.t[j]);
  if (mb.obs[j] > 0.0) sum = (sum - mb.ln_n[j]) + mb.lg[j];
  return sum;
}

double add_main_bins(double sum, const MainBins& mb) {
  std::size_t j = 0;
  for (; j < mb.n_obs; ++j) sum = main_bin_step(sum, mb, j);
  for (; j < mb.bins; ++j) sum = sum + detail::clamp_min(mb.t[j]);
  return sum;
}

// Sums from 0.0, in index order, of K arrays of `len` entries, formed side
// by side so that their chains of additions overlap; with kValue the main
// bins (n_obs = bins = len) are added to `sum` in the same loop.
template <int K, bool kValue>
void side_by_side(const SumSlot* slots, std::size_t len, double* out, const MainBins* mb, double* sum) {
  double s[K > 0 ? K : 1] = {};
  const double* a[K > 0 ? K : 1] = {};
  for (int k = 0; k < K; ++k) a[k] = slots[k].adj;
  double v = kValue ? *sum : 0.0;
  for (std::size_t i = 0; i < len; ++i) {
    if constexpr (kValue) v = main_bin_step(v, *mb, i);
    for (int k = 0; k < K; ++k) s[k] = s[k] + a[k][i];
  }
  for (int k = 0; k < K; ++k) out[k] = s[k];
  if constexpr (kValue) *sum = v;
}

template <bool kValue>
void side_by_side_n(int k, const SumSlot* slots, std::size_t len, double* out, const MainBins* mb, double* sum) {
  switch (k) {
    case 1:
      return side_by_side<1, kValue>(slots, len, out, mb, sum);
    case 2:
      return side_by_side<2, kValue>(slots, len, out, mb, sum);
    case 3:
      return side_by_side<3, kValue>(slots, len, out, mb, sum);
    case 4:
      return side_by_side<4, kValue>(slots, len, out, mb, sum);
    case 5:
      return side_by_side<5, kValue>(slots, len, out, mb, sum);
    case 6:
      return side_by_side<6, kValue>(slots, len, out, mb, sum);
    case 7:
      return side_by_side<7, kValue>(slots, len, out, mb, sum);
    default:
      return side_by_side<8, kValue>(slots, len, out, mb, sum);
  }
}

// The sums of every slot into `out`, and, with `mb`, the main bins added to
// `sum`: groups of up to eight slots of one length run side by side, the
// main bins beside the first group as long as the channel.
void channel_sums(const std::vector<SumSlot>& slots, double* out, const MainBins* mb, double* sum) {
  bool value_done = mb == nullptr;
  std::size_t i = 0;
  while (i < slots.size()) {
    const std::size_t len = slots[i].len;
    std::size_t e = i + 1;
    while (e < slots.size() && e - i < 8 && slots[e].len == len) ++e;
    const int k = static_cast<int>(e - i);
    if (!value_done && len == mb->bins && len == mb->n_obs) {
      side_by_side_n<true>(k, slots.data() + i, len, out + i, mb, sum);
      value_done = true;
    } else {
      side_by_side_n<false>(k, slots.data() + i, len, out + i, nullptr, nullptr);
    }
    i = e;
  }
  if (!value_done) *sum = add_main_bins(*sum, *mb);
}

// Appends one addition to a channel's trail (kept out of line: most passes
// record nothing).
[[gnu::noinline]] void record_add(detail::GradientAdds& trail, std::size_t idx, double add) {
  trail.emplace_back(idx, add);
}

core::CoreError count_error(std::size_t expected, std::size_t got) {
  return core::CoreError::validation(format_message("Parameter length mismatch: expected {}, got {}", expected, got));
}

// What a pass does with the channels' additions to the gradient: nothing
// special, record them, or replay them for every channel but `live`.
struct TrailUse {
  ChannelGradientTrail* record = nullptr;
  const ChannelGradientTrail* replay = nullptr;
  std::size_t live = 0;
};

// With `defer`, sums wait for the end of their channel (see the sweep); a
// conflict sets `conflict` and leaves the result unfinished.
core::CoreResult<double> reverse_pass(const HistFactoryModel& model, std::span<const double> params,
                                      std::vector<double>& grad, bool with_value, const HistFactoryNll* prepared,
                                      const TrailUse& use, bool defer, bool& conflict);

// The pass with waiting sums, repeated without them after a conflict.
core::CoreResult<double> reverse_pass(const HistFactoryModel& model, std::span<const double> params,
                                      std::vector<double>& grad, bool with_value, const HistFactoryNll* prepared,
                                      const TrailUse& use) {
  bool conflict = false;
  auto r = reverse_pass(model, params, grad, with_value, prepared, use, true, conflict);
  if (!conflict) return r;
  conflict = false;
  return reverse_pass(model, params, grad, with_value, prepared, use, false, conflict);
}

}  // namespace

core::CoreResult<double> nll_and_grad_reverse(const HistFactoryModel& model, std::span<const double> params,
                                              std::vector<double>& grad, bool with_value,
                                              const HistFactoryNll* prepared, bool sums_wait) {
  if (sums_wait) return reverse_pass(model, params, grad, with_value, prepared, TrailUse{});
  bool conflict = false;
  return reverse_pass(model, params, grad, with_value, prepared, TrailUse{}, false, conflict);
}

core::CoreResult<void> grad_reverse_recording(const HistFactoryModel& model, std::span<const double> params,
                                              std::vector<double>& grad, const HistFactoryNll* prepared,
                                              ChannelGradientTrail& trail) {
  TrailUse use;
  use.record = &trail;
  auto r = reverse_pass(model, params, grad, false, prepared, use);
  if (!r) return core::fail(r.error());
  return {};
}

core::CoreResult<void> grad_reverse_replaying(const HistFactoryModel& model, std::span<const double> params,
                                              std::vector<double>& grad, const HistFactoryNll* prepared,
                                              const ChannelGradientTrail& trail, std::size_t live) {
  TrailUse use;
  use.replay = &trail;
  use.live = live;
  auto r = reverse_pass(model, params, grad, false, prepared, use);
  if (!r) return core::fail(r.error());
  return {};
}

namespace {

core::CoreResult<double> reverse_pass(const HistFactoryModel& model, std::span<const double> params,
                                      std::vector<double>& grad, bool with_value, const HistFactoryNll* prepared,
                                      const TrailUse& use, bool defer, bool& conflict) {
  const std::size_t np = model.dim();
  if (params.size() != np) return core::fail(count_error(np, params.size()));
  grad.assign(np, 0.0);
  if (use.record) use.record->adds.resize(model.channels().size());
  if (use.replay && use.replay->adds.size() != model.channels().size()) {
    std::fputs("qx::model: gradient trail of another model\n", stderr);
    std::abort();
  }
  PassScratch& ps = pass_scratch();
  ps.pending.assign(np, 0);
  // The element-wise kernels chosen once per pass (a sample's bins make
  // many short calls).
  const compute::ChosenYieldKernels kernels{compute::avx2_usable()};
  const compute::ChosenDalphaSums dalpha_sums{kernels.avx2};
  const auto& parameters = model.parameters();
  double sum = 0.0;
  const PositionMemo::View main_ln_gamma =
      with_value ? ps.main_ln_gamma.with_room(model.n_main_bins(), detail::ln_gamma_count) : PositionMemo::View{};

  std::size_t bin_at = 0;  // the channel's first main bin
  for (std::size_t ci = 0; ci < model.channels().size(); ++ci) {
    const ModelChannel& ch = model.channels()[ci];
    const std::size_t ch_bin_at = bin_at;
    bin_at += ch.n_bins();
    if (use.replay && ci != use.live) {
      for (const auto& [idx, add] : use.replay->adds[ci]) grad[idx] += add;
      continue;
    }
    detail::GradientAdds* trail = use.record ? &use.record->adds[ci] : nullptr;
    if (trail) trail->clear();
    auto add_to = [&](std::size_t idx, double add) {
      grad[idx] += add;
      if (trail) [[unlikely]]
        record_add(*trail, idx, add);
    };
    const std::size_t bins = ch.n_bins();
    // Forward: every sample's arrays, and the channel total.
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
    ps.total.assign(bins, 0.0);
    for (std::size_t si = 0; si < ch.samples.size(); ++si) {
      const ModelSample& sample = ch.samples[si];
      SampleInfo& info = ps.samples[si];
      const std::size_t len = sample.nominal.size();
      double* bd = ps.work.data() + info.work_at;
      double* factor = bd + len;
      double* before_arrays = factor + len;
      std::span<const double> base = sample.nominal;
      const bool morphed = info.morph != nullptr;
      if (morphed) {
        if (auto r = detail::morph_base(*info.morph, len, params, ps.morph); !r) {
          return core::fail(r.error());
        }
        base = std::span<const double>(ps.morph.data(), len);
      }
      // delta lives in bd and becomes base + delta; the factor before each
      // modifier is kept as an array only once the factor is an array.
      detail::SampleEval ev{params, parameters, base, std::span<double>(bd, len), std::span<double>(factor, len)};
      const std::size_t K = sample.modifiers.size();
      const ModelModifier* mods = sample.modifiers.data();
      int* uniform_before = ps.uniform_before.data() + info.flags_at;
      double* before_scalar = ps.before_scalar.data() + info.flags_at;
      detail::ScalarFactor* normsys = ps.normsys.data() + info.flags_at;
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
          if (v->param_index >= np) return core::fail(detail::index_error("NormSys param", v->param_index, np));
          const detail::ScalarFactor sf = detail::normsys_scalar_factor(*v, params, parameters);
          normsys[k] = sf;
          ev.scale(sf.value);
          continue;
        }
        if (detail::scale_uniform(mods[k], ev)) continue;
        if (auto r = detail::apply_modifier(mods[k], ev); !r) return core::fail(r.error());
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
    }
    if (!ch.in_fit) continue;

    // d NLL / d lambda, and the value's logarithm and ln Gamma terms.
    ps.g.resize(bins);
    const std::size_t n_obs = std::min(bins, ch.observed.size());
    MainBins main_bins{ps.total.data(), ch.observed.data(), nullptr, nullptr, n_obs, bins};
    {
      const double* obs = ch.observed.data();
      double* g = ps.g.data();
      const double* t = ps.total.data();
      for (std::size_t j = 0; j < n_obs; ++j) {
        const double n = obs[j], raw = t[j];
        const double gj = n > 0.0 ? 1.0 - n / detail::clamp_min(raw) : 1.0;
        g[j] = raw >= detail::kMinExpected ? gj : 0.0;
      }
      for (std::size_t j = n_obs; j < bins; ++j) g[j] = t[j] >= detail::kMinExpected ? 1.0 : 0.0;
    }
    if (with_value) {
      if (ps.ln_n.size() < bins) {
        ps.ln_n.resize(bins);
        ps.lg.resize(bins);
      }
      main_bin_terms(main_bins.t, main_bins.obs, n_obs, main_ln_gamma, ch_bin_at, ps.ln_n.data(), ps.lg.data());
      main_bins.ln_n = ps.ln_n.data();
      main_bins.lg = ps.lg.data();
    }

    // Reverse, sample by sample. With `defer`, in channels long enough for
    // it to pay, the sum of a sample's factor adjoints where its factor
    // became uniform, and the additions that follow from it, wait for the
    // end of the channel, where the sums of all samples and the value's main
    // bins run side by side. An immediate addition to a parameter that has a
    // waiting one would change the order of its additions: that is reported
    // as a conflict, and the pass is repeated without waiting. (In short
    // channels the processor overlaps the short chains by itself.)
    const bool defer_here = defer && bins >= kDeferFromBins;
    std::size_t adj_need = 0;
    for (const ModelSample& sample : ch.samples) adj_need += sample.nominal.size();
    if (ps.adj.size() < adj_need) ps.adj.resize(adj_need);
    ps.deferred.clear();
    ps.slots.clear();
    std::uint8_t* pending = ps.pending.data();
    auto wait = [&](const DeferredAdd& d) {
      if (d.kind != DeferredAdd::kScale) pending[d.idx] = 1;
      ps.deferred.push_back(d);
    };
    auto now = [&](std::size_t idx, double add) {
      if (defer_here && pending[idx]) conflict = true;
      add_to(idx, add);
    };
    std::size_t adj_at = 0;
    for (std::size_t si = 0; si < ch.samples.size(); ++si) {
      const ModelSample& sample = ch.samples[si];
      const SampleInfo& info = ps.samples[si];
      const std::size_t len = sample.nominal.size();
      const std::size_t n = std::min(len, bins);
      const double* bd0 = ps.work.data() + info.work_at;
      const double* factor = bd0 + len;
      const double* before_arrays = factor + len;
      const auto* tm = info.morph;
      const double* bd = info.delta_live || tm ? bd0 : sample.nominal.data();
      const std::size_t K = sample.modifiers.size();
      const bool has_histosys = info.has_histosys;
      double* adj = ps.adj.data() + adj_at;
      adj_at += len;
      const std::span<double> adj_factor(adj, len);

      // Adjoints of the factor and of base + delta (the latter only where a
      // HistoSys or a morphed base needs it).
      // The factor adjoints g_i bd_i are formed where the sweep first reads
      // them, unless that reader is a uniform per-bin factor over every bin,
      // whose loop forms the same products itself without storing them (no
      // modifier before it reads them: the factor was uniform up to it).
      const std::span<const double> g_n(ps.g.data(), n);
      bool adj_formed = false;
      auto form_adj = [&] {
        if (adj_formed) return;
        kernels.multiply(std::span<double>(adj, n), g_n, std::span<const double>(bd, n));
        if (n < len) std::fill(adj + n, adj + len, 0.0);
        adj_formed = true;
      };
      if (has_histosys || tm) {
        ps.adj_delta.resize(len);
        const std::span<double> out(ps.adj_delta.data(), n);
        if (info.factor_live)
          kernels.multiply(out, g_n, std::span<const double>(factor, n));
        else
          kernels.multiply(out, g_n, info.factor_u);
        if (n < len) std::fill(ps.adj_delta.begin() + static_cast<std::ptrdiff_t>(n), ps.adj_delta.end(), 0.0);
      }
      std::span<const double> base = sample.nominal;
      if (tm) {
        // Recompute the morphed base (the buffer was reused by later samples).
        (void)detail::morph_base(*tm, len, params, ps.morph);
        base = std::span<const double>(ps.morph.data(), len);
        ps.adj_base.assign(ps.adj_delta.begin(), ps.adj_delta.end());
      }

      // Once the sweep reaches the modifiers applied while the factor was
      // uniform, every bin's adjoint is only scaled further: carry the sum
      // (or, waiting, its slot).
      bool summed = false, waiting = false;
      double adj_sum = 0.0;
      const std::size_t slot = ps.slots.size();
      const ModelModifier* mods = sample.modifiers.data();
      const int* uniform_before = ps.uniform_before.data() + info.flags_at;
      const double* before_scalar = ps.before_scalar.data() + info.flags_at;
      const detail::ScalarFactor* normsys = ps.normsys.data() + info.flags_at;
      double* adj_delta = ps.adj_delta.data();
      for (std::size_t k = K; k-- > 0;) {
        const ModelModifier& mod = mods[k];
        if (const auto* v = mod.get_if<ModelModifier::HistoSys>()) {
          const double alpha = params[v->param_index];
          const double d = detail::histosys_adjoint(*v, alpha, base, adj_delta, n, dalpha_sums);
          if (waiting)
            wait({v->param_index, d, 0.0, slot, DeferredAdd::kValue});
          else
            now(v->param_index, d);
          if (tm) detail::histosys_base_adjoint(*v, alpha, adj_delta, n, ps.adj_base.data());
          continue;
        }
        const bool uniform = uniform_before[k] != 0;
        const double u = before_scalar[k];
        const double* before = before_arrays + k * len;
        const std::vector<std::size_t>* per_bin = nullptr;
        if (const auto* v = mod.get_if<ModelModifier::ShapeSys>())
          per_bin = &v->param_indices;
        else if (const auto* v = mod.get_if<ModelModifier::ShapeFactor>())
          per_bin = &v->param_indices;
        else if (const auto* v = mod.get_if<ModelModifier::StatError>())
          per_bin = &v->param_indices;
        if (per_bin) {
          if (!adj_formed && uniform && !defer_here && trail == nullptr && n == len && per_bin->size() == len) {
            adj_sum = detail::per_bin_adjoint_uniform_from(*per_bin, u, params, grad, ps.g.data(), bd);
            summed = true;
            continue;
          }
          form_adj();
          if (uniform && defer_here) {
            // The last per-bin factor seen backwards: its sum waits.
            conflict |= detail::per_bin_adjoint_scatter(*per_bin, u, params, grad, adj_factor, trail, pending);
            ps.slots.push_back({adj, len});
            summed = waiting = true;
          } else if (uniform) {
            // The last per-bin factor seen backwards: also sum the adjoints
            // for the scalar factors before it.
            adj_sum = detail::per_bin_adjoint_uniform(*per_bin, u, params, grad, adj_factor, trail);
            summed = true;
          } else {
            conflict |= detail::per_bin_adjoint(*per_bin, before, params, grad, adj_factor, trail,
                                                defer_here ? pending : nullptr);
          }
          continue;
        }
        detail::ScalarFactor sf;
        if (const auto* v = mod.get_if<ModelModifier::NormFactor>()) {
          sf = detail::scale_factor(v->param_index, params);
        } else if (const auto* v = mod.get_if<ModelModifier::Lumi>()) {
          sf = detail::scale_factor(v->param_index, params);
        } else if (mod.get_if<ModelModifier::NormSys>()) {
          sf = normsys[k];
        } else {
          continue;  // TemplateMorphing: handled with the base
        }
        const std::size_t idx = sf.param_index;
        const double f = sf.value, df = sf.derivative;
        if (!summed) form_adj();
        if (uniform) {
          if (!summed && defer_here) {
            ps.slots.push_back({adj, len});
            waiting = true;
          } else if (!summed) {
            double s = 0.0;
            for (std::size_t i = 0; i < len; ++i) s = s + adj[i];
            adj_sum = s;
          }
          summed = true;
          if (waiting) {
            wait({idx, u, df, slot, DeferredAdd::kCarried});
            wait({0, f, 0.0, slot, DeferredAdd::kScale});
          } else {
            add_to(idx, adj_sum * u * df);
            adj_sum = adj_sum * f;
          }
        } else {
          double acc = 0.0;
          for (std::size_t i = 0; i < len; ++i) {
            acc = acc + adj[i] * before[i];
            adj[i] = adj[i] * f;
          }
          now(idx, acc * df);
        }
      }
      if (tm) {
        const double d = detail::morph_base_adjoint(*tm, params[tm->param_index], ps.adj_base.data(), n);
        if (waiting)
          wait({tm->param_index, d, 0.0, slot, DeferredAdd::kValue});
        else
          now(tm->param_index, d);
      }
    }
    if (conflict) return 0.0;

    // The waiting sums side by side (with the value's main bins), then the
    // waiting additions in their order.
    ps.slot_sums.resize(ps.slots.size());
    channel_sums(ps.slots, ps.slot_sums.data(), with_value ? &main_bins : nullptr, &sum);
    for (const DeferredAdd& d : ps.deferred) {
      double& carried = ps.slot_sums[d.slot];
      switch (d.kind) {
        case DeferredAdd::kValue:
          add_to(d.idx, d.a);
          break;
        case DeferredAdd::kCarried:
          add_to(d.idx, carried * d.a * d.b);
          break;
        case DeferredAdd::kScale:
          carried = carried * d.a;
          break;
      }
      if (d.kind != DeferredAdd::kScale) pending[d.idx] = 0;
    }
  }

  if (!with_value && prepared != nullptr) {
    // The same terms and arithmetic as below, from the prepared lists.
    for (const auto& t : prepared->aux_terms()) {
      const std::size_t k = t.index;
      if (k >= params.size()) return core::fail(shapesys_aux_index_error(k, params.size(), true));
      const double raw = t.tau * params[k];
      const double a = detail::clamp_min(raw);
      const double o = t.observed;
      if (raw >= detail::kMinExpected) grad[k] += t.tau * (o > 0.0 ? 1.0 - o / a : 1.0);
    }
    for (const auto& c : prepared->constraint_terms()) {
      const std::size_t i = c.index;
      if (c.gamma) {
        // p = 1 / theta, q = alpha - 1
        const double x = detail::clamp_min(params[i]);
        if (params[i] >= detail::kMinExpected) grad[i] += c.p - c.q / x;
      } else {
        // p = centre, s = 1 / sigma
        const double z = c.s * (params[i] - c.p);
        grad[i] += z * c.s;
      }
    }
    return 0.0;
  }

  // Auxiliary terms of every channel: the gradient and the value in one
  // walk, the value's additions in their order.
  std::size_t n_aux = 0;
  for (const ModelChannel& ch : model.channels())
    for (const ShapeSysAuxConstraint& a : ch.shapesys_aux) n_aux += a.tau.size();
  std::size_t n_terms = 0;
  double* gr = grad.data();
  const double* x = params.data();
  // Record by record, so that each record's bins run as one plain loop.
  using Indices = std::span<const std::size_t>;
  using Values = std::span<const double>;
  if (with_value) {
    const PositionMemo::View aux_ln_gamma = ps.aux_ln_gamma.with_room(n_aux, detail::ln_gamma_count);
    auto aux = for_each_shapesys_aux_record(
        model.channels(), [&](Indices idx, Values tau, Values obs) -> core::CoreResult<void> {
          // The value's chain of additions in a local, beside the forming
          // of the next terms (which do not depend on it).
          double s = sum;
          for (std::size_t j = 0; j < idx.size(); ++j) {
            const std::size_t k = idx[j];
            if (k >= np) return core::fail(shapesys_aux_index_error(k, np, true));
            const double raw = tau[j] * x[k];
            const double a = detail::clamp_min(raw);
            const double o = obs[j];
            // sum + a, then (sum - ln(a) o) + ln Gamma(o + 1) when o > 0.
            if (o > 0.0)
              s = ((s + a) - std::log(a) * o) + aux_ln_gamma.get(n_terms, o, detail::ln_gamma_count);
            else
              s = s + a;
            ++n_terms;
            if (raw >= detail::kMinExpected) gr[k] += tau[j] * (o > 0.0 ? 1.0 - o / a : 1.0);
          }
          sum = s;
          return {};
        });
    if (!aux) return core::fail(std::move(aux.error()));
  } else {
    auto aux = for_each_shapesys_aux_record(model.channels(),
                                            [&](Indices idx, Values tau, Values obs) -> core::CoreResult<void> {
                                              for (std::size_t j = 0; j < idx.size(); ++j) {
                                                const std::size_t k = idx[j];
                                                if (k >= np) return core::fail(shapesys_aux_index_error(k, np, true));
                                                const double raw = tau[j] * x[k];
                                                const double a = detail::clamp_min(raw);
                                                const double o = obs[j];
                                                if (raw >= detail::kMinExpected)
                                                  gr[k] += tau[j] * (o > 0.0 ? 1.0 - o / a : 1.0);
                                              }
                                              return {};
                                            });
    if (!aux) return core::fail(std::move(aux.error()));
  }

  // Constraint terms: each added to the value as it is formed (the chain of
  // additions, in a local, overlaps the forming of the next terms).
  const PositionMemo::View gauss = with_value ? ps.gauss_norm.with_room(np, gauss_norm) : PositionMemo::View{};
  const PositionMemo::View gamma = with_value ? ps.gamma_norm.with_room(np, gamma_norm) : PositionMemo::View{};
  double s = sum;
  for (std::size_t i = 0; i < np; ++i) {
    const ModelParameter& par = parameters[i];
    if (detail::gamma_term_applies(par)) {
      const double r = par.constraint_kind.rel_uncertainty;
      const double k = 1.0 / (r * r), alpha = k + 1.0, theta = 1.0 / k;
      const double xc = detail::clamp_min(x[i]);
      if (with_value) s = s + (((1.0 / theta) * xc - std::log(xc) * (alpha - 1.0)) + gamma.get(i, r, gamma_norm));
      if (x[i] >= detail::kMinExpected) gr[i] += 1.0 / theta - (alpha - 1.0) / xc;
    } else if (detail::gaussian_term_applies(par)) {
      const double sigma = *par.constraint_sigma;
      const double inv = 1.0 / sigma;
      const double z = inv * (x[i] - *par.constraint_center);
      if (with_value) s = (s + (z * 0.5) * z) + gauss.get(i, sigma, gauss_norm);
      gr[i] += z * inv;
    }
  }
  return s;
}

}  // namespace

}  // namespace qx::model
