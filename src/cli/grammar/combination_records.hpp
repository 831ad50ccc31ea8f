// Records of the measurement-combination commands: one field per option, in declaration order,
// filled from the grammar table in grammar/combination.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/grammar/value_lists.hpp"
#include "cli/grammar/values.hpp"

namespace qx::cli::args {

// `combine-measurements`
struct CombineMeasurements {
  // A plain path has no state for "not given", so this field relies on the table to supply a
  // value. The two optionals after it can stay empty, and code that reads them has to test them
  // before use.
  std::filesystem::path input;
  std::optional<std::filesystem::path> output;
  std::optional<std::filesystem::path> json_metrics;
  // This 0.0 only keeps a fresh record from holding an indeterminate double; it is not the
  // option's default. Defaults belong to the grammar table, as Fit::threads shows: it starts at 0
  // in its record, while the fit table gives def("1").
  double ci_level = 0.0;
  CombinationSolver solver{};
  std::uint64_t threads = 0;
};

// `combine-measurements-build-spec`
struct CombineMeasurementsBuildSpec {
  // All the fields here are optional, so the type itself rules out no combination, not even one
  // with nothing set. Whoever consumes the record has to decide which sets of inputs make sense.
  std::optional<std::filesystem::path> manifest;
  // The optional keeps an option left out apart from one given as an empty string, which a bare
  // std::string could not do.
  std::optional<std::string> poi;
  std::optional<std::filesystem::path> measurements;
  std::optional<std::filesystem::path> stat_covariance;
  std::optional<std::filesystem::path> systematics;
  std::optional<std::filesystem::path> correlations;
  std::optional<std::filesystem::path> output;
};

// `combine-measurements-calibrate`
struct CombineMeasurementsCalibrate {
  std::filesystem::path input;
  std::optional<std::filesystem::path> output;
  std::optional<std::filesystem::path> json_metrics;
  double ci_level = 0.0;
  CombinationSolver solver{};
  std::uint64_t n_toys = 0;
  // One seed for the whole run. The study record below holds a vector instead, so code shared by
  // the two commands has to turn this value into a list of one.
  std::uint64_t seed = 0;
  std::uint64_t threads = 0;
};

// `combine-measurements-calibrate-study`
struct CombineMeasurementsCalibrateStudy {
  std::filesystem::path input;
  std::optional<std::filesystem::path> output;
  std::optional<std::filesystem::path> json_metrics;
  double ci_level = 0.0;
  CombinationSolver solver{};
  std::uint64_t n_toys = 0;
  // A vector has no separate "not given" state: an empty list is all a reader would see. A loop
  // over the seeds then does nothing, so a rule that needs at least one has to be enforced outside
  // this type.
  std::vector<std::uint64_t> seeds;
  std::uint64_t threads = 0;
};

// `combine-measurements-scenario-study`
struct CombineMeasurementsScenarioStudy {
  std::filesystem::path input;
  // It has the same type as input, so swapping the two in a positional initialiser or a call still
  // compiles. Set them by name.
  std::filesystem::path scenarios;
  std::optional<std::filesystem::path> output;
  std::optional<std::filesystem::path> json_metrics;
  double ci_level = 0.0;
  CombinationSolver solver{};
  std::uint64_t threads = 0;
};

// `combine-measurements-calibration-campaign`
struct CombineMeasurementsCalibrationCampaign {
  std::filesystem::path input;
  std::filesystem::path scenarios;
  std::optional<std::filesystem::path> output;
  std::optional<std::filesystem::path> json_metrics;
  double ci_level = 0.0;
  CombinationSolver solver{};
  std::uint64_t n_toys = 0;
  std::vector<std::uint64_t> seeds;
  std::uint64_t threads = 0;
};

// `combine-measurements-solver-parity-scenario-study`
struct CombineMeasurementsSolverParityScenarioStudy {
  std::filesystem::path input;
  std::filesystem::path scenarios;
  std::optional<std::filesystem::path> output;
  // The format sits after output here, but before it in the summarize records. Positional
  // initialisation therefore has to follow each record's own order.
  ArtifactFormat format{};
  std::optional<std::filesystem::path> json_metrics;
  double ci_level = 0.0;
  // The two sides are independent fields of one type. Nothing in the record stops both from naming
  // the same solver, or the sides from being exchanged.
  CombinationSolver lhs_solver{};
  CombinationSolver rhs_solver{};
  std::uint64_t threads = 0;
};

// `combine-measurements-solver-parity-calibration-campaign`
struct CombineMeasurementsSolverParityCalibrationCampaign {
  std::filesystem::path input;
  std::filesystem::path scenarios;
  std::optional<std::filesystem::path> output;
  ArtifactFormat format{};
  std::optional<std::filesystem::path> json_metrics;
  double ci_level = 0.0;
  CombinationSolver lhs_solver{};
  CombinationSolver rhs_solver{};
  std::uint64_t n_toys = 0;
  std::vector<std::uint64_t> seeds;
  std::uint64_t threads = 0;
};

// `combine-measurements-solver-parity-scenario-study-from-reports`
struct CombineMeasurementsSolverParityScenarioStudyFromReports {
  // Two paths replace the input and scenarios pair of the direct command, and ci_level and threads
  // have no field here. Code written for both forms cannot read those settings from this record.
  std::filesystem::path lhs;
  std::filesystem::path rhs;
  std::optional<std::filesystem::path> output;
  ArtifactFormat format{};
  std::optional<std::filesystem::path> json_metrics;
  // Only the prefix ties this solver to the lhs path; the type does not check that the pair
  // belongs together.
  CombinationSolver lhs_solver{};
  CombinationSolver rhs_solver{};
};

// `combine-measurements-solver-parity-calibration-campaign-from-reports`
struct CombineMeasurementsSolverParityCalibrationCampaignFromReports {
  std::filesystem::path lhs;
  std::filesystem::path rhs;
  std::optional<std::filesystem::path> output;
  ArtifactFormat format{};
  std::optional<std::filesystem::path> json_metrics;
  CombinationSolver lhs_solver{};
  CombinationSolver rhs_solver{};
};

// `combine-measurements-solver-parity-scenario-study-summarize`
struct CombineMeasurementsSolverParityScenarioStudySummarize {
  std::filesystem::path input;
  ArtifactFormat format{};
  std::optional<std::filesystem::path> output;
  std::optional<std::filesystem::path> json_metrics;
};

// `combine-measurements-solver-parity-calibration-campaign-summarize`
struct CombineMeasurementsSolverParityCalibrationCampaignSummarize {
  std::filesystem::path input;
  ArtifactFormat format{};
  std::optional<std::filesystem::path> output;
  std::optional<std::filesystem::path> json_metrics;
};

// `combine-measurements-calibration-campaign-summarize`
struct CombineMeasurementsCalibrationCampaignSummarize {
  std::filesystem::path input;
  ArtifactFormat format{};
  std::optional<std::filesystem::path> output;
  std::optional<std::filesystem::path> json_metrics;
};

// `combine-measurements-calibration-campaign-brief`
struct CombineMeasurementsCalibrationCampaignBrief {
  std::vector<std::filesystem::path> input;
  // Labels and inputs are separate vectors, and nothing here keeps their lengths equal: three
  // inputs with two labels is a state the record can hold. Code that pairs them by index has to
  // compare the sizes first.
  std::vector<std::string> label;
  ArtifactFormat format{};
  std::optional<std::filesystem::path> output;
  std::optional<std::filesystem::path> json_metrics;
};

// `combine-measurements-calibration-campaign-family-report`
struct CombineMeasurementsCalibrationCampaignFamilyReport {
  std::vector<std::filesystem::path> input;
  std::vector<std::string> label;
  ArtifactFormat format{};
  std::optional<std::filesystem::path> output;
  std::optional<std::filesystem::path> json_metrics;
};

// `combine-measurements-calibration-campaign-family-matrix`
struct CombineMeasurementsCalibrationCampaignFamilyMatrix {
  // A single path, unlike the list in the family report record, and so there is no label field
  // beside it.
  std::filesystem::path input;
  ArtifactFormat format{};
  std::optional<std::filesystem::path> output;
  std::optional<std::filesystem::path> json_metrics;
};

// `combine-measurements-calibration-campaign-portfolio`
struct CombineMeasurementsCalibrationCampaignPortfolio {
  std::vector<std::filesystem::path> input;
  std::vector<std::string> label;
  ArtifactFormat format{};
  std::optional<std::filesystem::path> output;
  std::optional<std::filesystem::path> json_metrics;
};

// `combine-measurements-calibration-campaign-portfolio-stability`
struct CombineMeasurementsCalibrationCampaignPortfolioStability {
  std::vector<std::filesystem::path> input;
  std::vector<std::string> label;
  ArtifactFormat format{};
  std::optional<std::filesystem::path> output;
  std::optional<std::filesystem::path> json_metrics;
};

}  // namespace qx::cli::args
