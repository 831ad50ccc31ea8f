// What a command's table row runs: the handler bound by Cmd<R>::runs, with
// the steps its policy asks for before it (the --gpu check, the thread pool),
// and the files the command names that are checked before the run. One set
// of actions per record type and handler, made here once for every row.
#pragma once

#include <any>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "cli/commands/handler.hpp"
#include "cli/grammar/policy.hpp"

namespace qx::cli {

// What every handler may receive besides its record.
struct RunContext {
  const commands::BundleDir& bundle;
  bool interp_root = true;  // --interp-defaults root
};

// A file a command reads, with the option that names it ("--input").
struct NamedInput {
  std::string option;
  std::filesystem::path path;
};

// The files a command writes that are known from its record alone, and the
// files it reads that an output must not replace.
struct RecordOutputs {
  std::optional<std::filesystem::path> output;        // --output
  std::optional<std::filesystem::path> json_metrics;  // --json-metrics
  std::vector<NamedInput> inputs;
  // What goes to standard output, as messages name it ("the result",
  // "--json-metrics '-'"): more than one is refused.
  std::vector<std::string> to_standard_output;
};

struct CommandActions {
  RecordOutputs (*outputs)(const std::any& record) = nullptr;
  // The --config specification a WritesWithSpec bundle stores.
  std::optional<std::filesystem::path> (*bundled_spec)(const std::any& record) = nullptr;
  commands::HandlerResult (*run)(const std::any& record, const CommandPolicy& policy, const RunContext& ctx) = nullptr;
};

// Refuses a --gpu value this build cannot serve, as `policy` says (dispatch.cpp).
commands::HandlerResult refuse_gpu(const std::optional<std::string>& gpu, GpuPolicy policy);
// Sizes the process-wide pool from --threads (and --parity, announced on
// standard error) before a handler runs (dispatch.cpp).
void prepare_pool(std::uint64_t threads, bool parity);

namespace actions_detail {

// A record field that names a file: a path, or an optional one.
template <class F>
std::optional<std::filesystem::path> path_of(const F& field) {
  if constexpr (std::is_same_v<F, std::filesystem::path> || std::is_same_v<F, std::optional<std::filesystem::path>>) {
    return field;
  } else {
    return std::nullopt;
  }
}

template <class R>
const R& record_of(const std::any& record) {
  return std::any_cast<const R&>(record);
}

// Adds the paths of a record field that names files the command reads: a
// path, an optional one or a list of them.
template <class F>
void add_inputs(std::vector<NamedInput>& out, const char* option, const F& field) {
  if constexpr (std::is_same_v<F, std::vector<std::filesystem::path>>) {
    for (const auto& p : field) out.push_back({option, p});
  } else if (auto p = path_of(field)) {
    out.push_back({option, *p});
  }
}

// The record fields that name documents a command reads, by the names the
// command tables give them. An output compared with these is refused when
// it would replace one of them.
// Adds `option` when the field names standard output ("-").
template <class F>
void add_if_standard_output(std::vector<std::string>& out, const char* option, const F& field) {
  if (auto p = path_of(field); p && p->native() == "-") out.push_back(std::string(option) + " '-'");
}

#define QX_RECORD_INPUT(field, option) \
  if constexpr (requires { r.field; }) add_inputs(out.inputs, option, r.field)

template <class R>
RecordOutputs outputs(const std::any& record) {
  const R& r = record_of<R>(record);
  RecordOutputs out;
  if constexpr (requires { r.output; }) {
    out.output = path_of(r.output);
    // An optional --output left out sends the result to standard output.
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(r.output)>, std::optional<std::filesystem::path>>) {
      if (!r.output) out.to_standard_output.emplace_back("the result");
    }
    add_if_standard_output(out.to_standard_output, "--output", r.output);
  }
  if constexpr (requires { r.json_metrics; }) out.json_metrics = path_of(r.json_metrics);
  if constexpr (requires { r.json_metrics; }) add_if_standard_output(out.to_standard_output, "--json-metrics", r.json_metrics);
  if constexpr (requires { r.coverage_json; }) add_if_standard_output(out.to_standard_output, "--coverage-json", r.coverage_json);
  if constexpr (requires { r.expr_coverage_json; }) {
    add_if_standard_output(out.to_standard_output, "--expr-coverage-json", r.expr_coverage_json);
  }
  if constexpr (requires { r.analysis_yaml; }) add_if_standard_output(out.to_standard_output, "--analysis-yaml", r.analysis_yaml);
  QX_RECORD_INPUT(input, "--input");
  QX_RECORD_INPUT(inputs, "<INPUTS>");
  QX_RECORD_INPUT(fit, "--fit");
  QX_RECORD_INPUT(fits, "--fits");
  QX_RECORD_INPUT(config, "--config");
  QX_RECORD_INPUT(workspace, "--workspace");
  QX_RECORD_INPUT(patchset, "--patchset");
  QX_RECORD_INPUT(binned, "--binned");
  QX_RECORD_INPUT(unbinned, "--unbinned");
  QX_RECORD_INPUT(xml, "--xml");
  QX_RECORD_INPUT(histfactory_xml, "--histfactory-xml");
  QX_RECORD_INPUT(histograms, "--histograms");
  QX_RECORD_INPUT(lhs, "--lhs");
  QX_RECORD_INPUT(rhs, "--rhs");
  QX_RECORD_INPUT(scenarios, "--scenarios");
  QX_RECORD_INPUT(manifest, "--manifest");
  QX_RECORD_INPUT(mapping, "--mapping");
  QX_RECORD_INPUT(measurements, "--measurements");
  QX_RECORD_INPUT(stat_covariance, "--stat-covariance");
  QX_RECORD_INPUT(systematics, "--systematics");
  QX_RECORD_INPUT(correlations, "--correlations");
  return out;
}

#undef QX_RECORD_INPUT

template <class R>
std::optional<std::filesystem::path> bundled_spec(const std::any& record) {
  if constexpr (requires(const R& r) { r.config; }) {
    return path_of(record_of<R>(record).config);
  } else {
    return std::nullopt;
  }
}

// Handlers take the record and, where they use them, the bundle directory
// and the interpolation choice, in that order.
template <auto Handler, class R>
commands::HandlerResult call(const R& r, const RunContext& ctx) {
  if constexpr (std::is_invocable_v<decltype(Handler), const R&, const commands::BundleDir&, bool>) {
    return Handler(r, ctx.bundle, ctx.interp_root);
  } else if constexpr (std::is_invocable_v<decltype(Handler), const R&, const commands::BundleDir&>) {
    return Handler(r, ctx.bundle);
  } else if constexpr (std::is_invocable_v<decltype(Handler), const R&, bool>) {
    return Handler(r, ctx.interp_root);
  } else {
    return Handler(r);
  }
}

template <class R, auto Handler>
commands::HandlerResult run(const std::any& record, const CommandPolicy& policy, const RunContext& ctx) {
  const R& r = record_of<R>(record);
  if constexpr (requires { r.gpu; }) {
    if (auto refused = refuse_gpu(r.gpu, policy.gpu); !refused) return refused;
  }
  if constexpr (requires { r.threads; }) {
    if (policy.pool != PoolPolicy::None) {
      bool parity = false;
      if constexpr (requires { r.parity; }) parity = policy.pool == PoolPolicy::ThreadsAndParity && r.parity;
      prepare_pool(r.threads, parity);
    }
  }
  return call<Handler>(r, ctx);
}

}  // namespace actions_detail

template <class R, auto Handler>
inline constexpr CommandActions kActions{&actions_detail::outputs<R>, &actions_detail::bundled_spec<R>,
                                         &actions_detail::run<R, Handler>};

}  // namespace qx::cli
