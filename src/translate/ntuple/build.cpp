// Filling the channels of an ntuple builder into a workspace; see builder.hpp.
#include <cmath>
#include <variant>

#include "core/overloaded.hpp"
#include "translate/ntuple/bin_edges.hpp"
#include "translate/ntuple/builder.hpp"
#include "translate/ntuple/fill.hpp"

namespace qx::translate::ntuple {

namespace {

struct SampleContext {
  const NtupleWorkspaceBuilder& builder;
  const NtupleChannel& channel;
  const NtupleSample& sample;
  const std::string& tree;  // the nominal's tree
  RootFileCache& cache;
};

core::CoreResult<root::fill::FilledHistogram> fill_for(const SampleContext& c, const std::filesystem::path& file,
                                                       const std::string& tree,
                                                       const std::optional<std::string>& weight) {
  return fill_ntuple_histogram(c.builder.base_dir / file, tree, c.channel.variable, c.channel.edges,
                               c.channel.selection, weight, c.cache);
}

core::CoreResult<std::vector<double>> read_template(const SampleContext& c, const std::filesystem::path& path,
                                                    const std::string& name) {
  auto file = ensure_root_file_open(path, c.cache);
  if (!file) return std::unexpected(file.error());
  auto histogram = (*file)->get_histogram(name);
  if (!histogram) {
    return core::fail(core::CoreError::root_file("reading histogram '" + name + "' from " + path.string() + ": " +
                                                 histogram.error().to_string()));
  }
  return std::move(histogram->bin_contents);
}

core::CoreResult<pyhf::Modifier> build_modifier(const SampleContext& c, const NtupleModifier& request,
                                                const root::fill::FilledHistogram& nominal) {
  using R = core::CoreResult<pyhf::Modifier>;
  // One overload per request: a new request does not build until it is
  // turned into a modifier here.
  return std::visit(
      core::Overloaded{
          [&](const NormFactorRequest& r) -> R { return pyhf::Modifier::NormFactor{r.name, std::nullopt}; },
          [&](const NormSysRequest& r) -> R { return pyhf::Modifier::NormSys{r.name, {r.hi, r.lo}}; },
          [&](const WeightSysRequest& r) -> R {
            auto up = fill_for(c, c.sample.file, c.tree, r.weight_up);
            if (!up) return std::unexpected(up.error());
            auto down = fill_for(c, c.sample.file, c.tree, r.weight_down);
            if (!down) return std::unexpected(down.error());
            return pyhf::Modifier::HistoSys{r.name, {std::move(up->sumw), std::move(down->sumw)}};
          },
          [&](const TreeSysRequest& r) -> R {
            const std::string& tree = r.tree_name ? *r.tree_name : c.tree;
            auto up = fill_for(c, r.file_up, tree, c.sample.weight);
            if (!up) return std::unexpected(up.error());
            auto down = fill_for(c, r.file_down, tree, c.sample.weight);
            if (!down) return std::unexpected(down.error());
            return pyhf::Modifier::HistoSys{r.name, {std::move(up->sumw), std::move(down->sumw)}};
          },
          [&](const HistoSysRequest& r) -> R {
            const auto base = c.builder.base_dir;
            const std::filesystem::path up_file = base / r.histo_file_up.value_or(c.sample.file);
            const std::filesystem::path down_file = base / r.histo_file_down.value_or(c.sample.file);
            if (auto ok = ensure_root_file_open(up_file, c.cache); !ok) return std::unexpected(ok.error());
            if (auto ok = ensure_root_file_open(down_file, c.cache); !ok) return std::unexpected(ok.error());
            auto up = read_template(c, up_file, r.histo_name_up);
            if (!up) return std::unexpected(up.error());
            auto down = read_template(c, down_file, r.histo_name_down);
            if (!down) return std::unexpected(down.error());
            return pyhf::Modifier::HistoSys{r.name, {std::move(*up), std::move(*down)}};
          },
          [&](const StatErrorRequest&) -> R {
            std::vector<double> data;
            data.reserve(nominal.sumw2.size());
            for (double w2 : nominal.sumw2) data.push_back(std::sqrt(w2));
            return pyhf::Modifier::StatError{"staterror_" + c.channel.name, std::move(data)};
          },
      },
      request);
}

}  // namespace

NtupleWorkspaceBuilder default_ntuple_builder() { return NtupleWorkspaceBuilder{}; }

core::CoreResult<pyhf::Workspace> build_workspace_from_ntuples(NtupleWorkspaceBuilder builder) {
  RootFileCache cache;
  pyhf::Workspace ws;
  for (const NtupleChannel& channel : builder.channels) {
    if (auto fault = bin_edges_fault(channel.edges)) {
      return core::invalid("channel '" + channel.name + "' bin edges: " + *fault);
    }
  }
  for (const NtupleChannel& channel : builder.channels) {
    pyhf::Channel out;
    out.name = channel.name;
    for (const NtupleSample& sample : channel.samples) {
      const std::string& tree = sample.tree_name ? *sample.tree_name : builder.tree_name;
      const SampleContext c{builder, channel, sample, tree, cache};
      auto nominal = fill_for(c, sample.file, tree, sample.weight);
      if (!nominal) return std::unexpected(nominal.error());
      pyhf::Sample s;
      s.name = sample.name;
      for (const NtupleModifier& request : sample.modifiers) {
        auto modifier = build_modifier(c, request, *nominal);
        if (!modifier) return std::unexpected(modifier.error());
        s.modifiers.push_back(std::move(*modifier));
      }
      s.data = std::move(nominal->sumw);
      out.samples.push_back(std::move(s));
    }

    pyhf::Observation observation;
    observation.name = channel.name;
    if (channel.data_file) {
      const std::string& tree = channel.data_tree_name ? *channel.data_tree_name : builder.tree_name;
      auto data = fill_ntuple_histogram(builder.base_dir / *channel.data_file, tree, channel.variable, channel.edges,
                                        channel.selection, std::nullopt, cache);
      if (!data) return std::unexpected(data.error());
      observation.data = std::move(data->sumw);
    } else {
      const std::size_t bins = channel.edges.empty() ? 0 : channel.edges.size() - 1;
      observation.data.assign(bins, 0.0);
      for (const pyhf::Sample& s : out.samples) {
        for (std::size_t i = 0; i < bins && i < s.data.size(); ++i) observation.data[i] += s.data[i];
      }
    }
    ws.channels.push_back(std::move(out));
    ws.observations.push_back(std::move(observation));
  }
  pyhf::Measurement measurement;
  measurement.name = builder.measurement_name;
  measurement.config.poi = builder.poi;
  ws.measurements.push_back(std::move(measurement));
  ws.version = "1.0.0";
  return ws;
}

}  // namespace qx::translate::ntuple
