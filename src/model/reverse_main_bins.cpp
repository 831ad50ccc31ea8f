// The main bins of a channel in the specialised reverse pass; see
// reverse_main_bins.hpp.
#include "model/reverse_main_bins.hpp"

#include <algorithm>
#include <cmath>

#include "model/constraint_terms.hpp"

namespace qx::model::detail {

namespace {

// Entries with no positive count are left as they were, possibly stale from another channel. That
// is harmless only because main_bin_step tests the same n > 0 before it reads them.
void main_bin_terms(const double* t, const double* obs, std::size_t n_obs, PositionMemo::View ln_gamma,
                    std::size_t bin_at, double* ln_n, double* lg) {
  for (std::size_t j = 0; j < n_obs; ++j) {
    const double n = obs[j];
    if (n > 0.0) {
      ln_n[j] = std::log(clamp_min(t[j])) * n;
      lg[j] = ln_gamma.get(bin_at + j, n, ln_gamma_count);
    }
  }
}

// The additions must keep this order, since regrouping them would change the rounding of the
// value. With lambda 2 and n 3 the bin adds 2 - 3 ln 2 + ln 6, about 1.712.
inline double main_bin_step(double sum, const MainBins& mb, std::size_t j) {
  sum = sum + clamp_min(mb.t[j]);
  if (mb.obs[j] > 0.0) sum = (sum - mb.ln_n[j]) + mb.lg[j];
  return sum;
}

double add_main_bins(double sum, const MainBins& mb) {
  std::size_t j = 0;
  for (; j < mb.n_obs; ++j) sum = main_bin_step(sum, mb, j);
  for (; j < mb.bins; ++j) sum = sum + clamp_min(mb.t[j]);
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
    // Reads mb at every i below len, so the caller must have checked that len equals both bins and
    // n_obs.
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
    // Groups hold one to eight slots, so only eight arrives here.
    default:
      return side_by_side<8, kValue>(slots, len, out, mb, sum);
  }
}

}  // namespace

MainBins main_bin_adjoints(const ModelChannel& ch, PassScratch& ps, const PositionMemo::View* ln_gamma,
                           std::size_t bin_at) {
  const std::size_t bins = ch.n_bins();
  ps.g.resize(bins);
  const std::size_t n_obs = std::min(bins, ch.observed.size());
  MainBins main_bins{ps.total.data(), ch.observed.data(), nullptr, nullptr, n_obs, bins};
  {
    const double* obs = ch.observed.data();
    double* g = ps.g.data();
    const double* t = ps.total.data();
    for (std::size_t j = 0; j < n_obs; ++j) {
      const double n = obs[j], raw = t[j];
      // The derivative of lambda - n ln(lambda): n = 3 at lambda = 2 gives 1 - 1.5 = -0.5.
      const double gj = n > 0.0 ? 1.0 - n / clamp_min(raw) : 1.0;
      // The test is on the raw total, because the clamped one would always pass; a NaN total also
      // gives 0.
      g[j] = raw >= kMinExpected ? gj : 0.0;
    }
    for (std::size_t j = n_obs; j < bins; ++j) g[j] = t[j] >= kMinExpected ? 1.0 : 0.0;
  }
  if (ln_gamma != nullptr) {
    // Both buffers grow together, so one size check covers them, and they never shrink.
    if (ps.ln_n.size() < bins) {
      ps.ln_n.resize(bins);
      ps.lg.resize(bins);
    }
    main_bin_terms(main_bins.t, main_bins.obs, n_obs, *ln_gamma, bin_at, ps.ln_n.data(), ps.lg.data());
    // Taken after the resize, which may have moved the buffers.
    main_bins.ln_n = ps.ln_n.data();
    main_bins.lg = ps.lg.data();
  }
  return main_bins;
}

void channel_sums(const std::vector<SumSlot>& slots, double* out, const MainBins* mb, double* sum) {
  bool value_done = mb == nullptr;
  std::size_t i = 0;
  while (i < slots.size()) {
    const std::size_t len = slots[i].len;
    // Only neighbouring slots of equal length are grouped: ten slots of 100 bins run as eight and
    // then two. Each slot keeps its own accumulator, so grouping does not alter its sum.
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
  // Reached when no group matched: there were no slots, their lengths differed from the channel's,
  // or the observed counts are fewer than the bins.
  if (!value_done) *sum = add_main_bins(*sum, *mb);
}

}  // namespace qx::model::detail
