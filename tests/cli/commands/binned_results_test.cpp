// The result documents of scan, hypotest, upper-limit, significance and
// goodness-of-fit, written field by field: the exact bytes, with non-finite
// numbers as null, absent parts as null, an empty point list, signed and
// large integers.
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "cli/commands/binned_results.hpp"
#include "inference/discovery.hpp"
#include "inference/goodness_of_fit.hpp"
#include "inference/hypotest.hpp"
#include "inference/profile_likelihood.hpp"

namespace {

using namespace qx::cli::commands;
// JSON has no literal for infinity or NaN, so each field given one of these must come out as null.
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

// One object is written twice: nll_hat and poi_index carry over to the second document, while
// mu_hat and points are replaced.
TEST(BinnedResultDocuments, Scan) {
  qx::inference::ProfileScanResult scan;
  scan.poi_index = 3;
  scan.mu_hat = kNaN;
  scan.nll_hat = -0.5;
  EXPECT_EQ(scan_result_text(scan),
            "{\n  \"mu_hat\": null,\n  \"nll_hat\": -0.5,\n  \"poi_index\": 3,\n  \"points\": []\n}");

  scan.mu_hat = 1.25;
  // Filled by position: mu, q_mu, nll_mu, converged, n_iter, twice_delta_nll, q_mu_tilde. The
  // document sorts its keys instead. The first point is consistent with nll_hat: 2 * (10.0 -
  // (-0.5)) = 21.0.
  scan.points = {{0.0, 2.5, 10.0, true, 7, 21.0, 1.5}, {1e-300, kNaN, -kInf, false, 0, -kInf, kNaN}};
  EXPECT_EQ(scan_result_text(scan), R"({
  "mu_hat": 1.25,
  "nll_hat": -0.5,
  "poi_index": 3,
  "points": [
    {
      "converged": true,
      "mu": 0.0,
      "n_iter": 7,
      "nll_mu": 10.0,
      "q_mu": 2.5,
      "q_mu_tilde": 1.5,
      "twice_delta_nll": 21.0
    },
    {
      "converged": false,
      "mu": 1e-300,
      "n_iter": 0,
      "nll_mu": null,
      "q_mu": null,
      "q_mu_tilde": null,
      "twice_delta_nll": null
    }
  ]
})");
}

TEST(BinnedResultDocuments, Hypotest) {
  // The values fit together: cls = clsb / clb = 0.025 / 0.5 = 0.05.
  const qx::inference::HypotestResult r{1.0, 0.05, 0.025, 0.5, 3.2, 3.2, kInf, -0.125};
  // Only expected_set differs between the two calls, so the text around it is shared.
  const std::string head = "{\n  \"clb\": 0.5,\n  \"cls\": 0.05,\n  \"clsb\": 0.025,\n  \"expected_set\": ";
  const std::string tail =
      ",\n  \"mu_hat\": -0.125,\n  \"mu_test\": 1.0,\n  \"q_mu\": 3.2,\n  \"q_mu_a\": null,\n  \"teststat\": 3.2\n}";
  EXPECT_EQ(hypotest_result_text(r, std::nullopt), head + "null" + tail);
  // nsigma_order is not passed in; it labels cls by index, so 0.1 belongs to +2 and the NaN to 0.
  // The null keeps its place, or later entries would shift to the wrong label.
  EXPECT_EQ(hypotest_result_text(r, std::array<double, 5>{0.1, 0.2, kNaN, 0.4, 1.0}), head + R"({
    "cls": [
      0.1,
      0.2,
      null,
      0.4,
      1.0
    ],
    "nsigma_order": [
      2,
      1,
      0,
      -1,
      -2
    ]
  })" + tail);
}

TEST(BinnedResultDocuments, SignificanceAndGoodnessOfFit) {
  // By position: q0, q0_asimov, mu_hat, p0, z_obs, z_exp, with z_exp = sqrt(9.0) = 3.0.
  const qx::inference::DiscoveryResult d{kNaN, 9.0, 1.5, 0.001, 0.0, 3.0};
  EXPECT_EQ(significance_result_text(d, 0.25), R"({
  "command": "significance",
  "mu_hat": 1.5,
  "p0": 0.001,
  "q0": null,
  "q0_asimov": 9.0,
  "wall_time_s": 0.25,
  "z_exp": 3.0,
  "z_obs": 0.0
})");

  // The bin count is 2^64 - 1: a detour through double would round it to 18446744073709551616, and
  // a signed 64-bit type would give -1.
  const qx::inference::SaturatedTest t{12.5, 18446744073709551615ull, 4, 1, kInf, kNaN};
  EXPECT_EQ(goodness_of_fit_result_text(t, false, -1e16, 2.0), R"({
  "chi2": 12.5,
  "chi2_per_ndof": null,
  "command": "goodness_of_fit",
  "converged": false,
  "n_bins": 18446744073709551615,
  "n_floating": 4,
  "ndof": 1,
  "nll_fit": -1e+16,
  "p_value": null,
  "wall_time_s": 2.0
})");
}

TEST(BinnedResultDocuments, UpperLimitModes) {
  // exp_limits and scan stay unset here, which gives the null limits and notes and the bisection
  // mode.
  UpperLimitOutcome bisection;
  bisection.alpha = 0.05;
  bisection.obs_limit = 2.5;
  bisection.lo = 0.0;
  bisection.hi = kInf;
  bisection.rtol = 1e-4;
  bisection.max_iter = 100;
  EXPECT_EQ(upper_limit_result_text(bisection), R"({
  "alpha": 0.05,
  "bracket": {
    "hi": null,
    "lo": 0.0
  },
  "exp_limit_notes": null,
  "exp_limits": null,
  "max_iter": 100,
  "mode": "bisection",
  "mu_up": 2.5,
  "obs_limit": 2.5,
  "rtol": 0.0001
})");

  UpperLimitOutcome scan = bisection;  // the bisection settings are not written
  scan.exp_limits = std::array<double, 5>{1.0, 1.5, 2.0, kNaN, 3.5};
  // Index 3 is also the NaN limit, so this note sits beside a null. Its quotes must be escaped in
  // the output; the notes left unset are null.
  scan.exp_notes[3] = "beyond \"the\" bound";
  // With a grid present, the scan object takes the place of bracket, max_iter and rtol.
  scan.scan = UpperLimitOutcome::Grid{21, 0.0, 5.0};
  EXPECT_EQ(upper_limit_result_text(scan), R"({
  "alpha": 0.05,
  "exp_limit_notes": [
    null,
    null,
    null,
    "beyond \"the\" bound",
    null
  ],
  "exp_limits": [
    1.0,
    1.5,
    2.0,
    null,
    3.5
  ],
  "mode": "scan",
  "mu_up": 2.5,
  "obs_limit": 2.5,
  "scan": {
    "points": 21,
    "start": 0.0,
    "stop": 5.0
  }
})");
}

}  // namespace
