// Grammar of the report command.
#include "cli/commands/report.hpp"
#include "cli/grammar/builder.hpp"
#include "cli/grammar/families.hpp"
#include "cli/grammar/report_records.hpp"

namespace qx::cli::grammar {

using namespace qx::cli::args;

namespace {

// `cmd_report` is also the operation on assembled inputs; the command runs the record's.
constexpr commands::HandlerResult (*kRunReport)(const Report&, bool) = &commands::cmd_report;
// Gives the row a typed, compile-time pointer to the function that lists the files a report
// writes, worked out from the parsed `Report` alone. Spelling out the pointer type fixes the
// signature here, so a change to the parameter or return type of `report_written_files` fails to
// compile on this line. The list stands for files that no option names, such as artifacts placed
// in `--out-dir`. The checks before the run compare written files with read ones, so an artifact
// newly written by the handler has to be added to that list as well, or the comparison cannot know
// of it.
constexpr std::vector<support::WrittenFile> (*kReportFiles)(const Report&) = &commands::report_written_files;

}  // namespace

// Returns one complete leaf entry, unlike the group builders, which receive an entry and append to
// it. Each `add` ties an option to its field by a pointer to member, so a value reaches its field
// whatever the order of the rows: `basedir` is the third field of `Report` but the last option
// here. The option's value kind has to suit the field's type, for instance `f64()` with the
// optional double `sqrt_s_tev`, because the field writer throws `std::logic_error` on a mismatch.
// A new option therefore needs a field in the record and a row here, changed together.
CommandSpec build_report_command() {
  // Defaults live in this table, not in the record: `--threads` has the default "1" and
  // `--palette` "hep2026", while a `Report` constructed by hand starts with 0 threads and an empty
  // palette. Options with neither default nor `required()` fill optional fields, so the handler
  // can tell an absent `--fit` from a given one. `--blind-regions` splits on commas and appends
  // over occurrences: `--blind-regions SR1,SR2 --blind-regions SR3` gives three names. Where
  // `help` takes two texts, the second is the whole description and repeats the first, so edit
  // both together. `PoolPolicy::Threads` depends on the `--threads` row.
  return Cmd<Report>("report", "TREx-like report artifacts (+ optional PDF/SVG rendering)")
      .runs<kRunReport>()
      .writes_files<kReportFiles>()
      .pool(PoolPolicy::Threads)
      .add(&Report::input, opt("input").short_name('i').path().required().help("Input workspace (pyhf JSON)"))
      .add(&Report::histfactory_xml,
           opt("histfactory-xml")
               .path()
               .required()
               .help("HistFactory `combination.xml` (used to extract bin edges from ROOT histograms)"))
      .add(&Report::fit,
           opt("fit").path().help(
               "Fit result JSON (from `tarvelin fit`) providing postfit parameters (+ uncertainties/covariance)",
               "Fit result JSON (from `tarvelin fit`) providing postfit parameters (+ uncertainties/covariance).\n\nIf "
               "omitted, `tarvelin report` runs an MLE fit itself and writes `fit.json` into `--out-dir`."))
      .add(&Report::out_dir,
           opt("out-dir").path().required().help("Output directory for artifacts (JSON). Will be created if missing"))
      .add(&Report::overwrite, opt("overwrite")
                                   .flag()
                                   .def("false")
                                   .help("Allow writing into a non-empty `--out-dir` (overwrites known filenames)"))
      .add(&Report::include_covariance,
           opt("include-covariance")
               .flag()
               .def("false")
               .help("Also include the raw covariance matrix in the correlation artifact (if available)"))
      .add(&Report::render,
           opt("render").flag().def("false").help(
               "Render publication-ready PDF + per-plot SVG/PNG via Python (`python -m tarvelin.report ...`)"))
      .add(&Report::pdf,
           opt("pdf").path().help("Path to output PDF (defaults to `--out-dir/report.pdf` when `--render`)"))
      .add(&Report::svg_dir,
           opt("svg-dir").path().help("Directory for per-plot SVGs (PNG files are written alongside SVG by default)"))
      .add(&Report::python,
           opt("python").path().help(
               "Python executable used for rendering (defaults to `$TARVELIN_PYTHON` if set, else `python3` on PATH)"))
      .add(&Report::label_status,
           opt("label-status")
               .text()
               .def("Internal")
               .help("Label status in plot header (`TARVELIN <status>`), e.g. Internal, Preliminary, Public"))
      .add(&Report::sqrt_s_tev,
           opt("sqrt-s-tev")
               .f64()
               .help("Center-of-mass energy shown in the header",
                     "Center-of-mass energy shown in the header.\n\nWithout it (or an `experiment.sqrt_s_tev` of "
                     "`--config`) the header states no energy"))
      .add(&Report::show_mc_band, opt("show-mc-band")
                                      .flag()
                                      .def("true")
                                      .help("Show total MC uncertainty band in distributions and ratio panels"))
      .add(&Report::show_stat_band, opt("show-stat-band")
                                        .flag()
                                        .def("true")
                                        .help("Show stat-only MC uncertainty band in distributions and ratio panels"))
      .add(&Report::band_hatch, opt("band-hatch").text().def("////").help("Hatch pattern used for uncertainty bands"))
      .add(&Report::palette, opt("palette").text().def("hep2026").help("Sample color palette (`hep2026`, `tableau10`)"))
      .add(&Report::skip_uncertainty,
           opt("skip-uncertainty")
               .flag()
               .def("false")
               .help("Skip computing the uncertainty breakdown artifact (ranking-based, can be expensive)"))
      .add(&Report::uncertainty_grouping, opt("uncertainty-grouping")
                                              .text()
                                              .def("prefix_1")
                                              .help("Uncertainty grouping policy (currently: `prefix_1`)"))
      .add(&Report::threads,
           opt("threads").unsigned_().def("1").help("Threads (0 = auto). Use 1 for deterministic parity"))
      .add(&Report::deterministic,
           opt("deterministic")
               .flag()
               .def("false")
               .help("Make JSON output deterministic (stable ordering; normalize timestamps/timings)"))
      .add(
          &Report::blind_regions,
          opt("blind-regions")
              .text()
              .repeatable()
              .delimiter(',')
              .values(0, -1)
              .help(
                  "Regions/channels for which observed data should be suppressed in report artifacts (comma-separated)",
                  "Regions/channels for which observed data should be suppressed in report artifacts "
                  "(comma-separated).\n\nIntended for SR blinding workflows: the report will omit data points/tables "
                  "for these regions, and its own fits (the fit without `--fit`, the uncertainty breakdown) leave "
                  "these regions out."))
      .add(&Report::config,
           opt("config").path().help(
               "Plot configuration (YAML or JSON, as for `viz render --config`) of the rendered pages",
               "Plot configuration (YAML or JSON, as for `viz render --config`) of the rendered pages: experiment "
               "label, energy, luminosity, colours, etc.\n\nRead and checked before the report is made. The options "
               "above that are given a value other than their default override it."))
      .add(&Report::basedir,
           opt("basedir").path().help(
               "Base directory for resolving relative paths in the XML (ROOT files, sub-XMLs), as `import histfactory "
               "--basedir`",
               "Base directory for resolving relative paths in the XML (ROOT files, sub-XMLs), as `import histfactory "
               "--basedir`.\n\nDefaults to the parent directory of `--histfactory-xml`. Needed for pyhf validation "
               "fixtures where paths are relative to the export root, not to the XML file."));
}

}  // namespace qx::cli::grammar
