// Recording of the expected data and the NLL on the reverse-mode tape, and
// the gradient entry points. The recorded arithmetic is the direct NLL's,
// with parameter-free steps folded into constants (TapeValue), so the
// backward sweep differentiates exactly the function the value paths give.
#include <algorithm>
#include <cmath>
#include "core/format_message.hpp"

#include "ad/tape.hpp"
#include "model/constraint_terms.hpp"
#include "model/model.hpp"
#include "model/modifiers/modifiers.hpp"
#include "model/reverse_pass.hpp"
#include "model/shapesys_aux.hpp"

namespace qx::model {

using detail::TapeOps;
using detail::TapeValue;

namespace {

// Records the expected counts and the NLL as nodes on a reverse-mode tape and reads the gradient
// back. record_expected fills the scratch list with one value per bin; record_nll_value runs it
// first, then sums the Poisson, auxiliary and constraint terms; gradient_on creates the inputs,
// records, sweeps backward and collects the adjoints. The record_ methods append to the caller's
// tape, while the _with_tape ones clear it first. grad_nll and nll_and_grad use
// nll_and_grad_reverse instead of recording here.
core::CoreError param_count_error(std::size_t expected, std::size_t got) {
  return core::CoreError::validation(
      core::format_message("Parameter length mismatch: expected {}, got {}", expected, got));
}

// Per-thread working lists of the recording, reused across calls so that a
// reused tape allocates nothing once warmed up.
struct RecordScratch {
  // expected covers all channels of one recording; the other value lists are rewritten per channel
  // or sample. inputs holds tape node indices, not parameter values.
  std::vector<TapeValue> expected, total, base, delta, factor;
  std::vector<std::size_t> inputs;
};
RecordScratch& scratch() {
  // Recordings on one thread share this instance, so a second one started before the first has
  // read expected would overwrite it.
  thread_local RecordScratch s;
  return s;
}

core::CoreResult<void> record_expected(const HistFactoryModel& model, TapeOps& ops, std::span<const std::size_t> inputs,
                                       RecordScratch& rs) {
  if (inputs.size() != model.dim()) return core::fail(param_count_error(model.dim(), inputs.size()));
  rs.expected.clear();
  for (const ModelChannel& ch : model.channels()) {
    const std::size_t bins = ch.n_bins();
    rs.total.assign(bins, TapeValue::constant(0.0));
    for (const ModelSample& sample : ch.samples) {
      const std::size_t len = sample.nominal.size();
      if (const auto* tm = detail::find_morphing(sample)) {
        if (auto r = detail::record_morph_base(*tm, len, ops, inputs, rs.base); !r) return r;
      } else {
        rs.base.resize(len);
        for (std::size_t i = 0; i < len; ++i) rs.base[i] = TapeValue::constant(sample.nominal[i]);
      }
      // Starting from 0 and 1 lets a bin that no modifier touches pass its base through unchanged.
      rs.delta.assign(len, TapeValue::constant(0.0));
      rs.factor.assign(len, TapeValue::constant(1.0));
      detail::SampleRecord s{ops, inputs, model.parameters(), rs.base, rs.delta, rs.factor};
      for (const ModelModifier& m : sample.modifiers)
        if (auto r = detail::record_modifier(m, s); !r) return r;
      const std::size_t n = std::min(len, bins);
      for (std::size_t i = 0; i < n; ++i) {
        const TapeValue y = ops.mul(ops.add(rs.base[i], rs.delta[i]), rs.factor[i]);
        TapeValue& t = rs.total[i];
        // A total still at constant 0 is replaced by the contribution, so no addition to zero is
        // recorded for the first sample.
        t = (t.is_const() && t.value == 0.0) ? y : ops.add(t, y);
      }
    }
    rs.expected.insert(rs.expected.end(), rs.total.begin(), rs.total.end());
  }
  return {};
}

core::CoreResult<TapeValue> record_nll_value(const HistFactoryModel& model, TapeOps& ops,
                                             std::span<const std::size_t> inputs, RecordScratch& rs) {
  if (inputs.size() != model.dim()) return core::fail(param_count_error(model.dim(), inputs.size()));
  // Must come before the Poisson loop, which reads rs.expected by position.
  if (auto r = record_expected(model, ops, inputs, rs); !r) return core::fail(r.error());
  // One Const node for the clamp, shared by every Max.
  const TapeValue floor = ops.wrap(ops.tape().constant(detail::kMinExpected));
  TapeValue acc = TapeValue::constant(0.0);
  auto accumulate = [&](TapeValue term) { acc = (acc.is_const() && acc.value == 0.0) ? term : ops.add(acc, term); };
  auto poisson = [&](TapeValue lam, double n) {
    // For n = 0 the other two parts vanish, as ln Gamma(1) is 0, and lam alone remains. For n = 3
    // the term is lam - 3 ln(lam) + ln 6.
    if (n > 0.0) {
      return ops.add(ops.sub(lam, ops.mul(TapeValue::constant(n), ops.ln(lam))),
                     TapeValue::constant(detail::ln_gamma_count(n)));
    }
    return lam;
  };
  std::size_t p = 0;
  for (const ModelChannel& ch : model.channels()) {
    const std::size_t bins = ch.n_bins();
    if (ch.in_fit) {
      for (std::size_t j = 0; j < bins; ++j, ++p) {
        if (p >= rs.expected.size()) {
          return core::fail(core::CoreError::validation(
              core::format_message("expected_data length mismatch on tape: bin_idx={} len={}", p, rs.expected.size())));
        }
        // A bin beyond the end of the observed list counts as 0 observed events.
        const double n = j < ch.observed.size() ? ch.observed[j] : 0.0;
        // The clamp keeps the logarithm finite when an expected count is zero or negative.
        accumulate(poisson(ops.max(rs.expected[p], floor), n));
      }
    } else {
      // expected also holds the channels outside the fit, so p must step over them: if a 3-bin
      // channel is left out, the next one starts at p = 3.
      p += bins;
    }
  }
  // Auxiliary terms of every channel, as in the value paths.
  auto aux = for_each_shapesys_aux_term(model.channels(), [&](const ShapeSysAuxTerm& t) -> core::CoreResult<void> {
    const std::size_t k = t.param_index;
    if (k >= inputs.size()) return core::fail(shapesys_aux_index_error(k, inputs.size(), true));
    // The expected auxiliary count is the parameter times tau: 1.1 with tau 100 gives 110, which
    // is then compared with t.observed like a bin.
    const TapeValue a = ops.max(ops.mul(ops.wrap(inputs[k]), TapeValue::constant(t.tau)), floor);
    accumulate(poisson(a, t.observed));
    return {};
  });
  if (!aux) return core::fail(std::move(aux.error()));
  const auto& ps = model.parameters();
  for (std::size_t i = 0; i < ps.size(); ++i) {
    const ModelParameter& par = ps[i];
    // At most one flag is set: a Gamma kind takes the first for r > 0 and can take only the second
    // otherwise.
    const bool gamma = detail::gamma_term_applies(par), gauss = detail::gaussian_term_applies(par);
    if (!gamma && !gauss) continue;
    if (i >= inputs.size()) {
      return core::fail(core::CoreError::validation(
          core::format_message("Constrained parameter index out of range (tape): idx={} len={}", i, inputs.size())));
    }
    const TapeValue x = ops.wrap(inputs[i]);
    if (gamma) {
      const detail::GammaShape g = detail::gamma_shape(par);
      const TapeValue xc = ops.max(x, floor);
      // With r = 0.1 and centre 1 the rate is 100 and alpha 101, so the part that depends on x is
      // 100 x - 100 ln x, smallest at x = 1.
      const TapeValue term = ops.add(
          ops.sub(ops.mul(xc, TapeValue::constant(g.rate)), ops.mul(TapeValue::constant(g.alpha - 1.0), ops.ln(xc))),
          TapeValue::constant(detail::ln_gamma(g.alpha) + g.alpha * std::log(g.theta)));
      accumulate(term);
    } else {
      const double sigma = *par.constraint_sigma;
      // The pull: x = 1.2 with centre 1 and sigma 0.1 gives z = 2, and the line below adds 2 to
      // the NLL.
      const TapeValue z =
          ops.mul(ops.sub(x, TapeValue::constant(*par.constraint_center)), TapeValue::constant(1.0 / sigma));
      accumulate(ops.mul(TapeValue::constant(0.5), ops.mul(z, z)));
      // This part shifts the value but not the gradient; it keeps the recorded NLL equal to the
      // value paths.
      accumulate(TapeValue::constant(std::log(sigma) + detail::kLnSqrt2Pi));
    }
  }
  return acc;
}

core::CoreResult<double> gradient_on(const HistFactoryModel& model, std::span<const double> params, ad::Tape& tape,
                                     std::vector<double>& grad) {
  if (params.size() != model.dim()) return core::fail(param_count_error(model.dim(), params.size()));
  RecordScratch& rs = scratch();
  rs.inputs.resize(params.size());
  // The inputs come first because every recorded term refers to their node indices.
  for (std::size_t i = 0; i < params.size(); ++i) rs.inputs[i] = tape.input(params[i]);
  TapeOps ops(tape);
  auto out = record_nll_value(model, ops, rs.inputs, rs);
  if (!out) return core::fail(out.error());
  // The result may be a folded constant; node gives it an index, so the backward sweep has a place
  // to start.
  const std::size_t out_node = ops.node(*out);
  tape.backward(out_node);
  // grad is touched only after the recording has succeeded, and the adjoints are valid only once
  // backward has run.
  grad.resize(params.size());
  for (std::size_t i = 0; i < params.size(); ++i) grad[i] = tape.adjoint(rs.inputs[i]);
  return tape.value(out_node);
}

}  // namespace

core::CoreResult<std::vector<std::size_t>> HistFactoryModel::record_expected_data(
    ad::Tape& tape, std::span<const std::size_t> inputs) const {
  TapeOps ops(tape);
  RecordScratch& rs = scratch();
  if (auto r = record_expected(*this, ops, inputs, rs); !r) return core::fail(r.error());
  std::vector<std::size_t> out;
  out.reserve(rs.expected.size());
  // Bins that stayed constant get a node too, so the list has one index per bin of every channel,
  // in model order.
  for (const TapeValue& v : rs.expected) out.push_back(ops.node(v));
  return out;
}

core::CoreResult<std::size_t> HistFactoryModel::record_nll(ad::Tape& tape, std::span<const std::size_t> inputs) const {
  TapeOps ops(tape);
  auto v = record_nll_value(*this, ops, inputs, scratch());
  if (!v) return core::fail(v.error());
  return ops.node(*v);
}

core::CoreResult<std::vector<double>> HistFactoryModel::grad_nll_with_tape(std::span<const double> params,
                                                                           ad::Tape& tape) const {
  // Node indices the caller kept from an earlier recording on this tape no longer apply after
  // this.
  tape.clear();
  std::vector<double> grad;
  auto r = gradient_on(*this, params, tape, grad);
  if (!r) return core::fail(r.error());
  return grad;
}

core::CoreResult<std::vector<double>> HistFactoryModel::grad_nll(std::span<const double> params) const {
  std::vector<double> grad;
  // Only the error state of v is used; the value itself is dropped.
  auto v = nll_and_grad_reverse(*this, params, grad, false);
  if (!v) return core::fail(v.error());
  return grad;
}

core::CoreResult<std::pair<double, std::vector<double>>> HistFactoryModel::nll_and_grad_with_tape(
    std::span<const double> params, ad::Tape& tape) const {
  tape.clear();
  std::vector<double> grad;
  auto v = gradient_on(*this, params, tape, grad);
  if (!v) return core::fail(v.error());
  return std::pair<double, std::vector<double>>{*v, std::move(grad)};
}

core::CoreResult<std::pair<double, std::vector<double>>> HistFactoryModel::nll_and_grad(
    std::span<const double> params) const {
  std::vector<double> grad;
  auto v = nll_and_grad_reverse(*this, params, grad);
  if (!v) return core::fail(v.error());
  return std::pair<double, std::vector<double>>{*v, std::move(grad)};
}

}  // namespace qx::model
