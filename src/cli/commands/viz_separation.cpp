// `viz separation`: unit-area signal and background shapes per channel at
// the initial parameter values, with their separation. The signal samples
// are named on the command line or, for a pyhf workspace, found by the
// normfactor of the parameter of interest.
#include "cli/commands/viz.hpp"
#include "cli/commands/viz_support.hpp"
#include "cli/support/model_loader.hpp"
#include "core/files.hpp"
#include "translate/histfactory/histograms.hpp"
#include "translate/load/binned_model.hpp"
#include "viz/composition.hpp"

namespace qx::cli::commands {

namespace {

using support::cmd_fail;
using support::CmdResult;
using translate::pyhf::Modifier;

// Adds every sample, in every channel of the document, that carries a
// normfactor named `poi`.
CmdResult<void> add_samples_with_poi_normfactor(const std::filesystem::path& input, const std::string& poi,
                                                viz::ChannelNames& signal) {
  auto text = core::read_file_text(input);
  if (!text) return cmd_fail(text.error());
  const translate::PyhfOnlyRefusals refusals{
      "auto signal-sample detection for `viz separation` requires pyhf JSON; for HS3 input pass "
      "--signal-samples explicitly",
      "auto signal-sample detection for `viz separation` requires pyhf JSON; for simplified-likelihood input pass "
      "--signal-samples explicitly"};
  auto ws = translate::load_pyhf_workspace(*text, refusals);
  if (!ws) return std::unexpected(std::move(ws.error()));
  for (const auto& channel : ws->channels) {
    for (const auto& sample : channel.samples) {
      for (const auto& m : sample.modifiers) {
        if (m.kind() == Modifier::Kind::NormFactor && m.name() == poi) signal.insert(sample.name);
      }
    }
  }
  return {};
}

// The bin edges and the observables' names of the export, or none without
// one.
CmdResult<void> read_edges(const std::optional<std::filesystem::path>& xml,
                           const std::optional<std::filesystem::path>& basedir, ChannelAxes& axes) {
  if (!xml) return {};
  auto read = read_channel_axes(*xml, basedir);
  if (!read) return std::unexpected(read.error());
  axes = std::move(*read);
  return {};
}

}  // namespace

HandlerResult cmd_viz_separation(const args::VizSeparation& options, const BundleDir& bundle, bool interp_root) {
  auto model = support::load_model_from_input(options.input, false, interp_root);
  if (!model) return std::unexpected(model.error());
  const std::vector<double> prefit = model->parameter_init();

  viz::ChannelNames signal;
  if (!options.signal_samples.empty()) {
    signal.insert(options.signal_samples.begin(), options.signal_samples.end());
  } else if (const auto poi = model->poi_index(); poi && *poi < model->parameters().size()) {
    if (auto ok = add_samples_with_poi_normfactor(options.input, model->parameters()[*poi].name, signal); !ok) {
      return ok;
    }
  }
  ChannelAxes axes;
  if (auto ok = read_edges(options.histfactory_xml, options.basedir, axes); !ok) return ok;
  auto artifact = viz::build_separation_artifact(*model, prefit, signal, axes.bin_edges);
  if (!artifact) return cmd_fail(artifact.error());
  for (auto& channel : artifact->channels) {
    if (auto it = axes.titles.find(channel.channel_name); it != axes.titles.end()) channel.x_label = it->second;
  }
  return write_viz_artifact(options.output, artifact->to_value(), bundle, "viz_separation", options.input, [&] {
    return CmdResult<core::json::Value>(core::json::Value::object({{"threads", options.threads}}));
  });
}

}  // namespace qx::cli::commands
