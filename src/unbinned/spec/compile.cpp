// The order of a whole specification compilation: parameters, the POI, then
// channel by channel the observed events and the processes, and last the
// model's own validation.
#include "unbinned/spec/compile.hpp"

#include <memory>

#include "core/format_message.hpp"
#include "root/file.hpp"
#include "unbinned/event_parquet.hpp"
#include "unbinned/spec/compile_steps.hpp"

namespace qx::unbinned::spec {

using core::ErrorChain;
using core::format_message;

namespace {

// The channel's observed events from its ROOT tree or Parquet event file.
CompileResult<std::shared_ptr<const EventStore>> load_channel_data(const CompileContext& ctx,
                                                                   const ChannelSpec& channel,
                                                                   const std::vector<ObservableSpec>& observables) {
  const DataSpec& data = channel.data;
  const std::filesystem::path path = resolve_data_path(ctx.base_dir, data.file);
  if (data_format(data) == DataFormat::Root) {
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
    return std::make_shared<const EventStore>(std::move(*store));
  }
  if (data.selection) {
    return compile_fail(
        format_message("channel '{}': selection expressions are not supported for Parquet data "
                       "sources (apply selections before writing Parquet)",
                       channel.name));
  }
  if (data.weight) {
    return compile_fail(
        format_message("channel '{}': data.weight is not supported for Parquet data sources (write "
                       "weights into the Parquet file instead)",
                       channel.name));
  }
  if (!data.channel) {
    auto store = read_events_parquet(path.string(), observables);
    if (!store) {
      return compile_fail(
          format_message("failed to load channel '{}' data from Parquet {}", channel.name, path.string()),
          ErrorChain::from(store.error()));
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

CompileResult<UnbinnedProcess> compile_process(const CompileContext& ctx, const ChannelObservables& channel,
                                               const ProcessSpec& process) {
  const bool from_tree = process.pdf.kind == PdfKind::HistogramFromTree || process.pdf.kind == PdfKind::KdeFromTree;
  auto compiled = from_tree ? detail::compile_tree_pdf(ctx, channel, process.name, process.pdf)
                            : detail::compile_inline_pdf(ctx, channel, process.name, process.pdf);
  if (!compiled) return std::unexpected(std::move(compiled.error()));
  if (channel.find(compiled->observable) == nullptr) {
    return std::unexpected(err_unknown_observable(process.name, compiled->observable, channel.channel));
  }
  UnbinnedProcess out;
  out.name = process.name;
  for (const std::string& name : compiled->param_names) {
    const auto index = ctx.find_parameter(name);
    if (!index) return std::unexpected(err_unknown_shape_param(process.name, name));
    out.shape_param_indices.push_back(*index);
  }
  auto yield = detail::compile_yield(ctx, process.name, process.yield, compiled->extra_modifiers);
  if (!yield) return std::unexpected(std::move(yield.error()));
  out.yield = std::move(*yield);
  out.pdf = std::move(compiled->pdf);
  return out;
}

}  // namespace

CompileResult<UnbinnedModel> compile_unbinned_spec(const UnbinnedSpecV0& spec, const std::filesystem::path& spec_path) {
  if (spec.model.parameters.empty()) return compile_fail("unbinned spec: model.parameters must be non-empty");
  if (spec.channels.empty()) return compile_fail("unbinned spec: channels must be non-empty");
  CompileContext ctx;
  for (std::size_t i = 0; i < spec.model.parameters.size(); ++i) {
    const ParameterSpec& p = spec.model.parameters[i];
    if (!ctx.parameter_index.emplace(p.name, i).second) {
      return compile_fail(format_message("duplicate parameter name: '{}'", p.name));
    }
    std::optional<GaussianConstraint> constraint;
    if (p.constraint) constraint = GaussianConstraint{p.constraint->mean, p.constraint->sigma};
    ctx.parameters.push_back(UnbinnedParameter{p.name, p.init, p.bounds, constraint});
  }
  std::optional<std::uint64_t> poi;
  if (spec.model.poi) {
    const auto index = ctx.find_parameter(*spec.model.poi);
    if (!index) return compile_fail(format_message("unknown POI parameter name: '{}'", *spec.model.poi));
    poi = *index;
  }
  ctx.base_dir = base_directory(spec_path);

  std::vector<UnbinnedChannel> channels;
  for (const ChannelSpec& ch : spec.channels) {
    if (ch.processes.empty()) return compile_fail(format_message("channel '{}' has no processes", ch.name));
    if (ch.observables.empty()) return compile_fail(format_message("channel '{}' has no observables", ch.name));
    ChannelObservables observables;
    observables.channel = ch.name;
    for (const ObservableSpecV0& o : ch.observables) {
      ObservableSpec spec_obs{o.name, o.expr.value_or(o.name), o.bounds.first, o.bounds.second};
      observables.list.push_back(spec_obs);
      observables.by_name.insert_or_assign(o.name, std::move(spec_obs));
    }
    auto data = load_channel_data(ctx, ch, observables.list);
    if (!data) return std::unexpected(std::move(data.error()));
    UnbinnedChannel channel;
    channel.name = ch.name;
    channel.include_in_fit = ch.include_in_fit;
    channel.data = std::move(*data);
    for (const ProcessSpec& process : ch.processes) {
      auto compiled = compile_process(ctx, observables, process);
      if (!compiled) return std::unexpected(std::move(compiled.error()));
      channel.processes.push_back(std::move(*compiled));
    }
    channels.push_back(std::move(channel));
  }
  auto model = UnbinnedModel::create(ctx.parameters, std::move(channels), poi);
  if (!model) return compile_fail("failed to construct UnbinnedModel", ErrorChain::from(model.error()));
  return std::move(*model);
}

}  // namespace qx::unbinned::spec
