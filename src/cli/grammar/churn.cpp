// Grammar of the `churn` group: its ten subcommands in their order, every
// option with its default and help text.
#include "cli/commands/churn.hpp"
#include "cli/grammar/builder.hpp"
#include "cli/grammar/churn_records.hpp"
#include "cli/grammar/families.hpp"
#include "cli/support/count_caps.hpp"

namespace qx::cli::grammar {

using namespace qx::cli::args;

namespace {

// Shared by the commands that fit covariates, risk-model and bootstrap-hr, so both describe the
// same input.
constexpr const char* kInputDataset =
    "Input JSON file (output of generate-data, or custom with times/events/covariates/names)";
constexpr const char* kInputGenerated = "Input JSON file (output of generate-data or ingest)";
constexpr const char* kOutputPretty = "Output file (pretty JSON). Defaults to stdout";
constexpr const char* kOutputJson = "Output file (JSON). Defaults to stdout";
constexpr const char* kOutDir = "Output directory for artifacts (JSON + CSV)";
constexpr const char* kTrim = "Propensity score trimming threshold";

// The name "input" is in none of the role lists, so path() makes it a file read. Being required,
// its absence ends extraction with an error. The setters return an lvalue reference, and std::move
// turns the result into a move instead of a copy.
Opt input(const char* help) { return std::move(opt("input").short_name('i').path().required().help(help)); }
// Gets the writing role from its name alone. With neither required() nor def(), the bound field
// stays empty when the option is omitted, which is the stdout case in the help texts.
Opt output(const char* help) { return std::move(opt("output").short_name('o').path().help(help)); }
// path() already gives "out-dir" the written-into role; writes_into is still needed to record the
// file names, which are compared with the command's inputs before the run. The names are copied,
// so the span need not outlive the call.
Opt out_dir(const char* help, std::span<const std::string_view> files) {
  return std::move(opt("out-dir").path().writes_into(files).help(help));
}

}  // namespace

// Takes the group by value, appends to whatever subcommands it already has and hands it back. Each
// Cmd chain works on a temporary that converts to a CommandSpec by moving, and the record type
// given to Cmd selects the extractor, so every add() must name a field of that same record.
CommandSpec build_churn_commands(CommandSpec group) {
  // The one subcommand here without an input file. The customer cap and the 0.0–1.0 range appear
  // only in help text; no setter in this chain limits the values. The fixed default seed means
  // that runs without --seed all use 42.
  group.subcommands.push_back(
      Cmd<ChurnGenerateData>("generate-data", "Generate a synthetic SaaS churn dataset (deterministic, seeded)")
          .runs<&commands::cmd_churn_generate_data>()
          .writes_bundle()
          .add(&ChurnGenerateData::n_customers,
               opt("n-customers")
                   .unsigned_()
                   .def("2000")
                   .help("Number of customers", support::capped_help("Number of customers", support::kMaxCustomers)))
          .add(&ChurnGenerateData::n_cohorts, opt("n-cohorts").unsigned_().def("6").help("Number of signup cohorts"))
          .add(&ChurnGenerateData::max_time, opt("max-time").f64().def("24").help("Max observation window (months)"))
          .add(&ChurnGenerateData::treatment_fraction,
               opt("treatment-fraction").f64().def("0.3").help("Treatment fraction (0.0–1.0)"))
          .add(&ChurnGenerateData::seed, opt("seed").u64().def("42").help("Random seed"))
          .add(&ChurnGenerateData::output, output(kOutputPretty)));
  // Spells out its own input help because it needs groups, where the shared text speaks of
  // covariates.
  group.subcommands.push_back(
      Cmd<ChurnRetention>("retention", "Cohort retention analysis: stratified KM + log-rank test")
          .runs<&commands::cmd_churn_retention>()
          .writes_bundle()
          .add(&ChurnRetention::input,
               input("Input JSON file (output of generate-data, or custom with times/events/groups)"))
          .add(&ChurnRetention::conf_level, opt("conf-level").f64().def("0.95").help("Confidence level for KM CIs"))
          .add(&ChurnRetention::output, output(kOutputPretty)));
  group.subcommands.push_back(
      Cmd<ChurnRiskModel>("risk-model", "Cox PH churn risk model: hazard ratios + CIs")
          .runs<&commands::cmd_churn_risk_model>()
          .writes_bundle()
          .add(&ChurnRiskModel::input, input(kInputDataset))
          .add(&ChurnRiskModel::conf_level, opt("conf-level").f64().def("0.95").help("Confidence level for HR CIs"))
          .add(&ChurnRiskModel::output, output(kOutputPretty)));
  // The choice list must be the very object that choice_list_of returns for the field's enum,
  // since extraction compares addresses. The chosen index is then cast to the enum, so the order
  // of the list has to match the enumerators. The long help replaces the short one rather than
  // extending it, which is why it repeats the first sentence. In auto mode, 150 rows give 150
  // jackknife fits and 5000 rows give 200.
  group.subcommands.push_back(
      Cmd<ChurnBootstrapHr>("bootstrap-hr",
                            "Bootstrap hazard ratios (Cox PH refits run in parallel on the thread pool)")
          .runs<&commands::cmd_churn_bootstrap_hr>()
          .writes_bundle()
          .add(&ChurnBootstrapHr::input, input(kInputDataset))
          .add(&ChurnBootstrapHr::n_bootstrap,
               opt("n-bootstrap")
                   .unsigned_()
                   .def("1000")
                   .help("Number of bootstrap resamples",
                         support::capped_help("Number of bootstrap resamples", support::kMaxBootstrap)))
          .add(&ChurnBootstrapHr::seed, opt("seed").u64().def("42").help("Random seed"))
          .add(&ChurnBootstrapHr::conf_level,
               opt("conf-level").f64().def("0.95").help("Confidence level for bootstrap CIs"))
          .add(&ChurnBootstrapHr::ci_method,
               opt("ci-method").choice(churn_ci_method_list()).def("percentile").help("Confidence interval method"))
          .add(&ChurnBootstrapHr::n_jackknife,
               opt("n-jackknife")
                   .unsigned_()
                   .def("200")
                   .help("Number of leave-one-out jackknife fits used for BCa acceleration",
                         "Number of leave-one-out jackknife fits used for BCa acceleration.\n\nUsed only when "
                         "`--ci-method bca`. `0` enables auto mode (`min(n, 200)`). When this is fewer than the rows, every "
                         "row is still left out once, by one Newton step from the fit on all rows instead of a "
                         "full refit."))
          .add(&ChurnBootstrapHr::output, output(kOutputPretty)));
  // The default horizon of 12 months lies inside the 24-month window that generate-data uses by
  // default.
  group.subcommands.push_back(
      Cmd<ChurnUplift>("uplift", "Causal uplift: AIPW estimate of intervention impact on churn")
          .runs<&commands::cmd_churn_uplift>()
          .writes_bundle()
          .add(&ChurnUplift::input,
               input("Input JSON file (output of generate-data, or custom with times/events/treated/covariates)"))
          .add(&ChurnUplift::horizon, opt("horizon").f64().def("12").help("Evaluation horizon (months)"))
          .add(&ChurnUplift::output, output(kOutputPretty)));
  // The mapping is built by hand because the input helper fixes both the long name and the letter.
  // Its name is in no role list either, so it is a file read, and both files are required.
  group.subcommands.push_back(
      Cmd<ChurnIngest>("ingest", "Ingest real customer data from Parquet or CSV into churn analysis JSON")
          .runs<&commands::cmd_churn_ingest>()
          .writes_bundle()
          .add(&ChurnIngest::input, input("Input file (Parquet or CSV)"))
          .add(&ChurnIngest::mapping,
               std::move(opt("mapping").short_name('m').path().required().help("Column mapping YAML file")))
          .add(&ChurnIngest::output, output("Output file (churn JSON). Defaults to stdout")));
  // The periods stay one string, since no delimiter is set, and the handler receives the text
  // unsplit. The help repeats the default list, so a change to one must be made in the other. Both
  // --out-dir and --output can be given, as nothing here declares a conflict.
  group.subcommands.push_back(
      Cmd<ChurnCohortMatrix>("cohort-matrix",
                             "Cohort retention matrix: life-table per cohort with period retention rates")
          .runs<&commands::cmd_churn_cohort_matrix>()
          .writes_bundle()
          .add(&ChurnCohortMatrix::input, input(kInputGenerated))
          .add(&ChurnCohortMatrix::periods,
               opt("periods")
                   .text()
                   .def("1,2,3,6,9,12,18,24")
                   .help(
                       "Period boundaries (comma-separated, e.g. \"1,3,6,12,24\"). Defaults to \"1,2,3,6,9,12,18,24\""))
          .add(&ChurnCohortMatrix::out_dir,
               out_dir("Output directory for artifacts (JSON + CSV). Defaults to stdout JSON only",
                       commands::kCohortMatrixFiles))
          .add(&ChurnCohortMatrix::output, output(kOutputJson)));
  // Unlike --ci-method, the correction is bound as text, so the grammar does not hold it to the
  // three names in the help; the handler gets the word as typed. The default has to be spelled the
  // way the handler expects it, with underscores.
  group.subcommands.push_back(
      Cmd<ChurnCompare>("compare", "Segment comparison report: pairwise log-rank + effect sizes + MCP")
          .runs<&commands::cmd_churn_compare>()
          .writes_bundle()
          .add(&ChurnCompare::input, input(kInputGenerated))
          .add(&ChurnCompare::correction,
               opt("correction")
                   .text()
                   .def("benjamini_hochberg")
                   .help("Multiple comparisons correction: bonferroni, benjamini_hochberg, none"))
          .add(&ChurnCompare::alpha, opt("alpha").f64().def("0.05").help("Significance level"))
          .add(&ChurnCompare::conf_level, opt("conf-level").f64().def("0.95").help("Confidence level for KM CIs"))
          .add(&ChurnCompare::out_dir, out_dir(kOutDir, commands::kCompareFiles))
          .add(&ChurnCompare::output, output(kOutputJson)));
  // The evaluation horizons are also passed on as one string, while --horizon is a single number.
  // By default the last evaluation point, 12, equals the integration horizon. When the command
  // starts writing another file into its directory, kUpliftSurvivalFiles must gain that name, or
  // the file is left out of the comparison with the inputs.
  group.subcommands.push_back(
      Cmd<ChurnUpliftSurvival>("uplift-survival", "Survival-native causal uplift: RMST, IPW-weighted KM, ΔS(t)")
          .runs<&commands::cmd_churn_uplift_survival>()
          .writes_bundle()
          .add(&ChurnUpliftSurvival::input, input(kInputGenerated))
          .add(&ChurnUpliftSurvival::horizon,
               opt("horizon").f64().def("12.0").help("RMST integration horizon (months)"))
          .add(&ChurnUpliftSurvival::eval_horizons,
               opt("eval-horizons")
                   .text()
                   .def("1,3,6,12")
                   .help("Evaluation horizons for ΔS(t), comma-separated (e.g. \"3,6,12,24\")"))
          .add(&ChurnUpliftSurvival::trim, opt("trim").f64().def("0.01").help(kTrim))
          .add(&ChurnUpliftSurvival::out_dir, out_dir(kOutDir, commands::kUpliftSurvivalFiles))
          .add(&ChurnUpliftSurvival::output, output(kOutputJson)));
  // --covariate-names has neither a default nor required(), so its field must be of a type that
  // accepts no value; a plain string would make extraction throw. The trim default of 0.01 and its
  // help text are the same as in uplift-survival, but only the text is shared, so the two defaults
  // have to be changed separately.
  group.subcommands.push_back(
      Cmd<ChurnDiagnostics>("diagnostics", "Diagnostics / guardrails: overlap, balance, censoring, trust gate")
          .runs<&commands::cmd_churn_diagnostics>()
          .writes_bundle()
          .add(&ChurnDiagnostics::input, input(kInputGenerated))
          .add(&ChurnDiagnostics::trim, opt("trim").f64().def("0.01").help(kTrim))
          .add(&ChurnDiagnostics::covariate_names,
               opt("covariate-names").text().help("Covariate names (comma-separated). Optional"))
          .add(&ChurnDiagnostics::out_dir, out_dir(kOutDir, commands::kDiagnosticsFiles))
          .add(&ChurnDiagnostics::output, output(kOutputJson)));
  // Returning the by-value parameter moves it, so the subcommand list is not copied.
  return group;
}

}  // namespace qx::cli::grammar
