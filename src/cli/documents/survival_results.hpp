// The result documents of the `survival` commands: the Kaplan-Meier curve,
// the log-rank test, the interval-censored fits and the Cox fit. Each is
// pretty JSON text with its keys in ascending byte order, non-finite and
// absent numbers as null and no line feed at the end.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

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

// The Cox proportional-hazards fit: coefficients with their model-based (and
// optionally robust) covariance and standard errors, the fit's figures and
// optionally the baseline cumulative hazard. Matrices are p x p, row by row;
// a standard error without a value is written as null.
struct CoxFitRecord {
  std::vector<std::string> parameter_names;  // p of them
  std::vector<double> coef;
  std::vector<double> cov;
  std::vector<std::optional<double>> se;
  bool converged = false;
  std::uint64_t n = 0;  // observations
  std::uint64_t n_iter = 0;
  double nll = 0.0;
  std::string ties;

  // The robust covariance when it was asked for ("enabled" in
  // "robust_meta"); without it "robust_cov", "robust_kind" and "robust_se"
  // are null.
  struct Cluster {
    bool correction = false;
    std::optional<double> correction_factor;  // written only when present
    std::uint64_t n_groups = 0;
  };
  struct Robust {
    std::vector<double> cov;
    std::vector<std::optional<double>> se;
    std::optional<Cluster> cluster;  // kind "cluster"; else "hc0"
  };
  std::optional<Robust> robust;

  // Both null when left out.
  struct Baseline {
    std::vector<double> times;
    std::vector<double> cumhaz;
  };
  std::optional<Baseline> baseline;
};
std::string cox_fit_json(const CoxFitRecord& fit);

}  // namespace qx::cli::documents
