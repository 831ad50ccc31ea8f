// The working tables, path rules, number forms and shared checks of
// specification compilation.
#include "unbinned/spec/compile_context.hpp"

#include <algorithm>
#include <cmath>

#include "core/format_message.hpp"
#include "core/number_text.hpp"

namespace qx::unbinned::spec {

using core::ErrorChain;
using core::format_message;

// The map is keyed by std::string, so the view is copied into a temporary key for the lookup. The
// value found is used as a position in `parameters`, as check_param_lower_limit does, so the two
// tables must be filled in step.
std::optional<std::size_t> CompileContext::find_parameter(std::string_view name) const {
  auto it = parameter_index.find(std::string(name));
  if (it == parameter_index.end()) return std::nullopt;
  return it->second;
}

// The pointer goes into by_name, not into `list`, so it stays good only while this table and its
// entry live. Null means an unknown name; the caller words the error.
const ObservableSpec* ChannelObservables::find(std::string_view name) const {
  auto it = by_name.find(std::string(name));
  return it == by_name.end() ? nullptr : &it->second;
}

std::filesystem::path base_directory(const std::filesystem::path& spec_path) {
  // A bare file name has an empty parent: its data paths stay relative to
  // the working directory as written.
  if (spec_path.empty()) return ".";
  // "cfg/fit.json" gives "cfg", and "fit.json" gives an empty path, which resolve_data_path takes
  // as "no directory to join".
  return spec_path.parent_path();
}

// With base "cfg", "data/a.root" becomes "cfg/data/a.root". Nothing is normalised or looked up on
// disk here, so ".." parts stay in the path.
std::filesystem::path resolve_data_path(const std::filesystem::path& base, const std::string& file) {
  const std::filesystem::path p(file);
  if (p.is_absolute() || base.empty()) return p;
  return base / p;
}

DataFormat data_format(const DataSpec& data) {
  if (data.format) return *data.format;
  // An owned copy, because filename() yields a temporary and `ext` below is a view into this
  // string.
  const std::string name = std::filesystem::path(data.file).filename().string();
  const std::size_t dot = name.rfind('.');
  // A leading dot starts a hidden name, not an extension, so ".parquet" counts as ROOT. For
  // "events.parquet" the last dot is at 6 and the extension starts at 7; "events.PARQUET" falls
  // through to ROOT because case counts.
  if (dot == std::string::npos || dot == 0) return DataFormat::Root;
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  return (ext == "parquet" || ext == "pq") ? DataFormat::Parquet : DataFormat::Root;
}

std::string plain_number(double x) { return core::format_shortest(x); }

std::string pair_text(double low, double high) {
  return "(" + core::format_debug(low) + ", " + core::format_debug(high) + ")";
}

ErrorChain err_unknown_param(std::string_view process, std::string_view name, std::string_view channel) {
  return ErrorChain(
      format_message("process '{}' references unknown parameter '{}' (channel '{}')", process, name, channel));
}

ErrorChain err_unknown_shape_param(std::string_view process, std::string_view name) {
  return ErrorChain(format_message("process '{}' references unknown shape parameter '{}'", process, name));
}

ErrorChain err_unknown_observable(std::string_view process, std::string_view name, std::string_view channel) {
  return ErrorChain(
      format_message("process '{}' references unknown observable '{}' (channel '{}')", process, name, channel));
}

CompileResult<void> check_param_lower_limit(const CompileContext& ctx, std::string_view process,
                                            std::string_view channel, std::string_view name, double limit,
                                            std::string_view requirement) {
  const auto index = ctx.find_parameter(name);
  if (!index) return std::unexpected(err_unknown_param(process, name, channel));
  const UnbinnedParameter& p = ctx.parameters[*index];
  // The finite test is needed for NaN, since `limit >= NaN` is false and would let it pass. An
  // init equal to the limit fails, as the rule is strict.
  if (!std::isfinite(p.init) || limit >= p.init) {
    return compile_fail(format_message("process '{}' parameter '{}' init={} violates {} (channel '{}')", process, name,
                                       plain_number(p.init), requirement, channel));
  }
  const auto [lo, hi] = p.bounds;
  // For limit 1, bounds (1.0, 10.0) fail and (1.01, 10.0) pass. Only the finiteness of the upper
  // bound is tested, not its order against the lower one.
  if (!std::isfinite(lo) || limit >= lo || !std::isfinite(hi)) {
    return compile_fail(format_message("process '{}' parameter '{}' bounds {} violate {} (channel '{}')", process, name,
                                       pair_text(lo, hi), requirement, channel));
  }
  return {};
}

CompileResult<std::size_t> histogram_from_tree_bin_index(std::string_view process, std::span<const double> edges,
                                                         double x, std::string_view label) {
  // Needs at least two edges: with an empty span the subtraction wraps around and back() is
  // undefined.
  const std::size_t n_bins = edges.size() - 1;
  // Values at or beyond the last edge, +inf included, are folded into the last bin instead of
  // failing.
  if (x >= edges.back()) return n_bins - 1;
  // Edges not above x.
  const auto k = static_cast<std::size_t>(std::upper_bound(edges.begin(), edges.end(), x) - edges.begin());
  // For edges 0, 1, 2 an x of 1 has two edges not above it, so k = 2 and the bin is 1. An x of
  // -0.5 gives k = 0 and fails. NaN compares false with each edge, so k = 3, one more than n_bins,
  // and fails too.
  if (k >= 1 && k <= n_bins) return k - 1;
  return compile_fail(format_message("process '{}' histogram_from_tree: {} x out of range: x={} not in [{}, {}]",
                                     process, label, plain_number(x), plain_number(edges.front()),
                                     plain_number(edges.back())));
}

}  // namespace qx::unbinned::spec
