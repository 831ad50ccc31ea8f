// The pre-built histogram files of a cabinetry import: one JSON file per
// region and sample, "{region}_{sample}.json" in the histogram directory,
// with the optional members
//   "nominal"             array of numbers (for a data sample: the counts)
//   "stat_uncertainties"  array of numbers (absolute, per bin)
//   "systematics"         {modifier name: {"up": [...], "down": [...]}}
// and, for a data sample without a file of its own, "{region}_data.json" with
// a "data" array. A member of another type counts as absent, a systematic
// without both "up" and "down" is ignored, and other members are ignored.
//
// Refusals keep a file from being misread: a file whose top level is not an
// object ("histogram file {path}: the top level is {type}, not an object"),
// a sample file without "nominal" bins ("histogram file {path}: no
// \"nominal\" bins ..."), both of which would give an empty sample; an array
// element that is not a number (dropping it would shift every later bin);
// and a region or sample name that would make the file name reach outside
// the directory.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "translate/cabinetry/config.hpp"
#include "translate/cabinetry/convert.hpp"
#include "translate/pyhf/workspace.hpp"

namespace qx::translate::cabinetry {

struct LoadedHistograms {
  std::vector<PrebuiltHistograms> histograms;   // one per region and non-data sample, region-major
  std::vector<pyhf::Observation> observations;  // in the order found
};

// Reads the files for every region and every sample of the configuration
// (whatever the sample's own region filter). Failures are the message the
// user reads: "missing histogram file: {path}" for a non-data sample, the
// operating system's text for an unreadable file, the JSON reader's message
// (with its position) for a file that is not one JSON value, and the
// refusals above.
std::expected<LoadedHistograms, std::string> load_histogram_files(const CabinetryConfig& config,
                                                                  const std::filesystem::path& directory);

}  // namespace qx::translate::cabinetry
