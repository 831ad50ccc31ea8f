// Behaviour of the random streams beyond the golden vectors: the Poisson
// domain rules, the method switch at 12, algorithm PD against the Poisson
// distribution, integer ranges and the stream seeds of one run.
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "core/rng/chacha.hpp"
#include "core/rng/poisson.hpp"
#include "core/rng/seeds.hpp"
#include "core/rng/uniform.hpp"

namespace qx::core::rng {
namespace {

TEST(RngPoisson, RatesOutsideTheDomainGiveZeroWithoutDrawing) {
  const double inf = std::numeric_limits<double>::infinity();
  for (double rate : {0.0, -0.0, -1.0, std::nan(""), inf, -inf}) {
    ChaCha12 rng(42);
    auto count = poisson_count(rng, rate);
    ASSERT_TRUE(count.has_value()) << rate;
    EXPECT_EQ(*count, 0.0) << rate;
    EXPECT_EQ(rng.word_pos(), 0u) << rate;
  }
}

TEST(RngPoisson, MeansAboveTheLimitFailInsteadOfDrawing) {
  ChaCha12 rng(42);
  auto too_large = poisson_count(rng, 1.845e19);
  ASSERT_FALSE(too_large.has_value());
  EXPECT_EQ(too_large.error().kind(), CoreError::Kind::Validation);
  EXPECT_EQ(too_large.error().payload_text(), "Poisson mean is too large: 18450000000000000000 > 1.844e19");
  EXPECT_EQ(rng.word_pos(), 0u);

  // The limit itself is inside the domain and gives a count near the mean.
  auto at_limit = poisson_count(rng, kMaxPoissonMean);
  ASSERT_TRUE(at_limit.has_value());
  EXPECT_NEAR(*at_limit / kMaxPoissonMean, 1.0, 1e-6);

  struct Bad {
    double mean;
    const char* message;
  } bad[] = {
      {0.0, "Poisson mean must be > 0, got 0"},
      {-2.5, "Poisson mean must be > 0, got -2.5"},
      {std::nan(""), "Poisson mean must be finite, got NaN"},
      {std::numeric_limits<double>::infinity(), "Poisson mean must be finite, got inf"},
  };
  for (const auto& b : bad) {
    auto dist = Poisson::create(b.mean);
    ASSERT_FALSE(dist.has_value()) << b.mean;
    EXPECT_EQ(dist.error().payload_text(), b.message);
  }
}

// The multiplication method takes k + 1 uniforms (2 words each) for a count
// k; algorithm PD usually accepts its first normal variate at once.
TEST(RngPoisson, MethodSwitchesAtTwelve) {
  auto words_match_multiplication = [](double mean) {
    auto dist = Poisson::create(mean);
    ChaCha12 rng(7);
    int matches = 0;
    for (int i = 0; i < 50; ++i) {
      std::uint64_t before = rng.word_pos();
      double k = dist->sample(rng);
      if (rng.word_pos() - before == 2 * static_cast<std::uint64_t>(k + 1)) ++matches;
    }
    return matches;
  };
  EXPECT_EQ(words_match_multiplication(11.99), 50);
  EXPECT_EQ(words_match_multiplication(12.0), 0);
}

// Chi-square distance of many PD draws from the Poisson probabilities, over
// the counts whose expected frequency is at least 20 (the rest pooled).
TEST(RngPoisson, AlgorithmPdFollowsThePoissonDistribution) {
  constexpr int kDraws = 400000;
  for (double mean : {12.0, 12.5, 30.0, 150.0}) {
    auto dist = Poisson::create(mean);
    ASSERT_TRUE(dist.has_value());
    ChaCha12 rng(20260101);
    std::vector<double> observed(static_cast<std::size_t>(mean * 4 + 50), 0.0);
    for (int i = 0; i < kDraws; ++i) {
      double k = dist->sample(rng);
      ASSERT_TRUE(k >= 0.0 && k == std::floor(k)) << mean << " drew " << k;
      observed[std::min(static_cast<std::size_t>(k), observed.size() - 1)] += 1.0;
    }
    double chi2 = 0.0;
    int cells = 0;
    double pooled_obs = 0.0;
    double pooled_exp = 0.0;
    for (std::size_t k = 0; k < observed.size(); ++k) {
      double p = std::exp(static_cast<double>(k) * std::log(mean) - mean - std::lgamma(static_cast<double>(k) + 1.0));
      double expected = p * kDraws;
      if (expected >= 20.0) {
        chi2 += (observed[k] - expected) * (observed[k] - expected) / expected;
        ++cells;
      } else {
        pooled_obs += observed[k];
        pooled_exp += expected;
      }
    }
    // Counts past the table end belong to the pooled tail as well.
    double covered = 0.0;
    for (std::size_t k = 0; k < observed.size(); ++k) {
      covered += std::exp(static_cast<double>(k) * std::log(mean) - mean - std::lgamma(static_cast<double>(k) + 1.0));
    }
    pooled_exp += (1.0 - covered) * kDraws;
    chi2 += (pooled_obs - pooled_exp) * (pooled_obs - pooled_exp) / pooled_exp;
    const double dof = cells;  // cells + pooled cell - 1
    EXPECT_LT(chi2, dof + 6.0 * std::sqrt(2.0 * dof)) << "mean " << mean << " cells " << cells;
  }
}

TEST(RngPoisson, AlgorithmPdMomentsForLargeMeans) {
  constexpr int kDraws = 200000;
  for (double mean : {1000.0, 1e6, 1e12}) {
    auto dist = Poisson::create(mean);
    ChaCha12 rng(99);
    double sum = 0.0;
    double sum_sq = 0.0;
    for (int i = 0; i < kDraws; ++i) {
      double d = dist->sample(rng) - mean;
      sum += d;
      sum_sq += d * d;
    }
    double m = sum / kDraws;
    double var = sum_sq / kDraws - m * m;
    EXPECT_LT(std::fabs(m), 5.0 * std::sqrt(mean / kDraws)) << mean;
    EXPECT_LT(std::fabs(var / mean - 1.0), 5.0 * std::sqrt(2.0 / kDraws)) << mean;
  }
}

TEST(RngUniform, IndexStaysInRangeWithoutBias) {
  ChaCha12 rng(5);
  EXPECT_EQ(uniform_index(rng, 0), 0u);
  EXPECT_EQ(rng.word_pos(), 0u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(uniform_index(rng, 1), 0u);

  // n = 2/3 of 2^64: a plain modulo puts two thirds of the draws in the
  // lower half of the range; an unbiased range puts half there. Such an n
  // needs the extra draw most of the time.
  const std::uint64_t n = 0xAAAAAAAAAAAAAAAAull;
  constexpr int kDraws = 100000;
  int lower = 0;
  const std::uint64_t start = rng.word_pos();
  for (int i = 0; i < kDraws; ++i) {
    std::uint64_t v = uniform_index(rng, n);
    ASSERT_LT(v, n);
    if (v < n / 2) ++lower;
  }
  EXPECT_NEAR(static_cast<double>(lower) / kDraws, 0.5, 0.01);
  EXPECT_GT(rng.word_pos() - start, 2u * kDraws + kDraws / 2);

  std::vector<int> counts(3, 0);
  for (int i = 0; i < 30000; ++i) ++counts[uniform_index(rng, 3)];
  for (int c : counts) EXPECT_NEAR(c, 10000, 500);
}

TEST(RngUniform, CenteredConversionEnds) {
  // The smallest word maps to 2^-65; words that round up to 2^64 when
  // converted give exactly 1, so the interval is (0, 1].
  EXPECT_EQ(uniform_centered01(std::uint64_t{0}), 0x1p-65);
  EXPECT_EQ(uniform_centered01(std::uint64_t{1}), 1.5 * 0x1p-64);
  EXPECT_EQ(uniform_centered01(~std::uint64_t{0}), 1.0);
  EXPECT_EQ(uniform_centered01(~std::uint64_t{0} - 1023), 1.0);
  EXPECT_EQ(uniform_centered01(~std::uint64_t{0} - 1024), 1.0 - 0x1p-53);
  EXPECT_EQ(uniform_centered01(std::uint64_t{1} << 63), 0.5);

  ChaCha12 a(11), b(11);
  EXPECT_EQ(uniform_centered01(a), uniform_centered01(b.next_u64()));
  EXPECT_EQ(a.word_pos(), 2u);
}

// The derivation against tests/core/reference/stream_seeds.py, written from
// the comment of seeds.hpp; SplitMix64's first output from state 0 is the
// published 0xe220a8397b1dcdaf.
TEST(RngSeeds, DerivationMatchesTheReference) {
  EXPECT_EQ(splitmix64(0), 0xe220a8397b1dcdafull);
  struct Case {
    std::uint64_t seed;
    int family;
    std::uint64_t index;
    std::uint64_t want;
  } cases[] = {
      {7u, 1, 0u, 0xfbca662387d9c66dull},
      {7u, 1, 1u, 0xa457dae37371c789ull},
      {8u, 1, 0u, 0x201cfb7b6e3dd0d9ull},
      {18446744073709551615u, 1, 1u, 0x8b6cfb959210bee5ull},
      {0u, 1, 0u, 0x94926c2e801cb6f9ull},
      {42u, 1, 1u, 0x8096d284c1b9abf1ull},
      {7u, 2, 0u, 0x5ff9b15cc9a0df49ull},
      {42u, 3, 0u, 0x77b243efcee10967ull},
      {42u, 4, 0u, 0x495e638857e96f51ull},
      {3u, 5, 19u, 0x8ec643931d8c9668ull},
      {3u, 6, 0u, 0x869d0bcc81aada80ull},
      {9u, 7, 123456789u, 0x666502eb02219cf9ull},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stream_seed(c.seed, static_cast<StreamFamily>(c.family), c.index), c.want)
        << c.seed << " " << c.family << " " << c.index;
  }
  EXPECT_EQ(toy_seed(7, 1), cases[1].want);
  EXPECT_EQ(signal_toy_seed(7, 0), cases[6].want);
  EXPECT_EQ(retry_jitter_seed(42, 0), cases[7].want);
  EXPECT_EQ(summary_ci_seed(42), cases[8].want);
  EXPECT_EQ(bootstrap_resample_seed(3, 19), cases[9].want);
  EXPECT_EQ(jackknife_subset_seed(3), cases[10].want);
  EXPECT_EQ(fault_tree_scenario_seed(9, 123456789), cases[11].want);
}

// Seeds 1..10 of every family, 2000 tasks each: no two streams share a seed,
// so a study split over jobs with nearby seeds shares no toy (under the
// former seed + i, seeds 1 and 2 shared 1999 of 2000), and the streams of
// the two ensembles of one test differ.
TEST(RngSeeds, NearbySeedsAndFamiliesShareNoStream) {
  std::set<std::uint64_t> seen;
  std::size_t n = 0;
  for (int family = 1; family <= 7; ++family) {
    for (std::uint64_t seed = 1; seed <= 10; ++seed) {
      for (std::uint64_t i = 0; i < 2000; ++i, ++n) {
        seen.insert(stream_seed(seed, static_cast<StreamFamily>(family), i));
      }
    }
  }
  EXPECT_EQ(seen.size(), n);
}

}  // namespace
}  // namespace qx::core::rng
