// Shared steps of the viz handlers.
#include "cli/commands/viz_support.hpp"

#include <string>

#include "cli/documents/fit_alignment.hpp"
#include "cli/support/command_tail.hpp"
#include "cli/support/histfactory_paths.hpp"
#include "cli/support/input_documents.hpp"
#include "core/files.hpp"
#include "translate/histfactory/histograms.hpp"
#include "viz/blinded_fit.hpp"

namespace qx::cli::commands {

using support::cmd_fail;
using support::CmdResult;

CmdResult<documents::FitResultJson> read_fit_document(const std::filesystem::path& path) {
  auto bytes = core::read_file_bytes(path);
  if (!bytes) return cmd_fail(bytes.error());
  auto fit = documents::FitResultJson::from_json(*bytes);
  if (!fit) return std::unexpected(support::naming_document(fit.error(), "fit result", path));
  return std::move(*fit);
}

CmdResult<documents::FitResultJson> read_fit_of_model(const std::filesystem::path& path,
                                                      const model::HistFactoryModel& model) {
  auto fit = read_fit_document(path);
  if (!fit) return std::unexpected(fit.error());
  if (auto ok = documents::require_no_extra_parameters(model.parameters(), *fit); !ok) {
    return std::unexpected(ok.error());
  }
  return fit;
}

CmdResult<void> require_uncertainties(const documents::FitResultJson& fit, std::string_view kind) {
  if (fit.uncertainties.empty()) {
    return cmd_fail("fit result missing `uncertainties` (required for " + std::string(kind) + ")");
  }
  return {};
}

CmdResult<std::vector<double>> aligned_bestfit(const model::HistFactoryModel& model,
                                               const documents::FitResultJson& fit) {
  auto positions = documents::align_fit_result_to_model(model.parameters(), fit);
  if (!positions) return std::unexpected(positions.error());
  std::vector<double> values;
  values.reserve(positions->size());
  for (const std::size_t k : *positions) values.push_back(fit.bestfit[k]);
  return values;
}

CmdResult<Postfit> postfit_of_document(const documents::FitResultJson& doc, const model::HistFactoryModel& model) {
  auto values = aligned_bestfit(model, doc);
  if (!values) return std::unexpected(values.error());
  Postfit out{std::move(*values), std::nullopt};
  if (doc.uncertainties.empty() || model.parameters().empty()) return out;
  auto record = documents::fit_result_in_model_order(model.parameters(), doc);
  if (!record) return std::unexpected(record.error());
  out.record = std::move(*record);
  return out;
}

CmdResult<viz::FitRegions> fit_regions_of_document(const documents::FitResultJson& doc,
                                                   const model::HistFactoryModel& model,
                                                   const std::filesystem::path& path) {
  const auto listed = [](const std::optional<std::vector<std::string>>& names) {
    return names && !names->empty() ? names : std::nullopt;
  };
  auto selected = model::select_fit_channels(model, listed(doc.fit_regions), listed(doc.validation_regions));
  if (!selected) return cmd_fail("fit result " + path.string() + ": " + selected.error().to_string());
  return viz::fit_regions_of(*selected);
}

core::CoreResult<viz::DistributionsArtifact> build_postfit_distributions(
    const model::HistFactoryModel& model, const viz::ChannelValues& observed, const viz::ChannelValues& bin_edges,
    std::span<const double> prefit, const Postfit& postfit, std::uint64_t threads, const viz::ChannelNames* blinded) {
  std::optional<std::span<const double>> uncertainties;
  std::optional<std::span<const double>> covariance;
  if (postfit.record) {
    uncertainties = std::span<const double>(postfit.record->uncertainties);
    if (postfit.record->covariance) covariance = std::span<const double>(*postfit.record->covariance);
  }
  return viz::build_distributions_artifact(model, observed, bin_edges, prefit, postfit.values, uncertainties,
                                           covariance, threads, blinded);
}

CmdResult<ChannelAxes> read_channel_axes(const std::filesystem::path& combination_xml,
                                         const std::optional<std::filesystem::path>& base_dir) {
  auto axes = translate::histfactory::read_histfactory_channel_axes(combination_xml, base_dir);
  if (!axes && !base_dir) return support::cmd_fail(support::naming_both_folders(axes.error(), combination_xml));
  if (!axes) return support::cmd_fail(support::naming_basedir(std::move(axes.error()), combination_xml, *base_dir));
  ChannelAxes out;
  for (auto& [name, axis] : *axes) {
    if (!axis.title.empty()) out.titles.emplace(name, std::move(axis.title));
    out.bin_edges.emplace(name, std::move(axis.bin_edges));
  }
  return out;
}

CmdResult<void> require_matching_bins(const model::HistFactoryModel& model, const ChannelAxes& axes,
                                      const std::filesystem::path& combination_xml) {
  for (const auto& channel : model.channels()) {
    const auto it = axes.bin_edges.find(channel.name);
    if (it == axes.bin_edges.end()) continue;
    const std::size_t model_bins = channel.observed.size();
    const std::size_t export_bins = it->second.empty() ? 0 : it->second.size() - 1;
    if (export_bins == model_bins) continue;
    return cmd_fail("channel '" + channel.name + "' has " + std::to_string(export_bins) +
                    " bins in the HistFactory export " + combination_xml.string() + " but " +
                    std::to_string(model_bins) + " in the workspace");
  }
  return {};
}

void name_observables(viz::DistributionsArtifact& artifact, const ChannelAxes& axes) {
  for (auto& channel : artifact.channels) {
    if (auto it = axes.titles.find(channel.channel_name); it != axes.titles.end()) channel.x_label = it->second;
  }
}

HandlerResult write_viz_artifact(const std::optional<std::filesystem::path>& output, const core::json::Value& artifact,
                                 const BundleDir& bundle, std::string_view command_id,
                                 const std::filesystem::path& input,
                                 const std::function<CmdResult<core::json::Value>()>& bundle_args) {
  if (auto ok = support::write_result(output, artifact); !ok) return ok;
  if (!bundle) return {};
  auto args = bundle_args();
  if (!args) return std::unexpected(args.error());
  return support::write_bundle(bundle, command_id, *args, input, artifact);
}

HandlerResult write_viz_artifact_text(const std::optional<std::filesystem::path>& output,
                                      std::string_view artifact_text, const BundleDir& bundle,
                                      std::string_view command_id, const std::filesystem::path& input,
                                      const std::function<CmdResult<core::json::Value>()>& bundle_args) {
  if (auto ok = support::write_result_text(output, artifact_text); !ok) return ok;
  if (!bundle) return {};
  auto args = bundle_args();
  if (!args) return std::unexpected(args.error());
  return support::write_bundle_text(bundle, command_id, *args, input, artifact_text);
}

}  // namespace qx::cli::commands
