// The Chebyshev-series density.
#include "unbinned/pdf/chebyshev.hpp"

#include <cmath>

#include "core/format_message.hpp"
#include "unbinned/pdf/common.hpp"

namespace qx::unbinned::pdf {

using core::CoreError;
using core::CoreResult;
using core::fail;
using core::format_message;
using namespace detail;

namespace {

// Tied to the literal 0.0078125 = 1/128 in chebyshev_guardrail; the two must change together or
// the points no longer span [-1, 1].
constexpr int kGuardPoints = 128;

// x mapped onto [-1, 1] and clamped there.
double map_to_unit(double x, double low, double high) {
  // On [2, 6], x = 3 gives (6 - 8) / 4 = -0.5. The clamp matters because |T_k| <= 1 holds only
  // inside [-1, 1]. NaN passes both comparisons and is caught later by positive().
  double t = (x + x - (low + high)) / (high - low);
  if (t < -1.0) t = -1.0;
  if (t > 1.0) t = 1.0;
  return t;
}

// S(t) = 1 + sum c_k T_k(t), summed from the left; fills t_k[k - 1] = T_k(t)
// when given room for the coefficients.
double series(std::span<const double> c, double t, double* t_k) {
  // Uses the recurrence T_{k+1} = 2 t T_k - T_{k-1}. For c = (0.5, 0.25) and t = 0.5: T_1 = 0.5,
  // T_2 = 1 * 0.5 - 1 = -0.5, so S = 1 + 0.25 - 0.125 = 1.125. The first pass skips the step
  // because cur already holds T_1.
  double sum = 1.0;
  const double two_t = 2.0 * t;
  double prev = 1.0;  // T_0
  double cur = t;     // T_1
  for (std::size_t k = 0; k < c.size(); ++k) {
    if (k > 0) {
      const double next = two_t * cur - prev;
      prev = cur;
      cur = next;
    }
    if (t_k != nullptr) t_k[k] = cur;
    sum += c[k] * cur;
  }
  return sum;
}

// Each logarithm of S is taken only after this test, which keeps it finite; NaN and infinity fail
// it as well as zero and negative values.
bool positive(double s) { return std::isfinite(s) && s > 0.0; }

}  // namespace

// Tests S at the midpoints of 128 equal cells, from t = -0.9921875 to 0.9921875. The ends and the
// gaps between points are not tested, so the callers check S again at each event or draw. With no
// coefficients S is 1 and there is nothing to test.
CoreResult<void> chebyshev_guardrail(std::span<const double> coefficients) {
  if (coefficients.empty()) return {};
  for (int i = 0; i < kGuardPoints; ++i) {
    const double t = (i + 0.5) * 2.0 * 0.0078125 - 1.0;
    const double s = series(coefficients, t, nullptr);
    if (!positive(s)) {
      return fail(CoreError::validation(
          format_message("ChebyshevPdf is non-positive on support (guardrail failed): f(x')={} at x'={}", s, t)));
    }
  }
  return {};
}

CoreResult<ChebyshevNorm> chebyshev_norm(std::span<const double> coefficients, double low, double high) {
  const double b = high - low;
  if (!(std::isfinite(b) && b > 0.0)) {
    return fail(CoreError::validation(
        format_message("ChebyshevPdf invalid bounds: expected low < high, got ({}, {})", low, high)));
  }
  double n = b;
  for (std::size_t k = 2; k <= coefficients.size(); k += 2) {
    n = n + coefficients[k - 1] * b / (1.0 - static_cast<double>(k * k));
  }
  if (!(std::isfinite(n) && n > 0.0)) {
    return fail(
        CoreError::validation(format_message("ChebyshevPdf normalization integral is not finite/positive: {}", n)));
  }
  ChebyshevNorm norm;
  norm.value = n;
  norm.d_log_norm.assign(coefficients.size(), 0.0);
  // Needs the finished n, hence a second pass. In the example above the entry for c_2 is (4 / -3)
  // / 3.6 = -0.370; entries of odd k keep their 0.
  for (std::size_t k = 2; k <= coefficients.size(); k += 2) {
    norm.d_log_norm[k - 1] = b / (1.0 - static_cast<double>(k * k)) / n;
  }
  return norm;
}

// Refuses order 0, so an object made here has at least one coefficient; check_params later holds
// each call to exactly this count.
CoreResult<ChebyshevPdf> ChebyshevPdf::create(std::string observable, std::uint64_t order) {
  if (order == 0) {
    return fail(CoreError::validation("ChebyshevPdf order must be >= 1 (provide at least one coefficient)"));
  }
  return ChebyshevPdf(std::move(observable), order);
}

// The finiteness test runs before the guardrail so that a NaN coefficient is reported as such and
// not as a non-positive density. The guardrail costs 128 evaluations of the series per call,
// whatever the number of events.
CoreResult<void> ChebyshevPdf::check_params(std::span<const double> params) const {
  if (params.size() != order_) {
    return fail(CoreError::validation(
        format_message("ChebyshevPdf expects {} params (c_1..c_{}), got {}", order_, order_, params.size())));
  }
  for (double c : params) {
    if (!std::isfinite(c)) return fail(CoreError::validation("ChebyshevPdf params must be finite"));
  }
  return chebyshev_guardrail(params);
}

CoreResult<void> ChebyshevPdf::log_prob_batch(const EventStore& events, std::span<const double> params,
                                              std::span<double> out) const {
  if (auto ok = check_params(params); !ok) return ok;
  if (auto ok = check_length("ChebyshevPdf out", events.n_events(), out.size()); !ok) return ok;
  auto cr = ordered_column_and_range(events, observable_);
  if (!cr) return fail(cr.error());
  auto norm = chebyshev_norm(params, cr->low, cr->high);
  if (!norm) return fail(norm.error());

  const double log_norm = std::log(norm->value);
  const std::span<const double> x = cr->x;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double t = map_to_unit(x[i], cr->low, cr->high);
    const double s = series(params, t, nullptr);
    // Unlike ARGUS, which gives -infinity outside its support, a non-positive value here fails the
    // whole batch. Entries of out before event i have already been written by then.
    if (!positive(s)) {
      return fail(CoreError::validation(
          format_message("ChebyshevPdf is non-positive at data event {}: f={} (x={}, x'={})", i, s, x[i], t)));
    }
    out[i] = std::log(s) - log_norm;
  }
  return {};
}

CoreResult<void> ChebyshevPdf::log_prob_grad_batch(const EventStore& events, std::span<const double> params,
                                                   std::span<double> out_logp, std::span<double> out_grad) const {
  if (auto ok = check_params(params); !ok) return ok;
  const std::size_t n = events.n_events();
  if (auto ok = check_length("ChebyshevPdf out_logp", n, out_logp.size()); !ok) return ok;
  if (auto ok = check_length("ChebyshevPdf out_grad", order_ * n, out_grad.size()); !ok) return ok;
  auto cr = ordered_column_and_range(events, observable_);
  if (!cr) return fail(cr.error());
  auto norm = chebyshev_norm(params, cr->low, cr->high);
  if (!norm) return fail(norm.error());

  const double log_norm = std::log(norm->value);
  const std::size_t order = order_;
  // Scratch shared by the events: series() overwrites all of it for each one, and the row is built
  // before the next call.
  std::vector<double> t_k(order);
  const std::span<const double> x = cr->x;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double t = map_to_unit(x[i], cr->low, cr->high);
    const double s = series(params, t, t_k.data());
    if (!positive(s)) {
      return fail(CoreError::validation(
          format_message("ChebyshevPdf is non-positive at data event {}: f={} (x={}, x'={})", i, s, x[i], t)));
    }
    out_logp[i] = std::log(s) - log_norm;
    const double inv_s = 1.0 / s;
    double* row = out_grad.data() + i * order;
    // d ln f / d c_k = T_k / S - d ln N / d c_k. For c = (0.5, 0.25) at t = 0.5, S = 1.125 and the
    // row is 0.444 - 0 and -0.444 + 0.364 = -0.081. Rows are event-major, as the generic path
    // reads them.
    for (std::size_t k = 0; k < order; ++k) row[k] = t_k[k] * inv_s - norm->d_log_norm[k];
  }
  return {};
}

// Draws by rejection under a flat ceiling, so no normaliser is needed. The parameter checks are
// spelled out instead of calling check_params so that the support count is tested before the
// guardrail; this order decides which error is returned when several apply.
CoreResult<EventStore> ChebyshevPdf::sample(std::span<const double> params, std::uint64_t n,
                                            std::span<const Bounds> support, RandomGenerator& rng) const {
  if (params.size() != order_) {
    return fail(CoreError::validation(
        format_message("ChebyshevPdf expects {} params (c_1..c_{}), got {}", order_, order_, params.size())));
  }
  for (double c : params) {
    if (!std::isfinite(c)) return fail(CoreError::validation("ChebyshevPdf params must be finite"));
  }
  if (auto ok = check_one_pair("ChebyshevPdf sample", support); !ok) return fail(ok.error());
  if (auto ok = chebyshev_guardrail(params); !ok) return fail(ok.error());
  if (auto ok = check_finite_support("ChebyshevPdf", support.front()); !ok) return fail(ok.error());
  const auto [low, high] = support.front();

  // Since |T_k| <= 1 on [-1, 1], S cannot exceed 1 + sum |c_k|; c = (0.5, -0.25) gives 1.75. A
  // ceiling below the true maximum would flatten the peaks of the sample. Finite but huge
  // coefficients can still overflow the sum, hence the test after it.
  double bound = 1.0;
  for (double c : params) bound += std::fabs(c);
  if (!(std::isfinite(bound) && bound > 0.0)) {
    return fail(CoreError::validation(format_message("ChebyshevPdf sample has invalid f_max bound: {}", bound)));
  }

  std::vector<double> values;
  values.reserve(n);
  const double width = high - low;
  for (std::uint64_t i = 0; i < n; ++i) {
    int retries = 0;
    for (;;) {
      // Each trial takes one draw for the position and, if S is positive, a second for the
      // acceptance. Changing their number or order changes the events a given generator state
      // produces.
      const double x = uniform(rng) * width + low;
      const double t = map_to_unit(x, low, high);
      const double s = series(params, t, nullptr);
      if (!positive(s)) {
        return fail(CoreError::validation(
            format_message("ChebyshevPdf is non-positive during sampling: f={} (x={}, x'={})", s, x, t)));
      }
      if (s >= uniform(rng) * bound) {
        // Rounding in uniform * width + low could land just past an end, so the stored value is
        // held inside the support.
        values.push_back(clamp_to(x, low, high));
        break;
      }
      // The count restarts for each event, and rejection number kMaxRejections + 1 of one event
      // ends the call with an error; no partial sample is returned.
      if (retries > kMaxRejections - 1) {
        return fail(CoreError::computation("ChebyshevPdf sample rejection loop exceeded max iterations"));
      }
      ++retries;
    }
  }
  return single_column_store(observable_, low, high, std::move(values));
}

}  // namespace qx::unbinned::pdf
