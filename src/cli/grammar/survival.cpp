// Grammar of the `survival` group: its six subcommands in their order, every
// option with its default and help text.
#include "cli/commands/survival.hpp"
#include "cli/grammar/builder.hpp"
#include "cli/grammar/families.hpp"
#include "cli/grammar/survival_records.hpp"

namespace qx::cli::grammar {

using namespace qx::cli::args;

namespace {

// Builds the table entries of the survival commands and appends them to a group entry supplied by
// the caller. Each entry ties a record type to its handler, and shared helpers supply the input
// and output options so that their names, short forms and kinds stay the same across the group.
// The three interval-censored fits differ only in record, handler and texts, so one template makes
// them all. Each command declares that it writes a bundle.
constexpr const char* kOutputResults = "Output file for results (pretty JSON). Defaults to stdout";
constexpr const char* kSurvivalOutput = "Output file (pretty JSON). Defaults to stdout";
constexpr const char* kIntervalInputShort =
    "Input JSON: {\"time_lower\": [...], \"time_upper\": [...], \"censor_type\": [...]}";

// Returns the option by value, so no reference to the temporary that starts the chain leaves the
// function; std::move avoids a copy if the chain ends in a reference.
Opt survival_input(const char* help) { return std::move(opt("input").short_name('i').path().required().help(help)); }
Opt survival_output(const char* help) { return std::move(opt("output").short_name('o').path().help(help)); }

// The two options of an interval-censored fit.
template <class R, auto Handler>
CommandSpec interval_fit(const char* name, const char* about, const char* input_help) {
  // R must have fields named input and output. The `template` keyword below is needed because
  // Cmd<R> depends on R: without it, the `<` after `runs` would be read as less-than.
  return Cmd<R>(name, about)
      .template runs<Handler>()
      .writes_bundle()
      .add(&R::input, survival_input(input_help))
      .add(&R::output, survival_output(kSurvivalOutput));
}

}  // namespace

CommandSpec build_survival_commands(CommandSpec group) {
  // The switches are negative, so leaving them out keeps robust errors, the cluster correction and
  // the baseline output. The correction named in the help is G/(G-1): 5 clusters give a factor of
  // 1.25. The default "efron" has to be a member of the ties list.
  group.subcommands.push_back(
      Cmd<SurvivalCoxPhFit>(
          "cox-ph-fit", "Cox proportional hazards (partial likelihood) fit (with optional robust/cluster-robust SE)")
          .runs<&commands::cmd_survival_cox_ph_fit>()
          .writes_bundle()
          .add(&SurvivalCoxPhFit::input, survival_input("Input JSON file (see docs/tutorials/phase-9-survival.md)"))
          .add(&SurvivalCoxPhFit::output, survival_output(kOutputResults))
          .add(&SurvivalCoxPhFit::ties,
               opt("ties").choice_text(survival_ties_list()).def("efron").help("Ties approximation: breslow or efron"))
          .add(&SurvivalCoxPhFit::no_robust, opt("no-robust").flag().help("Disable robust (sandwich) standard errors"))
          .add(&SurvivalCoxPhFit::no_cluster_correction,
               opt("no-cluster-correction")
                   .flag()
                   .help("Disable small-sample correction for clustered robust covariance (G/(G-1))"))
          .add(&SurvivalCoxPhFit::no_baseline,
               opt("no-baseline").flag().help("Disable baseline cumulative hazard output (Breslow/Efron increments)")));
  group.subcommands.push_back(
      Cmd<SurvivalKm>("km", "Kaplan-Meier survival estimate (non-parametric)")
          .runs<&commands::cmd_survival_km>()
          .writes_bundle()
          .add(&SurvivalKm::input, survival_input("Input JSON file with \"times\" and \"events\" arrays"))
          .add(&SurvivalKm::output, survival_output(kOutputResults))
          .add(&SurvivalKm::conf_level,
               opt("conf-level").f64().def("0.95").help("Confidence level for pointwise CIs (log-log transform)")));
  group.subcommands.push_back(
      Cmd<SurvivalLogRankTest>("log-rank-test", "Log-rank (Mantel-Cox) test comparing survival across groups")
          .runs<&commands::cmd_survival_log_rank>()
          .writes_bundle()
          .add(&SurvivalLogRankTest::input,
               survival_input("Input JSON file with \"times\", \"events\", and \"groups\" arrays"))
          .add(&SurvivalLogRankTest::output, survival_output(kOutputResults)));
  // This help text spells out the accepted censor_type words, while the next two fits share the
  // shorter text; all three name the same arrays.
  group.subcommands.push_back(interval_fit<SurvivalIntervalWeibullFit, &commands::cmd_survival_interval_weibull_fit>(
      "interval-weibull-fit", "Interval-censored Weibull fit",
      "Input JSON: {\"time_lower\": [...], \"time_upper\": [...], \"censor_type\": "
      "[\"exact\",\"right\",\"left\",\"interval\",...]}"));
  group.subcommands.push_back(
      interval_fit<SurvivalIntervalLognormalFit, &commands::cmd_survival_interval_lognormal_fit>(
          "interval-lognormal-fit", "Interval-censored LogNormal fit", kIntervalInputShort));
  group.subcommands.push_back(
      interval_fit<SurvivalIntervalExponentialFit, &commands::cmd_survival_interval_exponential_fit>(
          "interval-exponential-fit", "Interval-censored Exponential fit", kIntervalInputShort));
  return group;
}

}  // namespace qx::cli::grammar
