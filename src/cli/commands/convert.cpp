// `convert`: the entries of one TTree written as an event Parquet file (one
// column per observable, optionally the event weights), with a summary line
// on standard error.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "cli/commands/unbinned.hpp"
#include "cli/grammar/values.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "root/file.hpp"
#include "unbinned/event_parquet.hpp"
#include "unbinned/event_store.hpp"

namespace qx::cli::commands {

namespace {

using core::ErrorChain;

// Turns a ROOT TTree into an event Parquet file. The observable texts are split and read by
// read_observables, then cmd_convert checks the names and builds the column list before it opens
// the input. The events are read into an EventStore, cut by truncate_store when a limit is below
// the event count, and written; a summary line goes to standard error last. The target below tags
// the log lines of these steps.
constexpr std::string_view kTarget = "qx_cli::convert";

// The cause is kept and the message is added to it as context, so the error carries both the
// failed step and its reason.
HandlerResult fail_with(std::string message, ErrorChain cause) {
  return std::unexpected(std::move(cause).context(std::move(message)));
}

// The first `limit` events of the store, checked again as a new store.
core::CoreResult<unbinned::EventStore> truncate_store(const unbinned::EventStore& store,
                                                      const std::vector<unbinned::ObservableSpec>& observables,
                                                      std::uint64_t limit) {
  std::vector<unbinned::NamedColumn> columns;
  for (const auto& obs : observables) {
    const auto column = store.column(obs.name);
    if (!column) continue;
    // The iterator sum needs limit to be no more than the column length; the caller cuts only when
    // limit is below n_events. With 10 events and a limit of 3 the copy holds events 0 to 2.
    columns.emplace_back(obs.name, std::vector<double>(column->begin(), column->begin() + limit));
  }
  std::optional<std::vector<double>> weights;
  // Weights are cut to the same length as the columns, so each event keeps its own weight.
  if (const auto w = store.weights()) weights.emplace(w->begin(), w->begin() + limit);
  return unbinned::EventStore::create(observables, std::move(columns), std::move(weights));
}

}  // namespace

std::expected<std::vector<ObservableSpec>, ErrorChain> read_observables(const std::vector<std::string>& texts) {
  std::vector<ObservableSpec> out;
  out.reserve(texts.size());
  for (const auto& text : texts) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
      const auto colon = text.find(':', start);
      // Without a further colon the rest of the text is the last part: "mass:100:160" gives mass,
      // 100 and 160. Empty parts are kept, so "mass::160" also counts as three parts and its empty
      // bound is left to read_float.
      parts.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
    // Every colon splits, so an expression cannot contain one: "m:x>0?x:1:0:5" comes apart into
    // five parts and is refused.
    if (parts.size() != 3 && parts.size() != 4) {
      return std::unexpected(
          ErrorChain("invalid observable spec '" + text + "': expected 'name:low:high' or 'name:expr:low:high'"));
    }
    ObservableSpec spec;
    spec.name = parts.front();
    if (parts.size() == 4) spec.expr = parts[1];
    // The bounds are counted from the end, so the same lines serve the three-part and the
    // four-part form.
    auto low = read_float(parts[parts.size() - 2]);
    if (!low) return std::unexpected(ErrorChain(low.error()).context("bad low bound in '" + text + "'"));
    auto high = read_float(parts.back());
    if (!high) return std::unexpected(ErrorChain(high.error()).context("bad high bound in '" + text + "'"));
    spec.low = *low;
    spec.high = *high;
    out.push_back(std::move(spec));
  }
  return out;
}

HandlerResult cmd_convert(const args::Convert& a) {
  auto specs = read_observables(a.observables);
  if (!specs) return std::unexpected(specs.error());
  if (specs->empty()) {
    return std::unexpected(ErrorChain("at least one --observable is required (format: name:low:high)"));
  }
  std::vector<unbinned::ObservableSpec> observables;
  for (const ObservableSpec& s : *specs) {
    // Refused before the tree is read: its column would be read back as the
    // weights or the channel names.
    if (auto clash = unbinned::reserved_observable_name(s.name)) {
      return std::unexpected(ErrorChain(std::move(*clash)));
    }
    // Two columns of one name: a reader would take the first.
    for (const auto& earlier : observables) {
      if (earlier.name == s.name) {
        return std::unexpected(
            ErrorChain("observable '" + s.name + "' is given twice; every --observable needs a name of its own"));
      }
    }
    // Without an expression the name doubles as one: "mass:100:160" gets the expression mass.
    observables.push_back({s.name, s.expr.value_or(s.name), s.low, s.high});
  }

  const std::string input = a.input.string();
  core::log::info(kTarget, "opening ROOT file: " + input);
  auto file = root::RootFile::open(input);
  if (!file) return fail_with("failed to open ROOT file " + input, ErrorChain(file.error().to_string()));

  core::log::info(kTarget,
                  "reading TTree '" + a.tree + "' with " + std::to_string(observables.size()) + " observables");
  auto store = unbinned::EventStore::from_tree(*file, a.tree, observables, a.selection, a.weight);
  if (!store) return fail_with("failed to read TTree '" + a.tree + "'", ErrorChain::from(store.error()));
  core::log::info(kTarget, "read " + std::to_string(store->n_events()) + " events");

  // A limit equal to or above the event count leaves the store alone; a limit of 0 on a store with
  // events still truncates.
  if (a.max_events && *a.max_events < store->n_events()) {
    core::log::info(kTarget, "truncating to " + std::to_string(*a.max_events) + " events (--max-events)");
    auto cut = truncate_store(*store, observables, *a.max_events);
    if (!cut) return std::unexpected(ErrorChain("truncate_store: " + cut.error().to_string()));
    store = std::move(*cut);
  }

  const std::string output = a.output.string();
  core::log::info(kTarget, "writing Parquet to " + output);
  if (auto ok = unbinned::write_events_parquet(*store, output); !ok) {
    return fail_with("failed to write Parquet " + output, ErrorChain::from(ok.error()));
  }

  std::error_code ec;
  const std::uintmax_t bytes = std::filesystem::file_size(a.output, ec);
  // A size that cannot be read shows as 0.0 KB and does not fail the command, as the file is
  // already written; 2560 bytes show as 2.5 KB.
  const double kb = ec ? 0.0 : static_cast<double>(bytes) / 1024.0;
  const std::string line = "Converted " + std::to_string(store->n_events()) + " events (" +
                           std::to_string(observables.size()) + " observables" +
                           (store->weights() ? " + weights" : "") + ") \u2192 " + output + " (" +
                           core::format_fixed(kb, 1) + " KB)\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  return {};
}

}  // namespace qx::cli::commands
