// The run bundle: a self-contained record of one `run`, written as its last
// step when --bundle names a directory. Layout (version 1):
//
//   inputs/run_config.yaml | inputs/analysis.yaml   the configuration, whatever its name
//   inputs/histfactory/...     the .xml and .root files beside each combination XML
//   inputs/trex/config.txt     a TREx text configuration (specification runs)
//   inputs/workspace.json      the input workspace (mode workspace_json)
//   outputs/run/...            legacy: the .json .csv .tex .pdf .svg .png files under out_dir
//   outputs/workspace.json, outputs/fit.json, outputs/scan.json, outputs/report/...
//   provenance.json            recorded files by role with sources, sizes and digests
//   meta.json                  what ran and how (keys sorted)
//   manifest.json              every file of the bundle with size and digest, by path
//
// The bundle directory must be missing or empty. The bundle is built out of
// sight and appears whole (cli/support/run_bundle/stage.hpp); a copied directory
// that holds the bundle directory never copies the bundle into itself.
#pragma once

#include <filesystem>

#include "cli/support/errors.hpp"
#include "config/analysis_spec.hpp"
#include "config/run_config.hpp"
#include "pipeline/plan.hpp"

namespace qx::cli::support {

CmdResult<void> write_run_bundle_legacy(const std::filesystem::path& bundle_dir,
                                        const std::filesystem::path& config_path, const config::RunConfig& config);

CmdResult<void> write_run_bundle_spec(const std::filesystem::path& bundle_dir, const std::filesystem::path& spec_path,
                                      const config::AnalysisSpecV0& spec, const pipeline::AnalysisPlan& plan);

}  // namespace qx::cli::support
