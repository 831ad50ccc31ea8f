// The run bundle in temporary trees: layout, record key orders, the manifest
// sorted by path with digests equal to those of `sha256sum` over the copies,
// the notes; a bundle directory inside a copied directory, linked loops, and
// a failed writer that must leave nothing behind.
#include "cli/support/run_bundle/run_bundle.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../run_binary.hpp"
#include "../scratch_dir.hpp"
#include "cli/support/run_bundle/files.hpp"

namespace qx::cli::support {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using TempTree = testing::ScratchDir;

std::string read_text(const fs::path& p) { return testing::slurp(p.string()); }

// Parents are made as needed, and a directory that is already there is accepted with its contents.
fs::path make_dir(const TempTree& tree, const std::string& relative) {
  fs::create_directories(tree.path(relative));
  return tree.path(relative);
}

// The digests `sha256sum` gives for every file below `dir`, by relative path.
std::map<std::string, std::string> sha256sum_tree(const fs::path& dir) {
  std::map<std::string, std::string> out;
  // The cd makes the listed paths relative to the bundle, as in the manifest. The zero-separated
  // list keeps names with blanks in one piece. find does not follow links here, so a linked file
  // would be absent from the map.
  const std::string command = "cd '" + dir.string() + "' && find . -type f -print0 | xargs -0 sha256sum";
  FILE* pipe = ::popen(command.c_str(), "r");
  // Without a pipe the map is empty, and a later digests.at() throws, which fails the test.
  if (pipe == nullptr) return out;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    // 64 hex digits, two separator characters and "./" make 68, so a line for ./meta.json gives
    // the key "meta.json".
    out[text.substr(66 + 2)] = text.substr(0, 64);  // "<digest>  ./<path>"
  }
  ::pclose(pipe);
  return out;
}

// The keys of an object in the order the text writes them.
std::vector<std::string> key_order(const std::string& text, const std::vector<std::string>& keys) {
  // Works on the raw text because nlohmann::json keeps object keys sorted, so a parsed value no
  // longer shows the written order. Each key is placed by its first match at any depth. The colon
  // in the pattern keeps string values from matching, and a key that is absent gets npos and sorts
  // last.
  std::vector<std::pair<std::size_t, std::string>> found;
  for (const std::string& k : keys) found.emplace_back(text.find("\"" + k + "\":"), k);
  std::sort(found.begin(), found.end());
  std::vector<std::string> order;
  for (const auto& [pos, k] : found) order.push_back(k);
  return order;
}

// Checks the manifest against the tree and `sha256sum`.
void expect_manifest_matches(const fs::path& bundle) {
  // Checks both directions: each listed path must be on disk with the same digest and size, and
  // the number of listed paths must equal the number of files found, so a file left out of the
  // manifest shows up as well.
  const json manifest = json::parse(read_text(bundle / "manifest.json"));
  EXPECT_EQ(manifest["bundle_version"], 1);
  const auto digests = sha256sum_tree(bundle);
  std::vector<std::string> paths;
  for (const json& f : manifest["files"]) {
    const std::string path = f["path"];
    paths.push_back(path);
    // at() throws for a path that is listed but not on disk, where operator[] could not be used on
    // the const map.
    EXPECT_EQ(f["sha256"], digests.at(path)) << path;
    EXPECT_EQ(f["bytes"], fs::file_size(bundle / path)) << path;
  }
  // The order is that of std::string, byte by byte, so capitals sort before small letters.
  EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
  std::size_t listed = 0;
  // Compares the file name and not the whole path, so a manifest.json in a copied subdirectory is
  // left out of the count too. The bool adds 0 or 1.
  for (const auto& [path, digest] : digests) listed += fs::path(path).filename() != "manifest.json";
  EXPECT_EQ(paths.size(), listed);
}

// A legacy run's files: an export with an XML, a ROOT file in capitals, a
// text file and a subdirectory; an out_dir as the legacy workflow leaves it.
config::RunConfig legacy_tree(const TempTree& tree) {
  // The length of this text is checked later: "<Combination/>" is 14 bytes.
  tree.write("exp/combination.xml", "<Combination/>");
  tree.write("exp/Data.ROOT", "root bytes");
  tree.write("exp/notes.txt", "not copied");
  tree.write("exp/channels/sr.xml", "<Channel/>");
  tree.write("out/inputs/workspace.json", "{}");
  tree.write("out/artifacts/fit.json", "{\"nll\": 1}");
  tree.write("out/artifacts/yields.csv", "a,b\n");
  tree.write("out/artifacts/log.txt", "not copied");
  config::RunConfig c;
  c.histfactory_xml = tree.path("exp/combination.xml");
  c.out_dir = tree.path("out");
  // A value that must turn up unchanged in the args of meta.json.
  c.threads = 3;
  return c;
}

TEST(RunBundle, LegacyLayoutRecordsAndManifest) {
  TempTree tree;
  const config::RunConfig config = legacy_tree(tree);
  // The content is JSON while the copy is named run_config.yaml; the copy must keep the bytes as
  // they are, not convert them to fit the name.
  const fs::path config_path = tree.write("run.json", "[\"x\", \"y\"]");
  const fs::path bundle = tree.path("bundles/b1");  // parents are made
  ASSERT_TRUE(write_run_bundle_legacy(bundle, config_path, config).has_value());

  for (const char* f : {"inputs/run_config.yaml", "inputs/histfactory/combination.xml", "inputs/histfactory/Data.ROOT",
                        "inputs/histfactory/channels/sr.xml", "outputs/run/inputs/workspace.json",
                        "outputs/run/artifacts/fit.json", "outputs/run/artifacts/yields.csv"}) {
    EXPECT_TRUE(fs::is_regular_file(bundle / f)) << f;
  }
  // notes.txt and log.txt lie beside files that are copied, so their absence shows that the copy
  // chooses by extension and does not take the directory whole.
  EXPECT_FALSE(fs::exists(bundle / "inputs/histfactory/notes.txt"));
  EXPECT_FALSE(fs::exists(bundle / "outputs/run/artifacts/log.txt"));
  EXPECT_EQ(read_text(bundle / "inputs/run_config.yaml"), "[\"x\", \"y\"]");

  const std::string text = read_text(bundle / "provenance.json");
  // The keys are passed in reverse, so handing them back unsorted could not pass.
  EXPECT_EQ(
      key_order(text, {"notes", "outputs", "inputs", "config_sha256", "config_path", "config_type", "created_unix_ms"}),
      (std::vector<std::string>{"created_unix_ms", "config_type", "config_path", "config_sha256", "inputs", "outputs",
                                "notes"}));
  // The check is on the text, since parsing would hide how an empty list is laid out.
  EXPECT_NE(text.find("\"notes\": []"), std::string::npos);
  // The file ends at the brace, without a final newline.
  EXPECT_EQ(text.back(), '}');
  const json prov = json::parse(text);
  const auto digests = sha256sum_tree(bundle);
  // The digest is compared with that of the copy in the bundle, which holds the same bytes as the
  // user's file.
  EXPECT_EQ(prov["config_sha256"], digests.at("inputs/run_config.yaml"));
  std::vector<std::string> roles;
  // Inputs and outputs go into one list, so the comparison below fixes the order within each and
  // which entry comes first.
  for (const json& e : prov["inputs"]) roles.push_back(e["role"]);
  for (const json& e : prov["outputs"]) roles.push_back(e["role"]);
  EXPECT_EQ(roles,
            (std::vector<std::string>{"run_config", "histfactory_xml", "workspace_json", "fit_json", "yields_csv"}));
  // Entry 0 is the configuration itself; the XML follows it.
  const json& xml = prov["inputs"][1];
  // The record keeps both ends of the copy: the path the user gave and the path relative to the
  // bundle root.
  EXPECT_EQ(xml["original_path"], config.histfactory_xml.string());
  EXPECT_EQ(xml["bundle_path"], "inputs/histfactory/combination.xml");
  EXPECT_EQ(xml["bytes"], 14);
  EXPECT_EQ(xml["sha256"], digests.at("inputs/histfactory/combination.xml"));

  const json meta = json::parse(read_text(bundle / "meta.json"));
  // Whole objects are compared, so an extra key in args fails as much as a missing one.
  EXPECT_EQ(meta["args"], (json{{"config_sha256", prov["config_sha256"]},
                                {"histfactory_xml_sha256", xml["sha256"]},
                                {"out_dir", config.out_dir.string()},
                                {"threads", 3}}));
  // Both records must carry the same time. Reading the clock separately for each could give values
  // a millisecond apart.
  EXPECT_EQ(meta["created_unix_ms"], prov["created_unix_ms"]);
  EXPECT_EQ(meta["command"], "run");
  EXPECT_EQ(meta["config_type"], "run_config_legacy");
  EXPECT_EQ(meta["tool_version"], "0.10.1");
  expect_manifest_matches(bundle);
  // Nothing is left beside the bundle.
  EXPECT_EQ(std::distance(fs::directory_iterator(tree.path("bundles")), fs::directory_iterator()), 1);
}

// A missing XML copy does not fail the bundle; the write succeeds and the gap is told in the
// notes.
TEST(RunBundle, LegacyNoteForAMissingXmlCopy) {
  TempTree tree;
  // legacy_tree still writes exp/combination.xml, so the export directory has files to copy and
  // just the configured XML is passed over.
  config::RunConfig config = legacy_tree(tree);
  // An XML whose name has no allowed extension is not copied.
  config.histfactory_xml = tree.write("exp/combination.XMLX", "<Combination/>");
  const fs::path bundle = tree.path("b");
  ASSERT_TRUE(write_run_bundle_legacy(bundle, tree.write("run.yaml", "x"), config).has_value());
  const json prov = json::parse(read_text(bundle / "provenance.json"));
  // expected_copy names the final bundle directory, so the path in the note is one the user can
  // look up after the write.
  EXPECT_EQ(
      prov["notes"],
      json::array({"histfactory_xml copy not found at expected path (original=" + config.histfactory_xml.string() +
                   ", expected_copy=" + (bundle / "inputs/histfactory/combination.XMLX").string() + ")"}));
}

TEST(RunBundle, TargetChecks) {
  TempTree tree;
  const config::RunConfig config = legacy_tree(tree);
  const fs::path config_path = tree.write("run.yaml", "x");
  make_dir(tree, "empty");
  // An empty directory that already exists is accepted as the target.
  EXPECT_TRUE(write_run_bundle_legacy(tree.path("empty"), config_path, config).has_value());
  EXPECT_TRUE(fs::is_regular_file(tree.path("empty/manifest.json")));
  // The five entries are inputs, outputs, meta.json, provenance.json and manifest.json; a leftover
  // temporary would make six.
  EXPECT_EQ(std::distance(fs::directory_iterator(tree.path("empty")), fs::directory_iterator()), 5);

  // One hidden file of zero bytes is enough to make the directory count as not empty.
  tree.write("hidden/.keep", "");
  EXPECT_EQ(write_run_bundle_legacy(tree.path("hidden"), config_path, config).error().message(),
            "bundle directory must be empty: " + tree.path("hidden").string());
  // A regular file at the target path gets its own message, not the one about a directory that is
  // not empty.
  tree.write("file", "");
  EXPECT_EQ(write_run_bundle_legacy(tree.path("file"), config_path, config).error().message(),
            "bundle path exists but is not a directory: " + tree.path("file").string());
}

// A writer that fails leaves neither a half-written bundle nor a temporary
// directory, so a second attempt into the same directory succeeds.
TEST(RunBundle, FailedWriterLeavesNothingAndARetrySucceeds) {
  TempTree tree;
  config::RunConfig config = legacy_tree(tree);
  const fs::path config_path = tree.write("run.yaml", "x");
  // The digest of "meta.json", taken near the end, cannot read a directory.
  const fs::path xml = config.histfactory_xml;
  // The name has an allowed extension but is a directory. Its parent is still exp, so the export
  // files can be copied before the failure comes.
  config.histfactory_xml = make_dir(tree, "exp/dir.xml");
  // Covers a target that does not exist and one that exists and is empty. The list is built before
  // the first round, so "existing" is already on disk while "new" is tried.
  for (const fs::path& bundle : {tree.path("new"), make_dir(tree, "existing")}) {
    EXPECT_FALSE(write_run_bundle_legacy(bundle, config_path, config).has_value());
    // A target that was absent may stay absent; one that was there must be empty again, or the
    // retry below would be refused.
    EXPECT_TRUE(!fs::exists(bundle) || fs::is_empty(bundle)) << bundle;
  }
  // exp, out, run.yaml and the empty "existing": no temporary is left.
  EXPECT_EQ(std::distance(fs::directory_iterator(tree.root()), fs::directory_iterator()), 4);
  // With the real XML back, both targets must work. The directory exp/dir.xml stays in the export
  // and must not disturb the copy.
  config.histfactory_xml = xml;
  EXPECT_TRUE(write_run_bundle_legacy(tree.path("existing"), config_path, config).has_value());
  EXPECT_TRUE(write_run_bundle_legacy(tree.path("new"), config_path, config).has_value());
}

// The bundle directory inside the directory it copies is not copied into
// itself, and a linked loop is walked once.
TEST(RunBundle, NeverCopiesItselfOrWalksALoop) {
  TempTree tree;
  const config::RunConfig config = legacy_tree(tree);
  // The link points to its own ancestor. Followed without a record of visited directories, the
  // walk would go on through again/artifacts/again and so forth.
  fs::create_directory_symlink(tree.path("out"), tree.path("out/artifacts/again"));
  // The bundle lies in out_dir, which is itself copied to outputs/run, so a walk that did not skip
  // the target would find the files it had just written.
  const fs::path bundle = tree.path("out/bundle");
  ASSERT_TRUE(write_run_bundle_legacy(bundle, tree.write("run.yaml", "x"), config).has_value());
  EXPECT_FALSE(fs::exists(bundle / "outputs/run/bundle"));
  EXPECT_FALSE(fs::exists(bundle / "outputs/run/artifacts/again"));
  // The whole path is searched, so a .partial directory would be noticed through the entries below
  // it as well.
  for (const auto& e : fs::recursive_directory_iterator(bundle)) {
    EXPECT_EQ(e.path().string().find(".partial"), std::string::npos) << e.path();
  }
  expect_manifest_matches(bundle);

  // An existing empty bundle directory inside the export directory.
  make_dir(tree, "exp/bundle");
  // The same case on the input side: exp is copied to inputs/histfactory and now contains the
  // target. Here the target exists beforehand, while out/bundle above was made by the writer.
  ASSERT_TRUE(write_run_bundle_legacy(tree.path("exp/bundle"), tree.path("run.yaml"), config).has_value());
  EXPECT_FALSE(fs::exists(tree.path("exp/bundle/inputs/histfactory/bundle")));
  expect_manifest_matches(tree.path("exp/bundle"));
}

// Builds a plan with two exports that both hold a combination.xml, while their other files differ.
// The tests can thus tell a merged tree from one that was replaced, and see which XML wins.
pipeline::AnalysisPlan spec_plan(const TempTree& tree) {
  pipeline::AnalysisPlan plan;
  plan.threads = 2;
  plan.workspace_json = tree.write("work/ws.json", "{\"channels\": []}");
  // The input is a variant; the alternative stored here must fit the mode that the test sets in
  // the specification.
  plan.input = pipeline::HistfactoryXmlInput{tree.write("exp/a/combination.xml", "<a/>")};
  tree.write("exp/a/a.root", "a");
  plan.fit_json = tree.write("work/fit.json", "{}");
  plan.profile_scan = pipeline::ScanPlan{tree.path("work/scan.json"), 0, 1, 2};  // not written: skipped
  pipeline::ReportPlan report;
  report.histfactory_xml = tree.write("exp/b/combination.xml", "<b/>");
  tree.write("exp/b/sub/b.root", "b");
  report.out_dir = tree.path("work/report");
  // The plan takes a copy of report, so the fields are filled in before this line.
  plan.report = report;
  tree.write("work/report/fit.json", "{}");
  tree.write("work/report/yields.json", "{}");
  // Among the files of the report, this one must get no entry in provenance.json.
  tree.write("work/report/yields.tex", "tex");
  // Has the name of the bundle's own manifest, one level down, to test how the file list treats
  // that name.
  tree.write("work/report/nested/manifest.json", "{}");
  return plan;
}

TEST(RunBundle, SpecificationLayoutAndRoles) {
  TempTree tree;
  config::AnalysisSpecV0 spec;
  // Just the schema version and the mode are set. The writer gets the parsed specification, the
  // plan and the path of the text separately.
  spec.schema_version = "trex_analysis_spec_v0";
  spec.inputs.mode = "histfactory_xml";
  const fs::path spec_path = tree.write("spec.json", "{\"schema_version\": \"trex_analysis_spec_v0\"}");
  const pipeline::AnalysisPlan plan = spec_plan(tree);
  const fs::path bundle = tree.path("b");
  ASSERT_TRUE(write_run_bundle_spec(bundle, spec_path, spec, plan).has_value());

  const json prov = json::parse(read_text(bundle / "provenance.json"));
  std::vector<std::pair<std::string, std::string>> recorded;
  for (const char* list : {"inputs", "outputs"}) {
    // Inputs are gathered before outputs, so a role filed in the wrong list changes the order and
    // fails the comparison.
    for (const json& e : prov[list]) recorded.emplace_back(e["role"], e["bundle_path"]);
  }
  // Both XML entries have the same bundle_path, because the two exports are merged into one tree;
  // the index in the role tells them apart. scan.json was planned but does not exist, so it has no
  // entry.
  EXPECT_EQ(recorded, (std::vector<std::pair<std::string, std::string>>{
                          {"analysis_spec", "inputs/analysis.yaml"},
                          {"histfactory_xml[0]", "inputs/histfactory/combination.xml"},
                          {"histfactory_xml[1]", "inputs/histfactory/combination.xml"},
                          {"workspace_json", "outputs/workspace.json"},
                          {"fit_json", "outputs/fit.json"},
                          {"report_fit_json", "outputs/report/fit.json"},
                          {"report_yields_json", "outputs/report/yields.json"},
                      }));
  // Both exports share the one tree; the later directory's file replaces
  // the earlier one of the same relative path.
  EXPECT_EQ(read_text(bundle / "inputs/histfactory/combination.xml"), "<b/>");
  // a.root comes from the first export and sub/b.root from the second: the later copy adds to the
  // tree and does not clear it.
  EXPECT_TRUE(fs::exists(bundle / "inputs/histfactory/a.root"));
  EXPECT_TRUE(fs::exists(bundle / "inputs/histfactory/sub/b.root"));
  // Skipping the scan result that was not written leaves no note.
  EXPECT_EQ(prov["notes"], json::array());
  // A manifest.json inside a copied directory is in the bundle, not in the manifest.
  EXPECT_TRUE(fs::exists(bundle / "outputs/report/nested/manifest.json"));
  const std::string manifest = read_text(bundle / "manifest.json");
  EXPECT_EQ(manifest.find("nested/manifest.json"), std::string::npos);
  // The opening quote ties each match to the start of a path, so "inputs/ cannot match in the
  // middle of another one. The order is inputs/, meta.json, outputs/, provenance.json, with files
  // and directories mixed by name.
  EXPECT_LT(manifest.find("\"inputs/"), manifest.find("\"meta.json\""));
  EXPECT_LT(manifest.find("\"meta.json\""), manifest.find("\"outputs/"));
  EXPECT_LT(manifest.find("\"outputs/"), manifest.find("\"provenance.json\""));
  expect_manifest_matches(bundle);

  const json meta = json::parse(read_text(bundle / "meta.json"));
  // The flags tell what the plan asked for, not what was found: profile_scan is true although its
  // file does not exist.
  EXPECT_EQ(meta["plan"], (json{{"fit", true},
                                {"import", true},
                                {"profile_scan", true},
                                {"report", true},
                                {"threads", 2},
                                {"workspace_json", plan.workspace_json.string()}}));
  EXPECT_EQ(meta["inputs"], (json{{"mode", "histfactory_xml"}}));
  EXPECT_EQ(meta["schema_version"], "trex_analysis_spec_v0");
  // Unlike the legacy record, args holds just the digest of the configuration.
  EXPECT_EQ(meta["args"], (json{{"config_sha256", prov["config_sha256"]}}));
}

TEST(RunBundle, SpecificationInputsByMode) {
  TempTree tree;
  config::AnalysisSpecV0 spec;
  spec.schema_version = "trex_analysis_spec_v0";
  const fs::path spec_path = tree.write("analysis.yaml", "x");

  pipeline::AnalysisPlan same = spec_plan(tree);
  // The report now names the same XML as the input, so the two sources must collapse into one
  // entry. std::get throws if spec_plan ever stores another alternative.
  same.report->histfactory_xml = std::get<pipeline::HistfactoryXmlInput>(same.input).combination_xml;
  spec.inputs.mode = "histfactory_xml";
  ASSERT_TRUE(write_run_bundle_spec(tree.path("b1"), spec_path, spec, same).has_value());
  const json one = json::parse(read_text(tree.path("b1/provenance.json")));
  EXPECT_EQ(one["inputs"].size(), 2u);  // the specification and histfactory_xml[0]
  EXPECT_EQ(one["inputs"][1]["role"], "histfactory_xml[0]");

  pipeline::AnalysisPlan txt;
  // This plan has no fit, scan or report, so with the workspace missing too the outputs are an
  // empty list.
  txt.workspace_json = tree.path("work/none.json");  // not written by a run: skipped
  txt.input = pipeline::TrexConfigTxtInput{tree.write("trex/job.config", "Job: j\n"), tree.path("trex")};
  // The mode string and the variant in the plan are separate values and have to be changed
  // together; spec is reused from the case before.
  spec.inputs.mode = "trex_config_txt";
  ASSERT_TRUE(write_run_bundle_spec(tree.path("b2"), spec_path, spec, txt).has_value());
  const json trex = json::parse(read_text(tree.path("b2/provenance.json")));
  EXPECT_EQ(trex["inputs"][1]["role"], "trex_config_txt");
  // The copy gets a fixed name, whatever the user's file was called: job.config becomes
  // config.txt.
  EXPECT_EQ(trex["inputs"][1]["bundle_path"], "inputs/trex/config.txt");
  EXPECT_EQ(trex["outputs"], json::array());
  EXPECT_EQ(trex["notes"], json::array({"trex_config_txt mode: run bundle v1 currently records only the config text "
                                        "(not referenced ROOT files)"}));

  pipeline::AnalysisPlan ws;
  // The plan's workspace is the user's own file here, so it is recorded as an input and must not
  // appear a second time among the outputs.
  ws.workspace_json = tree.write("user/ws.json", "{\"user\": 1}");
  ws.input = pipeline::WorkspaceJsonInput{ws.workspace_json};
  spec.inputs.mode = "workspace_json";
  ASSERT_TRUE(write_run_bundle_spec(tree.path("b3"), spec_path, spec, ws).has_value());
  const json input = json::parse(read_text(tree.path("b3/provenance.json")));
  EXPECT_EQ(input["inputs"][1]["role"], "workspace_json_input");
  EXPECT_EQ(read_text(tree.path("b3/inputs/workspace.json")), "{\"user\": 1}");
  EXPECT_FALSE(fs::exists(tree.path("b3/outputs/workspace.json")));
}

TEST(RunBundle, ExtensionRule) {
  // Case is ignored and the last suffix decides, so a.tar.root passes. A name that is just a dot
  // and a suffix, such as .xml, has no extension, which is also the rule of std::filesystem.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"a.xml", true}, {"a.XML", true}, {"a.Root", true}, {"a.tar.root", true}, {".xml", false},
      {"xml", false},  {"a.", false},   {"..", false},    {"a.xmlx", false},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(has_allowed_extension(name, kExportExtensions), expected) << name;
  }
}

}  // namespace
}  // namespace qx::cli::support
