// The report: from a pyhf workspace, its HistFactory export (for the bin
// edges) and a fit (its own, or a fit result document), the artifacts that
// the renderers consume, written into one output directory in this order:
// "fit.json" (own fit only), "distributions.json", "yields.json",
// "yields.csv", "yields.tex", "pulls.json" and "corr.json" (when the fit
// carries uncertainties, and a covariance for the latter),
// "uncertainty.json" (unless skipped); then, on request, the Python
// report renderer over the directory.
//
// cmd_report is one operation with all its inputs: the `report` command
// fills them from its options and the global interpolation choice; the run
// pipeline fills them from its own configuration.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands/handler.hpp"
#include "cli/grammar/report_records.hpp"
#include "cli/support/destinations.hpp"
#include "viz/config/viz_config.hpp"

namespace qx::model {
class HistFactoryModel;
}
namespace qx::inference {
struct FitResult;
}

namespace qx::cli::commands {

struct ReportInputs {
  std::filesystem::path input;               // pyhf JSON workspace
  std::filesystem::path histfactory_xml;     // combination.xml giving the bin edges
  std::optional<std::filesystem::path> fit;  // fit result document; absent: the report fits
  std::filesystem::path out_dir;
  bool overwrite = false;           // allow a non-empty out_dir
  bool include_covariance = false;  // raw covariance in "corr.json"
  bool render = false;              // run the Python renderer at the end
  std::optional<std::filesystem::path> pdf;
  std::optional<std::filesystem::path> svg_dir;
  std::optional<std::filesystem::path> python;
  std::string label_status = "Internal";
  std::optional<double> sqrt_s_tev;  // none: the pages state no energy
  bool show_mc_band = true;
  bool show_stat_band = true;
  std::string band_hatch = "////";
  std::string palette = "hep2026";
  bool skip_uncertainty = false;  // no ranking, no "uncertainty.json"
  std::string uncertainty_grouping = "prefix_1";
  std::uint64_t threads = 1;               // 0: automatic
  bool interp_root = true;                 // --interp-defaults root (else pyhf)
  bool deterministic = false;              // normalised JSON, tables sorted by name
  // Channels whose data are suppressed, and which the report's fits leave
  // out (the fit without `fit`, the uncertainty breakdown's); a `fit` that
  // saw one is refused. The channels a plot configuration (`plot_config`)
  // blinds are blinded alike.
  std::vector<std::string> blind_regions;
  // Where the relative paths of histfactory_xml are taken from; none: its
  // own folder.
  std::optional<std::filesystem::path> histfactory_base_dir;
  // The plot configuration of the rendered pages (the options above that
  // differ from their defaults override it).
  std::optional<std::filesystem::path> plot_config;
  // The channels of a blinded report's own fit, as `fit --fit-regions` and
  // `--validation-regions` select them (empty: every channel); the blinded
  // channels are left out of it whatever these say.
  std::vector<std::string> fit_regions;
  std::vector<std::string> validation_regions;
  // With blinded channels, a `fit` the report cannot draw from (it saw a
  // blinded channel, or its channels do not determine what it leaves free)
  // is refused; with this set (the run pipeline, whose own fit step made
  // it) the report makes its own fit instead and says why.
  bool refit_unusable_fit = false;
};

// Any failure ends the run with its error; files written before it stay
// (each of them whole). A non-empty out_dir without `overwrite` fails before
// anything is fitted or written.
HandlerResult cmd_report(const ReportInputs& inputs);

// What a blinded report's own fit says of its blinding in "fit.json": the
// channels it fitted (under "fit_regions", as `fit` writes them) and, under
// "blinding", the channels left out, the parameters it held, the value it
// held the POI at (null: it did not) and why.
struct FitBlinding {
  std::vector<std::string> fit_regions;
  std::vector<std::string> left_out;
  std::vector<std::string> held_parameters;
  std::optional<double> poi_held_at;
  std::string note;
};

// The "fit.json" of a report that fits: the members of the `fit` result
// document that it keeps (bestfit, converged, covariance, the counts, nll,
// parameter_names, poi_index, twice_nll, uncertainties), as the same pretty
// JSON text; with `blinding`, its two keys as well.
std::string report_fit_text(const model::HistFactoryModel& model, const inference::FitResult& fit,
                            const FitBlinding* blinding = nullptr);

// The files the report writes into its output directory (and, rendering,
// the PDF by default and the images into its image directory), as the
// checks before the run name them. An image directory given with --svg-dir
// must be empty unless `overwrite`.
std::vector<support::WrittenFile> report_written_files(const ReportInputs& inputs);
std::vector<support::WrittenFile> report_written_files(const args::Report& options);

// The `report` command: its options in order, the interpolation choice as
// the twentieth input.
ReportInputs report_inputs(const args::Report& options, bool interp_root);
HandlerResult cmd_report(const args::Report& options, bool interp_root);

}  // namespace qx::cli::commands
