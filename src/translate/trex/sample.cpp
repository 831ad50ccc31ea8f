// Sample blocks; see sample.hpp.
#include "translate/trex/sample.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

#include "core/nearest_name.hpp"
#include "core/try.hpp"
#include "core/unicode_space.hpp"
#include "translate/trex/values.hpp"

namespace qx::translate::trex {

namespace {

using core::split_unicode_space;
using core::trim_unicode_lenient;

// The Type spellings of a sample (compared in any letter case): data, ghost,
// and the ordinary kinds of the TREx format and of the YAML form (mc).
constexpr std::array<std::string_view, 5> kSampleTypes = {"SIGNAL", "BACKGROUND", "DATA", "GHOST", "MC"};

// The last Type entry counts, and a block without one is an ordinary MC sample. SIGNAL, BACKGROUND
// and MC all end as Mc, so the distinction between them is not kept.
core::CoreResult<TrexSampleKind> read_kind(const TrexBlock& b) {
  const TrexEntry* type = last_entry(b.entries, "Type");
  if (type == nullptr) return TrexSampleKind::Mc;
  std::string t(trim_unicode_lenient(type->value));
  // The parameter is an unsigned char because toupper is undefined for a negative char, which a
  // non-ASCII byte can be.
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  // The table is checked before the kind is chosen: the last return takes whatever is left as Mc,
  // so a misspelt "DTA" would otherwise enter the fit as simulation.
  if (std::find(kSampleTypes.begin(), kSampleTypes.end(), t) == kSampleTypes.end()) {
    return core::fail(trex_entry_error(*type, &b, core::unknown_name_message("sample type", t, kSampleTypes)));
  }
  if (t == "GHOST") return TrexSampleKind::Ghost;
  if (t == "DATA") return TrexSampleKind::Data;
  return TrexSampleKind::Mc;
}

// The sample's files: File or Path, one file as written; NtupleFile or
// NtupleFiles, names of files under the ntuple paths.
core::CoreResult<void> read_files(const TrexBlock& b, TrexSample& s) {
  const auto& e = b.entries;
  // File or Path ends the search, so ntuple_files stays unset beside it and a sample carries one
  // of the two forms, not both.
  if (const TrexEntry* v = first_present_entry(e, {"File", "Path"})) {
    s.file = std::filesystem::path(v->value);
    s.files_place = trex_entry_place(*v, &b);
    return {};
  }
  if (const TrexEntry* files = first_present_entry(e, {"NtupleFile", "NtupleFiles"})) {
    auto items = split_trex_list(files->value);
    // A list without items leaves ntuple_files unset. has_file() is then false, and from_block
    // reports the sample as lacking its files where it needs them.
    if (!items.empty()) s.ntuple_files = std::move(items);
    s.files_place = trex_entry_place(*files, &b);
  }
  return {};
}

std::optional<std::vector<std::string>> non_empty_list(const std::string* value) {
  // No entry and a list without items both come back as nullopt. A caller that must refuse the
  // empty list has to look at the entry itself, as from_block does for Regions.
  if (value == nullptr) return std::nullopt;
  auto items = split_trex_list(*value);
  if (items.empty()) return std::nullopt;
  return items;
}

core::CoreResult<std::optional<TrexTemplate>> read_template(const TrexBlock& b) {
  const TrexEntry* e = last_entry(b.entries, "Template");
  if (e == nullptr) return std::nullopt;
  const std::string_view t = trim_unicode_lenient(e->value);
  // The split is at the first colon: "mu:1.5" gives parameter "mu" and value 1.5, while ":2" gives
  // an empty parameter and is accepted. All the text after that colon has to read as the number.
  const std::size_t colon = t.find(':');
  const auto x = colon == std::string_view::npos ? std::nullopt : read_trex_f64(t.substr(colon + 1));
  // Text without a colon leaves x empty, so it is refused here together with an unreadable,
  // infinite or NaN value.
  if (!x || !std::isfinite(*x)) {
    return core::fail(
        trex_entry_error(*e, &b, "expected `parameter:value` with a finite value, got " + trex_quoted(e->value)));
  }
  return TrexTemplate{std::string(trim_unicode_lenient(t.substr(0, colon))), *x};
}

// A name item of a NormFactor line: a parameter name, not a number.
bool looks_numeric(std::string_view item) {
  // Only the first character decides: "2mu" and ".5" count as numbers, "mu2" does not. The empty
  // test comes first because front() needs a character.
  return !item.empty() && (std::isdigit(static_cast<unsigned char>(item.front())) != 0 || item.front() == '+' ||
                           item.front() == '-' || item.front() == '.');
}

// A NormFactor line: names (every item one request), or the TREx form
// name,nominal,min,max[,constant], one request whose numbers are its
// parameter's start, bounds and fixed flag.
core::CoreResult<void> read_norm_factor_line(const TrexBlock& b, const TrexEntry& e, std::vector<NtupleModifier>& out,
                                             std::vector<TrexNormFactorLine>& settings) {
  std::vector<std::string> items = split_trex_list(e.value);
  // One readable number after the first item selects the range form: "mu_a,mu_b" is two names,
  // "mu,1,0,10" is one parameter with its settings.
  if (!is_trex_norm_factor_range_form(items)) {
    for (std::string& item : items) {
      // After the test above, a number can stand only in the first place here, but an item that
      // merely starts like one, such as "1abc", is also refused as a name.
      if (looks_numeric(item)) {
        return core::fail(trex_entry_error(e, &b, "expected parameter names or `name,nominal,min,max[,constant]`, got " +
                                                      trex_quoted(e.value)));
      }
      out.emplace_back(ntuple::NormFactorRequest{std::move(item)});
    }
    return {};
  }
  const auto form_error = [&] {
    return core::fail(trex_entry_error(
        e, &b, "expected `name,nominal,min,max[,constant]` with min <= nominal <= max, got " + trex_quoted(e.value)));
  };
  // The count is checked before the items are indexed: a name and three numbers, with an optional
  // fifth item for the fixed flag.
  if (items.size() != 4 && items.size() != 5) return form_error();
  // Holds nominal, min and max in that order, taken from items 1 to 3.
  double v[3];
  for (int i = 0; i < 3; ++i) {
    const auto x = read_trex_f64(items[static_cast<std::size_t>(i) + 1]);
    if (!x || !std::isfinite(*x)) return form_error();
    v[i] = *x;
  }
  // The nominal may lie on a bound but the bounds must differ: "mu,0,0,10" passes, "mu,1,1,1" and
  // "mu,11,0,10" do not.
  if (!(v[1] < v[2]) || v[0] < v[1] || v[0] > v[2] || looks_numeric(items[0])) return form_error();
  // Four items mean a free parameter. With a fifth, the parsed flag replaces the default, and an
  // unreadable one leaves the optional empty, which the next test refuses.
  std::optional<bool> constant = false;
  if (items.size() == 5) constant = parse_trex_bool(items[4]);
  if (!constant) return form_error();
  // The settings copy the name before the next statement moves it into the request; in the other
  // order the settings would be left with a moved-from string. Both records must carry the same
  // name.
  settings.push_back({items[0], v[0], v[1], v[2], *constant, e.line});
  out.emplace_back(ntuple::NormFactorRequest{std::move(items[0])});
  return {};
}

// A NormSys line: exactly a name and the down and up factors, each above 0.
core::CoreResult<void> read_norm_sys_line(const TrexBlock& b, const TrexEntry& e, std::vector<NtupleModifier>& out) {
  // Commas become spaces, so "xs, 0.9, 1.1" and "xs 0.9 1.1" give the same three pieces. It works
  // on a copy so that the error can still quote the entry as written.
  std::string spaced = e.value;
  std::replace(spaced.begin(), spaced.end(), ',', ' ');
  const std::vector<std::string> pieces = split_unicode_space(spaced);
  const auto form_error = [&] {
    return core::fail(trex_entry_error(
        e, &b, "expected `name lo hi` (three items, the factors above 0), got " + trex_quoted(e.value)));
  };
  if (pieces.size() != 3) return form_error();
  const auto lo = read_trex_f64(pieces[1]);
  const auto hi = read_trex_f64(pieces[2]);
  // Each factor is checked by itself and no order is asked of them, so "xs 1.1 0.9" is accepted
  // with the down factor above the up factor.
  if (!lo || !hi || !std::isfinite(*lo) || !std::isfinite(*hi) || *lo <= 0.0 || *hi <= 0.0) return form_error();
  out.emplace_back(ntuple::NormSysRequest{pieces[0], *lo, *hi});
  return {};
}

core::CoreResult<void> read_modifiers(const TrexBlock& b, bool hist_mode, TrexSample& s) {
  // Two passes over the entries put the NormFactor requests before the NormSys ones whatever their
  // order in the block; within each group the block's order is kept.
  for (const TrexEntry& e : b.entries) {
    if (trex_key_equals(e.key, "NormFactor")) QX_TRY(read_norm_factor_line(b, e, s.modifiers, s.norm_factor_settings));
  }
  for (const TrexEntry& e : b.entries) {
    if (trex_key_equals(e.key, "NormSys")) QX_TRY(read_norm_sys_line(b, e, s.modifiers));
  }
  // An MC sample takes part in its channel's MC statistical uncertainty
  // unless it says otherwise, as TREx builds it (in HIST mode the export
  // says).
  QX_TRY_SET(s.use_mc_stat, trex_bool_of(first_present_entry(b.entries, {"UseMCstat", "StatError"}), &b));
  // Compared with false, an unset optional counts as different, so a sample that says nothing gets
  // the request and only an explicit false withholds it. The kind must already be set when this
  // runs.
  if (s.kind == TrexSampleKind::Mc && s.use_mc_stat != false && !hist_mode) {
    s.modifiers.emplace_back(ntuple::StatErrorRequest{});
  }
  return {};
}

// Keys of a sample kind that would take no effect: observed data are
// counted, so a weight, a modifier or an MC statistical setting of a DATA
// sample; a GHOST sample is no part of the fit, so a modifier or an MC
// statistical setting of it.
core::CoreResult<void> check_keys_without_effect(const TrexBlock& b, std::initializer_list<std::string_view> keys,
                                                 std::string_view why) {
  // Entries form the outer loop, so the error names the first offending entry in the block's
  // order, not in the order of the key list.
  for (const TrexEntry& e : b.entries) {
    for (std::string_view key : keys) {
      if (!trex_key_equals(e.key, key)) continue;
      return core::fail(trex_entry_error(e, &b, std::string(why) + "; this key would take no effect"));
    }
  }
  return {};
}

core::CoreResult<void> check_data_sample(const TrexBlock& b) {
  return check_keys_without_effect(b,
                                   {"Weight", "MCweight", "NormFactor", "NormSys", "StatError", "UseMCstat",
                                    "LumiScale", "SeparateGammas", "UseSystematics", "UseSystematic"},
                                   "a DATA sample is counted entry by entry, without weights or modifiers");
}

core::CoreResult<void> check_ghost_sample(const TrexBlock& b) {
  // Unlike for a DATA sample, Weight, MCweight and LumiScale are not in the list, so a ghost may
  // still set them.
  return check_keys_without_effect(
      b, {"NormFactor", "NormSys", "StatError", "UseMCstat", "SeparateGammas", "UseSystematics", "UseSystematic"},
      "a GHOST sample is no part of the fit (its nominal serves as the variation of a systematic's SampleUp or "
      "SampleDown), and takes no modifier");
}

}  // namespace

bool is_trex_norm_factor_range_form(const std::vector<std::string>& items) {
  // The first item is skipped because it is the parameter's name. One number is enough, so
  // "mu,1,abc" counts as the range form and the line reader then refuses it for its item count
  // instead of taking "1" as a name.
  for (std::size_t i = 1; i < items.size(); ++i) {
    if (read_trex_f64(items[i])) return true;
  }
  return false;
}

bool has_trex_file_key(const TrexBlock& block) {
  // Only the presence of a key counts, not its value: an NtupleFile without items answers true
  // here although read_files would set no files from it.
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
  s.place = trex_header_place(block);
  // The kind is read first because the file requirement, the checks for DATA and GHOST and the
  // default StatError request all depend on it.
  QX_TRY_SET(s.kind, read_kind(block));
  QX_TRY(read_files(block, s));
  // A ghost may do without files, and so may a sample in HIST mode; for the others the test relies
  // on read_files having run.
  if (!s.has_file() && !hist_mode && s.kind != TrexSampleKind::Ghost) {
    return core::fail(core::CoreError::validation(trex_header_place(block) +
                                                  " missing File (expected File/Path or NtupleFile/NtupleFiles)"));
  }
  if (s.kind == TrexSampleKind::Data && !hist_mode) QX_TRY(check_data_sample(block));
  if (s.kind == TrexSampleKind::Ghost && !hist_mode) QX_TRY(check_ghost_sample(block));
  if (const TrexEntry* paths = first_present_entry(e, {"NtuplePath", "NtuplePaths"})) {
    auto items = split_trex_list(paths->value);
    if (items.empty()) return core::fail(trex_entry_error(*paths, &block, "the list names no path"));
    s.ntuple_paths = std::move(items);
  }
  s.tree_name = first_present_copy(e, {"TreeName", "Tree", "NtupleName"});
  s.weight = first_present_copy(e, {"Weight", "MCweight"});
  // The sample's own Regions win over the region that encloses the block. With neither, regions
  // stays unset, which is why an empty list must be an error and not fall through.
  if (const TrexEntry* regions = last_entry(e, "Regions")) {
    s.regions = non_empty_list(&regions->value);
    // Empty, the list would stand for the default.
    if (!s.regions) return core::fail(trex_entry_error(*regions, &block, "the list names no region"));
  } else if (block.parent_region) {
    s.regions = std::vector<std::string>{*block.parent_region};
  }
  QX_TRY(read_modifiers(block, hist_mode, s));

  s.title = first_present_copy(e, {"Title"});
  s.tex_title = first_present_copy(e, {"TexTitle"});
  s.group = first_present_copy(e, {"Group"});
  QX_TRY_SET(s.normalized_by_theory, trex_bool_of(first_present_entry(e, {"NormalizedByTheory", "NormByTheory"}), &block));
  QX_TRY_SET(s.lumi_scale, trex_bounded_f64_of(last_entry(e, "LumiScale"), &block, 0.0, false));
  // An Exclude without items is taken as no Exclude at all, unlike an empty Regions list.
  s.exclude = non_empty_list(last_value(e, "Exclude"));
  // A region both listed and excluded: one list would take back what the
  // other gives.
  for (const std::string& region : s.exclude.value_or(std::vector<std::string>{})) {
    // Regions "SR,CR" with Exclude "CR" fails on CR. The list may also have come from the
    // enclosing region, so excluding that one is refused too. Without a list there is nothing to
    // contradict.
    if (!s.regions || std::find(s.regions->begin(), s.regions->end(), region) == s.regions->end()) continue;
    return core::fail(trex_entry_error(*last_entry(e, "Exclude"), &block,
                                       "excludes region " + trex_quoted(region) +
                                           ", which the sample's Regions names: one list would take back what the "
                                           "other gives"));
  }
  QX_TRY_SET(s.ignore_selection, trex_bool_of(last_entry(e, "IgnoreSelection"), &block));
  QX_TRY_SET(s.fill_color, trex_i32_of(first_present_entry(e, {"FillColor", "FillColour"}), &block));
  QX_TRY_SET(s.line_color, trex_i32_of(first_present_entry(e, {"LineColor", "LineColour"}), &block));
  QX_TRY_SET(s.separate_gammas, trex_bool_of(last_entry(e, "SeparateGammas"), &block));
  QX_TRY_SET(s.use_systematics, trex_bool_of(first_present_entry(e, {"UseSystematics", "UseSystematic"}), &block));
  QX_TRY_SET(s.template_anchor, read_template(block));
  s.histo_name = first_present_copy(e, {"HistoName", "HistogramName"});
  // As with Exclude, an empty list leaves the field unset instead of failing.
  s.histo_files = non_empty_list(first_present(e, {"HistoFiles", "HistoFile"}));
  return s;
}

}  // namespace qx::translate::trex
