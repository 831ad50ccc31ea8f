// Loading the input documents of the M15 builders: the whole file is read,
// parsed once and only then its schema_version compared, exactly, with the
// one expected. The bytes are kept beside the document for digests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "regulatory/analysis_plan.hpp"
#include "regulatory/analysis_report.hpp"
#include "regulatory/assessment_table.hpp"
#include "regulatory/config.hpp"
#include "regulatory/result.hpp"

namespace qx::regulatory {

template <class T>
struct Loaded {
  T document;
  std::string bytes;
};

struct LoadedValue {
  core::json::Value value;
  std::string bytes;
};

// Whether a version mismatch names the expected version ("... (expected
// X)") or only the value found, as the different commands word it.
enum class VersionMessage : unsigned char { WithExpected, Bare };

inline constexpr std::string_view kValidationReportSchema = "validation_report_v1";
inline constexpr std::string_view kPharmaValidationSchema = "tarvelin.pharma_validation.v1";

// "unsupported M15 config schema_version: {} (expected m15_config_v1)".
M15Result<Loaded<M15Config>> load_m15_config(const std::filesystem::path& path);
// "unsupported assessment-table schema_version: {}[ (expected ...)]".
M15Result<Loaded<AssessmentTableArtifact>> load_assessment_table(const std::filesystem::path& path,
                                                                 VersionMessage message);
// "unsupported map schema_version: {}".
M15Result<Loaded<MapArtifact>> load_map(const std::filesystem::path& path);
// "unsupported mar schema_version: {}".
M15Result<Loaded<MarArtifact>> load_mar(const std::filesystem::path& path);
// The version read with json_pointer_str ("missing validation report
// schema_version at JSON pointer /schema_version"), then
// "unsupported validation report schema_version: {}[ (expected ...)]".
M15Result<LoadedValue> load_validation_report(const std::filesystem::path& path, VersionMessage message);
// Likewise for the pharma qualification document.
M15Result<LoadedValue> load_pharma_validation(const std::filesystem::path& path, VersionMessage message);

}  // namespace qx::regulatory
