// Finding and reading the histograms a HistFactory export names: the ROOT
// file (InputFile) resolved against the export's base directory, opened once
// per import through a cache, and the object at HistoPath/HistoName in it.
// Also the bin edges of each channel's data histogram, which a workspace
// does not keep.
//
// The import reads its histograms through the HistogramSource interface, so
// that the workspace assembly can be exercised over histograms held in memory.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"
#include "root/file.hpp"

namespace qx::translate::histfactory {

// Where the histograms of an import come from. One source serves one import
// on one thread.
class HistogramSource {
 public:
  virtual ~HistogramSource() = default;
  // The histogram `name` in directory `histo_path` of file `input_file`, as
  // the export names them (before any resolution).
  virtual core::CoreResult<root::RootHistogram> load(const std::string& name,
                                                     const std::optional<std::string>& histo_path,
                                                     const std::optional<std::string>& input_file) = 0;
};

// The open ROOT files of one import, keyed by resolved path compared
// component by component. A file that fails to open is not kept.
class RootFileCache {
 public:
  // The open file at `path`, opened on first use; fails with
  // CoreError::RootFile "opening {}: {}".
  core::CoreResult<const root::RootFile*> open(const std::filesystem::path& path);
  std::size_t size() const { return files_.size(); }

 private:
  std::unordered_map<std::string, root::RootFile> files_;
};

// The file an InputFile names: base/InputFile (or the absolute InputFile)
// when it exists, else base/<its file name> when that exists, else the
// first candidate unchanged. Never fails.
std::filesystem::path resolve_histfactory_input_path(const std::filesystem::path& base_dir,
                                                     const std::string& input_file);

// Reads one histogram. Fails with CoreError::Xml "no InputFile specified for
// histogram '{}'" or CoreError::RootFile "opening {}: {}" / "reading
// histogram '{}' from {}: {}".
core::CoreResult<root::RootHistogram> load_histfactory_histogram(const std::string& name,
                                                                 const std::optional<std::string>& histo_path,
                                                                 const std::optional<std::string>& input_file,
                                                                 const std::filesystem::path& base_dir,
                                                                 RootFileCache& cache);

// The histogram source of a real export: files resolved against `base_dir`,
// opened through its own cache.
class RootHistogramSource final : public HistogramSource {
 public:
  explicit RootHistogramSource(std::filesystem::path base_dir) : base_dir_(std::move(base_dir)) {}
  core::CoreResult<root::RootHistogram> load(const std::string& name, const std::optional<std::string>& histo_path,
                                             const std::optional<std::string>& input_file) override;
  const RootFileCache& cache() const { return cache_; }

 private:
  std::filesystem::path base_dir_;
  RootFileCache cache_;
};

// The base directory of an export when the caller gives none: the parent of
// the combination path (empty for a bare file name), or "." when the path
// has no parent (empty or a root).
std::filesystem::path default_base_dir(const std::filesystem::path& combination_path);

// Channel name -> bin edges of that channel's data histogram; a later
// channel of the same name replaces an earlier one.
core::CoreResult<std::unordered_map<std::string, std::vector<double>>> read_histfactory_bin_edges(
    const std::filesystem::path& combination_path, const std::optional<std::filesystem::path>& base_dir);

// The x axis of a channel's data histogram: its bin edges and its title
// (the observable's name where the file carries one, else empty).
struct ChannelAxis {
  std::vector<double> bin_edges;
  std::string title;
};

// Channel name -> the x axis of that channel's data histogram, by the rules
// of read_histfactory_bin_edges.
core::CoreResult<std::unordered_map<std::string, ChannelAxis>> read_histfactory_channel_axes(
    const std::filesystem::path& combination_path, const std::optional<std::filesystem::path>& base_dir);

}  // namespace qx::translate::histfactory
