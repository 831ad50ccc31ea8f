// NTUP-mode import over the HZZ sample tree (reference/root-files) against
// sums computed independently with jsroot (tools/reference/trex/
// hzz_ntuple_reference.mjs, fixture hzz_ntuple_expected.json): every sample,
// variation, statistical uncertainty and observation to a relative 1e-12.
// Then the filling's own rules: counting channels, the file cache, template
// histograms and the failure texts.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "translate/ntuple/builder.hpp"
#include "translate/ntuple/fill.hpp"
#include "translate/trex/assembly.hpp"
#include "test_paths.hpp"

namespace qx::translate::trex {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path root_files() { return fs::path(TARVELIN_REFERENCE_DIR) / "root-files"; }
fs::path fixtures() { return fs::path(TARVELIN_SOURCE_DIR) / "tests/translate/trex/fixtures"; }

std::string slurp_ntuple(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// This is a macro because FAIL() returns from the function it stands in. Inside a helper function
// it would end just the helper, and the test would run on without its input. It must therefore be
// used directly in a test body or another void function.
#define REQUIRE_ROOT_FILES()                                                          \
  if (!fs::exists(root_files() / "uproot-HZZ.root")) {                                \
    FAIL() << "reference/root-files not found beside the repository; skipping"; \
  }

// Relative agreement to 1e-12 (exact for zeros), element by element.
void expect_close_to_reference(const std::vector<double>& actual, const json& expected, const std::string& what) {
  // A length mismatch ends this helper before any element is indexed, but not the calling test,
  // which goes on to its next comparison.
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    const double e = expected[i].get<double>();
    EXPECT_LE(std::fabs(actual[i] - e), 1e-12 * std::max(std::fabs(actual[i]), std::fabs(e)))
        << what << " bin " << i << ": " << actual[i] << " vs " << e;
  }
}

// The reference points into the workspace passed in, so the workspace must outlive its use.
const pyhf::Sample& sample_of(const pyhf::Workspace& ws, const std::string& channel, const std::string& sample) {
  for (const auto& c : ws.channels) {
    if (c.name != channel) continue;
    for (const auto& s : c.samples) {
      if (s.name == sample) return s;
    }
  }
  // The fallback is static so that the returned reference stays valid. ADD_FAILURE records the
  // miss without returning, which a function with a result needs; the caller then sees an empty
  // sample.
  static const pyhf::Sample none;
  ADD_FAILURE() << channel << "/" << sample << " missing";
  return none;
}

TEST(TrexNtupleImport, MatchesTheIndependentSumsOverHzz) {
  REQUIRE_ROOT_FILES();
  const json expected = json::parse(slurp_ntuple(fixtures() / "hzz_ntuple_expected.json"));
  const auto ws = trex_config_to_workspace(slurp_ntuple(fixtures() / "hzz_ntuple.config"), root_files().string());
  ASSERT_TRUE(ws.has_value()) << ws.error().to_string();

  std::vector<std::string> channels;
  for (const auto& c : ws->channels) channels.push_back(c.name);
  EXPECT_EQ(channels, (std::vector<std::string>{"SR", "MuonCR", "JetVR", "Count"}));
  ASSERT_EQ(ws->measurements.size(), 1u);
  EXPECT_EQ(ws->measurements[0].name, "hzz");
  EXPECT_EQ(ws->measurements[0].config.poi, "mu");
  EXPECT_TRUE(ws->measurements[0].config.parameters.empty());
  EXPECT_EQ(ws->version, "1.0.0");

  // The channel index is kept because observations are compared by position, while the expected
  // values are looked up by channel name.
  for (std::size_t ci = 0; ci < ws->channels.size(); ++ci) {
    const std::string& name = ws->channels[ci].name;
    const json& ch = expected["channels"][name];
    std::vector<double> summed;
    // The loop runs over the samples of the fixture, so one that the import left out is reported
    // by sample_of.
    for (const auto& [sample_name, e] : ch["samples"].items()) {
      const pyhf::Sample& s = sample_of(*ws, name, sample_name);
      const std::string where = name + "/" + sample_name;
      expect_close_to_reference(s.data, e["nominal"]["sumw"], where);
      // The first sample sets the length and fills it with zeros; for later samples of the same
      // length the call changes nothing.
      summed.resize(s.data.size(), 0.0);
      for (std::size_t i = 0; i < s.data.size(); ++i) summed[i] += s.data[i];
      // Only the kinds that carry numbers per bin from the ntuple are compared here. The
      // normfactor and normsys entries appear in the signature checks further down.
      for (const auto& m : s.modifiers) {
        if (const auto* h = m.get_if<pyhf::Modifier::HistoSys>()) {
          expect_close_to_reference(h->data.hi_data, e[h->name]["up"], where + " " + h->name + " up");
          expect_close_to_reference(h->data.lo_data, e[h->name]["down"], where + " " + h->name + " down");
        } else if (const auto* st = m.get_if<pyhf::Modifier::StatError>()) {
          EXPECT_EQ(st->name, "staterror_" + name);
          json root = json::array();
          // The uncertainty of a bin is the root of its summed squared weights: two entries of
          // weights 1 and 2 give a yield of 3 and an uncertainty of sqrt(5).
          for (const auto& w2 : e["nominal"]["sumw2"]) root.push_back(std::sqrt(w2.get<double>()));
          expect_close_to_reference(st->data, root, where + " staterror");
        }
      }
    }
    // Where the fixture has no data for a channel, the observation must equal the bin-by-bin sum
    // of its samples, built up in the loop above.
    const json observed = ch["data"].is_null() ? json(summed) : ch["data"];
    EXPECT_EQ(ws->observations[ci].name, name);
    expect_close_to_reference(ws->observations[ci].data, observed, name + " observation");
  }

  // Modifier kinds and names in request order: the sample's own requests,
  // then the systematics in configuration order.
  const auto signature = [](const pyhf::Sample& s) {
    std::vector<std::string> out;
    for (const auto& m : s.modifiers) out.push_back(std::string(m.type_text()) + ":" + std::string(m.name()));
    return out;
  };
  EXPECT_EQ(signature(sample_of(*ws, "SR", "signal")),
            (std::vector<std::string>{"normfactor:mu", "staterror:staterror_SR", "histosys:met_weight"}));
  EXPECT_EQ(signature(sample_of(*ws, "MuonCR", "background")),
            (std::vector<std::string>{"normsys:lumi", "staterror:staterror_MuonCR", "histosys:jet_weight"}));
  // The same background sample carries jet_weight in MuonCR but not here, so a systematic can
  // apply to one channel of a sample and not to another.
  EXPECT_EQ(signature(sample_of(*ws, "JetVR", "background")),
            (std::vector<std::string>{"normsys:lumi", "staterror:staterror_JetVR"}));
  // The counting channel reads no branch and still counts every entry.
  EXPECT_EQ(sample_of(*ws, "Count", "counting").data, (std::vector<double>{expected["entries"].get<double>()}));
}

TEST(TrexNtupleImport, FillsShareOneOpenFileAndReportFailures) {
  REQUIRE_ROOT_FILES();
  const fs::path hzz = root_files() / "uproot-HZZ.root";
  ntuple::RootFileCache cache;
  const std::vector<double> edges{-50, 0, 50};
  ASSERT_TRUE(ntuple::fill_ntuple_histogram(hzz, "events", "MET_px", edges, std::nullopt, std::nullopt, cache));
  ASSERT_TRUE(ntuple::fill_ntuple_histogram(root_files() / "." / "uproot-HZZ.root", "events", "MET_py", edges,
                                            "NMuon > 0", "EventWeight", cache));
  EXPECT_EQ(cache.size(), 2u);  // "dir/./f" is another path component-wise
  // The variable is a constant and the path is the first one again, so the call reuses the open
  // file and the count stays at 2.
  ASSERT_TRUE(ntuple::fill_ntuple_histogram(hzz, "events", "1", edges, std::nullopt, std::nullopt, cache));
  EXPECT_EQ(cache.size(), 2u);

  // One failing fill and the start of its message. The remainder comes from the layer that failed,
  // so it is left out of the comparison.
  struct Case {
    fs::path file;
    std::string tree, variable;
    std::optional<std::string> selection, weight;
    std::string prefix;
  };
  const std::string p = hzz.string();
  // The cases break one step each: opening the file, finding the tree, compiling the variable, the
  // weight or the selection, and reading a branch. The fourth also names an absent branch, and the
  // message about the weight shows which of its two errors comes first.
  const std::vector<Case> cases = {
      {"/no/such/file.root", "events", "x", {}, {}, "ROOT file error: opening /no/such/file.root: "},
      {hzz, "nope", "x", {}, {}, "ROOT file error: reading tree 'nope' from " + p + ": "},
      {hzz, "events", "MET_px +", {}, {}, "ROOT file error: compiling variable 'MET_px +': expression error: "},
      // The weight is compiled (and fails) before any branch is read.
      {hzz, "events", "nope_branch", {}, "EventWeight *", "ROOT file error: compiling weight: expression error: "},
      {hzz, "events", "MET_px", "(", {}, "ROOT file error: compiling selection: expression error: "},
      {hzz, "events", "MET_px", {}, "nope_weight", "ROOT file error: reading branch 'nope_weight' from " + p + ": "},
  };
  for (const Case& c : cases) {
    const auto h = ntuple::fill_ntuple_histogram(c.file, c.tree, c.variable, edges, c.selection, c.weight, cache);
    ASSERT_FALSE(h.has_value()) << c.prefix;
    // Searching backwards from position 0 can match only at the start, so a result of 0 means that
    // the message begins with the prefix.
    EXPECT_EQ(h.error().to_string().rfind(c.prefix, 0), 0u) << h.error().to_string();
  }
}

TEST(TrexNtupleImport, HistogramTemplatesAndSummedObservations) {
  REQUIRE_ROOT_FILES();
  ntuple::NtupleWorkspaceBuilder b = ntuple::default_ntuple_builder();
  // The file names given below are relative and are resolved against this folder.
  b.base_dir = root_files();
  ntuple::NtupleChannel c;
  c.name = "ch";
  c.variable = "NMuon";
  c.edges = {0, 1, 2, 3};
  // Sample a has weight "2" and no selection. Its templates "one" and "two" come from a separate
  // file, and the uncertainty is requested twice on purpose to show that requests are not merged.
  c.samples.push_back({"a",
                       {"uproot-HZZ.root"},
                       {ntuple::HistoSysRequest{"h", "one", "two", fs::path("uproot-histograms.root"),
                                                fs::path("uproot-histograms.root")},
                        ntuple::StatErrorRequest{}, ntuple::StatErrorRequest{}},
                       std::nullopt,
                       "2"});
  // The same entries without a weight give plain counts n per bin, the baseline for the checks on
  // a.
  c.samples.push_back({"b", {"uproot-HZZ.root"}, {}, std::nullopt, std::nullopt});
  b.add_channel(c);
  const auto ws = ntuple::build_workspace_from_ntuples(b);
  ASSERT_TRUE(ws.has_value()) << ws.error().to_string();
  const auto& a = ws->channels[0].samples[0];
  // Modifiers keep the order of the requests, so the template variation is at index 0; std::get
  // throws if another kind is found there.
  const auto& histo = std::get<pyhf::Modifier::HistoSys>(a.modifiers[0].value);
  EXPECT_EQ(histo.data.hi_data.size(), 10u);  // the template's own bins, not compared with the channel's
  EXPECT_EQ(histo.data.hi_data[0], 68.0);
  EXPECT_EQ(a.modifiers[1], a.modifiers[2]);  // two requests, two equal staterror modifiers
  // For a bin with n = 9, a holds 18 and its uncertainty is sqrt(4 * 9) = 6, which the check gets
  // as 2 * sqrt(18 / 2). No data is given, so the observation is the sum of the samples, 18 + 9 =
  // 27, or 3n.
  for (std::size_t i = 0; i < 3; ++i) {
    // Weight 2 doubles the yield and makes the uncertainty sqrt(4 n) = 2 sqrt(n).
    EXPECT_EQ(a.data[i], 2.0 * ws->channels[0].samples[1].data[i]);
    // The two sides reach the root by different arithmetic, so they are compared to within a few
    // units in the last place instead of exactly.
    EXPECT_DOUBLE_EQ(std::get<pyhf::Modifier::StatError>(a.modifiers[1].value).data[i],
                     2.0 * std::sqrt(a.data[i] / 2.0));
    EXPECT_EQ(ws->observations[0].data[i], 3.0 * ws->channels[0].samples[1].data[i]);
  }
  // Without its own file a template is read from the sample's ntuple, which holds none.
  ntuple::NtupleWorkspaceBuilder missing = b;
  // The change is made on a copy and removes the file of the up template alone. The error
  // therefore names "one", the up histogram, and the sample's ntuple file as the place searched.
  std::get<ntuple::HistoSysRequest>(missing.channels[0].samples[0].modifiers[0]).histo_file_up.reset();
  const auto failed = ntuple::build_workspace_from_ntuples(missing);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(
      failed.error().to_string().rfind(
          "ROOT file error: reading histogram 'one' from " + (root_files() / "uproot-HZZ.root").string() + ": ", 0),
      0u)
      << failed.error().to_string();
}

}  // namespace
}  // namespace qx::translate::trex
