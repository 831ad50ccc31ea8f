// The line-search profiles of the minimiser's configuration.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "inference/optimize/optimizer.hpp"

namespace qx::inference {
namespace {

// f = (x^2 + 4 y^2) / 2 on an open box.
class Bowl final : public ObjectiveFunction {
 public:
  CoreResult<double> value(std::span<const double> x) override { return 0.5 * (x[0] * x[0] + 4.0 * x[1] * x[1]); }
  CoreResult<std::vector<double>> gradient(std::span<const double> x) override {
    return std::vector<double>{x[0], 4.0 * x[1]};
  }
};

TEST(LineSearchProfile, EveryProfileConvergesAndTheCappedOneTakesShortSteps) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const std::vector<Bound> open(2, Bound{-kInf, kInf});
  std::uint64_t iterations[3] = {};
  for (std::uint8_t profile : {0, 1, 2}) {
    Bowl bowl;
    OptimizerConfig config{1000, 1e-9, 10, false, profile};
    auto r = minimize_bounded(config, bowl, std::vector<double>{100.0, 3.0}, open);
    ASSERT_TRUE(r) << int(profile) << " " << r.error().to_string();
    EXPECT_TRUE(r->converged) << int(profile);
    EXPECT_NEAR(r->parameters[0], 0.0, 1e-5) << int(profile);
    iterations[profile] = r->n_iter;
  }
  // Steps of at most 0.5 along a direction of length ~100 need many more
  // iterations than the unbounded search.
  EXPECT_GT(iterations[2], iterations[0] + 5);
}

}  // namespace
}  // namespace qx::inference
