// Systematic blocks; see systematic.hpp.
#include "translate/trex/systematic.hpp"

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

bool any_present(const Entries& e, std::initializer_list<std::string_view> keys) {
  return std::any_of(keys.begin(), keys.end(), [&](std::string_view k) { return has_key(e, k); });
}

// The Type spellings, for suggestions.
constexpr std::array<std::string_view, 12> kTypeSpellings = {
    "norm", "normsys", "overall", "overallsys", "weight", "weightsys",
    "tree", "treesys", "histo",   "histosys",   "shape",  "shapesys",
};

core::CoreResult<TrexSystematicKind> systematic_read_kind(const TrexBlock& block) {
  const Entries& e = block.entries;
  if (const TrexEntry* type = last_entry(e, "Type")) {
    if (auto kind = parse_trex_systematic_kind(type->value)) return *kind;
    std::string lowered(core::trim_unicode_lenient(type->value));
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // NotImplemented: the TREx format has types this import does not build.
    std::string message = trex_entry_place(*type, &block) + ": unsupported systematic type `" + type->value + "`";
    if (const auto near = core::nearest_name(lowered, kTypeSpellings)) message += " (did you mean `" + *near + "`?)";
    return core::fail(core::CoreError::not_implemented(message));
  }
  if (any_present(e, {"WeightUp", "WeightDown", "WeightBase", "WeightSufUp", "WeightSufDown", "WeightUpSuffix",
                      "WeightDownSuffix", "UpSuffix", "DownSuffix", "SuffixUp", "SuffixDown"})) {
    return TrexSystematicKind::Weight;
  }
  if (any_present(e, {"OverallUp", "OverallDown", "Lo", "Hi", "Up", "Down"})) return TrexSystematicKind::Norm;
  if (any_present(e, {"HistoNameUp", "HistoNameDown", "HistoUp", "HistoDown"})) return TrexSystematicKind::Histo;
  if (any_present(e, {"FileUp", "UpFile", "FileDown", "DownFile"})) return TrexSystematicKind::Tree;
  return core::fail(
      core::CoreError::not_implemented("Systematic '" + block.name + "' missing Type and cannot be inferred"));
}

std::optional<std::vector<std::string>> non_empty_names(const std::string* value) {
  if (value == nullptr) return std::nullopt;
  auto items = split_trex_list(*value);
  if (items.empty()) return std::nullopt;
  return items;
}

std::optional<std::filesystem::path> path_of(const std::string* value) {
  return value != nullptr ? std::optional<std::filesystem::path>(*value) : std::nullopt;
}

core::CoreResult<void> read_options(const TrexBlock& b, TrexSystematic& s) {
  const Entries& e = b.entries;
  s.smoothing = first_present_copy(e, {"Smoothing"});
  s.drop_norm = first_present_copy(e, {"DropNorm"});
  s.pruning = first_present_copy(e, {"Pruning"});
  s.nuisance_parameter = first_present_copy(e, {"NuisanceParameter"});
  s.symmetrisation = first_present_copy(e, {"Symmetrisation", "Symmetrization"});
  QX_TRY_SET(s.is_free_parameter, trex_bool_of(last_entry(e, "IsFreeParameter"), &b));
  s.decorrelate = first_present_copy(e, {"Decorrelate"});
  s.exclude = non_empty_names(last_value(e, "Exclude"));
  s.exclude_regions = non_empty_names(first_present(e, {"ExcludeRegion", "ExcludeRegions"}));
  s.category = first_present_copy(e, {"Category"});
  s.subcategory = first_present_copy(e, {"SubCategory"});
  s.title = first_present_copy(e, {"Title"});
  s.reference_sample = first_present_copy(e, {"ReferenceSample"});
  QX_TRY_SET(s.scale_up, trex_f64_of(last_entry(e, "ScaleUp"), &b));
  QX_TRY_SET(s.scale_down, trex_f64_of(last_entry(e, "ScaleDown"), &b));
  QX_TRY_SET(s.pre_smoothing, trex_bool_of(last_entry(e, "PreSmoothing"), &b));
  s.smoothing_option = first_present_copy(e, {"SmoothingOption"});
  return {};
}

// A factor of a normalisation systematic: finite and above 0.
core::CoreResult<double> norm_factor(const TrexBlock& b, const TrexEntry& e, double value) {
  if (std::isfinite(value) && value > 0.0) return value;
  return core::fail(trex_entry_error(
      e, &b, "the factor " + core::format_shortest(value) + " must be finite and above 0, from " + trex_quoted(e.value)));
}

core::CoreResult<void> read_norm(const TrexBlock& block, TrexSystematic& s) {
  const Entries& e = block.entries;
  const TrexEntry* down = first_present_entry(e, {"Lo", "Down"});
  const TrexEntry* up = first_present_entry(e, {"Hi", "Up"});
  if (down != nullptr && up != nullptr) {
    QX_TRY_ASSIGN(lo, trex_f64_of(down, &block));
    QX_TRY_ASSIGN(hi, trex_f64_of(up, &block));
    QX_TRY_SET(s.lo, norm_factor(block, *down, *lo));
    QX_TRY_SET(s.hi, norm_factor(block, *up, *hi));
    return {};
  }
  const TrexEntry* overall_up = last_entry(e, "OverallUp");
  const TrexEntry* overall_down = last_entry(e, "OverallDown");
  if (overall_up == nullptr || overall_down == nullptr) {
    return core::fail(core::CoreError::not_implemented("Systematic '" + block.name +
                                                       "' (norm/overall) requires Lo/Hi (or OverallUp/OverallDown)"));
  }
  QX_TRY_ASSIGN(up_shift, trex_f64_of(overall_up, &block));
  QX_TRY_ASSIGN(down_shift, trex_f64_of(overall_down, &block));
  // Relative shifts whatever their size, as TREx configurations write them:
  // OverallUp 0.5 is a factor of 1.5.
  QX_TRY_SET(s.hi, norm_factor(block, *overall_up, 1.0 + *up_shift));
  QX_TRY_SET(s.lo, norm_factor(block, *overall_down, 1.0 + *down_shift));
  return {};
}

core::CoreResult<void> read_weight(const TrexBlock& block, TrexSystematic& s) {
  const Entries& e = block.entries;
  const auto fail = [&](std::string_view what) {
    return core::fail(
        core::CoreError::not_implemented("Systematic '" + block.name + "' (weight) requires " + std::string(what)));
  };
  const std::string* up = first_present(e, {"WeightUp", "Up"});
  const std::string* down = first_present(e, {"WeightDown", "Down"});
  if (up != nullptr || down != nullptr) {
    if (up == nullptr || down == nullptr) return fail("both WeightUp and WeightDown");
    s.weight_up = *up;
    s.weight_down = *down;
    return {};
  }
  const std::string* suf_up = last_value(e, "WeightSufUp");
  const std::string* suf_down = last_value(e, "WeightSufDown");
  if (suf_up != nullptr || suf_down != nullptr) {
    if (suf_up == nullptr || suf_down == nullptr) return fail("both WeightSufUp and WeightSufDown");
    s.weight_suf_up = *suf_up;
    s.weight_suf_down = *suf_down;
    return {};
  }
  const std::string* base = first_present(e, {"WeightBase", "Weight"});
  const std::string* up_suffix = first_present(e, {"WeightUpSuffix", "UpSuffix", "SuffixUp"});
  const std::string* down_suffix = first_present(e, {"WeightDownSuffix", "DownSuffix", "SuffixDown"});
  if (base != nullptr || up_suffix != nullptr || down_suffix != nullptr) {
    if (base == nullptr || up_suffix == nullptr || down_suffix == nullptr) {
      return fail("WeightBase/WeightUpSuffix/WeightDownSuffix (or WeightUp/WeightDown)");
    }
    s.weight_base = *base;
    s.weight_up_suffix = *up_suffix;
    s.weight_down_suffix = *down_suffix;
    s.weight_up = *base + *up_suffix;
    s.weight_down = *base + *down_suffix;
    return {};
  }
  return fail("WeightUp/WeightDown, WeightSufUp/WeightSufDown, or suffix expansion fields");
}

core::CoreResult<void> read_tree(const TrexBlock& block, TrexSystematic& s) {
  const Entries& e = block.entries;
  const std::string* up = first_present(e, {"FileUp", "UpFile", "Up"});
  const std::string* down = first_present(e, {"FileDown", "DownFile", "Down"});
  if (up == nullptr || down == nullptr) {
    return core::fail(
        core::CoreError::not_implemented("Systematic '" + block.name + "' (tree) requires FileUp/FileDown"));
  }
  s.file_up = std::filesystem::path(*up);
  s.file_down = std::filesystem::path(*down);
  s.tree_name = first_present_copy(e, {"TreeName", "Tree"});
  return {};
}

core::CoreResult<void> read_histo(const TrexBlock& block, TrexSystematic& s) {
  const Entries& e = block.entries;
  const std::string* up = first_present(e, {"HistoNameUp", "HistoUp", "NameUp"});
  const std::string* down = first_present(e, {"HistoNameDown", "HistoDown", "NameDown"});
  if (up == nullptr || down == nullptr) {
    return core::fail(
        core::CoreError::not_implemented("Systematic '" + block.name + "' (histo) requires HistoNameUp/HistoNameDown"));
  }
  s.histo_name_up = *up;
  s.histo_name_down = *down;
  s.histo_file_up = path_of(first_present(e, {"HistoFileUp", "HistoPathUp", "FileUp"}));
  s.histo_file_down = path_of(first_present(e, {"HistoFileDown", "HistoPathDown", "FileDown"}));
  return {};
}

}  // namespace

std::optional<TrexSystematicKind> parse_trex_systematic_kind(std::string_view value) {
  std::string t(core::trim_unicode_lenient(value));
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  struct Spelling {
    std::string_view text;
    TrexSystematicKind kind;
  };
  static constexpr std::array<Spelling, 12> kSpellings = {{
      {"norm", TrexSystematicKind::Norm},
      {"normsys", TrexSystematicKind::Norm},
      {"overall", TrexSystematicKind::Norm},
      {"overallsys", TrexSystematicKind::Norm},
      {"weight", TrexSystematicKind::Weight},
      {"weightsys", TrexSystematicKind::Weight},
      {"tree", TrexSystematicKind::Tree},
      {"treesys", TrexSystematicKind::Tree},
      {"histo", TrexSystematicKind::Histo},
      {"histosys", TrexSystematicKind::Histo},
      {"shape", TrexSystematicKind::Shape},
      {"shapesys", TrexSystematicKind::Shape},
  }};
  for (const auto& s : kSpellings) {
    if (t == s.text) return s.kind;
  }
  return std::nullopt;
}

core::CoreResult<TrexSystematic> read_trex_systematic(const TrexBlock& block) {
  const Entries& e = block.entries;
  TrexSystematic s;
  s.name = block.name;
  auto kind = systematic_read_kind(block);
  if (!kind) return std::unexpected(kind.error());
  s.kind = *kind;

  if (const std::string* samples = last_value(e, "Samples")) {
    s.samples = split_trex_list(*samples);
  } else if (block.parent_sample) {
    s.samples = {*block.parent_sample};
  }
  if (s.samples.empty()) {
    return core::fail(core::CoreError::validation("Systematic '" + block.name + "' Samples list is empty"));
  }

  if (const TrexEntry* regions = last_entry(e, "Regions")) {
    s.regions = non_empty_names(&regions->value);
    // Empty, the list would stand for the default.
    if (!s.regions) return core::fail(trex_entry_error(*regions, &block, "the list names no region"));
  } else if (block.parent_region) {
    s.regions = std::vector<std::string>{*block.parent_region};
  }

  QX_TRY(read_options(block, s));

  core::CoreResult<void> ok;
  switch (s.kind) {
    case TrexSystematicKind::Norm:
      ok = read_norm(block, s);
      break;
    case TrexSystematicKind::Weight:
      ok = read_weight(block, s);
      break;
    case TrexSystematicKind::Tree:
      ok = read_tree(block, s);
      break;
    case TrexSystematicKind::Histo:
    case TrexSystematicKind::Shape:
      ok = read_histo(block, s);
      break;
  }
  if (!ok) return std::unexpected(ok.error());
  return s;
}

}  // namespace qx::translate::trex
