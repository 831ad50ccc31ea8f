// The result documents of the `survival` commands but the Cox fit: the
// Kaplan-Meier curve, the log-rank test and the interval-censored fits. Each
// is pretty JSON text with its keys in ascending byte order, non-finite and
// absent numbers as null and no line feed at the end.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "survival/kaplan_meier.hpp"
#include "survival/log_rank.hpp"

namespace qx::cli::documents {

// The curve with every step's counts, variance and interval.
std::string kaplan_meier_json(const survival::KaplanMeierEstimate& km);

// The test statistic and one summary per group.
std::string log_rank_json(const survival::LogRankResult& test);

// The result of an interval-censored fit: the model's name, the fit's
// figures and the fitted value by parameter name.
struct IntervalFitRecord {
  std::string model;
  bool converged = false;
  std::uint64_t n_iter = 0;
  double nll = 0.0;
  std::map<std::string, double> params;  // by name, in byte order
};
std::string interval_fit_json(const IntervalFitRecord& fit);

}  // namespace qx::cli::documents
