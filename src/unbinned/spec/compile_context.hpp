// The working tables of one specification compilation and the helpers
// every step of it shares: the parameter index, a channel's observable
// table, the base directory of relative data paths and the format of a data
// file, the result a density compiler hands back, the two checks that the
// densities' compilers call, and the number forms of the messages.
//
// Compilation errors are command-layer error chains: a message, with the
// reader's or constructor's error as its cause where one is given.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/error_chain.hpp"
#include "unbinned/model.hpp"
#include "unbinned/spec/records.hpp"

namespace qx::unbinned::spec {

template <class T>
using CompileResult = std::expected<T, core::ErrorChain>;

inline std::unexpected<core::ErrorChain> compile_fail(std::string message) {
  return std::unexpected(core::ErrorChain(std::move(message)));
}
// `message` caused by `cause`.
inline std::unexpected<core::ErrorChain> compile_fail(std::string message, core::ErrorChain cause) {
  return std::unexpected(std::move(cause).context(std::move(message)));
}
// A library error passed on as it is (its display text, its cause below).
inline std::unexpected<core::ErrorChain> compile_fail(const core::CoreError& e) {
  return std::unexpected(core::ErrorChain::from(e));
}

// Resolves every name of the document once; alive for one compilation.
struct CompileContext {
  std::unordered_map<std::string, std::size_t> parameter_index;
  std::vector<UnbinnedParameter> parameters;
  std::filesystem::path base_dir;

  std::optional<std::size_t> find_parameter(std::string_view name) const;
};

// One channel's observables: in document order (what the event readers get),
// and by name (a later observable of a repeated name wins).
struct ChannelObservables {
  std::string channel;
  std::vector<ObservableSpec> list;
  std::unordered_map<std::string, ObservableSpec> by_name;

  const ObservableSpec* find(std::string_view name) const;
};

// What a density compiler hands back for one process.
struct CompiledPdf {
  pdf::PdfHandle pdf;
  std::vector<std::string> param_names;       // feed the density's parameters, in order
  std::string observable;                     // places the density in its channel
  std::vector<RateModifier> extra_modifiers;  // yield factors of weight systematics
};

// The parent directory of the specification path (empty for a bare file
// name, so data paths stay relative to the working directory).
std::filesystem::path base_directory(const std::filesystem::path& spec_path);
// An absolute path as it stands, any other joined onto `base`.
std::filesystem::path resolve_data_path(const std::filesystem::path& base, const std::string& file);
// The document's format, else Parquet exactly for the extensions "parquet"
// and "pq" of the file name as written, else ROOT.
DataFormat data_format(const DataSpec& data);

// Numbers of compilation messages: 1, 0.5, NaN, inf.
std::string plain_number(double x);
// Bound pairs of compilation messages: (1.0, 10.0), (1e-5, 1e16).
std::string pair_text(double low, double high);

// "process '{process}' references unknown parameter '{name}' (channel '{channel}')"
core::ErrorChain err_unknown_param(std::string_view process, std::string_view name, std::string_view channel);
// "process '{process}' references unknown shape parameter '{name}'"
core::ErrorChain err_unknown_shape_param(std::string_view process, std::string_view name);
// "process '{process}' references unknown observable '{name}' (channel '{channel}')"
core::ErrorChain err_unknown_observable(std::string_view process, std::string_view name, std::string_view channel);

// The named parameter's init and lower bound must lie strictly above
// `limit` and its bounds be finite; `requirement` names the rule.
CompileResult<void> check_param_lower_limit(const CompileContext& ctx, std::string_view process,
                                            std::string_view channel, std::string_view name, double limit,
                                            std::string_view requirement);

// The bin of x among strictly increasing edges e_0 .. e_n: the last bin from
// e_n up, else the last edge not above x; below e_0 or NaN fails, naming
// `label`.
CompileResult<std::size_t> histogram_from_tree_bin_index(std::string_view process, std::span<const double> edges,
                                                         double x, std::string_view label);

}  // namespace qx::unbinned::spec
