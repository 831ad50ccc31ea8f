// Hazard-ratio bootstrap: resampling and jackknife phases on the worker pool,
// then one interval per coefficient.
#include "survival/churn/bootstrap_hr.hpp"

#include <chrono>
#include <cmath>
#include <limits>

#include "core/number_text.hpp"
#include "core/parallel.hpp"
#include "core/rng/chacha.hpp"
#include "core/rng/seeds.hpp"
#include "core/rng/uniform.hpp"
#include "core/progress.hpp"
#include "inference/bootstrap_ci.hpp"
#include "survival/churn/risk_model.hpp"
#include "survival/cox_information.hpp"
#include "survival/cox_ph.hpp"

namespace qx::survival::churn {

using core::CoreError;
using core::CoreResult;

namespace {

// A uniform index in [0, n) by the widening multiply on 32-bit outputs (with
// at most one extra output), or on 64-bit outputs for n >= 2^32.
std::uint64_t uniform_row(core::rng::ChaCha12& rng, std::uint64_t n) {
  // The 32-bit product below needs n to fit in 32 bits, so larger ranges use the 64-bit generator
  // path.
  if (n >= (std::uint64_t{1} << 32)) return core::rng::uniform_index(rng, n);
  // The high half of the product is the candidate index and the low half is the fraction that
  // decides whether a correction may be due. As the draw is below 2^32, the index is below n.
  const std::uint64_t m = static_cast<std::uint64_t>(rng.next_u32()) * n;
  std::uint64_t result = m >> 32;
  const auto lo = static_cast<std::uint32_t>(m);
  // This is 2^32 - n in wrapped arithmetic. The correction drawn below is at most n - 1, so it can
  // carry out of the low half only when `lo` exceeds this limit. For n = 3 only the two largest
  // values of `lo` call for a second draw.
  const auto limit = static_cast<std::uint32_t>(0u - static_cast<std::uint32_t>(n));
  if (lo > limit) {
    const auto extra = static_cast<std::uint32_t>((static_cast<std::uint64_t>(rng.next_u32()) * n) >> 32);
    // An unsigned sum smaller than one of its terms has wrapped, which is the carry to add to the
    // index.
    if (static_cast<std::uint32_t>(lo + extra) < lo) result += 1;
  }
  return result;
}

using Outcome = std::optional<std::vector<double>>;

// The data are held by span and reference, not copied, so an Inputs must not outlive the arguments
// of bootstrap_hazard_ratios. The workers share one instance and only read it.
struct Inputs {
  std::span<const double> times;
  const std::vector<bool>& events;
  std::span<const std::vector<double>> covariates;
  std::span<const std::string> names;
  double conf_level;
};

// Fits the model to the given rows. A row index that occurs several times is entered as that many
// customers, which is how a resample with replacement gets its weights. A failed fit becomes an
// empty outcome, so one bad resample does not end the run.
Outcome refit(const Inputs& in, const std::vector<std::size_t>& rows) {
  std::vector<double> t;
  std::vector<bool> e;
  std::vector<std::vector<double>> x;
  t.reserve(rows.size());
  e.reserve(rows.size());
  x.reserve(rows.size());
  for (std::size_t r : rows) {
    t.push_back(in.times[r]);
    e.push_back(in.events[r]);
    x.push_back(in.covariates[r]);
  }
  auto fit = churn_risk_model_quiet(t, e, x, in.names, in.conf_level);
  if (!fit) return std::nullopt;
  return std::move(fit->hazard_ratios);
}

// The fit without row `left_out` approximated by one Newton step of its
// partial likelihood from the whole-data coefficients `beta` (NaN for a
// covariate left out of that fit, which takes no part): the exact score and
// information of the reduced data at beta. Leave-one-out changes are small,
// so the step lands within a few per cent of the refit even for the most
// influential rows, where the first-order dfbeta residuals do not.
Outcome one_step_refit(const Inputs& in, std::span<const double> beta, std::size_t left_out) {
  // `cols` maps the compact columns of the reduced model back to the original coefficients. With
  // beta = {0.2, NaN, -0.1} it is {0, 2} and `start` is {0.2, -0.1}; the result then has NaN at
  // index 1.
  std::vector<std::size_t> cols;
  std::vector<double> start;
  for (std::size_t j = 0; j < beta.size(); ++j) {
    // NaN must be tested before finiteness: it is not finite either, and would otherwise discard
    // the whole estimate instead of just its column.
    if (std::isnan(beta[j])) continue;
    // An infinite coefficient has no neighbourhood to step in.
    if (!std::isfinite(beta[j])) return std::nullopt;
    cols.push_back(j);
    start.push_back(beta[j]);
  }
  if (cols.empty()) return std::nullopt;
  const std::size_t n = in.times.size();
  std::vector<double> t;
  std::vector<bool> e;
  std::vector<std::vector<double>> x;
  t.reserve(n - 1);
  e.reserve(n - 1);
  x.reserve(n - 1);
  for (std::size_t r = 0; r < n; ++r) {
    if (r == left_out) continue;
    t.push_back(in.times[r]);
    e.push_back(in.events[r]);
    std::vector<double> row;
    row.reserve(cols.size());
    for (std::size_t j : cols) row.push_back(in.covariates[r][j]);
    x.push_back(std::move(row));
  }
  auto model = survival::CoxPhModel::create(std::move(t), std::move(e), std::move(x), survival::CoxTies::Efron);
  if (!model) return std::nullopt;
  const auto step = survival::cox_newton_step(*model, start);
  if (!step) return std::nullopt;
  std::vector<double> hr(beta.size(), std::numeric_limits<double>::quiet_NaN());
  // The step is added on the log scale and the exponential turns the sum into a hazard ratio, the
  // same scale refit returns, so both kinds of jackknife outcome can be read alike later.
  for (std::size_t k = 0; k < cols.size(); ++k) hr[cols[k]] = std::exp(start[k] + step->step[k]);
  return hr;
}

}  // namespace

std::vector<std::size_t> bootstrap_resample_indices(std::size_t n, std::uint64_t seed, std::uint64_t b) {
  // Each resample has its own generator, seeded from `seed` and `b` alone, so its rows do not
  // depend on which worker draws them or when.
  core::rng::ChaCha12 rng(core::rng::bootstrap_resample_seed(seed, b));
  std::vector<std::size_t> rows(n);
  for (std::size_t k = 0; k < n; ++k) rows[k] = static_cast<std::size_t>(uniform_row(rng, n));
  return rows;
}

CoreResult<BootstrapHrResult> bootstrap_hazard_ratios(std::span<const double> times, const std::vector<bool>& events,
                                                      std::span<const std::vector<double>> covariates,
                                                      std::span<const std::string> covariate_names,
                                                      std::uint64_t n_bootstrap, std::uint64_t seed, double conf_level,
                                                      BootstrapCiMethod ci_method, std::uint64_t n_jackknife) {
  const std::size_t n = times.size();
  if (n == 0) return core::fail(CoreError::validation("times must be non-empty"));
  // The condition is written as a negated conjunction so that NaN, which fails every comparison,
  // is rejected too.
  if (!(std::isfinite(conf_level) && conf_level > 0.0 && conf_level < 1.0)) {
    return core::fail(CoreError::validation("conf_level must be in (0,1), got " + core::format_shortest(conf_level)));
  }
  if (n_bootstrap < 2) {
    return core::fail(
        CoreError::validation("n_bootstrap must be >= 2 for CI estimation, got " + std::to_string(n_bootstrap)));
  }
  // The emptiness test must come first, since front() on an empty span is undefined.
  if (covariates.empty() || covariates.front().empty()) {
    return core::fail(CoreError::validation("covariates must have at least 1 column"));
  }
  // The whole-data fit has to succeed before any resampling: it supplies the point estimates, the
  // start of the one-step fits and the centre of the BCa interval.
  auto point = churn_risk_model(times, events, covariates, covariate_names, conf_level);
  if (!point) return core::fail(point.error());
  const std::size_t p = covariates.front().size();
  const Inputs inputs{times, events, covariates, covariate_names, conf_level};

  BootstrapHrResult out;
  out.covariate_names.assign(covariate_names.begin(), covariate_names.end());
  out.hr_point = point->hazard_ratios;
  out.n_bootstrap = n_bootstrap;
  out.ci_method_requested = ci_method;

  const auto start = std::chrono::steady_clock::now();
  const std::vector<Outcome> resamples =
      core::parallel_map<Outcome>(static_cast<std::size_t>(n_bootstrap),
                                  [&](std::size_t b) {
                                    Outcome o = refit(inputs, bootstrap_resample_indices(n, seed, b));
                                    core::progress::step(core::progress::Unit::bootstrap);
                                    return o;
                                  });
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  // Whole seconds and the remainder are converted separately: 2500000000 ns gives 2 + 0.5 s.
  out.elapsed_s = static_cast<double>(ns / 1000000000) + static_cast<double>(ns % 1000000000) / 1e9;

  // These pointers refer to vectors inside `resamples`, which is const and lives to the end of the
  // function, so nothing is copied.
  std::vector<const std::vector<double>*> kept;
  for (const auto& r : resamples) {
    if (r) kept.push_back(&*r);
  }
  out.n_converged = kept.size();
  if (kept.size() < 2) return core::fail(CoreError::computation("Fewer than 2 bootstrap resamples converged"));

  // The acceleration is a skewness over every customer: the jackknife
  // leaves each one out in turn. Leaving out only a subset and reading it as
  // the whole would inflate it by sqrt(n / k) and make it depend on the
  // subset drawn, so with fewer refits than rows every row is left out with
  // a one-step fit instead.
  std::vector<Outcome> jackknife;
  if (ci_method == BootstrapCiMethod::Bca) {
    // The size asked for decides the method. With n_jackknife = 0, 150 customers give k = 150 and
    // full refits, while 1000 customers give k = 200 and one-step fits of all 1000.
    const std::size_t k = n_jackknife > 0 ? std::min<std::size_t>(n, n_jackknife) : std::min<std::size_t>(n, 200);
    out.n_jackknife_requested = k;
    out.n_jackknife_attempted = n;
    if (k >= n) {
      out.acceleration_method = AccelerationMethod::Jackknife;
      jackknife = core::parallel_map<Outcome>(n, [&](std::size_t u) {
        std::vector<std::size_t> rows;
        rows.reserve(n - 1);
        for (std::size_t r = 0; r < n; ++r) {
          if (r != u) rows.push_back(r);
        }
        return refit(inputs, rows);
      });
    } else {
      out.acceleration_method = AccelerationMethod::OneStep;
      std::vector<double> beta(p);
      // Back to the log scale, where the Newton step works. A NaN ratio stays NaN and is skipped
      // there; a ratio of 0 becomes minus infinity, which leaves every one-step outcome empty and
      // leads to the percentile fallback below.
      for (std::size_t j = 0; j < p; ++j) beta[j] = std::log(out.hr_point[j]);
      jackknife = core::parallel_map<Outcome>(n, [&](std::size_t u) { return one_step_refit(inputs, beta, u); });
    }
  }

  const double alpha_low = (1.0 - conf_level) * 0.5;
  for (std::size_t i = 0; i < p; ++i) {
    // This case must be handled before the samples are counted, because too few samples fail the
    // whole call. The branch still appends to all four per-coefficient vectors, so index i means
    // the same coefficient in each.
    if (i < out.hr_point.size() && std::isnan(out.hr_point[i])) {
      // Left out of the point fit (its covariate adds nothing to the
      // others): no hazard ratio, so no interval either.
      HrCiDiagnostics diag;
      diag.requested_method = ci_method;
      diag.alpha_low = alpha_low;
      diag.alpha_high = 1.0 - alpha_low;
      diag.fallback_reason = "the coefficient cannot be estimated from the data and has no hazard ratio";
      out.hr_ci_lower.push_back(std::numeric_limits<double>::quiet_NaN());
      out.hr_ci_upper.push_back(std::numeric_limits<double>::quiet_NaN());
      // The effective method keeps its default, Percentile, although no interval was formed; the
      // NaN bounds and the reason tell the two apart.
      out.ci_method.push_back(diag.effective_method);
      out.ci_diagnostics.push_back(std::move(diag));
      continue;
    }
    std::vector<double> samples;
    for (const auto* hr : kept) {
      if (i < hr->size()) {
        const double v = (*hr)[i];
        // A converged resample can still lack a usable ratio for one coefficient, so the samples
        // are filtered per coefficient. Positive values are required because BCa takes their
        // logarithms.
        if (std::isfinite(v) && v > 0.0) samples.push_back(v);
      }
    }
    // One coefficient with too few samples ends the call with an error, and the intervals already
    // formed for the others are not returned.
    if (samples.size() < 2) {
      return core::fail(CoreError::computation(
          "Fewer than 2 finite positive bootstrap HR samples for coefficient index " + std::to_string(i)));
    }
    // The percentile interval is formed first in either case. `lo` and `hi` keep it unless BCa
    // succeeds, so each fallback below only has to record its reason.
    auto pct = inference::percentile_interval(samples, conf_level);
    if (!pct) return core::fail(pct.error());
    double lo = pct->first;
    double hi = pct->second;

    HrCiDiagnostics diag;
    diag.requested_method = ci_method;
    diag.effective_method = BootstrapCiMethod::Percentile;
    diag.alpha_low = alpha_low;
    diag.alpha_high = 1.0 - alpha_low;
    diag.n_bootstrap = samples.size();
    if (ci_method == BootstrapCiMethod::Bca) {
      const double hr_point = out.hr_point[i];
      if (!(std::isfinite(hr_point) && hr_point > 0.0)) {
        diag.fallback_reason = "point hazard ratio is non-finite or non-positive";
      } else {
        // The point estimate, resamples and jackknife values all go to BCa as logarithms; mixing
        // scales would distort its bias and acceleration terms.
        std::vector<double> log_samples;
        log_samples.reserve(samples.size());
        for (double v : samples) log_samples.push_back(std::log(v));
        std::vector<double> jk;
        for (const auto& o : jackknife) {
          // Empty outcomes and unusable ratios are dropped, so `n_jackknife` in the diagnostics
          // can be smaller than the number attempted.
          if (o && o->size() > i && std::isfinite((*o)[i]) && (*o)[i] > 0.0) jk.push_back(std::log((*o)[i]));
        }
        diag.n_jackknife = jk.size();
        if (jk.size() < 3) {
          diag.fallback_reason =
              "insufficient jackknife convergence for BCa (need >=3, got " + std::to_string(jk.size()) + ")";
        } else if (auto bca = inference::bca_interval(std::log(hr_point), log_samples, jk, conf_level)) {
          // The exponential is increasing, so the bounds on the log scale map directly to bounds
          // on the hazard ratio.
          lo = std::exp(bca->lower);
          hi = std::exp(bca->upper);
          diag.effective_method = BootstrapCiMethod::Bca;
          diag.z0 = bca->z0;
          diag.acceleration = bca->acceleration;
          diag.alpha_low_adj = bca->alpha_low_adj;
          diag.alpha_high_adj = bca->alpha_high_adj;
        } else {
          // `bca` is declared in the condition above and is still in scope in this branch, where
          // it holds the error.
          diag.fallback_reason = bca.error().to_string();
        }
      }
    }
    // Taking the minimum and maximum keeps the lower bound from exceeding the upper one whichever
    // method supplied them.
    out.hr_ci_lower.push_back(std::min(lo, hi));
    out.hr_ci_upper.push_back(std::max(lo, hi));
    out.ci_method.push_back(diag.effective_method);
    out.ci_diagnostics.push_back(std::move(diag));
  }
  return out;
}

}  // namespace qx::survival::churn
