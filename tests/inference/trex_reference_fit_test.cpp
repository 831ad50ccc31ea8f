// TRExFitter's own test jobs (reference/trex, see its README) imported in
// HIST mode and fitted, against TRExFitter's recorded fits.
//
// TRExFitter builds a HistFactory export from its histogram inputs before it
// fits; the reference holds the inputs, not the export. The tests write that
// export the way the job describes it (regions, samples, normalisation
// factor, systematics, MC statistical uncertainties), import it through the
// TREx configuration itself (HIST mode, with a CombinationXml line naming
// the export), and fit the regions of the fit (FitRegion CRSR: the CONTROL
// and SIGNAL regions; the import leaves the VALIDATION region out).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../root/fixture_file.hpp"
#include "inference/histfactory.hpp"
#include "inference/mle.hpp"
#include "inference/profile_likelihood.hpp"
#include "root/file.hpp"
#include "test_paths.hpp"
#include "translate/pyhf/model_build.hpp"
#include "translate/trex/assembly.hpp"

namespace qx::inference {
namespace {

namespace fs = std::filesystem;
using model::HistoSysInterp;
using model::NormSysInterp;

const fs::path kTrex = fs::path(TARVELIN_REFERENCE_DIR) / "trex";
const fs::path kHisto = kTrex / "test/inputs/Histo";

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("qx_trex_fit_" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// One recorded fit: parameter -> (value, +error, -error).
struct Recorded {
  double value, up, down;
};
std::map<std::string, Recorded> read_recorded(const fs::path& file) {
  std::map<std::string, Recorded> out;
  std::istringstream in(slurp(file));
  std::string line;
  bool in_block = false;
  while (std::getline(in, line)) {
    if (line == "NUISANCE_PARAMETERS") {
      in_block = true;
      continue;
    }
    if (!in_block) continue;
    if (line.empty()) break;
    std::istringstream fields(line);
    std::string name;
    Recorded r{};
    fields >> name >> r.value >> r.up >> r.down;
    out[name] = r;
  }
  return out;
}

std::vector<double> contents(const fs::path& file, const std::string& name) {
  auto f = root::RootFile::open(file.string());
  EXPECT_TRUE(f.has_value());
  auto h = f->get_histogram(name);
  EXPECT_TRUE(h.has_value()) << name;
  return h ? h->bin_contents : std::vector<double>{};
}

struct Region {
  std::string name, histogram;
};
const std::vector<Region> kRegions = {{"SR_1", "HTj"}, {"SR_2", "HTj"}, {"VR", "HTj_VR"}};

// The export of FitExample (systematics true) or FitExampleStatOnly: Bkg1,
// Bkg2 and Signal (with the normalisation factor) in every region. With
// systematics: JES on Bkg1 and Signal from the "_jesUp" templates made
// one-sided (down = 2 nominal - up, as Symmetrisation ONESIDED asks),
// Bkg1Xsec (+-10%) on Bkg1 in SR_1 and VR, Bkg2Xsec (+-20%) on Bkg2, and
// per-bin MC statistical uncertainties on all samples.
fs::path write_histo_export(const fs::path& dir, bool systematics) {
  using namespace root::fixture;
  const fs::path sym = dir / "jes_down.root";
  if (systematics) {
    Writer w;
    for (const char* sample : {"bkg1", "sig"}) {
      for (const char* h : {"HTj", "HTj_VR"}) {
        const auto nominal = contents(kHisto / (std::string(sample) + ".root"), h);
        const auto up = contents(kHisto / (std::string(sample) + ".root"), std::string(h) + "_jesUp");
        Hist out;
        out.name = std::string(sample) + "_" + h + "_jesDown";
        out.n_bins = static_cast<std::int32_t>(nominal.size());
        out.n_cells = out.n_bins + 2;
        out.x_max = static_cast<double>(nominal.size());
        out.cells = {0.0};
        for (std::size_t i = 0; i < nominal.size(); ++i) out.cells.push_back(2.0 * nominal[i] - up[i]);
        out.cells.push_back(0.0);
        w.add_key("TH1D", out.name, th1_object(out));
      }
    }
    const Buf bytes = w.finish();
    std::ofstream(sym, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::string combination = "<Combination OutputFilePrefix=\"results/FitExample\">\n";
  for (const Region& r : kRegions) {
    const auto sample = [&](const std::string& name, const std::string& file, const std::string& inner) {
      return "  <Sample Name=\"" + name + "\" InputFile=\"" + (kHisto / file).string() + "\" HistoName=\"" +
             r.histogram + "\" NormalizeByTheory=\"True\">\n" + inner + "  </Sample>\n";
    };
    const auto jes = [&](const std::string& file) {
      return "    <HistoSys Name=\"JES\" HistoNameHigh=\"" + r.histogram + "_jesUp\" InputFileLow=\"" + sym.string() +
             "\" HistoNameLow=\"" + file + "_" + r.histogram + "_jesDown\"/>\n";
    };
    const std::string stat = systematics ? "    <StatError Activate=\"True\"/>\n" : "";
    std::string xml = "<Channel Name=\"" + r.name + "\" InputFile=\"" + (kHisto / "data.root").string() + "\">\n";
    xml += "  <Data HistoName=\"" + r.histogram + "\"/>\n";
    if (systematics) xml += "  <StatErrorConfig RelErrorThreshold=\"0.0\" ConstraintType=\"Poisson\"/>\n";
    std::string bkg1 = stat;
    if (systematics) {
      bkg1 += jes("bkg1");
      if (r.name != "SR_2") bkg1 += "    <OverallSys Name=\"Bkg1Xsec\" High=\"1.1\" Low=\"0.9\"/>\n";
    }
    xml += sample("Bkg1", "bkg1.root", bkg1);
    xml += sample("Bkg2", "bkg2.root",
                  stat + (systematics ? "    <OverallSys Name=\"Bkg2Xsec\" High=\"1.2\" Low=\"0.8\"/>\n" : ""));
    xml += sample("Signal", "sig.root",
                  stat + (systematics ? jes("sig") : "") +
                      "    <NormFactor Name=\"SigXsecOverSM\" Val=\"1\" Low=\"0\" High=\"100\"/>\n");
    xml += "</Channel>\n";
    const fs::path doc = dir / (r.name + ".xml");
    std::ofstream(doc) << xml;
    combination += "  <Input>" + doc.string() + "</Input>\n";
  }
  combination +=
      "  <Measurement Name=\"NormalMeasurement\" Lumi=\"1\" LumiRelErr=\"0.02\">\n    <POI>SigXsecOverSM</POI>\n"
      "    <ParamSetting Const=\"True\">Lumi</ParamSetting>\n  </Measurement>\n</Combination>\n";
  std::ofstream(dir / "combination.xml") << combination;
  return dir / "combination.xml";
}

// The job's configuration text with a leading global line naming the export.
translate::pyhf::Workspace import_job(const std::string& job, const fs::path& combination) {
  const std::string text =
      "CombinationXml: " + combination.string() + "\n" + slurp(kTrex / "test/configs" / (job + ".config"));
  auto ws = translate::trex::trex_config_to_workspace(text, kTrex.string());
  EXPECT_TRUE(ws.has_value()) << ws.error().to_string();
  return ws ? *ws : translate::pyhf::Workspace{};
}

// TRExFitter's name of one of our parameters.
std::string trex_name(const std::string& ours) {
  // staterror_SR_1[3] -> gamma_stat_SR_1_bin_3
  if (ours.rfind("staterror_", 0) == 0) {
    const auto open = ours.find('[');
    return "gamma_stat_" + ours.substr(10, open - 10) + "_bin_" + ours.substr(open + 1, ours.size() - open - 2);
  }
  return ours;
}

#define REQUIRE_TREX() \
  if (!fs::exists(kHisto / "data.root")) FAIL() << "reference/trex not found"

TEST(TrexReferenceFit, StatOnlyJobReproducesTheRecordedFit) {
  REQUIRE_TREX();
  TempDir dir;
  auto ws = import_job("FitExampleStatOnly", write_histo_export(dir.path(), false));
  std::vector<std::string> channels;
  for (const auto& c : ws.channels) channels.push_back(c.name);
  ASSERT_EQ(channels, (std::vector<std::string>{"SR_1", "SR_2"}));
  const auto model = qx::translate::pyhf::model_from_workspace(ws, NormSysInterp::Code4, HistoSysInterp::Code4p);
  ASSERT_TRUE(model) << model.error().to_string();
  const auto fit = mle_fit(OptimizerConfig{}, *model);
  ASSERT_TRUE(fit) << fit.error().to_string();
  EXPECT_TRUE(fit->converged) << fit->termination_reason;
  const auto poi = model->poi_index();
  ASSERT_TRUE(poi.has_value());

  const auto recorded = read_recorded(kTrex / "test/reference/FitExampleStatOnly/Fits/FitExampleStatOnly.txt");
  const Recorded& mu = recorded.at("SigXsecOverSM");
  // The best fit sits at the lower bound 0 in both (TRExFitter: 4.3e-8).
  EXPECT_NEAR(fit->parameters[*poi], mu.value, 1e-6);
  // The recorded upper error is MINOS's: where the profile rises by 1/2.
  const auto rise = [&](double x) {
    auto conditional = conditional_fit(OptimizerConfig{}, *model, *poi, x);
    EXPECT_TRUE(conditional.has_value());
    return conditional->fval - fit->nll - 0.5;
  };
  double lo = fit->parameters[*poi];
  double hi = lo + 3.0;
  for (int i = 0; i < 60; ++i) {
    const double mid = 0.5 * (lo + hi);
    (rise(mid) < 0.0 ? lo : hi) = mid;
  }
  // 0.575610 here, 0.575666 there: MINOS stops once the crossing is known to
  // about 1e-4 of the error.
  EXPECT_NEAR(lo - fit->parameters[*poi], mu.up, 1e-4);
}

// With systematics the models differ where TRExFitter treats the templates
// before it fits: it smooths the JES variation (Smoothing: 40) and then
// mirrors it (Symmetrisation: ONESIDED). The export here mirrors the raw
// "_jesUp" template, which is three times the nominal Bkg1 in the last bin of
// HT, so its mirror turns negative there; the signal is then nearly
// degenerate with JES (POI 0.9 +- 4.4 here, 0.0 +- 0.9 there; JES -0.33 +-
// 0.60 here, 0.06 +- 0.33 there). Best fits agree within the larger of the
// two errors; the background normalisations and the MC statistical
// parameters, which the treatment hardly touches, agree within TRExFitter's.
TEST(TrexReferenceFit, HistJobAgreesWithinTheRecordedErrors) {
  REQUIRE_TREX();
  TempDir dir;
  auto ws = import_job("FitExample", write_histo_export(dir.path(), true));
  ASSERT_EQ(ws.channels.size(), 2u);
  const auto model = qx::translate::pyhf::model_from_workspace(ws, NormSysInterp::Code4, HistoSysInterp::Code4p);
  ASSERT_TRUE(model) << model.error().to_string();
  const auto fit = mle_fit(OptimizerConfig{}, *model);
  ASSERT_TRUE(fit) << fit.error().to_string();
  EXPECT_TRUE(fit->converged) << fit->termination_reason;

  const auto recorded = read_recorded(kTrex / "test/reference/FitExample/Fits/FitExample.txt");
  const auto names = model->parameter_names();
  std::size_t compared = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto it = recorded.find(trex_name(names[i]));
    if (it == recorded.end()) continue;  // the constant luminosity
    ++compared;
    const Recorded& r = it->second;
    const bool shaped = names[i] == "SigXsecOverSM" || names[i] == "JES";
    EXPECT_NEAR(fit->parameters[i], r.value, shaped ? std::max(r.up, fit->uncertainties[i]) : r.up) << names[i];
  }
  EXPECT_EQ(compared, recorded.size());
}

}  // namespace
}  // namespace qx::inference
