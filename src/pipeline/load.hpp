// Loading the file given to `run` and `validate` with --config. The file is
// either a legacy run configuration or an analysis specification; the two
// are told apart by content alone: a top-level mapping whose key
// "schema_version" holds exactly "trex_analysis_spec_v0" (tags looked
// through) marks a specification; a document whose top-level
// "schema_version" holds anything else is refused (a legacy configuration
// has no such key, so it is a specification with a slip in its version);
// anything else is a legacy configuration.
//
// Before that decision the whole file is parsed once as one generic YAML
// document, whatever its extension (a JSON file is read as YAML here). This
// parse refuses an empty text ("EOF while parsing a value"), a second
// document, syntax errors, and a mapping that holds the same key twice at
// any depth ("duplicate entry with key \"out_dir\"", "with null key",
// "with key `true`", "with key 3", or "in YAML map" for a collection or
// tagged key, given with the path and position of the mapping). The typed
// readers therefore never meet a repeated key.
#pragma once

#include <filesystem>
#include <string_view>
#include <variant>

#include "config/analysis_spec.hpp"
#include "config/config_error.hpp"
#include "config/run_config.hpp"
#include "core/yaml/read_error.hpp"
#include "core/yaml/value.hpp"

namespace qx::pipeline {

// Legacy (index 0) or AnalysisSpec (index 1).
using LoadedRunConfig = std::variant<config::RunConfig, config::AnalysisSpecV0>;

// The single document of `text` as a generic value (scalars resolved, tags
// kept on their values), refused by the rules above.
core::yaml::ReadResult<core::yaml::Value> parse_generic_document(std::string_view text);

// Whether a generic document carries the analysis specification's marker.
bool has_analysis_spec_marker(const core::yaml::Value& document);

// Reads the file, decides its kind and reads it with the reader of that kind
// (the specification from the same bytes, a legacy configuration anew from
// the path, as JSON or YAML by its extension). Failures are the readers' own,
// with nothing added.
config::ConfigResult<LoadedRunConfig> load_run_config(const std::filesystem::path& path);

}  // namespace qx::pipeline
