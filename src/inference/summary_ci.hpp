// The bootstrap interval of the mean of a list of estimates (the fitted
// parameter of interest of a toy study): n indices drawn with replacement per
// replicate from one seeded ChaCha12 stream, the replicate means, then the
// percentile interval or the BCa interval (jackknife acceleration), with the
// percentile interval standing in when BCa cannot be formed.
//
// Pure computation on the calling thread; equal inputs give equal intervals.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/error.hpp"

namespace qx::inference {

enum class SummaryCiMethod : std::uint8_t { Percentile, Bca };

struct SummaryInterval {
  SummaryCiMethod requested = SummaryCiMethod::Percentile;
  SummaryCiMethod method = SummaryCiMethod::Percentile;  // what produced lower and upper
  double conf_level = 0.0;
  std::optional<double> lower;
  std::optional<double> upper;
  double alpha_low = 0.0;   // (1 - conf_level) / 2
  double alpha_high = 0.0;  // 1 - alpha_low
  // Present only when the BCa interval was produced.
  std::optional<double> z0;
  std::optional<double> acceleration;
  std::optional<double> alpha_low_adj;
  std::optional<double> alpha_high_adj;
  std::uint64_t n_bootstrap = 0;
  std::uint64_t n_jackknife = 0;
  std::optional<std::string> fallback_reason;  // why BCa was not used
};

// The interval of the mean of `estimates` from `n_bootstrap` replicates drawn
// from the stream of `seed`. Fails, in this order, with "--summary-ci-level
// must be in (0,1), got {}", "summary CI requires at least 2 bootstrap
// resamples", "summary CI received non-finite samples" and "failed to compute
// percentile summary CI from bootstrap estimates: {}". A BCa failure is no
// error: the percentile interval comes back with the error's display text as
// fallback_reason.
core::CoreResult<SummaryInterval> summary_ci_bootstrap(std::span<const double> estimates, SummaryCiMethod method,
                                                       double conf_level, std::uint64_t n_bootstrap,
                                                       std::uint64_t seed);

// The record of a sample too small for an interval (fewer than two
// estimates): no ends, percentile method, no replicates.
SummaryInterval summary_ci_too_few(SummaryCiMethod requested, double conf_level);

}  // namespace qx::inference
