// The statistical functions of the combination engine: the chi-square(1)
// quantile of a confidence level and the goodness-of-fit p-value rule shared
// by every solver.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qx::combination {

// The quantile of the chi-square distribution with one degree of freedom at
// probability p (0 < p < 1): 2 * P^-1(1/2, p), P the regularised lower
// incomplete gamma function.
double chi2_quantile_one_dof(double p);

// The standard normal quantile at (1 + ci_level) / 2.
double two_sided_normal_quantile(double ci_level);

// n - 1 degrees of freedom, 0 for fewer than one measurement. The solvers
// pass the rank of the covariance as n: measurements that are linearly
// dependent add no degree of freedom.
std::uint64_t gof_degrees_of_freedom(std::uint64_t n_measurements);

// The p-value of a goodness-of-fit chi2 with df degrees of freedom: absent
// for fewer than two (independent) measurements, 1 when chi2 <= 0, else
// Q(df/2, chi2/2) (0 for an infinite chi2).
std::optional<double> gof_p_value(std::uint64_t n_measurements, std::uint64_t df, double chi2);

// A double in messages: plain decimal, the fewest digits that read back to
// the same value, "NaN", "inf", "-inf".
std::string message_number(double x);

}  // namespace qx::combination
