// The configuration model; see config.hpp.
#include "translate/trex/config.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

#include "core/nearest_name.hpp"
#include "core/number_text.hpp"
#include "core/try.hpp"
#include "core/unicode_space.hpp"
#include "translate/trex/values.hpp"

namespace qx::translate::trex {

namespace {

using Entries = std::vector<TrexEntry>;

// The last entry of the key is the one read. An absent key arrives as a null entry and goes on to
// trex_bool_of as it is, so "not given" stays distinct from false in the result; the block goes
// along to place an error.
core::CoreResult<std::optional<bool>> block_bool(const TrexBlock& b, std::string_view key) {
  return trex_bool_of(last_entry(b.entries, key), &b);
}

// Takes several spellings of one setting, for instance InjectSignal and InjectionSignal in
// read_fit, and reads a single entry among them as a number.
core::CoreResult<std::optional<double>> block_f64(const TrexBlock& b, std::initializer_list<std::string_view> keys) {
  return trex_f64_of(first_present_entry(b.entries, keys), &b);
}

// Text settings are copied as written, while flags and numbers are parsed here, so a value that
// does not read ends the import with an error that can name its block.
core::CoreResult<TrexFitSettings> read_fit(const TrexBlock& b) {
  const Entries& e = b.entries;
  TrexFitSettings s;
  s.name = b.name;
  s.fit_type = first_present_copy(e, {"FitType"});
  s.fit_region = first_present_copy(e, {"FitRegion"});
  QX_TRY_SET(s.fit_blind, block_bool(b, "FitBlind"));
  QX_TRY_SET(s.num_cpu, trex_u32_of(last_entry(e, "NumCPU"), &b));
  QX_TRY_SET(s.poi_asimov, block_f64(b, {"POIAsimov"}));
  // The list is split only when the key is present; otherwise the field keeps its initial state,
  // which differs from a list that was given.
  if (const std::string* v = last_value(e, "UseMinos")) s.use_minos = split_trex_list(*v);
  QX_TRY_SET(s.saturated_model, block_bool(b, "SaturatedModel"));
  QX_TRY_SET(s.do_injection, block_bool(b, "DoInjection"));
  QX_TRY_SET(s.inject_signal, block_f64(b, {"InjectSignal", "InjectionSignal"}));
  return s;
}

core::CoreResult<TrexLimitSettings> read_limit(const TrexBlock& b) {
  const Entries& e = b.entries;
  TrexLimitSettings s;
  s.name = b.name;
  s.limit_type = first_present_copy(e, {"LimitType"});
  QX_TRY_SET(s.limit_blind, block_bool(b, "LimitBlind"));
  s.poi = first_present_copy(e, {"POI"});
  s.output_dir = first_present_copy(e, {"OutputDir"});
  // The entry itself is kept, not just its number, because the range refusal below quotes the text
  // as the user wrote it and points at its place.
  const TrexEntry* cl = first_present_entry(e, {"ConfidenceLevel", "CL"});
  QX_TRY_SET(s.confidence_level, trex_f64_of(cl, &b));
  // The interval is open: 0.95 passes, while 0, 1 and a percentage such as 95 are refused. The
  // negated form also catches NaN, which fails both comparisons. Dereferencing cl below relies on
  // a value having been read, which needs an entry.
  if (s.confidence_level && !(*s.confidence_level > 0.0 && *s.confidence_level < 1.0)) {
    return core::fail(trex_entry_error(*cl, &b, "a confidence level lies between 0 and 1, got " + trex_quoted(cl->value)));
  }
  return s;
}

core::CoreResult<TrexSignificanceSettings> read_significance(const TrexBlock& b) {
  const Entries& e = b.entries;
  TrexSignificanceSettings s;
  s.name = b.name;
  QX_TRY_SET(s.significance_blind, block_bool(b, "SignificanceBlind"));
  s.poi = first_present_copy(e, {"POI"});
  s.output_dir = first_present_copy(e, {"OutputDir"});
  return s;
}

// A present list that holds no item is refused: it would stand for the
// default (every region).
core::CoreResult<std::optional<std::vector<std::string>>> regions_of(const TrexBlock& b) {
  const TrexEntry* e = last_entry(b.entries, "Regions");
  // An absent key gives no list at all, which leaves the default in force; only a key that is
  // present has to name something.
  if (e == nullptr) return std::nullopt;
  auto items = split_trex_list(e->value);
  if (items.empty()) return core::fail(trex_entry_error(*e, &b, "the list names no region"));
  return items;
}

// Reads and checks one factor on its own. Which samples it acts on is settled in from_entries,
// once all blocks have been read.
core::CoreResult<TrexNormFactor> read_norm_factor(const TrexBlock& b) {
  const Entries& e = b.entries;
  TrexNormFactor f;
  f.name = b.name;
  const std::string* samples = last_value(e, "Samples");
  // Without a Samples key the list becomes the single word "all", which names_sample later matches
  // against any sample, so no separate case for a missing list is needed.
  f.samples = split_trex_list(samples != nullptr ? std::string_view(*samples) : std::string_view("all"));
  f.title = first_present_copy(e, {"Title"});
  QX_TRY_SET(f.nominal, block_f64(b, {"Nominal"}));
  QX_TRY_SET(f.min, block_f64(b, {"Min"}));
  QX_TRY_SET(f.max, block_f64(b, {"Max"}));
  // This has to come before the range checks: a NaN Nominal is neither below Min nor above Max, so
  // the comparison further down would let it through.
  for (const auto* x : {&f.nominal, &f.min, &f.max}) {
    if (*x && !std::isfinite(**x)) {
      return core::invalid(trex_header_place(b) + ": Nominal, Min and Max must be finite numbers");
    }
  }
  // What is not given takes the TREx defaults (Nominal 1, Min 0, Max 10).
  const auto shown = [](const std::optional<double>& given, double fallback) {
    return core::format_shortest(given.value_or(fallback)) + (given ? "" : ", the default");
  };
  // The defaults are filled in for the checks only. The fields of f stay empty where nothing was
  // given, so later code can still tell a given value from a default.
  const double min = f.min.value_or(kTrexNormFactorMin);
  const double max = f.max.value_or(kTrexNormFactorMax);
  const double nominal = f.nominal.value_or(kTrexNormFactorNominal);
  // Equal bounds are refused too. With only "Min: 12" given, Max falls back to 10 and the factor
  // is refused; the message marks the 10 as the default, since the user never wrote it.
  if (!(min < max)) {
    return core::invalid(trex_header_place(b) + ": Min (" + shown(f.min, kTrexNormFactorMin) +
                         ") must lie below Max (" + shown(f.max, kTrexNormFactorMax) + ")");
  }
  // Nominal may sit on either bound. A default can fail here as well: with only "Max: 0.5" given,
  // the default Nominal of 1 lies above it and the block is refused.
  if (nominal < min || nominal > max) {
    return core::invalid(trex_header_place(b) + ": Nominal (" + shown(f.nominal, kTrexNormFactorNominal) +
                         ") lies outside Min and Max (" + core::format_shortest(min) + " and " +
                         core::format_shortest(max) + ")");
  }
  f.line = b.line;
  QX_TRY_SET(f.regions, regions_of(b));
  QX_TRY_SET(f.constant, block_bool(b, "Constant"));
  f.expression = first_present_copy(e, {"Expression"});
  f.category = first_present_copy(e, {"Category"});
  return f;
}

// A per-region override takes a selection, a weight and a variable; any
// other key of the block would be dropped without effect.
core::CoreResult<void> check_override_keys(const TrexBlock& b) {
  // Only the keys are judged, not their values, and the first key outside the list ends the check.
  // Both spellings of a setting count, such as Selection and Cut. A block with no entries passes.
  for (const TrexEntry& e : b.entries) {
    bool applied = false;
    for (std::string_view key : {"Selection", "Cut", "Weight", "Variable", "Var"}) applied |= trex_key_equals(e.key, key);
    if (applied) continue;
    return core::fail(trex_entry_error(
        e, &b,
        "a Sample block inside a Region without a file key (File, Path, NtupleFile, NtupleFiles) overrides the "
        "sample's Selection, Weight or Variable in that region only; this key would take no effect"));
  }
  return {};
}

// A Region name with ";" stands for several regions with equal settings.
void append_split_region(TrexRegion region, std::vector<TrexRegion>& out) {
  // A name without ";" is stored untouched, so the splitter and whatever it does to the text never
  // affect an ordinary name.
  if (region.name.find(';') == std::string::npos) {
    out.push_back(std::move(region));
    return;
  }
  std::vector<std::string> names = split_trex_semicolon_list(region.name);
  // When the split leaves one item, the region keeps its name as written, not the split item.
  // region_block_names follows the same rule, and the two must change together, or the duplicate
  // check would compare names that the configuration does not hold.
  if (names.size() == 1) {
    out.push_back(std::move(region));
    return;
  }
  for (std::string& name : names) {
    // Each name gets a full copy of the parsed region, so "SR1;SR2" yields two regions that differ
    // in name only. The region is copied and not moved because the next turn of the loop needs it
    // intact.
    TrexRegion copy = region;
    copy.name = std::move(name);
    out.push_back(std::move(copy));
  }
}

// Inside a Region and without a file, a Sample block only overrides that
// sample's selection, weight or variable in the region; a ghost sample
// (which needs no file) stays a sample.
bool is_region_override(const TrexBlock& block, bool hist_mode) {
  // from_entries and check_list_names both ask this question, so a block that is left out of the
  // samples in one is also treated as an override in the other. In HIST mode no block counts as an
  // override.
  if (hist_mode || !block.parent_region || has_trex_file_key(block)) return false;
  const std::string* type = last_value(block.entries, "Type");
  // A block without a Type is an override, and so is one with any Type but GHOST; blanks around
  // the value and letter case do not matter.
  return type == nullptr || !trex_key_equals(core::trim_unicode_lenient(*type), "GHOST");
}

// The region names a Region block stands for (one per item of a name with
// ";", as append_split_region splits it).
std::vector<std::string> region_block_names(const TrexBlock& block) {
  std::vector<std::string> names = split_trex_semicolon_list(block.name);
  if (block.name.find(';') == std::string::npos || names.size() == 1) return {block.name};
  return names;
}

// A region is named once: a second Region block of a name would give the
// workspace a second channel of it. (A sample name may repeat in the TREx
// format, each block for other regions, as data samples often do.)
core::CoreResult<void> check_unique_regions(const std::vector<TrexBlock>& blocks) {
  // The pointers refer to elements of `blocks`, which is not changed here, and serve to report the
  // line of the earlier declaration. Names are compared exactly, so "SR" and "sr" are two regions.
  std::vector<std::pair<std::string, const TrexBlock*>> seen;
  for (const TrexBlock& block : blocks) {
    if (block.kind != TrexBlockKind::Region) continue;
    for (const std::string& name : region_block_names(block)) {
      for (const auto& [other, at] : seen) {
        if (other == name) {
          return core::invalid(trex_header_place(block) + ": a Region named '" + name + "' is declared on line " +
                               std::to_string(at->line) + " already");
        }
      }
      // The name is recorded only after its own check, yet before the next name of the same block.
      // A header such as "SR;SR" is therefore refused as well, with its own line given as the
      // earlier one.
      seen.emplace_back(name, &block);
    }
  }
  return {};
}

// Every item of a list of regions or samples names one of the
// configuration (or is `all` or `none`, where the list reads them; `none`
// names nothing, as a NormFactor that applies to no sample writes it): a
// misspelt name would leave a sample out of a region, or a systematic or a
// factor off a sample, without a word.
core::CoreResult<void> check_list_names(const std::vector<TrexBlock>& blocks, const TrexConfig& c, bool hist_mode) {
  // These are views into the strings of `c`, which must stay unchanged while they are in use. The
  // regions are already split at ";" here, so a list has to name the single regions; override
  // blocks are not among the samples.
  std::vector<std::string_view> regions;
  std::vector<std::string_view> samples;
  for (const TrexRegion& r : c.regions) regions.push_back(r.name);
  for (const TrexSample& s : c.samples) samples.push_back(s.name);
  std::vector<std::string_view> either = regions;
  either.insert(either.end(), samples.begin(), samples.end());
  // The names are taken by value, so the plain lists stay free of the two words. Adding them here
  // also puts them among the names handed to the error message.
  const auto with_all = [](std::vector<std::string_view> names) {
    names.push_back("all");
    names.push_back("none");
    return names;
  };
  const std::vector<std::string_view> regions_or_all = with_all(regions);
  const std::vector<std::string_view> samples_or_all = with_all(samples);
  const std::vector<std::string_view> either_or_all = with_all(either);
  struct List {
    TrexBlockKind kind;
    std::string_view key;
    std::string_view what;
    const std::vector<std::string_view>* known;
    bool takes_all;
  };
  // Each row ties a key of one block kind to the names it may hold. A row with takes_all set uses
  // a list that includes "all" and "none", and one without it uses the bare names: "Exclude: all"
  // is refused unless something is really called that. A key without a row is not checked here.
  const List lists[] = {
      {TrexBlockKind::Sample, "Regions", "region", &regions_or_all, true},
      {TrexBlockKind::Sample, "Exclude", "region", &regions, false},
      {TrexBlockKind::Systematic, "Samples", "sample", &samples_or_all, true},
      {TrexBlockKind::Systematic, "Regions", "region", &regions_or_all, true},
      {TrexBlockKind::Systematic, "Exclude", "sample or region", &either, false},
      {TrexBlockKind::Systematic, "ExcludeRegion", "region", &regions, false},
      {TrexBlockKind::Systematic, "ExcludeRegions", "region", &regions, false},
      {TrexBlockKind::Systematic, "DropNorm", "sample or region", &either_or_all, true},
      {TrexBlockKind::Systematic, "DropShapeIn", "sample or region", &either_or_all, true},
      {TrexBlockKind::Systematic, "SampleUp", "sample", &samples, false},
      {TrexBlockKind::Systematic, "SampleDown", "sample", &samples, false},
      {TrexBlockKind::NormFactor, "Samples", "sample", &samples_or_all, true},
  };
  // Names must match exactly, including case; only "all" and "none" are matched loosely, and only
  // where the row allows them. So "ALL" passes for a Systematic's Samples but not for its
  // SampleUp.
  const auto known = [](const std::vector<std::string_view>& names, std::string_view item, bool takes_all) {
    return std::find(names.begin(), names.end(), item) != names.end() ||
           (takes_all && (trex_key_equals(item, "all") || trex_key_equals(item, "none")));
  };
  for (const TrexBlock& block : blocks) {
    // An override is checked by its block name, which must be that of a real sample; "all" does
    // not count. Its entries are then skipped, since check_override_keys admits none of the list
    // keys.
    if (block.kind == TrexBlockKind::Sample && is_region_override(block, hist_mode)) {
      if (known(samples, block.name, false)) continue;
      return core::invalid(trex_header_place(block) + ": " + core::unknown_name_message("sample", block.name, samples) +
                           "; a Sample block inside a Region without a file key overrides the sample of its name "
                           "in that region");
    }
    // All entries are checked, not just the one that takes effect: if a key is repeated, a
    // misspelt name in an earlier entry is refused too.
    for (const TrexEntry& entry : block.entries) {
      for (const List& list : lists) {
        if (block.kind != list.kind || !trex_key_equals(entry.key, list.key)) continue;
        for (const std::string& item : split_trex_list(entry.value)) {
          if (known(*list.known, item, list.takes_all)) continue;
          return core::fail(trex_entry_error(entry, &block, core::unknown_name_message(list.what, item, *list.known)));
        }
      }
    }
  }
  return {};
}

// One "all" anywhere in the list is enough, in any letter case, while sample names must match
// exactly. "none" has no special meaning here: it simply matches nothing, unless a sample bears
// that name.
bool names_sample(const std::vector<std::string>& items, const std::string& sample) {
  return std::any_of(items.begin(), items.end(),
                     [&](const std::string& item) { return item == sample || trex_key_equals(item, "all"); });
}

}  // namespace

// Needs a configuration already filled by from_entries from the same blocks, because the list
// check looks names up in its regions and samples. Repeated regions are reported before unknown
// names.
core::CoreResult<void> check_trex_names(const std::vector<TrexBlock>& blocks, const TrexConfig& config) {
  QX_TRY(check_unique_regions(blocks));
  return check_list_names(blocks, config, is_trex_hist_mode(config.read_from));
}

// An absent setting counts as NTUP. Any text other than HIST gives false as well, so false means
// NTUP only once from_entries has refused the other modes.
bool is_trex_hist_mode(const std::optional<std::string>& read_from) {
  std::string mode(core::trim_unicode_lenient(read_from ? std::string_view(*read_from) : std::string_view("NTUP")));
  return trex_key_equals(mode, "HIST");
}

std::optional<std::string> find_trex_setting(const std::vector<TrexEntry>& globals,
                                             const std::vector<TrexBlock>& blocks,
                                             std::initializer_list<std::string_view> aliases) {
  // Later finds overwrite earlier ones, which sets the precedence: a Job block beats the globals,
  // a later Job block beats an earlier one, and within one scope the alias listed last wins,
  // whatever the order in the text. With Lumi 10 in the globals and Luminosity 20 in the Job
  // block, the result is 20.
  std::optional<std::string> result;
  for (std::string_view alias : aliases) {
    if (const std::string* v = last_value(globals, alias)) result = *v;
  }
  for (const TrexBlock& block : blocks) {
    if (block.kind != TrexBlockKind::Job) continue;
    for (std::string_view alias : aliases) {
      if (const std::string* v = last_value(block.entries, alias)) result = *v;
    }
  }
  return result;
}

// Has to search in the same order as find_trex_setting: ReadFrom is looked up through both, and
// the value checked must be the value used. The block is null when the entry comes from the
// globals. The pointers lead into the arguments and hold only while those vectors are left alone.
TrexSettingEntry find_trex_setting_entry(const std::vector<TrexEntry>& globals, const std::vector<TrexBlock>& blocks,
                                         std::initializer_list<std::string_view> aliases) {
  TrexSettingEntry result;
  for (std::string_view alias : aliases) {
    if (const TrexEntry* e = last_entry(globals, alias)) result = {e, nullptr};
  }
  for (const TrexBlock& block : blocks) {
    if (block.kind != TrexBlockKind::Job) continue;
    for (std::string_view alias : aliases) {
      if (const TrexEntry* e = last_entry(block.entries, alias)) result = {e, &block};
    }
  }
  return result;
}

// The mode is settled first because it decides which keys are accepted and how blocks are read.
// Then come the settings, the blocks in document order, the unapplied keys and finally the link
// from factors to samples. The first failure ends the reading. Names in lists are not compared
// here; check_trex_names does that on the result.
core::CoreResult<TrexConfig> TrexConfig::from_entries(std::vector<TrexEntry> globals, std::vector<TrexBlock> blocks) {
  TrexConfig c;
  const auto setting = [&](std::initializer_list<std::string_view> aliases) {
    return find_trex_setting(globals, blocks, aliases);
  };
  // A number setting read whole; `floor` bounds it from below (`inclusive`:
  // the floor itself allowed), and it must be finite.
  const auto setting_f64 = [&](std::initializer_list<std::string_view> aliases, double floor,
                               bool inclusive) -> core::CoreResult<std::optional<double>> {
    const TrexSettingEntry at = find_trex_setting_entry(globals, blocks, aliases);
    return trex_bounded_f64_of(at.entry, at.block, floor, inclusive);
  };
  const auto as_path = [](std::optional<std::string> v) {
    return v ? std::optional<std::filesystem::path>(*v) : std::nullopt;
  };

  c.read_from = setting({"ReadFrom"});
  // NTUP or HIST (any letter case): another mode names no input this import
  // reads.
  if (const TrexSettingEntry at = find_trex_setting_entry(globals, blocks, {"ReadFrom"}); at.entry != nullptr) {
    std::string mode(core::trim_unicode_lenient(at.entry->value));
    // The mode is put in capitals so that it can be compared with kModes: " ntup " becomes "NTUP"
    // and passes. The lambda takes an unsigned char because std::toupper is undefined for negative
    // values, which a plain char can hold for non-ASCII bytes.
    std::transform(mode.begin(), mode.end(), mode.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
    static constexpr std::array<std::string_view, 2> kModes = {"NTUP", "HIST"};
    if (std::find(kModes.begin(), kModes.end(), mode) == kModes.end()) {
      return core::fail(trex_entry_error(*at.entry, at.block,
                                         core::unknown_name_message("input mode", mode, kModes) +
                                             ": NTUP fills the histograms from ntuples, HIST reads the HistFactory "
                                             "export TRExFitter writes"));
    }
  }
  const bool hist_mode = is_trex_hist_mode(c.read_from);
  // Runs before any further setting is read, so a key that does not belong is reported ahead of a
  // bad value. The block loop below also counts on it for Unsupported blocks.
  QX_TRY(check_trex_keys(globals, blocks, hist_mode));

  c.histo_path = as_path(setting({"HistoPath", "HistPath", "ExportDir"}));
  c.combination_xml = as_path(setting({"CombinationXml", "HistFactoryXml", "CombinationXML"}));
  c.tree_name = setting({"TreeName", "Tree", "NtupleName"});
  c.measurement = setting({"Measurement"});
  c.poi = setting({"POI", "Poi"});
  // The luminosity must be above 0, whereas its relative error on the next line may be exactly 0.
  QX_TRY_SET(c.lumi, setting_f64({"Lumi", "Luminosity"}, 0.0, false));
  QX_TRY_SET(c.lumi_rel_err, setting_f64({"LumiRelErr", "LumiErr", "LumiRelativeError"}, 0.0, true));
  // NONE: no threshold.
  const TrexSettingEntry threshold =
      find_trex_setting_entry(globals, blocks, {"MCstatThreshold", "StatErrorThreshold", "StatErrThreshold"});
  // NONE has to be caught before the number reader, as it is not a number. The stored 0 differs
  // from an absent setting, for which kTrexDefaultStatThreshold (0.05) stands in.
  if (threshold.entry != nullptr && trex_key_equals(core::trim_unicode_lenient(threshold.entry->value), "NONE")) {
    c.mc_stat_threshold = 0.0;
  } else {
    QX_TRY_SET(c.mc_stat_threshold, trex_bounded_f64_of(threshold.entry, threshold.block, 0.0, true));
  }
  // Without the key the field keeps its initial value; a key that is present must hold one of the
  // two words, and an empty value is refused.
  if (const TrexSettingEntry at = find_trex_setting_entry(globals, blocks, {"MCstatConstraint"}); at.entry) {
    const std::string_view v = core::trim_unicode_lenient(at.entry->value);
    if (trex_key_equals(v, "POISSON")) {
      c.mc_stat_poisson = true;
    } else if (trex_key_equals(v, "GAUSSIAN")) {
      c.mc_stat_poisson = false;
    } else {
      return core::fail(
          trex_entry_error(*at.entry, at.block, "expected POISSON or GAUSSIAN, got " + trex_quoted(at.entry->value)));
    }
  }
  // Each pair holds a pointer to a field of c and its key, so both flags are read and refused in
  // the same way. Another flag can join only if its field has the same type.
  for (const auto& [field, key] : {std::pair{&c.stat_only, "StatOnly"}, std::pair{&c.use_stat_err, "UseStatErr"}}) {
    const TrexSettingEntry at = find_trex_setting_entry(globals, blocks, {key});
    QX_TRY_SET(*field, trex_bool_of(at.entry, at.block));
  }
  c.mc_weight = setting({"MCweight"});
  if (const TrexSettingEntry at = find_trex_setting_entry(globals, blocks, {"NtuplePaths", "NtuplePath"}); at.entry) {
    auto items = split_trex_list(at.entry->value);
    // An empty list is refused because it is not the same as no list: without paths the ntuple
    // names are used alone, while an empty set of paths would leave no place to look.
    if (items.empty()) return core::fail(trex_entry_error(*at.entry, at.block, "the list names no path"));
    c.ntuple_paths = std::move(items);
  }
  QX_TRY_SET(c.syst_pruning_shape, setting_f64({"SystPruningShape"}, 0.0, true));
  QX_TRY_SET(c.syst_pruning_norm, setting_f64({"SystPruningNorm"}, 0.0, true));
  {
    const TrexSettingEntry at = find_trex_setting_entry(globals, blocks, {"DebugLevel"});
    QX_TRY_SET(c.debug_level, trex_u32_of(at.entry, at.block));
  }
  c.blinding_type = setting({"BlindingType"});
  QX_TRY_SET(c.blinding_threshold, setting_f64({"BlindingThreshold"}, 0.0, true));
  // Settings of later steps (tables, ranking, pruning) are read whole too: a
  // slip in them is a slip all the same.
  QX_TRY(setting_f64({"CorrelationThreshold"}, 0.0, true));
  QX_TRY(setting_f64({"SystLarge"}, 0.0, true));
  {
    const TrexSettingEntry at = find_trex_setting_entry(globals, blocks, {"RankingMaxNP"});
    QX_TRY(trex_u32_of(at.entry, at.block));
  }

  for (TrexBlock& block : blocks) {
    switch (block.kind) {
      // Nothing is left to do for a Job block here, as its entries were already searched by the
      // setting lookups above.
      case TrexBlockKind::Job:
      case TrexBlockKind::Unsupported:  // refused in NTUP mode by check_trex_keys
        break;
      case TrexBlockKind::Fit:
        // A further Fit block replaces the settings of the one before it as a whole; the two are
        // not merged, so a key given only in the first is lost. Limit and Significance work the
        // same way.
        QX_TRY_SET(c.fit, read_fit(block));
        break;
      case TrexBlockKind::Limit:
        QX_TRY_SET(c.limit, read_limit(block));
        break;
      case TrexBlockKind::Significance:
        QX_TRY_SET(c.significance, read_significance(block));
        break;
      case TrexBlockKind::Region: {
        // The block is parsed once and split afterwards, so all regions of a name with ";" start
        // from the same parsed values.
        auto region = TrexRegion::from_block(block, hist_mode);
        if (!region) return std::unexpected(region.error());
        append_split_region(std::move(*region), c.regions);
        break;
      }
      case TrexBlockKind::Sample: {
        // Must be asked before the block is read as a sample, or the override would enter
        // c.samples as a second sample of that name. Only its keys are checked here, and nothing
        // of it is stored in c.
        if (is_region_override(block, hist_mode)) {
          QX_TRY(check_override_keys(block));
          break;
        }
        auto sample = TrexSample::from_block(block, hist_mode);
        if (!sample) return std::unexpected(sample.error());
        c.samples.push_back(std::move(*sample));
        break;
      }
      case TrexBlockKind::Systematic: {
        auto systematic = read_trex_systematic(block);
        if (systematic) {
          c.systematics.push_back(std::move(*systematic));
          break;
        }
        // In HIST mode the export holds the model and systematics play no
        // part: one this import could not build is left out there, while a
        // value that does not read is refused in either mode.
        if (hist_mode && systematic.error().kind() == core::CoreError::Kind::NotImplemented) break;
        return std::unexpected(systematic.error());
      }
      case TrexBlockKind::NormFactor: {
        QX_TRY_ASSIGN(factor, read_norm_factor(block));
        c.norm_factors.push_back(std::move(factor));
        break;
      }
    }
  }

  // Needs the globals and blocks in full, so the loop above must not move entries out of the
  // blocks it reads.
  c.unapplied = find_unapplied_trex_keys(globals, blocks, hist_mode);

  // This waits until all blocks are read because a NormFactor block may stand before the samples
  // it names. Each matching Mc sample gets a request carrying the factor's name, added after the
  // modifiers it already has; samples of other kinds get none. If two Mc blocks share a sample
  // name, both receive it. In HIST mode the model comes from the export, so nothing is added.
  if (!hist_mode) {
    for (const TrexNormFactor& factor : c.norm_factors) {
      for (TrexSample& sample : c.samples) {
        if (sample.kind != TrexSampleKind::Mc) continue;
        if (names_sample(factor.samples, sample.name)) {
          sample.modifiers.emplace_back(ntuple::NormFactorRequest{factor.name});
        }
      }
    }
  }
  return c;
}

}  // namespace qx::translate::trex
