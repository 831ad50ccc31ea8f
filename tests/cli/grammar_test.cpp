// The grammar through the parser and the extraction: records with their
// defaults, list options in their three forms, globals at every level, and
// the command-line errors with their exact first lines.
#include <gtest/gtest.h>

#include <cmath>

#include "cli/grammar/builder.hpp"
#include "parse_helpers.hpp"

namespace qx::cli {
namespace {

using testing::parse;
using testing::record;
using V = std::vector<std::string>;

// The first record pins what an omitted option becomes: an empty optional, false, an empty list or
// the declared default. The second overrides some of them through the long forms.
TEST(Grammar, FitRecordDefaultsAndShortForms) {
  const auto a = record<args::Fit>({"fit", "-i", "ws.json"});
  EXPECT_EQ(a.input, "ws.json");
  EXPECT_FALSE(a.output);
  EXPECT_FALSE(a.json_metrics);
  EXPECT_EQ(a.threads, 1u);
  EXPECT_FALSE(a.gpu);
  EXPECT_FALSE(a.parity);
  EXPECT_TRUE(a.fit_regions.empty());
  EXPECT_TRUE(a.validation_regions.empty());
  EXPECT_FALSE(a.asimov);

  // A leading plus is accepted for an unsigned value, and the 0 it gives differs from the default
  // of 1, so the test shows that the option was really read.
  const auto b = record<args::Fit>({"fit", "--input=ws.json", "--output", "r.json", "--threads", "+0", "--parity"});
  EXPECT_EQ(b.input, "ws.json");
  EXPECT_EQ(b.output.value(), "r.json");
  EXPECT_EQ(b.threads, 0u);
  EXPECT_TRUE(b.parity);
  // A short option takes its value attached. With `-o=r.json` the equals sign is a separator and
  // does not become part of the path.
  EXPECT_EQ(record<args::Fit>({"fit", "-iws.json", "-o=r.json"}).output.value(), "r.json");
}

TEST(Grammar, CommaListsWithZeroOrMoreWords) {
  // A repeated list option appends to the earlier values instead of replacing them, and each word
  // is split at its commas.
  auto a = record<args::Fit>({"fit", "-i", "w", "--fit-regions", "SR,CR", "--fit-regions", "VR2"});
  EXPECT_EQ(a.fit_regions, (V{"SR", "CR", "VR2"}));
  // The list may be given no words at all. The next word is a known flag, so it ends the list and
  // is still parsed as `--asimov`.
  a = record<args::Fit>({"fit", "-i", "w", "--fit-regions", "--asimov"});
  EXPECT_TRUE(a.fit_regions.empty());
  EXPECT_TRUE(a.asimov);
  a = record<args::Fit>({"fit", "-i", "w", "--fit-regions", "a,,b,", "--validation-regions", "a"});
  // Empty pieces are kept, the one after the trailing comma included: `a,,b,` gives four entries,
  // not two.
  EXPECT_EQ(a.fit_regions, (V{"a", "", "b", ""}));
  EXPECT_EQ(a.validation_regions, (V{"a"}));
  // One occurrence takes several words, each split at commas. `--render` ends the first list, and
  // the second `--blind-regions` goes on where it stopped: SR1, then SR2 and SR3, then CR1.
  const auto r = record<args::Report>({"report", "-i", "w", "--histfactory-xml", "c.xml", "--out-dir", "o",
                                       "--blind-regions", "SR1", "SR2,SR3", "--render", "--blind-regions", "CR1"});
  EXPECT_EQ(r.blind_regions, (V{"SR1", "SR2", "SR3", "CR1"}));
  EXPECT_TRUE(r.render);
  EXPECT_TRUE(record<args::Report>({"report", "-i", "w", "--histfactory-xml", "c", "--out-dir", "o", "--blind-regions"})
                  .blind_regions.empty());
}

TEST(Grammar, SeedListsInAllForms) {
  // Commas, separate words and repeated options must all give the same list, in the order typed.
  for (const V& tail : {V{"--seeds", "1,2,3"}, V{"--seeds", "1", "2", "3"}, V{"--seeds", "1,2", "--seeds", "3"}}) {
    // The local `args` does not hide the namespace of that name: before `::` the language looks up
    // only namespaces, types and templates that name types.
    V args{"combine-measurements-calibrate-study", "-i", "spec.json"};
    args.insert(args.end(), tail.begin(), tail.end());
    EXPECT_EQ(record<args::CombineMeasurementsCalibrateStudy>(args).seeds, (std::vector<std::uint64_t>{1, 2, 3}));
  }
  const auto c = record<args::CombineMeasurementsCalibrationCampaign>(
      {"combine-measurements-calibration-campaign", "-i", "s", "--scenarios", "x", "--seeds", "7,7"});
  // Repeated seeds are kept as typed; the grammar does not remove duplicates.
  EXPECT_EQ(c.seeds, (std::vector<std::uint64_t>{7, 7}));
  EXPECT_EQ(c.n_toys, 128u);
  EXPECT_EQ(c.solver, CombinationSolver::Auto);
  EXPECT_EQ(c.ci_level, 0.68);
  EXPECT_EQ(c.threads, 1u);
}

TEST(Grammar, UnbinnedFitToysRecord) {
  // With only the config given, optional settings stay unset and lists stay empty. Threads default
  // to 0 here, while `fit` defaults to 1, so the defaults belong to each command.
  const auto d = record<args::UnbinnedFitToys>({"unbinned-fit-toys", "--config", "s.yaml"});
  EXPECT_EQ(d.n_toys, 100u);
  EXPECT_EQ(d.seed, 42u);
  EXPECT_EQ(d.gen_point, ToyGenPoint::Init);
  EXPECT_TRUE(d.set.empty());
  EXPECT_EQ(d.threads, 0u);
  EXPECT_FALSE(d.gpu_sample_toys || d.gpu_native || d.require_all_converged);
  EXPECT_TRUE(d.gpu_devices.empty() && d.poi_pull_std_range.empty());
  EXPECT_FALSE(d.shard || d.max_abs_poi_pull_mean || d.summary_ci_method || d.gpu_shards);
  EXPECT_EQ(d.summary_ci_level, 0.68);
  EXPECT_EQ(d.summary_ci_bootstrap, 1000u);

  // Mixes the value shapes in one command line: a repeated pair, a comma list that is also
  // repeated, an option of exactly two words, and a negative number attached with an equals sign.
  const auto a = record<args::UnbinnedFitToys>({"unbinned-fit-toys",
                                                "--config",
                                                "s",
                                                "--gen",
                                                "mle",
                                                "--set",
                                                "mu=1.0",
                                                "--set",
                                                " alpha_lumi = 0.0 ",
                                                "--gpu-devices",
                                                "0,1",
                                                "--gpu-devices",
                                                "3",
                                                "--shard",
                                                "3/4",
                                                "--poi-pull-std-range",
                                                "0.8",
                                                "1.2",
                                                "--max-abs-poi-pull-mean=-1",
                                                "--summary-ci-method",
                                                "bca",
                                                "--seed",
                                                "18446744073709551615"});
  EXPECT_EQ(a.gen_point, ToyGenPoint::Mle);
  // The spaces around the name and around the number are trimmed, so ` alpha_lumi = 0.0 ` gives
  // the name `alpha_lumi` and the value 0.
  EXPECT_EQ(a.set, (std::vector<NameValue>{{"mu", 1.0}, {"alpha_lumi", 0.0}}));
  EXPECT_EQ(a.gpu_devices, (std::vector<std::uint64_t>{0, 1, 3}));
  // The shard index counts from zero, so 3 is the highest one with a total of 4; `4/4` is refused
  // in the error cases below.
  EXPECT_EQ(a.shard.value(), (Shard{3, 4}));
  // The two bounds are two separate words of one occurrence. A single word `0.8,1.2` is not split
  // and counts as one value.
  EXPECT_EQ(a.poi_pull_std_range, (std::vector<double>{0.8, 1.2}));
  EXPECT_EQ(a.max_abs_poi_pull_mean.value(), -1.0);
  EXPECT_EQ(a.summary_ci_method.value(), BootstrapCiMethod::Bca);
  // This is 2^64-1, the largest value a 64-bit unsigned integer holds. The error cases try the
  // next number, for `--threads`, and expect a refusal.
  EXPECT_EQ(a.seed, 18446744073709551615ull);
}

// Checks defaults and value shapes of commands that the tests above leave out, so a changed
// default in the table fails here instead of silently changing a run.
TEST(Grammar, DefaultsOfOtherFamilies) {
  const auto u = record<args::UpperLimit>({"upper-limit", "-i", "w"});
  EXPECT_EQ(u.alpha, 0.05);
  EXPECT_FALSE(u.expected || u.scan_start || u.scan_stop || u.scan_points || u.hi);
  EXPECT_EQ(u.lo, 0.0);
  EXPECT_EQ(u.rtol, 0.0001);
  EXPECT_EQ(u.max_iter, 80u);
  // The three scan options are given together because they require one another: leaving out the
  // points, or giving only the points, is an error below.
  const auto u2 = record<args::UpperLimit>(
      {"upper-limit", "-i", "w", "--scan-start", "0", "--scan-stop", "5", "--scan-points", "51", "--hi", "3"});
  EXPECT_EQ(u2.scan_points.value(), 51u);

  const auto m =
      record<args::MassScan>({"mass-scan", "--workspaces-dir", "d", "--labels", "m100,m200", "--labels", "m300"});
  EXPECT_EQ(m.labels, (V{"m100", "m200", "m300"}));
  // The number of scan points has no default here although `scan_stop` has one, so code that reads
  // the record must handle its absence.
  EXPECT_FALSE(m.scan_points.has_value());
  EXPECT_EQ(m.scan_stop, 5.0);
  EXPECT_EQ(m.rtol, 0.0001);
  EXPECT_EQ(m.max_iter, 80u);

  const auto r =
      record<args::Report>({"report", "-i", "w", "--histfactory-xml", "c", "--out-dir", "o", "--show-mc-band"});
  EXPECT_TRUE(r.show_mc_band);
  EXPECT_TRUE(r.show_stat_band);  // declared default "true": no way to turn it off
  EXPECT_FALSE(r.overwrite || r.render || r.deterministic || r.skip_uncertainty || r.include_covariance);
  EXPECT_EQ(r.label_status, "Internal");
  EXPECT_EQ(r.band_hatch, "////");
  EXPECT_FALSE(r.sqrt_s_tev.has_value());

  const auto f = record<args::FaultTreeMc>({"fault-tree-mc", "-c", "t.json"});
  EXPECT_EQ(f.n_scenarios, 10000000u);
  EXPECT_EQ(f.device, "cpu");
  EXPECT_EQ(f.chunk_size, 0u);

  const auto cv = record<args::Convert>({"convert", "-i", "a.root", "--tree", "", "-o", "e.parquet", "--observable",
                                         "mass:100:180", "--observable", "pt:0:500,x"});
  // An empty tree name is a legal value and reaches the record as an empty string, whereas `fit`
  // refuses an empty `--input`.
  EXPECT_EQ(cv.tree, "");
  // This option repeats but does not split at commas: `pt:0:500,x` stays one entry, so an
  // expression may hold a comma.
  EXPECT_EQ(cv.observables, (V{"mass:100:180", "pt:0:500,x"}));

  const auto t = testing::parse({"trex", "import-config", "--config", "c", "--out", "o"})
                     .cli->command.as<args::TrexImportConfig>();
  EXPECT_EQ(t.workspace_out, "tmp/trex_workspace.json");
  EXPECT_EQ(t.threads, 1u);
  const auto s = parse({"config", "schema"}).cli->command.as<args::ConfigSchema>();
  EXPECT_FALSE(s.name);
  // A floating-point option accepts exponent notation; `1e-3` is read as 0.001.
  const auto p =
      parse({"preprocess", "prune", "-i", "w", "--threshold", "1e-3"}).cli->command.as<args::PreprocessPrune>();
  EXPECT_EQ(p.threshold, 0.001);

  const auto sp = record<args::CombineMeasurementsSolverParityScenarioStudy>(
      {"combine-measurements-solver-parity-scenario-study", "-i", "s", "--scenarios", "c"});
  EXPECT_EQ(sp.format, ArtifactFormat::Json);
  // The two sides default to different solvers, so a study run without solver options compares two
  // methods and not one with itself.
  EXPECT_EQ(sp.lhs_solver, CombinationSolver::NumericalPaper);
  EXPECT_EQ(sp.rhs_solver, CombinationSolver::AnalyticPerturbative);

  const auto b = record<args::CombineMeasurementsCalibrationCampaignBrief>(
      {"combine-measurements-calibration-campaign-brief", "-i", "d1.json", "-i", "d1.json", "--label", ""});
  // The same file named twice stays twice in the list, and an empty label is kept as a label.
  // Neither is dropped during parsing.
  EXPECT_EQ(b.input, (std::vector<std::filesystem::path>{"d1.json", "d1.json"}));
  EXPECT_EQ(b.label, (V{""}));

  // Positional inputs may be missing altogether for this command, while `combine` demands at least
  // two and refuses a single one.
  EXPECT_TRUE(record<args::UnbinnedMergeToys>({"unbinned-merge-toys"}).inputs.empty());
  const auto mt = record<args::UnbinnedMergeToys>({"unbinned-merge-toys", "a", "b", "c", "-o", "m.json"});
  EXPECT_EQ(mt.inputs.size(), 3u);
  EXPECT_EQ(mt.output.value(), "m.json");
  EXPECT_EQ(record<args::Combine>({"combine", "a", "b", "--prefix-channels"}).prefix_channels, true);
}

TEST(Grammar, GlobalsStandAnywhere) {
  // A global option is accepted after the options of a nested command, two levels below the root.
  auto p = parse({"survival", "km", "-i", "in.json", "--log-level", "debug"});
  ASSERT_TRUE(p.cli);
  EXPECT_EQ(p.cli->log_level, core::log::Level::Debug);
  // Globals stand both before and after the command here. The level is given as a number, counted
  // from error = 1, so 3 means info.
  p = parse({"--log-level", "3", "fit", "-i", "w", "--interp-defaults", "pyhf", "--bundle", "b"});
  ASSERT_TRUE(p.cli);
  EXPECT_EQ(p.cli->log_level, core::log::Level::Info);
  EXPECT_EQ(p.cli->interp_defaults, InterpDefaults::Pyhf);
  EXPECT_EQ(p.cli->bundle.value(), "b");
  p = parse({"version"});
  ASSERT_TRUE(p.cli);
  // The defaults of the globals are filled in even for a command that takes no options of its own.
  EXPECT_EQ(p.cli->log_level, core::log::Level::Warn);
  EXPECT_EQ(p.cli->interp_defaults, InterpDefaults::Root);
  EXPECT_FALSE(p.cli->bundle);
  EXPECT_TRUE(p.cli->command.holds<args::Version>());
}

// One refused command line. The expected text is compared as a prefix, so a case may stop before
// parts that are long or likely to change, such as the usage line.
struct ErrorCase {
  V args;
  std::string first_lines;  // the start of the error text
};

// Each case must be refused by the parser itself, before any command runs. The wording, the exit
// code and the output stream are part of the contract, so a reworded message needs its case
// changed too.
TEST(Grammar, CommandLineErrors) {
  // Near-identical cases mark the borders. `--threads -1` takes the word as a value and then finds
  // it invalid, while `-x` is not taken as a value at all. A `\xFF` byte is refused for the text
  // option `--tree` but not for the path given to `-i`, where the error reported is the one about
  // `--max-events`. In an echoed value the bad byte is shown as the replacement character, EF BF
  // BD in UTF-8.
  const ErrorCase cases[] = {
      {{"fit"}, "error: the following required arguments were not provided:\n  --input <INPUT>\n\nUsage: tarvelin fit"},
      {{"fit", "-i", "a", "-i", "b"}, "error: the argument '--input <INPUT>' cannot be used multiple times\n"},
      {{"fit", "-i", "a", "--parity", "--parity"}, "error: the argument '--parity' cannot be used multiple times\n"},
      {{"fit", "-i", "a", "--parity=true"},
       "error: unexpected value 'true' for '--parity' found; no more were expected\n"},
      {{"hypotest", "-i", "a", "--mu=-0.5", "-0.5"}, "error: unexpected argument '-0.5' found\n"},
      {{"fit", "-i", "a", "--threads", "-1"},
       "error: invalid value '-1' for '--threads <THREADS>': invalid digit found in string\n"},
      {{"fit", "-i", "a", "--threads", "-x"}, "error: a value is required for '--threads <THREADS>' but none was supplied"},
      {{"fit", "ws.json"}, "error: unexpected argument 'ws.json' found\n\n  tip: to read 'ws.json' as the input, use '-i ws.json'\n"},
      {{"fit", "-i", "a", "--threads=-1"},
       "error: invalid value '-1' for '--threads <THREADS>': invalid digit found in string\n"},
      {{"fit", "-i", "a", "--threads", "18446744073709551616"},
       "error: invalid value '18446744073709551616' for '--threads <THREADS>': number too large to fit in target "
       "type\n"},
      {{"hypotest", "-i", "a", "--mu="},
       "error: invalid value '' for '--mu <MU>': cannot parse float from empty string\n"},
      {{"fit", "--bundle=", "-i", "a"}, "error: a value is required for '--bundle <BUNDLE>' but none was supplied\n"},
      {{"fit", "-i", ""}, "error: a value is required for '--input <INPUT>' but none was supplied\n"},
      {{"fit", "-i", "a", "--bundle"}, "error: a value is required for '--bundle <BUNDLE>' but none was supplied\n"},
      {{"--log-level", "off", "version"},
       "error: invalid value 'off' for '--log-level <LOG_LEVEL>': error parsing level: expected one of \"error\", "
       "\"warn\", \"info\", \"debug\", \"trace\", or a number 1-5\n"},
      {{"--interp-defaults", "ROOT", "version"},
       "error: invalid value 'ROOT' for '--interp-defaults <INTERP_DEFAULTS>'\n  [possible values: pyhf, root]\n"},
      {{"unbinned-fit-toys", "--config", "c", "--gen", "MLE"},
       "error: invalid value 'MLE' for '--gen <GEN_POINT>'\n  [possible values: init, mle]\n"},
      {{"combine-measurements", "-i", "s", "--solver", "Auto"},
       "error: invalid value 'Auto' for '--solver <SOLVER>'\n  [possible values: numerical, numerical-paper, "
       "analytic-perturbative, auto]\n"},
      {{"combine-measurements-calibration-campaign-summarize", "-i", "a", "--format", "md"},
       "error: invalid value 'md' for '--format <FORMAT>'\n  [possible values: json, markdown]\n"},
      {{"unbinned-fit-toys", "--config", "c", "--set", "mu"},
       "error: invalid value 'mu' for '--set <NAME=VALUE>': expected NAME=VALUE\n"},
      {{"unbinned-fit-toys", "--config", "c", "--set", "mu=abc"},
       "error: invalid value 'mu=abc' for '--set <NAME=VALUE>': invalid VALUE 'abc': invalid float literal\n"},
      {{"unbinned-fit-toys", "--config", "c", "--shard", "4/4"},
       "error: invalid value '4/4' for '--shard <SHARD>': shard INDEX (4) must be < TOTAL (4)\n"},
      {{"unbinned-fit-toys", "--config", "c", "--gpu-devices", "0", "1"}, "error: unexpected argument '1' found\n"},
      {{"unbinned-fit-toys", "--config", "c", "--gpu-devices", "0,x"},
       "error: invalid value 'x' for '--gpu-devices <GPU_DEVICES>': invalid digit found in string\n"},
      {{"unbinned-fit-toys", "--config", "c", "--poi-pull-std-range", "0.8"},
       "error: 2 values required for '--poi-pull-std-range <LOW> <HIGH>' but 1 was provided\n"},
      {{"unbinned-fit-toys", "--config", "c", "--poi-pull-std-range", "0.8,1.2"},
       "error: 2 values required for '--poi-pull-std-range <LOW> <HIGH>' but 1 was provided\n"},
      {{"combine-measurements-calibrate-study", "-i", "s", "--seeds", "1,,2"},
       "error: invalid value '' for '--seeds <SEEDS>...': cannot parse integer from empty string\n"},
      {{"combine-measurements-calibrate-study", "-i", "s", "--seeds"},
       "error: a value is required for '--seeds <SEEDS>...' but none was supplied\n"},
      {{"combine-measurements-calibrate-study", "-i", "s"},
       "error: the following required arguments were not provided:\n  --seeds <SEEDS>...\n"},
      {{"combine-measurements-calibrate-study", "-i", "s", "--seeds", "1", "--seed", "2"},
       "error: unexpected argument '--seed' found\n\n  tip: a similar argument exists: '--seeds'\n"},
      {{"upper-limit", "-i", "w", "--scan-start", "0", "--scan-stop", "5"},
       "error: the following required arguments were not provided:\n  --scan-points <SCAN_POINTS>\n"},
      {{"upper-limit", "-i", "w", "--scan-points", "3"},
       "error: the following required arguments were not provided:\n  --scan-start <SCAN_START>\n  --scan-stop "
       "<SCAN_STOP>\n"},
      {{"combine", "a.json"}, "error: 2 values required by '[INPUTS]...'; only 1 was provided\n"},
      {{"combine-measurements-calibration-campaign-brief", "--input", "a.json", "b.json"},
       "error: unexpected argument 'b.json' found\n"},
      {{"report", "-i", "w", "--histfactory-xml", "c", "--out-dir", "o", "-o", "x"},
       "error: unexpected argument '-o' found\n"},
      {{"export", "histfactory", "-i", "w", "--out-dir", "o", "-o", "x"}, "error: unexpected argument '-o' found\n"},
      {{"version", "x"}, "error: unexpected argument 'x' found\n"},
      {{"fit", "--version"}, "error: unexpected argument '--version' found\n"},
      {{"fitt"}, "error: unrecognized subcommand 'fitt'\n\n  tip: a similar subcommand exists: 'fit'\n"},
      {{"--log-level", "info"},
       "error: 'tarvelin' requires a subcommand but one was not provided\n  [subcommands: run, "},
      {{"viz", "--log-level", "info"},
       "error: 'tarvelin viz' requires a subcommand but one was not provided\n"
       "  [subcommands: profile, cls, ranking, pulls, gammas, corr, distributions, "
       "separation, summary, pie, render, help]\n"},
      {{"validation-report", "--tide4", "t", "--workspace", "w", "--deterministic=true"},
       "error: unexpected value 'true' for '--deterministic' found; no more were expected\n"},
      {{"help", "nope"}, "error: unrecognized subcommand 'nope'\n"},
      {{"convert", "-i", "a", "-o", "b", "--tree", "\xFF"},
       "error: invalid UTF-8 was detected in one or more arguments\n"},
      {{"unbinned-fit-toys", "--config", "c", "--gen", "m\xFF"},
       "error: invalid value 'm\xEF\xBF\xBD' for '--gen <GEN_POINT>'\n  [possible values: init, mle]\n"},
      {{"convert", "-i", "\xFF", "-o", "b", "--tree", "t", "--max-events", "1x"},
       "error: invalid value '1x' for '--max-events <MAX_EVENTS>': invalid digit found in string\n"},
  };
  for (const auto& c : cases) {
    auto p = parse(c.args);
    // Stops the test here if the line was accepted, since the checks below dereference the exit.
    ASSERT_TRUE(p.exit) << c.args.front();
    EXPECT_EQ(p.exit->exit_code, 2) << c.first_lines;
    EXPECT_TRUE(p.exit->to_stderr) << c.first_lines;
    // `substr` cuts at the end of a shorter text instead of throwing, so a message that is too
    // short shows up as a plain mismatch.
    EXPECT_EQ(p.exit->text.substr(0, c.first_lines.size()), c.first_lines);
    // The prefix leaves the end of the message open; this pins the closing hint and its blank line
    // for all cases.
    EXPECT_TRUE(p.exit->text.ends_with("\n\nFor more information, try '--help'.\n")) << p.exit->text;
  }
}

TEST(Grammar, HelpAndBareGroups) {
  auto p = parse({"fit", "-h"});
  ASSERT_TRUE(p.exit);
  // Help that was asked for is a success and goes to standard output, unlike the same text shown
  // for a bare group below.
  EXPECT_EQ(p.exit->exit_code, 0);
  EXPECT_FALSE(p.exit->to_stderr);
  // The help subcommand shows the long help of the named command.
  EXPECT_EQ(parse({"help", "preprocess", "smooth"}).exit->text, parse({"preprocess", "smooth", "--help"}).exit->text);
  // -h wins over a missing required option, but not over an earlier bad value.
  EXPECT_EQ(parse({"fit", "-h"}).exit->exit_code, 0);
  // Arguments are judged from left to right: `x` fails as a number before `-h` is reached, so the
  // line ends as an error.
  EXPECT_EQ(parse({"fit", "--threads", "x", "-h"}).exit->exit_code, 2);
  // A group named without a subcommand shows its short help but counts as a misuse: the text
  // equals that of `-h`, while the exit code is 2 and the stream is standard error.
  for (const char* group : {"viz", "import", "trex", "preprocess", "export", "simplify", "timeseries", "survival",
                            "churn", "config", "m15"}) {
    auto g = parse({group});
    ASSERT_TRUE(g.exit) << group;
    EXPECT_EQ(g.exit->exit_code, 2) << group;
    EXPECT_TRUE(g.exit->to_stderr) << group;
    EXPECT_EQ(g.exit->text, parse({group, "-h"}).exit->text) << group;
  }
  // An empty command line behaves like a bare group, with the root's short help and exit code 2.
  auto none = parse({});
  EXPECT_EQ(none.exit->exit_code, 2);
  EXPECT_EQ(none.exit->text, parse({"-h"}).exit->text);
  // The version is spelled out here, so this line must change whenever the program's version does.
  EXPECT_EQ(parse({"-V"}).exit->text, "tarvelin 0.10.1\n");
}

// A command line builds the entry of the command it names and no other; the
// root's help lists them all, which builds each under the name it is listed by
// (a builder that made another command would stop the program).
TEST(Grammar, OnlyTheNamedCommandIsBuilt) {
  // Only the top level is compared, so `viz pulls -h` expects `viz` and not the nested command.
  // That case also covers a line that ends in help instead of a run.
  const struct {
    V args;
    std::string built;
  } cases[] = {{{"--log-level", "info", "fit", "--input", "ws.json"}, "fit"},
               {{"viz", "pulls", "-h"}, "viz"},
               {{"version"}, "version"}};
  for (const auto& c : cases) {
    // A new tree for each case: entries are built on demand and stay built, so a shared root would
    // carry over what an earlier case had built. This happens even though the root is const.
    const CommandSpec root = build_root_command();
    (void)parse_command_line(root, c.args, "tarvelin", ParseStyles{});
    // Compares both ways: the named entry must be built, and each of the others must still be
    // unbuilt.
    for (const auto& s : root.subcommands) EXPECT_EQ(s.is_built(), s.name == c.built) << c.built << ": " << s.name;
  }
  const CommandSpec root = build_root_command();
  const std::string help = render_help(CommandPath{"tarvelin", {&root}}, false, Style{});
  for (const auto& c : root.subcommands) {
    EXPECT_TRUE(c.is_built()) << c.name;
    // The two spaces before and the one after pin the whole name in the listing, so `fit` is not
    // found inside `unbinned-fit-toys`.
    EXPECT_NE(help.find("  " + c.name + " "), std::string::npos) << c.name;
  }
}

// Every leaf command of the table names the handler that runs it (a row
// without one would end the process as a defect), and a parsed command
// line carries the entry of the command it chose.
TEST(Grammar, EveryLeafCommandHasAHandler) {
  const CommandSpec root = build_root_command();
  // A work list in place of recursion. The words typed so far travel with each entry, so a failure
  // names the full command and not just its last word.
  std::vector<std::pair<std::string, const CommandSpec*>> pending;
  for (const auto& c : root.subcommands) pending.emplace_back(c.name, &c.resolved());
  while (!pending.empty()) {
    // Copies the pair before it is popped; a reference would dangle after `pop_back`, and the
    // `emplace_back` below may also move the storage.
    const auto [path, spec] = pending.back();
    pending.pop_back();
    // A group must have no handler, because naming it alone shows help and runs nothing. A leaf
    // must have one.
    if (spec->is_group) {
      EXPECT_EQ(spec->actions, nullptr) << path;
      for (const auto& s : spec->subcommands) pending.emplace_back(path + " " + s.name, &s.resolved());
    } else {
      EXPECT_NE(spec->actions, nullptr) << path;
    }
  }
  const auto chosen = parse({"import", "hepdata", "--list"});
  ASSERT_TRUE(chosen.cli.has_value());
  // The entry carried along is that of the leaf, under its own last word, not the group `import`
  // or the joined path.
  EXPECT_EQ(chosen.cli->command.spec().name, "hepdata");
  EXPECT_TRUE(chosen.cli->command.holds<args::ImportHepdata>());
  // Asking for a sibling's record must answer false, which shows that `holds` tells the types
  // apart and does not merely report that some record is present.
  EXPECT_FALSE(chosen.cli->command.holds<args::ImportPatchset>());
}

// A record whose field type disagrees with the declared value kind is a defect
// of the build and stops the process (the entry maps it to exit code 101).
struct Mismatched {
  // A string, while the option bound to it below is declared unsigned.
  std::string count;
};

TEST(Grammar, RecordTypeMismatchIsADefect) {
  // Building the entry does not detect the mismatch; this statement stands outside the throw check
  // and must succeed.
  CommandSpec spec =
      grammar::Cmd<Mismatched>("m", "").add(&Mismatched::count, grammar::opt("count").unsigned_().def("1"));
  Matched m;
  // Puts in by hand a value of the declared kind, a 64-bit unsigned integer, so the entry and the
  // value agree and the field's type is the odd one out.
  m.values["count"].push_back(Value(std::uint64_t{1}));
  // The conflict appears when the record is filled. It is thrown as a logic error and not returned
  // as a command-line error, since no user input could cure it.
  EXPECT_THROW((void)spec.extract(spec, m), std::logic_error);
}

// Feeds hand-made match results straight to the extraction, past the parser that would have
// refused such lines. These failures come back as errors with a message and not as exceptions.
TEST(Grammar, ExtractionErrors) {
  const CommandSpec& root = testing::test_root();
  Matched empty;
  auto r = commands_from_parsed(root, empty);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "a subcommand is required but one was not provided");
  Matched unknown;
  unknown.subcommand = "nope";
  // The nested result exists but is empty, so the complaint is about the unknown name and not
  // about a missing subcommand.
  unknown.sub = std::make_unique<Matched>();
  EXPECT_EQ(commands_from_parsed(root, unknown).error().message, "the subcommand 'nope' wasn't recognized");
  Matched fit;
  // A known command with nothing matched: the first thing found missing is its required input.
  fit.subcommand = "fit";
  fit.sub = std::make_unique<Matched>();
  EXPECT_EQ(commands_from_parsed(root, fit).error().message, "the following required argument was not provided: input");
  Matched no_level;
  // The level has a default when a line is parsed, but the extraction does not supply it: defaults
  // must already be in the match result. The subcommand is missing too, yet the level is reported
  // first.
  EXPECT_EQ(cli_from_parsed(root, no_level).error().message,
            "the following required argument was not provided: log_level");
}

}  // namespace
}  // namespace qx::cli

namespace qx::cli {
namespace {

// Every path option of every leaf command knows what it names (PathRole):
// a file written must be known as one, or the checks before the run would
// not compare it with the inputs. The help text of an option says what it
// is; an option whose help speaks of an output but that is taken as read
// (or the other way round) is a row that forgot its role.
TEST(Grammar, EveryPathOptionHasItsRole) {
  const CommandSpec root = build_root_command();
  std::vector<std::pair<std::string, const CommandSpec*>> pending;
  for (const auto& c : root.subcommands) pending.emplace_back(c.name, &c.resolved());
  // Tells from the opening words of a help text whether the option names an output. A new output
  // option must start with one of these phrases, or the list must be extended with it.
  const auto said_written = [](const std::string& help) {
    for (const char* start : {"Output", "Optional output", "Path to output", "Also emit", "Also write",
                              "Optional machine-readable", "Directory for per-plot"}) {
      // Only the start counts, with exact case, so a help text that mentions an output further on
      // is still taken as describing an input.
      if (help.starts_with(start)) return true;
    }
    return false;
  };
  std::size_t written = 0;
  while (!pending.empty()) {
    // Copies the pair before popping it, since the storage changes below.
    const auto [path, spec] = pending.back();
    pending.pop_back();
    // Nested entries are queued before this entry's own options are checked, so the walk covers
    // groups as well as leaves.
    for (const auto& s : spec->subcommands) pending.emplace_back(path + " " + s.name, &s.resolved());
    for (const OptionSpec& o : spec->options) {
      if (o.kind != ValueKind::Path) continue;
      // Two roles count as writing: the path itself is written, or something is written into it.
      const bool writes = o.role == PathRole::Writes || o.role == PathRole::WritesInto;
      // An equality and not an implication, so it fails both for an output marked as read and for
      // an input marked as written.
      EXPECT_EQ(writes, said_written(o.help)) << path << " " << o.file_label() << ": " << o.help;
      written += writes;
    }
  }
  // Guards against a hollow pass: if no path option were marked as written and no help text said
  // so, the comparisons above would all agree.
  EXPECT_GT(written, 0u);
}

}  // namespace
}  // namespace qx::cli
