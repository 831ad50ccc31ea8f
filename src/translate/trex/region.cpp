// Region blocks; see region.hpp.
#include "translate/trex/region.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <limits>

#include "core/nearest_name.hpp"
#include "core/number_text.hpp"
#include "core/try.hpp"
#include "core/unicode_space.hpp"
#include "translate/ntuple/bin_edges.hpp"
#include "translate/trex/values.hpp"

namespace qx::translate::trex {

namespace {

using core::split_unicode_space;
using core::trim_unicode_lenient;

core::CoreError short_form_error(const std::string& region) {
  return core::CoreError::validation("Region '" + region +
                                     "' missing Binning; expected either `Binning:`/`BinEdges:` or a TREx-style "
                                     "`Variable: expr,nbins,lo,hi`");
}

// Edges that are not finite and strictly increasing are refused, naming the
// entry they come from.
core::CoreResult<void> check_edges(const TrexEntry& e, const TrexBlock& b, const std::vector<double>& edges) {
  if (auto fault = ntuple::bin_edges_fault(edges)) {
    return core::fail(trex_entry_error(e, &b, "bin edges must be finite and strictly increasing: " + *fault));
  }
  return {};
}

// Edges of an explicit Binning value: "[0, 1, 2]", "0;1;2", "0 1 2".
core::CoreResult<std::vector<double>> read_binning(const TrexEntry& e, const TrexBlock& b) {
  const std::string& value = e.value;
  std::string_view t = trim_unicode_lenient(value);
  while (!t.empty() && t.front() == '[') t.remove_prefix(1);
  while (!t.empty() && t.back() == ']') t.remove_suffix(1);

  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= t.size(); ++i) {
    if (i == t.size() || t[i] == ',' || t[i] == ';') {
      const std::string_view piece = trim_unicode_lenient(t.substr(start, i - start));
      if (!piece.empty()) pieces.emplace_back(piece);
      start = i + 1;
    }
  }
  if (pieces.size() <= 1) {
    pieces = split_unicode_space(t);
    if (pieces.size() < 2) {
      return core::fail(trex_entry_error(e, &b, "binning must have >= 2 edges, got: " + trex_quoted(value)));
    }
  }
  std::vector<double> edges;
  edges.reserve(pieces.size());
  for (const std::string& piece : pieces) {
    const auto x = read_trex_f64(piece);
    if (!x) {
      if (trex_key_equals(unquote_trex_value(piece), "AutoBin")) {
        return core::fail(trex_entry_error(e, &b,
                                           "\"AutoBin\" is TRExFitter's automatic binning, which this import does "
                                           "not build: give the bin edges as numbers"));
      }
      return core::fail(trex_entry_error(e, &b, "invalid float: " + trex_quoted(piece) +
                                                    "; expected the bin edges as numbers"));
    }
    edges.push_back(*x);
  }
  QX_TRY(check_edges(e, b, edges));
  return edges;
}

struct ShortForm {
  std::string variable;
  std::vector<double> edges;
};

// "expr,nbins,lo,hi": exactly three numbers, a bin count and the range.
core::CoreResult<ShortForm> read_short_form(const TrexEntry& e, const TrexBlock& b) {
  const std::string& region = b.name;
  const std::vector<std::string> items = split_trex_list(e.value);
  if (items.size() < 2) return core::fail(short_form_error(region));
  ShortForm out;
  out.variable = std::string(trim_unicode_lenient(items[0]));
  std::vector<double> numbers;
  for (std::size_t i = 1; i < items.size(); ++i) {
    auto x = read_trex_f64(items[i]);
    if (!x) {
      return core::fail(trex_entry_error(e, &b,
                                         trex_quoted(items[i]) +
                                             " is not a number; expected `expr,nbins,lo,hi` (or the edges in "
                                             "Binning)"));
    }
    numbers.push_back(*x);
  }
  // Edges in the Variable line would be read from a line one field too long
  // as well: the bins are nbins between lo and hi, and other edges go in
  // Binning.
  if (numbers.size() != 3) {
    return core::fail(trex_entry_error(e, &b,
                                       "expected `expr,nbins,lo,hi` (three numbers after the expression; other bin "
                                       "edges are given by Binning), got " +
                                           std::to_string(numbers.size()) + " in " + trex_quoted(e.value)));
  }
  const double n = numbers[0];
  const double lo = numbers[1];
  const double hi = numbers[2];
  const double r = std::round(n);  // halves away from zero
  if (!(r >= 1.0 && std::fabs(r - n) < 1e-12)) {
    return core::fail(trex_entry_error(e, &b, "the bin count of `expr,nbins,lo,hi` must be a positive whole number, got " +
                                                  trex_quoted(items[1])));
  }
  if (!(std::isfinite(lo) && std::isfinite(hi) && lo < hi)) {
    return core::fail(trex_entry_error(e, &b, "the range of `expr,nbins,lo,hi` must be finite with lo below hi, got " +
                                                  trex_quoted(items[2]) + " and " + trex_quoted(items[3])));
  }
  if (r > static_cast<double>(kMaxShortFormBins)) {
    return core::fail(core::CoreError::validation("Region '" + region + "' binning asks for " + trex_quoted(items[1]) +
                                                  " bins; at most " + std::to_string(kMaxShortFormBins) +
                                                  " bins are supported"));
  }
  const auto nbins = static_cast<std::uint64_t>(r);
  const double width = (hi - lo) / static_cast<double>(nbins);
  out.edges.reserve(nbins + 1);
  for (std::uint64_t i = 0; i <= nbins; ++i) out.edges.push_back(static_cast<double>(i) * width + lo);
  // A range too narrow for its bin count gives equal edges.
  QX_TRY(check_edges(e, b, out.edges));
  return out;
}

// A Variable of the form `expr,nbins,lo,hi` beside a Binning: TREx fills the
// histogram of nbins equal bins and rebins it to the Binning edges, so the
// region is that expression binned by those edges, each of which must be an
// edge of the equal bins. Without that form, the Variable is the expression
// as written.
core::CoreResult<std::string> variable_beside_binning(const TrexEntry& variable, const TrexEntry& binning,
                                                      const TrexBlock& b, const std::vector<double>& edges) {
  const std::vector<std::string> items = split_trex_list(variable.value);
  if (items.size() != 4) return variable.value;
  std::array<double, 3> numbers{};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto x = read_trex_f64(items[i + 1]);
    if (!x) return variable.value;
    numbers[i] = *x;
  }
  const auto [n, lo, hi] = numbers;
  const double r = std::round(n);
  if (!(r >= 1.0 && std::fabs(r - n) < 1e-12 && std::isfinite(lo) && std::isfinite(hi) && lo < hi)) {
    return variable.value;
  }
  const double width = (hi - lo) / r;
  for (const double edge : edges) {
    // In units of the equal bins, so that the test holds in any unit.
    const double k = (edge - lo) / width;
    if (!(k >= -1e-9 && k <= r + 1e-9 && std::fabs(k - std::round(k)) <= 1e-9)) {
      return core::fail(trex_entry_error(
          binning, &b,
          "the edge " + core::format_shortest(edge) + " is not an edge of the " + trex_quoted(items[1]) +
              " equal bins from " + trex_quoted(items[2]) + " to " + trex_quoted(items[3]) + " of line " +
              std::to_string(variable.line) + "'s Variable, which TREx rebins to these edges"));
    }
  }
  return std::string(trim_unicode_lenient(items[0]));
}

// The region types of the TREx format (any letter case).
constexpr std::array<std::string_view, 3> kRegionTypes = {"SIGNAL", "CONTROL", "VALIDATION"};

core::CoreResult<void> check_region_type(const TrexBlock& b) {
  const TrexEntry* type = last_entry(b.entries, "Type");
  if (type == nullptr) return {};
  std::string t(trim_unicode_lenient(type->value));
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (std::find(kRegionTypes.begin(), kRegionTypes.end(), t) != kRegionTypes.end()) return {};
  return core::fail(trex_entry_error(*type, &b, core::unknown_name_message("region type", t, kRegionTypes)));
}

// Rebin N: every N bins merged into one, as ROOT's TH1::Rebin(N) merges
// them (their contents and squared errors summed), so the region's edges are
// every N-th edge. N must divide the bin count: ROOT would drop the bins left
// over into the overflow.
core::CoreResult<void> apply_rebin(const TrexEntry& e, const TrexBlock& b, std::uint32_t factor,
                                   std::vector<double>& edges) {
  const std::size_t bins = edges.size() - 1;
  if (factor == 0) return core::fail(trex_entry_error(e, &b, "the number of bins merged into one is at least 1"));
  if (bins % factor != 0) {
    return core::fail(trex_entry_error(e, &b,
                                       "merges every " + trex_quoted(e.value) + " bins into one, and the " +
                                           std::to_string(bins) + " bins of the region are no multiple of " +
                                           "that (the bins left over would be dropped)"));
  }
  std::vector<double> merged;
  merged.reserve(bins / factor + 1);
  for (std::size_t i = 0; i < edges.size(); i += factor) merged.push_back(edges[i]);
  edges = std::move(merged);
  return {};
}

}  // namespace

core::CoreResult<TrexRegion> TrexRegion::from_block(const TrexBlock& block, bool hist_mode) {
  const auto& e = block.entries;
  TrexRegion r;
  r.name = block.name;
  r.line = block.line;
  QX_TRY(check_region_type(block));
  r.region_type = first_present_copy(e, {"Type"});
  r.label = first_present_copy(e, {"Label"});
  r.short_label = first_present_copy(e, {"ShortLabel"});
  r.tex_label = first_present_copy(e, {"TexLabel"});
  QX_TRY_SET(r.log_scale, trex_bool_of(last_entry(e, "LogScale"), &block));
  const TrexEntry* rebin = first_present_entry(e, {"Rebin", "Rebinning"});
  QX_TRY_SET(r.rebin, trex_u32_of(rebin, &block));
  r.validation = r.region_type && trex_key_equals(trim_unicode_lenient(*r.region_type), "VALIDATION");
  if (const TrexEntry* paths = first_present_entry(e, {"NtuplePath", "NtuplePaths"})) {
    auto items = split_trex_list(paths->value);
    if (items.empty()) return core::fail(trex_entry_error(*paths, &block, "the list names no path"));
    r.ntuple_paths = std::move(items);
  }
  r.mc_weight = first_present_copy(e, {"MCweight"});
  QX_TRY_SET(r.automatic_drop_bins, trex_bool_of(last_entry(e, "AutomaticDropBins"), &block));

  if (!hist_mode) {
    const TrexEntry* variable = first_present_entry(e, {"Variable", "Var"});
    if (variable == nullptr) {
      const std::uint64_t line = e.empty() ? 0 : e.front().line;
      return core::fail(
          core::CoreError::validation("Region '" + r.name + "' missing Variable (line " + std::to_string(line) + ")"));
    }
    if (const TrexEntry* binning = first_present_entry(e, {"Binning", "BinEdges"})) {
      if (rebin != nullptr) {
        return core::fail(trex_entry_error(*rebin, &block,
                                           "merges the bins of the Variable's `expr,nbins,lo,hi`; beside the edges of "
                                           "line " +
                                               std::to_string(binning->line) +
                                               "'s Binning give the merged edges there"));
      }
      QX_TRY_ASSIGN(edges, read_binning(*binning, block));
      QX_TRY_SET(r.variable, variable_beside_binning(*variable, *binning, block, edges));
      r.edges = std::move(edges);
    } else {
      QX_TRY_ASSIGN(form, read_short_form(*variable, block));
      if (rebin != nullptr) QX_TRY(apply_rebin(*rebin, block, *r.rebin, form.edges));
      r.variable = std::move(form.variable);
      r.edges = std::move(form.edges);
    }
  }

  // An empty selection (`Selection: ""`) selects every entry, as in TREx.
  r.selection = first_present_copy(e, {"Selection", "Cut"});
  if (r.selection && trim_unicode_lenient(*r.selection).empty()) r.selection.reset();
  if (const std::string* v = last_value(e, "DataFile")) r.data_file = std::filesystem::path(*v);
  r.data_tree_name = first_present_copy(e, {"DataTreeName", "DataTree"});
  return r;
}

}  // namespace qx::translate::trex
