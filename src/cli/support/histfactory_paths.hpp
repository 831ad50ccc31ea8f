// The relative paths of a HistFactory export named on the command line
// (`import histfactory`, `report`, `viz distributions`, `viz separation`):
// taken against --basedir, or against the XML's own folder without it,
// where pyhf's xml2json takes the working folder. A file of the export that
// is not found then names both folders, so that the user sees which one was
// meant and how to choose it.
#pragma once

#include <filesystem>

#include "core/error.hpp"

namespace qx::cli::support {

// `error` of reading the export at `xml` without --basedir, with the hint
// appended when a file was not found and the XML's folder is not the
// working folder; otherwise `error` unchanged.
core::CoreError naming_both_folders(core::CoreError error, const std::filesystem::path& xml);

// `error` of reading the export at `xml` with --basedir `base`, naming the
// folder the paths were taken from (and saying so when it is no folder)
// when a file of the export was not found; otherwise `error` unchanged.
core::CoreError naming_basedir(core::CoreError error, const std::filesystem::path& xml,
                               const std::filesystem::path& base);

}  // namespace qx::cli::support
