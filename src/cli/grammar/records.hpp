// The command record: a tagged union of the top-level commands in their
// declared order (the dispatcher selects by position), and the parsed
// command line `Cli` with the three global options.
#pragma once

#include <filesystem>
#include <optional>
#include <variant>

#include "cli/grammar/value_lists.hpp"
#include "core/log.hpp"

#include "cli/grammar/binned_records.hpp"
#include "cli/grammar/churn_records.hpp"
#include "cli/grammar/combination_records.hpp"
#include "cli/grammar/fit_records.hpp"
#include "cli/grammar/groups_records.hpp"
#include "cli/grammar/import_records.hpp"
#include "cli/grammar/m15_records.hpp"
#include "cli/grammar/pipeline_records.hpp"
#include "cli/grammar/report_records.hpp"
#include "cli/grammar/simplify_records.hpp"
#include "cli/grammar/survival_records.hpp"
#include "cli/grammar/timeseries_records.hpp"
#include "cli/grammar/unbinned_records.hpp"
#include "cli/grammar/validation_records.hpp"
#include "cli/grammar/viz_records.hpp"

namespace qx::cli {

namespace args {
struct Version {};  // `version`: no fields
}  // namespace args

using Commands = std::variant<
    args::Run, args::Validate, args::BuildHists, args::Fit, args::UnbinnedFit, args::HybridFit, args::UnbinnedScan,
    args::UnbinnedFitToys, args::UnbinnedMergeToys, args::UnbinnedRanking, args::UnbinnedHypotest,
    args::UnbinnedHypotestToys, args::Audit, args::Hypotest, args::Significance, args::GoodnessOfFit, args::Combine,
    args::CombineMeasurements, args::CombineMeasurementsBuildSpec, args::CombineMeasurementsCalibrate,
    args::CombineMeasurementsCalibrateStudy, args::CombineMeasurementsScenarioStudy,
    args::CombineMeasurementsCalibrationCampaign, args::CombineMeasurementsSolverParityScenarioStudy,
    args::CombineMeasurementsSolverParityCalibrationCampaign,
    args::CombineMeasurementsSolverParityScenarioStudyFromReports,
    args::CombineMeasurementsSolverParityCalibrationCampaignFromReports,
    args::CombineMeasurementsSolverParityScenarioStudySummarize,
    args::CombineMeasurementsSolverParityCalibrationCampaignSummarize,
    args::CombineMeasurementsCalibrationCampaignSummarize, args::CombineMeasurementsCalibrationCampaignBrief,
    args::CombineMeasurementsCalibrationCampaignFamilyReport, args::CombineMeasurementsCalibrationCampaignFamilyMatrix,
    args::CombineMeasurementsCalibrationCampaignPortfolio,
    args::CombineMeasurementsCalibrationCampaignPortfolioStability, args::HypotestToys, args::UpperLimit,
    args::MassScan, args::Scan, args::Report, args::ValidationReport, args::VizCommands, args::ImportCommands,
    args::TrexCommands, args::PreprocessCommands, args::ExportCommands, args::SimplifyCommands,
    args::TimeseriesCommands, args::SurvivalCommands, args::FaultTreeMc, args::ChurnCommands, args::Convert,
    args::ConfigCommands, args::M15Commands, args::Version>;

inline constexpr std::size_t kTopLevelCommandCount = 55;
static_assert(std::variant_size_v<Commands> == kTopLevelCommandCount);

struct Cli {
  core::log::Level log_level = core::log::Level::Warn;
  std::optional<std::filesystem::path> bundle;
  InterpDefaults interp_defaults = InterpDefaults::Root;
  Commands command;
};

}  // namespace qx::cli
