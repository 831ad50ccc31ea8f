// The working state of the specialised reverse pass (model/reverse_pass.cpp):
// per-thread buffers reused from pass to pass, the memo of values that only
// change with model constants, and the records of additions that wait for
// the end of their channel. Internal to the model.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/model_data.hpp"
#include "model/modifiers/modifiers.hpp"

namespace qx::model::detail {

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

// Channels of at least this many bins let sums wait (see the sweep).
inline constexpr std::size_t kDeferFromBins = 64;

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
  PositionMemo gamma_log_theta;  // per parameter: ln(theta) of the Gamma term
  PositionMemo gamma_ln_gamma;   // per parameter: ln Gamma(alpha) of the Gamma term
  std::vector<double> total, g, work, morph;
  std::vector<double> adj, adj_delta, adj_base;  // adj: per sample of the channel, its factor adjoints
  std::vector<double> ln_n, lg;                  // per main bin of the channel: ln(lambda) n, ln Gamma(n + 1)
  std::vector<std::uint8_t> pending;             // per parameter: target of a waiting addition
  std::vector<DeferredAdd> deferred;
  std::vector<SumSlot> slots;
  std::vector<double> slot_sums;
  std::vector<SampleInfo> samples;
  std::vector<int> uniform_before;     // per sample and modifier: factor uniform before it (not a
                                       // character type, whose stores may alias anything)
  std::vector<double> before_scalar;   // the uniform value before it
  std::vector<ScalarFactor> normsys;   // per sample and NormSys modifier: factor and derivative
};

// The calling thread's scratch.
PassScratch& pass_scratch();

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

}  // namespace qx::model::detail
