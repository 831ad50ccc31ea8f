// `import histfactory` through the built program against slips of the hand:
// every element and attribute name of an export changed by one letter, and
// every number given a junk suffix, must be refused naming what changed; the
// values that do read (white space around a number, a ShapeSys asking for
// another constraint, a NormFactor held constant) must give the model the
// file says; histograms whose binning cannot be, or whose bins disagree with
// the histograms they go with, are refused.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../translate/histfactory/hostile_export.hpp"
#include "run_binary.hpp"
#include "scratch_dir.hpp"
#include "test_paths.hpp"

namespace qx::cli::testing {
namespace {

namespace fs = std::filesystem;
namespace hostile = translate::histfactory::hostile;

void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The slips mutate-names makes of a name: the first two neighbouring letters
// that differ swapped, and the first letter doubled.
std::vector<std::string> slips(const std::string& name) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i + 1 < name.size(); ++i) {
    if (name[i] != name[i + 1] && std::isalpha(static_cast<unsigned char>(name[i])) &&
        std::isalpha(static_cast<unsigned char>(name[i + 1]))) {
      std::string s = name;
      std::swap(s[i], s[i + 1]);
      out.push_back(s);
      break;
    }
  }
  if (!name.empty()) out.push_back(name.substr(0, 1) + name);
  return out;
}

struct Slip {
  std::string what;  // for the failure message
  std::string text;  // the changed document
  std::string shown;  // what the error must name
};

// Every one-letter slip of an element name (in its start and end tag alike,
// so that the document stays well formed) or attribute name, and every
// number attribute with "x" after it.
std::vector<Slip> slips_of(const std::string& text) {
  std::vector<Slip> out;
  static const std::regex tag(R"re(<([A-Za-z_][\w.-]*)((?:\s+[A-Za-z_][\w.:-]*\s*=\s*(?:"[^"]*"|'[^']*'))*)\s*(/?)>)re");
  static const std::regex attribute(
      R"re(([A-Za-z_][\w.:-]*)\s*=\s*"(?:\s*(-?\d+(?:\.\d*)?(?:[eE][-+]?\d+)?)\s*"|[^"]*"))re");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), tag); it != std::sregex_iterator(); ++it) {
    const auto& m = *it;
    const std::string name = m[1].str();
    const auto name_at = static_cast<std::size_t>(m.position(1));
    const std::string close = "</" + name + ">";
    const std::size_t close_at = m[3].length() == 0 ? text.find(close, name_at) : std::string::npos;
    for (const auto& s : slips(name)) {
      std::string changed = text;
      if (close_at != std::string::npos) changed.replace(close_at, close.size(), "</" + s + ">");
      changed.replace(name_at, name.size(), s);
      out.push_back({"element " + name + " -> " + s, changed, "`" + s + "`"});
    }
    const std::string attributes = m[2].str();
    const auto base = static_cast<std::size_t>(m.position(2));
    for (auto a = std::sregex_iterator(attributes.begin(), attributes.end(), attribute); a != std::sregex_iterator();
         ++a) {
      const std::string attr = (*a)[1].str();
      const std::size_t at = base + static_cast<std::size_t>(a->position(1));
      for (const auto& s : slips(attr)) {
        std::string changed = text;
        changed.replace(at, attr.size(), s);
        out.push_back({"attribute " + attr + " -> " + s, changed, "`" + s + "`"});
      }
      if ((*a)[2].matched) {
        const std::string number = (*a)[2].str();
        std::string changed = text;
        changed.insert(base + static_cast<std::size_t>(a->position(2)) + number.size(), "x");
        out.push_back({"number " + attr + "=" + number, changed, attr + "=\"" + number + "x\""});
      }
    }
  }
  return out;
}

TEST(ImportHistfactorySlips, EveryNameAndNumberOfTheExampleExportIsRead) {
  ScratchDir dir("qx_hf_slips");
  const fs::path out = dir.path("export");
  const auto exported = run_tarvelin({"export", "histfactory", "-i",
                                      (fs::path(TARVELIN_SOURCE_DIR) / "examples/two_channel_workspace.json").string(),
                                      "--out-dir", out.string()});
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  const std::string combination = (out / "combination.xml").string();
  const fs::path ws = dir.path("ws.json");
  const auto import = [&] { return run_tarvelin({"import", "histfactory", "--xml", combination, "-o", ws.string()}); };
  const auto clean = import();
  ASSERT_EQ(clean.exit_code, 0) << clean.err;
  fs::remove(ws);

  std::vector<fs::path> documents = {out / "combination.xml"};
  for (const auto& entry : fs::directory_iterator(out / "channels")) documents.push_back(entry.path());
  std::size_t tried = 0;
  for (const auto& document : documents) {
    const std::string original = slurp(document.string());
    for (const auto& slip : slips_of(original)) {
      put(document, slip.text);
      const auto r = import();
      ++tried;
      EXPECT_EQ(r.exit_code, 1) << document.filename() << ": " << slip.what << " accepted\n" << r.err;
      EXPECT_NE(r.err.find(slip.shown), std::string::npos) << document.filename() << ": " << slip.what << "\n"
                                                            << r.err;
      EXPECT_FALSE(fs::exists(ws)) << slip.what;
      fs::remove(ws);
    }
    put(document, original);
  }
  // Two channel documents and the combination: every element, attribute and
  // number of them (a guard against a scan that finds nothing).
  EXPECT_GT(tried, 150u);
}

struct Imported {
  RunResult run;
  nlohmann::json workspace;
};

Imported import_export(const hostile::Export& e, const ScratchDir& dir) {
  const auto combination = e.write(dir.path("export"));
  const fs::path ws = dir.path("ws.json");
  Imported out{run_tarvelin({"import", "histfactory", "--xml", combination.string(), "-o", ws.string()}), {}};
  if (out.run.exit_code == 0) out.workspace = nlohmann::json::parse(slurp(ws.string()));
  return out;
}

const nlohmann::json* parameter(const nlohmann::json& ws, const std::string& name) {
  for (const auto& p : ws["measurements"][0]["config"]["parameters"]) {
    if (p["name"] == name) return &p;
  }
  return nullptr;
}

// The export damaged by `c` is refused with its message, and nothing is written.
void expect_refused(const hostile::Case& c) {
  ScratchDir dir("qx_hf_slips");
  hostile::Export e;
  c.damage(e);
  const auto r = import_export(e, dir);
  EXPECT_EQ(r.run.exit_code, 1) << c.name << ": " << r.run.err;
  EXPECT_FALSE(fs::exists(dir.path("ws.json"))) << c.name;
  for (const auto& piece : c.message) {
    EXPECT_NE(r.run.err.find(hostile::expand(piece, dir.path("export"))), std::string::npos) << c.name << ": "
                                                                                             << r.run.err;
  }
}

// A number with XML white space around it is that number: the luminosity
// of 2 with a relative error of 0.02 gives a width of 0.04 around 2.
TEST(ImportHistfactorySlips, NumbersAndBooleansWithSpaceAroundThemRead) {
  ScratchDir dir("qx_hf_slips");
  hostile::Export e;
  e.combination = hostile::replaced(hostile::replaced(e.combination, "Lumi=\"1\"", "Lumi=\" 2.0\""),
                                    "LumiRelErr=\"0.02\"", "LumiRelErr=\"0.02 \"");
  e.channel = hostile::replaced(e.channel, "Activate=\"True\"", "Activate=\" TRUE \"");
  const auto r = import_export(e, dir);
  ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
  const auto* lumi = parameter(r.workspace, "lumi");
  ASSERT_NE(lumi, nullptr) << r.workspace.dump();
  EXPECT_EQ((*lumi)["auxdata"], nlohmann::json::array({2.0}));
  EXPECT_DOUBLE_EQ((*lumi)["sigmas"][0].get<double>(), 0.04);
  const auto& bkg = r.workspace["channels"][0]["samples"][1];
  ASSERT_EQ(bkg["name"], "bkg");
  EXPECT_NE(bkg.dump().find("\"staterror\""), std::string::npos) << bkg.dump();
}

// A measurement whose LumiRelErr is 0, beside one that gives the luminosity
// an uncertainty, knows it exactly: its lumi is held at the nominal, and the
// workspace fits with it first.
TEST(ImportHistfactorySlips, LuminosityWithoutAnUncertaintyIsHeldAtItsNominal) {
  ScratchDir dir("qx_hf_slips");
  hostile::Export e;
  e.combination = hostile::replaced(e.combination, "  <Measurement Name=\"meas\"",
                                    "  <Measurement Name=\"exact\" Lumi=\"1\" LumiRelErr=\"0\">\n"
                                    "    <POI>mu</POI>\n  </Measurement>\n  <Measurement Name=\"meas\"");
  const auto r = import_export(e, dir);
  ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
  ASSERT_EQ(r.workspace["measurements"][0]["name"], "exact");
  const auto fitted = run_tarvelin({"fit", "-i", dir.path("ws.json").string()});
  ASSERT_EQ(fitted.exit_code, 0) << fitted.err;
  const auto fit = nlohmann::json::parse(fitted.out);
  const auto& names = fit["parameter_names"];
  const auto lumi = static_cast<std::size_t>(std::find(names.begin(), names.end(), "lumi") - names.begin());
  ASSERT_LT(lumi, names.size()) << names.dump();
  EXPECT_EQ(fit["bestfit"][lumi].get<double>(), 1.0);
  EXPECT_EQ(fit["uncertainties"][lumi].get<double>(), 0.0);
}

// pyhf constrains a shapesys by Poisson terms whatever the document asks;
// the import does the same and says so, naming the modifier and the file.
TEST(ImportHistfactorySlips, ShapeSysAskingForGaussianIsWarnedAndKeptPoisson) {
  ScratchDir dir("qx_hf_slips");
  hostile::Export e;
  e.channel = hostile::replaced(e.channel, "<StatError Activate=\"True\"/>",
                                "<StatError Activate=\"True\"/>\n"
                                "    <ShapeSys Name=\"bkg_shape\" HistoName=\"bkg_rel\" ConstraintType=\"Gaussian\"/>");
  e.histograms["bkg_rel"] = {0.1, 0.2, 0.1};
  const auto r = import_export(e, dir);
  ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
  EXPECT_NE(r.run.err.find("WARN"), std::string::npos) << r.run.err;
  EXPECT_NE(r.run.err.find((dir.path("export") / "channel.xml").string() + ": ShapeSys 'bkg_shape' asks for "
                           "ConstraintType \"Gaussian\""),
            std::string::npos)
      << r.run.err;
  const auto& bkg = r.workspace["channels"][0]["samples"][1];
  EXPECT_NE(bkg.dump().find(R"("data":[1.0,3.0,0.8],"name":"bkg_shape","type":"shapesys")"), std::string::npos)
      << bkg.dump();
}

// A NormFactor's Const holds the factor at its Val, as a ParamSetting's
// does; one name held in one place and free in another is refused.
TEST(ImportHistfactorySlips, NormFactorConstHoldsTheFactor) {
  ScratchDir dir("qx_hf_slips");
  hostile::Export e;
  e.channel = hostile::replaced(e.channel, "<HistoSys",
                                "<NormFactor Name=\"k\" Val=\"2\" Low=\"0\" High=\"5\" Const=\"True\"/>\n    <HistoSys");
  const auto r = import_export(e, dir);
  ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
  const auto* k = parameter(r.workspace, "k");
  ASSERT_NE(k, nullptr) << r.workspace.dump();
  EXPECT_EQ((*k)["fixed"], true);
  EXPECT_EQ((*k)["inits"], nlohmann::json::array({2.0}));
  EXPECT_EQ(parameter(r.workspace, "mu")->value("fixed", false), false);

  ScratchDir dir2("qx_hf_slips");
  e.channel = hostile::replaced(e.channel, "<HistoSys",
                                "<NormFactor Name=\"mu\" Val=\"1\" Low=\"0\" High=\"10\" Const=\"True\"/><HistoSys");
  const auto refused = import_export(e, dir2);
  EXPECT_EQ(refused.run.exit_code, 1);
  EXPECT_NE(refused.run.err.find("NormFactor 'mu' is Const=False in one place and Const=True in another"),
            std::string::npos)
      << refused.run.err;
}

// Histograms the documents name whose bins cannot be, or do not match the
// histograms they go with.
TEST(ImportHistfactorySlips, HistogramsWhoseBinsCannotBeAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::string file = "' from {dir}/hists.root: ";
  const hostile::Case cases[] = {
      {"edges_out_of_order",
       [](hostile::Export& e) { e.edges["data"] = {0, 2, 1, 3}; },
       {"reading histogram 'data" + file + "its bin edges 1 and 2 (2, 1) do not increase"}},
      {"edges_repeated",
       [](hostile::Export& e) { e.edges["bkg_up"] = {0, 1, 1, 3}; },
       {"reading histogram 'bkg_up" + file + "its bin edges 1 and 2 (1, 1) do not increase"}},
      {"edge_not_finite",
       [=](hostile::Export& e) { e.edges["sig"] = {0, 1, nan, 3}; },
       {"reading histogram 'sig" + file + "its bin edge 2 is NaN; bin edges must be finite and increase strictly"}},
      {"no_bins",
       [](hostile::Export& e) { e.histograms["bkg"] = {}; },
       {"reading histogram 'bkg" + file + "it has no bins"}},
      {"sample_bins_differ_from_data",
       [](hostile::Export& e) { e.histograms["sig"] = {2, 4, 1, 3}; },
       {"sample 'sig' in channel 'SR': histogram 'sig' has 4 bins, the channel's data histogram 'data' has 3"}},
      {"variation_bins_differ_from_nominal",
       [](hostile::Export& e) { e.histograms["bkg_dn"] = {9, 14}; },
       {"HistoSys 'shape' of sample 'bkg' in channel 'SR': histogram 'bkg_dn' has 2 bins, the nominal has 3"}},
      {"negative_relative_uncertainty",
       [](hostile::Export& e) {
         e.channel = hostile::replaced(e.channel, "<StatError Activate=\"True\"/>",
                                       "<StatError Activate=\"True\" HistoName=\"bkg_rel\"/>");
         e.histograms["bkg_rel"] = {0.1, -0.2, 0.1};
       },
       {"StatError of sample 'bkg' in channel 'SR': histogram 'bkg_rel' holds the relative uncertainty -0.2 in bin 1"}},
      // The file attributes of a HistoSys are read: a file that is not there
      // is looked for, not passed over.
      {"histosys_input_file_is_read",
       [](hostile::Export& e) {
         e.channel = hostile::replaced(e.channel, "HistoNameLow=\"bkg_dn\"", "HistoNameLow=\"bkg_dn\" InputFile=\"other.root\"");
       },
       {"opening {dir}/other.root: "}},
      {"histosys_histo_file_is_read",
       [](hostile::Export& e) {
         e.channel =
             hostile::replaced(e.channel, "HistoNameLow=\"bkg_dn\"", "HistoNameLow=\"bkg_dn\" HistoFileLow=\"low.root\"");
       },
       {"opening {dir}/low.root: "}},
  };
  for (const auto& c : cases) expect_refused(c);
}

// A name given twice where it stands once: a second sample of a channel, a
// second systematic element of one kind and name in a sample, a second
// StatError. Each would stand beside the first under its name, or take the
// first one's place. One name shared by elements of different kinds (an
// OverallSys and a HistoSys of one parameter) is a model of its own.
TEST(ImportHistfactorySlips, NamesGivenTwiceAreRefused) {
  const std::string sample = "/<Sample Name=\"bkg\">";
  const hostile::Case cases[] = {
      {"sample_twice",
       [](hostile::Export& e) { e.channel = hostile::replaced(e.channel, "<Sample Name=\"bkg\"", "<Sample Name=\"sig\""); },
       {"{dir}/channel.xml, line 7, <Channel Name=\"SR\">/<Sample Name=\"sig\">: channel 'SR' holds a second <Sample> "
        "named 'sig'; a sample name stands once in a channel"}},
      {"systematic_twice",
       [](hostile::Export& e) {
         e.channel = hostile::replaced(e.channel, "<StatError Activate=\"True\"/>",
                                       "<StatError Activate=\"True\"/>\n"
                                       "    <HistoSys Name=\"shape\" HistoNameHigh=\"bkg_dn\" HistoNameLow=\"bkg_up\"/>");
       },
       {"line 10, <Channel Name=\"SR\">" + sample + "/<HistoSys Name=\"shape\">: <Sample Name=\"bkg\"> holds a "
        "second <HistoSys> named 'shape'; a systematic element stands once in a sample"}},
      {"stat_error_twice",
       [](hostile::Export& e) {
         e.channel = hostile::replaced(e.channel, "<StatError Activate=\"True\"/>",
                                       "<StatError Activate=\"True\"/>\n    <StatError Activate=\"False\"/>");
       },
       {"line 10, <Channel Name=\"SR\">" + sample + "/<StatError>: a sample holds one <StatError>"}},
  };
  for (const auto& c : cases) expect_refused(c);
  // One Name on elements whose parameters differ (ROOT's `x` of a NormFactor
  // and `alpha_x` of an OverallSys) would be one parameter of the workspace:
  // refused, naming both elements.
  expect_refused(
      {"normfactor_and_overallsys",
       [](hostile::Export& e) {
         e.channel = hostile::replaced(e.channel, "<StatError Activate=\"True\"/>",
                                       "<StatError Activate=\"True\"/>\n"
                                       "    <NormFactor Name=\"sig_xsec\" Val=\"1\" Low=\"0\" High=\"5\"/>");
       },
       {"'sig_xsec' names the OverallSys 'sig_xsec' (channel 'SR', sample 'sig'), which makes a parameter "
        "constrained by a unit Gaussian, and the NormFactor 'sig_xsec' (channel 'SR', sample 'bkg'), which makes a "
        "free parameter: one name cannot stand for parameters of two kinds; give one of them another name (ROOT "
        "keeps such parameters apart by its prefixes alpha_ and gamma_, but the workspace names each by the "
        "element's Name, and would make them one)"}});
  // A ShapeSys Name on two samples would share its bins' parameters, each
  // sample adding a Poisson term of its own: refused, naming both samples.
  expect_refused(
      {"shapesys_on_two_samples",
       [](hostile::Export& e) {
         e.channel = hostile::replaced(e.channel, "<StatError Activate=\"True\"/>",
                                       "<ShapeSys Name=\"mc_shape\" HistoName=\"sig\"/>");
         e.channel = hostile::replaced(e.channel, "<NormFactor Name=\"mu\" Val=\"1\" Low=\"0\" High=\"10\"/>",
                                       "<NormFactor Name=\"mu\" Val=\"1\" Low=\"0\" High=\"10\"/>\n"
                                       "    <ShapeSys Name=\"mc_shape\" HistoName=\"sig\"/>");
       },
       {"ShapeSys 'mc_shape' stands on sample 'sig' and on sample 'bkg' of channel 'SR': the two would share its "
        "parameters, one per bin, each adding a Poisson term of its own on them (pyhf and ROOT keep one); give each "
        "sample's ShapeSys its own name"}});
  // An OverallSys and a HistoSys of one Name are one parameter of both, in
  // ROOT as in the workspace.
  ScratchDir dir("qx_hf_slips");
  hostile::Export e;
  e.channel = hostile::replaced(e.channel, "<StatError Activate=\"True\"/>",
                                "<StatError Activate=\"True\"/>\n    <OverallSys Name=\"shape\" Low=\"0.9\" High=\"1.1\"/>");
  const auto shared = import_export(e, dir);
  EXPECT_EQ(shared.run.exit_code, 0) << shared.run.err;
}

// A ParamSetting or ConstraintTerm naming no parameter is kept, as pyhf's
// reader keeps it, and changes nothing; a misspelt name would leave the
// parameter it meant free, so each is named on standard error with the file,
// the measurement and the nearest name, in ROOT's alpha_ form where written
// so. The names that do bind (Lumi, alpha_X, one bin of a staterror) pass
// without a word.
TEST(ImportHistfactorySlips, MeasurementEntriesNamingNoParameterAreNamed) {
  ScratchDir dir("qx_hf_slips");
  hostile::Export e;
  e.combination = hostile::replaced(
      e.combination, "<ParamSetting Const=\"True\">Lumi</ParamSetting>",
      "<ParamSetting Const=\"True\">Lumi alpha_sig_xsec staterror_SR[1] alpha_sgi_xsec</ParamSetting>\n"
      "    <ConstraintTerm Type=\"Gamma\" RelativeUncertainty=\"0.3\">shpae</ConstraintTerm>");
  const auto r = import_export(e, dir);
  ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
  const std::string where = (dir.path("export") / "combination.xml").string() + ": Measurement 'meas': ";
  EXPECT_NE(r.run.err.find(" WARN " + where +
                           "ParamSetting `alpha_sgi_xsec` names no parameter of the channels (did you mean "
                           "`alpha_sig_xsec`?); the setting changes nothing"),
            std::string::npos)
      << r.run.err;
  EXPECT_NE(r.run.err.find(" WARN " + where +
                           "ConstraintTerm `shpae` names no parameter of the channels (did you mean `shape`?)"),
            std::string::npos)
      << r.run.err;
  for (const char* bound : {"`Lumi`", "`alpha_sig_xsec` names", "`staterror_SR[1]`"}) {
    EXPECT_EQ(r.run.err.find(bound), std::string::npos) << bound << "\n" << r.run.err;
  }
  const auto* fixed = parameter(r.workspace, "sig_xsec");
  ASSERT_NE(fixed, nullptr) << r.workspace.dump();
  EXPECT_EQ((*fixed)["fixed"], true);
}

}  // namespace
}  // namespace qx::cli::testing
