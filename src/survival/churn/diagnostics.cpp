// Censoring, overlap and balance diagnostics with the trust gate.
#include "survival/churn/diagnostics.hpp"

#include "survival/churn/propensity_trim.hpp"
#include "survival/numeric_helpers.hpp"

#include <algorithm>
#include <cmath>

#include "core/number_text.hpp"
#include "survival/log_rank.hpp"
#include "survival/regression/logistic.hpp"

namespace qx::survival::churn {

using core::CoreError;
using core::CoreResult;

namespace {

// Checks a churn data set for heavy censoring, too few events, narrow propensity overlap and
// unbalanced covariates, and collects what it finds as warnings. churn_diagnostics validates its
// input, then counts events per segment and overall. Only when covariates and treatment are given
// for every customer does it fit propensity scores, summarise them through interpolated, and
// compare the covariate means of the two arms. The trust gate is settled last, from the finished
// list of warnings.
double interpolated(const std::vector<double>& s, double q) {
  const std::size_t m = s.size();
  // Linear interpolation between order statistics, so s must be sorted and non-empty (m - 1 would
  // wrap around at 0). For four scores and q = 0.25 the position is 0.75, which gives 0.25 * s[0]
  // + 0.75 * s[1].
  const double position = q * static_cast<double>(m - 1);
  const auto lo = static_cast<std::size_t>(std::floor(position));
  // The clamp keeps the upper neighbour inside the vector, for instance when there is a single
  // score and both indices must be 0.
  const std::size_t hi = std::min(lo + 1, m - 1);
  const double f = position - static_cast<double>(lo);
  return (1.0 - f) * s[lo] + f * s[hi];
}

}  // namespace

CoreResult<ChurnDiagnostics> churn_diagnostics(std::span<const double> times, const std::vector<bool>& events,
                                               std::span<const std::int64_t> groups,
                                               std::span<const std::uint8_t> treated,
                                               std::span<const std::vector<double>> covariates,
                                               std::span<const std::string> covariate_names, double trim) {
  // A trim of 0.5 or more would drop every score (below it or above 1 - trim).
  if (!(trim >= 0.0 && trim < 0.5)) {
    return core::fail(CoreError::validation("trim must be in [0, 0.5), got " + core::format_shortest(trim)));
  }
  const std::size_t n = times.size();
  if (n == 0) return core::fail(CoreError::validation("times must be non-empty"));
  if (events.size() != n || groups.size() != n) {
    return core::fail(CoreError::validation("all arrays must have the same length"));
  }
  ChurnDiagnostics out;
  out.n = n;
  out.n_events = static_cast<std::uint64_t>(std::count(events.begin(), events.end(), true));
  out.overall_censoring_frac = static_cast<double>(out.n - out.n_events) / static_cast<double>(out.n);

  for (std::int64_t label : survival::distinct_labels(groups)) {
    SegmentCensoring seg;
    seg.group = label;
    for (std::size_t i = 0; i < n; ++i) {
      if (groups[i] != label) continue;
      ++seg.n;
      if (events[i]) ++seg.n_events;
    }
    seg.n_censored = seg.n - seg.n_events;
    // The label was taken from groups, so at least one customer matched and the divisor is not 0.
    seg.frac_censored = static_cast<double>(seg.n_censored) / static_cast<double>(seg.n);
    out.censoring_by_segment.push_back(seg);
    const std::string name = std::to_string(label);
    // Both segment checks can fire for one segment: with 9 of 10 customers censored the fraction
    // is 0.9 and there is 1 event. At exactly 0.8, or with exactly 5 events, they stay silent.
    if (seg.frac_censored > 0.8) {
      out.warnings.push_back({"censoring", "warning",
                              "Segment " + name + " has " + core::format_fixed(100.0 * seg.frac_censored, 0) +
                                  "% censoring (" + std::to_string(seg.n_censored) + "/" + std::to_string(seg.n) +
                                  ")"});
    }
    if (seg.n_events < 5) {
      out.warnings.push_back({"sample_size", "warning",
                              "Segment " + name + " has only " + std::to_string(seg.n_events) + " events (< 5)"});
    }
  }
  // The one finding marked critical, and so the only one that closes the trust gate; a heavily
  // censored single segment does not.
  if (out.overall_censoring_frac > 0.9) {
    out.warnings.push_back({"censoring", "critical",
                            "Overall censoring is " + core::format_fixed(100.0 * out.overall_censoring_frac, 0) +
                                "% \u2014 survival estimates may be unreliable"});
  }

  // n is at least 1 here, so once the size test has passed, front() has a row to read. When the
  // condition fails, propensity_overlap stays empty and covariate_balance has no entries, but the
  // call still succeeds.
  if (covariates.size() == n && treated.size() == n && !covariates.front().empty()) {
    // The scores as fitted: the clipping that bounds a weight would put
    // every score below 0.01 on the bound, and the counts would then depend
    // on how the bound compares with the trim.
    auto scores = regression::logistic_propensity_probabilities(treated, covariates);
    // A model that cannot be fitted fails the whole call, and the censoring results gathered so
    // far are not returned.
    if (!scores) return core::fail(scores.error());
    std::vector<double> s = *scores;
    std::sort(s.begin(), s.end(), survival::total_order_less);
    PropensityOverlap ov;
    for (double v : s) {
      // As trim is below 0.5, no score can count on both sides. With trim 0.1, a score of 0.05
      // counts as low, 0.95 as high, and 0.1 as neither.
      if (propensity_below_trim(v, trim)) ++ov.n_trimmed_low;
      if (propensity_above_trim(v, trim)) ++ov.n_trimmed_high;
    }
    ov.quantiles = {s.front(),
                    interpolated(s, 0.05),
                    interpolated(s, 0.25),
                    interpolated(s, 0.5),
                    interpolated(s, 0.75),
                    interpolated(s, 0.95),
                    s.back()};
    double sum = 0.0;
    for (double v : s) sum += v;
    ov.mean = sum / static_cast<double>(s.size());
    ov.trim = trim;
    const double range = s.back() - s.front();
    if (range < 0.1) {
      out.warnings.push_back({"overlap", "warning",
                              "Propensity score range is narrow (" + core::format_fixed(range, 3) +
                                  "), may indicate weak confounders or near-deterministic treatment"});
    }
    out.propensity_overlap = ov;

    const std::size_t width = covariates.front().size();
    // The width comes from the first row, so every other row must hold at least as many values.
    for (std::size_t j = 0; j < width; ++j) {
      CovariateBalance bal;
      bal.name = j < covariate_names.size() ? covariate_names[j] : "covariate_" + std::to_string(j + 1);
      double ct = 0.0, st = 0.0, cc = 0.0, sc = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        const double x = covariates[i][j];
        // Any treated value other than 1 counts as control, here and in the second pass below,
        // which needs the means from this one.
        if (treated[i] == 1) {
          ct += 1.0;
          st += x;
        } else {
          cc += 1.0;
          sc += x;
        }
      }
      bal.mean_treated = ct > 0.0 ? st / ct : 0.0;
      bal.mean_control = cc > 0.0 ? sc / cc : 0.0;
      // The squares about each side's mean: the sum of squares less n times
      // the squared mean is the same number in exact arithmetic, but loses
      // every digit of a covariate far from 0 (1e6 + 1e-3 u gave SMD 0).
      double sst = 0.0, ssc = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        const double x = covariates[i][j];
        if (treated[i] == 1)
          sst += (x - bal.mean_treated) * (x - bal.mean_treated);
        else
          ssc += (x - bal.mean_control) * (x - bal.mean_control);
      }
      // Sample variance with divisor count - 1; an arm with fewer than two customers contributes
      // 0.
      const double var_t = ct >= 2.0 ? sst / (ct - 1.0) : 0.0;
      const double var_c = cc >= 2.0 ? ssc / (cc - 1.0) : 0.0;
      const double pooled = std::sqrt((var_t + var_c) * 0.5);
      // Means of 5 and 4 with both variances 4 pool to a deviation of 2 and an SMD of 0.5, which
      // warns below. A pooled deviation of practically 0 gives 0 instead of a division. The sign
      // is kept, so the threshold looks at the absolute value.
      bal.smd_raw = pooled > 1e-15 ? (bal.mean_treated - bal.mean_control) / pooled : 0.0;
      if (std::fabs(bal.smd_raw) > 0.25) {
        out.warnings.push_back(
            {"balance", "warning", bal.name + ": SMD = " + core::format_fixed(bal.smd_raw, 3) + " (> 0.25 threshold)"});
      }
      // The move empties bal, so it has to follow the warning that reads its name.
      out.covariate_balance.push_back(std::move(bal));
    }
  }
  for (const auto& w : out.warnings) {
    if (w.severity == "critical") out.trust_gate_passed = false;
  }
  return out;
}

}  // namespace qx::survival::churn
