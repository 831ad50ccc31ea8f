// HIST mode: the HistFactory exports of reference/histfactory-xml imported,
// filtered and ordered by a TREx configuration; the combination-file search
// (links not followed); region and sample selection; template morphing
// against numpy's Vandermonde solve and its warnings.
#include "translate/trex/hist_mode.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../histfactory/temp_dir.hpp"
#include "core/log.hpp"
#include "hist_fixture.hpp"
#include "test_paths.hpp"
#include "translate/histfactory/import.hpp"
#include "translate/trex/assembly.hpp"

namespace qx::translate::trex {
namespace {

namespace fs = std::filesystem;
using histfactory::testing::TempDir;
using nlohmann::json;
using testing::ExportChannel;
using testing::ExportSample;

fs::path reference() { return fs::path(TARVELIN_REFERENCE_DIR); }

// Reads in binary so the text arrives byte for byte. A file that cannot be opened gives an empty
// string instead of an error here; json::parse then throws on it, so a missing JSON input still
// stops the test.
std::string slurp_hist(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the two reading steps, tokenizing and then building the configuration, without importing
// anything. It returns a value, so it cannot use the ASSERT macros; when the second step fails,
// the failure is recorded and the caller goes on with a default TrexConfig.
TrexConfig hist_mode_parse_ok(const std::string& text) {
  auto doc = tokenize_trex_config(text);
  EXPECT_TRUE(doc.has_value()) << doc.error().to_string();
  auto c = TrexConfig::from_entries(doc->globals, doc->blocks);
  EXPECT_TRUE(c.has_value()) << c.error().to_string();
  return c ? *c : TrexConfig{};
}

// The names come out in workspace order, so comparing the result with a list checks the order of
// the channels as well as which ones are present. The two helpers below do the same for
// observations and samples.
std::vector<std::string> channel_names(const pyhf::Workspace& ws) {
  std::vector<std::string> out;
  for (const auto& c : ws.channels) out.push_back(c.name);
  return out;
}

std::vector<std::string> observation_names(const pyhf::Workspace& ws) {
  std::vector<std::string> out;
  for (const auto& o : ws.observations) out.push_back(o.name);
  return out;
}

std::vector<std::string> sample_names(const pyhf::Channel& c) {
  std::vector<std::string> out;
  for (const auto& s : c.samples) out.push_back(s.name);
  return out;
}

// The tolerance scales with the larger magnitude of the pair: 200 against 200 + 1e-10 passes,
// since the limit is about 2e-10. Two zeros pass because 0 <= 0. The ASSERT on the sizes returns
// from this helper alone, and the calling test carries on.
void expect_close(const std::vector<double>& a, const json& b, const std::string& what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double e = b[i].get<double>();
    EXPECT_LE(std::fabs(a[i] - e), 1e-12 * std::max(std::fabs(a[i]), std::fabs(e))) << what << " bin " << i;
  }
}

// Every export of the reference with a workspace: regions in reverse order
// and samples listed in reverse order (each with the regions holding it)
// reorder the export; the data equal pyhf's import of the same files and the
// modifiers are the HistFactory import's own.
TEST(TrexHistMode, ReferenceExportsFilteredAndOrdered) {
  const fs::path root = reference() / "histfactory-xml";
  if (!fs::exists(root)) FAIL() << "reference/histfactory-xml not found";
  int cases = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // An expectation counts when it is a .json file lying directly in a folder named "expected";
    // other files met in the recursive walk are passed over.
    if (entry.path().extension() != ".json" || entry.path().parent_path().filename() != "expected") continue;
    const json expected = json::parse(slurp_hist(entry.path()));
    if (!expected.contains("workspace") || expected["workspace"].is_null()) continue;  // a 2-D input
    // The import refuses a <Function> (tests/cli/import_histfactory_test.cpp).
    if (slurp_hist(root / expected["config"].get<std::string>()).find("<Function") != std::string::npos) continue;
    // Counted after the skips above, so the floor at the end of the test measures the exports
    // really compared.
    ++cases;
    SCOPED_TRACE(entry.path().string());
    const json& ews = expected["workspace"];
    const fs::path config = root / expected["config"].get<std::string>();
    const fs::path rootdir = root / expected["rootdir"].get<std::string>();

    // Inserting at the front reverses the export's order. Channels A {s, b} and B {b, t} give
    // regions B, A and samples t, b, s, with b mapped to A and B. A filter that kept the export's
    // own order would therefore not match.
    std::vector<std::string> regions;
    std::vector<std::string> samples;
    std::map<std::string, std::vector<std::string>> sample_regions;
    for (const auto& c : ews["channels"]) {
      regions.insert(regions.begin(), c["name"].get<std::string>());
      for (const auto& s : c["samples"]) {
        const std::string n = s["name"];
        // The lookup has to come before the push_back below, whose operator[] creates the entry.
        // The other way round, the name would look already seen and never enter the sample list.
        if (!sample_regions.count(n)) samples.insert(samples.begin(), n);
        sample_regions[n].push_back(c["name"]);
      }
    }
    // The configuration names the combination file itself, and HistoPath carries the root
    // directory that the plain import below receives as its second argument.
    std::string text = "ReadFrom: HIST\nCombinationXml: " + config.string() + "\nHistoPath: " + rootdir.string() + "\n";
    for (const std::string& s : samples) {
      // Each sample is confined to the regions that hold it. Left unrestricted, a sample missing
      // from one of the channels would be refused with "requested missing sample", as
      // RegionAndSampleSelection shows.
      text += "Sample: " + s + "\n  Type: BACKGROUND\n  Regions:";
      for (const std::string& r : sample_regions[s]) text += " " + r;
      text += "\n";
    }
    // The Region blocks set the order of channels and observations in the result, which is why
    // both name lists are compared with this same vector.
    for (const std::string& r : regions) text += "Region: " + r + "\n";
    const std::string what = entry.path().string();

    const auto ws = trex_config_to_workspace(text, "");
    ASSERT_TRUE(ws.has_value()) << what << ": " << ws.error().to_string();
    EXPECT_EQ(channel_names(*ws), regions) << what;
    EXPECT_EQ(observation_names(*ws), regions) << what;
    // The same files imported without a configuration serve as the baseline for modifiers and
    // measurements: filtering may drop and reorder channels and samples but must leave both of
    // these as the import made them.
    const auto plain = histfactory::histfactory_xml_to_workspace(config, rootdir);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(ws->measurements, plain->measurements);
    for (std::size_t i = 0; i < ws->channels.size(); ++i) {
      const auto& channel = ws->channels[i];
      // Channels are matched by name, because the filtered workspace holds them in reverse and an
      // index would pair the wrong ones. The pointer refers into the expected document, which
      // outlives this loop.
      const json* ech = nullptr;
      for (const auto& c : ews["channels"]) {
        if (c["name"] == channel.name) ech = &c;
      }
      ASSERT_NE(ech, nullptr);
      // The wanted order is that of the configuration's Sample blocks, cut down to the names this
      // channel holds. With samples t, b, s and a channel holding s and b, it is b, s.
      std::vector<std::string> order;
      for (const std::string& s : samples) {
        for (const auto& es : (*ech)["samples"]) {
          if (es["name"] == s) order.push_back(s);
        }
      }
      EXPECT_EQ(sample_names(channel), order) << what << " " << channel.name;
      for (const auto& s : channel.samples) {
        for (const auto& es : (*ech)["samples"]) {
          if (es["name"] == s.name) expect_close(s.data, es["data"], what + " " + s.name);
        }
        for (const auto& pc : plain->channels) {
          for (const auto& ps : pc.samples) {
            if (pc.name == channel.name && ps.name == s.name) {
              EXPECT_EQ(s.modifiers, ps.modifiers);
            }
          }
        }
      }
      // The observation is taken at the channel's index, which relies on observations and channels
      // sharing one order, as checked above.
      for (const auto& eo : ews["observations"]) {
        if (eo["name"] == channel.name) expect_close(ws->observations[i].data, eo["data"], what + " data");
      }
    }
  }
  // Without this floor, a changed directory layout could make the loop skip everything and the
  // test pass without comparing a single export.
  EXPECT_GE(cases, 12);
}

TEST(TrexHistMode, CombinationSearch) {
  TempDir dir;
  const fs::path base = dir.path();
  dir.write("nested/a/b/combination.xml", "x");
  dir.write("nested/a/Combination.xml", "x");  // letter case differs: not counted
  // The one exact match lies two folders down, so this covers the recursive search. The next call
  // passes the file itself and gets the same path back.
  EXPECT_EQ(find_trex_combination_xml(base / "nested").value(), base / "nested/a/b/combination.xml");
  EXPECT_EQ(find_trex_combination_xml(base / "nested/a/b/combination.xml").value(),
            base / "nested/a/b/combination.xml");
  // A combination.xml directly in the given folder wins over the deeper one still present at
  // nested/a/b, so two matches are no ambiguity in this case.
  dir.write("nested/combination.xml", "x");
  EXPECT_EQ(find_trex_combination_xml(base / "nested").value(), base / "nested/combination.xml");

  // Neither file lies at the top of the folder, so nothing decides between them, and their
  // different depths do not help: the search refuses instead of taking the shallower one.
  dir.write("two/x/combination.xml", "x");
  dir.write("two/y/z/combination.xml", "x");
  EXPECT_EQ(
      find_trex_combination_xml(base / "two").error().to_string(),
      "Validation error: multiple combination.xml found under " + (base / "two").string() + " (expected exactly 1)");

  dir.write("none/readme.txt", "x");
  EXPECT_EQ(find_trex_combination_xml(base / "none").error().to_string(),
            "Validation error: HIST mode requires a HistFactory export directory containing combination.xml (none "
            "found under " +
                (base / "none").string() +
                "): give `CombinationXml:` the path of the export's combination file (TRExFitter's workspace step "
                "writes the export beneath <Job>/RooStats/), or `HistoPath:` a folder holding one file named "
                "combination.xml; this import reads that export, not the histogram files (HistoFile, HistoName) it "
                "was made from");
  // A folder that does not exist is reported with the system's own reason, apart from the message
  // for a folder that exists but holds no export.
  const auto missing = find_trex_combination_xml(base / "absent");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().to_string(), "Validation error: searching " + (base / "absent").string() +
                                            " for the HistFactory export's combination.xml (HistoPath): No such file "
                                            "or directory");

  // Directory links are not followed: a cycle ends, and an export reached only
  // through a link is not found.
  dir.write("linked/real/combination.xml", "x");
  fs::create_directories(base / "cycle/inner");
  // The first link points back at its own ancestor, which would make a link-following walk
  // endless. The second leads to a folder that does hold a combination.xml, so following it would
  // turn the expected error into a success.
  fs::create_directory_symlink(base / "cycle", base / "cycle/inner/back");
  fs::create_directory_symlink(base / "linked/real", base / "cycle/inner/export");
  EXPECT_EQ(find_trex_combination_xml(base / "cycle").error().kind(), core::CoreError::Kind::Validation);
}

// A workspace with the given channels, each with the given samples (one bin).
pyhf::Workspace synthetic(const std::vector<std::pair<std::string, std::vector<std::string>>>& channels) {
  pyhf::Workspace ws;
  for (const auto& [name, samples] : channels) {
    pyhf::Channel c;
    c.name = name;
    for (const auto& s : samples) c.samples.push_back({s, {1.0}, {}});
    ws.channels.push_back(c);
    // Observations are added alongside the channels, so index i means the same channel in both
    // lists. The erase by position near the end of RegionAndSampleSelection depends on that.
    ws.observations.push_back({name, {1.0}});
  }
  return ws;
}

TEST(TrexHistMode, RegionAndSampleSelection) {
  // CR and SR hold the same samples in different orders, so an order taken from the configuration
  // can be told from one kept from the export. VR lacks sig and other, which gives the cases about
  // missing samples and emptied channels.
  const pyhf::Workspace ws =
      synthetic({{"CR", {"bkg", "sig", "other"}}, {"SR", {"other", "bkg", "sig"}}, {"VR", {"bkg"}}});
  // The workspace is const, so each call starts from the same unfiltered input and the cases below
  // do not depend on one another.
  const auto filter = [&](const std::string& text) {
    return filter_hist_mode_workspace(ws, hist_mode_parse_ok("ReadFrom: HIST\n" + text));
  };

  // SR holds other, bkg, sig in the export and comes out as sig, bkg, the order of the Sample
  // blocks. CR loses sig through its Regions list, and other disappears from both because no block
  // names it.
  auto r = filter("Sample: sig\n  Regions: SR\nSample: bkg\nRegion: SR\nRegion: CR\n");
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(channel_names(*r), (std::vector<std::string>{"SR", "CR"}));
  EXPECT_EQ(observation_names(*r), (std::vector<std::string>{"SR", "CR"}));
  EXPECT_EQ(sample_names(r->channels[0]), (std::vector<std::string>{"sig", "bkg"}));
  EXPECT_EQ(sample_names(r->channels[1]), (std::vector<std::string>{"bkg"}));

  // Data and ghost samples only: every sample stays.
  r = filter("Sample: d\n  Type: data\nSample: g\n  Type: ghost\n");
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  // Neither block counts as a selection of samples, so SR keeps even the order of the export; with
  // no Region block, all three channels stay too.
  EXPECT_EQ(sample_names(r->channels[1]), (std::vector<std::string>{"other", "bkg", "sig"}));
  EXPECT_EQ(r->channels.size(), 3u);

  // Restricted samples that name no region of VR: VR is kept whole.
  r = filter("Sample: sig\n  Regions: SR\nSample: bkg\n  Regions: sr, CR\n");
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(channel_names(*r), (std::vector<std::string>{"CR", "SR", "VR"}));
  EXPECT_EQ(sample_names(r->channels[1]), (std::vector<std::string>{"sig"}));  // "sr" does not match SR
  EXPECT_EQ(sample_names(r->channels[2]), (std::vector<std::string>{"bkg"}));

  // Unrestricted and all excluding VR: VR is dropped; named by a region it fails.
  r = filter("Sample: bkg\n  Regions: ALL\n  Exclude: VR\n");
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(channel_names(*r), (std::vector<std::string>{"CR", "SR"}));
  // The same emptied channel is dropped quietly when the configuration has no Region blocks, but
  // is an error once a Region block asks for it by name.
  EXPECT_EQ(filter("Sample: bkg\n  Exclude: VR\nRegion: VR\n").error().to_string(),
            "Validation error: HIST mode filters removed all samples from explicitly selected channel 'VR'");

  // A sample without a file is preferred over one with a file.
  r = filter("Sample: other\n  File: x.root\nSample: bkg\n");
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  // Both samples exist in CR, yet the one with a File entry is left out because another block
  // without one is there. In the next case it is the sole candidate and is used.
  EXPECT_EQ(sample_names(r->channels[0]), (std::vector<std::string>{"bkg"}));
  r = filter("Sample: other\n  File: x.root\n  Exclude: VR\n");
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(channel_names(*r), (std::vector<std::string>{"CR", "SR"}));
  EXPECT_EQ(sample_names(r->channels[0]), (std::vector<std::string>{"other"}));

  // The first case shows that missing channels are listed together and sorted, Alpha before Zeta
  // although given the other way round. In the second, the repeated SR is caught with CR standing
  // between. The third shows that an unrestricted sample must exist in each channel kept, and VR
  // has no sig.
  const std::vector<std::pair<std::string, std::string>> failures = {
      {"Region: Zeta\nRegion: SR\nRegion: Alpha\n",
       "Validation error: HIST mode region selection requested missing channel(s): Alpha, Zeta"},
      {"Region: SR\nRegion: CR\nRegion: SR\n", "Validation error: duplicate Region name: SR"},
      {"Sample: sig\n", "Validation error: HIST mode sample selection requested missing sample 'sig' in channel 'VR'"},
      {"Sample: sig\n  Exclude: CR, SR, VR\n",
       "Validation error: HIST mode sample filters removed all channels (no non-empty channels remain)"},
  };
  for (const auto& [text, message] : failures) {
    const auto f = filter(text);
    ASSERT_FALSE(f.has_value()) << text;
    EXPECT_EQ(f.error().to_string(), message);
  }
  // A channel without its observation is reported before the missing channels.
  pyhf::Workspace no_obs = ws;
  // Position 1 is the observation of SR, after that of CR. The configuration also asks for the
  // absent Zeta, so the message shows which of the two checks comes first.
  no_obs.observations.erase(no_obs.observations.begin() + 1);
  EXPECT_EQ(filter_hist_mode_workspace(no_obs, hist_mode_parse_ok("ReadFrom: HIST\nRegion: Zeta\nRegion: SR\n"))
                .error()
                .to_string(),
            "Validation error: missing Observation for channel 'SR' in imported workspace");
}

// Collects the TREx log lines for as long as the object lives. The callback holds a pointer to
// this object, so it must not be copied or moved while capturing.
struct Captured {
  std::vector<std::string> lines;
  Captured() {
    core::log::set_capture([this](core::log::Level, std::string_view target, const std::string& line) {
      // Lines of other log targets are dropped. The rest lose everything up to and including the
      // "Z" and two spaces that end the time stamp, which would differ from run to run.
      if (target == kTrexLogTarget) lines.push_back(line.substr(line.find("Z  ") + 3));
    });
  }
  // Removing the callback here keeps later log calls from writing into a destroyed vector, also
  // when a failed ASSERT leaves the test early.
  ~Captured() { core::log::set_capture(nullptr); }
};

// Returns a copy of the coefficients, one row per bin, for the first modifier that matches. An
// empty result means that no such modifier is attached, which the test below uses for parameter p.
std::vector<std::vector<double>> morphing_of(const pyhf::Workspace& ws, const std::string& channel,
                                             const std::string& sample, const std::string& parameter) {
  for (const auto& c : ws.channels) {
    for (const auto& s : c.samples) {
      if (c.name != channel || s.name != sample) continue;
      for (const auto& m : s.modifiers) {
        if (const auto* t = m.get_if<pyhf::Modifier::TemplateMorphing>(); t && t->name == parameter) {
          return t->data.coefficients;
        }
      }
    }
  }
  return {};
}

TEST(TrexHistMode, TemplateMorphingFromGhostSamples) {
  TempDir dir;
  const fs::path d = dir.path();
  // The export's nominal for sig is (3, 4), unlike the w1 template (2, 4) that its Sample block
  // names. The coefficients thus reveal which of the two became the anchor at 1: with (3, 4), the
  // first bin would give 1, 2, 0.
  testing::write_histograms(d / "hists.root", {{"data", {5, 6}}, {"sig", {3, 4}}, {"bkg", {1, 1}}});
  // A template is looked up as HistoName/region, so each directory carries the HistoName and the
  // histogram within it the region's name, SR.
  testing::write_histograms(d / "anchors.root",
                            {{"w0/SR", {1, 2}}, {"w1/SR", {2, 4}}, {"w2/SR", {5, 6}}, {"wide/SR", {1, 2, 3}}});
  testing::write_histograms(d / "half.root", {{"w2/SR", {2, 2}}});
  // The third bin lies beyond the two bins of half.root, the first file listed, and its 100 must
  // not reach the sum: 2 + 3 = 5 and 2 + 4 = 6.
  testing::write_histograms(d / "rest.root", {{"w2/SR", {3, 4, 100}}});
  testing::write_export(d,
                        {{"SR", d / "hists.root", "", "data", {{"sig", "", "sig", true}, {"bkg", "", "bkg", false}}}});
  // Ghosts out of order; "p" has a ghost whose histogram is one bin too wide
  // and one without HistoName, leaving one anchor; "orphan" has no nominal.
  const std::string text =
      "ReadFrom: HIST\nHistoPath: " + d.string() +
      "\n"
      "Sample: g2\n  Type: GHOST\n  Template: m:2\n  HistoName: w2\n  HistoFiles: half, rest.root\n"
      "Sample: g0\n  Type: ghost\n  Template: m:0\n  HistoName: w0\n  HistoFile: anchors\n"
      "Sample: sig\n  Template: m:1\n  HistoName: w1\n  HistoFile: anchors.root\n"
      "Sample: bkg\n  Template: p:0\n  HistoName: w1\n  HistoFile: anchors\n"
      "Sample: pw\n  Type: ghost\n  Template: p:1\n  HistoName: wide\n  HistoFile: anchors\n"
      "Sample: pn\n  Type: ghost\n  Template: p:2\n  HistoFile: anchors\n"
      "Sample: lone\n  Type: ghost\n  Template: orphan:1\n  HistoName: w0\n  HistoFile: anchors\n";
  Captured log;
  // The level has to admit Info messages, since some of the expected lines are of that kind. It
  // goes to Warn before the first ASSERT, so an early return cannot leave Info on for later tests.
  core::log::install(core::log::Level::Info, false);
  const auto ws = trex_config_to_workspace(text, "");
  core::log::install(core::log::Level::Warn, false);
  ASSERT_TRUE(ws.has_value()) << ws.error().to_string();
  // Anchors 0, 1, 2 with yields (1, 2, 5) and (2, 4, 6): the half and rest
  // files add up to (5, 6) over the first file's two bins.
  EXPECT_EQ(morphing_of(*ws, "SR", "sig", "m"), (std::vector<std::vector<double>>{{1, 0, 1}, {2, 2, 0}}));
  EXPECT_TRUE(morphing_of(*ws, "SR", "bkg", "p").empty());
  // Parameters are handled in name order, m, orphan, p, although orphan comes last in the text.
  // For p, three anchors are announced before any of its histograms is read; pw and pn then fall
  // away, which leaves the one anchor of bkg.
  const std::vector<std::string> expected = {
      "Template morphing for 'm': 3 anchor points at [0.0, 1.0, 2.0]",
      "Attached TemplateMorphing modifier to sample 'sig' in channel 'SR' (2 bins, 3 anchors)",
      "Ghost samples reference Template parameter 'orphan' but no non-ghost signal sample with Template:orphan "
      "found \u2014 skipping morphing",
      "Template morphing for 'p': 3 anchor points at [0.0, 1.0, 2.0]",
      "Template morphing: histogram for sample 'pw' region 'SR' has 3 bins (expected 2) \u2014 skipping",
      "Template morphing: could not read histogram for sample 'pn' region 'SR': Validation error: Ghost sample 'pn' "
      "missing HistoName (required for template morphing) \u2014 skipping",
      "Template morphing: need >= 2 anchor points for 'p' in 'SR', got 1 \u2014 skipping",
  };
  std::vector<std::string> messages;
  // Cuts the first word and the run of spaces after it, leaving the message text alone, so the
  // comparison covers wording and order.
  for (const std::string& l : log.lines) messages.push_back(l.substr(l.find_first_not_of(' ', l.find(' '))));
  EXPECT_EQ(messages, expected);
}

// The width templates of TRExFitter's morphing test input, read through a
// HistFactory export of one channel: the coefficients equal numpy's
// Vandermonde solve (tools/reference/trex/morphing_reference.py) to 1e-10.
TEST(TrexHistMode, MorphingMatchesNumpyOnTheWidthTemplates) {
  const fs::path morph = reference() / "trex/test/inputs/Morph";
  if (!fs::exists(morph / "ttbar.root")) FAIL() << "reference/trex not found";
  const json expected =
      json::parse(slurp_hist(fs::path(TARVELIN_SOURCE_DIR) / "tests/translate/trex/fixtures/morphing_expected.json"));
  TempDir dir;
  // The channel is named after the histogram because templates are looked up as HistoName/region:
  // nominal/width_2p0 with region reco_mlb150 leads to the histogram in that directory.
  const fs::path combination =
      testing::write_export(dir.path(), {{"reco_mlb150",
                                          morph / "ttbar.root",
                                          "nominal",
                                          "reco_mlb150",
                                          {{"Signal", "nominal/width_1p0", "reco_mlb150", true}}}});
  const std::string text =
      "ReadFrom: HIST\nCombinationXml: " + combination.string() + "\nHistoPath: " + morph.string() +
      "\n"
      "Sample: Signal_2p0\n  Type: GHOST\n  Template: topWidth:2.0\n  HistoName: nominal/width_2p0\n  HistoFile: "
      "ttbar\n"
      "Sample: Signal_0p7\n  Type: GHOST\n  Template: topWidth:0.7\n  HistoName: nominal/width_0p7\n  HistoFile: "
      "ttbar\n"
      "Sample: Signal\n  Template: topWidth:1.0\n  HistoName: nominal/width_1p0\n  HistoFile: ttbar\n"
      "Sample: Signal_1p5\n  Type: GHOST\n  Template: topWidth:1.5\n  HistoName: nominal/width_1p5\n  HistoFile: "
      "ttbar\n";
  const auto ws = trex_config_to_workspace(text, "");
  ASSERT_TRUE(ws.has_value()) << ws.error().to_string();
  // Four anchors, 0.7, 1.0, 1.5 and 2.0, are given out of order in the text, so the result also
  // depends on their being paired correctly with their yields. A missing modifier would show up as
  // a size of zero below.
  const auto coefficients = morphing_of(*ws, "reco_mlb150", "Signal", "topWidth");
  ASSERT_EQ(coefficients.size(), expected["coefficients"].size());
  for (std::size_t b = 0; b < coefficients.size(); ++b) {
    const json& e = expected["coefficients"][b];
    ASSERT_EQ(coefficients[b].size(), e.size());
    for (std::size_t i = 0; i < e.size(); ++i) {
      const double x = e[i].get<double>();
      // The limit is relative to the expected value alone, so a coefficient expected to be zero
      // must be matched exactly.
      EXPECT_LE(std::fabs(coefficients[b][i] - x), 1e-10 * std::fabs(x)) << "bin " << b << " power " << i;
    }
  }
}

}  // namespace
}  // namespace qx::translate::trex
