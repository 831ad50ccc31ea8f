// Grammar of the binned fit command.
#include "cli/commands/binned.hpp"
#include "cli/grammar/builder.hpp"
#include "cli/grammar/families.hpp"
#include "cli/grammar/fit_records.hpp"

namespace qx::cli::grammar {

using namespace qx::cli::args;

// Each add ties a member of Fit to one option, and the option's kind has to suit the member's
// type: unsigned_ goes with std::uint64_t, flag with bool, and a repeatable text with a vector of
// strings. The only required option, input, is also the only path member that is not optional. A
// new option needs a field in Fit and an add here, at the same position in both.
CommandSpec build_fit_command() {
  // The calls before the first add describe the command as a whole; the rest describe its options.
  // Where help has two arguments, the second is a longer text that opens with the first, so a
  // change of wording has to be made in both. The region lists split on commas as well as
  // repeating: "--fit-regions A,B --fit-regions C" names three regions. The gpu option is plain
  // text with no list of choices, so the values "cuda" and "metal" appear here only in the help
  // and have to be kept in step with the command by hand.
  return Cmd<Fit>("fit", "Perform MLE fit")
      .runs<&commands::cmd_fit>()
      .writes_bundle()
      .gpu(GpuPolicy::AutoListed)
      .pool(PoolPolicy::ThreadsAndParity)
      .add(&Fit::input,
           opt("input").short_name('i').path().required().help("Input workspace (pyhf/HS3/simplified-likelihood JSON)"))
      .add(&Fit::output,
           opt("output").short_name('o').path().help("Output file for results (pretty JSON). Defaults to stdout"))
      .add(&Fit::json_metrics,
           opt("json-metrics")
               .path()
               .help("Also write a standardized metrics JSON (schema `tarvelin_metrics_v0`) for experiment tracking",
                     "Also write a standardized metrics JSON (schema `tarvelin_metrics_v0`) for experiment "
                     "tracking.\n\nPass `-` to write to stdout."))
      .add(&Fit::threads,
           opt("threads").unsigned_().def("1").help("Threads (0 = auto). Use 1 for deterministic parity"))
      .add(&Fit::gpu, opt("gpu").text().help(
                          "Use GPU for NLL+gradient. Values: \"cuda\" (NVIDIA, f64) or \"metal\" (Apple Silicon, f32)"))
      .add(&Fit::parity, opt("parity").flag().help("Parity mode: Kahan summation, single-thread, deterministic. For "
                                                   "bit-exact validation against pyhf NumPy backend"))
      .add(&Fit::fit_regions, opt("fit-regions")
                                  .text()
                                  .repeatable()
                                  .delimiter(',')
                                  .values(0, -1)
                                  .help("Regions/channels included in the fit likelihood (comma-separated)",
                                        "Regions/channels included in the fit likelihood (comma-separated).\n\nIf "
                                        "provided, only these regions contribute to the main Poisson likelihood. "
                                        "Mutually exclusive with regions listed in `--validation-regions`."))
      .add(&Fit::validation_regions,
           opt("validation-regions")
               .text()
               .repeatable()
               .delimiter(',')
               .values(0, -1)
               .help("Regions/channels excluded from the fit likelihood (comma-separated)",
                     "Regions/channels excluded from the fit likelihood (comma-separated).\n\nIntended for validation "
                     "regions (VR) that should not constrain the fit."))
      .add(&Fit::asimov,
           opt("asimov").flag().help("Fit the Asimov dataset instead of observed data (blind fit)",
                                     "Fit the Asimov dataset instead of observed data (blind fit).\n\nGenerates the "
                                     "expected (Asimov) main data at the nominal parameter point and replaces the "
                                     "observed data before fitting. Comparable to TRExFitter `FitBlind`."));
}

}  // namespace qx::cli::grammar
