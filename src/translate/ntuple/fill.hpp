// One histogram from one tree for the ntuple import, through a cache of
// opened ROOT files that lives for one build.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "root/file.hpp"
#include "root/fill/histogram_fill.hpp"
#include "root/root_error.hpp"

namespace qx::translate::ntuple {

// The files of one build, opened once each, by path (compared component-wise),
// and the tree records already read from them. Not shared between builds.
struct RootFileCache {
  std::map<std::filesystem::path, root::RootFile> files;
  std::map<std::pair<std::filesystem::path, std::string>, root::RootTree> trees;

  std::size_t size() const { return files.size(); }  // files opened
};

// Opens the file into the cache unless it is there; RootFile "opening {}: {}".
core::CoreResult<const root::RootFile*> ensure_root_file_open(const std::filesystem::path& path, RootFileCache& cache);

// The fill failure: RootFile "filling histogram: {}".
core::CoreError root_error_to_fill_error(const root::RootError& e);

// Fills the variable into `edges` from the tree's entries where the selection
// is above zero, weighted by the weight (1 without one). Values outside the
// edges go into no bin; negative weights are used as they are. Expressions
// are compiled (variable, weight, selection) and their branches read (flat
// ones first, then jagged ones) for this call only; the file and the tree
// record come from the cache. An expression that reads no branch is
// evaluated for every entry of the tree.
core::CoreResult<root::fill::FilledHistogram> fill_ntuple_histogram(
    const std::filesystem::path& path, const std::string& tree_name, const std::string& variable,
    const std::vector<double>& edges, const std::optional<std::string>& selection,
    const std::optional<std::string>& weight, RootFileCache& cache);

}  // namespace qx::translate::ntuple
