// Overall and pairwise segment comparison with multiple-testing corrections
// (Y. Benjamini and Y. Hochberg, JRSS B 57, 1995).
#include "survival/churn/compare.hpp"
#include "survival/numeric_helpers.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/number_text.hpp"
#include "survival/kaplan_meier.hpp"
#include "survival/log_rank.hpp"

namespace qx::survival::churn {

using core::CoreError;
using core::CoreResult;

namespace {

// Tests whether segments differ in survival, first all together and then two at a time, and
// corrects the pairwise p-values for the number of tests. compare_churn_groups runs the overall
// log-rank test, adds a Kaplan-Meier summary per label, then tests each pair on the rows of its
// two labels alone. The p-values pass through adjust_p_values in pair order and are written back
// by index, so the pairs may be sorted only afterwards. The first test or estimate that fails ends
// the run with its error.
double capped(double v) { return std::isnan(v) ? 1.0 : std::min(v, 1.0); }

}  // namespace

void adjust_p_values(std::vector<double>& p, CorrectionMethod method) {
  // NaN entries count towards m too, so they make the correction stricter for the others. With
  // None neither branch runs and p stays as it is.
  const double m = static_cast<double>(p.size());
  if (method == CorrectionMethod::Bonferroni) {
    for (double& v : p) v = capped(v * m);
  } else if (method == CorrectionMethod::BenjaminiHochberg) {
    std::vector<std::size_t> order(p.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return survival::total_order_less(p[a], p[b]); });
    std::vector<double> adjusted(p.size());
    for (std::size_t r = 0; r < order.size(); ++r) {
      // Rank r + 1 scales its p-value by m / (r + 1): 0.01, 0.04, 0.03 sort to 0.01, 0.03, 0.04
      // and become 0.03, 0.045, 0.04.
      adjusted[order[r]] = capped(p[order[r]] * m / static_cast<double>(r + 1));
    }
    double running = 1.0;
    // Going down from the largest p-value, each entry takes the smallest value met so far, which
    // keeps the adjusted values in the order of the raw ones: the 0.045 above drops to 0.04.
    // Indexing through order puts each result back at its input position.
    for (std::size_t r = order.size(); r-- > 0;) {
      running = std::min(adjusted[order[r]], running);
      adjusted[order[r]] = running;
    }
    p = std::move(adjusted);
  }
}

CoreResult<GroupComparison> compare_churn_groups(std::span<const double> times, const std::vector<bool>& events,
                                                 std::span<const std::int64_t> groups, double conf_level,
                                                 CorrectionMethod correction, double alpha) {
  // The range test is negated so that a NaN alpha fails as well.
  if (!(alpha > 0.0 && alpha < 1.0)) {
    return core::fail(CoreError::validation("alpha must be in (0, 1), got " + core::format_shortest(alpha)));
  }
  if (times.empty()) return core::fail(CoreError::validation("times must be non-empty"));
  if (events.size() != times.size() || groups.size() != times.size()) {
    return core::fail(CoreError::validation("all arrays must have the same length"));
  }
  auto overall = survival::log_rank_test(times, events, groups);
  if (!overall) return core::fail(overall.error());
  GroupComparison out;
  out.overall_chi_squared = overall->chi_squared;
  out.overall_p_value = overall->p_value;
  out.overall_df = overall->df;

  const std::vector<std::int64_t> labels = survival::distinct_labels(groups);
  for (std::size_t r = 0; r < labels.size(); ++r) {
    std::vector<double> t;
    std::vector<bool> e;
    for (std::size_t i = 0; i < groups.size(); ++i) {
      if (groups[i] != labels[r]) continue;
      t.push_back(times[i]);
      e.push_back(events[i]);
    }
    auto km = survival::kaplan_meier(t, e, conf_level);
    if (!km) return core::fail(km.error());
    SegmentSummary s;
    s.group = labels[r];
    s.n = t.size();
    s.n_events = km->n_events;
    s.median = km->median;
    // One index r serves both lists, so this relies on the overall test listing its groups in the
    // order of labels.
    s.observed = overall->group_summaries[r].observed;
    s.expected = overall->group_summaries[r].expected;
    out.segments.push_back(s);
  }

  for (std::size_t a = 0; a < labels.size(); ++a) {
    for (std::size_t b = a + 1; b < labels.size(); ++b) {
      std::vector<double> t;
      std::vector<bool> e;
      std::vector<std::int64_t> g;
      for (std::size_t i = 0; i < groups.size(); ++i) {
        if (groups[i] != labels[a] && groups[i] != labels[b]) continue;
        t.push_back(times[i]);
        e.push_back(events[i]);
        g.push_back(groups[i]);
      }
      auto lr = survival::log_rank_test(t, e, g);
      if (!lr) return core::fail(lr.error());
      double oa = 0.0, ea = 1.0, ob = 0.0, eb = 1.0;
      for (const auto& gs : lr->group_summaries) {
        // These counts come from the pair's own test, so they can differ from the segment's
        // observed and expected, which belong to the overall test.
        if (gs.group == labels[a]) {
          oa = gs.observed;
          ea = gs.expected;
        } else if (gs.group == labels[b]) {
          ob = gs.observed;
          eb = gs.expected;
        }
      }
      PairwiseComparison pc;
      pc.group_a = labels[a];
      pc.group_b = labels[b];
      pc.chi_squared = lr->chi_squared;
      pc.p_value = lr->p_value;
      pc.p_adjusted = lr->p_value;
      // With 12 events observed against 8 expected in a, and 4 against 8 in b, the ratio is 1.5 /
      // 0.5 = 3.
      pc.hazard_ratio_proxy = (oa > 0.0 && ea > 0.0 && ob > 0.0 && eb > 0.0) ? (oa / ea) / (ob / eb) : std::nan("");
      if (out.segments[a].median && out.segments[b].median) {
        pc.median_diff = *out.segments[a].median - *out.segments[b].median;
      }
      out.pairwise.push_back(pc);
    }
  }

  std::vector<double> p;
  p.reserve(out.pairwise.size());
  for (const auto& pc : out.pairwise) p.push_back(pc.p_value);
  adjust_p_values(p, correction);
  for (std::size_t i = 0; i < p.size(); ++i) {
    out.pairwise[i].p_adjusted = p[i];
    // The comparison is strict: an adjusted p-value equal to alpha is not significant, nor is a
    // NaN left by None.
    out.pairwise[i].significant = alpha > p[i];
  }
  std::stable_sort(out.pairwise.begin(), out.pairwise.end(),
                   [](const auto& x, const auto& y) { return survival::total_order_less(x.p_adjusted, y.p_adjusted); });

  out.alpha = alpha;
  out.n = times.size();
  out.n_events = static_cast<std::uint64_t>(std::count(events.begin(), events.end(), true));
  out.correction_method = correction;
  return out;
}

}  // namespace qx::survival::churn
