// The builders of the M15 documents. Each reads the files it is given
// (whole, with "failed to read {path}" / "failed to parse {path}" as
// context), checks kinds, versions and the ties between the documents, and
// returns the finished document or the first failure; none writes anything.
// Documents refer to one another by the bundle file names of their roles,
// never by the paths given here.
#pragma once

#include <filesystem>
#include <string>

#include "regulatory/analysis_plan.hpp"
#include "regulatory/analysis_report.hpp"
#include "regulatory/assessment_table.hpp"
#include "regulatory/bundle_manifest.hpp"
#include "regulatory/profile_diff.hpp"
#include "regulatory/result.hpp"

namespace qx::regulatory {

namespace fs = std::filesystem;

// From the configuration, the validation report and the pharma qualification
// document: one rated entry per question of interest. Deterministic when
// the flag is set or the configuration asks for it.
M15Result<AssessmentTableArtifact> build_assessment_table(const fs::path& config, const fs::path& validation_report,
                                                          const fs::path& pharma_validation, bool deterministic);

// From the configuration and the assessment table built from it (same bytes,
// same questions): the model analysis plan.
M15Result<MapArtifact> build_m15_map(const fs::path& config, const fs::path& assessment_table, bool deterministic);

// From the plan, the assessment table and the two evidence documents: the
// model analysis report with every acceptance rule evaluated.
M15Result<MarArtifact> build_m15_mar(const fs::path& map, const fs::path& assessment_table,
                                     const fs::path& validation_report, const fs::path& pharma_validation,
                                     bool deterministic);

// From the configuration alone: the comparison of the three profiles.
M15Result<ProfileDiffReport> build_m15_profile_diff(const fs::path& config, bool deterministic);

struct BundleInputs {
  fs::path config;
  fs::path assessment_table;
  fs::path map;
  fs::path mar;
  fs::path validation_report;
  fs::path pharma_validation;
};

// Checks the six documents, rebuilds the three generated ones and compares
// their renderings with the supplied bytes, digests every file and checks
// the report's sign-off. Deterministic when the flag is set or the
// configuration asks for it (the manifest's `deterministic`).
M15Result<BundleManifest> build_m15_bundle(const BundleInputs& inputs, bool deterministic);

// The bytes a command writes to an output file for the document: its JSON
// value, normalised when `deterministic`, pretty-printed, no final line feed.
std::string render_assessment_table_json(const AssessmentTableArtifact& table, bool deterministic);
std::string render_map_json(const MapArtifact& plan, bool deterministic);
std::string render_mar_json(const MarArtifact& report, bool deterministic);

}  // namespace qx::regulatory
