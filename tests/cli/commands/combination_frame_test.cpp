// The measurement-combination commands through the built program: the frame
// (standard output and files, the metrics document, bad input, renderer
// refusals) and the labels taken from file names.
#include <regex>
#include <string>
#include <vector>

#include "cli/commands/combination_frame.hpp"
#include "cli/commands/combination_labels.hpp"
#include "core/error.hpp"

#include "combination_test_support.hpp"

namespace {

using namespace qx::cli::testing::combination;
using qx::cli::testing::document_error;

// The metrics document with its clock readings masked.
std::string masked_metrics(std::string text) {
  // The replacement is again a whole number, so the masked text stays a valid document with the
  // same layout; for instance "created_unix_ms": 1234 becomes "created_unix_ms": 0.
  text = std::regex_replace(text, std::regex(R"("created_unix_ms": \d+)"), R"("created_unix_ms": 0)");
  // The class takes in sign, point and exponent, because a short run may print its time as
  // 3.2e-05. A pattern of digits and a point alone would leave the e-05 behind the replacement and
  // spoil the comparison.
  return std::regex_replace(text, std::regex(R"("wall_time_s": [-+.0-9eE]+)"), R"("wall_time_s": 0.0)");
}

// ---- the frame

TEST(CombinationFrame, StandardOutputAndFileTargets) {
  // The test and the program it starts must resolve relative names such as result.json against the
  // same directory, so this has to stand before the first run.
  WorkDir dir;
  const std::string spec = fixture("spec_gvm.json");
  // Only the document, pretty, with one line feed.
  const RunResult plain = ok_run({"combine-measurements", "-i", spec});
  ok_run({"combine-measurements", "-i", spec, "-o", "result.json"});
  // The file ends with the last brace of the document; the closing line feed is added on standard
  // output only.
  EXPECT_EQ(plain.out, slurp("result.json") + "\n");
  // The check parses into ordered_json, which keeps the order of the text. The plain json type
  // sorts its keys while parsing and would hide a wrong order.
  EXPECT_TRUE(text_keys_sorted(plain.out));

  // "-" is standard output for --output as for --json-metrics.
  const RunResult dash = ok_run({"combine-measurements", "-i", spec, "-o", "-", "--json-metrics", "metrics.json"});
  EXPECT_EQ(dash.out, plain.out);
  // A program that took the dash for a path would still succeed and leave a file of that name.
  EXPECT_FALSE(fs::exists("-"));
  const RunResult metrics_out = ok_run({"combine-measurements", "-i", spec, "-o", "r2.json", "--json-metrics", "-"});
  // The result went to r2.json, so standard output must hold the metrics alone: parse throws if a
  // second document or a message is mixed in.
  const json metrics = json::parse(metrics_out.out);
  EXPECT_EQ(metrics["schema_version"], "tarvelin_metrics_v0");
  EXPECT_EQ(metrics["command"], "combine-measurements");

  // Markdown: the renderer's text exactly, on standard output as in a file.
  const RunResult md = ok_run({"combine-measurements-calibration-campaign-summarize", "-i",
                               fixture("campaign_lhs.json"), "--format", "markdown"});
  ok_run({"combine-measurements-calibration-campaign-summarize", "-i", fixture("campaign_lhs.json"), "--format",
          "markdown", "-o", "digest.md"});
  // Unlike the JSON above, Markdown gets no extra line feed on standard output, so the two texts
  // are compared as they are.
  EXPECT_EQ(md.out, slurp("digest.md"));
  // An image extension draws the warning for JSON only; the file is written.
  const RunResult png_json = ok_run(
      {"combine-measurements-calibration-campaign-summarize", "-i", fixture("campaign_lhs.json"), "-o", "d.png"});
  // The warning goes to standard error and is not a failure, since ok_run has already required
  // exit code 0.
  EXPECT_NE(png_json.err.find("output path has image extension .png"), std::string::npos) << png_json.err;
  const RunResult png_md = ok_run({"combine-measurements-calibration-campaign-summarize", "-i",
                                   fixture("campaign_lhs.json"), "--format", "markdown", "-o", "d2.png"});
  EXPECT_EQ(png_md.err, "");
  // The format follows --format and not the extension: d2.png holds the same Markdown bytes as
  // digest.md.
  EXPECT_EQ(slurp("d2.png"), slurp("digest.md"));
}

// Runs several commands with --json-metrics and compares what they report: one full document
// against its golden file, then single fields for different thread counts, for a solver that fell
// back, and for a post-processing command. The first command builds spec.json, which the later
// runs read, so it has to come first.
TEST(CombinationFrame, MetricsDocument) {
  WorkDir dir;
  ok_run({"combine-measurements-build-spec", "--manifest", fixture("tables/manifest.json"), "-o", "spec.json"});
  ok_run({"combine-measurements", "-i", "spec.json", "--ci-level", "0.95", "--json-metrics", "metrics.json"});
  // Masking comes before expect_golden, so a golden file rewritten with TARVELIN_UPDATE_GOLDEN
  // also holds the masked values and does not change with each run. In that mode nothing is
  // compared.
  expect_golden("combine_metrics.json", masked_metrics(slurp("metrics.json")));
  EXPECT_TRUE(text_keys_sorted(slurp("metrics.json")));

  // Run handlers: the --threads value and parity exactly for 1.
  const struct {
    // Text, because it goes straight into the argument list; expected is the number the document
    // must show. A request of 0 is reported as 0, not as the count of threads actually used, and
    // does not count as parity.
    const char* threads;
    int expected;
    bool parity;
  } cases[] = {{"1", 1, true}, {"4", 4, false}, {"0", 0, false}};
  // Each round overwrites m.json, so the file has to be read right after its own run.
  for (const auto& c : cases) {
    ok_run({"combine-measurements", "-i", "spec.json", "--threads", c.threads, "--json-metrics", "m.json"});
    const json m = read_json("m.json");
    EXPECT_EQ(m["threads"], c.expected) << c.threads;
    EXPECT_EQ(m["parity"], c.parity) << c.threads;
    // wall_time_s is the one timing reported; a further entry in this object would fail here.
    EXPECT_EQ(m["timing"].size(), 1u);
    // A clock reading has no fixed value, so only its type and sign are checked; get throws if the
    // entry is not a number.
    EXPECT_GE(m["timing"]["wall_time_s"].get<double>(), 0.0);
  }

  // auto is reported as asked, also when the analytic path refused and the
  // numerical-paper fit ran.
  std::ofstream("wide.json") << two_measurement_toy(0.0, 0.6).dump();
  // An error on error of 0.6 is large enough here to push the analytic path out, while the run
  // itself still succeeds.
  const RunResult fallback = ok_run({"combine-measurements", "-i", "wide.json", "--json-metrics", "m.json"});
  EXPECT_EQ(json::parse(fallback.out)["diagnostics"]["effective_solver"], "numerical-paper");
  // The result names the solver that ran, the metrics document the one requested, so the two
  // differ for this run.
  EXPECT_EQ(read_json("m.json")["metrics"]["solver"], "auto");

  // Post-processing handlers report threads 1 and parity true.
  ok_run({"combine-measurements-calibration-campaign-summarize", "-i", fixture("campaign_lhs.json"), "-o", "d.json",
          "--json-metrics", "m.json"});
  const json post = read_json("m.json");
  EXPECT_EQ(post["threads"], 1);
  EXPECT_EQ(post["parity"], true);
  EXPECT_EQ(post["command"], "combine-measurements-calibration-campaign-summarize");
}

// Each case fails with exit code 1 (2 for command-line errors), the message
// shown, and leaves neither the output nor the metrics file.
// What the campaign reader says of a scenario study's aggregate.
constexpr const char* kNotCampaignAggregate =
    "unknown key `all_perturbative_within_threshold` (expected one of `n_scenarios`, `all_converged`, "
    "`all_calibration_sigma_star_ge_sigma_fraction_ge_0_99`, `max_fit_sigma_ratio_to_baseline`, "
    "`min_fit_sigma_ratio_to_baseline`, `max_calibration_mean_sigma_star_to_sigma_ratio`, "
    "`min_calibration_mean_sigma_star_to_sigma_ratio`, `widest_fit_interval_scenario`, "
    "`highest_calibration_sigma_ratio_scenario`) at line 4 column 39";

// Writes a set of faulty documents, then runs a table of commands on them and on the stored
// fixtures. Each entry pins the exact message, and entries with two faults at once also pin which
// check comes first.
TEST(CombinationFrame, BadInputFailsWithoutWritingAnything) {
  WorkDir dir;
  const std::string spec = fixture("spec_gvm.json");
  std::ofstream("trailing.json") << slurp(spec) << "{}";
  // The digit 1 is the 20th character, hence column 20 in the expected message. The file also
  // serves as the second fault in cases about reading order, where its own error must not appear.
  std::ofstream("bad_type.json") << R"({"schema_version": 1})";
  // With eps left at its default of 0, the only systematic has no error on error, and toy
  // calibration has nothing to work on.
  std::ofstream("closed.json") << two_measurement_toy(0.5).dump();
  // The schema is the right one, so the empty list is the only fault.
  std::ofstream("empty_scenarios.json")
      << R"({"schema_version": "tarvelin_measurement_combination_scenarios_v0", "scenarios": []})";
  // The list is empty here as well, but the expected message is about the schema, so that check
  // has to win.
  std::ofstream("wrong_scenarios.json")
      << R"({"schema_version": "tarvelin_measurement_combination_v0", "scenarios": []})";
  // The byte 0xff cannot occur in UTF-8, so the file is refused on reading, before the JSON in it
  // is looked at.
  std::ofstream("not_utf8.json") << "{\"a\": \"\xff\"}";
  // Writing an empty text still creates the file, so the case meets an empty document and not a
  // missing one.
  std::ofstream("empty.json") << "";
  // Reports whose schema_version names another kind of document.
  const auto relabel = [](const std::string& from, const std::string& old_schema, const std::string& new_schema,
                          const std::string& to) {
    // Only the first match is replaced. The old schema must occur in the fixture: otherwise find
    // returns npos and replace throws std::out_of_range.
    std::string text = slurp(fixture(from));
    text.replace(text.find(old_schema), old_schema.size(), new_schema);
    std::ofstream(to) << text;
  };
  // The body stays a scenario study. Read as a study it passes the parser and fails on its schema;
  // read as a campaign it already fails on the keys of its aggregate.
  relabel("scenario_study_rhs.json", "\"tarvelin_measurement_combination_scenario_study_v0\"",
          "\"tarvelin_measurement_combination_calibration_campaign_v0\"", "relabelled_study.json");
  // The body is a proper campaign, so it gets through the campaign parser and only the schema
  // check can refuse it.
  relabel("campaign_lhs.json", "\"tarvelin_measurement_combination_calibration_campaign_v0\"",
          "\"tarvelin_measurement_combination_scenario_study_v0\"", "relabelled_campaign.json");
  const struct {
    // Given without --output and --json-metrics, which the loop adds, so that every case asks for
    // both files.
    std::vector<std::string> args;
    int exit_code;
    std::string error;  // standard error, or its first line for exit code 2
  } cases[] = {
      {{"combine-measurements", "-i", "absent.json"},
       1,
       "Error: cannot read absent.json: No such file or directory (os error 2)\n"},
      {{"combine-measurements", "-i", "not_utf8.json"},
       1,
       "Error: cannot read not_utf8.json: stream did not contain valid UTF-8\n"},
      {{"combine-measurements", "-i", "trailing.json"},
       1,
       document_error("measurement-combination spec", "trailing.json", "trailing characters at line 17 column 1")},
      {{"combine-measurements", "-i", "bad_type.json"},
       1,
       document_error("measurement-combination spec", "bad_type.json",
                      "invalid type: integer `1`, expected a string at line 1 column 20")},
      {{"combine-measurements", "-i", spec, "--ci-level", "1.5"},
       1,
       "Error: Validation error: ci_level must satisfy 0 < ci_level < 1, got=1.5\n"},
      {{"combine-measurements", "-i", spec, "--ci-level", "0"},
       1,
       "Error: Validation error: ci_level must satisfy 0 < ci_level < 1, got=0\n"},
      {{"combine-measurements", "-i", spec, "--solver", "fast"},
       2,
       "error: invalid value 'fast' for '--solver <SOLVER>'"},
      {{"combine-measurements-calibrate", "-i", spec, "--n-toys", "0"},
       1,
       "Error: Validation error: n_toys must be >= 1\n"},
      {{"combine-measurements-calibrate", "-i", "closed.json", "--solver", "numerical"},
       1,
       "Error: Validation error: toy calibration requires at least one systematic with error_on_error > 0\n"},
      {{"combine-measurements-calibrate-study", "-i", spec, "--seeds", "1,x"},
       2,
       "error: invalid value 'x' for '--seeds <SEEDS>...': invalid digit found in string"},
      // The specification fails before the scenarios file is opened.
      {{"combine-measurements-scenario-study", "-i", "absent.json", "--scenarios", "bad_type.json"},
       1,
       "Error: cannot read absent.json: No such file or directory (os error 2)\n"},
      {{"combine-measurements-scenario-study", "-i", spec, "--scenarios", "absent.json"},
       1,
       "Error: cannot read absent.json: No such file or directory (os error 2)\n"},
      {{"combine-measurements-scenario-study", "-i", spec, "--scenarios", "empty_scenarios.json"},
       1,
       "Error: Validation error: scenario study requires at least one scenario\n"},
      {{"combine-measurements-calibration-campaign", "-i", spec, "--scenarios", "wrong_scenarios.json", "--seeds", "1"},
       1,
       "Error: Validation error: unsupported scenario study schema_version 'tarvelin_measurement_combination_v0'\n"},
      // Both stored reports are read before either is parsed.
      {{"combine-measurements-solver-parity-scenario-study-from-reports", "--lhs", "bad_type.json", "--rhs",
        "absent.json"},
       1,
       "Error: cannot read absent.json: No such file or directory (os error 2)\n"},
      // A scenario-study report is no campaign report: its aggregate lacks
      // the campaign's fields.
      {{"combine-measurements-solver-parity-calibration-campaign-from-reports", "--lhs",
        fixture("scenario_study_lhs.json"), "--rhs", fixture("scenario_study_rhs.json")},
       1,
       document_error("calibration-campaign report", fixture("scenario_study_lhs.json"), kNotCampaignAggregate)},
      {{"combine-measurements-solver-parity-scenario-study-from-reports", "--lhs", fixture("scenario_study_lhs.json"),
        "--rhs", "relabelled_study.json"},
       1,
       "Error: Validation error: unsupported rhs scenario study schema_version "
       "'tarvelin_measurement_combination_calibration_campaign_v0'\n"},
      {{"combine-measurements-solver-parity-calibration-campaign-from-reports", "--lhs", fixture("campaign_lhs.json"),
        "--rhs", fixture("campaign_b.json")},
       1,
       "Error: Computation error: campaign solver parity reports produced different scenario counts\n"},
      {{"combine-measurements-calibration-campaign-summarize", "-i", "relabelled_study.json"},
       1,
       document_error("calibration-campaign report", "relabelled_study.json", kNotCampaignAggregate)},
      {{"combine-measurements-calibration-campaign-summarize", "-i", "relabelled_campaign.json"},
       1,
       "Error: Validation error: unsupported calibration campaign schema_version "
       "'tarvelin_measurement_combination_scenario_study_v0'\n"},
      // Labels are checked before any file is opened.
      {{"combine-measurements-calibration-campaign-brief", "-i", "absent1.json", "-i", "absent2.json", "--label", "x"},
       1,
       "Error: --label must be omitted or provided exactly once per --input (got 1 labels for 2 inputs)\n"},
      {{"combine-measurements-calibration-campaign-portfolio-stability", "-i", "absent1.json", "--label", "x",
        "--label", "y"},
       1,
       "Error: --label must be omitted or provided exactly once per --input (got 2 labels for 1 inputs)\n"},
      // A second input that is missing stops the reading; a document of
      // another kind fails in the reader.
      {{"combine-measurements-calibration-campaign-family-report", "-i", (kGolden / "brief.json").string(), "-i",
        "absent.json", "-i", fixture("campaign_b.json")},
       1,
       "Error: cannot read absent.json: No such file or directory (os error 2)\n"},
      {{"combine-measurements-calibration-campaign-family-report", "-i", fixture("campaign_b.json")},
       1,
       document_error("calibration-campaign brief", fixture("campaign_b.json"),
                      "unknown key `all_calibration_sigma_star_ge_sigma_fraction_ge_0_99` (expected one of "
                      "`n_artifacts`, `labels`, `highest_fit_inflation_label`, `highest_calibration_inflation_label`, "
                      "`labels_with_near_neutral_calibration`) at line 3 column 58")},
      {{"combine-measurements-calibration-campaign-portfolio", "-i", "empty.json"},
       1,
       document_error("calibration-campaign family matrix", "empty.json",
                      "EOF while parsing a value at line 1 column 0")},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", "out.json", "--json-metrics", "metrics.json"});
    const RunResult r = run_tarvelin(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args.front() << ": " << r.err;
    if (c.exit_code == 2) {
      // A command-line error may print more after its first line, and that part is left unchecked.
      // Without a line feed, find gives npos and substr keeps the whole text.
      EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.error) << c.args.front();
    } else {
      EXPECT_EQ(r.err, c.error) << c.args.front();
    }
    EXPECT_EQ(r.out, "") << c.args.front();
    // All cases share one directory, so a file left by one of them makes the later ones fail too;
    // the first failure is the one to look at.
    EXPECT_FALSE(fs::exists("out.json")) << c.error;
    EXPECT_FALSE(fs::exists("metrics.json")) << c.error;
  }
}

// The metrics path itself could be written, so its absence shows that a failed output ends the
// command before the metrics are written.
TEST(CombinationFrame, FailedOutputWritesNoMetrics) {
  WorkDir dir;
  const RunResult r = run_tarvelin({"combine-measurements", "-i", fixture("spec_gvm.json"), "-o",
                                    "missing_dir/out.json", "--json-metrics", "metrics.json"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: --output 'missing_dir/out.json': the directory 'missing_dir' does not exist\n");
  EXPECT_FALSE(fs::exists("metrics.json"));
}

// A renderer that refuses ends the command before anything is written.
TEST(CombinationFrame, RendererRefusalWritesNothing) {
  WorkDir dir;
  namespace cc = qx::cli::commands::combination;
  // Stands in for a Markdown renderer and refuses whatever value it is given.
  const auto refuse = [](int) -> qx::core::CoreResult<std::string> {
    return qx::core::fail(qx::core::CoreError::validation("unsupported digest schema_version 'x'"));
  };
  const auto to_json = [](int v) { return qx::core::json::Value::object({{"v", v}}); };
  // Calls the function directly instead of running the program; a plain int serves as the
  // document, since only the two callables look at it.
  const auto r = cc::write_artifact(fs::path("out.md"), qx::cli::ArtifactFormat::Markdown, 1, to_json, refuse);
  // Must be an ASSERT: the next line reads the error, which exists only if the call failed.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().render(), "Error: Validation error: unsupported digest schema_version 'x'\n");
  EXPECT_FALSE(fs::exists("out.md"));
  // The same refusing renderer is passed, yet the call succeeds: for JSON its refusal plays no
  // part and to_json supplies the content.
  ASSERT_TRUE(cc::write_artifact(fs::path("out.json"), qx::cli::ArtifactFormat::Json, 2, to_json, refuse));
  EXPECT_EQ(slurp("out.json"), "{\n  \"v\": 2\n}");
}

// Checks how a default label is derived from an input path, and which numbers of labels are
// accepted for a number of inputs.
TEST(CombinationLabels, FileStems) {
  namespace cc = qx::cli::commands::combination;
  // Only the last extension is dropped, so run_b.summary.json keeps run_b.summary, and a leading
  // dot does not start one. A trailing slash or "/." is ignored, as in runs/a.json/, which gives
  // a. Paths with no final name, such as "/" or "a/..", and names that are not UTF-8 fall back to
  // artifact.
  const std::pair<const char*, const char*> cases[] = {
      {"campaigns/run_a.json", "run_a"},
      {"campaigns/run_b.summary.json", "run_b.summary"},
      {".digest", ".digest"},
      {"digest", "digest"},
      {"d.", "d"},
      {"runs/a.json/.", "a"},
      {"runs/a.json/", "a"},
      {"x/./y.json", "y"},
      {"a/..", "artifact"},
      {".", "artifact"},
      {"/", "artifact"},
      {"", "artifact"},
      {"bad\xff.json", "artifact"},
  };
  for (const auto& [path, label] : cases) EXPECT_EQ(cc::file_stem_label(path), label) << path;
  // No labels at all is accepted for any number of inputs, here 3; otherwise the two counts must
  // be equal.
  EXPECT_TRUE(cc::check_label_count(0, 3));
  EXPECT_TRUE(cc::check_label_count(3, 3));
  // The message is bare here; the "Error: " in front and the line feed behind it, seen in the
  // table of failing commands, are added when the error is printed.
  EXPECT_EQ(cc::check_label_count(3, 2).error().message(),
            "--label must be omitted or provided exactly once per --input (got 3 labels for 2 inputs)");
}

}  // namespace
