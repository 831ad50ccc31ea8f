// Checking a specification into a plan: the fixed order of the checks with
// their messages, path resolution against the specification's directory, and
// the combination.xml search in temporary trees.
#include "pipeline/spec_check.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/discover.hpp"
#include "temp_tree.hpp"

namespace qx::pipeline {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;

// A specification with every step off, in mode workspace_json.
config::AnalysisSpecV0 base_spec() {
  // The input path is relative, so a test that wants this base to pass must first write ws.json in
  // the specification's directory. The fit, import and report switches are left at the defaults of
  // their types.
  config::AnalysisSpecV0 s;
  s.schema_version = "trex_analysis_spec_v0";
  s.inputs.mode = "workspace_json";
  s.inputs.workspace_json = config::WorkspaceJsonInputs{"ws.json"};
  s.execution.import.output_json = "out/workspace.json";
  s.execution.fit.output_json = "out/fit.json";
  // Given by position: switch, start, stop, point count, output path. Five points meet the minimum
  // of 2, so a row that wants the point-count message must lower the count as well as turn the
  // scan on.
  s.execution.profile_scan = {false, 0.0, 2.0, 5, "out/scan.json"};
  s.execution.report.out_dir = "report";
  return s;
}

// Success becomes a fixed marker text, so a table row can expect a pass or a failure in the same
// column.
std::string error_of(const config::AnalysisSpecV0& spec, const fs::path& spec_path) {
  const auto plan = check_analysis_spec(spec, spec_path);
  return plan ? "<ok>" : plan.error().message();
}

TEST(CheckAnalysisSpec, ChecksInOrderWithTheirMessages) {
  TempTree tree;
  tree.write("ws.json", "{}");
  tree.write("exp/combination.xml");
  tree.write("cfg/job.config");
  // No file is written at this path: the specification is passed in already parsed, and its path
  // serves to resolve relative names such as ws.json.
  const fs::path spec_path = tree.path("analysis.yaml");
  const std::string root = tree.root().string();

  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table must capture nothing; their auto&
    // becomes config::AnalysisSpecV0& in the conversion.
    void (*edit)(config::AnalysisSpecV0&);
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"version", [](auto& s) { s.schema_version = "trex_analysis_spec_v1"; },
       "unsupported schema_version for analysis spec: got=trex_analysis_spec_v1 expected=trex_analysis_spec_v0"},
      {"mode case", [](auto& s) { s.inputs.mode = "Workspace_JSON"; }, "unknown inputs.mode: Workspace_JSON"},
      {"no workspace block", [](auto& s) { s.inputs.workspace_json.reset(); },
       "inputs.workspace_json is required for mode=workspace_json"},
      {"missing workspace", [](auto& s) { s.inputs.workspace_json->path = "nope.json"; },
       "workspace JSON not found: " + root + "/nope.json"},
      {"workspace is a directory", [](auto& s) { s.inputs.workspace_json->path = "exp"; },
       "workspace JSON is not a regular file: " + root + "/exp"},
      {"no histfactory block", [](auto& s) { s.inputs.mode = "histfactory_xml"; },
       "inputs.histfactory is required for mode=histfactory_xml"},
      {"import off",
       [](auto& s) {
         // exp does hold a combination.xml, so the import that is off is what stops this row.
         s.inputs.mode = "histfactory_xml";
         s.inputs.histfactory = config::HistfactoryInputs{"exp", std::nullopt, "m"};
       },
       "execution.import.enabled must be true for mode=histfactory_xml (needs a workspace.json path)"},
      {"explicit xml missing",
       [](auto& s) {
         // The tree has exp/combination.xml, yet a named file that is missing is an error: the
         // search does not step in for it.
         s.inputs.mode = "histfactory_xml";
         s.inputs.histfactory = config::HistfactoryInputs{"exp", "exp/other.xml", "m"};
         s.execution.import.enabled = true;
       },
       "histfactory combination.xml not found: " + root + "/exp/other.xml"},
      {"no trex txt block", [](auto& s) { s.inputs.mode = "trex_config_txt"; },
       "inputs.trex_config_txt is required for mode=trex_config_txt"},
      {"trex txt import off",
       [](auto& s) {
         s.inputs.mode = "trex_config_txt";
         s.inputs.trex_config_txt = config::TrexConfigTxtInputs{"cfg/job.config", std::nullopt};
       },
       "execution.import.enabled must be true for mode=trex_config_txt (needs a workspace.json path)"},
      {"no trex yaml block", [](auto& s) { s.inputs.mode = "trex_config_yaml"; },
       "inputs.trex_config_yaml is required for mode=trex_config_yaml"},
      {"trex yaml conversion",
       [](auto& s) {
         s.inputs.mode = "trex_config_yaml";
         s.inputs.trex_config_yaml = config::TrexConfigYamlInputs{};
         // The message gives the value trimmed and in upper case, so the padded ntup2 comes back
         // as NTUP2.
         s.inputs.trex_config_yaml->read_from = " ntup2 ";
         s.execution.import.enabled = true;
       },
       "inputs.trex_config_yaml.read_from must be NTUP or HIST in v0, got=NTUP2"},
      // The point count is tested after the input, and only for an enabled scan.
      {"points, scan off", [](auto& s) { s.execution.profile_scan.points = 1; }, "<ok>"},
      {"points",
       [](auto& s) {
         s.execution.profile_scan.enabled = true;
         s.execution.profile_scan.points = 1;
       },
       "execution.profile_scan.points must be >= 2"},
      {"points after input",
       [](auto& s) {
         s.execution.profile_scan.enabled = true;
         s.execution.profile_scan.points = 1;
         s.inputs.workspace_json.reset();
       },
       "inputs.workspace_json is required for mode=workspace_json"},
      {"report needs xml", [](auto& s) { s.execution.report.enabled = true; },
       "execution.report.histfactory_xml is required when inputs.mode=workspace_json (bin edges extraction needs "
       "combination.xml)"},
      {"report xml missing",
       [](auto& s) {
         s.execution.report.enabled = true;
         // As with the input, the missing file is reported by its resolved path, although
         // exp/combination.xml is there.
         s.execution.report.histfactory_xml = "exp/none.xml";
       },
       "report histfactory_xml not found: " + root + "/exp/none.xml"},
  };
  for (const Case& c : cases) {
    // A fresh base for each row, so that one row's edit cannot reach the next.
    config::AnalysisSpecV0 spec = base_spec();
    c.edit(spec);
    EXPECT_EQ(error_of(spec, spec_path), c.expected) << c.name;
  }
}

TEST(CheckAnalysisSpec, ResolvesAgainstTheSpecificationsDirectory) {
  TempTree tree;
  tree.write("ws.json", "{}");
  tree.write("cfg/ws.json", "{}");
  tree.write("exp/combination.xml");
  config::AnalysisSpecV0 spec = base_spec();
  spec.inputs.mode = "histfactory_xml";
  spec.inputs.histfactory = config::HistfactoryInputs{"exp", std::nullopt, "m"};
  spec.execution.import.enabled = true;
  spec.execution.determinism.threads = 0;
  spec.execution.fit.enabled = true;
  spec.execution.report.enabled = true;  // falls back on the input's combination.xml
  // A default block counts as enabled: the plan gets a preprocess entry from it, and loses that
  // entry when enabled is set to false further down.
  spec.execution.preprocessing = config::PreprocessingStep{};
  spec.execution.preprocessing->provenance_json = "prov/p.json";

  // The bare name analysis.yaml has no parent directory, so exp is looked up in the working
  // directory, which must be the tree's root during the call. The working directory belongs to the
  // whole process. It is put back before the ASSERT, because a failed ASSERT leaves the test at
  // once, and the tree would then be removed while still being the current directory.
  const fs::path prev = fs::current_path();
  fs::current_path(tree.root());
  const auto bare = check_analysis_spec(spec, "analysis.yaml");
  fs::current_path(prev);
  ASSERT_TRUE(bare.has_value()) << bare.error().message();
  EXPECT_EQ(bare->threads, 1u);                                     // 0 is raised to 1
  EXPECT_EQ(bare->workspace_json, fs::path("out/workspace.json"));  // relative to the working directory
  EXPECT_EQ(std::get<HistfactoryXmlInput>(bare->input).combination_xml, fs::path("exp/combination.xml"));
  // Found under export_dir: its paths are its own folder's.
  EXPECT_EQ(std::get<HistfactoryXmlInput>(bare->input).base_dir, fs::path());
  EXPECT_EQ(std::get<HistfactoryXmlInput>(bare->input).measurement, "m");
  EXPECT_EQ(bare->report->histfactory_xml, fs::path("exp/combination.xml"));
  // The specification sets no path for this file; it lands in out, the folder of the workspace
  // output.
  EXPECT_EQ(bare->preprocess->config_json, fs::path("out/_preprocess_config.json"));
  EXPECT_EQ(bare->preprocess->provenance_json, fs::path("prov/p.json"));

  // Named beside export_dir: its paths are the export root's, for the
  // import and for the report that reads the same XML.
  spec.inputs.histfactory->combination_xml = "exp/combination.xml";
  fs::current_path(tree.root());
  const auto named = check_analysis_spec(spec, "analysis.yaml");
  fs::current_path(prev);
  ASSERT_TRUE(named.has_value()) << named.error().message();
  EXPECT_EQ(std::get<HistfactoryXmlInput>(named->input).base_dir, fs::path("exp"));
  EXPECT_EQ(named->report->histfactory_base_dir, fs::path("exp"));
  // Back to no named file, so that the checks below go through the search again.
  spec.inputs.histfactory->combination_xml.reset();

  fs::create_directories(tree.path("cfg/exp"));
  tree.write("cfg/exp/combination.xml");
  // From here the specification's path includes its directory, so the working directory need not
  // be changed. exp now means cfg/exp, which needs a combination.xml of its own; the one under the
  // root's exp plays no part.
  const auto nested = check_analysis_spec(spec, tree.path("cfg/analysis.yaml"));
  ASSERT_TRUE(nested.has_value()) << nested.error().message();
  EXPECT_EQ(nested->workspace_json, tree.path("cfg/out/workspace.json"));
  EXPECT_EQ(nested->fit_json, tree.path("cfg/out/fit.json"));
  // A step that is off has no entry in the plan, so the plan needs no switch for it.
  EXPECT_FALSE(nested->profile_scan.has_value());

  // Joining a directory with an absolute path yields the absolute path alone. The test makes no
  // such folder and the check still passes, since this names an output.
  spec.execution.import.output_json = "/abs/ws.json";  // absolute paths stay as they are
  spec.execution.preprocessing->enabled = false;
  const auto absolute = check_analysis_spec(spec, tree.path("cfg/analysis.yaml"));
  ASSERT_TRUE(absolute.has_value());
  EXPECT_EQ(absolute->workspace_json, fs::path("/abs/ws.json"));
  EXPECT_FALSE(absolute->preprocess.has_value());

  // Mode workspace_json ignores the import step, whatever it says.
  config::AnalysisSpecV0 ws = base_spec();
  ws.execution.import.enabled = true;
  const auto plan = check_analysis_spec(ws, tree.path("cfg/analysis.yaml"));
  ASSERT_TRUE(plan.has_value());
  EXPECT_FALSE(plan->imports());
  // With nothing imported, the workspace is the input file cfg/ws.json and not the import's
  // output, cfg/out/workspace.json.
  EXPECT_EQ(plan->workspace_json, tree.path("cfg/ws.json"));

  // TREx text: the base directory is the configuration's own.
  config::AnalysisSpecV0 txt = base_spec();
  txt.inputs.mode = "trex_config_txt";
  txt.inputs.trex_config_txt = config::TrexConfigTxtInputs{"trex/job.config", std::nullopt};
  txt.execution.import.enabled = true;
  const auto trex = check_analysis_spec(txt, tree.path("cfg/analysis.yaml"));
  ASSERT_TRUE(trex.has_value());
  // cfg joined with trex/job.config gives cfg/trex/job.config, whose folder is cfg/trex, one level
  // below the specification's own.
  EXPECT_EQ(std::get<TrexConfigTxtInput>(trex->input).base_dir, tree.path("cfg/trex"));
}

TEST(CheckAnalysisSpec, BaselineManifestRule) {
  TempTree tree;
  // By position: enabled, baseline_dir, require_same_host, max_slowdown. The relative directory is
  // taken from the specification's folder, so tmp/baselines becomes spec/tmp/baselines.
  config::BaselineCompareGate gate{true, "tmp/baselines", false, 1.2};
  // Nothing has been written yet, so even the baseline directory is missing; the message still
  // names the full manifest path.
  const auto missing = checked_baseline_manifest(gate, tree.path("spec/analysis.yaml"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "analysis spec baseline_compare gate is enabled, but manifest is missing: " +
                                           tree.path("spec/tmp/baselines").string() +
                                           "/latest_trex_analysis_spec_manifest.json");
  // An empty object is enough for the same gate to pass now, with the manifest's path as the
  // result.
  tree.write("spec/tmp/baselines/latest_trex_analysis_spec_manifest.json", "{}");
  EXPECT_EQ(checked_baseline_manifest(gate, tree.path("spec/analysis.yaml")).value(),
            tree.path("spec/tmp/baselines/latest_trex_analysis_spec_manifest.json"));
}

TEST(DiscoverCombinationXml, BreadthFirstToDepthSixWithSortedListings) {
  TempTree tree;
  // Six directories below export_dir is found, seven is not.
  tree.write("six/1/2/3/4/5/6/combination.xml");
  EXPECT_EQ(discover_combination_xml(tree.path("six")).value(), tree.path("six/1/2/3/4/5/6/combination.xml"));
  // The file seven directories down is reported as not found, with no hint that it lies too deep.
  tree.write("seven/1/2/3/4/5/6/7/combination.xml");
  EXPECT_EQ(discover_combination_xml(tree.path("seven")).error().message(),
            "failed to auto-discover combination.xml under export_dir=" + tree.path("seven").string());

  // Finds under b/x and a/y are listed a/y first; letter case matters.
  tree.write("two/b/x/combination.xml");
  // Written after b/x but listed before it, so the order does not follow the order of creation.
  // Combination.XML would be a third find if letter case were ignored.
  tree.write("two/a/y/combination.xml");
  tree.write("two/a/Combination.XML");
  EXPECT_EQ(discover_combination_xml(tree.path("two")).error().message(),
            "multiple combination.xml files found under export_dir=" + tree.path("two").string() +
                "; set inputs.histfactory.combination_xml explicitly (first few: " +
                tree.path("two/a/y/combination.xml").string() + ", " + tree.path("two/b/x/combination.xml").string() +
                ")");

  // Seven finds list five.
  for (char c = 'a'; c <= 'g'; ++c) tree.write(std::string("many/") + c + "/combination.xml");
  // Three checks pin the list to a through e: it starts with a, the closing bracket follows e at
  // once, and f does not appear.
  const std::string message = discover_combination_xml(tree.path("many")).error().message();
  EXPECT_NE(message.find("(first few: " + tree.path("many/a/combination.xml").string()), std::string::npos);
  EXPECT_NE(message.find(tree.path("many/e/combination.xml").string() + ")"), std::string::npos);
  EXPECT_EQ(message.find("many/f/"), std::string::npos);

  // A directory that does not exist finds nothing.
  EXPECT_EQ(discover_combination_xml(tree.path("absent")).error().message(),
            "failed to auto-discover combination.xml under export_dir=" + tree.path("absent").string());
}

TEST(DiscoverCombinationXml, LinkedDirectoriesAreFollowedWithinTheDepth) {
  TempTree tree;
  tree.write("exp/real/combination.xml");
  // The tree's clean-up removes the link itself and does not follow it, so the cycle does no harm
  // there.
  fs::create_directory_symlink(tree.path("exp"), tree.path("exp/loop"));  // a cycle, bounded by the depth
  // loop leads back to exp, so the file is seen under exp/real, exp/loop/real, exp/loop/loop/real
  // and so on. With five loops in front, real is six directories deep, the last depth allowed,
  // which makes six finds.
  const auto finds = find_combination_xml_files(tree.path("exp"));
  ASSERT_EQ(finds.size(), 6u);  // real/ at depths 1 to 6 through the loop
  // loop sorts before real, so the shortest path comes last; the finds are not ordered by depth,
  // shallowest first.
  EXPECT_EQ(finds.back(), tree.path("exp/real/combination.xml"));
}

}  // namespace
}  // namespace qx::pipeline
