// Data errors of the distributions artifact against independent references:
// the PDG table of 84.13 % one-sided Poisson limits (to its two decimals)
// and SciPy's chi-square quantiles for n = 0 to 1000 (six decimals,
// tools/garwood_reference.py).
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "viz/garwood.hpp"
#include "test_paths.hpp"

namespace qx::viz {
namespace {

TEST(Garwood, PdgPoissonLimits) {
  struct Row {
    std::uint64_t n;
    double lower;  // 0 stands for no lower limit
    double upper;
  };
  const Row rows[] = {{0, 0.0, 1.84}, {1, 0.17, 3.30}, {2, 0.71, 4.64}, {10, 6.89, 14.27}};
  for (const Row& r : rows) {
    const GarwoodLimits g = garwood_limits(r.n);
    EXPECT_NEAR(g.lower, r.lower, 0.005) << "n=" << r.n;
    EXPECT_NEAR(g.upper, r.upper, 0.005) << "n=" << r.n;
  }
}

TEST(Garwood, ScipyQuantilesForCountsUpTo1000) {
  std::ifstream in(std::string(TARVELIN_SOURCE_DIR) + "/tests/viz/data/garwood_reference.csv");
  ASSERT_TRUE(in) << "fixture missing";
  std::string line;
  std::getline(in, line);
  int rows = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string n_text, lo_text, hi_text;
    std::getline(fields, n_text, ',');
    std::getline(fields, lo_text, ',');
    std::getline(fields, hi_text, ',');
    const CountErrors e = count_errors(std::stod(n_text));
    ASSERT_TRUE(e.integral);
    EXPECT_NEAR(e.lo, std::stod(lo_text), 6e-7) << "n=" << n_text;
    EXPECT_NEAR(e.hi, std::stod(hi_text), 6e-7) << "n=" << n_text;
    ++rows;
  }
  EXPECT_EQ(rows, 1001);
}

TEST(Garwood, BranchesOfCountErrors) {
  // Within 1e-9 of a whole number: Garwood errors of that number.
  const CountErrors near_two = count_errors(2.0000000001);
  const CountErrors two = count_errors(2.0);
  EXPECT_TRUE(near_two.integral);
  EXPECT_EQ(near_two.lo, two.lo);
  EXPECT_EQ(near_two.hi, two.hi);
  EXPECT_NEAR(count_errors(0.0).hi, -std::log(0.158655), 1e-6);
  EXPECT_EQ(count_errors(0.0).lo, 0.0);

  const CountErrors frac = count_errors(2.5);
  EXPECT_FALSE(frac.integral);
  EXPECT_EQ(frac.lo, std::sqrt(2.5));
  EXPECT_EQ(frac.hi, std::sqrt(2.5));

  for (double bad : {-1.0, std::nan(""), HUGE_VAL}) {
    const CountErrors e = count_errors(bad);
    EXPECT_FALSE(e.integral);
    EXPECT_TRUE(std::isnan(e.lo) && std::isnan(e.hi)) << bad;
  }
}

TEST(Garwood, LargeCountsFollowTheNormalLimit) {
  // hi - lo -> 1 and (hi + lo - 1) / 2 -> z sqrt(n): the Poisson
  // interval approaches the normal one (z = 1.00000105 for the probability
  // 0.841345, whose normal quantile is a little above 1). Checked on both sides of 1e7, where
  // the quantiles switch from the incomplete-gamma inverse to the
  // asymptotic expansion, and close to the 64-bit limit.
  for (double n : {1e6, 9999999.0, 1e7, 1e12, 1e16, 18446744073709549568.0}) {
    const CountErrors e = count_errors(n);
    ASSERT_TRUE(e.integral) << n;
    EXPECT_NEAR(e.hi - e.lo, 1.0, 1e-3) << n;
    EXPECT_NEAR((e.hi + e.lo - 1.0) / 2.0 / std::sqrt(n), 1.00000105, 2e-7) << n;
  }
  // No step at the switch: the errors grow by d sqrt(n)/dn = 1/(2 sqrt n).
  const CountErrors below = count_errors(9999999.0);
  const CountErrors at = count_errors(1e7);
  EXPECT_NEAR(at.hi - below.hi, 0.5 / std::sqrt(1e7), 1e-7);
  EXPECT_NEAR(at.lo - below.lo, 0.5 / std::sqrt(1e7), 1e-7);
  // 2^64 and above: square-root branch (n + 1 would leave the 64-bit range).
  const double big = 18446744073709551616.0;
  const CountErrors at_limit = count_errors(big);
  EXPECT_FALSE(at_limit.integral);
  EXPECT_EQ(at_limit.lo, std::sqrt(big));
  EXPECT_EQ(at_limit.hi, std::sqrt(big));
}

}  // namespace
}  // namespace qx::viz
