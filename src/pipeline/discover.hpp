// Finding the one combination.xml of a HistFactory export when the
// specification does not name it: a breadth-first search below the export
// directory with sorted listings, so that the outcome does not depend on the
// order in which the file system lists entries.
#pragma once

#include <filesystem>
#include <vector>

#include "pipeline/result.hpp"

namespace qx::pipeline {

// How deep the search lists directories: export_dir itself is depth 0, and a
// directory is listed when its depth is at most this.
inline constexpr int kCombinationSearchDepth = 6;

// Every path named "combination.xml" (exactly, case-sensitive) in the
// directories listed, sorted by path component by component and without
// repeats. Directories are followed through links; a directory that cannot
// be listed, or an entry that cannot be read, only makes the search find
// less.
std::vector<std::filesystem::path> find_combination_xml_files(const std::filesystem::path& export_dir);

// The single find. None fails with "failed to auto-discover combination.xml
// under export_dir={}"; several with "multiple combination.xml files found
// under export_dir={}; set inputs.histfactory.combination_xml explicitly
// (first few: {})", naming the first five finds joined by ", ".
Result<std::filesystem::path> discover_combination_xml(const std::filesystem::path& export_dir);

}  // namespace qx::pipeline
