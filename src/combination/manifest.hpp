// The measurement-combination manifest: one small JSON or YAML document that
// names the tables of a combination and its parameter of interest, so that a
// tabular bundle can be handed over as one file. Table paths are absolute or
// relative to the manifest's folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "combination/spec.hpp"

namespace qx::combination {

inline constexpr std::string_view kManifestSchemaVersion = "tarvelin_measurement_combination_manifest_v0";

struct MeasurementCombinationManifest {
  std::string schema_version;
  std::string poi = "mu";
  std::string measurements_table;
  std::string stat_covariance_table;
  std::optional<std::string> systematics_table;   // null or absent: not given
  std::optional<std::string> correlations_table;  // null or absent: not given

  // Reads a JSON object (unknown keys skipped, repeated keys refused) or a
  // JSON array of at most six values in field order; no value is checked.
  // Failures are Json errors whose text ends " at line L column C".
  static CoreResult<MeasurementCombinationManifest> from_json(std::string_view text);

  // Reads one YAML document holding a mapping by the rules of the
  // configuration readers (core/yaml/record.hpp). Failures are Validation
  // errors carrying the reader's text.
  static CoreResult<MeasurementCombinationManifest> from_yaml(std::string_view text);
};

// The first broken rule, as a Validation error: schema_version (trimmed),
// then non-blank poi, measurements_table, stat_covariance_table, and the two
// optional tables when given.
CoreResult<void> validate_combination_manifest(const MeasurementCombinationManifest& manifest);

// The entry trimmed; an absolute path unchanged, any other joined onto `base`.
std::filesystem::path resolve_manifest_path(const std::filesystem::path& base, std::string_view entry);

// Reads the manifest at `path` (JSON for the extension json in any letter
// case, else YAML and then JSON), checks it, reads the tables it names and
// builds the spec with build_spec_from_tables. Every failure is a Validation
// error; nothing is read after the first failure.
CoreResult<MeasurementCombinationSpec> build_spec_from_manifest(const std::filesystem::path& path);

}  // namespace qx::combination
