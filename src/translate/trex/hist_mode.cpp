// HIST mode; see hist_mode.hpp.
#include "translate/trex/hist_mode.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <system_error>

#include "core/log.hpp"
#include "core/number_text.hpp"
#include "translate/histfactory/import.hpp"
#include "translate/ntuple/fill.hpp"
#include "translate/trex/text.hpp"

namespace qx::translate::trex {

namespace fs = std::filesystem;

namespace {

// A directory of the export search that cannot be read, named.
core::CoreError search_error(const fs::path& dir, const std::error_code& ec) {
  return core::CoreError::validation("searching " + dir.string() +
                                     " for the HistFactory export's combination.xml (HistoPath): " + ec.message());
}

// The error code overloads keep the file system from throwing: a path that cannot be examined is
// treated as absent. Anything that exists and is not a directory counts as a file.
bool names_file(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) && !fs::is_directory(p, ec);
}

bool is_all(const std::string& item) { return trex_key_equals(item, "all"); }

// Exclude is tested first, so it beats Regions: with Regions "all" and Exclude "CR", the sample
// applies to SR but not to CR. Without Regions it applies everywhere else; a Regions list that is
// present but empty applies nowhere.
bool applies_to_channel(const TrexSample& s, const std::string& channel) {
  if (s.exclude && std::find(s.exclude->begin(), s.exclude->end(), channel) != s.exclude->end()) return false;
  if (!s.regions) return true;
  return std::any_of(s.regions->begin(), s.regions->end(),
                     [&](const std::string& r) { return r == channel || is_all(r); });
}

// Sorts its own copy, so the message does not depend on the order of the Region blocks: SR and CR
// give "CR, SR".
std::string joined_sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

core::CoreError missing_observation(const std::string& channel) {
  return core::CoreError::validation("missing Observation for channel '" + channel + "' in imported workspace");
}

// Indexes items by name and takes them over. Of two items with one name the later replaces the
// earlier.
template <class T>
std::map<std::string, T> by_name(std::vector<T> items) {
  std::map<std::string, T> out;
  for (T& item : items) out.insert_or_assign(item.name, std::move(item));
  return out;
}

// The regions of the fit: a VALIDATION region is left out (the export
// TRExFitter writes holds none; a channel of that name is dropped).
core::CoreResult<void> select_regions(pyhf::Workspace& ws, const TrexConfig& config) {
  std::vector<std::string> names;
  for (const TrexRegion& r : config.regions) {
    // A name may be selected only once, because the loop below moves its channel out of the map
    // and a second lookup would report the channel as missing.
    if (std::find(names.begin(), names.end(), r.name) != names.end()) {
      return core::fail(core::CoreError::validation("duplicate Region name: " + r.name));
    }
    if (!r.validation) names.push_back(r.name);
  }
  if (names.empty()) {
    return core::invalid(
        "every Region of the job is of Type VALIDATION, outside the fit: the workspace would have "
        "no channel");
  }
  // From here on ws is partly moved from until both lists are put back at the end. A failure in
  // between leaves it unusable, which is harmless to the caller because filter_hist_mode_workspace
  // works on its own copy and returns only the error.
  auto channels = by_name(std::move(ws.channels));
  auto observations = by_name(std::move(ws.observations));
  std::vector<pyhf::Channel> kept;
  std::vector<pyhf::Observation> kept_observations;
  std::vector<std::string> missing;
  // Channels come out in the order of the Region blocks, not that of the export, and each is
  // paired with its observation. Channels that no block names are dropped.
  for (const std::string& name : names) {
    auto c = channels.find(name);
    if (c == channels.end()) {
      // Missing channels are gathered so that one message names them together, whereas a channel
      // without an observation ends the selection at once.
      missing.push_back(name);
      continue;
    }
    auto o = observations.find(name);
    if (o == observations.end()) return core::fail(missing_observation(name));
    kept.push_back(std::move(c->second));
    kept_observations.push_back(std::move(o->second));
    channels.erase(c);
    observations.erase(o);
  }
  if (!missing.empty()) {
    return core::fail(core::CoreError::validation("HIST mode region selection requested missing channel(s): " +
                                                  joined_sorted(std::move(missing))));
  }
  ws.channels = std::move(kept);
  ws.observations = std::move(kept_observations);
  return {};
}

// Reduces each channel to the configuration's samples of kind Mc, in configuration order. Runs
// after select_regions, so it sees only the channels the regions left.
core::CoreResult<void> select_samples(pyhf::Workspace& ws, const TrexConfig& config) {
  std::vector<const TrexSample*> ordinary;
  for (const TrexSample& s : config.samples) {
    if (s.kind == TrexSampleKind::Mc) ordinary.push_back(&s);
  }
  // With no Mc sample to select by, the export's samples are all kept.
  if (ordinary.empty()) return {};
  // True when at least one sample has a file, gives no Regions or lists "all". It decides what
  // happens to a channel that no sample applies to: kept whole when false, emptied when true.
  const bool unrestricted = std::any_of(ordinary.begin(), ordinary.end(), [](const TrexSample* s) {
    return s->has_file() || !s->regions || std::any_of(s->regions->begin(), s->regions->end(), is_all);
  });

  auto observations = by_name(std::move(ws.observations));
  std::vector<pyhf::Channel> kept;
  std::vector<pyhf::Observation> kept_observations;
  for (pyhf::Channel& channel : ws.channels) {
    std::vector<std::string> selected;
    for (const TrexSample* s : ordinary) {
      // Samples without a file have precedence. Those with one are considered only when the first
      // pass selects nothing for this channel.
      if (!s->has_file() && applies_to_channel(*s, channel.name)) selected.push_back(s->name);
    }
    if (selected.empty()) {
      for (const TrexSample* s : ordinary) {
        if (applies_to_channel(*s, channel.name)) selected.push_back(s->name);
      }
    }
    // If the only sample gives Regions "SR", channel CR selects nothing and unrestricted is false,
    // so CR keeps its export samples. If the sample instead gives no Regions and Exclude "CR",
    // unrestricted is true and CR is left empty, to be refused or dropped below.
    const bool keep_whole = selected.empty() && !unrestricted;
    if (!keep_whole) {
      // Two Sample blocks of one name would otherwise look the sample up twice, and the second
      // lookup would fail because the first moved it out.
      std::vector<std::string> unique;
      for (std::string& n : selected) {
        if (std::find(unique.begin(), unique.end(), n) == unique.end()) unique.push_back(std::move(n));
      }
      auto samples = by_name(std::move(channel.samples));
      channel.samples.clear();
      for (const std::string& n : unique) {
        auto it = samples.find(n);
        // A selected sample must exist in the export's channel; samples the export holds but the
        // configuration does not select are dropped without a message.
        if (it == samples.end()) {
          return core::fail(core::CoreError::validation("HIST mode sample selection requested missing sample '" + n +
                                                        "' in channel '" + channel.name + "'"));
        }
        channel.samples.push_back(std::move(it->second));
        samples.erase(it);
      }
    }
    if (channel.samples.empty()) {
      // A channel the job asked for by a Region block must not vanish silently. Without Region
      // blocks the channels are just what the export holds, so an empty one is dropped with its
      // observation.
      if (!config.regions.empty()) {
        return core::fail(core::CoreError::validation(
            "HIST mode filters removed all samples from explicitly selected channel '" + channel.name + "'"));
      }
      continue;
    }
    auto o = observations.find(channel.name);
    if (o == observations.end()) return core::fail(missing_observation(channel.name));
    kept_observations.push_back(std::move(o->second));
    observations.erase(o);
    kept.push_back(std::move(channel));
  }
  // Reached when no Region blocks are given and each channel was dropped above, or when the
  // workspace had no channel to begin with.
  if (kept.empty()) {
    return core::fail(
        core::CoreError::validation("HIST mode sample filters removed all channels (no non-empty channels remain)"));
  }
  ws.channels = std::move(kept);
  ws.observations = std::move(kept_observations);
  return {};
}

// ---- template morphing

struct Anchor {
  const TrexSample* sample;
  double value;
};

// Reads the anchors' histograms and keeps the opened files, so a file used for several channels or
// anchors is opened once. One reader serves all parameters of an import.
class MorphingReader {
 public:
  explicit MorphingReader(fs::path histogram_base) : base_(std::move(histogram_base)) {}

  // The summed bin contents of one anchor's histogram for a channel.
  core::CoreResult<std::vector<double>> read(const TrexSample& s, const std::string& channel) {
    if (!s.histo_name) {
      return core::fail(core::CoreError::validation("Ghost sample '" + s.name +
                                                    "' missing HistoName (required for template morphing)"));
    }
    // The histogram's path inside the file is HistoName, then the channel: "ghost1" and SR give
    // "ghost1/SR".
    const std::string object = *s.histo_name + "/" + channel;
    if (!s.histo_files) {
      return core::fail(core::CoreError::validation("Ghost sample '" + s.name +
                                                    "' missing HistoFiles (required for template morphing)"));
    }
    // With an empty list the loop below would never set sum, and the dereference at the end would
    // be undefined.
    if (s.histo_files->empty()) {
      return core::fail(core::CoreError::validation("Ghost sample '" + s.name + "' has empty HistoFiles list"));
    }
    std::optional<std::vector<double>> sum;
    for (const std::string& item : *s.histo_files) {
      // The .root ending is added only when absent, so "a" and "a.root" name one file. By the
      // rules of path joining, an absolute item replaces the base directory.
      const fs::path path = base_ / (item.ends_with(".root") ? item : item + ".root");
      auto it = cache_.files.find(path);
      if (it == cache_.files.end()) {
        auto opened = root::RootFile::open(path.string());
        if (!opened) {
          return core::fail(core::CoreError::root_file("opening ROOT file for ghost sample '" + s.name +
                                                       "': " + path.string() + ": " + opened.error().to_string()));
        }
        it = cache_.files.emplace(path, std::move(*opened)).first;
      }
      auto histogram = it->second.get_histogram(object);
      if (!histogram) {
        return core::fail(core::CoreError::root_file("reading histogram '" + object + "' from " + path.string() +
                                                     " for sample '" + s.name + "': " + histogram.error().to_string()));
      }
      if (!sum) {
        sum = std::move(histogram->bin_contents);
      } else {
        const std::size_t n = std::min(sum->size(), histogram->bin_contents.size());
        for (std::size_t i = 0; i < n; ++i) (*sum)[i] += histogram->bin_contents[i];
      }
    }
    return std::move(*sum);
  }

 private:
  fs::path base_;
  ntuple::RootFileCache cache_;
};

std::string anchor_list(const std::vector<Anchor>& anchors) {
  std::string out = "[";
  for (std::size_t i = 0; i < anchors.size(); ++i) {
    if (i > 0) out += ", ";
    out += core::format_debug(anchors[i].value);
  }
  return out + "]";
}

// Anchor values that are equal or not finite make the interpolating
// polynomial undefined.
bool distinct_finite(const std::vector<Anchor>& anchors) {
  for (std::size_t i = 0; i < anchors.size(); ++i) {
    if (!std::isfinite(anchors[i].value)) return false;
    if (i > 0 && anchors[i].value == anchors[i - 1].value) return false;
  }
  return true;
}

// Attaches one morphing modifier per channel to the nominal sample, holding a polynomial in the
// parameter for each bin. Whatever goes wrong is logged and skipped, so the workspace is still
// returned, with less morphing. Each sample passed in must have its template_anchor set, as
// add_template_morphing ensures.
void morph_parameter(pyhf::Workspace& ws, const std::string& parameter, const std::vector<const TrexSample*>& ghosts,
                     const TrexSample& nominal, MorphingReader& reader) {
  using core::log::Level;
  std::vector<Anchor> anchors;
  for (const TrexSample* g : ghosts) anchors.push_back({g, g->template_anchor->value});
  // The nominal sample is an anchor too, and its contents are read from its histogram files like
  // those of the ghosts, not taken from the workspace.
  anchors.push_back({&nominal, nominal.template_anchor->value});
  std::stable_sort(anchors.begin(), anchors.end(), [](const Anchor& a, const Anchor& b) { return a.value < b.value; });
  if (core::log::enabled(Level::Info)) {
    core::log::info(kTrexLogTarget, "Template morphing for '" + parameter + "': " + std::to_string(anchors.size()) +
                                        " anchor points at " + anchor_list(anchors));
  }
  if (!distinct_finite(anchors)) {
    core::log::warn(kTrexLogTarget, "Template morphing: anchor values for '" + parameter + "' are not distinct " +
                                        "finite numbers (" + anchor_list(anchors) + ") \u2014 skipping");
    return;
  }

  for (pyhf::Channel& channel : ws.channels) {
    auto target = std::find_if(channel.samples.begin(), channel.samples.end(),
                               [&](const pyhf::Sample& s) { return s.name == nominal.name; });
    // The sample filters may have taken the nominal sample out of this channel; then there is
    // nothing to morph.
    if (target == channel.samples.end()) continue;
    const std::size_t bins = target->data.size();

    std::vector<double> xs;
    std::vector<std::vector<double>> yields;
    // An anchor that cannot be used is left out for this channel alone, so channels may end up
    // with polynomials of different degree. The values in xs stay sorted and distinct, being a
    // subset of the checked anchors.
    for (const Anchor& a : anchors) {
      auto contents = reader.read(*a.sample, channel.name);
      if (!contents) {
        core::log::warn(kTrexLogTarget, "Template morphing: could not read histogram for sample '" + a.sample->name +
                                            "' region '" + channel.name + "': " + contents.error().to_string() +
                                            " \u2014 skipping");
        continue;
      }
      // The bin loop below indexes each anchor's yields up to bins, so a histogram of another
      // length must not get through.
      if (contents->size() != bins) {
        core::log::warn(kTrexLogTarget, "Template morphing: histogram for sample '" + a.sample->name + "' region '" +
                                            channel.name + "' has " + std::to_string(contents->size()) +
                                            " bins (expected " + std::to_string(bins) + ") \u2014 skipping");
        continue;
      }
      xs.push_back(a.value);
      yields.push_back(std::move(*contents));
    }
    // A single point would give a constant, with no dependence on the parameter.
    if (xs.size() < 2) {
      core::log::warn(kTrexLogTarget, "Template morphing: need >= 2 anchor points for '" + parameter + "' in '" +
                                          channel.name + "', got " + std::to_string(xs.size()) + " \u2014 skipping");
      continue;
    }
    pyhf::TemplateMorphingData data;
    data.coefficients.reserve(bins);
    std::vector<double> ys(xs.size());
    for (std::size_t b = 0; b < bins; ++b) {
      // Turns the table from one row per anchor to the yields of one bin across the anchors, in
      // the order of xs.
      for (std::size_t k = 0; k < xs.size(); ++k) ys[k] = yields[k][b];
      data.coefficients.push_back(lagrange_monomial_coefficients(xs, ys));
    }
    target->modifiers.push_back(pyhf::Modifier::TemplateMorphing{parameter, std::move(data)});
    core::log::info(kTrexLogTarget, "Attached TemplateMorphing modifier to sample '" + nominal.name + "' in channel '" +
                                        channel.name + "' (" + std::to_string(bins) + " bins, " +
                                        std::to_string(xs.size()) + " anchors)");
  }
}

void add_template_morphing(pyhf::Workspace& ws, const TrexConfig& config, const fs::path& histogram_base) {
  // Parameters by name, so that log lines and modifiers come out the same on
  // every run.
  std::map<std::string, std::vector<const TrexSample*>> ghosts;
  std::map<std::string, const TrexSample*> nominals;
  for (const TrexSample& s : config.samples) {
    if (!s.template_anchor) continue;
    if (s.kind == TrexSampleKind::Ghost) {
      ghosts[s.template_anchor->parameter].push_back(&s);
    } else {
      // When several samples other than ghosts carry one parameter, the last in the configuration
      // becomes the nominal.
      nominals[s.template_anchor->parameter] = &s;
    }
  }
  // Without ghosts no histogram file is opened, even if a nominal sample names a template.
  if (ghosts.empty()) return;
  MorphingReader reader(histogram_base);
  for (const auto& [parameter, anchors] : ghosts) {
    const auto nominal = nominals.find(parameter);
    if (nominal == nominals.end()) {
      core::log::warn(kTrexLogTarget, "Ghost samples reference Template parameter '" + parameter +
                                          "' but no non-ghost signal sample with Template:" + parameter +
                                          " found \u2014 skipping morphing");
      continue;
    }
    morph_parameter(ws, parameter, anchors, *nominal->second, reader);
  }
}

}  // namespace

// Takes the path itself when it is a file, then a combination.xml directly inside it, and only
// then searches the tree below. The direct file wins even if deeper folders hold others; in the
// tree search exactly one must be found.
core::CoreResult<fs::path> find_trex_combination_xml(const fs::path& dir) {
  if (names_file(dir)) return dir;
  if (names_file(dir / "combination.xml")) return dir / "combination.xml";
  std::vector<fs::path> found;
  std::vector<fs::path> stack{dir};
  // The search stops at the second match, as two already make the choice ambiguous. The stack
  // replaces recursion, and the order of the visit does not affect the result.
  while (!stack.empty() && found.size() < 2) {
    const fs::path current = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(current, ec);
    if (ec) return core::fail(search_error(current, ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return core::fail(search_error(current, ec));
      // A directory link is not followed: a link cycle must not make the
      // search endless, and a linked tree would be searched twice.
      const fs::file_status status = it->symlink_status(ec);
      if (ec) return core::fail(search_error(current, ec));
      if (fs::is_directory(status)) {
        stack.push_back(it->path());
      } else if (it->path().filename() == "combination.xml") {
        found.push_back(it->path());
        if (found.size() == 2) break;
      }
    }
    // A failed increment turns the iterator into the end iterator, which ends the loop before its
    // own check can run. Without this test an unreadable directory would pass as fully searched.
    if (ec) return core::fail(search_error(current, ec));
  }
  if (found.empty()) {
    return core::fail(core::CoreError::validation(
        "HIST mode requires a HistFactory export directory containing combination.xml (none found under " +
        dir.string() +
        "): give `CombinationXml:` the path of the export's combination file (TRExFitter's workspace step writes "
        "the export beneath <Job>/RooStats/), or `HistoPath:` a folder holding one file named combination.xml; "
        "this import reads that export, not the histogram files (HistoFile, HistoName) it was made from"));
  }
  if (found.size() > 1) {
    return core::fail(
        core::CoreError::validation("multiple combination.xml found under " + dir.string() + " (expected exactly 1)"));
  }
  return found.front();
}

// Gives the coefficients, constant term first, of the polynomial through the points (xs, ys). For
// xs 1, 2 and ys 10, 14, the first point adds -10 * (x - 2) and the second 14 * (x - 1), so the
// result is {6, 4}: 6 + 4x. The xs must be distinct and ys at least as long; empty input gives an
// empty result.
std::vector<double> lagrange_monomial_coefficients(const std::vector<double>& xs, const std::vector<double>& ys) {
  const std::size_t n = xs.size();
  std::vector<double> coefficients(n, 0.0);
  std::vector<double> work(n, 0.0);
  for (std::size_t k = 0; k < n; ++k) {
    // work holds the product of the factors for point k, with work[i] the coefficient of x to the
    // power i. It must start again as the constant 1 for each point.
    std::fill(work.begin(), work.end(), 0.0);
    work[0] = 1.0;
    std::size_t degree = 0;
    double denominator = 1.0;
    for (std::size_t l = 0; l < n; ++l) {
      if (l == k) continue;
      // Multiply by (x - xl), highest power first.
      ++degree;
      // Going down keeps work[i - 1] at its old value until it has been used; going up would feed
      // updated coefficients into the next power.
      for (std::size_t i = degree; i >= 1; --i) work[i] = work[i - 1] - xs[l] * work[i];
      work[0] = -xs[l] * work[0];
      denominator *= xs[k] - xs[l];
    }
    const double scale = ys[k] / denominator;
    for (std::size_t i = 0; i < n; ++i) coefficients[i] += scale * work[i];
  }
  return coefficients;
}

// Regions are selected before samples, so a sample missing from a channel that is dropped anyway
// causes no error. Without Region blocks every channel goes on to the sample selection.
core::CoreResult<pyhf::Workspace> filter_hist_mode_workspace(pyhf::Workspace workspace, const TrexConfig& config) {
  if (!config.regions.empty()) {
    if (auto ok = select_regions(workspace, config); !ok) return std::unexpected(ok.error());
  }
  if (auto ok = select_samples(workspace, config); !ok) return std::unexpected(ok.error());
  return workspace;
}

core::CoreResult<pyhf::Workspace> trex_hist_mode_to_workspace(const TrexConfig& config, const fs::path& base_dir) {
  if (!config.combination_xml && !config.histo_path) {
    return core::fail(core::CoreError::validation(
        "ReadFrom=HIST requires HistoPath (export dir) or CombinationXml (path to combination.xml): this import "
        "reads the HistFactory export TRExFitter's workspace step writes (beneath <Job>/RooStats/), not the "
        "histogram files (HistoFile, HistoName) it was made from"));
  }
  std::optional<fs::path> export_dir;
  // An absolute HistoPath replaces base_dir here, as does an absolute CombinationXml below.
  if (config.histo_path) export_dir = base_dir / *config.histo_path;

  fs::path combination;
  // CombinationXml decides which file is read even when HistoPath is given too; HistoPath then
  // still sets the base directory and is not searched.
  if (config.combination_xml) {
    combination = base_dir / *config.combination_xml;
  } else {
    auto found = find_trex_combination_xml(*export_dir);
    if (!found) return std::unexpected(found.error());
    combination = std::move(*found);
  }

  // HistoPath naming the combination file itself: its directory is the base
  // of the import and of the ghost samples' histogram files.
  std::optional<fs::path> import_base;
  if (export_dir) {
    import_base = *export_dir;
    if (names_file(*export_dir)) {
      // A bare file name has no parent path, and "." stands for its directory.
      import_base = export_dir->has_parent_path() ? export_dir->parent_path() : fs::path(".");
    }
  }

  auto imported = histfactory::histfactory_xml_to_workspace(combination, import_base);
  if (!imported) return std::unexpected(imported.error());
  auto filtered = filter_hist_mode_workspace(std::move(*imported), config);
  if (!filtered) return std::unexpected(filtered.error());
  // Comes after the filters, so ghost histograms are read only for the channels and nominal
  // samples that remain. When only CombinationXml is given, the ghost files are looked for from
  // base_dir.
  add_template_morphing(*filtered, config, import_base.value_or(base_dir));
  return filtered;
}

}  // namespace qx::translate::trex
