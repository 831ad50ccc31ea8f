// Every file a command reads, replaced by a damaged document of its own
// kind, through the built program (damaged_inputs.hpp): refused with exit
// code 1, naming that file and the place the reader points at, with nothing
// written. The tables hold one row per input option of the command table,
// checked against the table itself so that a new option cannot be left out,
// and rows for the files a document names (a combination's channel
// documents and ROOT file, a specification's event file, a manifest's
// tables, the histograms of a cabinetry configuration, ...).
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "../commands/unbinned/unbinned_fixture.hpp"
#include "damaged_inputs.hpp"
#include "leaf_commands.hpp"
#include "test_paths.hpp"
#include "unbinned/event_parquet.hpp"
#include "unbinned/event_store.hpp"

namespace qx::cli::testing {
namespace {

namespace fs = std::filesystem;

// Taken from a macro, so fixed when the test is built. It has to be defined before kFixtures,
// which is computed from it: objects of one source file are initialised in the order they are
// written.
const fs::path kSource = TARVELIN_SOURCE_DIR;
const fs::path kFixtures = kSource / "tests/cli/fixtures";

// Where the rows that take an output file send it. The {dir} part is filled in by with_dir when
// the case runs; since the path lies inside the scratch folder, a refusal that still wrote its
// result shows up in the comparison of snapshots.
constexpr const char* kOut = "{dir}/out/result.json";

// The sound documents every table below may use, made in one scratch folder
// the first time a table asks for them (copied from the fixtures, or written
// by the program itself from them).
class Inputs {
 public:
  // The output folder exists before any command runs, so it is already part of the snapshot taken
  // ahead of a damaged run and does not count as a change.
  Inputs() { fs::create_directories(dir_.path("out")); }
  const fs::path& root() const { return dir_.root(); }

  // ws.json (one channel SR), fit.json (its fit), hf/ (its HistFactory
  // export) and the copies hfc/, hfb/ and hfr/ whose combination, channel
  // document and ROOT file the tables damage.
  void binned() {
    // Several tests call this together with other groups; the guard makes a second call return at
    // once. That matters for the plain copies below, which fail when their target already exists.
    if (made("binned")) return;
    dir_.write("ws.json", kSmallWorkspace);
    // The order counts here: the fit and the export both read the ws.json written just above, and
    // the copies that follow need the finished hf/ folder.
    ok({"fit", "-i", path("ws.json"), "-o", path("fit.json")});
    ok({"export", "histfactory", "-i", path("ws.json"), "--out-dir", path("hf")});
    // One copy for each place a table damages: the combination in hfc/, a channel document in
    // hfb/, the ROOT file in hfr/, and in hfl/ the channel document reached from a legacy
    // configuration. The export in hf/ stays whole, because the cases read their sound XML from
    // it.
    for (const char* copy : {"hfc", "hfb", "hfr", "hfl"}) {
      fs::copy(path("hf"), path(copy), fs::copy_options::recursive);
    }
    // A folder for mass-scan holding one sound workspace. The case adds m2.json beside it, so the
    // refusal has to name the damaged file and not just the folder.
    fs::create_directories(path("bad_scan"));
    fs::copy_file(path("ws.json"), path("bad_scan/m1.json"));
    // The text must contain "relative_step: 1.0e-4", which a row of document_cases turns into a
    // value that does not parse.
    dir_.write("derive.yaml", derive_config());

    // regulatory() copies the same fixture to the same name; the helper overwrites, so the two
    // groups can be made in one folder in either order.
    copy("m15/tide4_master_report.json", "tide4.json");
    copy("patchset/every_op.json", "patchset.json");
    copy("patchset/workspace.json", "patch_ws.json");
    copy("plot_config.yaml", "plot.yaml");
    // These examples come from outside the fixture folder, so the copy helper, which looks under
    // kFixtures, does not serve them.
    fs::copy_file(kSource / "examples/artifacts/distributions.json", path("distributions.json"));
    // Copied under its own name because run.yaml refers to it by that name in its inputs block.
    fs::copy_file(kSource / "examples/two_channel_workspace.json", path("two_channel_workspace.json"));
    fs::copy_file(kSource / "examples/run_analysis.yaml", path("run.yaml"));
    // Run specifications whose input is a file the tables damage.
    const std::string run = read_text_file(path("run.yaml"));
    // Builds a run specification from the sound one by exchanging its inputs block and, on
    // request, switching the import step on. The rest of the example stays as it is, so the
    // specifications made here differ from run.yaml in those places only.
    const auto with_input = [&](const std::string& inputs, bool imports) {
      std::string text = run;
      const std::string mine = "  mode: workspace_json\n  workspace_json: {path: two_channel_workspace.json}\n";
      // The block must stand in run.yaml letter for letter. If the example changes, find returns
      // npos and replace throws std::out_of_range, so the setup stops instead of going on with the
      // wrong inputs.
      text.replace(text.find(mine), mine.size(), inputs);
      // 23 is the length of the text searched for, "import: {enabled: false"; whatever follows it
      // inside the braces is kept.
      if (imports) text.replace(text.find("import: {enabled: false"), 23, "import: {enabled: true");
      return text;
    };
    dir_.write("run_names_bad.yaml",
               with_input("  mode: workspace_json\n  workspace_json: {path: bad/run_ws.json}\n", false));
    // bad/job.config does not exist yet. The case writes its damaged TREx text there, and the
    // specification itself stays sound.
    dir_.write("run_names_trex.yaml",
               with_input("  mode: trex_config_txt\n  trex_config_txt: {config_path: bad/job.config}\n", true));
    // The samples point at hzz.root under trexy/, a folder this group does not create. The case
    // creates it, puts a file there that is no ROOT file, and removes that file afterwards.
    dir_.write("run_names_ntuple.yaml",
               with_input("  mode: trex_config_yaml\n  trex_config_yaml:\n    read_from: ntup\n    base_dir: trexy\n"
                          "    regions:\n      - {name: SR, variable: MET_px, binning_edges: [-50, 0, 50]}\n"
                          "    samples:\n      - {name: data, kind: data, file: hzz.root}\n"
                          "      - {name: sig, kind: mc, file: hzz.root, norm_factors: [mu]}\n",
                          true));
    // Legacy run configurations, in both forms, and one naming the copy hfl/.
    dir_.write("legacy.yaml", "histfactory_xml: " + path("hf/combination.xml") + "\nout_dir: " + path("out/legacy") +
                                  "\nthreads: 1\n");
    // The same settings as legacy.yaml, written as JSON. The spacing of "threads": 1 matters,
    // since a row of document_cases looks for exactly that text.
    dir_.write("legacy.json", "{\"histfactory_xml\": \"" + path("hf/combination.xml") + "\", \"out_dir\": \"" +
                                  path("out/legacy") + "\", \"threads\": 1}\n");
    // This document is itself never damaged, so it needs no threads entry to alter; the damage
    // goes into a channel document of hfl/, which it reaches through the combination.
    dir_.write("legacy_names_xml.yaml",
               "histfactory_xml: " + path("hfl/combination.xml") + "\nout_dir: " + path("out/legacy") + "\n");
    // Shares hfb/ with the histfactory rows. That works because expect_damages_refused writes the
    // channel document back after each case, so the next one starts from a whole export.
    dir_.write("run_names_xml.yaml", with_input("  mode: histfactory_xml\n  histfactory: {export_dir: hfb, "
                                                "combination_xml: hfb/combination.xml, measurement: m}\n",
                                                true));
  }

  // spec.json and its event file events.parquet, spec_bad.json naming
  // bad/events.parquet, and two toy shards of the model.
  void unbinned() {
    // Same guard as in binned(): the group is made once for each Inputs object, however many
    // callers ask for it.
    if (made("unbinned")) return;
    // Builds the event file from the event values of the golden fit, with one observable x in the
    // range 100 to 160.
    auto store = unbinned::EventStore::create({unbinned::ObservableSpec::make("x", 100.0, 160.0)},
                                              {{"x", fit_golden()["events"].get<std::vector<double>>()}}, std::nullopt);
    // A failed assertion leaves unbinned() here, before the store is dereferenced on the next
    // line.
    ASSERT_TRUE(store);
    ASSERT_TRUE(unbinned::write_events_parquet(*store, path("events.parquet")));
    // The indent passed to dump also sets the spacing after colons. The rows search for
    // "base_yield": 200.0 with a space, and the compact form of dump would write none, so the text
    // would not be found.
    dir_.write("spec.json", gauss_exp_spec("events.parquet").dump(1));
    // A sound specification whose event file is not there yet; the case supplies
    // bad/events.parquet with bytes that are no Parquet file.
    dir_.write("spec_bad.json", gauss_exp_spec("bad/events.parquet").dump(1));
    // The same model reading from a ROOT file. Such a source also gets the name of a tree, added
    // to the first channel before the document is written.
    auto from_tree = gauss_exp_spec("bad/events.root");
    from_tree["channels"][0]["data"]["tree"] = "events";
    dir_.write("spec_bad_tree.json", from_tree.dump(1));
    // Both shards come from one run definition, with the same seed and number of toys, and differ
    // only in their index. The first character of the shard text names the file: "0/2" gives
    // shard0.json and "1/2" gives shard1.json.
    for (const char* shard : {"0/2", "1/2"}) {
      const std::string name = std::string("shard") + shard[0] + ".json";
      ok({"unbinned-fit-toys", "--config", path("spec.json"), "--n-toys", "4", "--seed", "5", "--shard", shard, "-o",
          path(name)});
    }
  }

  // The measurement-combination documents: the fixtures, and the reports,
  // digests, briefs, family reports, matrices and portfolios the chain of
  // post-processing commands makes of them.
  void combination() {
    // The steps below feed each other, so the whole group is made in one go and at most once per
    // folder.
    if (made("combination")) return;
    for (const char* f : {"spec_gvm.json", "scenarios_a.json", "scenario_study_lhs.json", "scenario_study_rhs.json",
                          "campaign_lhs.json", "campaign_rhs.json"}) {
      // The subfolder is dropped on copying: combination/spec_gvm.json becomes spec_gvm.json at
      // the top of the scratch folder, the name the tables use.
      copy(std::string("combination/") + f, f);
    }
    // Two copies with different roles: tables/ stays whole and supplies the sound text, while
    // files in tabm/ are overwritten to damage what its manifest names.
    fs::copy(kFixtures / "combination/tables", path("tables"), fs::copy_options::recursive);
    fs::copy(kFixtures / "combination/tables", path("tabm"), fs::copy_options::recursive);
    // Runs one combine-measurements command on files of the scratch folder. The command's suffix
    // is joined to the common prefix, and the output is given last as a path in the same folder.
    const auto run = [&](const std::string& command, std::vector<std::string> inputs, const std::string& out) {
      std::vector<std::string> args = {"combine-measurements-" + command};
      // An entry starting with a dash is an option and passes unchanged; anything else is taken as
      // a file name and gets the scratch path. So "--lhs", "campaign_lhs.json" becomes the option
      // followed by the full path of that file.
      for (auto& i : inputs) args.push_back(i.starts_with("-") ? i : path(i));
      args.insert(args.end(), {"-o", path(out)});
      ok(args);
    };
    // The two parity reports stand apart from the chain below: they need only the left and right
    // fixtures copied above.
    run("solver-parity-scenario-study-from-reports",
        {"--lhs", "scenario_study_lhs.json", "--rhs", "scenario_study_rhs.json"}, "parity_study.json");
    run("solver-parity-calibration-campaign-from-reports", {"--lhs", "campaign_lhs.json", "--rhs", "campaign_rhs.json"},
        "parity_campaign.json");
    // From here each command reads what the one before it wrote: campaign, digest, brief, family
    // report, matrix, portfolio. The order cannot change, and a failure early on also spoils the
    // documents after it.
    run("calibration-campaign-summarize", {"-i", "campaign_lhs.json"}, "digest.json");
    run("calibration-campaign-brief", {"-i", "digest.json"}, "brief.json");
    run("calibration-campaign-family-report", {"-i", "brief.json"}, "family.json");
    run("calibration-campaign-family-matrix", {"-i", "family.json"}, "matrix.json");
    run("calibration-campaign-portfolio", {"-i", "matrix.json"}, "portfolio.json");
  }

  // The regulatory chain: the validation report and the M15 documents.
  void regulatory() {
    // Made once, because the M15 documents depend on each other and are costly to keep consistent
    // if built twice.
    if (made("regulatory")) return;
    copy("m15/tide4_master_report.json", "tide4.json");
    copy("m15/workspace.json", "m15_ws.json");
    copy("m15/m15_config.json", "m15_config.json");
    copy("m15/pharma_validation.json", "pharma.json");
    // This has to run first: its report is part of the evidence handed to the assessment table and
    // to the mar command below.
    ok({"validation-report", "--tide4", path("tide4.json"), "--workspace", path("m15_ws.json"), "--out",
        path("validation_report.json"), "--deterministic"});
    // The two evidence options the assessment table and the mar command have in common, with full
    // paths, since these arguments go straight to the program without any placeholder being filled
    // in.
    const std::vector<std::string> evidence = {"--validation-report", path("validation_report.json"),
                                               "--pharma-validation", path("pharma.json")};
    // Takes the arguments by value and returns them with the evidence options added at the end, so
    // the shared evidence list is left alone.
    auto with = [&](std::vector<std::string> args) {
      args.insert(args.end(), evidence.begin(), evidence.end());
      return args;
    };
    // The table comes before the map, which reads it, and both come before mar, which reads the
    // two of them. Only the table and mar take the evidence options; map is run without them.
    ok(with({"m15", "assessment-table", "--config", path("m15_config.json"), "-o", path("table.json")}));
    ok({"m15", "map", "--config", path("m15_config.json"), "--assessment-table", path("table.json"), "-o",
        path("map.json")});
    ok(with({"m15", "mar", "--map", path("map.json"), "--assessment-table", path("table.json"), "-o", path("mar.json"),
             "--deterministic"}));
  }

  // Configurations of the importers: a TREx configuration (trex/ with a
  // copy in trexr/ whose ntuple the tables damage), the cabinetry fixture
  // (with a copy in cabb/) and a HEPData manifest.
  void imports() {
    // Used by the importer tests and also by the test of document_cases, which takes
    // trex/job.config as its sound TREx text.
    if (made("imports")) return;
    // Both samples name hzz.root, which is not written here. The rows that damage the ntuple
    // create it beside the configuration. The line "Binning: -50, 0, 50" is the text other rows
    // change to an edge of 0x.
    const std::string trex =
        "Job: j\n  POI: mu\n  ReadFrom: NTUP\n  NtupleName: events\nRegion: SR\n  Variable: MET_px\n"
        "  Binning: -50, 0, 50\n  Selection: NMuon >= 2\nSample: data\n  Type: DATA\n  File: hzz.root\n"
        "Sample: sig\n  File: hzz.root\n  Weight: EventWeight\n  NormFactor: mu\n";
    // Supplies the sound text for damaged configurations and is itself left alone.
    dir_.write("trex/job.config", trex);
    // Used as it stands by the rows about the ntuple: the configuration is sound and hzz.root next
    // to it is the damaged file.
    dir_.write("trexr/job.config", trex);
    // The source of sound text, and the folder in which the damaged configuration is placed as
    // bad.yml.
    fs::copy(kFixtures / "cabinetry", path("cab"), fs::copy_options::recursive);
    // A second copy, so that overwriting one of its histogram documents leaves the histograms in
    // cab/ whole for the row that damages the configuration.
    fs::copy(kFixtures / "cabinetry", path("cabb"), fs::copy_options::recursive);
    // The smallest manifest the case needs: one dataset with an empty patch list. The text
    // "bkgonly": true is what the row replaces, so its spelling and spacing must match there.
    dir_.write(
        "manifest.json",
        R"({"datasets": [{"id": "ds", "doi": "10.17182/hepdata.1", "materialize": {"bkgonly": true, "patches": []}}]})");
  }

  // Inputs of the time-series, survival, reliability and churn commands.
  void series() {
    // These inputs do not depend on other groups, so the test of the series commands calls this
    // one alone.
    if (made("series")) return;
    // A single document serves all the kalman commands. The rows change its "q": 1 into the text
    // "1x".
    dir_.write("kalman.json", R"({"local_level": {"q": 1, "r": 1}, "ys": [[1.0], [1.5], [1.2]]})");
    for (const char* f : {"returns.json", "km.json", "cox.json", "log_rank.json", "interval.json"}) {
      // Flattened like the combination fixtures, from documents/km.json to km.json. The rows
      // search these files for exact fragments such as "times":[10, so reformatting a fixture
      // means adapting its row.
      copy(std::string("documents/") + f, f);
    }
    // A small tree: nodes 0 and 1 stand for the two components, node 2 is an Or gate over both,
    // and top_event picks that gate by its index. The probabilities differ so that a search for
    // 0.01 finds one place.
    dir_.write("tree.json", R"({"components": [{"Bernoulli": {"p": 0.01}}, {"Bernoulli": {"p": 0.02}}],
 "nodes": [{"Component": 0}, {"Component": 1}, {"Gate": {"gate": "Or", "children": [0, 1]}}], "top_event": 2})");
    // Written by the program itself, so its layout is the program's own. The churn rows rely on
    // that layout when they look for an array element 24.0 on a line of its own.
    ok({"churn", "generate-data", "--n-customers", "40", "-o", path("churn.json")});
    copy("churn_customers.yaml", "mapping.yaml");
    copy("churn_customers.parquet", "customers.parquet");
    // The first 0.5 in this text is the score of the first row, which is the one a row of
    // series_cases turns into 0.5x. The header has six fields, so the single field of the syntax
    // damage is a short row.
    dir_.write("customers.csv",
               "tenure,churned,segment,treated,age,score\n1,1,a,0,30,0.5\n2,0,b,1,40,0.7\n3,1,a,1,35,0.1\n");
  }

 private:
  // Tells whether a group was made before and records it in the same step. insert reports true for
  // a new name, so the first call returns false and the group is built; a later call returns true
  // and the caller leaves. The name is recorded before the work is done, so a group that failed
  // halfway is not tried again.
  bool made(const std::string& what) { return !made_.insert(what).second; }
  // Returns a string and not a path, because the results go into argument lists and into the text
  // of configurations.
  std::string path(const std::string& relative) const { return dir_.path(relative).string(); }
  // The target is relative to the scratch folder and the source to the fixtures. Overwriting is
  // allowed because two groups may bring the same file.
  void copy(const std::string& fixture, const std::string& to) const {
    fs::copy_file(kFixtures / fixture, dir_.path(to), fs::copy_options::overwrite_existing);
  }
  // Runs a command that is expected to succeed, to make an input for the tables. A fatal assertion
  // needs a function returning void, and it leaves this function only: the calling group goes on
  // with its next step, though the test is already marked as failed.
  static void ok(const std::vector<std::string>& args) {
    const auto r = run_tarvelin(args);
    ASSERT_EQ(r.exit_code, 0) << args[0] << "\n" << r.err;
  }

  ScratchDir dir_{"qx_damaged_inputs"};
  // Names of the groups made so far in this object's folder; see made().
  std::set<std::string> made_;
};

using F = Format;

// A workspace made unparsable: a bin count given as text.
DamagedInput workspace_case(std::string command, std::string option, std::vector<std::string> args,
                            std::string bad = "bad/ws.json") {
  // The members follow the order of DamagedInput. The last text is given separately because the
  // refusal shows the bad value 5.0x, not the whole fragment that was put in. closed keeps its
  // default, so an unknown key is tried as well.
  return {std::move(command),     std::move(option),           F::Json, std::move(args), std::move(bad), "ws.json",
          "\"data\": [3.0, 5.0]", "\"data\": [3.0, \"5.0x\"]", "5.0x"};
}

// Rows for commands that read a workspace, and for patch sets. The arguments hold placeholders
// instead of real paths, so the table can be built with no scratch folder, as the coverage test at
// the end does.
std::vector<DamagedInput> binned_cases() {
  std::vector<DamagedInput> out;
  // Commands that share one shape: the workspace through --input, the result through -o, and here
  // only what they need in between.
  const std::vector<std::pair<std::string, std::vector<std::string>>> one_input = {
      {"fit", {}},
      {"hypotest", {"--mu", "1"}},
      {"significance", {}},
      {"goodness-of-fit", {}},
      {"hypotest-toys", {"--mu", "1", "--n-toys", "2"}},
      {"upper-limit", {}},
      {"scan", {}},
      {"audit", {}},
      {"viz profile", {}},
      {"viz cls", {}},
      {"viz ranking", {}},
      {"viz pulls", {"--fit", "{dir}/fit.json"}},
      {"viz gammas", {"--fit", "{dir}/fit.json"}},
      {"viz corr", {"--fit", "{dir}/fit.json"}},
      {"viz distributions", {"--histfactory-xml", "{dir}/hf/combination.xml"}},
      {"viz separation", {"--histfactory-xml", "{dir}/hf/combination.xml"}},
      {"viz pie", {}},
      {"preprocess smooth", {}},
      {"preprocess prune", {}},
  };
  for (const auto& [command, more] : one_input) {
    std::vector<std::string> args;
    // Splits the command at its spaces. For "viz cls" the first pass finds the space at 3, adds
    // "viz" and moves to 4; the second finds none, adds "cls" and sets the position to npos, which
    // ends the loop. A single word such as "fit" takes one pass.
    for (std::size_t at = 0, space; at != std::string::npos; at = space == std::string::npos ? space : space + 1) {
      space = command.find(' ', at);
      args.push_back(command.substr(at, space - at));
    }
    // {bad} stays a placeholder here and is replaced by the path of the damaged file when the case
    // runs.
    args.insert(args.end(), {"--input", "{bad}"});
    args.insert(args.end(), more.begin(), more.end());
    args.insert(args.end(), {"-o", kOut});
    out.push_back(workspace_case(command, "--input", args));
  }
  // The sound workspace comes first and the damaged one second, so the command must get past a
  // good input and name the right one of the two.
  out.push_back(workspace_case("combine", "<INPUTS>", {"combine", "{dir}/ws.json", "{bad}", "-o", kOut}));
  out.push_back(workspace_case("export histfactory", "--input",
                               {"export", "histfactory", "--input", "{bad}", "--out-dir", "{dir}/out/hf"}));
  out.push_back(workspace_case(
      "report", "--input",
      {"report", "-i", "{bad}", "--histfactory-xml", "{dir}/hf/combination.xml", "--out-dir", "{dir}/out/report"}));
  out.push_back(
      workspace_case("simplify workspace", "--input",
                     {"simplify", "workspace", "--input", "{bad}", "--fit", "{dir}/fit.json", "--derive-config",
                      "{dir}/derive.yaml", "--experiment", "x", "--analysis-id", "x", "--reference", "x", "-o", kOut}));
  out.push_back(
      workspace_case("validation-report", "--workspace",
                     {"validation-report", "--tide4", "{dir}/tide4.json", "--workspace", "{bad}", "--out", kOut}));
  // The unbinned side has to be a sound specification, which is why the test of this table also
  // makes the unbinned group.
  out.push_back(workspace_case("hybrid-fit", "--binned",
                               {"hybrid-fit", "--binned", "{bad}", "--unbinned", "{dir}/spec.json", "-o", kOut}));
  // No argument mentions the damaged file: the command meets it while reading the folder. It goes
  // in as m2.json beside the sound m1.json and is removed after the case.
  out.push_back(workspace_case("mass-scan", "--workspaces-dir: a workspace it finds",
                               {"mass-scan", "--workspaces-dir", "{dir}/bad_scan", "-o", kOut}, "bad_scan/m2.json"));
  // The damage sits one step away: run_names_bad.yaml is sound and refers to bad/run_ws.json, and
  // that file is the one the refusal must name.
  out.push_back(workspace_case("run", "--config: the workspace it names",
                               {"run", "--config", "{dir}/run_names_bad.yaml"}, "bad/run_ws.json"));
  // The workspace a patch set is applied to is any JSON document.
  out.push_back({"import patchset",
                 "--workspace",
                 F::Json,
                 {"import", "patchset", "--workspace", "{bad}", "--patchset", "{dir}/patchset.json", "--patch-name",
                  "add_signal", "-o", kOut},
                 "bad/ws.json"});
  // Here the damage runs the other way from most rows: a field that holds text, the version, is
  // given the number 1.5.
  out.push_back({"import patchset",
                 "--patchset",
                 F::Json,
                 {"import", "patchset", "--workspace", "{dir}/patch_ws.json", "--patchset", "{bad}", "--patch-name",
                  "add_signal", "-o", kOut},
                 "bad/patchset.json",
                 "patchset.json",
                 "\"version\": \"1.0.0\"",
                 "\"version\": 1.5",
                 "1.5"});
  return out;
}

// The fit result documents, the HistFactory XML and the plot and run
// configurations the binned commands read beside their workspace.
std::vector<DamagedInput> document_cases() {
  // Each row damages a document read beside the workspace and keeps the other inputs sound, so
  // that a refusal can only come from the document under test.
  std::vector<DamagedInput> out;
  // The fit result rows differ only in command, option and arguments. The shared damage turns the
  // boolean converged into the text "yes", which the refusal has to show.
  const auto fit_case = [&](std::string command, std::string option, std::vector<std::string> args) {
    out.push_back({std::move(command), std::move(option), F::Json, std::move(args), "bad/fit.json", "fit.json",
                   "\"converged\": true", "\"converged\": \"yes\"", "yes"});
  };
  // ranking and pie take a fit as an option they can also do without, so they appear here with one
  // and in binned_cases without one.
  for (const char* kind : {"ranking", "pulls", "gammas", "corr", "pie"}) {
    fit_case(std::string("viz ") + kind, "--fit", {"viz", kind, "-i", "{dir}/ws.json", "--fit", "{bad}", "-o", kOut});
  }
  fit_case("viz distributions", "--fit",
           {"viz", "distributions", "-i", "{dir}/ws.json", "--histfactory-xml", "{dir}/hf/combination.xml", "--fit",
            "{bad}", "-o", kOut});
  // Two fits after one option, the sound one first: the refusal must name the second.
  fit_case("viz summary", "--fits", {"viz", "summary", "--fits", "{dir}/fit.json", "{bad}", "-o", kOut});
  fit_case("report", "--fit",
           {"report", "-i", "{dir}/ws.json", "--histfactory-xml", "{dir}/hf/combination.xml", "--fit", "{bad}",
            "--out-dir", "{dir}/out/report"});
  fit_case("simplify workspace", "--fit",
           {"simplify", "workspace", "--input", "{dir}/ws.json", "--fit", "{bad}", "--derive-config",
            "{dir}/derive.yaml", "--experiment", "x", "--analysis-id", "x", "--reference", "x", "-o", kOut});
  // A number with a letter behind it is still a valid YAML scalar, so the document parses and the
  // refusal has to come from reading the value.
  out.push_back({"simplify workspace",
                 "--derive-config",
                 F::Yaml,
                 {"simplify", "workspace", "--input", "{dir}/ws.json", "--fit", "{dir}/fit.json", "--derive-config",
                  "{bad}", "--experiment", "x", "--analysis-id", "x", "--reference", "x", "-o", kOut},
                 "bad/derive.yaml",
                 "derive.yaml",
                 "relative_step: 1.0e-4",
                 "relative_step: 1.0e-4x",
                 "1.0e-4x"});

  // The combination document, and the channel document and ROOT file it names.
  const auto xml_case = [&](std::string command, std::string option, std::vector<std::string> args, std::string bad,
                            std::string valid, std::string from, std::string to) {
    // The text to be shown is left empty on purpose: damages_of then expects the whole replacement
    // in the refusal, so Lumi="1.0abc" must appear with its attribute name.
    out.push_back({std::move(command), std::move(option), F::Xml, std::move(args), std::move(bad), std::move(valid),
                   std::move(from), std::move(to), ""});
  };
  // hfX stands for the copy of the export to use. One pattern for each command thus serves the
  // three kinds of damage below.
  const std::vector<std::pair<std::string, std::vector<std::string>>> with_xml = {
      {"import histfactory", {"import", "histfactory", "--xml", "{dir}/hfX/combination.xml", "-o", kOut}},
      {"report",
       {"report", "-i", "{dir}/ws.json", "--histfactory-xml", "{dir}/hfX/combination.xml", "--out-dir",
        "{dir}/out/report"}},
      {"viz distributions",
       {"viz", "distributions", "-i", "{dir}/ws.json", "--histfactory-xml", "{dir}/hfX/combination.xml", "-o", kOut}},
      {"viz separation",
       {"viz", "separation", "-i", "{dir}/ws.json", "--histfactory-xml", "{dir}/hfX/combination.xml", "-o", kOut}},
  };
  for (const auto& [command, pattern] : with_xml) {
    // The importer calls its option --xml and the others --histfactory-xml; the name must be
    // right, since the coverage test compares it with the command table.
    const std::string option = command == "import histfactory" ? "--xml" : "--histfactory-xml";
    // Returns the pattern's arguments with the 3 characters hfX replaced by the name of a copy, so
    // {dir}/hfX/combination.xml becomes {dir}/hfb/combination.xml for "hfb". Arguments without the
    // marker pass unchanged.
    const auto in = [&](const std::string& copy) {
      std::vector<std::string> args = pattern;
      for (auto& a : args) {
        if (const auto at = a.find("hfX"); at != std::string::npos) a.replace(at, 3, copy);
      }
      return args;
    };
    // The damaged combination takes the place of the one in hfc/, next to the channel documents it
    // names. Its sound text is read from hf/, and the file in hfc/ is put back after the case.
    xml_case(command, option, in("hfc"), "hfc/combination.xml", "hf/combination.xml", "Lumi=\"1.0\"",
             "Lumi=\"1.0abc\"");
    // The combination in hfb/ is sound; the reader has to follow it to the channel document and
    // name that one.
    xml_case(command, option + ": a channel document", in("hfb"), "hfb/channels/results_SR.xml",
             "hf/channels/results_SR.xml", "High=\"1.1\"", "High=\"1.1abc\"");
    // With no sound document given, a binary row yields one damage: a line of plain text in place
    // of the file. The refusal then has to name the file, and no further text is looked for.
    out.push_back({command, option + ": a ROOT file", F::Binary, in("hfr"), "hfr/data.root"});
  }

  // Plot configurations, the artifact a plot is drawn from, run configurations.
  out.push_back({"report",
                 "--config",
                 F::Yaml,
                 {"report", "-i", "{dir}/ws.json", "--histfactory-xml", "{dir}/hf/combination.xml", "--config", "{bad}",
                  "--out-dir", "{dir}/out/report"},
                 "bad/plot.yaml",
                 "plot.yaml",
                 "tick_length: 5",
                 "tick_length: 5x",
                 "5x"});
  out.push_back({"viz render",
                 "--config",
                 F::Yaml,
                 {"viz", "render", "--input", "{dir}/distributions.json", "--kind", "distributions", "--config",
                  "{bad}", "--output", "{dir}/out/plot.svg"},
                 "bad/plot.yaml",
                 "plot.yaml",
                 "tick_length: 5",
                 "tick_length: 5x",
                 "5x"});
  // Without a sound document to change, this row tries the syntax error and the text that is not
  // UTF-8, but no unknown key and no bad value.
  out.push_back({"viz render",
                 "--input",
                 F::Json,
                 {"viz", "render", "--input", "{bad}", "--kind", "distributions", "--output", "{dir}/out/plot.svg"},
                 "bad/distributions.json"});
  // trexy/hzz.root does not exist before the case, so it is removed afterwards and not restored.
  out.push_back({"run",
                 "--config: an ntuple its TREx inputs name",
                 F::Binary,
                 {"run", "--config", "{dir}/run_names_ntuple.yaml"},
                 "trexy/hzz.root"});
  // The sound text comes from trex/job.config, which imports() writes; the test of this table
  // therefore needs that group too. One edge of the binning, 0, becomes 0x.
  out.push_back({"run",
                 "--config: the TREx configuration it names",
                 F::Trex,
                 {"run", "--config", "{dir}/run_names_trex.yaml"},
                 "bad/job.config",
                 "trex/job.config",
                 "Binning: -50, 0, 50",
                 "Binning: -50, 0x, 50",
                 "0x"});
  // The same damage as in the histfactory rows, reached through a run specification. Here the
  // refusal need only show 1.1abc, without the attribute name.
  out.push_back({"run",
                 "--config: a channel document of the export it names",
                 F::Xml,
                 {"run", "--config", "{dir}/run_names_xml.yaml"},
                 "hfb/channels/results_SR.xml",
                 "hf/channels/results_SR.xml",
                 "High=\"1.1\"",
                 "High=\"1.1abc\"",
                 "1.1abc"});
  // Both commands read the same configurations, so validate is held to the same refusals as run.
  for (const char* command : {"run", "validate"}) {
    out.push_back({command,
                   "--config",
                   F::Yaml,
                   {command, "--config", "{bad}"},
                   "bad/run.yaml",
                   "run.yaml",
                   "points: 13",
                   "points: 13x",
                   "13x"});
    out.push_back({command,
                   "--config: a legacy configuration",
                   F::Yaml,
                   {command, "--config", "{bad}"},
                   "bad/legacy.yaml",
                   "legacy.yaml",
                   "threads: 1",
                   "threads: 1x",
                   "1x"});
    // JSON would reject a bare 1x as a syntax error, so the bad value is put in quotes: the
    // document still parses and the reader of threads has to refuse it.
    out.push_back({command,
                   "--config: a legacy configuration in JSON",
                   F::Json,
                   {command, "--config", "{bad}"},
                   "bad/legacy.json",
                   "legacy.json",
                   "\"threads\": 1",
                   "\"threads\": \"1x\"",
                   "1x"});
  }
  // Only run has this row: the legacy configuration is sound, and the damage is in the channel
  // document of hfl/ that its combination leads to.
  out.push_back({"run",
                 "--config: a channel document of the legacy export it names",
                 F::Xml,
                 {"run", "--config", "{dir}/legacy_names_xml.yaml"},
                 "hfl/channels/results_SR.xml",
                 "hf/channels/results_SR.xml",
                 "High=\"1.1\"",
                 "High=\"1.1abc\"",
                 "1.1abc"});
  return out;
}

std::vector<DamagedInput> unbinned_cases() {
  std::vector<DamagedInput> out;
  // The first word of each list is the command and also serves as the row's name; the rest are the
  // smallest arguments it is run with.
  const std::vector<std::vector<std::string>> commands = {
      {"unbinned-fit"},
      {"unbinned-scan", "--start", "0", "--stop", "2", "--points", "3"},
      {"unbinned-fit-toys", "--n-toys", "2"},
      {"unbinned-ranking"},
      {"unbinned-hypotest", "--mu", "1"},
      {"unbinned-hypotest-toys", "--mu", "1", "--n-toys", "2"},
  };
  for (const auto& c : commands) {
    // Three rows for each command, each starting from its own copy of these arguments: the
    // specification damaged, then a sound specification with a damaged Parquet file, then one with
    // a damaged ROOT file.
    std::vector<std::string> args = c;
    args.insert(args.end(), {"--config", "{bad}", "-o", kOut});
    out.push_back({c[0], "--config", F::Json, args, "bad/spec.json", "spec.json", "\"base_yield\": 200.0",
                   "\"base_yield\": \"200x\"", "200x"});
    // The specification named here is sound, so the refusal must name the event file and not the
    // document given on the command line.
    std::vector<std::string> named = c;
    named.insert(named.end(), {"--config", "{dir}/spec_bad.json", "-o", kOut});
    out.push_back({c[0], "--config: its event file", F::Binary, named, "bad/events.parquet"});
    // The ending .root and the tree name in the specification lead to another reader than the
    // Parquet row does, hence a row of its own.
    std::vector<std::string> tree = c;
    tree.insert(tree.end(), {"--config", "{dir}/spec_bad_tree.json", "-o", kOut});
    out.push_back({c[0], "--config: its ROOT event file", F::Binary, tree, "bad/events.root"});
  }
  out.push_back({"hybrid-fit",
                 "--unbinned",
                 F::Json,
                 {"hybrid-fit", "--binned", "{dir}/ws.json", "--unbinned", "{bad}", "-o", kOut},
                 "bad/spec.json",
                 "spec.json",
                 "\"base_yield\": 200.0",
                 "\"base_yield\": \"200x\"",
                 "200x"});
  // Both event formats once more through hybrid-fit, with a sound workspace on the binned side.
  // The two rows share one label and differ in the specification and the file it names.
  for (const auto& [spec, events] :
       {std::pair{"spec_bad.json", "bad/events.parquet"}, std::pair{"spec_bad_tree.json", "bad/events.root"}}) {
    out.push_back({"hybrid-fit",
                   "--unbinned: its event file",
                   F::Binary,
                   {"hybrid-fit", "--binned", "{dir}/ws.json", "--unbinned", std::string("{dir}/") + spec, "-o", kOut},
                   events});
  }
  // The closing false marks a shard as a free-form value, so no unknown key is tried, and the
  // empty texts mean no bad value either. What is left is the syntax error and the text that is
  // not UTF-8, after a sound first shard.
  out.push_back({"unbinned-merge-toys",
                 "<INPUTS>",
                 F::Json,
                 {"unbinned-merge-toys", "{dir}/shard0.json", "{bad}", "-o", kOut},
                 "bad/shard1.json",
                 "shard1.json",
                 "",
                 "",
                 "",
                 false});
  return out;
}

std::vector<DamagedInput> combination_cases() {
  std::vector<DamagedInput> out;
  // Adds one row for a JSON input of a combine-measurements command. The command is given by its
  // suffix, which is empty for the plain command, and the damaged copy goes to bad/ under the name
  // of the sound document.
  const auto add = [&](std::string command, std::string option, std::vector<std::string> more, std::string valid) {
    std::vector<std::string> args = {"combine-measurements" + command};
    args.insert(args.end(), more.begin(), more.end());
    args.insert(args.end(), {"-o", kOut});
    DamagedInput c{
        "combine-measurements" + command, std::move(option), F::Json, std::move(args), "bad/" + valid, valid};
    // The specification and the scenarios: a first value given as text.
    if (c.valid == "spec_gvm.json") c.value_from = "\"value\": 1.5";
    if (c.valid == "scenarios_a.json") c.value_from = "\"value\": 0.1";
    // Derives the bad value from the sound fragment. From "value": 1.5 the part after the last
    // space is 1.5; the replacement becomes "value": "1.5x" and the refusal must show 1.5x.
    // Documents without a fragment keep empty texts and get no such damage.
    if (!c.value_from.empty()) {
      const std::string number = c.value_from.substr(c.value_from.rfind(' ') + 1);
      c.value_to = "\"value\": \"" + number + "x\"";
      c.value_shown = number + "x";
    }
    out.push_back(std::move(c));
  };
  // Commands that read the specification alone. The toy and seed counts are kept as small as
  // possible.
  const std::vector<std::pair<std::string, std::vector<std::string>>> spec_readers = {
      {"", {}},
      {"-calibrate", {"--n-toys", "2"}},
      {"-calibrate-study", {"--n-toys", "2", "--seeds", "1"}},
  };
  for (const auto& [command, more] : spec_readers) {
    std::vector<std::string> args = {"-i", "{bad}"};
    args.insert(args.end(), more.begin(), more.end());
    add(command, "--input", args, "spec_gvm.json");
  }
  // These commands read a specification and a scenario document, so each gets two rows, with one
  // of the two damaged and the other sound.
  for (const char* command : {"-scenario-study", "-calibration-campaign", "-solver-parity-scenario-study",
                              "-solver-parity-calibration-campaign"}) {
    std::vector<std::string> toys;
    // The campaigns run toys and need the counts; the scenario studies do not take this branch and
    // get no extra arguments. The test is on the ending, so it holds for the solver-parity
    // campaign as well.
    if (std::string(command).ends_with("campaign")) toys = {"--n-toys", "2", "--seeds", "1"};
    std::vector<std::string> spec = {"-i", "{bad}", "--scenarios", "{dir}/scenarios_a.json"};
    spec.insert(spec.end(), toys.begin(), toys.end());
    add(command, "--input", spec, "spec_gvm.json");
    std::vector<std::string> scenarios = {"-i", "{dir}/spec_gvm.json", "--scenarios", "{bad}"};
    scenarios.insert(scenarios.end(), toys.begin(), toys.end());
    add(command, "--scenarios", scenarios, "scenarios_a.json");
  }
  // For each kind of report the damage is tried on either side. The left and right options have
  // separate entries in the command table, and a refusal must name the side that is damaged.
  for (const auto& [kind, lhs, rhs] :
       {std::tuple{"scenario-study", "scenario_study_lhs.json", "scenario_study_rhs.json"},
        std::tuple{"calibration-campaign", "campaign_lhs.json", "campaign_rhs.json"}}) {
    const std::string command = std::string("-solver-parity-") + kind + "-from-reports";
    add(command, "--lhs", {"--lhs", "{bad}", "--rhs", std::string("{dir}/") + rhs}, lhs);
    add(command, "--rhs", {"--lhs", std::string("{dir}/") + lhs, "--rhs", "{bad}"}, rhs);
  }
  // The summaries and the steps of the chain each read a document that combination() made earlier.
  // No value is altered in these rows; they try the syntax error, the text that is not UTF-8 and
  // the unknown key.
  add("-solver-parity-scenario-study-summarize", "--input", {"-i", "{bad}"}, "parity_study.json");
  add("-solver-parity-calibration-campaign-summarize", "--input", {"-i", "{bad}"}, "parity_campaign.json");
  add("-calibration-campaign-summarize", "--input", {"-i", "{bad}"}, "campaign_lhs.json");
  // This command takes its input more than once: a sound digest comes first, then the damaged copy
  // of the same digest.
  add("-calibration-campaign-brief", "--input", {"-i", "{dir}/digest.json", "-i", "{bad}"}, "digest.json");
  add("-calibration-campaign-family-report", "--input", {"-i", "{bad}"}, "brief.json");
  add("-calibration-campaign-family-matrix", "--input", {"-i", "{bad}"}, "family.json");
  add("-calibration-campaign-portfolio", "--input", {"-i", "{bad}"}, "matrix.json");
  add("-calibration-campaign-portfolio-stability", "--input", {"-i", "{bad}"}, "portfolio.json");

  // The specification builder's tables, named on the command line or by a manifest.
  const std::vector<std::pair<std::string, std::string>> tables = {{"--measurements", "measurements.csv"},
                                                                   {"--stat-covariance", "stat_covariance.csv"},
                                                                   {"--systematics", "systematics.csv"},
                                                                   {"--correlations", "correlations.csv"}};
  // Each table gets two rows, because there are two ways to it: by its own option and through a
  // manifest.
  for (const auto& [option, file] : tables) {
    std::vector<std::string> args = {"combine-measurements-build-spec", "--poi", "m_top"};
    // All the tables are passed on every pass; only the one whose turn it is points at the damaged
    // file, so the others cannot be the cause of a refusal.
    for (const auto& [o, f] : tables) args.insert(args.end(), {o, o == option ? "{bad}" : "{dir}/tables/" + f});
    args.insert(args.end(), {"-o", kOut});
    // For a CSV the syntax damage keeps the sound header line and adds a row with the single field
    // 1, which is why the sound table is given although no value is replaced.
    out.push_back({"combine-measurements-build-spec", option, F::Csv, args, "bad/" + file, "tables/" + file});
    // The manifest in tabm/ is sound; the table beside it is overwritten for the case and written
    // back afterwards.
    out.push_back({"combine-measurements-build-spec",
                   "--manifest: its " + file,
                   F::Csv,
                   {"combine-measurements-build-spec", "--manifest", "{dir}/tabm/manifest.json", "-o", kOut},
                   "tabm/" + file,
                   "tables/" + file});
  }
  // The damaged manifest is placed in tabm/ next to the tables, and the argument gives its path
  // outright instead of using {bad}.
  out.push_back({"combine-measurements-build-spec",
                 "--manifest",
                 F::Json,
                 {"combine-measurements-build-spec", "--manifest", "{dir}/tabm/bad.json", "-o", kOut},
                 "tabm/bad.json",
                 "tables/manifest.json"});
  return out;
}

std::vector<DamagedInput> regulatory_cases() {
  std::vector<DamagedInput> out;
  out.push_back({"validation-report",
                 "--tide4",
                 F::Json,
                 {"validation-report", "--tide4", "{bad}", "--workspace", "{dir}/m15_ws.json", "--out", kOut},
                 "bad/tide4.json"});
  // Each input of the M15 commands, the others sound.
  const std::map<std::string, std::string> sound = {{"--config", "m15_config.json"},
                                                    {"--validation-report", "validation_report.json"},
                                                    {"--pharma-validation", "pharma.json"},
                                                    {"--assessment-table", "table.json"},
                                                    {"--map", "map.json"},
                                                    {"--mar", "mar.json"}};
  // The inputs each M15 command is run with. An option added here needs an entry in the map above,
  // since at() throws for a key it does not hold.
  const std::vector<std::pair<std::string, std::vector<std::string>>> commands = {
      {"assessment-table", {"--config", "--validation-report", "--pharma-validation"}},
      {"map", {"--config", "--assessment-table"}},
      {"mar", {"--map", "--assessment-table", "--validation-report", "--pharma-validation"}},
      {"profile-diff", {"--config"}},
      {"bundle", {"--config", "--assessment-table", "--map", "--mar", "--validation-report", "--pharma-validation"}},
  };
  for (const auto& [command, inputs] : commands) {
    // One row for each pair of command and input, so bundle with its six inputs gives six rows and
    // profile-diff gives one.
    for (const std::string& damaged : inputs) {
      std::vector<std::string> args = {"m15", command};
      // Builds the full list of inputs with one of them swapped. For map with the table damaged
      // this gives --config {dir}/m15_config.json --assessment-table {bad}.
      for (const std::string& o : inputs) args.insert(args.end(), {o, o == damaged ? "{bad}" : "{dir}/" + sound.at(o)});
      args.insert(args.end(), {"-o", kOut});
      // The evidence documents are free-form values to these commands, so an unknown key in them
      // is not an error; closed is switched off for those rows.
      const bool evidence = damaged == "--validation-report" || damaged == "--pharma-validation";
      DamagedInput c{"m15 " + command,  damaged, F::Json, args, "bad/" + sound.at(damaged),
                     sound.at(damaged), "",      "",      "",   !evidence};
      // Only the configuration gets a bad value: a boolean replaced by the text "yes". For the
      // other documents the three texts stay empty.
      if (damaged == "--config") {
        c.value_from = "\"deterministic\": true";
        c.value_to = "\"deterministic\": \"yes\"";
        c.value_shown = "yes";
      }
      out.push_back(std::move(c));
    }
  }
  return out;
}

std::vector<DamagedInput> import_cases() {
  std::vector<DamagedInput> out;
  // The importer and build-hists read the same kind of configuration, so they share the damage and
  // differ in how the output is named.
  for (const auto& [command, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"import trex-config", {"import", "trex-config", "--config", "{bad}", "-o", kOut}},
           {"build-hists", {"build-hists", "--config", "{bad}", "--out-dir", "{dir}/out/hists"}}}) {
    out.push_back({command, "--config", F::Trex, args, "bad/job.config", "trex/job.config", "Binning: -50, 0, 50",
                   "Binning: -50, 0x, 50", "0x"});
  }
  // The configuration in trexr/ is sound. The case puts a text file at hzz.root, where the
  // configuration expects its ntuple, and removes it at the end.
  out.push_back({"import trex-config",
                 "--config: an ntuple it names",
                 F::Binary,
                 {"import", "trex-config", "--config", "{dir}/trexr/job.config", "-o", kOut},
                 "trexr/hzz.root"});
  out.push_back({"build-hists",
                 "--config: an ntuple it names",
                 F::Binary,
                 {"build-hists", "--config", "{dir}/trexr/job.config", "--out-dir", "{dir}/out/hists"},
                 "trexr/hzz.root"});
  // The damaged configuration goes beside the sound one in cab/ as bad.yml, while the histograms
  // option keeps pointing at the whole set.
  out.push_back({"import cabinetry",
                 "--config",
                 F::Yaml,
                 {"import", "cabinetry", "--config", "{bad}", "--histograms", "{dir}/cab/histograms", "-o", kOut},
                 "cab/bad.yml",
                 "cab/config.yml",
                 "Value: 0.0",
                 "Value: 0.0x",
                 "0.0x"});
  // The option names a folder, so one document inside it is overwritten and later restored. The
  // refusal is expected to say "not a number" here, not to repeat the bad text.
  out.push_back({"import cabinetry",
                 "--histograms",
                 F::Json,
                 {"import", "cabinetry", "--config", "{dir}/cabb/config.yml", "--histograms", "{dir}/cabb/histograms",
                  "-o", kOut},
                 "cabb/histograms/SR_Signal.json",
                 "cab/histograms/SR_Signal.json",
                 "2.5",
                 "\"2.5x\"",
                 "not a number"});
  // Run with --list and no output option; the manifest is read all the same, and the flag given as
  // "yes" must be refused.
  out.push_back({"import hepdata",
                 "--manifest",
                 F::Json,
                 {"import", "hepdata", "--manifest", "{bad}", "--list"},
                 "bad/manifest.json",
                 "manifest.json",
                 "\"bkgonly\": true",
                 "\"bkgonly\": \"yes\"",
                 "yes"});
  return out;
}

std::vector<DamagedInput> series_cases() {
  std::vector<DamagedInput> out;
  for (const char* c : {"kalman-filter", "kalman-smooth", "kalman-em", "kalman-fit", "kalman-viz", "kalman-forecast",
                        "kalman-simulate"}) {
    std::vector<std::string> args = {"timeseries", c, "--input", "{bad}", "--output", kOut};
    // The simulation is the one command of this list that is also given a number of steps.
    if (std::string(c) == "kalman-simulate") args.insert(args.end(), {"--t-max", "3"});
    out.push_back({std::string("timeseries ") + c, "--input", F::Json, args, "bad/kalman.json", "kalman.json",
                   "\"q\": 1", "\"q\": \"1x\"", "1x"});
  }
  // The opening bracket is part of the fragment and ties the change to the first element of the
  // array. The digits must match the fixture exactly, as the search is on text and not on the
  // number.
  for (const char* c : {"garch11-fit", "sv-logchi2-fit"}) {
    out.push_back({std::string("timeseries ") + c,
                   "--input",
                   F::Json,
                   {"timeseries", c, "--input", "{bad}", "--output", kOut},
                   "bad/returns.json",
                   "returns.json",
                   "[-0.7975155145647382",
                   "[\"-0.79x\"",
                   "-0.79x"});
  }
  // Each with its first number given as text.
  for (const auto& [c, valid, first] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"km", "km.json", "\"times\":[10"},
           {"cox-ph-fit", "cox.json", "\"times\":[4.5"},
           {"log-rank-test", "log_rank.json", "\"times\":[16"},
           {"interval-weibull-fit", "interval.json", "\"time_lower\":[12"},
           {"interval-lognormal-fit", "interval.json", "\"time_lower\":[12"},
           {"interval-exponential-fit", "interval.json", "\"time_lower\":[12"}}) {
    // Cuts the fragment after its bracket. From "times":[10 come the key "times":[ and the number
    // 10; the replacement is "times":["10x" and the refusal must show 10x.
    const std::string key = first.substr(0, first.find('[') + 1);
    const std::string number = first.substr(key.size());
    out.push_back({"survival " + c,
                   "--input",
                   F::Json,
                   {"survival", c, "--input", "{bad}", "-o", kOut},
                   "bad/" + valid,
                   valid,
                   first,
                   key + "\"" + number + "x\"",
                   number + "x"});
  }
  out.push_back({"fault-tree-mc",
                 "--config",
                 F::Json,
                 {"fault-tree-mc", "--config", "{bad}", "--n-scenarios", "100", "-o", kOut},
                 "bad/tree.json",
                 "tree.json",
                 "\"p\": 0.01",
                 "\"p\": \"0.01x\"",
                 "0.01x"});
  // The fragment with its four leading spaces and its comma matches an array element on its own
  // line, as generate-data writes it. The quotes around 24x keep the document valid JSON.
  for (const char* c : {"retention", "risk-model", "bootstrap-hr", "uplift"}) {
    out.push_back({std::string("churn ") + c,
                   "--input",
                   F::Json,
                   {"churn", c, "--input", "{bad}", "-o", kOut},
                   "bad/churn.json",
                   "churn.json",
                   "    24.0,",
                   "    \"24x\",",
                   "24x"});
  }
  // The same damage for the churn commands that write a folder instead of a single file.
  for (const char* c : {"cohort-matrix", "compare", "uplift-survival", "diagnostics"}) {
    out.push_back({std::string("churn ") + c,
                   "--input",
                   F::Json,
                   {"churn", c, "--input", "{bad}", "--out-dir", "{dir}/out/churn"},
                   "bad/churn.json",
                   "churn.json",
                   "    24.0,",
                   "    \"24x\",",
                   "24x"});
  }
  out.push_back({"churn ingest",
                 "--mapping",
                 F::Yaml,
                 {"churn", "ingest", "--input", "{dir}/customers.parquet", "--mapping", "{bad}", "-o", kOut},
                 "bad/mapping.yaml",
                 "mapping.yaml",
                 "observation_end: 30",
                 "observation_end: 30x",
                 "30x"});
  // The ending decides nothing here by itself: this row and the next use the same option, once
  // with a CSV table and once with a Parquet file, because the command reads both.
  out.push_back({"churn ingest",
                 "--input",
                 F::Csv,
                 {"churn", "ingest", "--input", "{bad}", "--mapping", "{dir}/mapping.yaml", "-o", kOut},
                 "bad/customers.csv",
                 "customers.csv",
                 "0.5",
                 "0.5x",
                 "0.5x"});
  out.push_back({"churn ingest",
                 "--input",
                 F::Binary,
                 {"churn", "ingest", "--input", "{bad}", "--mapping", "{dir}/mapping.yaml", "-o", kOut},
                 "bad/customers.parquet"});
  // The tree and the observable are given in full so that the arguments are complete and the
  // unreadable ROOT file is what stops the command.
  out.push_back({"convert",
                 "--input",
                 F::Binary,
                 {"convert", "--input", "{bad}", "--tree", "events", "--observable", "x:0:1", "--output",
                  "{dir}/out/events.parquet"},
                 "bad/events.root"});
  return out;
}

// Inputs the tables leave out on purpose, with the reason.
const std::map<std::pair<std::string, std::string>, std::string> kNotDocuments = {
    // The import's own record of what it wrote: one that does not read as a
    // lock file is none (nothing recorded is removed) and is written anew.
    {{"import hepdata", "--lock"}, "its own state file"},
    // The converter lists the configuration's blocks and writes a
    // specification whose import step reads the configuration (and refuses
    // it, naming it, as `import trex-config` does).
    {{"trex import-config", "--config"}, "handed to the converter, read by the import it sets up"},
};

// Joins the tables for the coverage check. A new table has to be listed here to count as covered,
// and needs a test of its own below to be run.
std::vector<DamagedInput> every_case() {
  std::vector<DamagedInput> out;
  for (auto table : {binned_cases, document_cases, unbinned_cases, combination_cases, regulatory_cases, import_cases,
                     series_cases}) {
    auto rows = table();
    out.insert(out.end(), rows.begin(), rows.end());
  }
  return out;
}

// Every option of the command table that names a file read has a row.
TEST(DamagedInputTables, EveryInputOptionOfTheCommandTableHasACase) {
  // Pairs of command and option label. Rows that share a pair, such as the CSV and Parquet inputs
  // of churn ingest, fall together, and labels with a note after a colon do no harm: the check
  // asks only whether a required pair is present.
  std::set<std::pair<std::string, std::string>> covered;
  for (const DamagedInput& c : every_case()) covered.insert({c.command, c.option});
  std::size_t inputs = 0;
  for (const Leaf& leaf : leaf_commands()) {
    std::string command;
    // Joins the words with single spaces, so "viz" and "pulls" give "viz pulls", the form the rows
    // use for their command.
    for (const auto& w : leaf.words) command += (command.empty() ? "" : " ") + w;
    for (const OptionSpec& o : leaf.spec->options) {
      // Counts only options that take a path the command reads or updates; options for output and
      // for plain values are passed over.
      if (o.kind != ValueKind::Path || (o.role != PathRole::Reads && o.role != PathRole::Updates)) continue;
      ++inputs;
      // The label must equal the row's option text exactly, including forms such as <INPUTS> for
      // positional files.
      const std::pair<std::string, std::string> key{command, o.file_label()};
      if (covered.contains(key) || kNotDocuments.contains(key)) continue;
      ADD_FAILURE() << "no damaged-input case for `" << command << " " << o.file_label() << "`";
    }
  }
  // Guards the check itself: if the walk over the command table found few options or none, the
  // loop would pass without having compared anything.
  EXPECT_GT(inputs, 100u);
}

// Gives each test its own Inputs and so its own scratch folder. A test first makes the groups its
// table draws on and then runs the rows; the order matters, because the sound documents are read
// from the folder when the damage is made.
class DamagedInputs : public ::testing::Test {
 protected:
  void expect_refused(const std::vector<DamagedInput>& cases) {
    for (const DamagedInput& c : cases) expect_damages_refused(c, inputs_.root());
  }
  // GoogleTest constructs a new fixture object for each test, so no group carries over from one
  // test to the next.
  Inputs inputs_;
};

TEST_F(DamagedInputs, BinnedWorkspaces) {
  inputs_.binned();
  // Needed for the hybrid-fit row, which reads spec.json next to the damaged workspace.
  inputs_.unbinned();
  expect_refused(binned_cases());
}

TEST_F(DamagedInputs, FitResultsHistFactoryXmlAndConfigurations) {
  inputs_.binned();
  // Supplies trex/job.config, the sound text for the TREx configuration that a run specification
  // names.
  inputs_.imports();
  expect_refused(document_cases());
}

TEST_F(DamagedInputs, UnbinnedSpecificationsEventsAndShards) {
  // The hybrid-fit rows take ws.json as their sound binned side.
  inputs_.binned();
  inputs_.unbinned();
  expect_refused(unbinned_cases());
}

TEST_F(DamagedInputs, CombinationDocumentsAndTables) {
  // One call is enough: the group holds the fixtures, both copies of the tables and the documents
  // derived from them.
  inputs_.combination();
  expect_refused(combination_cases());
}

TEST_F(DamagedInputs, RegulatoryDocuments) {
  inputs_.regulatory();
  expect_refused(regulatory_cases());
}

TEST_F(DamagedInputs, ImporterConfigurationsAndWhatTheyName) {
  // The rows draw on the trex/, trexr/, cab/ and cabb/ folders and the manifest, all made by this
  // one group.
  inputs_.imports();
  expect_refused(import_cases());
}

TEST_F(DamagedInputs, SeriesSurvivalReliabilityAndChurnInputs) {
  inputs_.series();
  expect_refused(series_cases());
}

}  // namespace
}  // namespace qx::cli::testing
