// Files a command knows only once it has read an input: the data files of an
// unbinned specification, the channel documents and ROOT files of a
// HistFactory combination, the ntuples of a TREx configuration, the
// workspaces found in a folder; and the files it writes named after what an
// input holds (an export's channel documents, a HEPData import's
// workspaces). Through the built program: an output that is one of them, or
// one of those over an input of the command line (as named, or through a
// symbolic link), is refused before anything is written; a FIFO in their place is refused before it is opened,
// never waited for; the run's steps may not share a file; "-" is standard
// input; and the messages name the paths and texts they are about.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../commands/unbinned/unbinned_fixture.hpp"
#include "fixture.hpp"
#include "hostile_run.hpp"
#include "test_paths.hpp"
#include "unbinned/event_parquet.hpp"
#include "unbinned/event_store.hpp"

namespace qx::cli::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kReference = TARVELIN_REFERENCE_DIR;

// The inputs every case below may use, in one scratch folder:
//   events.parquet, spec.json (its data file events.parquet), ws.json,
//   hf/ (the multichannel HistFactory export), trex/job.config and
//   trex/hzz.root, points/m1.json and points/m2.json, and links to some.
class NamedInputs : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& golden = fit_golden();
    auto store = unbinned::EventStore::create({unbinned::ObservableSpec::make("x", 100.0, 160.0)},
                                              {{"x", golden["events"].get<std::vector<double>>()}}, std::nullopt);
    ASSERT_TRUE(store);
    ASSERT_TRUE(unbinned::write_events_parquet(*store, dir_.path("events.parquet").string()));
    dir_.write("spec.json", gauss_exp_spec("events.parquet").dump(1));
    dir_.write("ws.json", kSmallWorkspace);
    const fs::path hf = kReference / "histfactory-xml/multichannel_histfactory";
    fs::create_directories(dir_.path("hf"));
    fs::copy(hf / "config", dir_.path("hf/config"), fs::copy_options::recursive);
    fs::copy(hf / "data", dir_.path("hf/data"), fs::copy_options::recursive);
    fs::create_directories(dir_.path("trex"));
    fs::copy_file(kReference / "root-files/uproot-HZZ.root", dir_.path("trex/hzz.root"));
    dir_.write("trex/job.config", trex_config("NMuon >= 2", "hzz.root"));
    dir_.write("points/m1.json", kSmallWorkspace);
    dir_.write("points/m2.json", kSmallWorkspace);
    fs::create_symlink(dir_.path("events.parquet"), dir_.path("events_link.parquet"));
    fs::create_symlink(dir_.path("hf/data/data.root"), dir_.path("data_link.root"));
  }

  static std::string trex_config(const std::string& selection, const std::string& file,
                                 const std::string& sample_selection = "") {
    return "Job: j\n  POI: mu\n  ReadFrom: NTUP\n  NtupleName: events\n"
           "Region: SR\n  Variable: MET_px\n  Binning: -50, 0, 50\n  Selection: " +
           selection + "\nSample: data\n  Type: DATA\n  File: " + file + "\nSample: sig\n  File: " + file +
           "\n  Weight: EventWeight\n  NormFactor: mu\n" +
           (sample_selection.empty() ? "" : "  Selection: " + sample_selection + "\n");
  }

  RunResult run(const std::vector<std::string>& args, const std::string& stdin_path = "/dev/null") const {
    return run_hostile({with_dir(args, dir_.root()), with_dir(stdin_path, dir_.root()), 0, 30});
  }
  void make_fifo(const std::string& relative) const { ASSERT_EQ(::mkfifo(dir_.path(relative).c_str(), 0600), 0); }

  ScratchDir dir_{"qx_named_inputs"};
};

// Each output option of the commands that read these documents, pointed at
// a file a document names: refused, naming the output and the file, with
// nothing written.
TEST_F(NamedInputs, OutputsOverFilesTheDocumentsName) {
  const std::vector<std::string> unbinned_commands[] = {
      {"unbinned-fit", "--config", "{dir}/spec.json"},
      {"unbinned-scan", "--config", "{dir}/spec.json", "--start", "0", "--stop", "2", "--points", "3"},
      {"unbinned-fit-toys", "--config", "{dir}/spec.json", "--n-toys", "2"},
      {"unbinned-ranking", "--config", "{dir}/spec.json"},
      {"unbinned-hypotest", "--config", "{dir}/spec.json", "--mu", "1"},
      {"unbinned-hypotest-toys", "--config", "{dir}/spec.json", "--mu", "1", "--n-toys", "2"},
      {"hybrid-fit", "--binned", "{dir}/ws.json", "--unbinned", "{dir}/spec.json"},
  };
  struct Case {
    std::vector<std::string> args;
    std::string label;  // how the refusal names the output
    std::string read;   // the end of the path of the file read
    std::string input{};  // the option that names the file read; none: a document names it
  };
  std::vector<Case> cases;
  for (const auto& command : unbinned_commands) {
    for (const char* target : {"{dir}/events.parquet", "{dir}/events_link.parquet"}) {
      auto args = command;
      args.insert(args.end(), {"-o", target});
      cases.push_back({args, std::string("--output '") + target + "'", "events.parquet"});
    }
    auto args = command;
    args.insert(args.end(), {"-o", "{dir}/r.json", "--json-metrics", "{dir}/events.parquet"});
    cases.push_back({args, "--json-metrics '{dir}/events.parquet'", "events.parquet"});
  }
  const std::vector<std::string> hf = {"import",    "histfactory", "--xml", "{dir}/hf/config/example.xml",
                                       "--basedir", "{dir}/hf"};
  for (const char* target : {"{dir}/hf/data/data.root", "{dir}/data_link.root", "{dir}/hf/config/example_signal.xml"}) {
    auto args = hf;
    args.insert(args.end(), {"-o", target});
    cases.push_back({args, std::string("--output '") + target + "'",
                     fs::path(target).filename() == "example_signal.xml" ? "example_signal.xml" : "data.root"});
  }
  for (const char* option : {"--output", "--coverage-json", "--expr-coverage-json", "--analysis-yaml"}) {
    std::vector<std::string> args = {"import", "trex-config", "--config", "{dir}/trex/job.config"};
    if (std::string(option) != "--output") args.insert(args.end(), {"-o", "{dir}/r.json"});
    args.insert(args.end(), {option, "{dir}/trex/hzz.root"});
    cases.push_back({args, std::string(option) + " '{dir}/trex/hzz.root'", "hzz.root"});
  }
  for (const char* option : {"--coverage-json", "--expr-coverage-json"}) {
    // Also through a folder that does not exist yet, which the command would
    // make before it writes.
    for (const char* target : {"{dir}/trex/hzz.root", "{dir}/nowhere/../trex/hzz.root"}) {
      cases.push_back({{"build-hists", "--config", "{dir}/trex/job.config", "--out-dir", "{dir}/built", option, target},
                       std::string(option) + " '" + target + "'",
                       "hzz.root"});
    }
    cases.push_back({{"import", "trex-config", "--config", "{dir}/trex/job.config", "-o", "{dir}/r.json", option,
                      "{dir}/nowhere/../trex/hzz.root"},
                     std::string(option) + " '{dir}/nowhere/../trex/hzz.root'",
                     "hzz.root"});
  }
  for (const char* option : {"--output", "--json-metrics"}) {
    std::vector<std::string> args = {"mass-scan", "--workspaces-dir", "{dir}/points"};
    if (std::string(option) != "--output") args.insert(args.end(), {"-o", "{dir}/r.json"});
    args.insert(args.end(), {option, "{dir}/points/m1.json"});
    cases.push_back({args, std::string(option) + " '{dir}/points/m1.json'", "m1.json"});
  }

  // Files named after what an input holds, over the command line's inputs:
  // an export's channel documents (after the workspace's channels) and a
  // HEPData import's workspaces (after the manifest's datasets), the input
  // given there or through a link.
  dir_.write("export/channels/results_SR.xml", kSmallWorkspace);
  fs::create_symlink(dir_.path("export/channels/results_SR.xml"), dir_.path("channel_link.json"));
  for (const char* input : {"{dir}/export/channels/results_SR.xml", "{dir}/channel_link.json"}) {
    cases.push_back({{"export", "histfactory", "-i", input, "--out-dir", "{dir}/export", "--overwrite"},
                     "the channels/results_SR.xml of --out-dir '{dir}/export'",
                     fs::path(input).filename().string(),
                     "--input"});
  }
  const std::string manifest =
      R"({"datasets": [{"id": "ds", "doi": "http://127.0.0.1:9/ds", "materialize": {"patches": [{"id": "p"}]}}]})";
  dir_.write("hepdata/ds/BkgOnly.json", manifest);
  dir_.write("hepdata/ds/patched__p.json", manifest);
  fs::create_symlink(dir_.path("hepdata/ds/patched__p.json"), dir_.path("manifest_link.json"));
  for (const auto& [input, output] : {std::pair{"{dir}/hepdata/ds/BkgOnly.json", "ds/BkgOnly.json"},
                                      std::pair{"{dir}/manifest_link.json", "ds/patched__p.json"}}) {
    cases.push_back({{"import", "hepdata", "--manifest", input, "--out-dir", "{dir}/hepdata", "--offline", "--clean"},
                     std::string("the ") + output + " of --out-dir '{dir}/hepdata'",
                     fs::path(input).filename().string(),
                     "--manifest"});
  }

  const auto before = snapshot(dir_.root());
  for (const Case& c : cases) {
    const auto r = run(c.args);
    const std::string what = c.args[0] + " " + c.label;
    EXPECT_EQ(r.exit_code, 1) << what << "\n" << r.err;
    const std::string input = c.input.empty() ? "'" : c.input + " '";
    EXPECT_NE(r.err.find(with_dir(c.label, dir_.root()) + " is the file " + input), std::string::npos) << what << "\n"
                                                                                                       << r.err;
    EXPECT_NE(r.err.find(c.read + "' that the command reads; writing there would replace it"), std::string::npos)
        << what << "\n"
        << r.err;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_EQ(tree_changes(before, snapshot(dir_.root())), "") << what;
  }
}

// A FIFO where a document names a file, or in a folder of inputs, or given
// for an input that must be a regular file, is refused at once.
TEST_F(NamedInputs, FifosAreRefusedNotWaitedFor) {
  make_fifo("events_fifo.parquet");
  make_fifo("tree_fifo.root");
  make_fifo("points/m3.json");
  dir_.write("fifo_parquet.json", gauss_exp_spec("events_fifo.parquet").dump(1));
  auto root_spec = gauss_exp_spec("tree_fifo.root");
  root_spec["channels"][0]["data"]["tree"] = "events";
  dir_.write("fifo_root.json", root_spec.dump(1));
  fs::remove(dir_.path("hf/data/data.root"));
  make_fifo("hf/data/data.root");
  dir_.write("trex/fifo.config", trex_config("NMuon >= 2", "../tree_fifo.root"));
  const struct {
    std::vector<std::string> args;
    std::string refused;  // the path refused, as the reader names it
  } cases[] = {
      {{"unbinned-fit", "--config", "{dir}/fifo_parquet.json"}, "events_fifo.parquet' is not a regular file"},
      {{"unbinned-fit", "--config", "{dir}/fifo_root.json"}, "tree_fifo.root' is not a regular file"},
      {{"hybrid-fit", "--binned", "{dir}/ws.json", "--unbinned", "{dir}/fifo_parquet.json"},
       "events_fifo.parquet' is not a regular file"},
      {{"import", "histfactory", "--xml", "{dir}/hf/config/example.xml", "--basedir", "{dir}/hf"},
       "data.root' is not a regular file"},
      {{"import", "trex-config", "--config", "{dir}/trex/fifo.config"}, "tree_fifo.root' is not a regular file"},
      {{"mass-scan", "--workspaces-dir", "{dir}/points"}, "points/m3.json' is not a regular file"},
      {{"convert", "--input", "{dir}/tree_fifo.root", "--tree", "events", "--observable", "x:0:1", "--output",
        "{dir}/o.parquet"},
       "tree_fifo.root' is not a regular file"},
  };
  for (const auto& c : cases) {
    const auto r = run(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.args[0] << "\n" << r.err;  // a run past the time limit ends with 142
    EXPECT_NE(r.err.find(c.refused), std::string::npos) << c.args[0] << "\n" << r.err;
  }
}

// Two steps of one run writing one file: refused by `validate` and by `run`
// before any step.
TEST_F(NamedInputs, RunStepsMayNotShareAFile) {
  const auto spec = [&](const std::string& fit, const std::string& scan, const std::string& workspace) {
    return "schema_version: trex_analysis_spec_v0\nanalysis: {name: a, description: d}\n"
           "inputs:\n  mode: workspace_json\n  workspace_json: {path: " +
           workspace +
           "}\nexecution:\n  determinism: {threads: 1}\n  import: {enabled: false, output_json: out/ws.json}\n"
           "  fit: {enabled: true, output_json: " +
           fit + "}\n  profile_scan: {enabled: true, start: 0, stop: 2, points: 3, output_json: " + scan +
           "}\n  report: {enabled: false, out_dir: r, overwrite: false, include_covariance: false, histfactory_xml: "
           "null,\n           skip_uncertainty: true, uncertainty_grouping: prefix_1, render: {enabled: false}, "
           "blind_regions: []}\n"
           "gates: {baseline_compare: {enabled: false, baseline_dir: b, require_same_host: false, max_slowdown: 1}}\n";
  };
  dir_.write("same.yaml", spec("out/r.json", "out/./r.json", "ws.json"));
  make_fifo("ws.fifo");
  dir_.write("fifo.yaml", spec("out/fit.json", "out/scan.json", "ws.fifo"));
  const auto before = snapshot(dir_.root());
  for (const char* command : {"validate", "run"}) {
    const auto shared = run({command, "--config", "{dir}/same.yaml"});
    EXPECT_EQ(shared.exit_code, 1) << command;
    EXPECT_EQ(shared.err, with_dir("Error: the fit result '{dir}/out/r.json' and the scan result '{dir}/out/./r.json' "
                                   "are the same file; the run would write one over the other\n",
                                   dir_.root()));
    const auto fifo = run({command, "--config", "{dir}/fifo.yaml"});
    EXPECT_EQ(fifo.exit_code, 1) << command;
    EXPECT_EQ(fifo.err,
              with_dir("Error: invalid run specification {dir}/fifo.yaml\n\nCaused by:\n    workspace JSON is "
                       "not a regular file: {dir}/ws.fifo\n",
                       dir_.root()));
  }
  EXPECT_EQ(tree_changes(before, snapshot(dir_.root())), "");
}

// "-" is standard input for an input that reads one document, and what
// standard input is still counts as an input the outputs are compared with.
TEST_F(NamedInputs, DashIsStandardInput) {
  const auto direct = run({"fit", "-i", "{dir}/ws.json"});
  ASSERT_EQ(direct.exit_code, 0) << direct.err;
  const auto piped = run({"fit", "-i", "-", "-o", "-"}, "{dir}/ws.json");
  EXPECT_EQ(piped.exit_code, 0) << piped.err;
  EXPECT_EQ(piped.out, direct.out);
  // And from a shell's pipe, as `cat ws.json | tarvelin fit -i - -o -`.
  RunOptions shell;
  shell.program = "/bin/sh";
  const auto from_pipe = run_tarvelin(
      {"-c", "cat '" + with_dir("{dir}/ws.json", dir_.root()) + "' | '" TARVELIN_CLI_BINARY "' fit -i - -o -"}, {},
      shell);
  EXPECT_EQ(from_pipe.exit_code, 0) << from_pipe.err;
  EXPECT_EQ(from_pipe.out, direct.out);
  const std::vector<std::string> reading_stdin[] = {
      {"hypotest", "-i", "-", "--mu", "1"},
      {"audit", "-i", "-"},
      {"combine", "-", "{dir}/points/m1.json", "--prefix-channels"},
      {"import", "patchset", "--workspace", "-", "--patchset", "{dir}/none.json"},
      {"export", "histfactory", "-i", "-", "--out-dir", "{dir}/export"},
      {"report", "-i", "-", "--histfactory-xml", "{dir}/export/combination.xml", "--out-dir", "{dir}/report",
       "--skip-uncertainty", "--fit", "{dir}/none.json"},
  };
  for (const auto& args : reading_stdin) {
    const auto r = run(args, "{dir}/ws.json");
    EXPECT_EQ(r.err.find("cannot read -"), std::string::npos) << args[0] << "\n" << r.err;
    EXPECT_EQ(r.err.find("none.json") == std::string::npos, r.exit_code == 0) << args[0] << "\n" << r.err;
  }

  const auto before = snapshot(dir_.root());
  const auto over_stdin = run({"fit", "-i", "-", "-o", "{dir}/ws.json"}, "{dir}/ws.json");
  EXPECT_EQ(over_stdin.exit_code, 1);
  EXPECT_EQ(over_stdin.err, with_dir("Error: --output '{dir}/ws.json' is the file --input '-' that the command reads; "
                                     "writing there would replace it\n",
                                     dir_.root()));
  const auto twice = run({"combine", "-", "-", "--prefix-channels"}, "{dir}/ws.json");
  EXPECT_EQ(twice.exit_code, 1);
  EXPECT_EQ(twice.err,
            "Error: <INPUTS> '-' and <INPUTS> '-' would both read standard input; name a file for one of them\n");
  // Standard input that is no regular file cannot be read again for the
  // bundle.
  const auto bundled = run({"--bundle", "{dir}/b", "unbinned-fit", "--config", "-"}, "/dev/null");
  EXPECT_EQ(bundled.exit_code, 1);
  EXPECT_EQ(bundled.err,
            "Error: --bundle stores the specification from its file, and --config '-' is not a regular file\n");
  EXPECT_EQ(tree_changes(before, snapshot(dir_.root())), "");
}

TEST_F(NamedInputs, MessagesNameWhatTheyAreAbout) {
  const auto absent = run({"mass-scan", "--workspaces-dir", "{dir}/absent"});
  EXPECT_EQ(absent.exit_code, 1);
  EXPECT_EQ(
      absent.err,
      with_dir("Error: cannot read the directory {dir}/absent: No such file or directory (os error 2)\n", dir_.root()));
  const auto full = run({"export", "histfactory", "-i", "{dir}/ws.json", "--out-dir", "/dev/full/x"});
  EXPECT_EQ(full.exit_code, 1);
  EXPECT_EQ(full.err, "Error: cannot create out_dir /dev/full/x: Not a directory (os error 20)\n");

  // A long expression is cut in the message, never echoed whole.
  std::string long_selection = "NMuon >= 2";
  for (int i = 0; i < 3000; ++i) long_selection += " + MET_px";
  auto spec = gauss_exp_spec("trex/hzz.root");
  spec["channels"][0]["data"]["tree"] = "events";
  spec["channels"][0]["data"]["selection"] = long_selection + " $";
  dir_.write("long.json", spec.dump(1));
  const auto cut = run({"unbinned-fit", "--config", "{dir}/long.json"});
  EXPECT_EQ(cut.exit_code, 1);
  EXPECT_NE(
      cut.err.find("... (" + std::to_string(long_selection.size() + 2) + " bytes)': expression error: line 1, col " +
                   std::to_string(long_selection.size() + 2) + ": unexpected character: '$'"),
      std::string::npos)
      << cut.err;
  EXPECT_LT(cut.err.size(), 600u) << cut.err;

  // A flat sum of many terms is no nesting; a sample's own selection that
  // does not compile is named as that selection, not as the weight.
  std::string flat_sum = "MET_px";
  for (int i = 0; i < 1000; ++i) flat_sum += " + MET_px";
  dir_.write("trex/flat.config", trex_config(flat_sum + " > -1e30", "hzz.root"));
  const auto flat = run({"import", "trex-config", "--config", "{dir}/trex/flat.config", "-o", "{dir}/flat.json"});
  EXPECT_EQ(flat.exit_code, 0) << flat.err;
  dir_.write("trex/bad.config", trex_config("NMuon >= 2", "hzz.root", "NMuon >= $"));
  const auto bad = run({"import", "trex-config", "--config", "{dir}/trex/bad.config", "-o", "{dir}/bad.json"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.err, "Error: ROOT file error: " + dir_.path("trex/bad.config").string() +
                         ": compiling the selection of sample 'sig' in region 'SR': expression error: line 1, col 10: "
                         "unexpected character: '$'\n");
}

}  // namespace
}  // namespace qx::cli::testing
