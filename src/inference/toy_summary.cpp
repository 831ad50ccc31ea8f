// Toy-study statistics.
#include "inference/toy_summary.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "core/number_text.hpp"

namespace qx::inference {

namespace {

// Reduces the fits of a toy study to counts, per-toy lists and pulls, then to summary numbers and
// pass or fail messages. The tally comes first; its pull lists can go to the summaries, and the
// guardrails read its counts together with moments of the POI's pulls. Absent values stay empty
// optionals throughout, so an empty sample yields no summary instead of a division by zero.
std::optional<double> finite(double x) {
  if (std::isfinite(x)) return x;
  return std::nullopt;
}

// Ascending in the IEEE total order.
std::vector<double> sorted_total(std::span<const double> values) {
  std::vector<double> out(values.begin(), values.end());
  // Maps the bit pattern to an integer that sorts like the number. Negative doubles have their
  // lower 63 bits flipped, since a larger magnitude must sort lower: -0.0 becomes -1, just below
  // +0.0 at 0. NaN gets a definite place too, whereas a plain < on doubles would break the
  // ordering the sort relies on.
  auto key = [](double x) {
    const auto bits = std::bit_cast<std::int64_t>(x);
    return bits < 0 ? bits ^ INT64_MAX : bits;
  };
  std::stable_sort(out.begin(), out.end(), [&](double a, double b) { return key(a) < key(b); });
  return out;
}

}  // namespace

ToyTally tally_toy_fits(std::span<const CoreResult<FitResult>> results, std::size_t poi_index,
                        std::span<const double> generation_point) {
  ToyTally t;
  const std::size_t n = results.size();
  t.converged.reserve(n);
  t.poi_hat.reserve(n);
  t.poi_sigma.reserve(n);
  t.nll.reserve(n);
  t.pulls.assign(generation_point.size(), {});
  for (const CoreResult<FitResult>& r : results) {
    if (!r) {
      if (r.error().kind() == core::CoreError::Kind::Validation) {
        ++t.n_validation_error;
      } else {
        ++t.n_computation_error;
      }
      // A failed toy still adds an empty entry to each per-toy list, so index i stays toy i in all
      // four.
      t.converged.emplace_back();
      t.poi_hat.emplace_back();
      t.poi_sigma.emplace_back();
      t.nll.emplace_back();
      continue;
    }
    const FitResult& fit = *r;
    if (fit.converged) {
      ++t.n_converged;
    } else {
      ++t.n_nonconverged;
    }
    t.converged.emplace_back(fit.converged);
    t.poi_hat.push_back(poi_index < fit.parameters.size() ? finite(fit.parameters[poi_index]) : std::nullopt);
    t.poi_sigma.push_back(poi_index < fit.uncertainties.size() ? finite(fit.uncertainties[poi_index]) : std::nullopt);
    t.nll.push_back(finite(fit.nll));
    // A fit that did not converge keeps its estimate and NLL in the lists above but gives no
    // pulls.
    if (!fit.converged) continue;
    for (std::size_t j = 0; j < t.pulls.size(); ++j) {
      if (j >= fit.parameters.size() || j >= fit.uncertainties.size()) continue;
      const double value = fit.parameters[j];
      const double sigma = fit.uncertainties[j];
      // A value of 1.2 generated at 1.0 with sigma 0.1 is a pull of 2. Entries are skipped
      // parameter by parameter, so the pull lists can differ in length and their indices are not
      // toy numbers.
      if (std::isfinite(value) && std::isfinite(sigma) && sigma > 0.0) {
        t.pulls[j].push_back((value - generation_point[j]) / sigma);
      }
    }
  }
  return t;
}

// Divides by n, not n - 1: values 1 and 3 give mean 2 and std 1, and a single value gives std 0.
std::optional<Moments> population_moments(std::span<const double> values) {
  if (values.empty()) return std::nullopt;
  const double n = static_cast<double>(values.size());
  double sum = 0.0;
  for (double v : values) sum += v;
  Moments m;
  m.mean = sum / n;
  double ss = 0.0;
  for (double v : values) ss += (v - m.mean) * (v - m.mean);
  m.std = std::sqrt(ss / n);
  return m;
}

// Picks an existing element, without interpolation. With 11 values, q = 0.16 gives 1.6 and so
// index 2, and q = 0.84 gives 8.4 and so index 8. The input must be sorted and not empty, since
// size() - 1 would wrap at zero; both callers return on missing moments before getting here.
double sorted_quantile_nearest(std::span<const double> sorted, double q) {
  if (sorted.size() == 1) return sorted[0];
  const double h = std::round(q * static_cast<double>(sorted.size() - 1));
  const auto i = static_cast<std::size_t>(std::clamp(h, 0.0, static_cast<double>(sorted.size() - 1)));
  return sorted[i];
}

std::optional<PullSummary> summarize_pulls(std::span<const double> pulls) {
  const auto moments = population_moments(pulls);
  if (!moments) return std::nullopt;
  PullSummary s;
  s.n = pulls.size();
  s.moments = *moments;
  std::uint64_t lt1 = 0, lt2 = 0;
  for (double p : pulls) {
    // Both limits are strict, so a pull of exactly 1 counts only towards the second fraction,
    // which includes everything in the first.
    if (std::fabs(p) < 1.0) ++lt1;
    if (std::fabs(p) < 2.0) ++lt2;
  }
  s.frac_abs_lt_1 = static_cast<double>(lt1) / static_cast<double>(s.n);
  s.frac_abs_lt_2 = static_cast<double>(lt2) / static_cast<double>(s.n);
  const std::vector<double> sorted = sorted_total(pulls);
  s.q16 = sorted_quantile_nearest(sorted, 0.16);
  s.q50 = sorted_quantile_nearest(sorted, 0.5);
  s.q84 = sorted_quantile_nearest(sorted, 0.84);
  return s;
}

std::optional<EstimateSummary> summarize_estimates(std::span<const double> estimates) {
  const auto moments = population_moments(estimates);
  if (!moments) return std::nullopt;
  EstimateSummary s;
  s.n = estimates.size();
  s.moments = *moments;
  const std::vector<double> sorted = sorted_total(estimates);
  s.q16 = sorted_quantile_nearest(sorted, 0.16);
  s.q50 = sorted_quantile_nearest(sorted, 0.5);
  s.q84 = sorted_quantile_nearest(sorted, 0.84);
  return s;
}

std::vector<std::string> evaluate_toy_guardrails(const ToyGuardrails& g, const ToyTally& tally,
                                                 const std::optional<Moments>& poi_pulls) {
  using core::format_shortest;
  std::vector<std::string> failures;
  if (g.require_all_converged && tally.n_nonconverged + tally.n_error() > 0) {
    failures.push_back(
        "require_all_converged violated (n_validation_error=" + std::to_string(tally.n_validation_error) +
        ", n_computation_error=" + std::to_string(tally.n_computation_error) +
        ", n_nonconverged=" + std::to_string(tally.n_nonconverged) + ")");
  }
  // Leaving before the check for missing pulls matters: without a pull limit set, a study that has
  // no pulls is not a failure.
  if (!g.max_abs_poi_pull_mean && !g.poi_pull_std_range) return failures;
  if (!poi_pulls) {
    failures.emplace_back("POI pull summary is unavailable (no converged toys with finite uncertainties)");
    return failures;
  }
  if (g.max_abs_poi_pull_mean && std::fabs(poi_pulls->mean) > *g.max_abs_poi_pull_mean) {
    failures.push_back("abs(mean pull(POI)) too large: |" + format_shortest(poi_pulls->mean) + "| > " +
                       format_shortest(*g.max_abs_poi_pull_mean));
  }
  if (g.poi_pull_std_range) {
    const auto [low, high] = *g.poi_pull_std_range;
    // Both ends of the range pass, and this check runs even if the mean has already failed, so one
    // call can report both.
    if (low > poi_pulls->std || poi_pulls->std > high) {
      failures.push_back("std(pull(POI)) out of range: " + format_shortest(poi_pulls->std) + " not in [" +
                         format_shortest(low) + ", " + format_shortest(high) + "]");
    }
  }
  return failures;
}

}  // namespace qx::inference
