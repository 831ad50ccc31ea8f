// Value and gradient of the NLL in one specialised reverse pass, without a
// tape: the forward sweep keeps, per sample, base + delta, the final factor
// and the factor before each modifier; the reverse sweep then walks each
// sample's modifiers backwards, exactly as the backward sweep over the
// recorded nodes would, including the clamp rules (a count below 1e-10
// passes no derivative, exactly 1e-10 does). The value is the direct NLL's
// arithmetic. grad_nll_with_tape records the same function on the tape; the
// tests hold the two gradients together.
#include <algorithm>
#include <cmath>

#include "compute/histosys.hpp"
#include "translate/pyhf/model/constraint_terms.hpp"
#include "translate/pyhf/model/interpolation.hpp"
#include "translate/pyhf/model/message.hpp"
#include "translate/pyhf/model/model.hpp"
#include "translate/pyhf/model/modifiers/modifiers.hpp"
#include "translate/pyhf/model/reverse_pass.hpp"

namespace qx::translate::pyhf {

using detail::msg;

namespace {

// Buffers kept per thread and reused between calls, so a fit that calls this repeatedly need not
// allocate each time. Contents are left over from the last channel or call, so each buffer must be
// filled before it is read. A nested call on the same thread would overwrite them.
struct PassScratch {
  std::vector<double> total, g, work, morph;
  std::vector<double> adj_factor, adj_delta, adj_base;
  std::vector<std::size_t> sample_at;  // offset of each sample's block in `work`
};
PassScratch& pass_scratch() {
  thread_local PassScratch s;
  return s;
}

// Block of one sample in `work`: [bd: len][factor: len][before modifier k: len] x K
struct Block {
  // Holds delta alone while the modifiers are applied, then base + delta once the sample's forward
  // sweep ends.
  double* bd;
  double* factor;
  double* before;  // K arrays of len
};

// Derivative of one bin's HistoSys shift with respect to alpha. At a kink the code picks one side:
// Code0 at alpha = 0 takes hi - nom.
double histosys_dalpha(const ModelModifier::HistoSys& m, double alpha, double nom, double hi, double lo) {
  switch (m.interp) {
    case HistoSysInterp::Code0:
      return alpha >= 0.0 ? hi - nom : nom - lo;
    case HistoSysInterp::Code2: {
      // The slope of alpha squared inside [-1, 1], held at 2 or -2 outside, so it is continuous at
      // the edges. With nom 10, hi 12, lo 9 and alpha 0.5, dk is 1 and the result is 0.5 * 1 + 1.5
      // = 2.
      const double dk = alpha > 1.0 ? 2.0 : (alpha < -1.0 ? -2.0 : alpha + alpha);
      return ((hi + lo) * 0.5 - nom) * dk + (hi - lo) * 0.5;
    }
    case HistoSysInterp::Code4p: {
      if (alpha > 1.0) return hi - nom;
      if (alpha < -1.0) return nom - lo;
      const double u = hi - nom, d = nom - lo;
      const double a2 = alpha * alpha;
      // At alpha = 1 dp is 18 - 40 + 30 = 8, and 8 * 0.0625 = 0.5, so the sum below becomes u, the
      // slope used beyond 1. At -1 it becomes d in the same way.
      const double dp = alpha * (a2 * (a2 * 18.0 - 40.0) + 30.0);
      return (u + d) * 0.5 + (u - d) * 0.0625 * dp;
    }
  }
  return 0.0;
}

// Derivative of the same shift with respect to the nominal, hi and lo held fixed. It matters only
// for a morphed sample, whose nominal moves with a parameter. In Code4p's inner range u + d does
// not depend on nom and u - d falls by 2 per unit, which turns 0.0625 into -0.125.
double histosys_dnom(const ModelModifier::HistoSys& m, double alpha) {
  switch (m.interp) {
    case HistoSysInterp::Code0:
      return -alpha * (alpha >= 0.0 ? 1.0 : -1.0);
    case HistoSysInterp::Code2:
      return -compute::histosys_code2_k(alpha);
    case HistoSysInterp::Code4p:
      if (alpha > 1.0) return -alpha;
      if (alpha < -1.0) return alpha;
      return -0.125 * compute::histosys_code4p_poly(alpha);
  }
  return 0.0;
}

core::CoreError count_error(std::size_t expected, std::size_t got) {
  return core::CoreError::validation(msg("Parameter length mismatch: expected {}, got {}", expected, got));
}

}  // namespace

// Returns the NLL and overwrites grad with one entry per parameter. On a wrong parameter count
// grad is left as it was; after a later failure it may hold a partial sum and must not be used.
core::CoreResult<double> nll_and_grad_reverse(const HistFactoryModel& model, std::span<const double> params,
                                              std::vector<double>& grad) {
  const std::size_t np = model.dim();
  if (params.size() != np) return core::fail(count_error(np, params.size()));
  // Everything below adds to grad, because one parameter can act in several samples, channels and
  // constraint terms.
  grad.assign(np, 0.0);
  PassScratch& ps = pass_scratch();
  const auto& parameters = model.parameters();
  double sum = 0.0;

  for (const ModelChannel& ch : model.channels()) {
    const std::size_t bins = ch.n_bins();
    // Forward: every sample's block, and the channel total.
    std::size_t need = 0;
    ps.sample_at.clear();
    for (const ModelSample& s : ch.samples) {
      ps.sample_at.push_back(need);
      // Two arrays plus one per modifier: 3 bins and 2 modifiers take 12 doubles, so the next
      // sample starts at offset 12.
      need += s.nominal.size() * (2 + s.modifiers.size());
    }
    // Sized before any pointer into work is taken, since a resize may move the storage. It only
    // grows.
    if (ps.work.size() < need) ps.work.resize(need);
    ps.total.assign(bins, 0.0);
    for (std::size_t si = 0; si < ch.samples.size(); ++si) {
      const ModelSample& sample = ch.samples[si];
      const std::size_t len = sample.nominal.size();
      double* w = ps.work.data() + ps.sample_at[si];
      Block b{w, w + len, w + 2 * len};
      std::span<const double> base = sample.nominal;
      if (const auto* tm = detail::find_morphing(sample)) {
        if (auto r = detail::morph_base(*tm, len, params, ps.morph); !r) return core::fail(r.error());
        base = std::span<const double>(ps.morph.data(), len);
      }
      std::span<double> delta(b.bd, len), factor(b.factor, len);
      std::fill(delta.begin(), delta.end(), 0.0);
      std::fill(factor.begin(), factor.end(), 1.0);
      detail::SampleEval ev{params, parameters, base, delta, factor};
      for (std::size_t k = 0; k < sample.modifiers.size(); ++k) {
        // Saved before the modifier scales factor in place: the derivative by a modifier's
        // parameter needs the product of the factors that came before it.
        std::copy(factor.begin(), factor.end(), b.before + k * len);
        if (auto r = detail::apply_modifier(sample.modifiers[k], ev); !r) return core::fail(r.error());
      }
      // bd := base + delta (delta is no longer needed on its own).
      for (std::size_t i = 0; i < len; ++i) b.bd[i] = base[i] + b.bd[i];
      const std::size_t n = std::min(len, bins);
      for (std::size_t i = 0; i < n; ++i) ps.total[i] = b.bd[i] * b.factor[i] + ps.total[i];
    }
    // Skipped only after the forward sweep, so a bad modifier is still reported in a channel
    // outside the fit. Its shapesys auxiliary terms are still added further down.
    if (!ch.in_fit) continue;

    // Value and d NLL / d lambda.
    ps.g.assign(bins, 0.0);
    for (std::size_t j = 0; j < bins; ++j) {
      const double n = j < ch.observed.size() ? ch.observed[j] : 0.0;
      const double raw = ps.total[j];
      const double lam = detail::clamp_min(raw);
      sum = sum + lam;
      if (n > 0.0) sum = (sum - std::log(lam) * n) + detail::ln_gamma_count(n);
      // With 12 observed and 10 expected the slope is 1 - 12 / 10 = -0.2. A bin below the clamp
      // keeps the 0 assigned above, as its value no longer depends on the parameters.
      if (raw >= detail::kMinExpected) ps.g[j] = n > 0.0 ? 1.0 - n / lam : 1.0;
    }

    // Reverse, sample by sample.
    for (std::size_t si = 0; si < ch.samples.size(); ++si) {
      const ModelSample& sample = ch.samples[si];
      const std::size_t len = sample.nominal.size();
      const std::size_t n = std::min(len, bins);
      double* w = ps.work.data() + ps.sample_at[si];
      Block b{w, w + len, w + 2 * len};
      ps.adj_factor.assign(len, 0.0);
      ps.adj_delta.assign(len, 0.0);
      for (std::size_t i = 0; i < n; ++i) {
        // The expected count is bd * factor, so each one's adjoint is g times the other. Bins past
        // the channel's count stay 0.
        ps.adj_factor[i] = ps.g[i] * b.bd[i];
        ps.adj_delta[i] = ps.g[i] * b.factor[i];
      }
      const auto* tm = detail::find_morphing(sample);
      std::span<const double> base = sample.nominal;
      // The result can be dropped because the same call with the same inputs succeeded in the
      // forward sweep.
      if (tm) {
        // Recompute the morphed base (the buffer was reused by later samples).
        (void)detail::morph_base(*tm, len, params, ps.morph);
        base = std::span<const double>(ps.morph.data(), len);
        // Base and delta enter bd as a plain sum, so both start with the same adjoint; HistoSys
        // modifiers then add their dependence on the nominal.
        ps.adj_base = ps.adj_delta;
      }
      for (std::size_t k = sample.modifiers.size(); k-- > 0;) {
        const ModelModifier& mod = sample.modifiers[k];
        const double* before = b.before + k * len;
        // HistoSys adds to delta and leaves factor alone, so adj_factor passes through unchanged.
        // Bins without a template entry use the nominal.
        if (const auto* v = mod.get_if<ModelModifier::HistoSys>()) {
          const double alpha = params[v->param_index];
          double acc = 0.0;
          const double dnom = histosys_dnom(*v, alpha);
          for (std::size_t i = 0; i < n; ++i) {
            const double nom = base[i];
            const double hi = i < v->hi_data.size() ? v->hi_data[i] : nom;
            const double lo = i < v->lo_data.size() ? v->lo_data[i] : nom;
            acc = acc + ps.adj_delta[i] * histosys_dalpha(*v, alpha, nom, hi, lo);
            if (tm) ps.adj_base[i] = ps.adj_base[i] + ps.adj_delta[i] * dnom;
          }
          grad[v->param_index] += acc;
          continue;
        }
        const std::vector<std::size_t>* per_bin = nullptr;
        if (const auto* v = mod.get_if<ModelModifier::ShapeSys>()) per_bin = &v->param_indices;
        else if (const auto* v = mod.get_if<ModelModifier::ShapeFactor>()) per_bin = &v->param_indices;
        else if (const auto* v = mod.get_if<ModelModifier::StatError>()) per_bin = &v->param_indices;
        if (per_bin) {
          // The same range as in apply_per_bin, which rejects an out-of-range index. Later bins
          // were not scaled, so their adjoint stays as it is.
          const std::size_t m = std::min(per_bin->size(), len);
          for (std::size_t i = 0; i < m; ++i) {
            const std::size_t idx = (*per_bin)[i];
            // The gradient must be taken before the adjoint is scaled. With adjoint 2, before 1.5
            // and parameter 1.1, grad gains 3 and the adjoint passed to the earlier modifiers is
            // 2.2.
            grad[idx] += ps.adj_factor[i] * before[i];
            ps.adj_factor[i] = ps.adj_factor[i] * params[idx];
          }
          continue;
        }
        std::size_t idx = 0;
        // For NormFactor and Lumi the factor is the parameter itself, so df stays 1; NormSys
        // chains through alpha.
        double f = 0.0, df = 1.0;
        if (const auto* v = mod.get_if<ModelModifier::NormFactor>()) {
          idx = v->param_index;
          f = params[idx];
        } else if (const auto* v = mod.get_if<ModelModifier::Lumi>()) {
          idx = v->param_index;
          f = params[idx];
        } else if (const auto* v = mod.get_if<ModelModifier::NormSys>()) {
          idx = v->param_index;
          const ConstraintKind kind = idx < parameters.size() ? parameters[idx].constraint_kind : ConstraintKind{};
          const double alpha = normsys_alpha(params[idx], kind);
          f = normsys_factor(alpha, v->hi, v->lo, v->interp);
          df = normsys_factor_derivative(alpha, v->hi, v->lo, v->interp) * normsys_alpha_derivative(params[idx], kind);
        } else {
          continue;  // TemplateMorphing: handled with the base
        }
        double acc = 0.0;
        for (std::size_t i = 0; i < len; ++i) {
          acc = acc + ps.adj_factor[i] * before[i];
          ps.adj_factor[i] = ps.adj_factor[i] * f;
        }
        grad[idx] += acc * df;
      }
      if (tm) {
        // Runs after the modifier loop, when adj_base has collected every HistoSys contribution.
        const double t = params[tm->param_index];
        double acc = 0.0;
        for (std::size_t i = 0; i < n && i < tm->coefficients.size(); ++i) {
          // Derivative of the Horner polynomial at t.
          const auto& c = tm->coefficients[i];
          double s = 0.0, ds = 0.0;
          for (std::size_t j = c.size(); j-- > 0;) {
            // ds must be updated before s, as it needs the old s. For coefficients 1, 2, 3 and t =
            // 2 this ends with s = 17 and ds = 14.
            ds = ds * t + s;
            s = s * t + c[j];
          }
          acc = acc + ps.adj_base[i] * ds;
        }
        grad[tm->param_index] += acc;
      }
    }
  }

  // Auxiliary terms of every channel.
  for (const ModelChannel& ch : model.channels()) {
    for (const auto& aux : ch.shapesys_aux) {
      if (aux.sample_idx >= ch.samples.size()) continue;
      const auto& mods = ch.samples[aux.sample_idx].modifiers;
      if (aux.modifier_idx >= mods.size()) continue;
      const auto* sys = mods[aux.modifier_idx].get_if<ModelModifier::ShapeSys>();
      if (!sys) continue;
      const std::size_t m = std::min({aux.tau.size(), aux.observed.size(), sys->param_indices.size()});
      for (std::size_t j = 0; j < m; ++j) {
        const std::size_t k = sys->param_indices[j];
        // Checked again here because the forward sweep ignores entries beyond the sample length,
        // while m does not depend on that length.
        if (k >= params.size()) {
          return core::fail(core::CoreError::validation(
              msg("ShapeSys gamma index out of range in aux constraint (tape): idx={} len={}", k, params.size())));
        }
        const double raw = aux.tau[j] * params[k];
        const double a = detail::clamp_min(raw);
        const double o = aux.observed[j];
        sum = sum + a;
        if (o > 0.0) sum = (sum - std::log(a) * o) + detail::ln_gamma_count(o);
        // With tau and observed both 100, gamma 1 gives slope 0 and gamma 1.1 gives 100 * (1 - 100
        // / 110), about 9.09.
        if (raw >= detail::kMinExpected) grad[k] += aux.tau[j] * (o > 0.0 ? 1.0 - o / a : 1.0);
      }
    }
  }

  // Constraints are added once per parameter, however many modifiers share it.
  for (std::size_t i = 0; i < np; ++i) {
    const ModelParameter& par = parameters[i];
    if (detail::gamma_term_applies(par)) {
      const double r = par.constraint_kind.rel_uncertainty;
      // This choice puts the minimum at 1: for r = 0.1, k is 100 and the slope at 1 is 100 - 100 /
      // 1 = 0.
      const double k = 1.0 / (r * r), alpha = k + 1.0, theta = 1.0 / k;
      const double x = detail::clamp_min(params[i]);
      sum = sum + (((1.0 / theta) * x - std::log(x) * (alpha - 1.0)) +
                   (std::log(theta) * alpha + detail::ln_gamma(alpha)));
      if (params[i] >= detail::kMinExpected) grad[i] += 1.0 / theta - (alpha - 1.0) / x;
    } else if (detail::gaussian_term_applies(par)) {
      // Both optionals are read unchecked, so gaussian_term_applies must hold only when both are
      // set.
      const double sigma = *par.constraint_sigma;
      const double z = (1.0 / sigma) * (params[i] - *par.constraint_center);
      sum = (sum + (z * 0.5) * z) + (std::log(sigma) + detail::kLnSqrt2Pi);
      // With center 1, sigma 0.1 and value 1.2, z is 2 and the slope is 20.
      grad[i] += z * (1.0 / sigma);
    }
  }
  return sum;
}

}  // namespace qx::translate::pyhf
