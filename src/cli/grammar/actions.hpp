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
#include "cli/support/destinations.hpp"

namespace qx::cli {

struct CommandSpec;

// What every handler may receive besides its record.
struct RunContext {
  const commands::BundleDir& bundle;
  bool interp_root = true;  // --interp-defaults root
};

// The files a command writes that are known from its record alone, and the
// files it reads that an output must not replace.
struct RecordOutputs {
  std::vector<support::WrittenFile> files;
  std::vector<support::ReadFile> inputs;
  // What goes to standard output, as messages name it ("the result",
  // "--json-metrics '-'"): more than one is refused.
  std::vector<std::string> to_standard_output;
};

struct CommandActions {
  RecordOutputs (*outputs)(const std::any& record, const CommandSpec& spec) = nullptr;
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

// The files named by the path options of `spec` in `record`, by the role
// each option's row gives it (PathRole), and the files the row's
// written_files adds.
RecordOutputs option_files(const void* record, const std::any& any_record, const CommandSpec& spec);

template <class R>
RecordOutputs outputs(const std::any& record, const CommandSpec& spec) {
  const R& r = record_of<R>(record);
  RecordOutputs out = option_files(&r, record, spec);
  if constexpr (requires { r.output; }) {
    // An optional --output left out sends the result to standard output.
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(r.output)>, std::optional<std::filesystem::path>>) {
      if (!r.output) out.to_standard_output.insert(out.to_standard_output.begin(), "the result");
    }
  }
  return out;
}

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
