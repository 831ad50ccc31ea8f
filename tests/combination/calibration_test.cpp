// Toy calibration and calibration studies.
#include "combination/calibration.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>

#include "combination/combine.hpp"
#include "core/parallel.hpp"
#include "fixtures.hpp"

namespace qx::combination {
namespace {

using testing::identity_rows;
using testing::make_spec;
using testing::two_measurement_toy;

// Three measurements with one uncertain and one fixed systematic.
MeasurementCombinationSpec three_measurements(double eps) {
  // Three values and one mean give df = 2. The `eps` argument reaches "model" alone; "lumi" has
  // error_on_error 0 and stays a fixed source, so eps = 0 leaves no uncertain systematic and the
  // calibration refuses the spec.
  return make_spec(
      {1.0, 1.6, 0.4}, {{0.4, 0.05, 0.0}, {0.05, 0.5, 0.0}, {0.0, 0.0, 0.3}},
      {SystematicSource{"model", {0.3, 0.4, 0.2}, {{1.0, 0.5, 0.2}, {0.5, 1.0, 0.4}, {0.2, 0.4, 1.0}}, eps, 0.0},
       SystematicSource{"lumi", {0.1, 0.1, 0.1}, identity_rows(3), 0.0, 0.0}});
}

// Each call has more than one fault where the order matters, and the message shows which check
// runs first. Reordering the checks changes what a user is told and breaks this test.
TEST(Calibration, RefusalsComeInTheirOrder) {
  MeasurementCombinationSpec bad = three_measurements(0.3);
  bad.poi = "";
  // Both the empty poi and the zero toy count are wrong here; the toy count is reported.
  auto no_toys = calibrate_combination(bad, 0.68, CombinationSolver::Auto, 0, 1);
  ASSERT_FALSE(no_toys);
  EXPECT_EQ(no_toys.error().to_string(), "Validation error: n_toys must be >= 1");
  EXPECT_EQ(calibrate_combination(bad, 0.68, CombinationSolver::Auto, 5, 1).error().payload_text(),
            "poi must be non-empty");
  EXPECT_EQ(calibrate_combination(three_measurements(0.0), 0.68, CombinationSolver::Auto, 5, 1).error().payload_text(),
            "toy calibration requires at least one systematic with error_on_error > 0");
  // Three faults at once: no seeds, no toys and an empty poi. The seed list is checked first, then
  // the toy count, as the call with one seed shows.
  auto study = run_calibration_study(bad, 0.68, CombinationSolver::Auto, 0, {});
  EXPECT_EQ(study.error().payload_text(), "calibration study requires at least one seed");
  EXPECT_EQ(run_calibration_study(bad, 0.68, CombinationSolver::Auto, 0, {1}).error().payload_text(),
            "n_toys must be >= 1");
  // One measurement: the toys carry no q*.
  auto single = calibrate_combination(make_spec({1.0}, {{1.0}}, {SystematicSource{"s", {0.5}, {{1.0}}, 0.3, 0.0}}),
                                      0.68, CombinationSolver::Auto, 3, 1);
  ASSERT_FALSE(single);
  EXPECT_EQ(single.error().to_string(), "Computation error: missing q_star in toy calibration output");
}

// The count is 2^64 - 1. It has to be refused before storage is sized from it, since a container
// asked for that many results would throw instead of returning an error.
TEST(Calibration, ImpossibleToyCountIsAClearError) {
  const auto spec = three_measurements(0.3);
  // calibrate_with_toys takes an already computed reference result, so the fit is done here and
  // the toy count is the one thing left to refuse.
  auto reference = combine_measurements(spec, 0.68, CombinationSolver::Auto);
  ASSERT_TRUE(reference);
  auto r = calibrate_with_toys(spec, *reference, 0.68, CombinationSolver::Auto,
                               std::numeric_limits<std::uint64_t>::max(), 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().payload_text(), "n_toys=18446744073709551615 is too large: the toy results do not fit in memory");
}

TEST(Calibration, SummaryOfOneToyAndNearbySeeds) {
  const auto spec = three_measurements(0.3);
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // The largest seed is a legal input, so code that derives anything from a seed must cope with
  // values at the top of the range.
  auto last = calibrate_combination(spec, 0.68, CombinationSolver::Auto, 1, max);
  auto seven = calibrate_combination(spec, 0.68, CombinationSolver::Auto, 1, 7);
  auto eight = calibrate_combination(spec, 0.68, CombinationSolver::Auto, 1, 8);
  // Two toys from seed 7 have the mean (a + b) / 2, where a is the single toy of seed 7. If b were
  // the single toy of seed 8, the result would equal the average formed from `seven` and `eight`,
  // so the inequalities below show that it is another toy.
  auto seven_twice = calibrate_combination(spec, 0.68, CombinationSolver::Auto, 2, 7);
  ASSERT_TRUE(last && seven && eight && seven_twice);
  // One toy has no spread to estimate. A divisor of n - 1 = 0 would give NaN, so the summary must
  // report exactly 0 for both the deviation and the error of the mean.
  EXPECT_EQ(last->summary.sd_q, 0.0);
  EXPECT_EQ(last->summary.sem_q_star, 0.0);
  EXPECT_EQ(last->summary.df, 2u);
  EXPECT_EQ(last->schema_version, "tarvelin_measurement_combination_calibration_v0");
  // Toy 1 of seed 7 is not toy 0 of seed 8: the toys of nearby seeds are
  // unrelated (each toy's stream is a hash of the seed and its index).
  EXPECT_NE(seven_twice->summary.mean_q, (seven->summary.mean_q + eight->summary.mean_q) / 2.0);
  EXPECT_NE(seven_twice->summary.mean_sigma, (seven->summary.mean_sigma + eight->summary.mean_sigma) / 2.0);
  // The method text depends on the solver: Auto carries the suffix "_original_theta", while the
  // study with the Numerical solver further down expects the text without it.
  EXPECT_EQ(last->summary.toy_generation_method,
            "measurement_side_gvm_unbiased_sigma2_star_gamma_quoted_variance_normalized_spec_original_theta");
}

// Canonero, Brazzale and Cowan (EPJC 83 (2023) 1100): at small eps the
// goodness-of-fit statistic q is biased above df at order eps^2, and the
// Bartlett-corrected q* removes most of that bias. Eight seeds of 3000 toys
// (seeds far apart, as toy t of seed s draws from stream s + t): the pooled
// mean of q lies well above df, and that of q* closer to it.
TEST(Calibration, BartlettCorrectionBringsTheMeanCloserToDf) {
  std::vector<std::uint64_t> seeds;
  for (std::uint64_t k = 0; k < 8; ++k) seeds.push_back(20240715 + 1000003 * k);
  auto study = run_calibration_study(three_measurements(0.3), 0.68, CombinationSolver::Auto, 3000, seeds);
  ASSERT_TRUE(study) << study.error().to_string();
  const auto& a = study->aggregate;
  const double df = 2.0;
  double pooled_sem = 0.0;
  for (const auto& run : study->per_seed) pooled_sem += run.summary.sem_q * run.summary.sem_q;
  // Standard error of the average of eight independent means. With 0.04 for each run it is sqrt(8
  // * 0.0016) / 8 = 0.014, the same as 0.04 / sqrt(8). The divisor has to follow the number of
  // seeds.
  pooled_sem = std::sqrt(pooled_sem) / 8.0;
  EXPECT_GT(a.mean_of_mean_q - df, 3.0 * pooled_sem);  // the bias the correction is for
  // Distances are compared, not signed differences, so q* may fall on either side of df.
  EXPECT_LT(std::fabs(a.mean_of_mean_q_star - df), std::fabs(a.mean_of_mean_q - df));
  // At least six of the eight seeds must improve; one or two may go the other way by chance.
  EXPECT_GE(a.bartlett_improves_mean_q_fraction, 0.75);
  EXPECT_EQ(a.n_runs, 8u);
  EXPECT_GT(a.min_mean_sigma_star_to_sigma_ratio, 1.0);  // the corrected interval is wider
}

TEST(Calibration, StudyOfRepeatedAndSingleSeeds) {
  const auto spec = three_measurements(0.2);
  // A repeated seed is run twice and not merged, so per_seed keeps the length and order of the
  // list, and equal seeds give equal doubles.
  auto repeated = run_calibration_study(spec, 0.68, CombinationSolver::Numerical, 5, {7, 7});
  ASSERT_TRUE(repeated);
  ASSERT_EQ(repeated->per_seed.size(), 2u);
  EXPECT_EQ(repeated->per_seed[0].summary.mean_q, repeated->per_seed[1].summary.mean_q);
  EXPECT_EQ(repeated->aggregate.toy_generation_method,
            "measurement_side_gvm_unbiased_sigma2_star_gamma_quoted_variance_normalized_spec");
  auto single = run_calibration_study(spec, 0.68, CombinationSolver::Numerical, 5, {11});
  ASSERT_TRUE(single);
  // With one run the minimum, maximum and mean are all that run's value, which is why exact
  // equality can be asked for.
  const auto& a = single->aggregate;
  EXPECT_EQ(a.min_mean_sigma, a.max_mean_sigma);
  EXPECT_EQ(a.min_mean_sigma, single->per_seed[0].summary.mean_sigma);
  EXPECT_EQ(a.mean_of_mean_q, single->per_seed[0].summary.mean_q);
  // The reference for the deviation is the sigma_scale of the fit to the real input, not an
  // average over the runs.
  EXPECT_EQ(a.max_abs_mean_sigma_star_to_sigma_ratio_delta_from_reference,
            std::fabs(single->per_seed[0].summary.mean_sigma_star_to_sigma_ratio -
                      *single->reference.diagnostics.bartlett.sigma_scale));
  EXPECT_EQ(single->schema_version, "tarvelin_measurement_combination_calibration_study_v0");
}

// Every double of the outputs, bit for bit.
void add(std::ostringstream& out, double x) { out << std::hexfloat << x << ' '; }
// Absent optionals are written as -1, so each result still fills the same places and a value that
// is missing in one run shows up as a difference.
void add(std::ostringstream& out, const MeasurementCombinationResult& r) {
  for (double x : {r.mu_hat, r.confidence_interval.lower, r.confidence_interval.upper, r.goodness_of_fit.chi2,
                   r.diagnostics.bartlett.sigma_star.value_or(-1.0), r.diagnostics.bartlett.q_star.value_or(-1.0)}) {
    add(out, x);
  }
  for (double x : r.diagnostics.profiled_variance_scales) add(out, x);
  // The evaluation count and message reveal an optimizer that took another path to the same
  // numbers.
  out << r.optimizer.n_fev << ' ' << r.optimizer.message << '\n';
}
void add(std::ostringstream& out, const MeasurementCombinationCalibrationSummary& s) {
  for (double x : {s.mean_q, s.mean_q_star, s.sd_q, s.sd_q_star, s.mean_sigma, s.mean_sigma_star,
                   s.sigma_star_ge_sigma_fraction}) {
    add(out, x);
  }
  out << '\n';
}

// Runs each solver through a fit and a calibration, then a study over three seeds, and returns it
// all as one text. A failed call is left out rather than reported, so the caller has to check that
// the text is not nearly empty.
std::string outputs_fingerprint() {
  std::ostringstream out;
  for (CombinationSolver solver :
       {CombinationSolver::Numerical, CombinationSolver::NumericalPaper, CombinationSolver::Auto}) {
    auto r = combine_measurements(three_measurements(0.5), 0.68, solver);
    if (r) add(out, *r);
    auto calibration = calibrate_combination(three_measurements(0.3), 0.68, solver, 24, 99);
    if (calibration) add(out, calibration->summary);
  }
  auto study = run_calibration_study(three_measurements(0.4), 0.68, CombinationSolver::Auto, 16, {3, 5, 8});
  if (study) {
    for (const auto& run : study->per_seed) add(out, run.summary);
  }
  return out.str();
}

// Each thread count gets its own process, so that the pool is configured before any work has used
// it. The "threadsafe" style starts the test binary afresh for the child instead of continuing in
// a fork that may have inherited pool state.
TEST(Calibration, OutputsAreIdenticalAtOneAndFourThreads) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string dir = ::testing::TempDir();
  for (unsigned threads : {1u, 4u}) {
    const std::string path = dir + "/combination_threads_" + std::to_string(threads) + ".txt";
    // The child's memory is lost to the parent, so the text travels through a file. The temporary
    // stream closes at the end of its statement, before _Exit ends the process without running
    // destructors. The exit code is 0 only if the pool really got the requested size.
    EXPECT_EXIT(
        {
          core::configure_thread_pool(threads, false);
          const bool sized = core::pool_size() == threads;
          std::ofstream(path) << outputs_fingerprint();
          std::_Exit(sized ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << threads;
  }
  std::stringstream one, four;
  one << std::ifstream(dir + "/combination_threads_1.txt").rdbuf();
  four << std::ifstream(dir + "/combination_threads_4.txt").rdbuf();
  // Two missing or empty files would also compare equal, so a minimum length is required first.
  EXPECT_GT(one.str().size(), 500u);
  // Floating-point addition depends on its order, so equality holds only if sums over toys are
  // formed in an order that the thread count does not influence.
  EXPECT_EQ(one.str(), four.str());
}

}  // namespace
}  // namespace qx::combination
