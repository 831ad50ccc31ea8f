// `import trex-config` refuses what it does not understand, through the
// built program, on the NTUP test configuration over the HZZ sample tree
// (tests/translate/trex/fixtures/hzz_ntuple.config): every key name changed by
// one letter and every number given a junk suffix is refused, naming the
// slip, while the fixture itself imports; beside it a table of the slips a
// careless user makes, each refused with its file, line and rule and nothing
// written, the settings whose meaning the import does not build, each refused
// with what TRExFitter would do with it, and the readings that changed with
// them (relative OverallUp and OverallDown, NormFactor blocks after a sample,
// keys named as not applied).
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../run_binary.hpp"
#include "../work_dir.hpp"
#include "test_paths.hpp"

namespace qx::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::run_tarvelin;
using testing::slurp;
using testing::WorkDir;

const fs::path kRefusalHzz = fs::path(TARVELIN_REFERENCE_DIR) / "root-files/uproot-HZZ.root";
const fs::path kRefusalFixture = fs::path(TARVELIN_SOURCE_DIR) / "tests/translate/trex/fixtures/hzz_ntuple.config";

#define REQUIRE_REFUSAL_HZZ() \
  if (!fs::exists(kRefusalHzz)) FAIL() << "reference/root-files not found"

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// The fixture in the working directory beside the tree it reads.
class RefusalFixture {
 public:
  RefusalFixture() {
    fs::create_symlink(kRefusalHzz, wd_.path() / "uproot-HZZ.root");
    text_ = slurp(kRefusalFixture.string());
  }
  const std::string& text() const { return text_; }

  // Imports `config` as analysis.config.
  testing::RunResult import(const std::string& config) const {
    std::error_code ec;
    fs::remove("ws.json", ec);
    wd_.write("analysis.config", config);
    return run_tarvelin({"import", "trex-config", "--config", "analysis.config", "-o", "ws.json"});
  }

 private:
  WorkDir wd_;
  std::string text_;
};

struct Slip {
  std::string text;  // the changed configuration
  std::string name;  // what stderr must name
};

// Every key (and header word) changed by one letter: its first two letters
// swapped, and its first letter doubled.
std::vector<Slip> key_slips(const std::string& text) {
  std::vector<Slip> out;
  const std::vector<std::string> lines = lines_of(text);
  const std::regex key(R"(^(\s*)([A-Za-z][A-Za-z]+)(\s*:.*)$)");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    if (!std::regex_match(lines[i], m, key)) continue;
    const std::string name = m[2];
    std::string swapped = name;
    std::swap(swapped[0], swapped[1]);
    for (const std::string& changed : {swapped, name.substr(0, 1) + name}) {
      if (changed == name) continue;
      std::vector<std::string> copy = lines;
      copy[i] = m[1].str() + changed + m[3].str();
      out.push_back({joined(copy), changed});
    }
  }
  return out;
}

// Every number of an unquoted value given the suffix "x".
std::vector<Slip> number_slips(const std::string& text) {
  std::vector<Slip> out;
  const std::vector<std::string> lines = lines_of(text);
  const std::regex number(R"([-+]?[0-9]+(\.[0-9]+)?)");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || line.find('%') == 0) continue;
    bool quoted = false;
    for (std::size_t at = colon + 1; at < line.size(); ++at) {
      if (line[at] == '"') quoted = !quoted;
      if (quoted || !(std::isdigit(static_cast<unsigned char>(line[at])) != 0 || line[at] == '-')) continue;
      if (at > 0 && (std::isalnum(static_cast<unsigned char>(line[at - 1])) != 0 || line[at - 1] == '.')) continue;
      std::smatch m;
      const std::string rest = line.substr(at);
      if (!std::regex_search(rest, m, number, std::regex_constants::match_continuous)) continue;
      std::vector<std::string> copy = lines;
      copy[i] = line.substr(0, at) + m.str() + "x" + rest.substr(m.length());
      out.push_back({joined(copy), m.str() + "x"});
      at += m.length() - 1;
    }
  }
  return out;
}

TEST(TrexRefusals, EveryKeySlipAndJunkNumberOfTheFixtureIsRefused) {
  REQUIRE_REFUSAL_HZZ();
  const RefusalFixture f;
  const auto plain = f.import(f.text());
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_EQ(plain.err, "");

  const std::vector<Slip> keys = key_slips(f.text());
  const std::vector<Slip> numbers = number_slips(f.text());
  ASSERT_FALSE(keys.empty());
  ASSERT_FALSE(numbers.empty());
  for (const std::vector<Slip>* slips : {&keys, &numbers}) {
    for (const Slip& slip : *slips) {
      const auto r = f.import(slip.text);
      EXPECT_EQ(r.exit_code, 1) << slip.name;
      EXPECT_NE(r.err.find(slip.name), std::string::npos) << slip.name << ": " << r.err;
      EXPECT_NE(r.err.find("analysis.config"), std::string::npos) << slip.name << ": " << r.err;
      EXPECT_FALSE(fs::exists("ws.json")) << slip.name;
    }
  }
}

// Replaces the first occurrence of `from` in the fixture.
std::string with(const std::string& text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.substr(0, at) + to + text.substr(at + from.size());
}

TEST(TrexRefusals, SlipsOfACarelessUserAreRefusedWithTheirPlace) {
  REQUIRE_REFUSAL_HZZ();
  const RefusalFixture f;
  struct Case {
    std::string from, to, message;
  };
  const std::string sys = "Systematic: \"jet_weight\"\n  Type: WEIGHTSYS\n";
  const std::string norm_sys = "NormSys: expected `name lo hi` (three items, the factors above 0), got ";
  const std::vector<Case> cases = {
      {"  Selection: \"NMuon >= 2\"", "  Selectoin: \"NMuon >= 2\"",
       "line 51: Region 'SR': unknown key `Selectoin` (did you mean `Selection`?)"},
      {"  Weight: \"EventWeight\"", "  Wieght: \"EventWeight\"",
       "line 19: Sample 'signal': unknown key `Wieght` (did you mean `Weight`?)"},
      {"  Regions: Count", "  Regoin: Count",
       "line 34: Sample 'counting': unknown key `Regoin` (did you mean `Regions`?)"},
      {"  NormFactor: \"mu\"", "  NormFacter: \"mu\"",
       "line 20: Sample 'signal': unknown key `NormFacter` (did you mean `NormFactor`?)"},
      {"  ReadFrom: NTUP", "  ReadFrom: NTUPLE",
       "line 11: Job 'hzz_reference' ReadFrom: unknown input mode `NTUPLE` (did you mean `NTUP`?): NTUP fills the "
       "histograms from ntuples, HIST reads the HistFactory export TRExFitter writes"},
      {"StatError: TRUE", "StatError: TURE",
       "line 21: Sample 'signal' StatError: expected TRUE or FALSE (or yes/no, on/off, 1/0), got \"TURE\""},
      {"Type: SIGNAL", "Type: SIGNL",
       "line 17: Sample 'signal' Type: unknown sample type `SIGNL` (did you mean `SIGNAL`?)"},
      {"Type: weight", "Type: wieght",
       "line 37: Systematic 'met_weight' Type: unsupported systematic type `wieght` (did you mean `weight`?)"},
      {"Type: WEIGHTSYS", "Type: OVERALL\n  OverallUp: 0.05abc\n  OverallDown: -0.05",
       "line 44: Systematic 'jet_weight' OverallUp: expected a number, got \"0.05abc\""},
      // A variation entry of another kind would take no effect.
      {sys, sys + "  OverallUp: 0.05\n",
       "line 44: Systematic 'jet_weight' OverallUp: takes no effect in this weight systematic"},
      {"Type: WEIGHTSYS", "Type: OVERALL\n  OverallUp: 0.5\n  OverallDown: -1",
       "line 45: Systematic 'jet_weight' OverallDown: the factor 0 must be finite and above 0, from \"-1\""},
      {"Binning: -100,-50,-20,0,20,50,100", "Binning: -100,-50,-20,20,0,50,100",
       "line 59: Region 'MuonCR' Binning: bin edges must be finite and strictly increasing: edge 5 (0) is not above "
       "edge 4 (20)"},
      {"Binning: [0, 50, 100, 200, 400]", "Binning: [0, 50, 100, 200, 200]",
       "line 65: Region 'JetVR' Binning: bin edges must be finite and strictly increasing: edge 5 (200) is not "
       "above edge 4 (200)"},
      {"\"MET_px\",8,-60,60", "\"MET_px\",-8,-60,60",
       "line 50: Region 'SR' Variable: the bin count of `expr,nbins,lo,hi` must be a positive whole number, got "
       "\"-8\""},
      {"\"MET_px\",8,-60,60", "\"MET_px\",8,-60,nan",
       "line 50: Region 'SR' Variable: the range of `expr,nbins,lo,hi` must be finite with lo below hi, got \"-60\" "
       "and \"nan\""},
      {"NormSys: lumi 0.98 1.02", "NormSys: lumi 0,98 1,02",
       "line 28: Sample 'background' " + norm_sys + "\"lumi 0,98 1,02\""},
      {"NormSys: lumi 0.98 1.02", "NormSys: lumi 0.98 1.02 7",
       "line 28: Sample 'background' " + norm_sys + "\"lumi 0.98 1.02 7\""},
      // A per-region Sample block without a file applies its selection, weight
      // and variable only.
      {"    Selection: \"MET_py > -20\"", "    Selection: \"MET_py > -20\"\n    NormSys: extra 0.9 1.1",
       "line 56: Sample 'background' NormSys: a Sample block inside a Region without a file key"},
      // The model would lack what the block says.
      {"Region: \"SR\"", "UnfoldingSample: \"u\"\n  MigrationFile: m\n\nRegion: \"SR\"",
       "line 49: UnfoldingSample 'u': this import does not build UnfoldingSample blocks"},
      // A name that names no region or sample of the configuration would
      // leave a sample out of its region, or a systematic off its sample.
      {"  Regions: Count", "  Regions: Cuont",
       "line 34: Sample 'counting' Regions: unknown region `Cuont` (did you mean `Count`?)"},
      {"  Exclude: Count", "  Exclude: count",
       "line 22: Sample 'signal' Exclude: unknown region `count` (did you mean `Count`?)"},
      {"  Samples: signal", "  Samples: signl",
       "line 38: Systematic 'met_weight' Samples: unknown sample `signl` (did you mean `signal`?)"},
      {"  Regions: SR, MuonCR", "  Regions: SR, MuonRC",
       "line 45: Systematic 'jet_weight' Regions: unknown region `MuonRC` (did you mean `MuonCR`?)"},
      {"  Sample: \"background\"\n    Selection", "  Sample: \"backgruond\"\n    Selection",
       "line 54: Sample 'backgruond': unknown sample `backgruond` (did you mean `background`?); a Sample block inside "
       "a "
       "Region without a file key overrides the sample of its name in that region"},
      {"Region: \"JetVR\"", "Region: \"MuonCR\"",
       "line 63: Region 'MuonCR': a Region named 'MuonCR' is declared on line 57 already"},
      // A modifier given twice to one sample.
      {"  NormFactor: \"mu\"", "  NormFactor: \"mu\"\n  NormFactor: \"mu\"",
       "sample 'signal' in region 'SR' is given the normfactor modifier 'mu' twice"},
      // Binning beside `expr,nbins,lo,hi`: the equal bins rebinned to its edges.
      {"\"MET_px\",8,-60,60", "\"MET_px\",8,-60,60\n  Binning: -60,-25,0,60",
       "line 51: Region 'SR' Binning: the edge -25 is not an edge of the \"8\" equal bins from \"-60\" to \"60\" of "
       "line 50's Variable, which TREx rebins to these edges"},
      {"Binning: [0, 50, 100, 200, 400]", "Binning: \"AutoBin\",\"TransfoD\",3,3",
       "line 65: Region 'JetVR' Binning: \"AutoBin\" is TRExFitter's automatic binning, which this import does not "
       "build: give the bin edges as numbers"},
      {"Binning: [0, 50, 100, 200, 400]", "Binning: 400",
       "line 65: Region 'JetVR' Binning: binning must have >= 2 edges, got: \"400\""},
      {"  Selection: \"NMuon >= 2\"", "  Selection: \"NMuon >=> 2\"",
       "compiling the selection \"NMuon >=> 2\" of region 'SR': expression error"},
      {"  NtupleFiles: \"uproot-HZZ.root\"", "  Weight: \"1\"",
       "line 31: Sample 'counting' missing File (expected File/Path or NtupleFile/NtupleFiles)"},
      // One field too many would be read as other bins; a key given twice, or
      // two spellings of one setting, would keep one of the values.
      {"\"MET_px\",8,-60,60", "\"MET_px\",8,-60,60,80",
       "line 50: Region 'SR' Variable: expected `expr,nbins,lo,hi` (three numbers after the expression; other bin "
       "edges are given by Binning), got 4 in \"\\\"MET_px\\\",8,-60,60,80\""},
      {"  Selection: \"NMuon >= 2\"", "  Selection: \"NMuon >= 2\"\n  Selection: \"NMuon >= 3\"",
       "line 52: Region 'SR': `Selection` is given on line 51 already; a setting is given once"},
      {"  Weight: \"EventWeight\"", "  Weight: \"EventWeight\"\n  MCweight: \"2\"",
       "line 20: Sample 'signal': `MCweight` is given on line 19 (as `Weight`) already; a setting is given once"},
      {"  Regions: SR, MuonCR", "  Regions: SR, MuonCR\n  Symmetrisation: TWO",
       "line 46: Systematic 'jet_weight' Symmetrisation: expected ONESIDED (the variation mirrored) or TWOSIDED"},
      // A Sample or Systematic whose lists take back what they give, a Sample
      // in no region, or a Systematic or NormFactor whose lists leave it no
      // MC sample anywhere, would take no effect there.
      {"  Samples: signal\n", "  Samples: signal\n  Exclude: signal\n",
       "line 39: Systematic 'met_weight' Exclude: excludes sample \"signal\", which the block's Samples names: one "
       "list "
       "would take back what the other gives"},
      {"  Regions: Count", "  Regions: Count\n  Exclude: Count",
       "line 35: Sample 'counting' Exclude: excludes region \"Count\", which the sample's Regions names: one list "
       "would take back what the other gives"},
      {"  Exclude: Count", "  Exclude: Count, SR, MuonCR, JetVR",
       "line 16: Sample 'signal' enters no region (its Regions and Exclude leave none): the block would take no "
       "effect"},
      {"  Samples: signal\n", "  Samples: signal\n  Exclude: all\n",
       "line 39: Systematic 'met_weight' Exclude: `all` would exclude every sample: the block would take no effect"},
      {"  Regions: SR, MuonCR", "  Regions: SR, MuonCR\n  ExcludeRegion: MuonCR",
       "line 46: Systematic 'jet_weight' ExcludeRegion: excludes region \"MuonCR\", which the block's Regions names"},
      {"  Samples: background", "  Samples: counting",
       "line 42: Systematic 'jet_weight' applies to no MC sample of any region (its Samples, Regions and Exclude "
       "leave none, or only GHOST and DATA samples): the block would take no effect"},
      {"Systematic: \"met_weight\"",
       "NormFactor: \"k\"\n  Samples: counting\n  Regions: SR\n\nSystematic: \"met_weight\"",
       "line 36: NormFactor 'k' applies to no MC sample of any region"},
      // A file named twice would count its entries twice; a DATA or GHOST
      // sample takes no modifier.
      {"  NtupleFiles: \"uproot-HZZ.root\"", "  NtupleFiles: \"uproot-HZZ.root\",\"uproot-HZZ\"",
       "line 33: Sample 'counting' NtupleFiles, in region 'Count': the file uproot-HZZ.root is named twice: its "
       "entries would be counted twice"},
      {"Region: \"SR\"",
       "Sample: \"data\"\n  Type: DATA\n  File: \"uproot-HZZ.root\"\n  SeparateGammas: TRUE\n\nRegion: \"SR\"",
       "line 52: Sample 'data' SeparateGammas: a DATA sample is counted entry by entry, without weights or modifiers"},
      {"Region: \"SR\"",
       "Sample: \"g\"\n  Type: GHOST\n  NtupleFile: \"uproot-HZZ\"\n  NormFactor: mu\n\nRegion: \"SR\"",
       "line 52: Sample 'g' NormFactor: a GHOST sample is no part of the fit (its nominal serves as the variation of a "
       "systematic's SampleUp or SampleDown), and takes no modifier"},
  };
  for (const Case& c : cases) {
    const auto r = f.import(with(f.text(), c.from, c.to));
    EXPECT_EQ(r.exit_code, 1) << c.to;
    EXPECT_NE(r.err.find("Error: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("analysis.config: " + c.message), std::string::npos) << c.to << "\n" << r.err;
    EXPECT_FALSE(fs::exists("ws.json")) << c.to;
  }
}

// Settings whose meaning the import does not build are refused, each naming
// its line and what TRExFitter would do with it, and nothing is written;
// their values that leave the model as it is are accepted, and the workspace
// is the fixture's.
TEST(TrexRefusals, SettingsTheImportDoesNotBuildAreRefusedWithWhatTheyWouldDo) {
  REQUIRE_REFUSAL_HZZ();
  const RefusalFixture f;
  struct Case {
    std::string from, to, message;
  };
  const std::string sr = "  Selection: \"NMuon >= 2\"";
  const std::string signal = "  Weight: \"EventWeight\"";
  const std::string met = "  Samples: signal\n";
  const std::string overall = "  Type: OVERALL\n  OverallUp: 0.05";
  const std::vector<Case> cases = {
      {sr, sr + "\n  DropBins: 1,2",
       "line 52: Region 'SR' DropBins: sets the listed bins to 0 in data and prediction in TRExFitter, taking them "
       "out of the fit; this import keeps every bin of the binning"},
      {sr, sr + "\n  AutomaticDropBins: TRUE",
       "line 52: Region 'SR' AutomaticDropBins: TRUE takes the bins without prediction out of the fit in TRExFitter"},
      {"  Selection: \"NJet >= 1\"", "  Selection: \"NJet >= 1\"\n  TransfoD: 3",
       "line 67: Region 'JetVR' TransfoD: is a setting of TRExFitter's automatic binning (AutoBin), which this import "
       "does not build; beside the edges given it takes no effect"},
      {"  Selection: \"NMuon == 1\"", "  Selection: \"NMuon == 1\"\n  Rebin: 2",
       "line 61: Region 'MuonCR' Rebin: merges the bins of the Variable's `expr,nbins,lo,hi`; beside the edges of line "
       "59's Binning give the merged edges there"},
      {signal, signal + "\n  AddSample: background",
       "line 20: Sample 'signal' AddSample: adds the named samples' histograms, with their variations, to this "
       "sample's in TRExFitter; this import does not build sums of samples"},
      {signal, signal + "\n  AsimovReplacementFor: \"asimov\",\"background\"",
       "line 20: Sample 'signal' AsimovReplacementFor: builds a custom Asimov data set from this sample for "
       "TRExFitter's fit; this import writes the observed data only"},
      {signal, signal + "\n  NormalizedByTheory: FALSE",
       "line 20: Sample 'signal' NormalizedByTheory: FALSE takes the sample as data-driven in TRExFitter, outside the "
       "job's luminosity and its uncertainty; this import normalises every MC sample by theory"},
      {signal, signal + "\n  Morphing: \"w\",1.0",
       "line 20: Sample 'signal' Morphing: is TRExFitter's template morphing"},
      {signal, signal + "\n  Template: w:1",
       "line 20: Sample 'signal' Template: is an anchor of template morphing, "
       "which this import builds in HIST mode only"},
      {signal, signal + "\n  SeparateGammas: TRUE",
       "Sample 'signal' SeparateGammas: the sample's own MC statistical parameters are a shapesys, constrained by a "
       "Poisson term; the job's MCstatConstraint GAUSSIAN cannot be applied to them"},
      {signal, signal + "\n  UseSystematics: FALSE",
       "line 37: Systematic 'met_weight' names sample 'signal', whose UseSystematics is FALSE: no systematic applies "
       "to it"},
      {met, met + "  ReferenceSample: background\n",
       "line 39: Systematic 'met_weight' ReferenceSample: takes the variation of the named sample against its own "
       "nominal in TRExFitter and carries it over to the samples of this systematic; this import does not"},
      {met, met + "  CombineName: met\n  CombinationType: ENVELOPE\n",
       "2 faults in the configuration:\n  line 39: Systematic 'met_weight' CombineName: combines the systematics of "
       "one CombineName into one in TRExFitter (an envelope, a sum in quadrature, ...); this import does not\n  line "
       "40: Systematic 'met_weight' CombinationType: combines"},
      {met, met + "  HistoNameSufUp: _up\n",
       "line 39: Systematic 'met_weight' HistoNameSufUp: names histogram inputs of TRExFitter's HIST mode, which an "
       "NTUP job does not read"},
      {met, met + "  Decorrelate: SHAPEACC\n",
       "line 39: Systematic 'met_weight' Decorrelate: expected REGION (a parameter of its own per region) or SAMPLE "
       "(one per sample), got \"SHAPEACC\"; TRExFitter's SHAPEACC, which splits the variation into shape and "
       "acceptance parameters, is not built by this import"},
      {met, met + "  DropNorm: SR\n  DropShapeIn: signal\n",
       "line 36: Systematic 'met_weight': DropNorm and DropShapeIn both name sample 'signal' or region 'SR': the "
       "variation would keep neither its normalisation nor its shape there"},
      {"  Type: weight\n" + met + "  WeightUp: \"EventWeight*(1 + 0.01*abs(MET_px))\"\n",
       "  Type: HISTO\n" + met + "  ScaleUp: 2\n",
       "line 39: Systematic 'met_weight' ScaleUp: scales the up variation, which this systematic does not give"},
      {"  Type: WEIGHTSYS", overall,
       "line 44: Systematic 'jet_weight' OverallUp: is given without `OverallDown`: a norm systematic takes both "
       "relative shifts (OverallUp 0.1 with OverallDown -0.1 for a symmetric 10%); give `OverallDown`"},
      {"  Type: WEIGHTSYS", overall + "\n  OverallDown: -0.05\n  DropNorm: all",
       "line 46: Systematic 'jet_weight' DropNorm: would drop the normalisation of a norm systematic, which is all it "
       "has"},
      {"Systematic: \"met_weight\"",
       "NormFactor: \"k\"\n  Samples: counting\n  Expression: (1-x):x[0,0,1]\n\n"
       "Systematic: \"met_weight\"",
       "line 38: NormFactor 'k' Expression: makes the factor a function of other parameters in TRExFitter; this "
       "import builds free normalisation factors only"},
      {"Systematic: \"met_weight\"", "NormFactor: \"k\"\n  Samples: counting\n  Tau: 1\n\nSystematic: \"met_weight\"",
       "line 38: NormFactor 'k' Tau: adds a Tikhonov regularisation term of this strength on the factor to "
       "TRExFitter's likelihood; this import builds none"},
      {"  Type: WEIGHTSYS", "  Type: SHAPE",
       "line 43: Systematic 'jet_weight' Type: SHAPE is TRExFitter's shape systematic uncorrelated bin by bin (a "
       "ShapeSys, one parameter per bin), which this import does not build"},
  };
  for (const Case& c : cases) {
    const auto r = f.import(with(f.text(), c.from, c.to));
    EXPECT_EQ(r.exit_code, 1) << c.to;
    EXPECT_NE(r.err.find("analysis.config: " + c.message), std::string::npos) << c.to << "\n" << r.err;
    EXPECT_FALSE(fs::exists("ws.json")) << c.to;
  }
  // In HIST mode the export holds the model; TRExFitter's interpolation
  // between morphing templates is refused where this import morphs.
  const auto hist = f.import(
      "Job: j\n  ReadFrom: HIST\n  HistoPath: export\nFit: f\n  TemplateInterpolationOption: LINEAR\n"
      "Region: SR\nSample: s\n  Template: w:1\n");
  EXPECT_EQ(hist.exit_code, 1);
  EXPECT_NE(hist.err.find("analysis.config: line 5: Fit 'f' TemplateInterpolationOption: chooses TRExFitter's "
                          "interpolation between morphing templates; this import's morphing interpolates by the "
                          "polynomial through its anchors"),
            std::string::npos)
      << hist.err;

  // Values that leave the model as it is.
  ASSERT_EQ(f.import(f.text()).exit_code, 0);
  const json plain = json::parse(slurp("ws.json"));
  std::string text = with(f.text(), "  POI: mu", "  POI: mu\n  StatOnly: FALSE\n  UseStatErr: TRUE");
  text = with(text, signal,
              signal +
                  "\n  SeparateGammas: FALSE\n  UseSystematics: TRUE\n  IgnoreSelection: FALSE\n"
                  "  NormalizedByTheory: TRUE");
  text = with(text, sr, sr + "\n  AutomaticDropBins: FALSE\n  Rebin: 1");
  text = with(text, met, met + "  IsFreeParameter: FALSE\n  PreSmoothing: FALSE\n  ScaleUp: 1\n");
  text = with(text, "Systematic: \"met_weight\"",
              "NormFactor: \"k\"\n  Samples: none\n  Tau: 0\n\nSystematic: \"met_weight\"");
  const auto same = f.import(text);
  ASSERT_EQ(same.exit_code, 0) << same.err;
  EXPECT_EQ(same.err, "");
  EXPECT_EQ(json::parse(slurp("ws.json")), plain);
}

// TREx writes every header flush left: samples and systematics written
// after the regions stand on their own, as they do before them (not inside
// the last region), and a Variable of the form `expr,nbins,lo,hi` beside a
// Binning is the expression binned by those edges.
TEST(TrexRefusals, BlocksAfterTheRegionsAndBinningBesideTheShortForm) {
  REQUIRE_REFUSAL_HZZ();
  const RefusalFixture f;
  const std::string& text = f.text();
  const std::size_t samples = text.find("Sample: \"signal\"");
  const std::size_t regions = text.find("Region: \"SR\"");
  ASSERT_LT(samples, regions);
  const auto before = f.import(text);
  ASSERT_EQ(before.exit_code, 0) << before.err;
  const json expected = json::parse(slurp("ws.json"));
  const std::string regions_first =
      text.substr(0, samples) + text.substr(regions) + "\n" + text.substr(samples, regions - samples);
  const auto after = f.import(regions_first);
  ASSERT_EQ(after.exit_code, 0) << after.err;
  EXPECT_EQ(json::parse(slurp("ws.json")), expected);

  // The MuonCR edges written as 8 equal bins rebinned to them.
  const auto rebinned = f.import(with(text, "  Variable: \"Muon_Px[0]\"\n  Binning: -100,-50,-20,0,20,50,100",
                                      "  Variable: \"Muon_Px[0]\",20,-100,100\n  Binning: -100,-50,-20,0,20,50,100"));
  ASSERT_EQ(rebinned.exit_code, 0) << rebinned.err;
  EXPECT_EQ(json::parse(slurp("ws.json")), expected);

  // `none` names no sample, as TREx configurations write a factor that
  // applies to none.
  const auto none = f.import(
      with(text, "Systematic: \"met_weight\"", "NormFactor: \"unused\"\n  Samples: none\n\nSystematic: \"met_weight\""));
  ASSERT_EQ(none.exit_code, 0) << none.err;
  EXPECT_EQ(json::parse(slurp("ws.json"))["channels"], expected["channels"]);
}

// Readings that changed with the rules: OverallUp and OverallDown are
// relative shifts whatever their size, a NormFactor block after the samples
// is a block whose range is its parameter's, Lumi scales every MC sample, and
// a pruning key the import does not apply is named with the step that does it.
TEST(TrexRefusals, OverallShiftsNormFactorBlocksAndNotAppliedKeys) {
  REQUIRE_REFUSAL_HZZ();
  const RefusalFixture f;
  ASSERT_EQ(f.import(f.text()).exit_code, 0);
  const json plain = json::parse(slurp("ws.json"));
  std::string text = with(f.text(), "  Type: WEIGHTSYS", "  Type: OVERALL\n  OverallUp: 0.5\n  OverallDown: -0.5");
  text = with(text, "  WeightSufUp: \"1 + 0.02*(NJet > 1)\"\n  WeightSufDown: \"1 - 0.02*(NJet > 1)\"\n", "");
  text = with(text, "Systematic: \"met_weight\"",
              "NormFactor: \"k\"\n  Samples: counting\n  Min: 0.5\n\nSystematic: \"met_weight\"");
  text = with(text, "  POI: mu", "  POI: mu\n  Lumi: 2\n  SystPruningShape: 0.01");
  const auto r = f.import(text);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find(" WARN analysis.config: line 16: Job 'hzz_reference': SystPruningShape: not applied by this "
                       "import; the workspace is built without it; `tarvelin preprocess prune` prunes its negligible "
                       "systematics\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("Lumi"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Min"), std::string::npos) << r.err;
  const json ws = json::parse(slurp("ws.json"));
  bool overall = false;
  bool factor = false;
  for (std::size_t c = 0; c < ws["channels"].size(); ++c) {
    const auto& channel = ws["channels"][c];
    for (std::size_t s = 0; s < channel["samples"].size(); ++s) {
      const auto& sample = channel["samples"][s];
      const auto& before = plain["channels"][c]["samples"][s];
      for (std::size_t i = 0; i < sample["data"].size(); ++i) {
        EXPECT_EQ(sample["data"][i].get<double>(), 2.0 * before["data"][i].get<double>()) << sample["name"];
      }
      for (const auto& m : sample["modifiers"]) {
        if (m["name"] == "jet_weight") {
          EXPECT_EQ(m["type"], "normsys");
          EXPECT_EQ(m["data"], json::parse(R"({"hi": 1.5, "lo": 0.5})"));
          overall = true;
        }
        if (m["name"] == "k") {
          EXPECT_EQ(sample["name"], "counting");
          factor = true;
        }
      }
    }
  }
  EXPECT_TRUE(overall);
  EXPECT_TRUE(factor);
  EXPECT_EQ(ws["measurements"][0]["config"]["parameters"],
            json::parse(R"([{"name": "k", "inits": [1.0], "bounds": [[0.5, 10.0]], "fixed": false}])"));
}

}  // namespace
}  // namespace qx::cli
