// Sample blocks; see sample.hpp.
#include "translate/trex/sample.hpp"

#include <algorithm>
#include <cctype>

#include "core/unicode_space.hpp"
#include "translate/histfactory/xml_values.hpp"
#include "translate/trex/values.hpp"

namespace qx::translate::trex {

namespace {

using core::split_unicode_space;
using core::trim_unicode_lenient;

TrexSampleKind read_kind(const std::vector<TrexEntry>& e) {
  const std::string* type = last_value(e, "Type");
  if (type == nullptr) return TrexSampleKind::Mc;
  std::string t(trim_unicode_lenient(*type));
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (t == "ghost") return TrexSampleKind::Ghost;
  if (t == "data") return TrexSampleKind::Data;
  return TrexSampleKind::Mc;
}

std::optional<std::filesystem::path> read_file(const std::vector<TrexEntry>& e) {
  if (const std::string* v = first_present(e, {"File", "Path", "NtupleFile"})) return std::filesystem::path(*v);
  if (const std::string* v = last_value(e, "NtupleFiles")) {
    const auto items = split_trex_list(*v);
    if (!items.empty()) return std::filesystem::path(items.front());
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> non_empty_list(const std::string* value) {
  if (value == nullptr) return std::nullopt;
  auto items = split_trex_list(*value);
  if (items.empty()) return std::nullopt;
  return items;
}

std::optional<bool> read_bool(const std::string* value) {
  return value != nullptr ? parse_trex_bool(*value) : std::nullopt;
}

std::optional<std::int32_t> read_colour(const std::string* value) {
  return value != nullptr ? read_trex_i32(*value) : std::nullopt;
}

std::optional<TrexTemplate> read_template(const std::string* value) {
  if (value == nullptr) return std::nullopt;
  const std::string_view t = trim_unicode_lenient(*value);
  const std::size_t colon = t.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto x = read_trex_f64(t.substr(colon + 1));
  if (!x) return std::nullopt;
  return TrexTemplate{std::string(trim_unicode_lenient(t.substr(0, colon))), *x};
}

core::CoreResult<void> read_modifiers(const std::string& sample, const std::vector<TrexEntry>& e,
                                      std::vector<NtupleModifier>& out) {
  for (const std::string& value : collect_trex_values(e, "NormFactor")) {
    for (std::string& item : split_trex_list(value)) out.emplace_back(ntuple::NormFactorRequest{std::move(item)});
  }
  for (const std::string& value : collect_trex_values(e, "NormSys")) {
    std::string spaced = value;
    std::replace(spaced.begin(), spaced.end(), ',', ' ');
    const std::vector<std::string> pieces = split_unicode_space(spaced);
    if (pieces.size() < 3) {
      return core::fail(core::CoreError::validation("Sample '" + sample + "' invalid NormSys: " + trex_quoted(value)));
    }
    const auto lo = histfactory::parse_number_text(pieces[1]);
    if (!lo) return core::fail(core::CoreError::validation("invalid float: " + trex_quoted(pieces[1])));
    const auto hi = histfactory::parse_number_text(pieces[2]);
    if (!hi) return core::fail(core::CoreError::validation("invalid float: " + trex_quoted(pieces[2])));
    out.emplace_back(ntuple::NormSysRequest{pieces[0], *lo, *hi});
  }
  for (const std::string& value : collect_trex_values(e, "StatError")) {
    if (parse_trex_bool(value) == true) out.emplace_back(ntuple::StatErrorRequest{});
  }
  return {};
}

}  // namespace

bool has_trex_file_key(const TrexBlock& block) {
  for (const TrexEntry& entry : block.entries) {
    for (std::string_view key : {"File", "Path", "NtupleFile", "NtupleFiles"}) {
      if (trex_key_equals(entry.key, key)) return true;
    }
  }
  return false;
}

core::CoreResult<TrexSample> TrexSample::from_block(const TrexBlock& block, bool hist_mode) {
  const auto& e = block.entries;
  TrexSample s;
  s.name = block.name;
  s.kind = read_kind(e);
  s.file = read_file(e);
  if (!s.file && !hist_mode && s.kind != TrexSampleKind::Ghost) {
    return core::fail(core::CoreError::validation("Sample '" + s.name +
                                                  "' missing File (expected File/Path or NtupleFile/NtupleFiles)"));
  }
  s.tree_name = first_present_copy(e, {"TreeName", "Tree", "NtupleName"});
  s.weight = first_present_copy(e, {"Weight", "MCweight"});
  s.regions = non_empty_list(last_value(e, "Regions"));
  if (!s.regions && block.parent_region) s.regions = std::vector<std::string>{*block.parent_region};
  if (auto ok = read_modifiers(s.name, e, s.modifiers); !ok) return std::unexpected(ok.error());

  s.title = first_present_copy(e, {"Title"});
  s.tex_title = first_present_copy(e, {"TexTitle"});
  s.group = first_present_copy(e, {"Group"});
  s.normalized_by_theory = read_bool(first_present(e, {"NormalizedByTheory", "NormByTheory"}));
  if (const std::string* v = last_value(e, "LumiScale")) s.lumi_scale = read_trex_f64(*v);
  s.exclude = non_empty_list(last_value(e, "Exclude"));
  s.ignore_selection = read_bool(last_value(e, "IgnoreSelection"));
  s.fill_color = read_colour(first_present(e, {"FillColor", "FillColour"}));
  s.line_color = read_colour(first_present(e, {"LineColor", "LineColour"}));
  s.separate_gammas = read_bool(last_value(e, "SeparateGammas"));
  s.use_systematics = non_empty_list(last_value(e, "UseSystematic"));
  s.template_anchor = read_template(last_value(e, "Template"));
  s.histo_name = first_present_copy(e, {"HistoName", "HistogramName"});
  s.histo_files = non_empty_list(first_present(e, {"HistoFiles", "HistoFile"}));
  return s;
}

}  // namespace qx::translate::trex
