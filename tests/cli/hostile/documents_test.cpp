// Documents that read as something they are not, through the built program
// under an address-space limit and a time limit: a plot configuration with
// non-finite or absurd geometry, a Tide4 report without suites, a cabinetry
// histogram file of null, a list or a text, toy shards of different models
// and a tar archive with an unsafe member are refused naming the key, file
// or member, exit code 1 and nothing written; a misspelt key in an unbinned
// specification is warned about with its path; `import hepdata --clean
// --offline` removes only what the import made, and only once its offline
// source is known to be there; a command that fails leaves no empty output
// directory of its own behind.
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../commands/unbinned/unbinned_fixture.hpp"
#include "fixture.hpp"
#include "hostile_run.hpp"
#include "test_paths.hpp"

namespace qx::cli::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The value is 2^31 = 2147483648 bytes. The shift is done in std::size_t because the result does
// not fit a signed 32-bit int.
constexpr std::size_t kDocumentsTwoGiB = std::size_t{2} << 30;

// Gives every test one directory, dir_, and one way to start the program, so that all commands
// here run under the same limits. Tests write {dir} in arguments and expected messages, and it is
// expanded just before use.
class HostileDocuments : public UnbinnedDir {
 protected:
  // Writes `text` at `relative`, its directories created.
  void put(const std::string& relative, const std::string& text) {
    fs::create_directories((dir_ / relative).parent_path());
    // The temporary stream closes at the end of the statement, so a command started next reads the
    // complete file. Existing content is replaced.
    std::ofstream(dir_ / relative, std::ios::binary) << text;
  }
  RunResult run(const std::vector<std::string>& args) {
    return run_hostile({with_dir(args, dir_), "/dev/null", kDocumentsTwoGiB, 120});
  }
  void copy_cabinetry() {
    const fs::path fixture = fs::path(TARVELIN_SOURCE_DIR) / "tests/cli/fixtures/cabinetry";
    // overwrite_existing allows repeated calls within one test. Each call also puts back the
    // original of any fixture file that an earlier case had replaced.
    fs::copy(fixture, dir_ / "cab", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
};

// Builds real inputs with the program first, then spoils one document per case. All cases share
// one directory, so each setup overwrites what the case before it left, for instance plot.yaml.
// Because the other inputs are known to work, an error can only come from the spoilt document.
TEST_F(HostileDocuments, MisreadDocumentsAreRefusedAndNothingIsWritten) {
  write("ws.json", kSmallWorkspace);
  // The steps form a chain: fit.json feeds viz pulls, and its pulls.json feeds every render case.
  // A break in it is fatal, as the later messages would then be about the wrong file.
  ASSERT_EQ(run({"fit", "-i", "{dir}/ws.json", "-o", "{dir}/fit.json"}).exit_code, 0);
  const auto pulls = run({"viz", "pulls", "-i", "{dir}/ws.json", "--fit", "{dir}/fit.json", "-o", "{dir}/pulls.json"});
  ASSERT_EQ(pulls.exit_code, 0) << pulls.err;
  write_spec("spec.json", gauss_exp_spec(path("events.parquet")));
  // Splits 4 toys of one specification into two shards, 0/2 and 1/2, which belong together and
  // differ only in their share of the toys.
  const auto s0 = run({"unbinned-fit-toys", "--config", "{dir}/spec.json", "--n-toys", "4", "--shard", "0/2",
                       "--threads", "1", "-o", "{dir}/s0.json"});
  ASSERT_EQ(s0.exit_code, 0) << s0.err;
  const auto s1 = run({"unbinned-fit-toys", "--config", "{dir}/spec.json", "--n-toys", "4", "--shard", "1/2",
                       "--threads", "1", "-o", "{dir}/s1.json"});
  ASSERT_EQ(s1.exit_code, 0) << s1.err;
  json other = read("s1.json");
  // Only one parameter name is changed in a copy of shard 1, so everything else still agrees with
  // shard 0 and the merge has to name parameter_names as the difference.
  other["parameter_names"][0] = "nu";
  write("other_model.json", other.dump());

  struct Case {
    const char* name;
    std::function<void()> setup;
    std::vector<std::string> args;
    std::string error;  // the whole standard error, with {dir}
  };
  // Returns a setup that writes the given text as plot.yaml. The inner lambda copies the text,
  // because it runs long after the argument of this call is gone.
  const auto config = [&](const std::string& text) { return [this, text] { write("plot.yaml", text); }; };
  // A rejected plot configuration is named, then the field, the rule and the position.
  const auto config_error = [](const std::string& cause) {
    // The {dir} stays a placeholder here and is expanded together with the rest of the case's
    // message.
    return "Error: failed to parse plot configuration {dir}/plot.yaml\n\nCaused by:\n    " + cause + "\n";
  };
  const std::vector<std::string> render = {"viz", "render",      "--kind",   "pulls",          "-i", "{dir}/pulls.json",
                                           "-o",  "{dir}/p.svg", "--config", "{dir}/plot.yaml"};
  // The same command with a .png output, used for the huge font size, so that the range rules are
  // seen to hold for the raster format as well as for SVG.
  const std::vector<std::string> render_png = {
      "viz", "render", "--kind", "pulls", "-i", "{dir}/pulls.json", "-o", "{dir}/p.png", "--config", "{dir}/plot.yaml"};
  const auto tide4 = [&](const char* text) { return [this, text] { write("tide4.json", text); }; };
  const std::vector<std::string> report = {"validation-report", "--tide4", "{dir}/tide4.json", "--workspace",
                                           "{dir}/ws.json",     "--out",   "{dir}/report.json"};
  // One message covers four documents: a text, null, a list, and an object whose only member is
  // meta. The last one does hold an object with a text status, but meta is excluded by name and so
  // does not count as a suite.
  const std::string no_suites =
      "Error: --tide4 '{dir}/tide4.json' holds no suite results: expected a JSON object with at least one member "
      "other than \"meta\" whose value is an object with a text \"status\"\n";
  const auto histogram = [&](const char* text) {
    return [this, text] {
      // The whole fixture is restored before one histogram file is overwritten, so that file is
      // the only thing wrong with the import. The order matters: copying afterwards would undo the
      // damage.
      copy_cabinetry();
      put("cab/histograms/SR_Background.json", text);
    };
  };
  const std::vector<std::string> cabinetry = {
      "import", "cabinetry",        "--config", "{dir}/cab/config.yml", "--histograms", "{dir}/cab/histograms",
      "-o",     "{dir}/ws_cab.json"};
  const Case cases[] = {
      {"grid_alpha_nan", config("grid:\n  alpha: .nan\n"), render,
       config_error("grid.alpha: invalid value: NaN, expected a finite number in [0, 1] at line 2 column 10")},
      {"figure_width_inf", config("figure: {width: .inf}\n"), render,
       config_error("figure.width: invalid value: inf, expected a finite number in (0, 10000] at line 1 column 17")},
      {"figure_height_zero", config("figure: {height: 0}\n"), render,
       config_error("figure.height: invalid value: 0, expected a finite number in (0, 10000] at line 1 column 18")},
      {"font_size_absurd_png", config("font:\n  size: 1e9\n"), render_png,
       config_error("font.size: invalid value: 1000000000, expected a finite number in (0, 500] at line 2 column 9")},
      {"minor_tick_negative", config("axes:\n  minor_tick_length: -3\n"), render,
       config_error("axes.minor_tick_length: invalid value: -3, expected a finite number in [0, 1000] at line 2 "
                    "column 22")},
      {"energy_as_text", config("experiment: {sqrt_s_tev: '13.6'}\n"), render,
       config_error("experiment.sqrt_s_tev: invalid type: string \"13.6\", expected f64 at line 1 column 26")},
      {"ratio_range_reversed", config("distributions:\n  ratio_y_range: [1.5, 0.5]\n"), render,
       config_error("distributions.ratio_y_range: invalid value: [1.5, 0.5], expected low < high at line 2 column 18")},
      {"tide4_text", tide4("\"x\""), report, no_suites},
      {"tide4_null", tide4("null"), report, no_suites},
      {"tide4_list", tide4("[]"), report, no_suites},
      {"tide4_meta_only", tide4(R"({"meta": {"status": "pass"}})"), report, no_suites},
      {"cabinetry_null", histogram("null"), cabinetry,
       "Error: histogram file {dir}/cab/histograms/SR_Background.json: the top level is null, not an object\n"},
      {"cabinetry_list", histogram("[]"), cabinetry,
       "Error: histogram file {dir}/cab/histograms/SR_Background.json: the top level is array, not an object\n"},
      {"cabinetry_text", histogram("\"x\""), cabinetry,
       "Error: histogram file {dir}/cab/histograms/SR_Background.json: the top level is string, not an object\n"},
      {"cabinetry_no_nominal", histogram("{}"), cabinetry,
       "Error: histogram file {dir}/cab/histograms/SR_Background.json: no \"nominal\" bins (an array of at least "
       "one number)\n"},
      {"merge_shards_of_other_models",
       nullptr,
       {"unbinned-merge-toys", "{dir}/s0.json", "{dir}/other_model.json", "-o", "{dir}/merged.json"},
       "Error: shard 1 ({dir}/other_model.json) has a different configuration than shard 0 ({dir}/s0.json): "
       "`parameter_names` differs\n"},
  };
  for (const auto& c : cases) {
    if (c.setup) c.setup();
    // Taken after the setup, so the document it has just written, and for cabinetry the whole
    // copied fixture, is not counted as written by the command.
    const auto before = snapshot(dir_);
    const auto r = run(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.name << "\n" << r.err;
    EXPECT_EQ(r.err, with_dir(c.error, dir_)) << c.name;
    EXPECT_EQ(tree_changes(before, snapshot(dir_)), "") << c.name;
  }
}

// Changes single keys in a specification that otherwise works and expects exit code 1, with the
// full path of the key and a suggestion. A final run with the unchanged specification shows that
// the check does not fire on correct keys.
TEST_F(HostileDocuments, MisspeltSpecificationKeyIsRefusedWithItsPath) {
  json spec = gauss_exp_spec(path("events.parquet"));
  // The index is looked up rather than fixed, so the expected path follows the specification if
  // its parameters are reordered. The search relies on there being a parameter called alpha.
  std::size_t at = 0;
  while (spec["model"]["parameters"][at]["name"] != "alpha") ++at;
  json& alpha = spec["model"]["parameters"][at];
  // The value moves unchanged to the misspelt name and the right name is erased, so the spelling
  // is the only difference. If it went unnoticed, the fit would run without the constraint.
  alpha["constrant"] = alpha["constraint"];
  alpha.erase("constraint");
  write_spec("typo.json", spec);
  const auto r = run({"unbinned-fit", "--config", "{dir}/typo.json", "--threads", "1"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("failed to parse unbinned spec (YAML/JSON) from " + path("typo.json")), std::string::npos)
      << r.err;
  // If alpha were the third parameter, at would be 2 and the path would read
  // model.parameters[2].constrant.
  EXPECT_NE(r.err.find("model.parameters[" + std::to_string(at) +
                       "].constrant: unknown key `constrant` (did you mean `constraint`?)"),
            std::string::npos)
      << r.err;
  // Inside a tagged union (a process's yield) as well.
  json yield = gauss_exp_spec(path("events.parquet"));
  // Here the wrong key is added beside the existing ones and nothing is removed: an unknown key is
  // an error even when nothing else is changed.
  yield["channels"][0]["processes"][0]["yield"]["scael"] = "mu";
  write_spec("yield.json", yield);
  const auto y = run({"unbinned-fit", "--config", "{dir}/yield.json", "--threads", "1"});
  EXPECT_EQ(y.exit_code, 1) << y.err;
  EXPECT_NE(y.err.find("channels[0].processes[0].yield.scael: unknown key `scael` (did you mean `scale`?)"),
            std::string::npos)
      << y.err;
  // The written specification is read without a word.
  write_spec("clean.json", gauss_exp_spec(path("events.parquet")));
  const auto clean = run({"unbinned-fit", "--config", "{dir}/clean.json", "--threads", "1"});
  ASSERT_EQ(clean.exit_code, 0) << clean.err;
  // Only this phrase is ruled out, so other text on standard error does not fail the test.
  EXPECT_EQ(clean.err.find("unknown key"), std::string::npos) << clean.err;
}

// Runs one command line twice over the same output directory, first without and then with the
// cached download, so the only thing that changes between refusal and success is the offline
// source. A second output directory then tries an archive with a bad member.
TEST_F(HostileDocuments, HepdataCleanOfflineRemovesOnlyWhatTheImportMade) {
  const std::vector<std::string> args = {"import", "hepdata",   "--doi",     "10.17182/hepdata.1", "--dataset-id",
                                         "ds",     "--out-dir", "{dir}/out", "--offline",          "--clean"};
  // The offline source is missing: nothing is removed.
  put("out/mine.txt", "kept");
  put("out/_cache/unrelated.bin", "kept");
  // This stands for what an earlier import extracted, and is what --clean is meant to remove. The
  // two files marked kept were not made by an import.
  put("out/_cache/ds/extracted/old.json", "old");
  put("out/workspaces.lock.json", "{}");
  auto before = snapshot(dir_);
  // The source has to be looked for before anything is removed. Cleaning first would lose the
  // earlier import with nothing at hand to replace it.
  const auto missing = run(args);
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, with_dir("Error: offline mode requested, but cached download is missing for ds at "
                                  "{dir}/out/_cache/ds/download\n",
                                  dir_));
  EXPECT_EQ(tree_changes(before, snapshot(dir_)), "");

  // With the archive cached, the run cleans around it and imports offline;
  // unrelated files of the output directory and the cache stay.
  put("out/_cache/ds/download", tar_of({{"BkgOnly.json", kSmallWorkspace}}));
  const auto done = run(args);
  ASSERT_EQ(done.exit_code, 0) << done.err << "\n" << done.out;
  // The exact match pins that the extracted directory is the only removal reported; the cached
  // download has to survive the cleaning because the same run reads it.
  EXPECT_EQ(done.err, with_dir("Removed {dir}/out/_cache/ds/extracted\n", dir_));
  EXPECT_EQ(slurp(path("out/_cache/unrelated.bin")), "kept");
  EXPECT_EQ(slurp(path("out/mine.txt")), "kept");
  // The cached archive holds only BkgOnly.json, so old.json could be here only if the directory
  // had not been cleaned before extraction.
  EXPECT_FALSE(fs::exists(path("out/_cache/ds/extracted/old.json")));
  EXPECT_TRUE(fs::exists(path("out/ds/BkgOnly.json")));
  EXPECT_TRUE(fs::exists(path("out/workspaces.lock.json")));

  // A tar archive with a member outside its destination is refused by name.
  put("evil/_cache/ds/download", tar_of({{"../evil", "x"}, {"BkgOnly.json", kSmallWorkspace}}));
  const auto evil = run({"import", "hepdata", "--doi", "10.17182/hepdata.1", "--dataset-id", "ds", "--out-dir",
                         "{dir}/evil", "--offline"});
  EXPECT_EQ(evil.exit_code, 1);
  EXPECT_EQ(evil.err, with_dir("Error: refusing to extract path outside destination: ../evil (in the tar archive "
                               "{dir}/evil/_cache/ds/download)\n",
                               dir_));
  // Where ../evil would land depends on the folder it is resolved against: from
  // _cache/ds/extracted it is _cache/ds/evil, from _cache/ds it is _cache/evil. Both places are
  // checked.
  EXPECT_FALSE(fs::exists(path("evil/_cache/evil")));
  EXPECT_FALSE(fs::exists(path("evil/_cache/ds/evil")));
}

// A comment mark inside a YAML expression used to cut it silently when the
// specification was written as TREx text: `NMuon >= 2 # && NMuon > 100`
// filled as `NMuon >= 2`. The expression now reaches the reader whole.
TEST_F(HostileDocuments, TrexYamlExpressionsKeepTheirCommentMarks) {
  const fs::path hzz = fs::path(TARVELIN_REFERENCE_DIR) / "root-files/uproot-HZZ.root";
  // An absent reference file fails the test instead of skipping it, and FAIL also returns, so the
  // link below is not made to nothing.
  if (!fs::exists(hzz)) FAIL() << "reference/root-files not found";
  fs::create_directories(path("data"));
  // The specification reads hzz.root below the base directory data; the link provides it there
  // without copying the file.
  fs::create_symlink(hzz, path("data/hzz.root"));
  // Builds a whole analysis specification in which only the import step is enabled; the other
  // steps are present but switched off. Selection and weight go into single-quoted YAML strings,
  // where # is an ordinary character, whereas unquoted it would begin a comment after a space. The
  // inserted texts must therefore not contain a single quote themselves.
  const auto spec = [&](const std::string& selection, const std::string& weight) {
    return "schema_version: trex_analysis_spec_v0\nanalysis: {name: a, description: d}\n"
           "inputs:\n  mode: trex_config_yaml\n  trex_config_yaml:\n    read_from: ntup\n    base_dir: data\n"
           "    regions:\n      - {name: SR, variable: MET_px, binning_edges: [-50, 0, 50], selection: '" +
           selection +
           "'}\n"
           "    samples:\n"
           "      - {name: data, kind: data, file: hzz.root}\n"
           "      - {name: sig, kind: mc, file: hzz.root, weight: '" +
           weight +
           "', norm_factors: [mu]}\n"
           "execution:\n"
           "  determinism: {threads: 1}\n"
           "  import: {enabled: true, output_json: out/ws.json}\n"
           "  fit: {enabled: false, output_json: out/fit.json}\n"
           "  profile_scan: {enabled: false, start: 0, stop: 1, points: 2, output_json: out/scan.json}\n"
           "  report: {enabled: false, out_dir: r, overwrite: false, include_covariance: false, histfactory_xml: "
           "null,\n"
           "           skip_uncertainty: true, uncertainty_grouping: prefix_1, render: {enabled: false}, blind_regions: []}\n"
           "gates: {baseline_compare: {enabled: false, baseline_dir: b, require_same_host: false, max_slowdown: "
           "1}}\n";
  };
  write("cut.yaml", spec("NMuon >= 2 # && NMuon > 100", "EventWeight"));
  const auto cut = run({"run", "--config", "{dir}/cut.yaml"});
  EXPECT_EQ(cut.exit_code, 1) << cut.err;
  // The column shows that the expression arrived uncut: NMuon >= 2 and the space after it take 11
  // characters, so the mark is the 12th.
  EXPECT_NE(cut.err.find("compiling the selection \"NMuon >= 2 # && NMuon > 100\" of region 'SR': expression "
                         "error: line 1, col 12: unexpected character: '#'"),
            std::string::npos)
      << cut.err;
  // A workspace here would mean that events had been selected by something other than the written
  // expression.
  EXPECT_FALSE(fs::exists(path("out/ws.json")));
  // The same specification without the comment mark builds.
  write("plain.yaml", spec("NMuon >= 2", "EventWeight"));
  // The counterpart run: since only the text from the mark onwards is gone, its success shows that
  // the refusal above was due to the expression and not to the rest of the specification.
  const auto plain = run({"run", "--config", "{dir}/plain.yaml"});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
}

TEST_F(HostileDocuments, FailedCommandsLeaveNoEmptyOutputDirectory) {
  // Neither new nor new/hists exists beforehand, and the configuration cannot be read, so the
  // command fails with nothing to put there.
  const auto hists = run({"build-hists", "--config", "{dir}/none.config", "--out-dir", "{dir}/new/hists"});
  EXPECT_EQ(hists.exit_code, 1);
  EXPECT_EQ(hists.err, with_dir("Error: cannot read {dir}/none.config: No such file or directory (os error 2)\n", dir_));
  const auto rep =
      run({"report", "-i", "{dir}/none.json", "--histfactory-xml", "{dir}/none.xml", "--out-dir", "{dir}/rep"});
  EXPECT_EQ(rep.exit_code, 1);
  EXPECT_EQ(rep.err, with_dir("Error: cannot read {dir}/none.json: No such file or directory (os error 2)\n", dir_));
  // The check is on the parent, not only on new/hists: removing just the innermost directory would
  // still leave an empty new behind.
  EXPECT_FALSE(fs::exists(path("new")));
  EXPECT_FALSE(fs::exists(path("rep")));
  // A directory that was there before stays, empty or not.
  fs::create_directory(path("mine"));
  EXPECT_EQ(run({"build-hists", "--config", "{dir}/none.config", "--out-dir", "{dir}/mine"}).exit_code, 1);
  // The directory is empty, so a cleanup that went by emptiness alone would delete it. What counts
  // is whether the command made it.
  EXPECT_TRUE(fs::is_directory(path("mine")));
}

}  // namespace
}  // namespace qx::cli::testing
