// The pre-built histogram files of a cabinetry import: one JSON file per
// region and sample, "{region}_{sample}.json" in the histogram directory,
// and, for a data sample without a file of its own, "{region}_data.json"
// (the members of each: histogram_file_reader.hpp). Each file is read whole
// and checked against the configuration (histogram_checks.hpp) before the
// conversion sees it; a data sample's own file gives its observed counts
// from "nominal" and may hold nothing else.
//
// Refusals keep a file from being misread: a top level that is not an
// object, a sample file without "nominal" bins, a member the file kind does
// not have or given twice, an element that is not a number (dropping it
// would shift every later bin), histograms whose bins differ from the
// region's, a variation that no applying systematic names, and a region or
// sample name that would make the file name reach outside the directory.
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
// user reads: a `directory` that is no folder, named as such;
// "missing histogram file: {path}" for a non-data sample (with
// the files the import reads, where the folder holds cabinetry's own .npz
// histograms instead), the
// operating system's text for an unreadable file, the JSON reader's message
// (with the file and its position) for a file that is not one JSON value,
// and the refusals above.
std::expected<LoadedHistograms, std::string> load_histogram_files(const CabinetryConfig& config,
                                                                  const std::filesystem::path& directory);

}  // namespace qx::translate::cabinetry
