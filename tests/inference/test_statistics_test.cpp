// The one-sided statistics of arXiv:1007.1727 on the edge cases the fits
// produce: mu_hat on either side of mu, negative mu_hat (q-tilde), fits that
// end above the free minimum and NaN values.
#include "inference/test_statistics.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace qx::inference {
namespace {

constexpr double kStatNaN = std::numeric_limits<double>::quiet_NaN();

TEST(TestStatistics, OneSidedCases) {
  struct Case {
    const char* what;
    double nll_mu, nll_hat, nll_zero, mu_hat, mu;
    double q_mu, q_mu_tilde;
  } cases[] = {
      {"mu_hat below mu", 12.0, 10.0, 11.0, 0.5, 1.0, 4.0, 4.0},
      {"mu_hat above mu", 12.0, 10.0, 11.0, 1.5, 1.0, 0.0, 0.0},
      // The held fit at mu_hat is the free fit: any difference is the two
      // searches' rounding.
      {"mu_hat equal to mu", 12.0, 10.0, 11.0, 1.0, 1.0, 0.0, 0.0},
      {"mu_hat equal to mu = 0 on the bound", 10.0 + 6e-10, 10.0, 10.0, 0.0, 0.0, 0.0, 0.0},
      {"negative mu_hat: tilde against mu = 0", 12.0, 10.0, 11.0, -0.5, 1.0, 4.0, 2.0},
      {"fit above the free minimum", 9.0, 10.0, 11.0, 0.5, 1.0, 0.0, 0.0},
      {"NaN mu_hat counts as below mu", 12.0, 10.0, 11.0, kStatNaN, 1.0, 4.0, 4.0},
      {"NaN difference", kStatNaN, 10.0, 11.0, 0.5, 1.0, 0.0, 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(q_mu(c.nll_mu, c.nll_hat, c.mu_hat, c.mu), c.q_mu) << c.what;
    EXPECT_EQ(q_mu_tilde(c.nll_mu, c.nll_hat, c.nll_zero, c.mu_hat, c.mu), c.q_mu_tilde) << c.what;
    EXPECT_EQ(q_mu_tilde_needs_zero_fit(c.mu_hat, c.mu), c.mu_hat < 0.0 && c.mu_hat < c.mu) << c.what;
  }
}

TEST(TestStatistics, DiscoveryIsZeroUnlessMuHatIsPositive) {
  EXPECT_EQ(q0(13.0, 10.0, 0.7), 6.0);
  EXPECT_EQ(q0(13.0, 10.0, 0.0), 0.0);
  EXPECT_EQ(q0(13.0, 10.0, -0.2), 0.0);
  EXPECT_EQ(q0(9.0, 10.0, 0.7), 0.0);
  EXPECT_EQ(q0(13.0, 10.0, kStatNaN), 0.0);
}

}  // namespace
}  // namespace qx::inference
