// NTUP-mode assembly: the mode, the global checks and defaults, data
// sources, composed selections and weights with per-region overrides, the
// variable checks and the systematic requests. Nothing here opens a file.
#include "translate/trex/assembly.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qx::translate::trex {
namespace {

using ntuple::NtupleWorkspaceBuilder;

// Runs the three stages in order: tokenize, build the TrexConfig, build the NTUP builder. The
// first stage to fail supplies the error, so an expected message may come from any of them. The
// document is passed on without a move because the builder needs the raw blocks again beside the
// config.
core::CoreResult<NtupleWorkspaceBuilder> assemble(const std::string& text) {
  auto doc = tokenize_trex_config(text);
  if (!doc) return std::unexpected(doc.error());
  auto config = TrexConfig::from_entries(doc->globals, doc->blocks);
  if (!config) return std::unexpected(config.error());
  return build_trex_ntuple_builder(*doc, *config, "base");
}

// Uses EXPECT because gtest's ASSERT macros only work in functions returning void. After a failure
// the caller gets a default builder with the failure already recorded; the error text is only
// evaluated when the check fails.
NtupleWorkspaceBuilder assemble_ok(const std::string& text) {
  auto b = assemble(text);
  EXPECT_TRUE(b.has_value()) << b.error().to_string();
  return b ? *b : NtupleWorkspaceBuilder{};
}

std::string assemble_error(const std::string& text) {
  auto b = assemble(text);
  EXPECT_FALSE(b.has_value()) << text;
  return b ? std::string() : b.error().to_string();
}

// Returns a pointer into `b`, or null when the channel or sample is absent, so the builder must be
// a named object that outlives the result.
const ntuple::NtupleSample* find_sample(const NtupleWorkspaceBuilder& b, const std::string& channel,
                                        const std::string& sample) {
  for (const auto& c : b.channels) {
    if (c.name != channel) continue;
    for (const auto& s : c.samples) {
      if (s.name == sample) return &s;
    }
  }
  return nullptr;
}

// The text ends with the region still open, so indented lines appended directly after it
// (DataFile, Selection) become settings of SR.
const std::string kRegion = "Region: SR\n  Variable: x,2,0,2\n";

TEST(TrexAssembly, ModeChecksAndDefaults) {
  // The rows follow the order of the checks: mode, then regions, then samples, then duplicate
  // names. Each text must satisfy the earlier checks to reach its own message. The mode is trimmed
  // and compared without regard to case, which is why `root` is reported as `ROOT` and `" Ntup "`
  // gets as far as the Region check. A missing ReadFrom means NTUP, while an empty one is refused.
  const std::vector<std::pair<std::string, std::string>> modes = {
      {"ReadFrom: root\n",
       "Validation error: line 1: ReadFrom: unknown input mode `ROOT` (expected one of `NTUP`, `HIST`): NTUP fills the "
       "histograms from ntuples, HIST reads the HistFactory export TRExFitter writes"},
      {"ReadFrom:\n",
       "Validation error: line 1: ReadFrom: unknown input mode `` (expected one of `NTUP`, `HIST`): NTUP fills the "
       "histograms from ntuples, HIST reads the HistFactory export TRExFitter writes"},
      {"ReadFrom: hist\n",
       "Validation error: ReadFrom=HIST requires HistoPath (export dir) or CombinationXml (path to combination.xml): "
       "this import reads the HistFactory export TRExFitter's workspace step writes (beneath <Job>/RooStats/), not "
       "the histogram files (HistoFile, HistoName) it was made from"},
      {"ReadFrom: \" Ntup \"\n", "Validation error: TREx config has no Region blocks"},
      {"", "Validation error: TREx config has no Region blocks"},
      {kRegion, "Validation error: TREx config has no Sample blocks"},
      {kRegion + "Sample: data\n  Type: DATA\n  File: d\nSample: data\n  File: m\n",
       "Validation error: duplicate Sample name: data"},
  };
  for (const auto& [text, message] : modes) {
    // Calls the full import because assemble() goes straight to the NTUP builder and would never
    // reach the choice of mode.
    const auto ws = trex_config_to_workspace(text, "");
    // Must be an ASSERT: calling error() on a result that holds a value is undefined.
    ASSERT_FALSE(ws.has_value()) << text;
    EXPECT_EQ(ws.error().to_string(), message) << text;
  }
  const NtupleWorkspaceBuilder b = assemble_ok(kRegion + "Sample: s\n  File: f\n");
  EXPECT_EQ(b.tree_name, "events");
  EXPECT_EQ(b.measurement_name, "meas");
  EXPECT_EQ(b.poi, "mu");
  EXPECT_EQ(b.base_dir, std::filesystem::path("base"));
  const NtupleWorkspaceBuilder set =
      assemble_ok("TreeName: t\nMeasurement: m\nPOI:\n" + kRegion + "Sample: s\n  File: f\n");
  EXPECT_EQ(set.tree_name, "t");
  EXPECT_EQ(set.measurement_name, "m");
  EXPECT_EQ(set.poi, "");  // present but empty is used as it is
}

TEST(TrexAssembly, DataSources) {
  // data_b is written before data_a on purpose: the message below lists the names sorted, not in
  // file order.
  const std::string two_data =
      "Sample: data_b\n  Type: data\n  File: b.root\nSample: data_a\n  Type: data\n  File: a.root\n"
      "Sample: mc\n  File: m.root\n";
  EXPECT_EQ(assemble_error(kRegion + two_data),
            "Validation error: Region 'SR' has multiple DATA samples (specify DataFile in Region): data_a, data_b");
  // A DataFile in the region settles where its data comes from, so the two data samples no longer
  // conflict and neither one's file is used.
  const auto with_file = assemble_ok(kRegion + "  DataFile: d.root\n  DataTree: dt\n" + two_data);
  EXPECT_EQ(with_file.channels[0].data_files, std::vector<std::filesystem::path>{"d.root"});
  EXPECT_EQ(with_file.channels[0].data_tree_name, "dt");
  // Excluding data_a from SR leaves one candidate there, which supplies both the file and the tree
  // name.
  const auto excluded =
      assemble_ok(kRegion +
                  "Sample: data_b\n  Type: data\n  File: b.root\n  TreeName: tb\n"
                  "Sample: data_a\n  Type: data\n  File: a.root\n  Exclude: SR\nSample: mc\n  File: m.root\n");
  EXPECT_EQ(excluded.channels[0].data_files, std::vector<std::filesystem::path>{"b.root"});
  EXPECT_EQ(excluded.channels[0].data_tree_name, "tb");
  // A region without any data sample is accepted and simply has no data files.
  const auto none = assemble_ok(kRegion + "Sample: mc\n  File: m.root\nSample: g\n  Type: ghost\n");
  EXPECT_TRUE(none.channels[0].data_files.empty());
  // A data sample's files are summed, its selection applied beside the region's.
  const auto two_files = assemble_ok("NtuplePaths: p, q\n" + kRegion +
                                     "  Selection: r\n"
                                     "Sample: d\n  Type: DATA\n  NtupleFiles: a, b.root\n  Selection: s\n"
                                     "Sample: mc\n  NtupleFile: m\n  NtuplePath: own\n");
  // Every path is combined with every file, paths in the outer loop. The extension is added to `a`
  // but not doubled on `b.root`.
  EXPECT_EQ(two_files.channels[0].data_files,
            (std::vector<std::filesystem::path>{"p/a.root", "p/b.root", "q/a.root", "q/b.root"}));
  EXPECT_EQ(two_files.channels[0].data_selection, "(r) && ((s))");
  // The sample's own NtuplePath replaces the job's `p, q` instead of adding to them.
  EXPECT_EQ(two_files.channels[0].samples[0].files, std::vector<std::filesystem::path>{"own/m.root"});
  ASSERT_EQ(none.channels[0].samples.size(), 1u);  // ghosts take no part
}

TEST(TrexAssembly, SelectionsAndWeightsCompose) {
  // Sample and Systematic blocks written after a Region header would belong
  // to that region, so the regions come last.
  const std::string text =
      "Sample: s\n  File: f\n  Selection: pt>20\n  Weight: w2\n"
      "Sample: plain\n  File: f\n"
      "Systematic: suf\n  Type: weight\n  Samples: s\n  WeightSufUp: sf\n  WeightSufDown: sd\n"
      "Systematic: direct\n  Type: weight\n  Samples: all\n  WeightUp: wu\n  WeightDown: \" wd \"\n"
      "Region: SR\n  Variable: x,2,0,2\n  Weight: w1\n"
      "  Sample: s\n    Cut: eta<2\n"
      "Region: CR\n  Variable: x,2,0,2\n";
  const auto b = assemble_ok(text);
  const auto* sr = find_sample(b, "SR", "s");
  ASSERT_NE(sr, nullptr);
  // The region-level product comes first: w1 times the selection, where the override's Cut is
  // joined to the sample's Selection. `!!` turns the selection into 0 or 1, so an event that
  // passes keeps its weight unchanged. That product is then wrapped as one factor and multiplied
  // by the sample's w2.
  EXPECT_EQ(sr->weight, "((w1) * (!!((pt>20) && (eta<2)))) * (w2)");
  ASSERT_EQ(sr->modifiers.size(), 3u);  // the staterror, then the two systematics
  // Modifiers follow the order of the Systematic blocks; std::get throws if the entry at this
  // index is another kind of request.
  const auto& suf = std::get<ntuple::VariationRequest>(sr->modifiers[1]);
  // A suffix weight is appended to the full nominal weight, so w2 stays in the product.
  EXPECT_EQ(suf.up->weight, "((w1) * (!!((pt>20) && (eta<2)))) * (w2) * (sf)");
  EXPECT_EQ(suf.down->weight, "((w1) * (!!((pt>20) && (eta<2)))) * (w2) * (sd)");
  EXPECT_TRUE(suf.up->files.empty());  // the sample's own
  const auto& direct = std::get<ntuple::VariationRequest>(sr->modifiers[2]);
  // WeightUp takes the place of the sample's w2, unlike a suffix, while the region-level product
  // remains. The quoted `" wd "` is trimmed.
  EXPECT_EQ(direct.up->weight, "((w1) * (!!((pt>20) && (eta<2)))) * (wu)");
  EXPECT_EQ(direct.down->weight, "((w1) * (!!((pt>20) && (eta<2)))) * (wd)");

  const auto* cr = find_sample(b, "CR", "s");
  // CR has no weight and no override, so neither w1 nor the eta cut leaks in from SR.
  EXPECT_EQ(cr->weight, "((!!((pt>20)))) * (w2)");
  const auto* plain = find_sample(b, "CR", "plain");
  // With no weight and no selection there is no expression at all, not an empty string; the
  // variation below then consists of its own weight alone.
  EXPECT_EQ(plain->weight, std::nullopt);
  EXPECT_EQ(std::get<ntuple::VariationRequest>(plain->modifiers[1]).up->weight, "(wu)");

  // The job's and the region's MCweight multiply every MC sample; Lumi and
  // LumiScale scale its templates.
  const auto job = assemble_ok(
      "MCweight: jw\nLumi: 2\nSample: s\n  File: f\n  MCweight: sw\n  LumiScale: 1.5\n"
      "Region: SR\n  Variable: x,2,0,2\n  MCweight: rw\n");
  // The job and region factors form the inner product, and the sample's MCweight stands where
  // Weight would.
  EXPECT_EQ(find_sample(job, "SR", "s")->weight, "((jw) * (rw)) * (sw)");
  // Lumi 2 times LumiScale 1.5 gives 3.0.
  EXPECT_EQ(find_sample(job, "SR", "s")->scale, 3.0);

  // Absent and blank factors are skipped and the rest trimmed, so no empty `()` enters the
  // product.
  EXPECT_EQ(join_weight_factors({"a", std::nullopt, "  b  ", " "}), "(a) * (b)");
  // An existing product is wrapped again, not flattened, which explains the nested parentheses
  // expected above.
  EXPECT_EQ(join_weight_factors({"(a) * (b)", "c"}), "((a) * (b)) * (c)");
  EXPECT_EQ(join_weight_factors({std::nullopt, ""}), std::nullopt);
  EXPECT_EQ(join_selections({"a", "b"}), "(a) && (b)");
}

TEST(TrexAssembly, OverridesFollowTheRawBlocks) {
  // Several override blocks merge field by field.
  const auto b = assemble_ok(
      "Sample: s\n  File: f\n"
      "Region: SR\n  Variable: x,2,0,2\n"
      "  Sample: s\n    Selection:\n    Weight: ow1\n"
      "  Sample: s\n    Weight: ow2\n"
      "Region: \"A;B\"\n  Variable: x,2,0,2\n  Weight: rw\n"
      "  Sample: s\n    Weight: ow\n");
  // The second block's Weight replaces ow1, and the empty Selection adds no factor.
  EXPECT_EQ(find_sample(b, "SR", "s")->weight, "((ow2))");
  // A region name split at ";" keeps its weight and overrides in every region it names.
  EXPECT_EQ(find_sample(b, "A", "s")->weight, "((rw) * (ow))");
  EXPECT_EQ(find_sample(b, "B", "s")->weight, "((rw) * (ow))");

  // A sample block with a file key written inside a Region is a sample.
  const auto inside =
      assemble_ok("Region: SR\n  Variable: x,2,0,2\n  Sample: s\n    NtupleFile: f\n    Selection: c\n");
  EXPECT_EQ(find_sample(inside, "SR", "s")->weight, "((!!((c))))");
}

TEST(TrexAssembly, VariablesAreChannelScoped) {
  // Repeating the region's expression is allowed. The next case fails because the sample's value
  // is compared as written, binning included, with the bare `x`.
  EXPECT_TRUE(assemble("Region: SR\n  Variable: x,2,0,2\nSample: s\n  File: f\n  Variable: x\n").has_value());
  EXPECT_EQ(assemble_error("Region: SR\n  Variable: x,2,0,2\nSample: s\n  File: f\n  Variable: x,2,0,2\n"),
            "Validation error: per-sample variable override is not supported (variable is channel-scoped): "
            "region='SR' sample='s' Sample.Variable='x,2,0,2' != Region.Variable='x'. Split into separate Regions "
            "if you need different variables.");
  // The Sample inside the region has no file key, so it is an override and is reported as such;
  // `Var` is read as Variable.
  EXPECT_EQ(assemble_error("Sample: s\n  File: f\nRegion: SR\n  Variable: x,2,0,2\n  Sample: s\n    Var: y\n"),
            "Validation error: per-sample variable override is not supported (variable is channel-scoped): "
            "region='SR' sample='s' Override.Variable='y' != Region.Variable='x'. Split into separate Regions if you "
            "need different variables.");
}

TEST(TrexAssembly, SystematicRequests) {
  // EndRegion closes CR, so the samples and systematics that follow are not tied to it.
  const auto b = assemble_ok(
      "Region: SR\n  Variable: x,2,0,2\nRegion: CR\n  Variable: x,2,0,2\nEndRegion\n"
      "Sample: s\n  File: f\n  NormSys: own 0.9 1.1\nSample: t\n  File: f\n"
      "Systematic: n\n  Samples: ALL\n  NuisanceParameter: alpha_x\n  Lo: 0.8\n  Hi: 1.2\n"
      "Systematic: no_sr\n  Samples: all\n  Exclude: SR\n  Lo: 0.8\n  Hi: 1.2\n"
      "Systematic: no_t\n  Samples: all\n  Exclude: t\n  FileUp: u.root\n  FileDown: d.root\n  TreeName: tt\n"
      "Systematic: only_cr\n  Samples: all\n  Regions: CR\n  ExcludeRegions: SR\n  HistoNameUp: hu\n"
      "  HistoNameDown: hd\n  HistoFileUp: hf\n");
  const auto names = [&](const std::string& c, const std::string& s) {
    std::vector<std::string> out;
    for (const auto& m : find_sample(b, c, s)->modifiers) {
      std::visit(
          [&](const auto& r) {
            // The visitor is compiled for each request type, so the check has to be made at
            // compile time; requests without a name, such as the staterror, are left out of the
            // list.
            if constexpr (requires { r.name; }) out.push_back(r.name);
          },
          m);
    }
    return out;
  };
  // `n` appears under its NuisanceParameter, alpha_x. SR loses no_sr through Exclude and only_cr
  // through its region lists.
  EXPECT_EQ(names("SR", "s"), (std::vector<std::string>{"own", "alpha_x", "no_t"}));
  // Exclude also matches sample names, so no_t is dropped for t in both regions.
  EXPECT_EQ(names("SR", "t"), (std::vector<std::string>{"alpha_x"}));
  EXPECT_EQ(names("CR", "s"), (std::vector<std::string>{"own", "alpha_x", "no_sr", "no_t", "only_cr"}));
  EXPECT_EQ(names("CR", "t"), (std::vector<std::string>{"alpha_x", "no_sr", "only_cr"}));
  // only_cr is the last Systematic block, hence the last modifier.
  const auto& histo = std::get<ntuple::HistoSysRequest>(find_sample(b, "CR", "t")->modifiers.back());
  EXPECT_EQ(histo.histo_file_up, std::filesystem::path("hf"));
  // Giving only HistoFileUp leaves the down file unset; it is not copied across.
  EXPECT_EQ(histo.histo_file_down, std::nullopt);
  // In SR the last modifier of s is no_t, since only_cr does not apply there.
  const auto& tree = std::get<ntuple::VariationRequest>(find_sample(b, "SR", "s")->modifiers.back());
  EXPECT_EQ(tree.up->tree_name, "tt");
  EXPECT_EQ(tree.up->files, std::vector<std::filesystem::path>{"u.root"});

  // A key that is present but empty is an error, not treated as absent; a quoted blank counts as
  // empty too.
  EXPECT_EQ(
      assemble_error(kRegion + "Sample: s\n  File: f\nSystematic: e\n  Samples: s\n  WeightUp:\n  WeightDown: d\n"),
      "Validation error: Systematic 'e' empty WeightUp");
  EXPECT_EQ(assemble_error(kRegion + "Sample: s\n  File: f\nSystematic: e\n  Samples: s\n  WeightSufUp: u\n"
                                     "  WeightSufDown: \" \"\n"),
            "Validation error: Systematic 'e' empty WeightSufDown");
}

}  // namespace
}  // namespace qx::translate::trex
