// Shared steps of the viz handlers.
#include "cli/commands/viz_support.hpp"

#include <algorithm>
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

namespace {

// The separator depends on whether anything has been written yet, so {"SR", "CR"} gives "SR, CR"
// and an empty list gives an empty string.
std::string joined_names(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

}  // namespace

// The two failures are reported differently: a read error goes out with its own text, while a
// parse error first passes through naming_document, which is given the path and the words "fit
// result".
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
  // This check only looks for parameters the model lacks. Lining up the order is a separate step,
  // done by aligned_bestfit and postfit_of_document, so the document returned here is still in its
  // own order.
  if (auto ok = documents::require_no_extra_parameters(model.parameters(), *fit); !ok) {
    return std::unexpected(ok.error());
  }
  return fit;
}

CmdResult<void> require_uncertainties(const documents::FitResultJson& fit, std::string_view kind) {
  // Only an empty list is refused; the length is not compared with the number of parameters here.
  if (fit.uncertainties.empty()) {
    return cmd_fail("fit result missing `uncertainties` (required for " + std::string(kind) + ")");
  }
  return {};
}

CmdResult<std::vector<double>> aligned_bestfit(const model::HistFactoryModel& model,
                                               const documents::FitResultJson& fit) {
  // positions holds, for each model parameter in turn, its index in the document's lists. With
  // model order (mu, a) and a document listing (a, mu) with bestfit (0.1, 1.2), positions is (1,
  // 0) and the result is (1.2, 0.1). The lookup into bestfit below has no range check of its own,
  // so it relies on the alignment to give valid indices.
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
  // The values are already aligned at this point, so a document without uncertainties still
  // succeeds. The empty record then tells document_fit_of that no parameter is known to be held,
  // and build_postfit_distributions that there are no uncertainties or covariance to pass on.
  if (doc.uncertainties.empty() || model.parameters().empty()) return out;
  auto record = documents::fit_result_in_model_order(model.parameters(), doc);
  if (!record) return std::unexpected(record.error());
  out.record = std::move(*record);
  return out;
}

CmdResult<DocumentFit> document_fit_of(const documents::FitResultJson& doc, const Postfit& postfit,
                                       const model::HistFactoryModel& model, const std::filesystem::path& path) {
  // Turns an empty list into an absent one, so that select_fit_channels gets the same input for
  // both and an empty list is not taken as a choice of no channels.
  const auto listed = [](const std::optional<std::vector<std::string>>& names) {
    return names && !names->empty() ? names : std::nullopt;
  };
  auto selected = model::select_fit_channels(model, listed(doc.fit_regions), listed(doc.validation_regions));
  if (!selected) return cmd_fail("fit result " + path.string() + ": " + selected.error().to_string());
  // Indices of the held parameters, in ascending order. They can be used on the model directly
  // because the record is already in model order; the document's own uncertainties could be
  // ordered differently.
  std::vector<std::size_t> held;
  if (postfit.record) {
    const std::vector<double>& u = postfit.record->uncertainties;
    for (std::size_t i = 0; i < u.size(); ++i) {
      // The comparison is exact on purpose: 0 marks a held parameter, while a tiny width such as
      // 1e-12 still counts as a fitted one. A tolerance here would fix parameters that the fit
      // left free.
      if (u[i] == 0.0) held.push_back(i);
    }
  }
  DocumentFit out{viz::with_parameters_held(*selected, held, postfit.values), viz::fit_regions_of(*selected),
                  viz::fitted_channels(*selected), std::nullopt};
  // The bounds are read from the caller's model, not from out.model, where the holds are already
  // applied. With bounds (0, 10), an uncertainty of 0 and a value of 0, the POI is reported as
  // held by the document at 0. With equal bounds it is reported as fixed by the workspace, but
  // only if the fit left a channel out. In the remaining cases poi_held stays empty.
  const std::optional<std::size_t> poi = model.poi_index();
  if (poi && *poi < postfit.values.size() &&
      model.parameters()[*poi].bounds.first < model.parameters()[*poi].bounds.second &&
      std::find(held.begin(), held.end(), *poi) != held.end()) {
    out.poi_held =
        viz::HeldPoi{model.parameters()[*poi].name, postfit.values[*poi], "held by the fit result " + path.string()};
  } else if (poi && *poi < postfit.values.size() && out.regions.channels &&
             model.parameters()[*poi].bounds.first == model.parameters()[*poi].bounds.second) {
    // The channels left out are drawn at the value the workspace fixes.
    out.poi_held = viz::HeldPoi{model.parameters()[*poi].name, postfit.values[*poi], "fixed by the workspace"};
  }
  return out;
}

CmdResult<std::vector<viz::UndeterminedParameter>> undetermined_by(const model::HistFactoryModel& model) {
  auto undetermined = viz::undetermined_parameters(support::binned_optimizer_config(), model);
  if (!undetermined) return cmd_fail(undetermined.error());
  return std::move(*undetermined);
}

std::string undetermined_text(const std::vector<viz::UndeterminedParameter>& undetermined) {
  std::string out;
  for (const auto& u : undetermined) out += (out.empty() ? "" : ", ") + u.phrase();
  return out;
}

CmdResult<DocumentFit> determined_document_fit(const documents::FitResultJson& doc, const Postfit& postfit,
                                               const model::HistFactoryModel& model, const std::filesystem::path& path,
                                               std::string_view remedy_tail) {
  auto fit = document_fit_of(doc, postfit, model, path);
  if (!fit) return fit;
  // A fit of every channel saw every count it is drawn with.
  if (!fit->regions.channels) return fit;
  // The check needs fit->model rather than the caller's model, because only the former carries the
  // document's channel choice and its held parameters. Holds are known only through uncertainties
  // of 0, so for a document without uncertainties nothing counts as held by the fit, and only what
  // the model itself fixes is fixed.
  auto undetermined = undetermined_by(fit->model);
  if (!undetermined) return std::unexpected(undetermined.error());
  if (undetermined->empty()) return fit;
  // The counterpart of fit->fitted: the channels not marked in_fit, in model order, for the
  // message below.
  std::string left_out;
  for (const auto& channel : fit->model.channels()) {
    if (!channel.in_fit) left_out += (left_out.empty() ? "" : ", ") + channel.name;
  }
  return cmd_fail("fit result " + path.string() + " leaves free what its channels (" + joined_names(fit->fitted) +
                  ") do not determine: " + undetermined_text(*undetermined) +
                  ": the artifact would show the channels it left out (" + left_out +
                  ") and those parameters at values no data measured; give a fit that holds them (`\"fixed\": "
                  "true` in the workspace measurement's parameters, the POI at 0), " +
                  std::string(remedy_tail));
}

core::CoreResult<viz::DistributionsArtifact> build_postfit_distributions(
    const model::HistFactoryModel& model, const viz::ChannelValues& observed, const viz::ChannelValues& bin_edges,
    std::span<const double> prefit, const Postfit& postfit, std::uint64_t threads, const viz::ChannelNames* blinded) {
  // Both spans borrow from postfit.record without copying, so postfit must stay alive and
  // unchanged during the call. The covariance is passed only along with the uncertainties, never
  // alone.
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
  // This line takes every failure without a base_dir, which is what lets the next one dereference
  // base_dir.
  if (!axes && !base_dir) return support::cmd_fail(support::naming_both_folders(axes.error(), combination_xml));
  if (!axes) return support::cmd_fail(support::naming_basedir(std::move(axes.error()), combination_xml, *base_dir));
  ChannelAxes out;
  for (auto& [name, axis] : *axes) {
    // A channel without a title gets no entry at all, so name_observables finds nothing for it and
    // keeps the label the artifact already has. Its edges are stored either way.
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
    // n edges enclose n - 1 bins: {0, 50, 100} makes 2. The empty case is handled apart because
    // size() is unsigned, and 0 - 1 would wrap to a huge count. The walk follows the model's
    // channels, so a channel found only in the export is not looked at, and the first mismatch
    // ends it.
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
    // The title is copied, not moved, so the same axes can label another artifact.
    if (auto it = axes.titles.find(channel.channel_name); it != axes.titles.end()) channel.x_label = it->second;
  }
}

HandlerResult write_viz_artifact(const std::optional<std::filesystem::path>& output, const core::json::Value& artifact,
                                 const BundleDir& bundle, std::string_view command_id,
                                 const std::filesystem::path& input,
                                 const std::function<CmdResult<core::json::Value>()>& bundle_args) {
  // The artifact goes out before the bundle is started, so an error from bundle_args or
  // write_bundle leaves the artifact already written. bundle_args is a callback so that its work,
  // and its possible failure, arises only when a bundle was asked for.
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
  // The same text goes to the output and to the bundle, so it is not serialised again for the
  // second. Order and failure behaviour match write_viz_artifact; keep the two in step when
  // changing either.
  if (auto ok = support::write_result_text(output, artifact_text); !ok) return ok;
  if (!bundle) return {};
  auto args = bundle_args();
  if (!args) return std::unexpected(args.error());
  return support::write_bundle_text(bundle, command_id, *args, input, artifact_text);
}

}  // namespace qx::cli::commands
