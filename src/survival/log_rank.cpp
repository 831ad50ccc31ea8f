// Log-rank test: observed and expected events per group and the variance
// matrix accumulated over the distinct event times.
#include "survival/log_rank.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>

#include "core/distributions.hpp"
#include "survival/dense_inverse.hpp"
#include "survival/kaplan_meier.hpp"

namespace qx::survival {

using core::CoreError;
using core::CoreResult;

// Sorts the subjects by time and walks once through the runs of tied times, keeping the number at
// risk per group and adding up observed events, expected events and their covariance. Observed
// minus expected, for all groups but the last, then gives the statistic as a quadratic form. The
// labels returned here fix the index used by the per-group arrays and the matrix, so their
// ascending order decides both which group is left out and the order of the summaries.
std::vector<std::int64_t> distinct_labels(std::span<const std::int64_t> groups) {
  std::vector<std::int64_t> labels(groups.begin(), groups.end());
  std::sort(labels.begin(), labels.end());
  labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
  return labels;
}

CoreResult<LogRankResult> log_rank_test(std::span<const double> times, const std::vector<bool>& events,
                                        std::span<const std::int64_t> groups) {
  // The finiteness check also protects the tie loop below: a NaN time equals nothing, not even
  // itself, so that loop would never advance.
  if (auto v = validate_times_events(times, events); !v) return core::fail(v.error());
  if (groups.size() != times.size()) {
    return core::fail(CoreError::validation("groups length (" + std::to_string(groups.size()) + ") != times length (" +
                                            std::to_string(times.size()) + ")"));
  }
  const std::vector<std::int64_t> labels = distinct_labels(groups);
  if (labels.size() < 2) return core::fail(CoreError::validation("log-rank test requires at least 2 groups"));
  const std::size_t k = labels.size();
  std::unordered_map<std::int64_t, std::size_t> index_of;
  index_of.reserve(k);
  for (std::size_t g = 0; g < k; ++g) index_of.emplace(labels[g], g);
  std::vector<std::size_t> group_of(groups.size());
  for (std::size_t i = 0; i < groups.size(); ++i) group_of[i] = index_of.at(groups[i]);

  const std::vector<std::size_t> order = order_by_time_events_first(times, events);

  std::vector<double> at_risk(k, 0.0);
  {
    std::vector<std::uint64_t> counts(k, 0);
    for (std::size_t g : group_of) ++counts[g];
    for (std::size_t g = 0; g < k; ++g) at_risk[g] = static_cast<double>(counts[g]);
  }
  std::vector<double> observed(k, 0.0);
  std::vector<double> expected(k, 0.0);
  Eigen::MatrixXd v = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(k), static_cast<Eigen::Index>(k));
  std::vector<double> d(k);
  std::vector<double> c(k);

  std::size_t i = 0;
  while (i < order.size()) {
    const double t = times[order[i]];
    std::fill(d.begin(), d.end(), 0.0);
    std::fill(c.begin(), c.end(), 0.0);
    double total_d = 0.0;
    // Gathers the whole tie before anything is added up, so the order of events and censorings
    // within it does not matter here.
    while (i < order.size() && times[order[i]] == t) {
      const std::size_t s = order[i];
      if (events[s]) {
        d[group_of[s]] += 1.0;
        total_d += 1.0;
      } else {
        c[group_of[s]] += 1.0;
      }
      ++i;
    }
    if (total_d > 0.0) {
      double n_total = 0.0;
      for (std::size_t g = 0; g < k; ++g) n_total += at_risk[g];
      for (std::size_t g = 0; g < k; ++g) {
        observed[g] += d[g];
        // Events are shared out in proportion to the numbers at risk: 3 and 2 at risk with 2
        // events give 1.2 and 0.8.
        expected[g] += at_risk[g] * total_d / n_total;
      }
      // With a single subject at risk the factor would be 0/0, and one NaN would spoil the whole
      // matrix.
      if (n_total > 1.0) {
        // For 3 and 2 at risk with 2 events, f = 3 * 2 / (4 * 25) = 0.06, so both diagonal entries
        // gain 0.36 and both others lose 0.36.
        const double f = (n_total - total_d) * total_d / ((n_total - 1.0) * (n_total * n_total));
        for (std::size_t l = 0; l < k; ++l) {
          for (std::size_t m = 0; m < k; ++m) {
            const auto li = static_cast<Eigen::Index>(l);
            const auto mi = static_cast<Eigen::Index>(m);
            if (l == m)
              v(li, mi) += f * at_risk[l] * (n_total - at_risk[l]);
            else
              v(li, mi) -= f * at_risk[l] * at_risk[m];
          }
        }
      }
    }
    // Runs after the sums, so subjects failing or censored at t still count as at risk at t, and
    // also at times with censorings only.
    for (std::size_t g = 0; g < k; ++g) at_risk[g] -= d[g] + c[g];
  }

  LogRankResult out;
  out.n = times.size();
  out.df = k - 1;
  double chi2 = 0.0;
  if (k == 2) {
    // The variance is zero when, for instance, all subjects fail at one shared time; the statistic
    // then stays 0 and the p-value 1.
    if (v(0, 0) > 0.0) {
      const double u = observed[0] - expected[0];
      chi2 = u * u / v(0, 0);
    }
  } else {
    // Each row of the full matrix sums to zero, so it has no inverse; dropping the last group
    // removes that dependence.
    const auto m = static_cast<Eigen::Index>(k - 1);
    if (auto w_inv = try_inverse(v.topLeftCorner(m, m))) {
      Eigen::VectorXd u(m);
      for (Eigen::Index g = 0; g < m; ++g) u(g) = observed[g] - expected[g];
      chi2 = u.dot(*w_inv * u);
    }
  }
  out.chi_squared = chi2;
  out.p_value = chi2 > 0.0 ? core::chi_squared_upper_tail(chi2, static_cast<double>(out.df)) : 1.0;
  for (std::size_t g = 0; g < k; ++g) out.group_summaries.push_back({labels[g], observed[g], expected[g]});
  return out;
}

}  // namespace qx::survival
