// The order of a whole specification compilation: parameters, the POI, then
// channel by channel the observed events and the processes, and last the
// model's own validation.
#include "unbinned/spec/compile.hpp"

#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "core/error.hpp"
#include "core/format_message.hpp"
#include "core/log.hpp"
#include "root/file.hpp"
#include "unbinned/event_parquet.hpp"
#include "unbinned/spec/compile_steps.hpp"

namespace qx::unbinned::spec {

using core::ErrorChain;
using core::format_message;

namespace {

// Turns a parsed specification into an UnbinnedModel, stopping at the first error with a message
// that names the offending item. The parameters are collected first in a CompileContext, because
// the POI, the densities and the yields are resolved by name to positions in that list. Each
// channel then has its names checked, its events loaded from ROOT or Parquet, and its processes
// compiled against its observables. Suspicious but usable input, such as an unused parameter, is
// logged as a warning and does not stop the compilation.
constexpr std::string_view kLogTarget = "qx_unbinned::spec";

// The names of a list as ["A", "B"].
std::string quoted_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (const std::string& name : names) {
    // Only the opening bracket is present before the first name, so a length above 1 means a
    // separator is due. An empty list gives [].
    if (out.size() > 1) out += ", ";
    out += core::debug_quote(name);
  }
  return out + "]";
}

// The Parquet rules of a channel's data source beside those of the reader:
// a tree name is a ROOT notion, and an observable is read from the column of
// its own name (no expression is evaluated on a Parquet table).
CompileResult<void> check_parquet_source(const ChannelSpec& channel) {
  const DataSpec& data = channel.data;
  if (data.tree) {
    return compile_fail(format_message(
        "channel '{}': data.tree '{}' is given, but {} is read as a Parquet event file, which has no trees (drop "
        "tree, or set format: root for a ROOT file)",
        channel.name, *data.tree, data.file));
  }
  for (const ObservableSpecV0& o : channel.observables) {
    // An expr that merely repeats the observable's name asks for no evaluation and is accepted.
    if (o.expr && *o.expr != o.name) {
      return compile_fail(format_message(
          "channel '{}': observable '{}' has expr '{}', but the observables of a Parquet event file are read from "
          "the column of their own name and no expression is evaluated (write the column '{}' into the file, or drop "
          "expr)",
          channel.name, o.name, *o.expr, o.name));
    }
  }
  return {};
}

// The first bytes of the file, four at most ("root" begins a ROOT file,
// "PAR1" a Parquet one); none when it is no regular file (a FIFO is never
// opened here, since opening one waits for a writer) or cannot be opened,
// which the reader then reports.
std::optional<std::string> file_signature(const std::filesystem::path& path) {
  // The error_code overload makes a missing or unreadable path come back as false instead of
  // throwing.
  if (std::error_code ec; !std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return std::nullopt;
  std::string head(4, '\0');
  in.read(head.data(), 4);
  // Cut to the bytes really read: a file of two bytes gives two characters and an empty file an
  // empty string. Both are present values, not nullopt, so the caller treats them as a file of
  // neither kind.
  head.resize(static_cast<std::size_t>(in.gcount()));
  return head;
}

// A data file the channel reads as ROOT whose bytes say it is none: a
// Parquet file whose name does not say so, or a file of neither kind.
CompileResult<void> check_root_signature(const ChannelSpec& channel, const std::filesystem::path& path) {
  const std::optional<std::string> head = file_signature(path);
  // No signature means the file could not be examined, which is passed on as success so that
  // opening it produces the actual error.
  if (!head || *head == "root") return {};
  const std::string& file = channel.data.file;
  if (*head == "PAR1") {
    return compile_fail(format_message(
        "channel '{}': data.file '{}' is a Parquet file, but is read as a ROOT file{}: a file is read as Parquet "
        "when its name ends in .parquet or .pq, or data.format is parquet (rename the file, or set data.format: "
        "parquet)",
        channel.name, file, channel.data.format ? " (data.format: root)" : ""));
  }
  // The resolved path is added only when it differs from what the specification says, to show
  // where a relative name led.
  const std::string where = path.string() == file ? "" : " (" + path.string() + ")";
  return compile_fail(format_message(
      "channel '{}': data.file '{}'{} is not an event file: its first bytes are those of neither a ROOT nor a Parquet "
      "file; name a ROOT file, or a Parquet file ending in .parquet or .pq",
      channel.name, file, where));
}

// The channel's observed events from its ROOT tree or Parquet event file.
CompileResult<std::shared_ptr<const EventStore>> load_channel_data(const CompileContext& ctx,
                                                                   const ChannelSpec& channel,
                                                                   const std::vector<ObservableSpec>& observables) {
  const DataSpec& data = channel.data;
  // The search finds nothing both for an empty string and for one of blanks only, so the two get
  // the same message.
  if (data.file.find_first_not_of(" \t\r\n") == std::string::npos) {
    return compile_fail(format_message(
        "channel '{}': data.file is empty; name the event file to read (a ROOT file, or a Parquet file ending in "
        ".parquet or .pq)",
        channel.name));
  }
  const std::filesystem::path path = resolve_data_path(ctx.base_dir, data.file);
  // A path that does not exist is not a directory either; it falls through and is reported by the
  // reader of its format.
  if (std::error_code ec; std::filesystem::is_directory(path, ec)) {
    return compile_fail(
        format_message("channel '{}': data.file '{}' is a folder ({}), not an event file; name a ROOT "
                       "or Parquet file",
                       channel.name, data.file, path.string()));
  }
  if (data_format(data) == DataFormat::Root) {
    // Tested before the tree and channel rules: a Parquet file taken for ROOT is then reported as
    // such, instead of the user being told to add a tree name it cannot have.
    if (auto ok = check_root_signature(channel, path); !ok) return std::unexpected(std::move(ok.error()));
    if (data.channel) {
      return compile_fail(
          format_message("channel '{}': data.channel is only supported for Parquet data sources", channel.name));
    }
    if (!data.tree) {
      return compile_fail(format_message("channel '{}' uses ROOT format but has no tree name", channel.name),
                          ErrorChain(format_message("data.tree is required for ROOT files (file: {})", data.file)));
    }
    auto file = root::RootFile::open(path.string());
    if (!file) {
      return compile_fail(format_message("failed to open ROOT file {}", path.string()),
                          ErrorChain(file.error().to_string()));
    }
    auto store = EventStore::from_tree(*file, *data.tree, observables, data.selection, data.weight);
    if (!store) {
      return compile_fail(format_message("failed to load channel '{}' data from {}", channel.name, path.string()),
                          ErrorChain::from(store.error()));
    }
    // The events are moved into a shared, const store, so later holders can share them without
    // copying and cannot alter them.
    return std::make_shared<const EventStore>(std::move(*store));
  }
  // From here on the source is Parquet. Options that only the ROOT path honours are refused rather
  // than ignored, since ignoring them would change the fit without notice.
  if (auto ok = check_parquet_source(channel); !ok) return std::unexpected(std::move(ok.error()));
  // Dropping the selection would fit rows the user meant to exclude.
  if (data.selection) {
    return compile_fail(
        format_message("channel '{}': selection expressions are not supported for Parquet data "
                       "sources (apply selections before writing Parquet)",
                       channel.name));
  }
  if (data.weight) {
    return compile_fail(
        format_message("channel '{}': data.weight is not supported for Parquet data sources (write the "
                       "weights into the Parquet file as a Float64 column named '{}' instead)",
                       channel.name, kWeightColumn));
  }
  // Without data.channel the rows are read as one sample. A channel column found on the way only
  // raises a warning, and the load still succeeds, because merging the channels may be intended.
  if (!data.channel) {
    // Filled by the reader through the pointer; when it stays empty there is nothing to warn
    // about.
    std::optional<ChannelColumnSeen> channels_seen;
    auto store = read_events_parquet(path.string(), observables, &channels_seen);
    if (!store) {
      return compile_fail(
          format_message("failed to load channel '{}' data from Parquet {}", channel.name, path.string()),
          ErrorChain::from(store.error()));
    }
    if (channels_seen) {
      core::log::warn(
          kLogTarget,
          format_message("channel '{}': {} has a '{}' column, but data.channel is not given: "
                         "the rows of all its channels {} are read as one ({})",
                         channel.name, path.string(), kChannelColumn, quoted_list(channels_seen->names),
                         channels_seen->plain_text ? "name the channel to read with data.channel"
                                                   : "to read one channel, write the column as plain text, not "
                                                     "dictionary-encoded, and name the channel with data.channel"));
    }
    return std::make_shared<const EventStore>(std::move(*store));
  }
  auto store = read_events_parquet_channel(path.string(), observables, *data.channel);
  if (!store) {
    return compile_fail(format_message("failed to load channel '{}' data from Parquet {} (channel='{}')", channel.name,
                                       path.string(), *data.channel),
                        ErrorChain::from(store.error()));
  }
  return std::make_shared<const EventStore>(std::move(*store));
}

// Compiles one process in a fixed order: the density first, then its shape parameters, then the
// yield. The yield has to come last because the compiled density can bring extra rate modifiers
// that belong to it. Any name that cannot be resolved, of an observable or a parameter, ends the
// compilation with an error naming the process.
CompileResult<UnbinnedProcess> compile_process(const CompileContext& ctx, const ChannelObservables& channel,
                                               const ProcessSpec& process) {
  // Densities built from a tree and those given inline have separate compilers, but both return
  // the same kind of result, so the steps below do not distinguish them.
  const bool from_tree = process.pdf.kind == PdfKind::HistogramFromTree || process.pdf.kind == PdfKind::KdeFromTree;
  auto compiled = from_tree ? detail::compile_tree_pdf(ctx, channel, process.name, process.pdf)
                            : detail::compile_inline_pdf(ctx, channel, process.name, process.pdf);
  if (!compiled) return std::unexpected(std::move(compiled.error()));
  // The density's observable must be one that this channel declares; one declared only by another
  // channel does not count.
  if (channel.find(compiled->observable) == nullptr) {
    return std::unexpected(err_unknown_observable(process.name, compiled->observable, channel.channel));
  }
  UnbinnedProcess out;
  out.name = process.name;
  // The order of param_names must be kept: the density receives its parameter values, and returns
  // its gradient columns, in the order of shape_param_indices. Sorting or removing duplicates here
  // would pair values with the wrong parameters.
  for (const std::string& name : compiled->param_names) {
    const auto index = ctx.find_parameter(name);
    if (!index) return std::unexpected(err_unknown_shape_param(process.name, name));
    out.shape_param_indices.push_back(*index);
  }
  // The modifiers that came with the density are merged into the yield here, so they act on the
  // process's rate along with those the specification gives it.
  auto yield = detail::compile_yield(ctx, process.name, process.yield, compiled->extra_modifiers);
  if (!yield) return std::unexpected(std::move(yield.error()));
  out.yield = std::move(*yield);
  out.pdf = std::move(compiled->pdf);
  return out;
}

// The parameter positions a yield reads: its own, then its modifiers'.
void mark_yield_parameters(const YieldExpr& yield, std::vector<bool>& used) {
  // Positions beyond the list are ignored, which keeps this diagnostic pass from writing out of
  // range.
  const auto mark = [&](std::uint64_t i) {
    if (i < used.size()) used[i] = true;
  };
  // Alternatives of the variant not named below mark nothing. For a Modified yield whose inner
  // yield is Scaled with scale index 2 and which has one modifier with alpha index 4, positions 2
  // and 4 are marked.
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, YieldExpr::Parameter>) {
          mark(v.index);
        } else if constexpr (std::is_same_v<V, YieldExpr::Scaled>) {
          mark(v.scale_index);
        } else if constexpr (std::is_same_v<V, YieldExpr::Modified>) {
          // Recursion reaches the parameters of the wrapped yield, which may itself be modified; a
          // null inner yield is skipped.
          if (v.inner) mark_yield_parameters(*v.inner, used);
          for (const RateModifier& m : v.modifiers) mark(m.alpha_index);
        }
      },
      yield.variant());
}

// A parameter that no density, yield or rate modifier reads is no part of
// the unbinned likelihood but its constraint: most often a name misspelt in
// the process that was meant to use it (or, in a hybrid fit, one the binned
// model alone uses).
void warn_unused_parameters(const std::vector<UnbinnedParameter>& parameters,
                            const std::vector<UnbinnedChannel>& channels) {
  std::vector<bool> used(parameters.size(), false);
  // Channels left out of the fit are scanned too, so a parameter used only in such a channel
  // raises no warning.
  for (const UnbinnedChannel& ch : channels) {
    for (const UnbinnedProcess& p : ch.processes) {
      for (std::uint64_t i : p.shape_param_indices) {
        if (i < used.size()) used[i] = true;
      }
      mark_yield_parameters(p.yield, used);
    }
  }
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    if (used[i]) continue;
    core::log::warn(kLogTarget, format_message("parameter '{}' is used by no process of the unbinned "
                                               "specification: no density, yield or rate modifier of any channel "
                                               "names it",
                                               parameters[i].name));
  }
}

}  // namespace

// Builds the model in dependency order: the context's parameters and base directory must be
// complete before the first channel, since loading data and compiling processes read them. The
// name checks of a channel run before its file is opened, so a mistake in them is reported without
// waiting for the events to load. The first failure returns at once and no partial model is handed
// out.
CompileResult<UnbinnedModel> compile_unbinned_spec(const UnbinnedSpecV0& spec, const std::filesystem::path& spec_path) {
  if (spec.model.parameters.empty()) return compile_fail("unbinned spec: model.parameters must be non-empty");
  if (spec.channels.empty()) return compile_fail("unbinned spec: channels must be non-empty");
  CompileContext ctx;
  for (std::size_t i = 0; i < spec.model.parameters.size(); ++i) {
    const ParameterSpec& p = spec.model.parameters[i];
    // The stored position equals the parameter's place in ctx.parameters, because each pass adds
    // one to both. A refused insertion means the name is already taken, and returning then keeps
    // the two in step.
    if (!ctx.parameter_index.emplace(p.name, i).second) {
      return compile_fail(format_message("duplicate parameter name: '{}'", p.name));
    }
    std::optional<GaussianConstraint> constraint;
    if (p.constraint) constraint = GaussianConstraint{p.constraint->mean, p.constraint->sigma};
    ctx.parameters.push_back(UnbinnedParameter{p.name, p.init, p.bounds, constraint});
  }
  // Stays empty when the specification names no POI, which is allowed here; a name that matches no
  // parameter is an error.
  std::optional<std::uint64_t> poi;
  if (spec.model.poi) {
    const auto index = ctx.find_parameter(*spec.model.poi);
    if (!index) return compile_fail(format_message("unknown POI parameter name: '{}'", *spec.model.poi));
    poi = *index;
  }
  // Must be set before any channel is loaded, as relative data files are resolved against it.
  ctx.base_dir = base_directory(spec_path);

  std::vector<UnbinnedChannel> channels;
  for (std::size_t c = 0; c < spec.channels.size(); ++c) {
    const ChannelSpec& ch = spec.channels[c];
    // A channel given twice would be fitted twice, its events counted twice.
    if (ch.name.empty()) return compile_fail(format_message("channel {} has an empty name; name every channel", c));
    // Comparing with the earlier channels only is enough to find every pair, and it gives the
    // message both positions, counted from 0: for SR, CR, SR it reports channels 0 and 2.
    for (std::size_t j = 0; j < c; ++j) {
      if (spec.channels[j].name != ch.name) continue;
      return compile_fail(
          format_message("two channels are named '{}' (channels {} and {}); a channel name must be "
                         "unique",
                         ch.name, j, c));
    }
    if (ch.processes.empty()) return compile_fail(format_message("channel '{}' has no processes", ch.name));
    if (ch.observables.empty()) return compile_fail(format_message("channel '{}' has no observables", ch.name));
    ChannelObservables observables;
    observables.channel = ch.name;
    for (std::size_t i = 0; i < ch.observables.size(); ++i) {
      const ObservableSpecV0& o = ch.observables[i];
      for (std::size_t j = 0; j < i; ++j) {
        if (ch.observables[j].name != o.name) continue;
        return compile_fail(
            format_message("channel '{}' has two observables named '{}' (observables {} and {}); an "
                           "observable name must be unique within its channel",
                           ch.name, o.name, j, i));
      }
      // Without an expr the observable is read under its own name, so a plain column or branch
      // needs no expression.
      ObservableSpec spec_obs{o.name, o.expr.value_or(o.name), o.bounds.first, o.bounds.second};
      // The list keeps the specification's order and is what the event readers receive; by_name
      // serves lookups. The copy into the list must come first, because the next line moves the
      // value away.
      observables.list.push_back(spec_obs);
      observables.by_name.insert_or_assign(o.name, std::move(spec_obs));
    }
    for (std::size_t i = 0; i < ch.processes.size(); ++i) {
      if (ch.processes[i].name.empty()) {
        return compile_fail(
            format_message("channel '{}': process {} has an empty name; name every process", ch.name, i));
      }
      for (std::size_t j = 0; j < i; ++j) {
        if (ch.processes[j].name != ch.processes[i].name) continue;
        return compile_fail(
            format_message("channel '{}' has two processes named '{}' (processes {} and {}); a "
                           "process name must be unique within its channel",
                           ch.name, ch.processes[i].name, j, i));
      }
    }
    // Loaded even when include_in_fit is false, so a missing or bad file fails the compilation for
    // such a channel as well.
    auto data = load_channel_data(ctx, ch, observables.list);
    if (!data) return std::unexpected(std::move(data.error()));
    UnbinnedChannel channel;
    channel.name = ch.name;
    channel.include_in_fit = ch.include_in_fit;
    channel.data = std::move(*data);
    // Processes keep the specification's order within the channel, and one that fails discards the
    // whole compilation.
    for (const ProcessSpec& process : ch.processes) {
      auto compiled = compile_process(ctx, observables, process);
      if (!compiled) return std::unexpected(std::move(compiled.error()));
      channel.processes.push_back(std::move(*compiled));
    }
    channels.push_back(std::move(channel));
  }
  // Has to run before the channels are moved into the model; on the emptied list every parameter
  // would look unused.
  warn_unused_parameters(ctx.parameters, channels);
  // The model runs its own validation on the assembled parts; its error is kept as the cause
  // beneath a general message.
  auto model = UnbinnedModel::create(ctx.parameters, std::move(channels), poi);
  if (!model) return compile_fail("failed to construct UnbinnedModel", ErrorChain::from(model.error()));
  return std::move(*model);
}

}  // namespace qx::unbinned::spec
