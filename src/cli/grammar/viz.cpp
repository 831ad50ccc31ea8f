// Grammar of the `viz` group: its eleven subcommands in their order, every
// option with its default and help text.
#include "cli/commands/viz.hpp"
#include "cli/grammar/builder.hpp"
#include "cli/grammar/families.hpp"
#include "cli/grammar/viz_records.hpp"
#include "cli/support/count_caps.hpp"

namespace qx::cli::grammar {

using namespace qx::cli::args;

namespace {

// Appends the viz subcommands to a group and returns the extended group. Each one is a Cmd over
// its own record, with a handler bound by runs and options tied to fields by add. Subcommands that
// read a workspace pass through a helper that adds the shared output and thread options, and for
// two of them a base directory, after their own options. Summary and render take no thread option
// and finish their chains themselves. The help texts below are shared constants, so a change to
// one shows in each option that uses it.
constexpr const char* kInput = "Input workspace (pyhf/HS3/simplified-likelihood JSON)";
constexpr const char* kVizOutput = "Output file for results (pretty JSON). Defaults to stdout";
// Zero means automatic, but both helpers set the default to 1, so a run without the option uses
// the setting named here for deterministic parity.
constexpr const char* kThreads = "Threads (0 = auto). Use 1 for deterministic parity";
constexpr const char* kBasedir =
    "Base directory for resolving relative paths in the XML (ROOT files, sub-XMLs), as `import histfactory --basedir`";
// The first sentence repeats kBasedir, so change both together or the short and long help will
// disagree.
constexpr const char* kBasedirLong =
    "Base directory for resolving relative paths in the XML (ROOT files, sub-XMLs), as `import histfactory "
    "--basedir`.\n\nDefaults to the parent directory of `--histfactory-xml`. Needed for pyhf validation fixtures "
    "where paths are relative to the export root, not to the XML file.";
constexpr const char* kFitWithUncertainties =
    "Fit result JSON (from `tarvelin fit`) providing postfit parameters + uncertainties";
// The same sentence is written out for --python of validation-report in validation.cpp; keep the
// two in step.
constexpr const char* kPython =
    "Python executable used for rendering (defaults to `$TARVELIN_PYTHON` if set, else `python3` on PATH)";

// The two options every model-reading subcommand ends with, after its own.
template <class R>
CommandSpec with_output_threads(Cmd<R> c) {
  // R is deduced from Cmd<R>, so the chain must still be a Cmd when it comes in, not a finished
  // CommandSpec. The record must have members named output and threads, or the template fails to
  // compile for it.
  return std::move(c)
      .add(&R::output, opt("output").short_name('o').path().help(kVizOutput))
      .add(&R::threads, opt("threads").unsigned_().def("1").help(kThreads));
}

// The same, then --basedir, for a subcommand that reads a HistFactory
// export (`histfactory_xml`): as `import histfactory` takes it.
template <class R>
CommandSpec with_output_threads_basedir(Cmd<R> c, bool optional_xml) {
  // Built as a named object because the dependency below is conditional and cannot sit inside one
  // unbroken chain.
  auto basedir = opt("basedir").path();
  // With an optional XML, --basedir alone would have nothing to resolve, so it demands the other
  // option. Where the XML is already required, the extra rule would add nothing. The dependency
  // uses the underscore form histfactory_xml, although the option is declared as histfactory-xml.
  if (optional_xml) basedir.requires_({"histfactory_xml"});
  basedir.help(kBasedir, kBasedirLong);
  // Repeats the two options of with_output_threads so that basedir can follow them; a change to
  // either option belongs in both helpers. The move is the last use of basedir.
  return std::move(c)
      .add(&R::output, opt("output").short_name('o').path().help(kVizOutput))
      .add(&R::threads, opt("threads").unsigned_().def("1").help(kThreads))
      .add(&R::basedir, std::move(basedir));
}

// The first operand is made a std::string because two const char pointers cannot be added. The
// result is the short text, a blank line, then the further text.
std::string long_about(const char* about, const char* more) { return std::string(about) + "\n\n" + more; }

}  // namespace

// Takes the group by value, so the caller's object changes only if it was moved in. Subcommands
// already present stay ahead of the new ones, and the order of the push_back calls below fixes the
// order of the rest.
CommandSpec build_viz_commands(CommandSpec group) {
  // Refers to the vector inside the local group, not to its elements, so it stays valid when
  // push_back reallocates.
  auto& subs = group.subcommands;
  // With both ends counted, 21 evenly spaced points make 20 steps, so the default range 0.0 to 5.0
  // has a step of 0.25. Raising points to 20 or 40 instead of 21 or 41 would give uneven decimals.
  // The cap in the long help comes from kMaxGridPoints.
  subs.push_back(with_output_threads(
      Cmd<VizProfile>("profile", "Profile likelihood curve artifact (q_mu vs mu)")
          .runs<&commands::cmd_viz_profile>()
          .writes_bundle()
          .pool(PoolPolicy::Threads)
          .add(&VizProfile::input, opt("input").short_name('i').path().required().help(kInput))
          .add(&VizProfile::start, opt("start").f64().def("0.0").help("Scan start (mu)"))
          .add(&VizProfile::stop, opt("stop").f64().def("5.0").help("Scan stop (mu)"))
          .add(&VizProfile::points,
               opt("points").unsigned_().def("21").help(
                   "Number of points (inclusive)",
                   support::capped_help("Number of points (inclusive)", support::kMaxGridPoints)))));
  // The same default range as profile but finer: 201 points make 200 steps of 0.025. The scan
  // options carry a scan- prefix here, so the names used with profile do not carry over.
  subs.push_back(with_output_threads(
      Cmd<VizCls>("cls", "CLs curve artifact with Brazil bands (observed + expected)")
          .runs<&commands::cmd_viz_cls>()
          .writes_bundle()
          .pool(PoolPolicy::Threads)
          .add(&VizCls::input, opt("input").short_name('i').path().required().help(kInput))
          .add(&VizCls::alpha, opt("alpha").f64().def("0.05").help("Target CLs level (alpha), typically 0.05"))
          .add(&VizCls::scan_start, opt("scan-start").f64().def("0.0").help("Scan start (mu)"))
          .add(&VizCls::scan_stop, opt("scan-stop").f64().def("5.0").help("Scan stop (mu)"))
          .add(&VizCls::scan_points,
               opt("scan-points")
                   .unsigned_()
                   .def("201")
                   .help("Number of scan points (inclusive)",
                         support::capped_help("Number of scan points (inclusive)", support::kMaxGridPoints)))));
  // The fit is optional here, unlike in pulls, gammas and corr, so the handler must cope with an
  // empty path by running the nominal fit itself, as the help states.
  subs.push_back(with_output_threads(
      Cmd<VizRanking>("ranking",
                      "Nuisance-parameter ranking artifact (impact on POI). For simplified-likelihood input this "
                      "ranks reduced nuisance coordinates, not source-level systematics")
          .runs<&commands::cmd_viz_ranking>()
          .writes_bundle()
          .pool(PoolPolicy::Threads)
          .add(&VizRanking::input, opt("input").short_name('i').path().required().help(kInput))
          .add(&VizRanking::fit,
               opt("fit").path().help(
                   "Fit result JSON (from `tarvelin fit`) providing postfit parameters + uncertainties. When "
                   "provided, the nominal fit is skipped and the pre-computed result is used for warm-starting the "
                   "per-NP refits.  Without this flag the command performs a full nominal fit from scratch, which "
                   "can be very slow for large workspaces"))));
  // The fit is required because pulls and constraints are read from postfit values and
  // uncertainties, and this command offers no fallback to a fit of its own.
  subs.push_back(
      with_output_threads(Cmd<VizPulls>("pulls", "Pulls + constraints artifact (TREx-style)")
                              .runs<&commands::cmd_viz_pulls>()
                              .writes_bundle()
                              .pool(PoolPolicy::Threads)
                              .add(&VizPulls::input, opt("input").short_name('i').path().required().help(kInput))
                              .add(&VizPulls::fit, opt("fit").path().required().help(kFitWithUncertainties))));
  // The short text is passed twice, once as the summary and once as the opening of the long help;
  // edit both copies together.
  subs.push_back(with_output_threads(
      Cmd<VizGammas>("gammas", "Gammas (staterror / Barlow-Beeston) artifact",
                     long_about("Gammas (staterror / Barlow-Beeston) artifact",
                                "Shows postfit values of \u03b3 parameters relative to their nominal (1.0), with "
                                "prefit and postfit uncertainties.  Comparable to TRExFitter gammas plot."))
          .runs<&commands::cmd_viz_gammas>()
          .writes_bundle()
          .pool(PoolPolicy::Threads)
          .add(&VizGammas::input, opt("input").short_name('i').path().required().help(kInput))
          .add(&VizGammas::fit, opt("fit").path().required().help(kFitWithUncertainties))));
  // Uses its own help for --fit because this artifact needs the covariance, not just parameters
  // with uncertainties. The raw matrix is left out of the output unless the flag is given.
  subs.push_back(with_output_threads(
      Cmd<VizCorr>("corr", "Correlation matrix artifact (TREx-style)")
          .runs<&commands::cmd_viz_corr>()
          .writes_bundle()
          .pool(PoolPolicy::Threads)
          .add(&VizCorr::input, opt("input").short_name('i').path().required().help(kInput))
          .add(&VizCorr::fit,
               opt("fit").path().required().help("Fit result JSON (from `tarvelin fit`) providing covariance"))
          .add(&VizCorr::include_covariance,
               opt("include-covariance")
                   .flag()
                   .def("false")
                   .help("Also include the raw covariance matrix in the output artifact"))));
  // The final false says that the XML is not optional: it is marked required above, so --basedir
  // needs no dependency of its own. The input help is narrower than kInput, naming pyhf JSON
  // alone.
  subs.push_back(with_output_threads_basedir(
      Cmd<VizDistributions>("distributions", "TREx-like stacked distributions artifact (prefit/postfit + ratio)")
          .runs<&commands::cmd_viz_distributions>()
          .writes_bundle()
          .pool(PoolPolicy::Threads)
          .add(&VizDistributions::input,
               opt("input").short_name('i').path().required().help("Input workspace (pyhf JSON)"))
          .add(&VizDistributions::histfactory_xml,
               opt("histfactory-xml")
                   .path()
                   .required()
                   .help("HistFactory `combination.xml` (used to extract bin edges from ROOT histograms)"))
          .add(&VizDistributions::fit,
               opt("fit").path().help("Fit result JSON (from `tarvelin fit`) providing postfit parameters",
                                      "Fit result JSON (from `tarvelin fit`) providing postfit parameters.\n\nIf "
                                      "omitted, postfit is set equal to prefit (init parameters).")),
      false));
  // The final true matches the XML being optional here, which makes --basedir depend on it. If the
  // XML ever becomes required, change this argument too. Signal names can come as one
  // comma-separated text or through repeated options, and both fill the same list.
  subs.push_back(with_output_threads_basedir(
      Cmd<VizSeparation>("separation", "Separation plot artifact (S vs B shape comparison per channel)",
                         long_about("Separation plot artifact (S vs B shape comparison per channel)",
                                    "Shows signal and background shapes normalised to unit area, plus a numeric "
                                    "separation metric.  Comparable to TRExFitter separation plot."))
          .runs<&commands::cmd_viz_separation>()
          .writes_bundle()
          .pool(PoolPolicy::Threads)
          .add(&VizSeparation::input, opt("input").short_name('i').path().required().help(kInput))
          .add(
              &VizSeparation::signal_samples,
              opt("signal-samples")
                  .text()
                  .repeatable()
                  .delimiter(',')
                  .help(
                      "Names of signal samples (comma-separated). If omitted, the first sample containing a normfactor "
                      "modifier with the POI name is used"))
          .add(&VizSeparation::histfactory_xml,
               opt("histfactory-xml").path().help("HistFactory `combination.xml` (optional, for bin edges)")),
      true));
  // Reads finished fit results instead of a workspace, so it skips the helpers and sets no thread
  // pool; --output is therefore added by hand. values(1, -1) asks for at least one file and sets
  // no upper bound. Labels match the fits by position, so reordering one list means reordering the
  // other.
  subs.push_back(
      Cmd<VizSummary>("summary", "Summary plot artifact (multi-fit \u03bc comparison)",
                      long_about("Summary plot artifact (multi-fit \u03bc comparison)",
                                 "Takes multiple fit result JSONs and produces an artifact with POI central values "
                                 "and uncertainties for each.  Comparable to TRExFitter summary plot in combination "
                                 "papers."))
          .runs<&commands::cmd_viz_summary>()
          .writes_bundle()
          .add(&VizSummary::fits, opt("fits").path().required().repeatable().values(1, -1).help(
                                      "Fit result JSON files (from `tarvelin fit`), at least 1"))
          .add(&VizSummary::labels, opt("labels").text().repeatable().delimiter(',').help(
                                        "Labels for each fit (comma-separated, same order as fit files). If "
                                        "omitted, labels are derived from file names"))
          .add(&VizSummary::output, opt("output").short_name('o').path().help(kVizOutput))
          .done());
  // Without --fit the sample shares are taken at the initial parameters, so the same workspace can
  // give different fractions before and after a fit.
  subs.push_back(with_output_threads(
      Cmd<VizPie>("pie", "Pie chart artifact (sample composition per channel)",
                  long_about("Pie chart artifact (sample composition per channel)",
                             "Shows the fraction of total expected yield contributed by each sample (process) in "
                             "every channel.  Comparable to TRExFitter pie chart."))
          .runs<&commands::cmd_viz_pie>()
          .writes_bundle()
          .pool(PoolPolicy::Threads)
          .add(&VizPie::input, opt("input").short_name('i').path().required().help(kInput))
          .add(&VizPie::fit, opt("fit").path().help(
                                 "Fit result JSON (from `tarvelin fit`). If omitted, uses prefit (init) parameters"))));
  // Draws an existing artifact, so it has no thread options and needs an output path instead of
  // falling back to stdout. Parsing takes the kinds from viz_kind_list, but the long help spells
  // out the number 18 and the names by hand: a new VizKind member means editing this text too. The
  // kinds go beyond the sibling subcommands, with contour and yields among those that have none
  // here.
  subs.push_back(
      Cmd<VizRender>("render", "Render a single viz artifact of any of the 18 kinds directly to PNG/SVG/PDF",
                     "Render a single viz artifact of any of the 18 kinds directly to PNG/SVG/PDF\n\nThe kinds: "
                     "pulls, corr, ranking, profile, cls, distributions, gammas, separation, summary, uncertainty, "
                     "significance, contour, pie, yields, unfolding, response-matrix, morphing, injection. The "
                     "output file's extension names the format: .svg, .png or .pdf.")
          .runs<&commands::cmd_viz_render>()
          .add(&VizRender::kind, opt("kind").choice(viz_kind_list()).required().help("Artifact kind to render"))
          .add(&VizRender::input, opt("input").short_name('i').path().required().help(
                                      "Input artifact JSON (e.g. pulls.json / corr.json / ranking.json)"))
          .add(&VizRender::output,
               opt("output").short_name('o').path().required().help("Output image/document path (.png/.svg/.pdf)"))
          .add(&VizRender::python, opt("python").path().help(kPython))
          .add(&VizRender::title, opt("title").text().help("Optional title override"))
          .add(&VizRender::dpi, opt("dpi").u32().help("Output DPI (applies to raster formats like PNG)"))
          .add(&VizRender::corr_include,
               opt("corr-include").text().help("Correlation-only: regex include filter for parameter names"))
          .add(&VizRender::corr_exclude,
               opt("corr-exclude").text().help("Correlation-only: regex exclude filter for parameter names"))
          .add(&VizRender::corr_top_n,
               opt("corr-top-n").unsigned_().help("Correlation-only: keep top-N parameters by max |corr|"))
          .add(&VizRender::config,
               opt("config").path().help(
                   "VizConfig YAML file for native renderer (themes, colors, experiment label, etc.)"))
          .add(&VizRender::use_python,
               opt("use-python")
                   .flag()
                   .def("false")
                   .help("Hand the artifact to the Python module tarvelin.viz_render (in the --python interpreter); the "
                         "bundled module draws it with this program's built-in renderer, without --title, "
                         "--config or the correlation filters"))
          .done());
  // Returning the by-value parameter moves it out, so the filled subcommand vector is handed over
  // without copying.
  return group;
}

}  // namespace qx::cli::grammar
