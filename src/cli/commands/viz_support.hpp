// Steps the viz handlers share: reading a --fit document, the checks the
// fit-based artifacts make before the alignment, and the closing sequence
// (the artifact, then the bundle).
#pragma once

#include <filesystem>
#include <functional>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cli/commands/handler.hpp"
#include "cli/documents/fit_result.hpp"
#include "cli/support/errors.hpp"
#include "core/json/value.hpp"
#include "inference/mle.hpp"
#include "model/model.hpp"
#include "viz/blinded_fit.hpp"
#include "viz/distributions.hpp"
#include "viz/records/distributions_record.hpp"
#include "viz/records/fit_regions.hpp"
#include "viz/records/held_poi.hpp"

namespace qx::cli::commands {

// The whole file read as a fit result document: the system's error for an
// unreadable file, the JSON reader's message for a malformed one.
support::CmdResult<documents::FitResultJson> read_fit_document(const std::filesystem::path& path);

// read_fit_document, refused when the document lists parameters the model
// does not have (the fit of another model).
support::CmdResult<documents::FitResultJson> read_fit_of_model(const std::filesystem::path& path,
                                                               const model::HistFactoryModel& model);

// "fit result missing `uncertainties` (required for <kind>)" for an empty
// uncertainty list.
support::CmdResult<void> require_uncertainties(const documents::FitResultJson& fit, std::string_view kind);

// The document's best-fit values lined up with the model's parameters.
support::CmdResult<std::vector<double>> aligned_bestfit(const model::HistFactoryModel& model,
                                                        const documents::FitResultJson& fit);

// The postfit side of a fit: best-fit values in model order and, when the
// fit carries uncertainties, the whole fit in model order (uncertainties
// aligned, covariance re-indexed) as the postfit record.
struct Postfit {
  std::vector<double> values;
  std::optional<inference::FitResult> record;
};

// The postfit side of a fit document already read: the alignment's errors,
// no record when the document's uncertainty list is empty or the model has
// no parameters.
support::CmdResult<Postfit> postfit_of_document(const documents::FitResultJson& doc,
                                                const model::HistFactoryModel& model);

// The fit a --fit document stands for. `model` is the model with the
// document's channels marked (its fit_regions, every channel when null,
// absent or empty, without its validation_regions) and the parameters it
// held (an uncertainty of exactly 0) fixed at its values; `regions` those
// channels as an artifact records them; `fitted` their names in model
// order; `poi_held` set where the document held a POI the model leaves
// free ("held by the fit result <path>"), or where it left a channel out
// and the model fixes the POI ("fixed by the workspace").
struct DocumentFit {
  model::HistFactoryModel model;
  viz::FitRegions regions;
  std::vector<std::string> fitted;
  std::optional<viz::HeldPoi> poi_held;
};

// A name of the document's lists that the model lacks (or an empty one) is
// refused, naming the document.
support::CmdResult<DocumentFit> document_fit_of(const documents::FitResultJson& doc, const Postfit& postfit,
                                                const model::HistFactoryModel& model,
                                                const std::filesystem::path& path);

// viz::undetermined_parameters of `model` with the commands' optimizer
// settings: empty when its channels determine everything it leaves free.
support::CmdResult<std::vector<viz::UndeterminedParameter>> undetermined_by(const model::HistFactoryModel& model);

// Their phrases joined by ", ".
std::string undetermined_text(const std::vector<viz::UndeterminedParameter>& undetermined);

// The artifacts of a --fit document: document_fit_of, refused where the fit
// left a channel out but leaves free what its channels do not determine
// (the artifact would show values no data measured), naming them and how
// to make a fit that holds them; `remedy_tail` ends that advice ("or leave
// out --fit for the pre-fit artifact").
support::CmdResult<DocumentFit> determined_document_fit(const documents::FitResultJson& doc, const Postfit& postfit,
                                                        const model::HistFactoryModel& model,
                                                        const std::filesystem::path& path,
                                                        std::string_view remedy_tail);

// The distributions artifact of `report` and `viz distributions`: the
// postfit bands from the record's covariance (sqrt(J C J^T)) when it has
// one, from its uncertainties alone when not, and from the prefit
// constraint widths without a record; the artifact's postfit_band_source
// says which.
core::CoreResult<viz::DistributionsArtifact> build_postfit_distributions(
    const model::HistFactoryModel& model, const viz::ChannelValues& observed, const viz::ChannelValues& bin_edges,
    std::span<const double> prefit, const Postfit& postfit, std::uint64_t threads, const viz::ChannelNames* blinded);

// The x axes of a HistFactory export's channels (from their data
// histograms): the bin edges and, where the files carry one, the
// observable's name.
struct ChannelAxes {
  viz::ChannelValues bin_edges;
  std::unordered_map<std::string, std::string> titles;  // non-empty titles only
};
// Relative paths of the XML are taken against `base_dir`, or against the
// XML's own folder without one (a file not found then names both that
// folder and the working folder, as `import histfactory` does).
support::CmdResult<ChannelAxes> read_channel_axes(const std::filesystem::path& combination_xml,
                                                  const std::optional<std::filesystem::path>& base_dir = std::nullopt);

// Refuses an export whose channel has another bin count than the model's
// channel of that name, naming the channel, the export and both counts.
// Channels the export does not hold are left to the artifact builder.
support::CmdResult<void> require_matching_bins(const model::HistFactoryModel& model, const ChannelAxes& axes,
                                               const std::filesystem::path& combination_xml);

// Gives each channel of the artifact the observable's name of its axis,
// where one is known.
void name_observables(viz::DistributionsArtifact& artifact, const ChannelAxes& axes);

// Writes the artifact to the output file or standard output; then, with a
// bundle directory, builds the bundle's args record (which may fail, e.g. on
// a path that is not UTF-8) and writes the bundle. Nothing follows a failure.
HandlerResult write_viz_artifact(const std::optional<std::filesystem::path>& output, const core::json::Value& artifact,
                                 const BundleDir& bundle, std::string_view command_id,
                                 const std::filesystem::path& input,
                                 const std::function<support::CmdResult<core::json::Value>()>& bundle_args);
// The same for an artifact already written as pretty JSON text.
HandlerResult write_viz_artifact_text(const std::optional<std::filesystem::path>& output,
                                      std::string_view artifact_text, const BundleDir& bundle,
                                      std::string_view command_id, const std::filesystem::path& input,
                                      const std::function<support::CmdResult<core::json::Value>()>& bundle_args);

}  // namespace qx::cli::commands
