// The document writers' trees handed over as nlohmann values, for the callers
// that still take them; each is the program's own value converted.
#include <nlohmann/json.hpp>

#include "combination_studies/records/documents.hpp"
#include "core/json/nlohmann_bridge.hpp"

namespace qx::combination_studies::records {

namespace {
// Turns each document into an nlohmann::json value in two steps: to_value builds the program's own
// tree, and to_nlohmann converts it. The public overloads differ in their argument type alone and
// all go through one local template, so keys and null handling are decided in the to_value
// functions and a change there reaches these callers too.
template <class Doc>
nlohmann::json combination_document_as_nlohmann(const Doc& doc) {
  // The to_value overloads have to be declared before this template, as documents.hpp does. Some
  // argument types live in other namespaces, where lookup by argument would not find functions of
  // the records namespace. The intermediate tree is a temporary that ends with this statement.
  return core::json::to_nlohmann(to_value(doc));
}
}  // namespace

nlohmann::json to_json_value(const MeasurementCombinationResult& result) {
  return combination_document_as_nlohmann(result);
}
nlohmann::json to_json_value(const combination::MeasurementCombinationCalibrationReport& report) {
  return combination_document_as_nlohmann(report);
}
nlohmann::json to_json_value(const combination::MeasurementCombinationCalibrationStudyReport& report) {
  return combination_document_as_nlohmann(report);
}
nlohmann::json to_json_value(const MeasurementCombinationScenarioStudyReport& report) {
  return combination_document_as_nlohmann(report);
}
nlohmann::json to_json_value(const MeasurementCombinationCalibrationCampaignReport& report) {
  return combination_document_as_nlohmann(report);
}
nlohmann::json to_json_value(const MeasurementCombinationScenarioStudySolverParityReport& report) {
  return combination_document_as_nlohmann(report);
}
nlohmann::json to_json_value(const MeasurementCombinationCalibrationCampaignSolverParityReport& report) {
  return combination_document_as_nlohmann(report);
}
nlohmann::json to_json_value(const MeasurementCombinationScenarioStudySolverParityDigest& digest) {
  return combination_document_as_nlohmann(digest);
}
nlohmann::json to_json_value(const MeasurementCombinationCalibrationCampaignSolverParityDigest& digest) {
  return combination_document_as_nlohmann(digest);
}
nlohmann::json to_json_value(const MeasurementCombinationCalibrationCampaignDigest& digest) {
  return combination_document_as_nlohmann(digest);
}
nlohmann::json to_json_value(const MeasurementCombinationCalibrationCampaignBrief& brief) {
  return combination_document_as_nlohmann(brief);
}
nlohmann::json to_json_value(const MeasurementCombinationCalibrationCampaignFamilyReport& report) {
  return combination_document_as_nlohmann(report);
}
nlohmann::json to_json_value(const MeasurementCombinationCalibrationCampaignFamilyMatrix& matrix) {
  return combination_document_as_nlohmann(matrix);
}
nlohmann::json to_json_value(const MeasurementCombinationCalibrationCampaignPortfolioReport& report) {
  return combination_document_as_nlohmann(report);
}
// Completes the set with a document that is written but not parsed. A new document type needs its
// to_value first, then an overload like this one.
nlohmann::json to_json_value(const MeasurementCombinationCalibrationCampaignPortfolioStabilityReport& report) {
  return combination_document_as_nlohmann(report);
}

}  // namespace qx::combination_studies::records
