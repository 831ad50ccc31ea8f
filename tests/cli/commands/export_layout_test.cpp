// pyhf's validation layout of a HistFactory export (the combination XML in
// config/, its paths relative to the folder above; here the multibin case
// of tests/reference/histfactory-xml) read the same way by every command,
// through the built program: `report`, `viz distributions` and `viz
// separation` take their paths from the XML's folder, a file not found
// names both folders with the hint of `import histfactory`, and `--basedir`
// chooses, as it does for the import (a --basedir the files are not found
// under is named); `run` takes export_dir as the base of
// its report's XML as of its import's, and `run` and `validate` find a
// layout they cannot read before any step runs.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../run_binary.hpp"
#include "../work_dir.hpp"
#include "test_paths.hpp"

namespace qx::cli {
namespace {

namespace fs = std::filesystem;
using testing::run_tarvelin;
using testing::WorkDir;

const fs::path kMultibin = fs::path(TARVELIN_REFERENCE_DIR) / "histfactory-xml/multibin_histfactory";

// The case's config/ and data/ in the working directory, and its workspace
// imported with --basedir.
void make_layout() {
  fs::copy(kMultibin / "config", "config", fs::copy_options::recursive);
  fs::copy(kMultibin / "data", "data", fs::copy_options::recursive);
  const auto r = run_tarvelin({"import", "histfactory", "--xml", "config/example.xml", "--basedir", ".", "-o", "ws.json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

const std::string kHint = "(relative paths are resolved against the XML's folder 'config', the default of --basedir; "
                          "pyhf's xml2json resolves them against the working folder '";

TEST(ExportLayout, EveryCommandThatReadsTheXmlTakesBasedir) {
  if (!fs::exists(kMultibin)) FAIL() << "reference/histfactory-xml not found";
  WorkDir dir;
  make_layout();
  const struct {
    std::vector<std::string> args;
    std::string written;
  } cases[] = {
      {{"report", "-i", "ws.json", "--histfactory-xml", "config/example.xml", "--out-dir", "report",
        "--skip-uncertainty"},
       "report/distributions.json"},
      {{"viz", "distributions", "-i", "ws.json", "--histfactory-xml", "config/example.xml", "-o", "dist.json"},
       "dist.json"},
      {{"viz", "separation", "-i", "ws.json", "--histfactory-xml", "config/example.xml", "-o", "sep.json"},
       "sep.json"},
  };
  for (const auto& c : cases) {
    const std::string what = c.args[0] + " " + c.args[1];
    auto r = run_tarvelin(c.args);
    EXPECT_EQ(r.exit_code, 1) << what;
    EXPECT_NE(r.err.find("reading config/./config/example_channel.xml"), std::string::npos) << what << r.err;
    EXPECT_NE(r.err.find(kHint), std::string::npos) << what << r.err;
    EXPECT_NE(r.err.find("': pass --basedir to choose)"), std::string::npos) << what << r.err;
    // Found before anything is fitted or written (the report's fit.json
    // would come first).
    EXPECT_FALSE(fs::exists(c.written)) << what;
    EXPECT_FALSE(fs::exists(fs::path(c.written).parent_path() / "fit.json")) << what;
    std::vector<std::string> with = c.args;
    with.insert(with.end(), {"--basedir", "."});
    r = run_tarvelin(with);
    EXPECT_EQ(r.exit_code, 0) << what << r.err;
    EXPECT_TRUE(fs::exists(c.written)) << what;
  }
}

// A --basedir the files are not found under is named in the error of every
// command that reads the XML, with a word when it is no folder at all (a
// slip in its spelling, or a file given for it).
TEST(ExportLayout, AMistakenBasedirIsNamed) {
  if (!fs::exists(kMultibin)) FAIL() << "reference/histfactory-xml not found";
  WorkDir dir;
  make_layout();
  dir.write("notes.txt", "not a folder\n");
  const struct {
    std::string basedir;
    std::string hint;
  } bases[] = {
      {"config", "(relative paths are resolved against --basedir 'config')\n"},
      {"conifg", "(relative paths are resolved against --basedir 'conifg', which is no folder)\n"},
      {"notes.txt", "(relative paths are resolved against --basedir 'notes.txt', which is no folder)\n"},
  };
  const std::vector<std::vector<std::string>> commands{
      {"import", "histfactory", "--xml", "config/example.xml", "-o", "out.json"},
      {"report", "-i", "ws.json", "--histfactory-xml", "config/example.xml", "--out-dir", "report",
       "--skip-uncertainty"},
      {"viz", "distributions", "-i", "ws.json", "--histfactory-xml", "config/example.xml", "-o", "out.json"},
      {"viz", "separation", "-i", "ws.json", "--histfactory-xml", "config/example.xml", "-o", "out.json"},
  };
  for (const auto& b : bases) {
    for (auto args : commands) {
      const std::string what = args[0] + " " + args[1] + " --basedir " + b.basedir;
      args.insert(args.end(), {"--basedir", b.basedir});
      const auto r = run_tarvelin(args);
      EXPECT_EQ(r.exit_code, 1) << what;
      EXPECT_NE(r.err.find("reading " + b.basedir + "/./config/example_channel.xml"), std::string::npos)
          << what << r.err;
      EXPECT_TRUE(r.err.ends_with(b.hint)) << what << r.err;
      EXPECT_FALSE(fs::exists("out.json")) << what;
      EXPECT_FALSE(fs::exists("report")) << what;
    }
  }
}

// A specification over the layout; `inputs` and `histfactory_xml` are the
// parts the cases change.
std::string layout_spec(const std::string& inputs, bool import) {
  return "schema_version: trex_analysis_spec_v0\n"
         "analysis: {name: layout, description: pyhf's validation layout, tags: []}\n"
         "inputs:\n" +
         inputs +
         "execution:\n"
         "  determinism: {threads: 1}\n"
         "  import: {enabled: " +
         (import ? "true" : "false") +
         ", output_json: out/workspace.json}\n"
         "  fit: {enabled: true, output_json: out/fit.json}\n"
         "  profile_scan: {enabled: false, start: 0, stop: 3, points: 4, output_json: out/scan.json}\n"
         "  report:\n"
         "    enabled: true\n"
         "    out_dir: out/report\n"
         "    overwrite: true\n"
         "    include_covariance: false\n"
         "    histfactory_xml: config/example.xml\n"
         "    skip_uncertainty: true\n"
         "    uncertainty_grouping: prefix_1\n"
         "    render: {enabled: false}\n"
         "    blind_regions: []\n"
         "gates:\n"
         "  baseline_compare: {enabled: false, baseline_dir: baselines, require_same_host: false, max_slowdown: 1.5}\n";
}

TEST(ExportLayout, RunTakesExportDirForItsReportAndChecksPathsBeforeAnyStep) {
  if (!fs::exists(kMultibin)) FAIL() << "reference/histfactory-xml not found";
  WorkDir dir;
  make_layout();
  // The import and the report read the one export against export_dir.
  dir.write("spec.yaml", layout_spec("  mode: histfactory_xml\n"
                                     "  histfactory: {export_dir: ., combination_xml: config/example.xml, "
                                     "measurement: \"\"}\n",
                                     true));
  auto r = run_tarvelin({"validate", "--config", "spec.yaml"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  r = run_tarvelin({"run", "--config", "spec.yaml"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::exists("out/report/distributions.json"));
  fs::remove_all("out");

  // Cases whose paths cannot be read: refused by validate and by run before
  // the import or the fit writes anything.
  const struct {
    const char* name;
    std::string inputs;
    bool import;
    std::string hint;
  } cases[] = {
      {"export_dir the XML's folder",
       "  mode: histfactory_xml\n  histfactory: {export_dir: config, combination_xml: config/example.xml, "
       "measurement: \"\"}\n",
       true, "(relative paths of the export are resolved against inputs.histfactory.export_dir 'config'"},
      {"the user's workspace",
       "  mode: workspace_json\n  workspace_json: {path: ws.json}\n", false,
       "(relative paths of the report's export (execution.report.histfactory_xml) are resolved against the folder "
       "of its XML, 'config'; to resolve them against the export's root, as --basedir does in `import histfactory` "
       "and `report`, import the export in input mode histfactory_xml"},
  };
  for (const auto& c : cases) {
    dir.write("bad.yaml", layout_spec(c.inputs, c.import));
    for (const char* command : {"validate", "run"}) {
      r = run_tarvelin({command, "--config", "bad.yaml"});
      EXPECT_EQ(r.exit_code, 1) << c.name << " " << command;
      EXPECT_TRUE(r.out.empty()) << c.name << " " << command;
      EXPECT_NE(r.err.find("reading config/./config/example_channel.xml"), std::string::npos) << c.name << r.err;
      EXPECT_NE(r.err.find(c.hint), std::string::npos) << c.name << " " << command << ": " << r.err;
      EXPECT_FALSE(fs::exists("out")) << c.name << " " << command;
    }
  }
}

}  // namespace
}  // namespace qx::cli
