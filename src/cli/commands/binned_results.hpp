// The result documents of the binned test and scan commands as pretty JSON
// text, written field by field with the typed writer: keys in ascending byte
// order, non-finite numbers as null, no line feed at the end (the layout of
// core/json/writer.hpp). Each is defined beside its command's handler.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace qx::inference {
struct ProfileScanResult;
struct HypotestResult;
struct DiscoveryResult;
struct SaturatedTest;
}  // namespace qx::inference

namespace qx::cli::commands {

// `scan`: mu_hat, nll_hat, poi_index and one object per grid point.
std::string scan_result_text(const inference::ProfileScanResult& scan);

// `hypotest`: the CLs values and statistics; "expected_set" is null unless
// the expected band is given.
std::string hypotest_result_text(const inference::HypotestResult& r,
                                 const std::optional<std::array<double, 5>>& expected_cls);

// `significance`: the discovery test and the command's wall time.
std::string significance_result_text(const inference::DiscoveryResult& test, double wall_time_s);

// `goodness-of-fit`: the saturated-model test of a fit (its convergence and
// NLL) and the command's wall time.
std::string goodness_of_fit_result_text(const inference::SaturatedTest& test, bool converged, double nll_fit,
                                        double wall_time_s);

// `upper-limit`, in either of its modes.
struct UpperLimitOutcome {
  struct Grid {
    std::uint64_t points = 0;
    double start = 0.0;
    double stop = 0.0;
  };
  double alpha = 0.0;
  double obs_limit = 0.0;
  std::optional<std::array<double, 5>> exp_limits;  // always given by the scan mode
  // Beside exp_limits: why an expected limit is missing (its curve is still
  // above alpha at the POI's upper bound), none where it was found.
  std::array<std::optional<std::string>, 5> exp_notes{};
  std::optional<Grid> scan;                         // the scan mode's grid; absent: bisection
  // The bisection's settings (not written in the scan mode).
  double lo = 0.0;
  double hi = 0.0;
  double rtol = 0.0;
  std::uint64_t max_iter = 0;
};
std::string upper_limit_result_text(const UpperLimitOutcome& outcome);

}  // namespace qx::cli::commands
