// Reading the pre-built histogram files of a cabinetry import: member rules,
// the data-file fallback, missing files, and the refusals of files that
// would give an empty sample, of members the file kind does not have, of
// non-number elements and of names that would leave the directory.
#include "translate/cabinetry/histogram_files.hpp"

#include <gtest/gtest.h>

#include "../histfactory/temp_dir.hpp"

namespace qx::translate::cabinetry {
namespace {

using histfactory::testing::TempDir;
using V = std::vector<double>;

// The three fragments are pasted into one YAML text. regions and samples land on the line of their
// key, so they are given as flow lists such as [{Name: SR}], while systematics starts on a line of
// its own and has to bring its "Systematics:" key. A text that does not parse is recorded as a
// failure and gives an empty config, so the caller still gets a value.
CabinetryConfig histogram_files_config(const std::string& regions, const std::string& samples,
                                       const std::string& systematics = "") {
  auto c = CabinetryConfig::from_yaml_str("General: {Measurement: m, InputPath: i, HistogramFolder: h}\nRegions: " +
                                          regions + "\nSamples: " + samples + "\nNormFactors: []\n" + systematics);
  EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().to_string());
  return c ? *c : CabinetryConfig{};
}

TEST(CabinetryHistogramFiles, MembersAndFallbacks) {
  TempDir dir;
  // "jes" lists "down" before "up" while "full" does the reverse, so the values checked below come
  // out right only if the two sides are found by key and not by position.
  dir.write("SR_bkg.json", R"({"nominal": [1, 3.5, 12], "stat_uncertainties": [1, 0, 2],
      "systematics": {"full": {"up": [2, 4, 13], "down": [0, 3, 11]}, "jes": {"down": [1, 2, 3], "up": [3, 2, 1]}}})");
  dir.write("SR_sig.json", R"({"nominal": [2, 2, 2]})");
  // Only the nominal bins are needed: this file has no stat_uncertainties and an empty systematics
  // object, and it loads although the systematic "full" applies to bkg without naming a region.
  dir.write("CR_bkg.json", R"({"nominal": [4], "systematics": {}})");
  dir.write("CR_sig.json", R"({"nominal": [5]})");
  dir.write("SR_data.json", R"({"data": [7, 8, 9]})");
  dir.write("CR_obs.json", R"({"nominal": [5]})");  // a data sample's own file
  const CabinetryConfig c = histogram_files_config(
      "[{Name: SR}, {Name: CR}]", "[{Name: bkg}, {Name: obs, Data: true}, {Name: sig, Regions: CR}]",
      "Systematics:\n  - {Name: full, Type: NormPlusShape, Samples: bkg, Up: {}, Down: {}}\n"
      "  - {Name: shape, ModifierName: jes, Type: NormPlusShape, Regions: SR, Up: {}, Down: {}}\n");
  auto loaded = load_histogram_files(c, dir.path());
  ASSERT_TRUE(loaded) << loaded.error();
  // Every region and non-data sample of it: SR_sig.json is not read, sig
  // being kept to CR by its Regions.
  ASSERT_EQ(loaded->histograms.size(), 3u);
  // The order follows the configuration, regions outside and samples inside: SR/bkg, CR/bkg,
  // CR/sig. The sample obs adds no entry here, because Data: true sends its bins to the
  // observations.
  const PrebuiltHistograms& bkg = loaded->histograms[0];
  EXPECT_EQ(bkg.region, "SR");
  EXPECT_EQ(bkg.nominal, (V{1, 3.5, 12}));
  EXPECT_EQ(bkg.stat_uncertainties, (V{1, 0, 2}));
  ASSERT_EQ(bkg.systematics.size(), 2u);  // in file order
  EXPECT_EQ(bkg.systematics[0].name, "full");
  EXPECT_EQ(bkg.systematics[0].down, (V{0, 3, 11}));
  EXPECT_EQ(bkg.systematics[1].name, "jes");
  EXPECT_EQ(bkg.systematics[1].up, (V{3, 2, 1}));
  EXPECT_EQ(loaded->histograms[1].region, "CR");
  EXPECT_TRUE(loaded->histograms[1].systematics.empty());
  EXPECT_EQ(loaded->histograms[2].sample, "sig");
  EXPECT_EQ(loaded->histograms[2].nominal, (V{5}));
  // SR: the data sample falls back to SR_data.json; CR: it has its own file.
  ASSERT_EQ(loaded->observations.size(), 2u);
  EXPECT_EQ(loaded->observations[0], (pyhf::Observation{"SR", {7, 8, 9}}));
  EXPECT_EQ(loaded->observations[1], (pyhf::Observation{"CR", {5}}));
}

TEST(CabinetryHistogramFiles, Refusals) {
  // All cases share this one directory. A case reaches its file by name, region SR and sample a
  // giving SR_a.json, so a new file must not take a name that another case counts on being absent,
  // such as SR_missing.json or SR_e.json.
  TempDir dir;
  // Two elements are bad, at index 1 and index 3; the expected message names the first.
  dir.write("SR_a.json", R"({"nominal": [1, null, 3.5, "x", 2]})");
  // true is refused instead of counting as 1, and the message spells the path to the array with
  // dots, systematics.jes.down.
  dir.write("SR_b.json", R"({"nominal": [1], "systematics": {"jes": {"up": [1], "down": [true]}}})");
  dir.write("SR_c.json", R"({"nominal": [1]} trailing)");
  dir.write("SR_data.json", R"({"data": [1, [2]]})");
  dir.write("outside.json", R"({"nominal": [1]})");
  // Files that would give an empty sample.
  dir.write("SR_list.json", "[1, 2]");
  dir.write("SR_none.json", "null");
  dir.write("SR_text.json", R"("x")");
  dir.write("SR_empty.json", "{}");
  dir.write("SR_nobins.json", R"({"nominal": {"a": 1}})");
  dir.write("SR_extra.json", R"({"nominal": [1], "extra": 1})");
  // CR_obs.json is the own file of data sample obs, and CR_data.json is reached by sample d, for
  // which there is no CR_d.json. Both ways to observed counts must refuse a top level that is not
  // an object.
  dir.write("CR_obs.json", "[5]");
  dir.write("CR_data.json", "[1, 2]");
  dir.write("XR_data.json", R"({"data": "none"})");
  // The negative count sits in the fallback file here, and in a data sample's own file on the next
  // line.
  dir.write("NR_data.json", R"({"data": [1, -2]})");
  dir.write("NR_neg.json", R"({"nominal": [-1]})");
  dir.write("SR_outside.json", R"({"nominal": [1]})");
  // Data samples d and e have no file of their own in OR, so d takes this file and e then meets a
  // region that already has its counts.
  dir.write("OR_data.json", R"({"data": [1]})");
  struct Case {
    std::string regions;
    std::string samples;
    // Start of the expected message; whatever follows it is not compared, so a case may stop
    // before the exact reason.
    std::string error;
  };
  const std::string p = dir.path().string();
  // In the NUL case the C++ literal passes a backslash and a zero on to YAML, whose double-quoted
  // form turns them into the character itself; the message shows it escaped again.
  const std::vector<Case> cases = {
      {"[{Name: SR}]", "[{Name: a}]",
       "histogram file " + p + "/SR_a.json: element 1 of `nominal` is null, not a number at line 1 column 16"},
      {"[{Name: SR}]", "[{Name: b}]",
       "histogram file " + p + "/SR_b.json: element 0 of `systematics.jes.down` is boolean, not a number"},
      {"[{Name: SR}]", "[{Name: c}]", "histogram file " + p + "/SR_c.json: trailing characters at line 1 column 18"},
      {"[{Name: SR}]", "[{Name: d, Data: true}]",
       "histogram file " + p + "/SR_data.json: element 1 of `data` is array, not a number"},
      {"[{Name: XR}]", "[{Name: d, Data: true}]",
       "histogram file " + p + "/XR_data.json: `data` is string, not an array of numbers"},
      {"[{Name: SR}]", "[{Name: list}]",
       "histogram file " + p + "/SR_list.json: the top level is array, not an object"},
      {"[{Name: SR}]", "[{Name: none}]", "histogram file " + p + "/SR_none.json: the top level is null, not an object"},
      {"[{Name: SR}]", "[{Name: text}]",
       "histogram file " + p + "/SR_text.json: the top level is string, not an object"},
      {"[{Name: SR}]", "[{Name: empty}]", "histogram file " + p + "/SR_empty.json: no \"nominal\" bins"},
      {"[{Name: SR}]", "[{Name: nobins}]",
       "histogram file " + p + "/SR_nobins.json: `nominal` is object, not an array of numbers"},
      {"[{Name: SR}]", "[{Name: extra}]",
       "histogram file " + p + "/SR_extra.json: unknown key `extra` (expected one of `nominal`, "
       "`stat_uncertainties`, `systematics`)"},
      {"[{Name: CR}]", "[{Name: obs, Data: true}]",
       "histogram file " + p + "/CR_obs.json: the top level is array, not an object"},
      {"[{Name: CR}]", "[{Name: d, Data: true}]",
       "histogram file " + p + "/CR_data.json: the top level is array, not an object"},
      {"[{Name: SR}]", "[{Name: missing}]", "missing histogram file: " + p + "/SR_missing.json"},
      {"[{Name: SR}, {Name: CR}]", "[{Name: e, Regions: SR}]", "missing histogram file: " + p + "/SR_e.json"},
      {"[{Name: '../x'}]", "[{Name: a}]", "region name \"../x\" cannot name a histogram file: it contains '/'"},
      {"[{Name: SR}]", "[{Name: '/etc/passwd'}]", "sample name \"/etc/passwd\" cannot name a histogram file"},
      {"[{Name: ..}]", "[{Name: a}]", "region name \"..\" cannot name a histogram file: it is '..'"},
      {"[{Name: SR}]", "[{Name: \"a\\0b\"}]",
       "sample name \"a\\0b\" cannot name a histogram file: it contains a NUL character"},
      // Observed counts that cannot be: negative, none for a region, two sets.
      {"[{Name: NR}]", "[{Name: d, Data: true}]",
       "histogram file " + p + "/NR_data.json: element 1 of `data` is -2: an observed count is not negative"},
      {"[{Name: NR}]", "[{Name: neg, Data: true}]",
       "histogram file " + p + "/NR_neg.json: element 0 of `nominal` is -1: an observed count is not negative"},
      {"[{Name: SR}]", "[{Name: outside}]",
       "region 'SR' has no observed data: no data sample of the region has a file " + p + "/SR_{sample}.json, nor "
       "is there " + p + "/SR_data.json"},
      {"[{Name: OR}]", "[{Name: d, Data: true}, {Name: e, Data: true}]",
       "region 'OR' is given observed counts twice, by data sample 'e' after " + p + "/OR_data.json"},
  };
  for (const auto& c : cases) {
    auto loaded = load_histogram_files(histogram_files_config(c.regions, c.samples), dir.path());
    ASSERT_FALSE(loaded) << c.samples;
    EXPECT_TRUE(loaded.error().starts_with(c.error)) << c.samples << "\n-> " << loaded.error();
  }
  // A sample its Regions keep out of a region needs no file there.
  dir.write("OR_e.json", R"({"nominal": [1]})");
  dir.write("PR_data.json", R"({"data": [2]})");
  const auto kept = load_histogram_files(
      histogram_files_config("[{Name: OR}, {Name: PR}]", "[{Name: e, Regions: OR}, {Name: d, Data: true}]"), dir.path());
  ASSERT_TRUE(kept) << kept.error();
  // Only OR with e remains, and no PR_e.json exists. Sample d supplies the observations of both
  // regions, from OR_data.json and PR_data.json.
  EXPECT_EQ(kept->histograms.size(), 1u);
}

}  // namespace
}  // namespace qx::translate::cabinetry
