// Asymptotic CLs building blocks: the normal tail helpers, the CLs ratio
// rule, the CLs values of the q-tilde statistic and of the expected band,
// and the reading of a limit off a CLs curve. The prepared context that runs
// the fits is in inference/asymptotic_cls.hpp.
//
// Band order everywhere: n = +2, +1, 0, -1, -2 standard deviations; entry 0
// is the smallest expected CLs and the lowest expected limit.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace qx::inference {

using core::CoreResult;

inline constexpr const char* kHypotestTarget = "qx_inference::hypotest";
inline constexpr std::array<double, 5> kBandSigmas{2.0, 1.0, 0.0, -1.0, -2.0};

// 1 - Phi(x) and Phi(x) through erfc, accurate over the whole real line.
double normal_sf(double x);
double normal_cdf(double x);

// CLsb / CLb with the guards: non-finite input gives 0; clb <= 1e-300 gives 1
// when clsb > 1e-300 and 0 otherwise; the ratio is clipped into [0, 1].
double cls_ratio(double clsb, double clb);

// The five expected CLs values for sqrt(q_mu_A), in band order.
std::array<double, 5> expected_cls_band(double sqrt_q_mu_a);

struct AsymptoticCls {
  double teststat = 0.0;
  double clsb = 0.0;
  double clb = 0.0;
  double cls = 0.0;
};

// Refuses a tested value below 0: q-tilde tests an upper limit on a
// signal, mu >= 0, against the fit at mu = 0 where mu_hat lies below it
// (arXiv:1007.1727, eq. 16); below 0 it is 0 and CLs 1 whatever the data,
// no test of that value.
CoreResult<void> check_qtilde_tested(double mu);

// CLs from q-tilde on the observed (q) and on the Asimov (q_a) model. With
// q_a = 0 the s+b and background distributions are one: CLs+b = CLb and
// CLs = 1 (the statistic is then sqrt(q)).
AsymptoticCls asymptotic_cls(double q, double q_a);

// Where the CLs list y crosses alpha, interpolating linearly in mu; the mu
// list x is searched in its given order.
CoreResult<double> cls_crossing(double alpha, std::span<const double> x, std::span<const double> y);

// cls_crossing with whether the value is a crossing: `inside` is false when
// the curve does not reach alpha within the grid and `mu` is only the grid
// point nearest to where it would (an end of the grid, as a rule).
struct ClsCrossing {
  double mu = 0.0;
  bool inside = true;
};
CoreResult<ClsCrossing> locate_cls_crossing(double alpha, std::span<const double> x, std::span<const double> y);

// Why a curve that does not cross alpha within the grid x gives no limit,
// naming the curve (e.g. "observed"), the range and the CLs at its ends;
// e.g. "the observed CLs is still above alpha=0.05 at the end of the scan
// range [0, 5]: CLs(5)=0.31". x and y are non-empty and of one length.
std::string uncrossed_curve_text(std::string_view curve, double alpha, std::span<const double> x,
                                 std::span<const double> y);

struct HypotestResult {
  double mu_test = 0.0;
  double cls = 0.0;
  double clsb = 0.0;
  double clb = 0.0;
  double teststat = 0.0;
  double q_mu = 0.0;
  double q_mu_a = 0.0;
  double mu_hat = 0.0;
};

struct FixedPoiFit {
  double q_mu = 0.0;
  double nll_mu = 0.0;
  std::uint64_t n_iter = 0;
  bool converged = false;
};

struct HypotestScanResult {
  std::vector<double> mu_values;
  std::vector<double> cls_obs;
  std::vector<std::array<double, 5>> cls_exp;
  double obs_limit = 0.0;
  std::array<double, 5> exp_limits{};
  // Whether each curve crosses alpha within the grid; a limit whose curve
  // does not is only a grid end, no limit.
  bool obs_crossed = true;
  std::array<bool, 5> exp_crossed{true, true, true, true, true};
};

// The band member of entry k of the expected band, as "expected (n=+2)".
std::string expected_curve_name(std::size_t k);

// Why the scan's limits are not all limits: uncrossed_curve_text of the
// first curve (observed, then the expected band in band order) that does
// not cross alpha within the grid; none when every curve crosses.
std::optional<std::string> scan_limits_failure(const HypotestScanResult& scan, double alpha);

// The scan's limits read against the POI's upper bound `upper` (named
// `poi`): an observed curve that does not cross alpha within the grid fails
// the reading (`failure`, the text of uncrossed_curve_text); an expected
// curve that does not has no limit (no number), and `beyond[k]` says why:
// where it is still falling and above alpha at the grid's last point and
// that point is the upper bound, its limit lies beyond what the model
// allows; otherwise it lies outside the scan range.
struct ScanLimitsReading {
  std::optional<std::string> failure;
  std::array<std::optional<std::string>, 5> beyond{};
};
ScanLimitsReading read_scan_limits(const HypotestScanResult& scan, double alpha, double upper, std::string_view poi);

}  // namespace qx::inference
