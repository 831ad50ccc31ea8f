// The record descriptions of the measurement-combination documents for the
// typed JSON reader (core/json/record.hpp). Each json_describe overload sits
// in the namespace of its type, where argument-dependent lookup finds it.
// Internal to the readers of this folder: it pulls in the JSON headers.
#pragma once

#include "combination/calibration.hpp"
#include "combination/combine.hpp"
#include "combination/result.hpp"
#include "combination/spec.hpp"
#include "combination_studies/calibration_campaign.hpp"
#include "combination_studies/campaign_brief.hpp"
#include "combination_studies/campaign_digest.hpp"
#include "combination_studies/family_matrix.hpp"
#include "combination_studies/family_report.hpp"
#include "combination_studies/portfolio.hpp"
#include "combination_studies/scenario_study.hpp"
#include "combination_studies/solver_parity.hpp"
#include "core/json/record.hpp"

namespace qx::combination {

// Inputs: the combination specification and the scenarios it is run with.
const core::json::Record<MeasurementCombinationSpec>& json_describe(core::json::Tag<MeasurementCombinationSpec>);
// The Tag argument selects the overload by type. Functions cannot be overloaded on return type
// alone, so without it these declarations would clash.
const core::json::Record<MeasurementInput>& json_describe(core::json::Tag<MeasurementInput>);
const core::json::Record<SystematicSource>& json_describe(core::json::Tag<SystematicSource>);
const core::json::Record<MeasurementCombinationScenarioSpec>& json_describe(
    core::json::Tag<MeasurementCombinationScenarioSpec>);
const core::json::Record<ScenarioErrorOnErrorAssignment>& json_describe(
    core::json::Tag<ScenarioErrorOnErrorAssignment>);

// The combination result and its nested records.
const core::json::Record<MeasurementCombinationResult>& json_describe(core::json::Tag<MeasurementCombinationResult>);
const core::json::Record<ConfidenceInterval>& json_describe(core::json::Tag<ConfidenceInterval>);
const core::json::Record<GoodnessOfFit>& json_describe(core::json::Tag<GoodnessOfFit>);
const core::json::Record<OptimizerDiagnostics>& json_describe(core::json::Tag<OptimizerDiagnostics>);
const core::json::Record<ResearchDiagnostics>& json_describe(core::json::Tag<ResearchDiagnostics>);
const core::json::Record<PerturbativeValidityDiagnostics>& json_describe(
    core::json::Tag<PerturbativeValidityDiagnostics>);
const core::json::Record<BartlettDiagnostics>& json_describe(core::json::Tag<BartlettDiagnostics>);

// The type belongs to qx::combination, so its overload has to be declared before this namespace
// closes. Argument-dependent lookup through the type would not search qx::combination_studies.
const core::json::Record<MeasurementCombinationCalibrationStudySummary>& json_describe(
    core::json::Tag<MeasurementCombinationCalibrationStudySummary>);

}  // namespace qx::combination

namespace qx::combination_studies {

// From here on the described types live in qx::combination_studies. Lookup reaches these overloads
// through the template argument of Tag, although Tag itself is in core::json.
const core::json::Record<MeasurementCombinationScenarioStudySpec>& json_describe(
    core::json::Tag<MeasurementCombinationScenarioStudySpec>);

const core::json::Record<MeasurementCombinationScenarioStudyReport>& json_describe(
    core::json::Tag<MeasurementCombinationScenarioStudyReport>);
const core::json::Record<MeasurementCombinationScenarioResult>& json_describe(
    core::json::Tag<MeasurementCombinationScenarioResult>);
const core::json::Record<MeasurementCombinationScenarioComparison>& json_describe(
    core::json::Tag<MeasurementCombinationScenarioComparison>);
const core::json::Record<MeasurementCombinationScenarioStudySummary>& json_describe(
    core::json::Tag<MeasurementCombinationScenarioStudySummary>);

// Report, scenario, comparison and summary of a campaign are separate record types, each with an
// overload of its own. A new nested record type needs one too, or the reader has no description to
// find for it.
const core::json::Record<MeasurementCombinationCalibrationCampaignReport>& json_describe(
    core::json::Tag<MeasurementCombinationCalibrationCampaignReport>);
const core::json::Record<MeasurementCombinationCalibrationCampaignScenario>& json_describe(
    core::json::Tag<MeasurementCombinationCalibrationCampaignScenario>);
const core::json::Record<MeasurementCombinationCalibrationCampaignComparison>& json_describe(
    core::json::Tag<MeasurementCombinationCalibrationCampaignComparison>);
const core::json::Record<MeasurementCombinationCalibrationCampaignSummary>& json_describe(
    core::json::Tag<MeasurementCombinationCalibrationCampaignSummary>);

// Scenario studies and calibration campaigns have their own parity entry, summary and report
// types, while one baseline type is declared for both. The names differ only in the middle, so
// check the Tag type when editing.
const core::json::Record<MeasurementCombinationSolverParityBaseline>& json_describe(
    core::json::Tag<MeasurementCombinationSolverParityBaseline>);
const core::json::Record<MeasurementCombinationScenarioSolverParityEntry>& json_describe(
    core::json::Tag<MeasurementCombinationScenarioSolverParityEntry>);
const core::json::Record<MeasurementCombinationScenarioSolverParitySummary>& json_describe(
    core::json::Tag<MeasurementCombinationScenarioSolverParitySummary>);
const core::json::Record<MeasurementCombinationScenarioStudySolverParityReport>& json_describe(
    core::json::Tag<MeasurementCombinationScenarioStudySolverParityReport>);
const core::json::Record<MeasurementCombinationCalibrationCampaignSolverParityEntry>& json_describe(
    core::json::Tag<MeasurementCombinationCalibrationCampaignSolverParityEntry>);
const core::json::Record<MeasurementCombinationCalibrationCampaignSolverParitySummary>& json_describe(
    core::json::Tag<MeasurementCombinationCalibrationCampaignSolverParitySummary>);
const core::json::Record<MeasurementCombinationCalibrationCampaignSolverParityReport>& json_describe(
    core::json::Tag<MeasurementCombinationCalibrationCampaignSolverParityReport>);

// The definition keeps its record in a function-local static, so the returned reference stays
// valid after the call. The digest names its aggregate and scenarios as fields, and those types
// are described by the two overloads that follow.
const core::json::Record<MeasurementCombinationCalibrationCampaignDigest>& json_describe(
    core::json::Tag<MeasurementCombinationCalibrationCampaignDigest>);
// Describes one row of the digest's scenarios list. The assignment number and both ranks are
// registered as counts, the remaining members as plain fields.
const core::json::Record<MeasurementCombinationCalibrationCampaignDigestScenario>& json_describe(
    core::json::Tag<MeasurementCombinationCalibrationCampaignDigestScenario>);
// Describes the digest's aggregate object. The brief has a summary type of its own under the same
// JSON key, so the two must not be mixed up.
const core::json::Record<MeasurementCombinationCalibrationCampaignDigestSummary>& json_describe(
    core::json::Tag<MeasurementCombinationCalibrationCampaignDigestSummary>);

// The brief nests a list of entries and one aggregate, described by the next two overloads. Unlike
// the digest, which has a single poi, it carries a list of POIs and an optional shared one.
const core::json::Record<MeasurementCombinationCalibrationCampaignBrief>& json_describe(
    core::json::Tag<MeasurementCombinationCalibrationCampaignBrief>);
// Each entry keeps both the number of near-neutral scenarios and their names, and the two are read
// as independent fields.
const core::json::Record<MeasurementCombinationCalibrationCampaignBriefEntry>& json_describe(
    core::json::Tag<MeasurementCombinationCalibrationCampaignBriefEntry>);
// The labels in this summary refer to brief entries by name, not by position in the list.
const core::json::Record<MeasurementCombinationCalibrationCampaignBriefSummary>& json_describe(
    core::json::Tag<MeasurementCombinationCalibrationCampaignBriefSummary>);

const core::json::Record<MeasurementCombinationCalibrationCampaignFamilyReport>& json_describe(
    core::json::Tag<MeasurementCombinationCalibrationCampaignFamilyReport>);
const core::json::Record<MeasurementCombinationCalibrationCampaignFamilyReportEntry>& json_describe(
    core::json::Tag<MeasurementCombinationCalibrationCampaignFamilyReportEntry>);
const core::json::Record<MeasurementCombinationCalibrationCampaignFamilyReportSummary>& json_describe(
    core::json::Tag<MeasurementCombinationCalibrationCampaignFamilyReportSummary>);

// This is the input type of build_calibration_campaign_portfolio, which takes each matrix paired
// with a label. That label comes from the caller.
const core::json::Record<MeasurementCombinationCalibrationCampaignFamilyMatrix>& json_describe(
    core::json::Tag<MeasurementCombinationCalibrationCampaignFamilyMatrix>);
const core::json::Record<MeasurementCombinationCalibrationCampaignFamilyMatrixEntry>& json_describe(
    core::json::Tag<MeasurementCombinationCalibrationCampaignFamilyMatrixEntry>);
const core::json::Record<MeasurementCombinationCalibrationCampaignFamilyMatrixSummary>& json_describe(
    core::json::Tag<MeasurementCombinationCalibrationCampaignFamilyMatrixSummary>);
const core::json::Record<MeasurementCombinationCalibrationCampaignFamilyPairwiseRelation>& json_describe(
    core::json::Tag<MeasurementCombinationCalibrationCampaignFamilyPairwiseRelation>);
const core::json::Record<MeasurementCombinationCalibrationCampaignPortfolioPairwiseRelation>& json_describe(
    core::json::Tag<MeasurementCombinationCalibrationCampaignPortfolioPairwiseRelation>);

// The report nests entries, pairwise relations and an aggregate, each a record type with its own
// overload. The Markdown renderer and the stability builder both compare schema_version with
// kPortfolioSchema, so that field has to come through unchanged.
const core::json::Record<MeasurementCombinationCalibrationCampaignPortfolioReport>& json_describe(
    core::json::Tag<MeasurementCombinationCalibrationCampaignPortfolioReport>);
// max_fit_inflation is -inf for a matrix without families, and JSON has no number literal for
// that, so the form chosen for doubles matters when this record changes.
const core::json::Record<MeasurementCombinationCalibrationCampaignPortfolioEntry>& json_describe(
    core::json::Tag<MeasurementCombinationCalibrationCampaignPortfolioEntry>);
// The stability builder copies the leaders and n_portfolios from this aggregate instead of
// deriving them from the entries. The stability report has no overload here because it is never
// read back.
const core::json::Record<MeasurementCombinationCalibrationCampaignPortfolioSummary>& json_describe(
    core::json::Tag<MeasurementCombinationCalibrationCampaignPortfolioSummary>);

}  // namespace qx::combination_studies
