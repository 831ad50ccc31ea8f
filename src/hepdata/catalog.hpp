// HEPData manifests: the curated catalog built into the program, manifest
// files given on the command line, the selection of datasets by id, and the
// manifest file a reproducibility bundle records as its input.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hepdata/records.hpp"
#include "hepdata/result.hpp"

namespace qx::hepdata {

// The built-in catalog: a fixed text (CRLF line ends), recorded byte for
// byte by a bundle.
std::string_view embedded_catalog_text();

// Reads manifest bytes; any failure is "failed to parse HEPData manifest
// JSON" caused by the reader's message (with its position).
Result<ManifestFile> parse_manifest(std::string_view bytes);

// Reads and parses a manifest file; a read failure is "failed to read
// HEPData manifest: {path}" caused by the I/O error, a parse failure
// "failed to parse HEPData manifest JSON {path}" caused by the reader's
// message.
Result<ManifestFile> read_manifest_file(const std::filesystem::path& path);

// The datasets whose ids were requested, in manifest order, each once; all
// of them when nothing was requested. Requested ids that match nothing fail
// with "unknown HEPData dataset id(s): a, b" (in the order requested).
Result<std::vector<ManifestDataset>> select_datasets(std::span<const ManifestDataset> all,
                                                     std::span<const std::string> requested);

// A manifest document of `datasets` in declared member order, every member
// present and absent values as null; no trailing line feed.
std::string manifest_file_text(std::span<const ManifestDataset> datasets);

inline constexpr const char* kDirectManifestName = ".hepdata_manifest.direct.json";
inline constexpr const char* kEmbeddedManifestName = ".hepdata_manifest.embedded.json";

// The manifest file a bundle records: `manifest` itself when given; else,
// in direct mode, the datasets written as `dir`/.hepdata_manifest.direct.json;
// else the built-in catalog written as `dir`/.hepdata_manifest.embedded.json.
Result<std::filesystem::path> stage_bundle_manifest(const std::optional<std::filesystem::path>& manifest, bool direct,
                                                    const std::filesystem::path& dir,
                                                    std::span<const ManifestDataset> datasets);

// Writes the built-in catalog to a new file of the temporary directory,
// "tarvelin_hepdata_manifest_{pid}_{unix nanoseconds}.json", for the bundle
// of a catalog listing. The file is created exclusively and never through a
// symbolic link: a name that is taken fails with the I/O error.
Result<std::filesystem::path> stage_catalog_in_temp_dir();

}  // namespace qx::hepdata
