// The auxiliary measurements of the constraint terms, read and moved through
// the model: a Gamma term's count n = tau * centre with tau = 1 / r^2, a
// Gaussian term's centre and sigma, and nothing for a parameter whose term
// the NLL does not read. Moving a count changes the NLL by the change of
// -ln Poisson(n | tau x) (as a density in x: the Gamma term).
#include <cmath>

#include <gtest/gtest.h>

#include "model/model.hpp"

namespace qx::model {
namespace {

HistFactoryModel three_parameters() {
  ModelParameter gamma{1.0, std::nullopt, ConstraintKind::gamma(0.1), "g", 1.0, {0.0, 10.0}, true};
  ModelParameter gauss{0.5, 2.0, ConstraintKind::gaussian(), "a", 0.0, {-5.0, 5.0}, true};
  ModelParameter free{std::nullopt, std::nullopt, ConstraintKind::uniform(), "mu", 1.0, {0.0, 10.0}, false};
  return HistFactoryModel(2, {gamma, gauss, free}, {});
}

TEST(AuxiliaryMeasurement, ReadMoveAndTheNllFollows) {
  HistFactoryModel m = three_parameters();
  using Kind = AuxiliaryMeasurement::Kind;
  const auto g = m.auxiliary_measurement(0);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->kind, Kind::poisson);
  EXPECT_NEAR(g->scale, 100.0, 1e-9);
  EXPECT_NEAR(g->value, 100.0, 1e-9);
  const auto a = m.auxiliary_measurement(1);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->kind, Kind::gaussian);
  EXPECT_EQ(a->value, 0.5);
  EXPECT_EQ(a->scale, 2.0);
  EXPECT_FALSE(m.auxiliary_measurement(2));
  EXPECT_FALSE(m.auxiliary_measurement(3));

  const std::vector<double> x = {1.2, 0.3, 1.0};
  const double before = *m.nll(x);
  m.set_auxiliary_value(0, 90.0);
  m.set_auxiliary_value(1, -1.0);
  m.set_auxiliary_value(2, 7.0);  // no term: nothing moves
  EXPECT_NEAR(m.auxiliary_measurement(0)->value, 90.0, 1e-9);
  EXPECT_NEAR(*m.parameters()[0].constraint_center, 0.9, 1e-12);
  EXPECT_EQ(m.auxiliary_measurement(1)->value, -1.0);
  EXPECT_FALSE(m.parameters()[2].constraint_center);
  // Gamma term x tau - n ln(tau x) + ln Gamma(n + 1) + const: its change
  // with n; Gaussian term ((x - c) / sigma)^2 / 2: its change with c.
  const double tau = 100.0;
  const double gamma_change = -(90.0 - 100.0) * std::log(tau * 1.2) + std::lgamma(91.0) - std::lgamma(101.0);
  const double gauss_change = (std::pow((0.3 + 1.0) / 2.0, 2) - std::pow((0.3 - 0.5) / 2.0, 2)) / 2.0;
  EXPECT_NEAR(*m.nll(x) - before, gamma_change + gauss_change, 1e-9);
}

}  // namespace
}  // namespace qx::model
