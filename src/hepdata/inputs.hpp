// The inputs of a dataset inside its unpacked bundle: the background-only
// workspace and the patch set, found by file name (or by their path inside
// the bundle) below the root.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hepdata/records.hpp"
#include "hepdata/result.hpp"

namespace qx::hepdata {

inline constexpr const char* kDefaultBkgonlyFilename = "BkgOnly.json";
inline constexpr const char* kDefaultPatchsetFilename = "patchset.json";

// Looks for the files the spec names (else "BkgOnly.json" and
// "patchset.json") when they are needed, reads the patch set for the names
// of its patches, and records what it found. `left_packed`: as for
// find_file_under.
Result<HepdataDatasetFiles> inspect_dataset_inputs(const std::filesystem::path& root, const MaterializeSpec& spec,
                                                   bool need_bkgonly, bool need_patchset,
                                                   std::span<const std::string> left_packed = {});

// The regular file below `root` that `name` names: a file name, or a path
// inside the bundle ("RegionB/BkgOnly.json"). The file at exactly that path
// below `root` is taken; else the one file whose path ends in those
// components. Fails with "did not find '{name}' under {root}" when none
// does (naming `left_packed`, the archives of the bundle that were not
// looked into, which may hold it), and, naming every match, when several
// do: which of two likelihoods is meant is not guessed.
Result<std::filesystem::path> find_file_under(const std::filesystem::path& root, std::string_view name,
                                              std::span<const std::string> left_packed = {});

// Appends every regular file named `name` below `dir`. Symbolic links are
// neither followed nor matched: a bundle cannot point the import at a file
// outside it.
Result<void> find_files_named(const std::filesystem::path& dir, std::string_view name,
                              std::vector<std::filesystem::path>& out);

}  // namespace qx::hepdata
