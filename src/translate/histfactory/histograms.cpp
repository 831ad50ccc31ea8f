// Histogram loading of HistFactory exports; see histograms.hpp.
#include "translate/histfactory/histograms.hpp"

#include <cmath>
#include <system_error>

#include "core/number_text.hpp"

#include "translate/histfactory/xml_documents.hpp"

namespace qx::translate::histfactory {

namespace {

using core::CoreError;
using core::CoreResult;
using core::fail;

// A path exists here when the file system returns its metadata.
bool path_exists(const std::filesystem::path& path) {
  std::error_code ec;
  // The error_code overload reports failure without throwing, so a path that cannot be examined,
  // for instance because a parent directory is not readable, counts as absent and the caller goes
  // on to its next candidate.
  const auto status = std::filesystem::status(path, ec);
  return !ec && status.type() != std::filesystem::file_type::not_found;
}

// The cache key: the path's components joined, so that "a//b", "a/./b" and
// "a/b" name one file. A "." is kept only as the first component, and the
// empty component of a trailing separator is dropped.
std::string cache_key(const std::filesystem::path& path) {
  std::string key;
  bool first = true;
  for (const auto& part : path) {
    const std::string text = part.string();
    // Iterating "a/b/" gives "a", "b" and an empty part, so it gets the key of "a/b". A ".." is
    // kept as it stands: "a/../b" and "b" have different keys.
    if ((text == "." && !first) || text.empty()) continue;
    first = false;
    key += text;
    // The NUL closes each component and cannot occur inside a file name, so "ab/c" and "a/bc" keep
    // different keys where plain joining would make both "abc".
    key.push_back('\0');
  }
  return key;
}

// The object's path inside the ROOT file: name "h" in directory "nominal" gives "nominal/h". An
// empty directory counts as none, since joining it would give "/h".
std::string object_path(const std::string& name, const std::optional<std::string>& histo_path) {
  if (histo_path && !histo_path->empty()) return *histo_path + "/" + name;
  return name;
}

// Why the histogram's binning cannot be one (no bins, edges that are not
// finite or do not increase strictly, or not one more edge than bins);
// empty when it can.
std::string binning_problem(const root::RootHistogram& h) {
  // Tested before the edge count, because no bins with a single edge would satisfy the "one more
  // edge than bins" rule.
  if (h.bin_contents.empty()) return "it has no bins";
  if (h.bin_edges.size() != h.bin_contents.size() + 1) {
    return "it has " + std::to_string(h.bin_contents.size()) + " bins but " + std::to_string(h.bin_edges.size()) +
           " bin edges";
  }
  for (std::size_t k = 0; k < h.bin_edges.size(); ++k) {
    if (!std::isfinite(h.bin_edges[k])) {
      return "its bin edge " + std::to_string(k) + " is " + core::format_shortest(h.bin_edges[k]);
    }
    // Edge 0 has no predecessor to compare with. For the edges 0, 1, 1 the test fails at k = 2 and
    // the message names edges 1 and 2; equal edges would make a bin of zero width.
    if (k > 0 && !(h.bin_edges[k] > h.bin_edges[k - 1])) {
      return "its bin edges " + std::to_string(k - 1) + " and " + std::to_string(k) + " (" +
             core::format_shortest(h.bin_edges[k - 1]) + ", " + core::format_shortest(h.bin_edges[k]) +
             ") do not increase";
    }
  }
  return {};
}

// Both the histogram loading and the channel axis reading end here, so both refuse the same
// histograms. An error from the cache is passed on unchanged because it already names the file;
// later errors add the object and the file.
CoreResult<root::RootHistogram> read_object(const std::filesystem::path& file_path, const std::string& object,
                                            RootFileCache& cache) {
  auto file = cache.open(file_path);
  if (!file) return fail(file.error());
  auto histogram = (*file)->get_histogram(object);
  if (!histogram) {
    return fail(CoreError::root_file("reading histogram '" + object + "' from " + file_path.string() + ": " +
                                     histogram.error().to_string()));
  }
  if (const std::string problem = binning_problem(*histogram); !problem.empty()) {
    return fail(CoreError::root_file("reading histogram '" + object + "' from " + file_path.string() + ": " +
                                     problem + "; bin edges must be finite and increase strictly"));
  }
  return std::move(*histogram);
}

}  // namespace

// The returned pointer refers to an element of files_. An unordered_map keeps its elements in
// place when it grows, so the pointer stays valid through later calls, for as long as the cache
// itself lives.
CoreResult<const root::RootFile*> RootFileCache::open(const std::filesystem::path& path) {
  const std::string key = cache_key(path);
  if (const auto it = files_.find(key); it != files_.end()) return &it->second;
  auto file = root::RootFile::open(path.string());
  if (!file) return fail(CoreError::root_file("opening " + path.string() + ": " + file.error().to_string()));
  // The lookup above found no such key, so this inserts. The map takes over the opened file, and a
  // failed open has already returned without leaving an entry, so the next call tries again.
  const auto [it, inserted] = files_.emplace(key, std::move(*file));
  return &it->second;
}

// With base "exp" and input "data/a.root" the candidates are "exp/data/a.root" and then
// "exp/a.root". When neither exists the first is returned, so that the later open fails with the
// path the export asked for.
std::filesystem::path resolve_histfactory_input_path(const std::filesystem::path& base_dir,
                                                     const std::string& input_file) {
  const std::filesystem::path input(input_file);
  const std::filesystem::path candidate = input.is_absolute() ? input : base_dir / input;
  if (path_exists(candidate)) return candidate;
  // An input such as "data/" has no file name. Joining an empty name to the base would give the
  // base directory, which may well exist and would be taken for the file.
  if (input.has_filename()) {
    const std::filesystem::path beside = base_dir / input.filename();
    if (path_exists(beside)) return beside;
  }
  return candidate;
}

CoreResult<root::RootHistogram> load_histfactory_histogram(const std::string& name,
                                                           const std::optional<std::string>& histo_path,
                                                           const std::optional<std::string>& input_file,
                                                           const std::filesystem::path& base_dir,
                                                           RootFileCache& cache) {
  // The input file is tested before any path is built, so this error does not depend on the file
  // system.
  if (!input_file) return fail(CoreError::xml("no InputFile specified for histogram '" + name + "'"));
  return read_object(resolve_histfactory_input_path(base_dir, *input_file), object_path(name, histo_path), cache);
}

CoreResult<root::RootHistogram> RootHistogramSource::load(const std::string& name,
                                                          const std::optional<std::string>& histo_path,
                                                          const std::optional<std::string>& input_file) {
  return load_histfactory_histogram(name, histo_path, input_file, base_dir_, cache_);
}

// For "config/comb.xml" this gives "config". For "comb.xml" it gives an empty path, and joining an
// input to that leaves the input relative to the working directory.
std::filesystem::path default_base_dir(const std::filesystem::path& combination_path) {
  // A root or an empty path has no parent to take.
  if (combination_path.empty() || combination_path == combination_path.root_path()) return ".";
  return combination_path.parent_path();
}

CoreResult<std::unordered_map<std::string, ChannelAxis>> read_histfactory_channel_axes(
    const std::filesystem::path& combination_path, const std::optional<std::filesystem::path>& base_dir) {
  // The channel documents and the ROOT files are both found from this one base.
  const std::filesystem::path base = base_dir ? *base_dir : default_base_dir(combination_path);
  auto combination = parse_combination_xml(combination_path);
  if (!combination) return fail(combination.error());
  auto channels = parse_channel_files(base, combination->inputs);
  if (!channels) return fail(channels.error());

  std::unordered_map<std::string, ChannelAxis> out;
  // One cache serves all channels of the call, so channels that share a ROOT file open it once.
  RootFileCache cache;
  for (const auto& channel : *channels) {
    // The data element's own file wins over the channel's, and the directory below follows the
    // same rule separately: the data may name only a directory and still use the channel's file.
    const auto& input_file = channel.data.input_file ? channel.data.input_file : channel.input_file;
    if (!input_file) {
      return fail(CoreError::xml("no InputFile specified for channel '" + channel.name + "' data histogram"));
    }
    const auto& histo_path = channel.data.histo_path ? channel.data.histo_path : channel.histo_path;
    auto histogram = read_object(resolve_histfactory_input_path(base, *input_file),
                                 object_path(channel.data.histo_name, histo_path), cache);
    // The first histogram that does not read ends the whole call; no partial map is returned.
    if (!histogram) return fail(histogram.error());
    out.insert_or_assign(channel.name, ChannelAxis{std::move(histogram->bin_edges), std::move(histogram->x_title)});
  }
  return out;
}

CoreResult<std::unordered_map<std::string, std::vector<double>>> read_histfactory_bin_edges(
    const std::filesystem::path& combination_path, const std::optional<std::filesystem::path>& base_dir) {
  auto axes = read_histfactory_channel_axes(combination_path, base_dir);
  if (!axes) return fail(axes.error());
  std::unordered_map<std::string, std::vector<double>> out;
  // The names are already unique as keys of the source map, so each emplace inserts. The edges are
  // moved out and the titles are dropped with the map.
  for (auto& [name, axis] : *axes) out.emplace(name, std::move(axis.bin_edges));
  return out;
}

}  // namespace qx::translate::histfactory
