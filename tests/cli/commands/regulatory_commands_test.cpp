// validation-report, the m15 commands and config schema through the built
// program: the deterministic chain against the golden files (checked with
// python3-jsonschema, sha256sum and datetime by tools/regulatory), output
// forms, failures that write nothing, and the renderer's command line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../run_binary.hpp"
#include "../work_dir.hpp"
#include "test_paths.hpp"

namespace qx::cli {
namespace {

namespace fs = std::filesystem;
using testing::run_tarvelin;
using testing::slurp;
using testing::WorkDir;

// The three paths below are built from this one when the program starts, so it has to stay first:
// within one source file, globals are initialised in the order they are defined.
const fs::path kRegulatoryCommandsSource = TARVELIN_SOURCE_DIR;
const fs::path kFixtures = kRegulatoryCommandsSource / "tests/cli/fixtures/m15";
const fs::path kGolden = kRegulatoryCommandsSource / "tests/cli/golden/m15";
const fs::path kFakePython = kRegulatoryCommandsSource / "tests/cli/fixtures/fake_python";

// Gives the full path of a fixture. The tests name their own files by bare relative names that
// resolve inside the WorkDir, so inputs from the source tree have to be spelled out in full.
std::string fx(const char* name) { return (kFixtures / name).string(); }

// The deterministic chain, run as tools/regulatory/check_documents.py runs it.
void run_chain() {
  // Runs one step that writes to a file, and so must leave standard output empty. A failed ASSERT
  // returns from this lambda alone: the later steps of the chain still run, and one broken step
  // can show up as several failures.
  auto ok = [](const std::vector<std::string>& args) {
    auto r = run_tarvelin(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
  };
  // This has to come first, since the assessment table, the MAR and the bundle all take
  // validation_report.json as evidence.
  ok({"validation-report", "--tide4", fx("tide4_master_report.json"), "--workspace", fx("workspace.json"), "--out",
      "validation_report.json", "--deterministic"});
  // The same two evidence files go to the assessment table, the MAR and the bundle, so the three
  // steps cannot drift apart in what they cite.
  const std::vector<std::string> evidence = {"--validation-report", "validation_report.json", "--pharma-validation",
                                             fx("pharma_validation.json")};
  // Takes the arguments by value and appends to that copy, so the evidence options end up after
  // the step's own.
  auto with = [&](std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  // Each step reads what earlier ones wrote: the table needs the evidence, the map needs the
  // table, and the MAR needs both map and table. Changing the order leaves a step without its
  // input.
  ok(with({"m15", "assessment-table", "--config", "m15_config.json", "-o", "m15_assessment_table.json"}, evidence));
  ok({"m15", "map", "--config", "m15_config.json", "--assessment-table", "m15_assessment_table.json", "--output",
      "m15_map.json"});
  ok(with({"m15", "mar", "--map", "m15_map.json", "--assessment-table", "m15_assessment_table.json", "-o",
           "m15_mar.json", "--deterministic"},
          evidence));
  // Depends on the configuration alone, so its place in the chain is free; the bundle does not
  // take its output.
  ok({"m15", "profile-diff", "--config", "m15_config.json", "-o", "m15_profile_diff_report.json"});
  // Comes last because it is given the table, the map and the MAR by file name.
  ok(with({"m15", "bundle", "--config", "m15_config.json", "--assessment-table", "m15_assessment_table.json", "--map",
           "m15_map.json", "--mar", "m15_mar.json", "-o", "m15_bundle_manifest.json"},
          evidence));
}

// Runs the whole chain in an empty directory and compares the six files byte for byte, then takes
// the same documents through standard output and Markdown, and ends with a MAR whose bytes no
// longer verify.
TEST(M15Commands, DeterministicChainMatchesTheCheckedGoldenFiles) {
  WorkDir wd;  // outside any git checkout: the commit is null, as in the golden report
  // The chain names the configuration by its bare file name, so a copy must lie in the working
  // directory before run_chain starts.
  fs::copy_file(kFixtures / "m15_config.json", wd.path() / "m15_config.json");
  run_chain();
  for (const char* name : {"validation_report.json", "m15_assessment_table.json", "m15_map.json", "m15_mar.json",
                           "m15_profile_diff_report.json", "m15_bundle_manifest.json"}) {
    EXPECT_EQ(slurp(name), slurp((kGolden / name).string())) << name;
  }
  // The counterpart of the draft bundle at the end of this test: here the MAR is the file exactly
  // as the command wrote it.
  EXPECT_NE(slurp("m15_bundle_manifest.json").find("\"bundle_status\": \"complete\""), std::string::npos);

  // Standard output: the same JSON and one line feed; Markdown exactly as rendered.
  const std::vector<std::string> evidence = {"--validation-report", "validation_report.json", "--pharma-validation",
                                             fx("pharma_validation.json")};
  // The golden file has no closing line feed and standard output adds one, hence the "\n" in the
  // comparison. The Markdown below is compared without that addition.
  auto r = run_tarvelin({"m15", "profile-diff", "--config", "m15_config.json"});
  EXPECT_EQ(r.out, slurp((kGolden / "m15_profile_diff_report.json").string()) + "\n");
  struct Md {
    std::vector<std::string> args;
    const char* golden;
  };
  // Each row holds a full command line and the golden file for its output. The rows read files
  // that run_chain left behind, so they work only after it.
  const Md renderings[] = {
      {{"m15", "assessment-table", "--config", "m15_config.json", "--format", "markdown", evidence[0], evidence[1],
        evidence[2], evidence[3]},
       "assessment_table.md"},
      {{"m15", "map", "--config", "m15_config.json", "--assessment-table", "m15_assessment_table.json", "--format",
        "markdown"},
       "map.md"},
      {{"m15", "mar", "--map", "m15_map.json", "--assessment-table", "m15_assessment_table.json", "--format",
        "markdown", evidence[0], evidence[1], evidence[2], evidence[3]},
       "mar.md"},
      {{"m15", "profile-diff", "--config", "m15_config.json", "--format", "markdown"}, "profile_diff.md"},
  };
  // Every rendering is produced twice, once to standard output and once with -o. The second run's
  // result is not stored in r, so r.out still holds the first text when out.md is compared with
  // it.
  for (const auto& md : renderings) {
    r = run_tarvelin(md.args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, slurp((kGolden / md.golden).string())) << md.golden;
    auto file_args = md.args;
    file_args.insert(file_args.end(), {"-o", "out.md"});
    ASSERT_EQ(run_tarvelin(file_args).exit_code, 0);
    EXPECT_EQ(slurp("out.md"), r.out) << md.golden;
  }

  // A MAR taken from standard output carries a final line feed: the bundle
  // cannot verify it and stays a draft.
  r = run_tarvelin({"m15", "mar", "--map", "m15_map.json", "--assessment-table", "m15_assessment_table.json",
                    "--deterministic", evidence[0], evidence[1], evidence[2], evidence[3]});
  // Stores the output unchanged, including the extra line feed; that single byte is what the
  // bundle trips over.
  wd.write("stdout_mar.json", r.out);
  r = run_tarvelin({"m15", "bundle", "--config", "m15_config.json", "--assessment-table", "m15_assessment_table.json",
                    "--map", "m15_map.json", "--mar", "stdout_mar.json", evidence[0], evidence[1], evidence[2],
                    evidence[3]});
  // A MAR that cannot be verified is no error: the command exits with 0 and reports the draft
  // state inside the manifest.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("\"bundle_status\": \"draft\""), std::string::npos);
  EXPECT_NE(r.out.find("\"deterministic_re_render_verified\": false"), std::string::npos);
}

// Three failures at different depths: a configuration that does not parse, one that cannot be
// read, and evidence that parses but lacks a needed value. After each, the file named by -o must
// not exist.
TEST(M15Commands, FailuresWriteNothing) {
  WorkDir wd;
  wd.write("broken.json", "{\"schema_version\": \"m15_config_v1\",\n \"deterministic\": tru}");
  auto r = run_tarvelin({"m15", "profile-diff", "--config", "broken.json", "-o", "out.json"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.starts_with("Error: failed to parse broken.json\n\nCaused by:\n    ")) << r.err;
  EXPECT_NE(r.err.find("line 2"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists("out.json"));

  // Neither absent.json nor t.json exists. The message names the configuration, which pins that it
  // is read before the assessment table.
  r = run_tarvelin({"m15", "map", "--config", "absent.json", "--assessment-table", "t.json", "-o", "out.json"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: failed to read absent.json\n\nCaused by:\n    cannot read absent.json: No such file or directory (os error 2)\n");
  EXPECT_FALSE(fs::exists("out.json"));

  fs::copy_file(kFixtures / "m15_config.json", "c.json");
  // Well-formed JSON with the right schema version but without tide4_summary, so the failure comes
  // from looking up the value and not from parsing.
  wd.write("vr.json", R"({"schema_version": "validation_report_v1"})");
  r = run_tarvelin({"m15", "assessment-table", "--config", "c.json", "--validation-report", "vr.json",
                    "--pharma-validation", fx("pharma_validation.json"), "--format", "markdown", "-o", "out.md"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: missing validation report overall at JSON pointer /tide4_summary/overall\n");
  EXPECT_FALSE(fs::exists("out.md"));
}

// Walks the schema files in the source tree and asks the program for each by name, so a schema
// that is in the tree but unknown to the program fails here.
TEST(ConfigSchema, PrintsEveryEmbeddedSchemaByteForByte) {
  std::size_t printed = 0;
  for (const auto& entry : fs::directory_iterator(kRegulatoryCommandsSource / "src/schemas/files")) {
    const std::string file = entry.path().filename().string();
    // Cuts the 12 characters of ".schema.json": "baseline_v0.schema.json" has 23, which leaves the
    // 11 of "baseline_v0". This relies on each file in the directory having that ending.
    const std::string name = file.substr(0, file.size() - std::string(".schema.json").size());
    auto r = run_tarvelin({"config", "schema", "--name", name});
    ASSERT_EQ(r.exit_code, 0) << name << r.err;
    EXPECT_EQ(r.out, slurp(entry.path().string())) << name;
    // The files end in CRLF, some with one more empty line. A conversion of line endings in the
    // tree and the program alike would pass the comparison above but fail here.
    EXPECT_TRUE(r.out.ends_with("}\r\n") || r.out.ends_with("}\r\n\r\n")) << name;
    ++printed;
  }
  // Also catches an empty directory, where the loop would check nothing. Adding a schema means
  // changing this count and the comma count in the next test.
  EXPECT_EQ(printed, 60u);
  // Without --name: the analysis specification.
  EXPECT_EQ(run_tarvelin({"config", "schema"}).out,
            slurp((kRegulatoryCommandsSource / "src/schemas/files/analysis_spec_v0.schema.json").string()));
  // One of the schemas with the extra empty line, named outright so that trimming the end of the
  // text cannot go unnoticed.
  EXPECT_TRUE(run_tarvelin({"config", "schema", "--name", "baseline_v0"}).out.ends_with("}\r\n\r\n"));
}

// The lookup is exact: another case, an empty name, a trailing blank and a near miss are all
// refused. The empty name matters because leaving out --name altogether prints the default schema.
TEST(ConfigSchema, UnknownNamesListTheKnownOnes) {
  for (const char* name : {"ANALYSIS_SPEC_V0", "", "m15_map_v1 ", "report_gammas_v0"}) {
    // Joined with "=" so that the empty value and the one with a trailing blank stay attached to
    // their option as one argument.
    auto r = run_tarvelin({"config", "schema", "--name=" + std::string(name)});
    EXPECT_EQ(r.exit_code, 1) << name;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("Error: unknown schema name: " + std::string(name) +
                                  ". Known: analysis_spec_v0, baseline_v0, report_distributions_v0,"))
        << r.err;
    EXPECT_NE(r.err.find("m15_bundle_manifest_v1, hepdata_import_v1, hepdata_lock_v1, unbinned_spec_v0,"),
              std::string::npos);
    EXPECT_TRUE(r.err.ends_with(", simplified_likelihood_exporter_stable_promotion_decision_v0\n")) << r.err;
    std::size_t commas = 0;
    for (const char c : r.err) commas += c == ',' ? 1 : 0;
    // Sixty names are separated by 59 commas, and neither the names tried nor the rest of the
    // message adds one.
    EXPECT_EQ(commas, 59u);
  }
}

// The renderer's record: its arguments, working directory and environment.
struct Record {
  // In the order received, without the interpreter itself.
  std::vector<std::string> args;
  // "unset" when the child had no such variable, which differs from a variable set to the empty
  // string.
  std::string pythonpath;
  std::string mplconfigdir;
};

// Reads one entry per line by its prefix; the substr offsets 4, 11 and 13 are the prefix lengths,
// the "=" included. Other lines are skipped. If the file cannot be opened, the loop never runs and
// the record comes back empty, so callers compare its contents to learn whether the child ran.
Record read_record(const fs::path& path) {
  Record r;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("arg="))
      r.args.push_back(line.substr(4));
    else if (line.starts_with("PYTHONPATH="))
      r.pythonpath = line.substr(11);
    else if (line == "PYTHONPATH unset")
      r.pythonpath = "unset";
    else if (line.starts_with("MPLCONFIGDIR="))
      r.mplconfigdir = line.substr(13);
  }
  return r;
}

// The command line shared by the renderer tests, with valid inputs; `more` is appended at the end.
// The tests do not create out/ themselves, so the command has to make the directory for its
// report.
std::vector<std::string> report_args(std::vector<std::string> more = {}) {
  std::vector<std::string> args = {
      "validation-report", "--tide4", fx("tide4_master_report.json"), "--workspace", fx("workspace.json"), "--out",
      "out/report.json"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Runs a fake interpreter that writes down how it was called, then compares that record with the
// expected arguments, temporary directory and search path.
TEST(ValidationReportCommand, RendererCommandLineAndEnvironment) {
  WorkDir wd;
  // An absolute path, so the record lands in the same place whatever directory the child runs in.
  const fs::path record = wd.path() / "record.txt";
  const std::string python = kFakePython.string();
  auto r = run_tarvelin(report_args({"--pdf", "report.pdf", "--python", python}),
                        {"FAKE_PY_RECORD=" + record.string(), "FAKE_PY_WRITE=%PDF", "PYTHONPATH=/inherited",
                         "TARVELIN_FORCE_PYTHONPATH"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::exists("out/report.json"));
  Record rec = read_record(record);
  EXPECT_EQ(rec.args, (std::vector<std::string>{"-m", "tarvelin.validation_report", "render", "--input",
                                                "out/report.json", "--pdf", "report.pdf"}));
  // The plotting library's directory is a private temporary one, gone once
  // the child has ended; nothing is left in the working directory.
  EXPECT_TRUE(fs::path(rec.mplconfigdir).is_absolute()) << rec.mplconfigdir;
  // The command has ended by now, so the directory it reported to the child must have been removed
  // along with it.
  EXPECT_FALSE(fs::exists(rec.mplconfigdir)) << rec.mplconfigdir;
  EXPECT_FALSE(fs::exists("tmp"));
  // The bundled package, found from the program's own place, follows the
  // inherited path.
  const std::string bundled = fs::canonical(kRegulatoryCommandsSource / "bindings/qx-py/python").string();
  // Inherited entries come first and the bundled package last, joined by a colon.
  EXPECT_EQ(rec.pythonpath, "/inherited:" + bundled);

  // Nothing from the working folder reaches the child's search path: not a
  // package there (even one holding a compiled core module), nor a relative
  // or empty entry of the inherited path; the old switch changes nothing.
  fs::create_directories("bindings/qx-py/python/tarvelin");
  wd.write("bindings/qx-py/python/tarvelin/_core.cpython-311-x86_64-linux-gnu.so", "");
  struct Case {
    std::vector<std::string> env;
    std::string pythonpath;
  };
  // In the last row the inherited path splits into `bindings/qx-py/python`, an empty entry,
  // `/opt/x` and `.`; just `/opt/x` is absolute, so it alone stays in front of the bundled
  // package. An inherited path that is empty leaves no stray colon.
  const Case cases[] = {
      {{"TARVELIN_FORCE_PYTHONPATH=1", "PYTHONPATH=/opt/x"}, "/opt/x:" + bundled},
      {{"TARVELIN_FORCE_PYTHONPATH=1", "PYTHONPATH="}, bundled},
      {{"TARVELIN_FORCE_PYTHONPATH", "PYTHONPATH"}, bundled},
      {{"TARVELIN_FORCE_PYTHONPATH", "PYTHONPATH=bindings/qx-py/python::/opt/x:."}, "/opt/x:" + bundled},
  };
  for (const auto& c : cases) {
    auto env = c.env;
    env.push_back("FAKE_PY_RECORD=" + record.string());
    env.push_back("FAKE_PY_WRITE=%PDF");
    ASSERT_EQ(run_tarvelin(report_args({"--pdf", "p.pdf", "--python", python}), env).exit_code, 0);
    // env[1] is the PYTHONPATH entry in each row, so it tells which case failed.
    EXPECT_EQ(read_record(record).pythonpath, c.pythonpath) << c.env[1];
  }
}

// Without --python the interpreter is TARVELIN_PYTHON's, else python3 from
// PATH: the working folder's .venv/bin/python is not run.
TEST(ValidationReportCommand, NoInterpreterOfTheWorkingFolderRuns) {
  // Puts the fake interpreter on PATH as python3 and a script that exits with 9 in .venv/bin.
  // Which of the two ran then shows in the exit code and in the record.
  WorkDir wd;
  const fs::path record = wd.path() / "record.txt";
  fs::create_directories("bin");
  fs::create_symlink(kFakePython, "bin/python3");
  fs::create_directories(".venv/bin");
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before it is made executable and run.
  std::ofstream(".venv/bin/python") << "#!/bin/sh\nexit 9\n";
  fs::permissions(".venv/bin/python", fs::perms::owner_all);
  // The test's own bin directory leads PATH, so python3 resolves to the fake one. TARVELIN_PYTHON
  // has to stay the last entry, because the second run replaces it through back().
  const std::vector<std::string> env = {"PATH=" + (wd.path() / "bin").string() + ":/usr/bin:/bin",
                                        "FAKE_PY_RECORD=" + record.string(), "FAKE_PY_WRITE=%PDF", "TARVELIN_PYTHON"};
  const auto r = run_tarvelin(report_args({"--pdf", "p.pdf"}), env);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_record(record).args.at(1), "tarvelin.validation_report");
  auto named = env;
  // The control run: named explicitly, the planted script does start, and its exit code 9 is
  // reported. Without this the first run could pass merely because the script was not runnable.
  named.back() = "TARVELIN_PYTHON=" + (wd.path() / ".venv/bin/python").string();
  const auto planted = run_tarvelin(report_args({"--pdf", "q.pdf"}), named);
  EXPECT_EQ(planted.exit_code, 1);
  EXPECT_NE(planted.err.find("status=exit code: 9"), std::string::npos) << planted.err;
}

// The report is written before the renderer starts, so a failing renderer costs the PDF but not
// the JSON. Covered are a non-zero exit, a clean exit without a PDF and an interpreter that cannot
// be started.
TEST(ValidationReportCommand, RendererFailuresKeepTheReport) {
  WorkDir wd;
  const std::string python = kFakePython.string();
  auto r = run_tarvelin(report_args({"--pdf", "p.pdf", "--python", python}), {"FAKE_PY_EXIT=3"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: validation-report renderer failed (python=" + python + ", status=exit code: 3)\n");
  EXPECT_TRUE(fs::exists("out/report.json"));

  // Ending well without writing the PDF (or leaving an earlier one as it
  // was) is a failure too.
  const std::string silent = "Error: validation-report renderer failed (python=" + python +
                             ", status=exit code: 0): it wrote nothing to p.pdf\n";
  // With no instructions in its environment the fake interpreter exits with 0 and writes no file.
  r = run_tarvelin(report_args({"--pdf", "p.pdf", "--python", python}));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, silent);
  // A PDF from before is now in place. Checking that the file exists would take it for the new
  // one, so the command has to notice that it did not change.
  wd.write("p.pdf", "%PDF earlier");
  r = run_tarvelin(report_args({"--pdf", "p.pdf", "--python", python}));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, silent);

  // Nothing was started here, so the message carries the system's error in place of an exit
  // status.
  r = run_tarvelin(report_args({"--pdf", "p.pdf", "--python", "/no/such/python"}));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "Error: cannot start the Python interpreter `/no/such/python` (the one --python names where the command "
            "has it, else TARVELIN_PYTHON, else python3 as PATH finds it): No such file or directory (os error 2)\n");
}

// Each row spoils one of the two inputs and keeps the other valid, so the message can be traced to
// a single file.
TEST(ValidationReportCommand, InputFailures) {
  WorkDir wd;
  // The value is missing where the closing brace stands, the 7th character, hence column 7.
  wd.write("not_json.json", "{\"a\": }");
  // The lone byte E9 is not valid UTF-8. Counting from 0, the opening brace is byte 0 and `caf`
  // takes bytes 14 to 16, so the bad byte is at index 17.
  wd.write("latin1.json", "{\"channels\": \"caf\xE9\"}");
  wd.write("simplified.json", R"({"schema_version": "tarvelin_simplified_likelihood_v0"})");
  struct Case {
    const char* tide4;
    const char* workspace;
    std::string error;
  };
  // The rows keep bare pointers from c_str(), so these two strings must be named variables that
  // outlive the table.
  const std::string ws = fx("workspace.json");
  const std::string tide4 = fx("tide4_master_report.json");
  const Case cases[] = {
      {"missing.json", ws.c_str(), "Error: cannot read missing.json: No such file or directory (os error 2)\n"},
      {"not_json.json", ws.c_str(),
       testing::document_error("Tide4 report", "not_json.json", "expected value at line 1 column 7")},
      {tide4.c_str(), "latin1.json",
       testing::model_load_error("latin1.json", "invalid utf-8 sequence of 1 bytes from index 17")},
      {tide4.c_str(), "simplified.json",
       testing::model_load_error("simplified.json",
                                 "simplified-likelihood JSON is not supported by validation-report model loading yet")},
  };
  for (const auto& c : cases) {
    auto r = run_tarvelin({"validation-report", "--tide4", c.tide4, "--workspace", c.workspace, "--out", "r.json"});
    EXPECT_EQ(r.exit_code, 1) << c.workspace;
    EXPECT_EQ(r.err, c.error);
    EXPECT_FALSE(fs::exists("r.json"));
  }
}

// A master report slip that would change the verdict or a worst delta
// unseen is refused; names this program does not read pass.
TEST(ValidationReportCommand, MasterReportSlipsThatWouldChangeTheVerdictAreRefused) {
  // Each row is a small master report passed with a valid workspace. Refused rows must name the
  // slip and leave no report; accepted rows must exit with 0.
  WorkDir wd;
  struct Case {
    const char* text;
    const char* error;  // empty: accepted
  };
  // The rows cover a status that is missing or not text, a status close to "fail", and member
  // names close to known ones. `pharam` is refused despite its valid status because it resembles
  // `pharma`, while `new_suite` with a status passes. Nested slips are reported with their full
  // path, as in `pyhf.report.cases[0].parityy`.
  const Case cases[] = {
      {R"({"pyhf": {"sstatus": "fail"}, "a": {"status": "ok"}})",
       "suite `pyhf` has no text \"status\", so its result would be left out of the verdict"},
      {R"({"a": {"status": "FAIL"}})",
       "suite `a`: unknown status `FAIL` (did you mean `fail`?); only \"fail\" and \"error\" count as failures"},
      {R"({"a": {"status": "failed"}})", "suite `a`: unknown status `failed` (did you mean `fail`?)"},
      {R"({"pyhf": {"status": "ok", "report": {"cases": [{"name": "c", "parityy": {"max_abs_delta_nll": 0.5}}]}}})",
       "unknown member `pyhf.report.cases[0].parityy` (did you mean `parity`?)"},
      {R"({"regression_golden": {"status": "ok", "cases": [{"okk": false}]}})",
       "unknown member `regression_golden.cases[0].okk` (did you mean `ok`?)"},
      {R"({"pharam": {"status": "fail"}})", "unknown member `pharam` (did you mean `pharma`?)"},
      {R"({"meta": {"pyton": "3.11"}, "a": {"status": "ok"}})", "unknown member `meta.pyton` (did you mean `python`?)"},
      {R"({"pyhf": "fail", "a": {"status": "ok"}})",
       "suite `pyhf` is not an object with a text \"status\", so its result would be left out of the verdict"},
      {R"({"new_suite": {"Status": "fail"}})", "suite `new_suite` has no text \"status\""},
      {R"({"new_suite": {"cases": [{"ok": false}]}})", "suite `new_suite` has no text \"status\""},
      {R"({"a": {"status": 0}})", "suite `a` has no text \"status\""},
      // Metadata blocks beside the suites, at the top and inside a suite, pass.
      {R"({"git": {"sha": "abc", "dirty": false}, "environment": {"python": "3.11", "packages": {"numpy": "1.26"}},
           "generated_at": "2026-01-01T00:00:00Z", "survival": {"status": "ok", "timing": {"total_s": 3.5}}})",
       ""},
      // Members the summary does not read, and suites of other names, pass.
      {R"({"meta": {"host": "x"}, "new_suite": {"status": "skipped", "extra": {"k": 1}},
           "pyhf": {"status": "ok", "report": {"cases": [{"name": "c", "timing_s": 2}]}}})",
       ""},
  };
  const std::string ws = fx("workspace.json");
  for (const auto& c : cases) {
    wd.write("t.json", c.text);
    auto r = run_tarvelin({"validation-report", "--tide4", "t.json", "--workspace", ws, "--out", "r.json"});
    if (std::string(c.error).empty()) {
      EXPECT_EQ(r.exit_code, 0) << c.text << "\n" << r.err;
      // r.json is shared by all rows: left in place, it would make the next refused row fail its
      // check that nothing was written.
      fs::remove("r.json");
      continue;
    }
    EXPECT_EQ(r.exit_code, 1) << c.text;
    EXPECT_TRUE(r.err.starts_with("Error: --tide4 't.json': ")) << r.err;
    // Searches for part of the message, so a row may leave out the end, as the one for `failed`
    // does.
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists("r.json"));
  }
}

// Uses the system's python3 with the bundled package instead of the fake interpreter, so a real
// PDF is made. Two deterministic runs must give the same bytes.
TEST(ValidationReportCommand, StandInRendererWritesAPinnedPdf) {
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "python3 not found";
  WorkDir wd;
  // No inherited search path, so the package is found through the bundled directory the command
  // adds.
  const std::vector<std::string> env = {"PYTHONPATH"};
  auto r = run_tarvelin(report_args({"--deterministic", "--pdf", "a.pdf", "--python", "/usr/bin/python3"}), env);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The same report path but another PDF name: the second run replaces out/report.json, and the
  // name of the PDF must not affect its contents.
  r = run_tarvelin(report_args({"--deterministic", "--pdf", "b.pdf", "--python", "/usr/bin/python3"}), env);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string pdf = slurp("a.pdf");
  EXPECT_TRUE(pdf.starts_with("%PDF-1.4\n"));
  EXPECT_TRUE(pdf.ends_with("%%EOF\n"));
  // The creation time is a fixed value; taken from the clock, it would make the two files differ.
  EXPECT_NE(pdf.find("/CreationDate (D:20000101000000Z)"), std::string::npos);
  EXPECT_EQ(pdf, slurp("b.pdf"));
}

}  // namespace
}  // namespace qx::cli
