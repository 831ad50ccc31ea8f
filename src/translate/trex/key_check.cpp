// Unknown and refused keys, unsupported blocks and not-applied keys; see
// key_check.hpp.
#include "translate/trex/key_check.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "core/nearest_name.hpp"
#include "translate/trex/known_keys.hpp"
#include "translate/trex/values.hpp"

namespace qx::translate::trex {

namespace {

std::string unknown_key_line(const TrexEntry& entry, const TrexBlock* block) {
  const TrexBlockKind kind = block != nullptr ? block->kind : TrexBlockKind::Job;
  const std::vector<std::string_view> known = trex_known_keys(kind);
  std::string where = "line " + std::to_string(entry.line) + ": ";
  if (block != nullptr) where += trex_block_place(*block) + ": ";
  // A key with no near known name gets the place's kind instead of a list of
  // every key the place knows.
  if (core::nearest_name(entry.key, known)) return where + core::unknown_name_message("key", entry.key, known);
  const std::string of = block != nullptr ? std::string(trex_block_kind_text(kind)) + " blocks" : "the job settings";
  return where + core::unknown_name_message("key", entry.key, {}) + " (not a key of " + of + ")";
}

// Faults by line, so that a message lists them in file order.
using Faults = std::vector<std::pair<std::uint64_t, std::string>>;

// The keys of a place that spell one setting: two lines of one group in a
// block would keep one value and drop the other without a word.
struct AliasGroup {
  TrexBlockKind kind;
  std::array<std::string_view, 4> keys;  // unused places empty
};
const AliasGroup kAliasGroups[] = {
    {TrexBlockKind::Job, {"Lumi", "Luminosity"}},
    {TrexBlockKind::Job, {"LumiRelErr", "LumiErr", "LumiRelativeError"}},
    {TrexBlockKind::Job, {"MCstatThreshold", "StatErrorThreshold", "StatErrThreshold"}},
    {TrexBlockKind::Job, {"TreeName", "Tree", "NtupleName"}},
    {TrexBlockKind::Job, {"HistoPath", "HistPath", "ExportDir"}},
    {TrexBlockKind::Job, {"CombinationXml", "HistFactoryXml"}},
    {TrexBlockKind::Job, {"NtuplePath", "NtuplePaths"}},
    {TrexBlockKind::Fit, {"InjectSignal", "InjectionSignal"}},
    {TrexBlockKind::Limit, {"ConfidenceLevel", "CL"}},
    {TrexBlockKind::Region, {"Variable", "Var"}},
    {TrexBlockKind::Region, {"Binning", "BinEdges"}},
    {TrexBlockKind::Region, {"Selection", "Cut"}},
    {TrexBlockKind::Region, {"DataTreeName", "DataTree"}},
    {TrexBlockKind::Region, {"Rebin", "Rebinning"}},
    {TrexBlockKind::Region, {"Weight", "MCweight"}},
    {TrexBlockKind::Region, {"NtuplePath", "NtuplePaths"}},
    {TrexBlockKind::Sample, {"File", "Path", "NtupleFile", "NtupleFiles"}},
    {TrexBlockKind::Sample, {"TreeName", "Tree", "NtupleName"}},
    {TrexBlockKind::Sample, {"Weight", "MCweight"}},
    {TrexBlockKind::Sample, {"Selection", "Cut"}},
    {TrexBlockKind::Sample, {"Variable", "Var"}},
    {TrexBlockKind::Sample, {"FillColor", "FillColour"}},
    {TrexBlockKind::Sample, {"LineColor", "LineColour"}},
    {TrexBlockKind::Sample, {"NormalizedByTheory", "NormByTheory"}},
    {TrexBlockKind::Sample, {"HistoName", "HistogramName"}},
    {TrexBlockKind::Sample, {"HistoFiles", "HistoFile"}},
    {TrexBlockKind::Sample, {"UseMCstat", "StatError"}},
    {TrexBlockKind::Sample, {"NtuplePath", "NtuplePaths"}},
    {TrexBlockKind::Sample, {"UseSystematic", "UseSystematics"}},
    {TrexBlockKind::Systematic, {"Symmetrisation", "Symmetrization"}},
    {TrexBlockKind::Systematic, {"ExcludeRegion", "ExcludeRegions"}},
    {TrexBlockKind::Systematic, {"NtupleFileUp", "NtupleFilesUp"}},
    {TrexBlockKind::Systematic, {"NtupleFileDown", "NtupleFilesDown"}},
    {TrexBlockKind::Systematic, {"NtuplePathUp", "NtuplePathsUp"}},
    {TrexBlockKind::Systematic, {"NtuplePathDown", "NtuplePathsDown"}},
    {TrexBlockKind::Systematic, {"NtupleNameUp", "TreeNameUp"}},
    {TrexBlockKind::Systematic, {"NtupleNameDown", "TreeNameDown"}},
};

// Whether two keys of a place give one setting: the same key (in any
// case), or two of one alias group. A Sample's NormFactor and NormSys lines
// are one request each and may repeat.
bool one_setting(TrexBlockKind kind, std::string_view a, std::string_view b) {
  if (trex_key_equals(a, b)) {
    return !(kind == TrexBlockKind::Sample && (trex_key_equals(a, "NormFactor") || trex_key_equals(a, "NormSys")));
  }
  for (const AliasGroup& g : kAliasGroups) {
    if (g.kind != kind) continue;
    bool has_a = false;
    bool has_b = false;
    for (std::string_view k : g.keys) {
      if (k.empty()) continue;
      has_a |= trex_key_equals(k, a);
      has_b |= trex_key_equals(k, b);
    }
    if (has_a && has_b) return true;
  }
  return false;
}

// Why a refused entry is refused, or none where its value leaves the model
// as it is (a boolean that does not read is left to the block's reader).
std::optional<std::string> refusal(const TrexEntry& e, const TrexBlock* block, TrexBlockKind kind, bool hist_mode) {
  if (trex_key_use(kind, e.key, hist_mode) != TrexKeyUse::Refused) return std::nullopt;
  const std::optional<TrexRefusedKey> r = trex_refused_key(kind, e.key);
  if (!r) return std::nullopt;
  if (r->harmless == TrexHarmlessValue::Zero) {
    if (read_trex_f64(e.value) == 0.0) return std::nullopt;
  } else if (r->harmless != TrexHarmlessValue::None) {
    const std::optional<bool> value = parse_trex_bool(e.value);
    if (!value || *value == (r->harmless == TrexHarmlessValue::True)) return std::nullopt;
  }
  return trex_entry_place(e, block) + ": " + std::string(r->effect);
}

void check_entries(const std::vector<TrexEntry>& entries, const TrexBlock* block, bool hist_mode, Faults& faults) {
  const TrexBlockKind kind = block != nullptr ? block->kind : TrexBlockKind::Job;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const TrexEntry& e = entries[i];
    if (!trex_key_use(kind, e.key, false)) {
      faults.emplace_back(e.line, unknown_key_line(e, block));
      continue;
    }
    if (auto why = refusal(e, block, kind, hist_mode)) faults.emplace_back(e.line, std::move(*why));
    for (std::size_t j = 0; j < i; ++j) {
      if (!one_setting(kind, entries[j].key, e.key)) continue;
      std::string where = "line " + std::to_string(e.line) + ": ";
      if (block != nullptr) where += trex_block_place(*block) + ": ";
      const std::string earlier = entries[j].key == e.key ? "" : " (as `" + entries[j].key + "`)";
      faults.emplace_back(e.line, where + "`" + e.key + "` is given on line " + std::to_string(entries[j].line) +
                                      earlier + " already; a setting is given once");
      break;
    }
  }
}

// TRExFitter's interpolation between morphing templates applies where a
// job morphs; this import's morphing (HIST mode, samples with a Template)
// interpolates by the polynomial through its anchors instead.
void check_interpolation_option(const std::vector<TrexBlock>& blocks, bool hist_mode, Faults& faults) {
  if (!hist_mode) return;
  const bool morphs = std::any_of(blocks.begin(), blocks.end(), [](const TrexBlock& b) {
    return b.kind == TrexBlockKind::Sample && has_key(b.entries, "Template");
  });
  if (!morphs) return;
  for (const TrexBlock& b : blocks) {
    if (b.kind != TrexBlockKind::Fit) continue;
    if (const TrexEntry* e = last_entry(b.entries, "TemplateInterpolationOption")) {
      faults.emplace_back(e->line, trex_entry_place(*e, &b) +
                                       ": chooses TRExFitter's interpolation between morphing templates; this "
                                       "import's morphing interpolates by the polynomial through its anchors");
    }
  }
}

// Whether an entry of a known key is not applied, its value considered:
// PreSmoothing smooths only when true.
bool not_applied(const TrexEntry& e, TrexBlockKind kind, bool hist_mode) {
  if (trex_key_use(kind, e.key, hist_mode) != TrexKeyUse::NotApplied) return false;
  if (kind == TrexBlockKind::Systematic && trex_key_equals(e.key, "PreSmoothing")) {
    return parse_trex_bool(e.value) != false;
  }
  return true;
}

void collect(const std::vector<TrexEntry>& entries, const TrexBlock* block, bool hist_mode,
             std::vector<TrexUnappliedKeys>& out) {
  const TrexBlockKind kind = block != nullptr ? block->kind : TrexBlockKind::Job;
  TrexUnappliedKeys item;
  for (const TrexEntry& e : entries) {
    if (!not_applied(e, kind, hist_mode)) continue;
    if (item.keys.empty()) item.line = e.line;
    item.keys.push_back(e.key);
  }
  if (item.keys.empty()) return;
  item.place = block != nullptr ? trex_block_place(*block) : "job settings";
  out.push_back(std::move(item));
}

}  // namespace

core::CoreResult<void> check_trex_keys(const std::vector<TrexEntry>& globals, const std::vector<TrexBlock>& blocks,
                                       bool hist_mode) {
  Faults faults;
  check_entries(globals, nullptr, hist_mode, faults);
  check_interpolation_option(blocks, hist_mode, faults);
  for (const TrexBlock& b : blocks) {
    if (b.kind != TrexBlockKind::Unsupported) {
      check_entries(b.entries, &b, hist_mode, faults);
    } else if (!hist_mode) {
      // Built without the block, the model would silently lack what it says.
      faults.emplace_back(b.line, "line " + std::to_string(b.line) + ": " + trex_block_place(b) +
                                      ": this import does not build " + b.header + " blocks");
    }
  }
  if (faults.empty()) return {};
  std::stable_sort(faults.begin(), faults.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  if (faults.size() == 1) return core::invalid(faults.front().second);
  std::string message = std::to_string(faults.size()) + " faults in the configuration:";
  for (const auto& f : faults) message += "\n  " + f.second;
  return core::invalid(message);
}

std::vector<TrexUnappliedKeys> find_unapplied_trex_keys(const std::vector<TrexEntry>& globals,
                                                        const std::vector<TrexBlock>& blocks, bool hist_mode) {
  std::vector<TrexUnappliedKeys> out;
  collect(globals, nullptr, hist_mode, out);
  for (const TrexBlock& b : blocks) {
    if (b.kind != TrexBlockKind::Unsupported) collect(b.entries, &b, hist_mode, out);
  }
  return out;
}

std::string trex_unapplied_message(const TrexUnappliedKeys& keys) {
  // The later steps that do what some of the keys ask, on the workspace.
  constexpr std::string_view kSmoothing[] = {"Smoothing", "SmoothingOption", "PreSmoothing"};
  constexpr std::string_view kPruning[] = {"SystPruningShape", "SystPruningNorm", "SystLarge", "Pruning",
                                           "ReferencePruning"};
  const auto any_of = [&](const auto& words) {
    return std::any_of(keys.keys.begin(), keys.keys.end(), [&](const std::string& k) {
      return std::any_of(std::begin(words), std::end(words), [&](std::string_view w) { return trex_key_equals(k, w); });
    });
  };
  std::string list;
  for (const std::string& k : keys.keys) list += (list.empty() ? "" : ", ") + k;
  std::string message = "line " + std::to_string(keys.line) + ": " + keys.place + ": " + list +
                        ": not applied by this import; the workspace is built without " +
                        (keys.keys.size() == 1 ? "it" : "them");
  if (any_of(kSmoothing)) message += "; `tarvelin preprocess smooth` smooths the workspace's histosys templates";
  if (any_of(kPruning)) message += "; `tarvelin preprocess prune` prunes its negligible systematics";
  return message;
}

}  // namespace qx::translate::trex
