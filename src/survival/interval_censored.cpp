// Likelihood terms of the interval-censored Weibull, log-normal and
// exponential models. Every probability that enters a logarithm is floored
// (log terms at -300, log-normal probabilities at 1e-300), and gradient terms
// of intervals with almost no probability mass are skipped, so tiny
// probabilities never fail.
#include "survival/interval_censored.hpp"

#include <cmath>
#include <limits>

#include "core/number_text.hpp"

namespace qx::survival {

using core::CoreError;
using core::CoreResult;

namespace {

// Log of a time at or before 0. Put through the Weibull hazard exp(k * (log t - log_lambda)) it
// gives 0 for a positive k, and through phi_cdf it also gives 0, so a lower bound of 0 means
// "nothing has failed yet".
constexpr double kNegInf = -std::numeric_limits<double>::infinity();

// max(a, lo) that gives lo for a NaN a.
inline double floor_at(double a, double lo) { return a > lo ? a : lo; }

std::string at_index(std::string_view what, std::size_t i) { return std::string(what) + std::to_string(i); }

// Each evaluation runs this first, because params[0] and params[1] are then read without a bounds
// check.
CoreResult<void> check_len(std::span<const double> params, std::size_t dim) {
  if (params.size() != dim) return core::fail(CoreError::validation("params length mismatch"));
  return {};
}

// Validation lets negative times through where the type ignores them, such as a left-censored
// time_lower of -1. They become -inf like 0, where std::log would give NaN.
std::vector<double> logs_of(const std::vector<double>& t) {
  std::vector<double> out(t.size());
  for (std::size_t i = 0; i < t.size(); ++i) out[i] = t[i] > 0.0 ? std::log(t[i]) : kNegInf;
  return out;
}

// Normal tail pieces of the log-normal model.
inline double tail_q(double a) { return 0.5 * std::erfc(a); }
// Taking the lower tail straight from erfc keeps its small values: z = -10 gives about 7.6e-24,
// where 1 - phi_sf(z) would round to 0.
inline double phi_cdf(double z) { return tail_q(z / -1.4142135623730951); }
// The upper tail has its own erfc call for the same reason: 1 - phi_cdf(z) is 0 once z passes
// about 8.3.
inline double phi_sf(double z) { return tail_q(z / 1.4142135623730951); }
inline double phi_pdf(double z) { return 0.3989422804014327 * std::exp(-z * z / 2.0); }

}  // namespace

CoreResult<CensorType> censor_type_from_str(std::string_view text) {
  if (text == "exact") return CensorType::Exact;
  if (text == "right") return CensorType::Right;
  if (text == "left") return CensorType::Left;
  if (text == "interval") return CensorType::Interval;
  return core::fail(CoreError::validation("unknown censoring type: '" + std::string(text) + "'"));
}

CoreResult<void> validate_interval_censored(std::span<const double> time_lower, std::span<const double> time_upper,
                                            std::span<const CensorType> censor_type) {
  if (time_lower.empty()) return core::fail(CoreError::validation("data must be non-empty"));
  // The loop indexes all three spans by the length of time_lower, so this has to come before it.
  if (time_upper.size() != time_lower.size() || censor_type.size() != time_lower.size()) {
    return core::fail(CoreError::validation("time_lower/time_upper/censor_type length mismatch"));
  }
  for (std::size_t i = 0; i < time_lower.size(); ++i) {
    const double lo = time_lower[i];
    const double hi = time_upper[i];
    // Both times must be finite even for a type that reads only one of them: a right-censored row
    // with an infinite time_upper fails here. Repeat time_lower there instead.
    if (!std::isfinite(lo) || !std::isfinite(hi)) {
      return core::fail(CoreError::validation(at_index("non-finite time at index ", i)));
    }
    switch (censor_type[i]) {
      case CensorType::Exact:
        // The Weibull and log-normal densities use the log of an exact time, which is -inf at 0.
        if (!(lo > 0.0))
          return core::fail(CoreError::validation(at_index("exact obs must have time > 0 at index ", i)));
        // An exact time is one time: two that differ are an interval slipped
        // into the wrong type, not a time to take at its lower end.
        if (hi != lo) {
          return core::fail(CoreError::validation(
              at_index("exact obs must have time_upper equal to time_lower at index ", i) + ", got time_lower " +
              core::format_shortest(lo) + " and time_upper " + core::format_shortest(hi)));
        }
        break;
      case CensorType::Right:
        if (!(lo >= 0.0)) {
          return core::fail(CoreError::validation(at_index("right-censored time must be >= 0 at index ", i)));
        }
        // The fit reads time_lower alone. A later time_upper reads as an
        // interval (R's Surv(type = "interval2") takes (l, u] so), slipped
        // into the wrong type; an equal or smaller one (0, say) stands for none.
        if (hi > lo) {
          return core::fail(CoreError::validation(
              at_index("right-censored obs must not have a time_upper after time_lower at index ", i) +
              ", got time_lower " + core::format_shortest(lo) + " and time_upper " + core::format_shortest(hi) +
              " (an event between two times is an \"interval\" row; repeat time_lower for a right-censored one)"));
        }
        break;
      case CensorType::Left:
        // No probability lies before time 0, so a left-censored row ending there could not have
        // happened under these models.
        if (!(hi > 0.0)) {
          return core::fail(CoreError::validation(at_index("left-censored time_upper must be > 0 at index ", i)));
        }
        // The fit reads time_upper alone. A time_lower above 0 and below it
        // reads as an interval (as in R), slipped into the wrong type; 0, a
        // negative time or time_upper itself stands for none.
        if (lo > 0.0 && lo != hi) {
          return core::fail(CoreError::validation(
              at_index("left-censored obs must have time_lower 0 or equal to time_upper at index ", i) +
              ", got time_lower " + core::format_shortest(lo) + " and time_upper " + core::format_shortest(hi) +
              " (an event between two times is an \"interval\" row)"));
        }
        break;
      case CensorType::Interval:
        // A lower end of 0 is allowed and makes the row equivalent to a left-censored one. Equal
        // ends are refused because an interval of no width has probability 0.
        if (!(lo >= 0.0 && lo < hi)) {
          return core::fail(
              CoreError::validation(at_index("interval obs requires 0 <= time_lower < time_upper at index ", i)));
        }
        break;
    }
  }
  return {};
}

CoreResult<IntervalCensoredData> IntervalCensoredData::create(std::vector<double> time_lower,
                                                              std::vector<double> time_upper,
                                                              std::vector<CensorType> censor_type) {
  // Validation views the vectors through spans, so it has to finish before they are moved into the
  // record.
  if (auto v = validate_interval_censored(time_lower, time_upper, censor_type); !v) return core::fail(v.error());
  // The two log vectors stay empty here. The Weibull and log-normal evaluations index them without
  // a check, so those models need a record from with_log_times.
  IntervalCensoredData d;
  d.time_lower = std::move(time_lower);
  d.time_upper = std::move(time_upper);
  d.censor_type = std::move(censor_type);
  return d;
}

CoreResult<IntervalCensoredData> IntervalCensoredData::with_log_times(std::vector<double> time_lower,
                                                                      std::vector<double> time_upper,
                                                                      std::vector<CensorType> censor_type) {
  auto d = create(std::move(time_lower), std::move(time_upper), std::move(censor_type));
  if (!d) return d;
  // The logs are read from the record because the arguments have been moved from by now. Taking
  // them once here spares every later evaluation a std::log per row.
  d->log_time_lower = logs_of(d->time_lower);
  d->log_time_upper = logs_of(d->time_upper);
  return d;
}

// ---------------------------------------------------------------- Weibull

CoreResult<double> IntervalCensoredWeibull::nll(std::span<const double> params) const {
  if (auto c = check_len(params, 2); !c) return core::fail(c.error());
  const double log_k = params[0];
  const double log_lambda = params[1];
  // With z = log t - log_lambda, the cumulative hazard (t / lambda)^k is exp(k * z), and the
  // survival is exp of its negative. All four cases below are built from these two.
  const double k = std::exp(log_k);
  double ll = 0.0;
  for (std::size_t i = 0; i < data_.size(); ++i) {
    switch (data_.censor_type[i]) {
      case CensorType::Exact: {
        const double z = data_.log_time_lower[i] - log_lambda;
        const double h = std::exp(k * z);
        // Log density at t. For k = 1, lambda = 2 and t = 2, z is 0 and h is 1, so the term is
        // -log 2 - 1 = -1.693, the log of 0.5 exp(-1).
        ll += log_k - log_lambda + (k - 1.0) * z - h;
        break;
      }
      case CensorType::Right: {
        // Survival at time 0 is 1, whose log adds nothing.
        if (data_.time_lower[i] == 0.0) break;
        const double z = data_.log_time_lower[i] - log_lambda;
        ll += -std::exp(k * z);
        break;
      }
      case CensorType::Left: {
        const double su = std::exp(-std::exp(k * (data_.log_time_upper[i] - log_lambda)));
        // Log of 1 - S(upper). When the hazard is so small that su rounds to 1, log1p gives -inf
        // and the floor turns it into -300, which keeps the sum finite.
        ll += floor_at(std::log1p(-su), -300.0);
        break;
      }
      case CensorType::Interval: {
        const double hu = std::exp(k * (data_.log_time_upper[i] - log_lambda));
        if (data_.time_lower[i] == 0.0) {
          ll += floor_at(std::log1p(-std::exp(-hu)), -300.0);
        } else {
          const double hl = std::exp(k * (data_.log_time_lower[i] - log_lambda));
          // Log of S(lower) - S(upper) with S(lower) factored out. For hl = 2 and hu = 3 this is
          // log(1 - exp(-1)) - 2 = -2.459, the log of 0.1353 - 0.0498. If both hazards overflow,
          // inf - inf is NaN and floor_at returns -300.
          ll += floor_at(std::log1p(-std::exp(hl - hu)) - hl, -300.0);
        }
        break;
      }
    }
  }
  return -ll;
}

CoreResult<std::vector<double>> IntervalCensoredWeibull::grad_nll(std::span<const double> params) const {
  if (auto c = check_len(params, 2); !c) return core::fail(c.error());
  const double log_lambda = params[1];
  const double k = std::exp(params[0]);
  // g0 and g1 collect the slopes of the log-likelihood in log_k and log_lambda, and the return
  // negates them to match nll. The hazard h has slope k * z * h in log_k and -k * h in log_lambda,
  // from which each case follows.
  double g0 = 0.0;
  double g1 = 0.0;
  for (std::size_t i = 0; i < data_.size(); ++i) {
    switch (data_.censor_type[i]) {
      case CensorType::Exact: {
        const double z = data_.log_time_lower[i] - log_lambda;
        const double h = std::exp(k * z);
        g0 += 1.0 + k * z - k * z * h;
        // Zero when h is 1, so a single exact time pulls lambda towards itself.
        g1 += k * (h - 1.0);
        break;
      }
      case CensorType::Right: {
        // This skip is needed here: z would be -inf and h 0, and their product is NaN, which would
        // spoil the whole sum.
        if (data_.time_lower[i] == 0.0) break;
        const double z = data_.log_time_lower[i] - log_lambda;
        const double h = std::exp(k * z);
        g0 += -k * z * h;
        g1 += k * h;
        break;
      }
      case CensorType::Left: {
        const double z = data_.log_time_upper[i] - log_lambda;
        const double h = std::exp(k * z);
        const double s = std::exp(-h);
        // r is S / (1 - S). For a tiny h, s rounds to 1 and the plain ratio would divide by 0, so
        // its limit 1 / h is used: at h = 1e-20, h * r is 1 and the terms become k * z and -k.
        const double r = s > 0.999999999999999 ? 1.0 / h : s / (1.0 - s);
        g0 += k * z * h * r;
        g1 += -k * h * r;
        break;
      }
      case CensorType::Interval: {
        const double zu = data_.log_time_upper[i] - log_lambda;
        const double hu = std::exp(k * zu);
        const double su = std::exp(-hu);
        // A lower end of 0 gets its own branch because zl * hl would be -inf times 0, which is
        // NaN. With S(0) = 1 just the upper end contributes.
        if (data_.time_lower[i] == 0.0) {
          const double mass = 1.0 - su;
          // If su rounds to 1 the mass is 0, and the row adds no slope. That agrees with nll,
          // whose term then sits at its constant floor.
          if (mass > 2e-131) {
            g0 += k * zu * hu * su / mass;
            g1 += -k * hu * su / mass;
          }
        } else {
          const double zl = data_.log_time_lower[i] - log_lambda;
          const double hl = std::exp(k * zl);
          const double sl = std::exp(-hl);
          const double mass = sl - su;
          if (mass > 2e-131) {
            // Slope of log(sl - su): the derivative of the mass divided by the mass. The survival
            // falls as its hazard rises, so the upper end enters g0 with a plus sign and the lower
            // end with a minus.
            g0 += k * (zu * hu * su - zl * hl * sl) / mass;
            g1 += k * (hl * sl - hu * su) / mass;
          }
        }
        break;
      }
    }
  }
  return std::vector<double>{-g0, -g1};
}

// ------------------------------------------------------------- log-normal

CoreResult<double> IntervalCensoredLogNormal::nll(std::span<const double> params) const {
  if (auto c = check_len(params, 2); !c) return core::fail(c.error());
  const double mu = params[0];
  const double sigma = std::exp(params[1]);
  double ll = 0.0;
  for (std::size_t i = 0; i < data_.size(); ++i) {
    switch (data_.censor_type[i]) {
      case CensorType::Exact: {
        // A sigma of 0 would divide by zero below. The model's bounds hold log_sigma within -10
        // and 10, where exp is finite and positive, so this fires just for parameters outside that
        // box.
        if (!(std::isfinite(sigma) && sigma > 0.0)) {
          return core::fail(CoreError::validation("sigma must be finite and > 0, got " + core::format_shortest(sigma)));
        }
        const double z = (data_.log_time_lower[i] - mu) / sigma;
        // Density of the time itself, not of its log: the last term is the change of variable. It
        // does not depend on the parameters, so it shifts nll without moving the optimum. The
        // constant is half the log of 2 pi.
        ll += -0.5 * z * z - std::log(sigma) - 0.9189385332046727 - data_.log_time_lower[i];
        break;
      }
      case CensorType::Right: {
        // S(0) = 1 exactly: a subject censored at time 0 carries no information.
        if (data_.time_lower[i] == 0.0) break;
        const double z = (data_.log_time_lower[i] - mu) / sigma;
        // The floor acts on the probability before the log, so the smallest value of this term is
        // log(1e-300), about -690.8, not the -300 of the Weibull terms.
        ll += std::log(floor_at(phi_sf(z), 1e-300));
        break;
      }
      case CensorType::Left: {
        const double z = (data_.log_time_upper[i] - mu) / sigma;
        ll += std::log(floor_at(phi_cdf(z), 1e-300));
        break;
      }
      case CensorType::Interval: {
        const double zu = (data_.log_time_upper[i] - mu) / sigma;
        // For a lower end of 0 this is -inf and phi_cdf gives 0, so the term equals the
        // left-censored one with no extra branch.
        const double zl = (data_.log_time_lower[i] - mu) / sigma;
        ll += std::log(floor_at(phi_cdf(zu) - phi_cdf(zl), 1e-300));
        break;
      }
    }
  }
  return -ll;
}

CoreResult<std::vector<double>> IntervalCensoredLogNormal::grad_nll(std::span<const double> params) const {
  if (auto c = check_len(params, 2); !c) return core::fail(c.error());
  const double mu = params[0];
  const double sigma = std::exp(params[1]);
  // Slopes in mu and log_sigma, negated on return. Every term rests on z changing by -1 / sigma
  // per unit of mu and by -z per unit of log_sigma. Sigma is not checked here; nll does that at
  // exact rows, and nll_and_grad calls nll first.
  double g0 = 0.0;
  double g1 = 0.0;
  for (std::size_t i = 0; i < data_.size(); ++i) {
    switch (data_.censor_type[i]) {
      case CensorType::Exact: {
        const double z = (data_.log_time_lower[i] - mu) / sigma;
        g0 += z / sigma;
        g1 += z * z - 1.0;
        break;
      }
      case CensorType::Right: {
        // At time 0, h would be 0 and z -inf, making h * z NaN.
        if (data_.time_lower[i] == 0.0) break;
        const double z = (data_.log_time_lower[i] - mu) / sigma;
        // Density over survival, with the same floor as in nll so that an underflowed tail does
        // not divide by zero. At z = 0 it is 0.3989 / 0.5 = 0.798.
        const double h = phi_pdf(z) / floor_at(phi_sf(z), 1e-300);
        g0 += h / sigma;
        g1 += h * z;
        break;
      }
      case CensorType::Left: {
        const double z = (data_.log_time_upper[i] - mu) / sigma;
        const double h = phi_pdf(z) / floor_at(phi_cdf(z), 1e-300);
        // The signs are opposite to the right-censored case: raising mu makes an early event less
        // likely.
        g0 += -h / sigma;
        g1 += -h * z;
        break;
      }
      case CensorType::Interval: {
        const double zu = (data_.log_time_upper[i] - mu) / sigma;
        const double pu = phi_pdf(zu);
        // Unlike nll, the gradient needs this branch, since zl * pl would be -inf times 0.
        if (data_.time_lower[i] == 0.0) {
          const double d = floor_at(phi_cdf(zu), 1e-300);
          g0 += -pu / (sigma * d);
          g1 += -zu * pu / d;
        } else {
          const double zl = (data_.log_time_lower[i] - mu) / sigma;
          const double pl = phi_pdf(zl);
          const double d = floor_at(phi_cdf(zu) - phi_cdf(zl), 1e-300);
          g0 += -(pu - pl) / (sigma * d);
          g1 += -(zu * pu - zl * pl) / d;
        }
        break;
      }
    }
  }
  return std::vector<double>{-g0, -g1};
}

// ------------------------------------------------------------ exponential

CoreResult<double> IntervalCensoredExponential::nll(std::span<const double> params) const {
  if (auto c = check_len(params, 1); !c) return core::fail(c.error());
  const double log_rate = params[0];
  const double rate = std::exp(log_rate);
  double ll = 0.0;
  for (std::size_t i = 0; i < data_.size(); ++i) {
    // Works on the raw times alone, so the empty logs of the plain form do no harm. A
    // right-censored time of 0 needs no skip either, as rate * 0 is 0.
    const double tl = data_.time_lower[i];
    const double tu = data_.time_upper[i];
    switch (data_.censor_type[i]) {
      case CensorType::Exact:
        ll += log_rate - rate * tl;
        break;
      case CensorType::Right:
        ll += -rate * tl;
        break;
      case CensorType::Left:
        ll += floor_at(std::log1p(-std::exp(-rate * tu)), -300.0);
        break;
      case CensorType::Interval:
        // The Weibull interval term with hazard rate * t. With tl = 0 it reduces to the
        // left-censored term.
        ll += floor_at(std::log1p(-std::exp(-rate * tu + rate * tl)) - rate * tl, -300.0);
        break;
    }
  }
  return -ll;
}

CoreResult<std::vector<double>> IntervalCensoredExponential::grad_nll(std::span<const double> params) const {
  if (auto c = check_len(params, 1); !c) return core::fail(c.error());
  const double rate = std::exp(params[0]);
  // The slope is taken in log_rate, in which rate * t is its own derivative. For two exact times 1
  // and 3 the sum is 2 - 4 * rate, which is zero at rate 0.5, events over total time.
  double g = 0.0;
  for (std::size_t i = 0; i < data_.size(); ++i) {
    const double tl = data_.time_lower[i];
    const double tu = data_.time_upper[i];
    switch (data_.censor_type[i]) {
      case CensorType::Exact:
        g += 1.0 - rate * tl;
        break;
      case CensorType::Right:
        g += -rate * tl;
        break;
      case CensorType::Left: {
        const double su = std::exp(-rate * tu);
        // The same small-hazard limit as in the Weibull gradient: rate * tu * r tends to 1 where 1
        // - su would round to 0.
        const double r = su > 0.999999999999999 ? 1.0 / (rate * tu) : su / (1.0 - su);
        g += rate * tu * r;
        break;
      }
      case CensorType::Interval: {
        const double su = std::exp(-rate * tu);
        const double sl = std::exp(-rate * tl);
        const double mass = sl - su;
        // One formula serves a lower end of 0 too, because tl * sl is then 0 and not NaN.
        if (mass > 2e-131) g += rate * (tu * su - tl * sl) / mass;
        break;
      }
    }
  }
  return std::vector<double>{-g};
}

}  // namespace qx::survival
