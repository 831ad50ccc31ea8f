// One pre-built histogram file of a cabinetry import, read from its JSON
// text. Every member is read or refused: a key the file kind does not have
// (with the nearest known key), a key given twice, a member of the wrong
// type, an array element that is not a number. Nothing here compares the
// file with the configuration (histogram_checks.hpp does).
//
// Sample file ("{region}_{sample}.json"):
//   "nominal"             array of at least one number (required)
//   "stat_uncertainties"  array of numbers (absolute, per bin)
//   "systematics"         {modifier name: {"up": [...], "down": [...]}},
//                         "up" required, "down" unless the systematic's
//                         Down says Symmetrize
// Observed-data file ("{region}_data.json"): "data", an array of at least
// one number (required).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "translate/cabinetry/convert.hpp"

namespace qx::translate::cabinetry {

struct HistogramFile {
  std::vector<double> nominal;
  std::vector<double> stat_uncertainties;  // empty when not given
  std::vector<PrebuiltVariation> systematics;
  bool has_stat_uncertainties = false;
  bool has_systematics = false;
};

enum class HistogramFileKind : std::uint8_t {
  Sample,  // "nominal", "stat_uncertainties", "systematics"
  Data,    // "data"
};

// The file's members, or the message the user reads: "histogram file
// {path}: {what} at line L column C" (syntax errors included).
std::expected<HistogramFile, std::string> read_histogram_file(std::string_view text,
                                                              const std::filesystem::path& path,
                                                              HistogramFileKind kind);

}  // namespace qx::translate::cabinetry
