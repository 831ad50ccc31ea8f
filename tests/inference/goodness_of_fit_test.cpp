// The saturated-model statistics: deviance terms and the chi-square tail
// (0.05 at the 95% quantile of one degree of freedom, 3.841458820694124).
#include "inference/goodness_of_fit.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace qx::inference {
namespace {

TEST(GoodnessOfFitFormulae, DevianceAndPValue) {
  const std::vector<double> e{10.0, 5.0, 0.0, 3.0};
  EXPECT_EQ(poisson_deviance(e, e), 0.0);
  EXPECT_DOUBLE_EQ(poisson_deviance(std::vector<double>{2.5}, std::vector<double>{0.0}), 5.0);
  EXPECT_EQ(poisson_deviance(std::vector<double>{0.0}, std::vector<double>{7.0}), 0.0);
  EXPECT_EQ(chi2_p_value(0.0, 3), 1.0);
  EXPECT_TRUE(std::isnan(chi2_p_value(-1.0, 3)));
  EXPECT_NEAR(chi2_p_value(3.841458820694124, 1), 0.05, 1e-12);
}

}  // namespace
}  // namespace qx::inference
