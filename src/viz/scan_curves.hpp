// Builders of the scan curves: the profile-likelihood curve of a scan, and
// the asymptotic CLs curve with its limits over a list of tested values.
#pragma once

#include <cmath>
#include <limits>
#include <span>

#include "core/error.hpp"
#include "core/log.hpp"
#include "inference/hypotest.hpp"
#include "viz/records/cls_record.hpp"
#include "viz/records/profile_record.hpp"

namespace qx::inference {
struct ProfileScanResult;
}

namespace qx::viz {

inline constexpr std::string_view kScanCurvesTarget = "qx_viz::cls";

// Copies the scan's points in order and adds the columns; twice_delta_nll
// is 2 (nll_mu - nll_hat), not clamped. Never fails.
ProfileCurveArtifact build_profile_curve_artifact(inference::ProfileScanResult scan);

// The CLs curve over `scan` (used in the order given): at each value one
// asymptotic test (`context.hypotest`) for the observed CLs and the
// expected band of its Asimov statistic, then the limits at alpha from the
// context's own scan (`context.scan`); a curve that does not cross alpha
// within the scan gets no limit (NaN) and a warning. Fewer than two values fail
// with "scan must have at least 2 points" before any fit; any failing test
// fails the whole build with its error unchanged.
//
// `Context` is an inference::AsymptoticCLsContext (or anything with its
// hypotest and scan operations).
template <class Context, class Config>
core::CoreResult<ClsCurveArtifact> build_cls_curve_artifact(const Context& context, const Config& config, double alpha,
                                                            std::span<const double> scan) {
  if (scan.size() < 2) return core::fail(core::CoreError::validation("scan must have at least 2 points"));
  ClsCurveArtifact a;
  a.alpha = alpha;
  a.nsigma_order = kNsigmaOrder;
  a.points.reserve(scan.size());
  a.mu_values.reserve(scan.size());
  a.cls_obs.reserve(scan.size());
  for (auto& band : a.cls_exp) band.reserve(scan.size());
  for (const double mu : scan) {
    auto test = context.hypotest(config, mu);
    if (!test) return core::fail(test.error());
    const std::array<double, 5> expected = inference::expected_cls_band(std::sqrt(test->q_mu_a));
    a.points.push_back(ClsCurvePoint{mu, test->cls, expected});
    a.mu_values.push_back(mu);
    a.cls_obs.push_back(test->cls);
    for (std::size_t k = 0; k < 5; ++k) a.cls_exp[k].push_back(expected[k]);
  }
  auto limits = context.scan(config, alpha, scan);
  if (!limits) return core::fail(limits.error());
  // A curve that does not cross alpha within the scan has no limit there:
  // its line is left out (NaN, written null) with a warning, rather than
  // drawn at a grid end.
  a.obs_limit = limits->obs_crossed ? limits->obs_limit : std::numeric_limits<double>::quiet_NaN();
  for (std::size_t k = 0; k < 5; ++k) {
    a.exp_limits[k] = limits->exp_crossed[k] ? limits->exp_limits[k] : std::numeric_limits<double>::quiet_NaN();
  }
  if (auto why = inference::scan_limits_failure(*limits, alpha)) {
    core::log::warn(kScanCurvesTarget,
                    *why + "; the artifact leaves out the limit of every curve that does not cross alpha");
  }
  return a;
}

}  // namespace qx::viz
