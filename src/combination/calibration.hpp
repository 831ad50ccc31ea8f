// Toy calibration of an error-on-error combination: the spec is combined
// once (the reference), a generating model is fitted, n_toys pseudo-
// experiments are drawn from it and refitted with the chosen solver, and the
// goodness-of-fit statistic q, its Bartlett-corrected q*, the interval
// half-width sigma and its Bartlett-scaled sigma* are summarised. A
// calibration study repeats this for several seeds against one reference.
//
// Each toy draws from its own ChaCha12 stream, seeded by
// core::rng::toy_seed(seed, toy index), so reports do not depend on the
// number of threads and the toys of two seeds (1, 2, 3, ...) are unrelated. Toys (or
// seeds) run on the process pool by the collection rule of
// core/parallel_join.hpp; a study of several seeds runs each seed's toys in
// sequence inside the worker that handles the seed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "combination/result.hpp"
#include "combination/spec.hpp"

namespace qx::combination {

inline constexpr std::string_view kCalibrationSchemaVersion = "tarvelin_measurement_combination_calibration_v0";
inline constexpr std::string_view kCalibrationStudySchemaVersion =
    "tarvelin_measurement_combination_calibration_study_v0";

struct MeasurementCombinationCalibrationSummary {
  std::uint64_t df = 0;
  double mean_q = 0.0;
  double mean_q_star = 0.0;
  double sd_q = 0.0;
  double sd_q_star = 0.0;
  double sem_q = 0.0;
  double sem_q_star = 0.0;
  double mean_q_abs_error_to_df = 0.0;
  double mean_q_star_abs_error_to_df = 0.0;
  bool bartlett_improves_mean_q = false;
  double mean_sigma = 0.0;
  double mean_sigma_star = 0.0;
  double mean_sigma_star_to_sigma_ratio = 0.0;
  double sigma_star_ge_sigma_fraction = 0.0;
  std::string toy_generation_method;
};

struct MeasurementCombinationCalibrationReport {
  std::string schema_version;
  std::string poi;
  double ci_level = 0.0;
  std::uint64_t n_toys = 0;
  std::uint64_t seed = 0;
  std::string stability;
  MeasurementCombinationResult reference;
  MeasurementCombinationCalibrationSummary summary;
};

struct MeasurementCombinationCalibrationSeedRun {
  std::uint64_t seed = 0;
  MeasurementCombinationCalibrationSummary summary;
};

struct MeasurementCombinationCalibrationStudySummary {
  std::uint64_t n_runs = 0;
  double bartlett_improves_mean_q_fraction = 0.0;
  double mean_of_mean_q = 0.0;
  double mean_of_mean_q_star = 0.0;
  double mean_of_mean_sigma = 0.0;
  double mean_of_mean_sigma_star = 0.0;
  double min_mean_sigma = 0.0;
  double max_mean_sigma = 0.0;
  double min_mean_sigma_star = 0.0;
  double max_mean_sigma_star = 0.0;
  double min_mean_sigma_star_to_sigma_ratio = 0.0;
  double max_mean_sigma_star_to_sigma_ratio = 0.0;
  double max_abs_mean_sigma_star_to_sigma_ratio_delta_from_reference = 0.0;
  double min_sigma_star_ge_sigma_fraction = 0.0;
  double max_sigma_star_ge_sigma_fraction = 0.0;
  std::string toy_generation_method;
};

struct MeasurementCombinationCalibrationStudyReport {
  std::string schema_version;
  std::string poi;
  double ci_level = 0.0;
  std::uint64_t n_toys = 0;
  std::vector<std::uint64_t> seeds;
  std::string stability;
  MeasurementCombinationResult reference;
  std::vector<MeasurementCombinationCalibrationSeedRun> per_seed;
  MeasurementCombinationCalibrationStudySummary aggregate;
};

// Validation "n_toys must be >= 1" before anything runs; the errors of
// combine_measurements; Validation "toy calibration requires at least one
// systematic with error_on_error > 0"; then calibrate_with_toys.
CoreResult<MeasurementCombinationCalibrationReport> calibrate_combination(const MeasurementCombinationSpec& spec,
                                                                          double ci_level, CombinationSolver solver,
                                                                          std::uint64_t n_toys, std::uint64_t seed);

// Calibration against a reference the caller computed with
// combine_measurements on the same spec, ci_level and solver (n_toys >= 1,
// some systematic with error_on_error > 0). The error of the failing toy with
// the lowest index is reported after every toy has run. A count whose result
// storage cannot be allocated fails with a Validation error.
CoreResult<MeasurementCombinationCalibrationReport> calibrate_with_toys(const MeasurementCombinationSpec& spec,
                                                                        const MeasurementCombinationResult& reference,
                                                                        double ci_level, CombinationSolver solver,
                                                                        std::uint64_t n_toys, std::uint64_t seed);

// Validation "calibration study requires at least one seed", "n_toys must be
// >= 1", the errors of combine_measurements, the no-uncertain-systematic
// refusal; then one calibration per seed (the first failing seed in list
// order is reported) and Computation "inconsistent toy_generation_method
// across calibration study seeds".
CoreResult<MeasurementCombinationCalibrationStudyReport> run_calibration_study(const MeasurementCombinationSpec& spec,
                                                                               double ci_level,
                                                                               CombinationSolver solver,
                                                                               std::uint64_t n_toys,
                                                                               const std::vector<std::uint64_t>& seeds);

}  // namespace qx::combination
