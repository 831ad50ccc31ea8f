// The binned pseudo-experiment draws the constraints' auxiliary data with
// the main counts: Gaussian centres around the generating values with the
// constraints' widths, ShapeSys auxiliary counts from Poisson(tau * gamma),
// in the documented stream order, and nothing for unconstrained parameters.
#include "inference/binned_toy.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "binned_fixture.hpp"
#include "core/rng/chacha.hpp"
#include "core/rng/poisson.hpp"
#include "core/rng/ziggurat.hpp"
#include "inference/toys.hpp"

namespace qx::inference {
namespace {

// small_model's parameters by name, and a generating point away from the
// observed centres (so draws around the old centres would show).
struct Generation {
  model::HistFactoryModel model = testing::small_model();
  std::vector<double> point;
  std::vector<double> expected;
  std::size_t index(const std::string& name) const {
    const auto names = model.parameter_names();
    return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
  }
  Generation() {
    point = model.parameter_init();
    point[index("mu")] = 1.3;
    point[index("bkg_norm")] = 0.8;
    point[index("shape")] = -0.5;
    point[index("stat_SR[0]")] = 1.04;
    point[index("cr_unc[0]")] = 0.9;
    expected = *model.expected_data(point);
  }
};

TEST(BinnedToy, MainCountsThenCentresThenShapeSysCountsFromOneStream) {
  const Generation g;
  const std::uint64_t seed = 99;
  auto toy = generate_binned_toy(g.model, g.expected, g.point, seed);
  ASSERT_TRUE(toy) << toy.error().to_string();

  // The main counts are those of the main-bin sampler alone: they come first.
  auto main = generate_poisson_toy(g.expected, seed);
  ASSERT_TRUE(main);
  std::vector<double> observed;
  for (const auto& [name, data] : toy->observed_data_by_channel())
    observed.insert(observed.end(), data.begin(), data.end());
  EXPECT_EQ(observed, *main);

  // Replaying the stream: the Gaussian centres in parameter order, then the
  // ShapeSys auxiliary count.
  core::rng::ChaCha12 rng(seed);
  for (double rate : g.expected) (void)core::rng::poisson_count(rng, rate);
  const auto& before = g.model.parameters();
  const auto& after = toy->parameters();
  int drawn = 0;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (!before[i].constraint_sigma) {
      EXPECT_EQ(after[i].constraint_center, before[i].constraint_center) << before[i].name;
      continue;
    }
    ++drawn;
    const double z = core::rng::standard_normal(rng);
    EXPECT_EQ(*after[i].constraint_center, g.point[i] + *before[i].constraint_sigma * z) << before[i].name;
  }
  EXPECT_EQ(drawn, 4);                                // bkg_norm, shape, stat_SR[0], stat_SR[1]
  const auto& aux = toy->channels()[0].shapesys_aux;  // CR comes first
  ASSERT_EQ(aux.size(), 1u);
  EXPECT_EQ(aux[0].observed[0], *core::rng::poisson_count(rng, aux[0].tau[0] * g.point[g.index("cr_unc[0]")]));
  // Everything else is the model's own.
  EXPECT_EQ(toy->parameter_bounds(), g.model.parameter_bounds());
  EXPECT_EQ(aux[0].tau, g.model.channels()[0].shapesys_aux[0].tau);
}

// Over 4000 seeds the drawn auxiliary data are distributed around the
// generating point: Gaussian centres with mean x and the constraint's width,
// the ShapeSys count with mean and variance tau * gamma.
TEST(BinnedToy, AuxiliaryDataAreDistributedAroundTheGeneratingPoint) {
  const Generation g;
  const std::size_t norm = g.index("bkg_norm"), stat = g.index("stat_SR[0]"), gamma = g.index("cr_unc[0]");
  const double stat_sigma = *g.model.parameters()[stat].constraint_sigma;
  const double tau = g.model.channels()[0].shapesys_aux[0].tau[0];
  const int n = 4000;
  double s_norm = 0, ss_norm = 0, s_stat = 0, ss_stat = 0, s_aux = 0, ss_aux = 0;
  for (int k = 0; k < n; ++k) {
    auto toy = generate_binned_toy(g.model, g.expected, g.point, static_cast<std::uint64_t>(k));
    ASSERT_TRUE(toy);
    const double a = *toy->parameters()[norm].constraint_center - g.point[norm];
    const double b = *toy->parameters()[stat].constraint_center - g.point[stat];
    const double c = toy->channels()[0].shapesys_aux[0].observed[0] - tau * g.point[gamma];
    s_norm += a, ss_norm += a * a, s_stat += b, ss_stat += b * b, s_aux += c, ss_aux += c * c;
  }
  const double m = n;
  EXPECT_NEAR(s_norm / m, 0.0, 4.0 / std::sqrt(m));
  EXPECT_NEAR(std::sqrt(ss_norm / m), 1.0, 0.05);
  EXPECT_NEAR(s_stat / m, 0.0, 4.0 * stat_sigma / std::sqrt(m));
  EXPECT_NEAR(std::sqrt(ss_stat / m), stat_sigma, 0.05 * stat_sigma);
  const double rate = tau * g.point[gamma];
  EXPECT_NEAR(s_aux / m, 0.0, 4.0 * std::sqrt(rate / m));
  EXPECT_NEAR(ss_aux / m, rate, 0.1 * rate);
}

TEST(BinnedToy, LengthsAreChecked) {
  const Generation g;
  std::vector<double> short_point(g.point.begin(), g.point.end() - 1);
  EXPECT_EQ(generate_binned_toy(g.model, g.expected, short_point, 1).error().payload_text(),
            "Generation point length mismatch: expected 6, got 5");
  std::vector<double> short_expected(g.expected.begin(), g.expected.end() - 1);
  EXPECT_EQ(generate_binned_toy(g.model, short_expected, g.point, 1).error().payload_text(),
            "Observed main data length mismatch: expected 3, got 2");
}

}  // namespace
}  // namespace qx::inference
