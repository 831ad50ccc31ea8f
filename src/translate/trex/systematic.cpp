// Systematic blocks; see systematic.hpp.
#include "translate/trex/systematic.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

#include "core/unicode_space.hpp"
#include "translate/trex/values.hpp"

namespace qx::translate::trex {

namespace {

using Entries = std::vector<TrexEntry>;

bool any_present(const Entries& e, std::initializer_list<std::string_view> keys) {
  return std::any_of(keys.begin(), keys.end(), [&](std::string_view k) { return has_key(e, k); });
}

core::CoreResult<TrexSystematicKind> systematic_read_kind(const TrexBlock& block) {
  const Entries& e = block.entries;
  if (const std::string* type = last_value(e, "Type")) {
    if (auto kind = parse_trex_systematic_kind(*type)) return *kind;
    return core::fail(core::CoreError::not_implemented("Systematic '" + block.name + "' unsupported Type: " + *type));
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

void read_options(const Entries& e, TrexSystematic& s) {
  s.smoothing = first_present_copy(e, {"Smoothing"});
  s.drop_norm = first_present_copy(e, {"DropNorm"});
  s.pruning = first_present_copy(e, {"Pruning"});
  s.nuisance_parameter = first_present_copy(e, {"NuisanceParameter"});
  s.symmetrisation = first_present_copy(e, {"Symmetrisation", "Symmetrization"});
  if (const std::string* v = last_value(e, "IsFreeParameter")) s.is_free_parameter = parse_trex_bool(*v);
  s.decorrelate = first_present_copy(e, {"Decorrelate"});
  s.exclude = non_empty_names(last_value(e, "Exclude"));
  s.exclude_regions = non_empty_names(first_present(e, {"ExcludeRegion", "ExcludeRegions"}));
  s.category = first_present_copy(e, {"Category"});
  s.subcategory = first_present_copy(e, {"SubCategory"});
  s.title = first_present_copy(e, {"Title"});
  s.reference_sample = first_present_copy(e, {"ReferenceSample"});
  if (const std::string* v = last_value(e, "ScaleUp")) s.scale_up = read_trex_f64(*v);
  if (const std::string* v = last_value(e, "ScaleDown")) s.scale_down = read_trex_f64(*v);
  if (const std::string* v = last_value(e, "PreSmoothing")) s.pre_smoothing = parse_trex_bool(*v);
  s.smoothing_option = first_present_copy(e, {"SmoothingOption"});
}

core::CoreResult<void> read_norm(const TrexBlock& block, TrexSystematic& s) {
  const Entries& e = block.entries;
  const std::string* down = first_present(e, {"Lo", "Down"});
  const std::string* up = first_present(e, {"Hi", "Up"});
  if (down != nullptr && up != nullptr) {
    auto lo = parse_trex_f64(*down);
    if (!lo) return std::unexpected(lo.error());
    auto hi = parse_trex_f64(*up);
    if (!hi) return std::unexpected(hi.error());
    s.lo = *lo;
    s.hi = *hi;
    return {};
  }
  const std::string* overall_up = last_value(e, "OverallUp");
  const std::string* overall_down = last_value(e, "OverallDown");
  if (overall_up == nullptr || overall_down == nullptr) {
    return core::fail(core::CoreError::validation("Systematic '" + block.name +
                                                  "' (norm/overall) requires Lo/Hi (or OverallUp/OverallDown)"));
  }
  auto hi = parse_trex_f64(*overall_up);
  if (!hi) return std::unexpected(hi.error());
  auto lo = parse_trex_f64(*overall_down);
  if (!lo) return std::unexpected(lo.error());
  // Both below one half in magnitude: relative shifts, not factors.
  if (std::fabs(*hi) < 0.5 && std::fabs(*lo) < 0.5) {
    s.hi = 1.0 + *hi;
    s.lo = 1.0 + *lo;
  } else {
    s.hi = *hi;
    s.lo = *lo;
  }
  return {};
}

core::CoreResult<void> read_weight(const TrexBlock& block, TrexSystematic& s) {
  const Entries& e = block.entries;
  const auto fail = [&](std::string_view what) {
    return core::fail(
        core::CoreError::validation("Systematic '" + block.name + "' (weight) requires " + std::string(what)));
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
    return core::fail(core::CoreError::validation("Systematic '" + block.name + "' (tree) requires FileUp/FileDown"));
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
        core::CoreError::validation("Systematic '" + block.name + "' (histo) requires HistoNameUp/HistoNameDown"));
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

  s.regions = non_empty_names(last_value(e, "Regions"));
  if (!s.regions && block.parent_region) s.regions = std::vector<std::string>{*block.parent_region};

  read_options(e, s);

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
