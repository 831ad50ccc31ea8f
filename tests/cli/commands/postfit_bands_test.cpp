// The postfit uncertainty bands of the distributions artifact, through the
// built program, against sqrt(J C J^T) computed here:
// - a small workspace whose channel totals are linear in each parameter
//   alone, so the Jacobian is known in closed form: `report` and `viz
//   distributions --fit` draw the same band from the fit's covariance, the
//   MC-statistical band from the staterror block of it, the uncorrelated
//   band from the uncertainties when the document has no covariance, and
//   say in postfit_band_source which one they drew;
// - ws_21 (tests/reference/pyhf-synthetic): channel ch002, bin 1, where
//   pyhf 0.7.6 (NormSys code1 / HistoSys code0) gives sqrt(J C J^T) = 5.99
//   for its fit; `viz distributions --fit` formerly drew 13.51 there from
//   the prefit constraint widths.
#include <cmath>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../run_binary.hpp"
#include "../scratch_dir.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qx::cli::testing::run_tarvelin;
using qx::cli::testing::ScratchDir;
using qx::cli::testing::slurp;

// SR: signal (mu, lumi) + background (k, lumi, staterror); CR: background
// (k, lumi). Each total is lumi * (mu s + k b g): linear in every
// parameter on its own, so central differences of any step are exact.
constexpr const char* kLinearWorkspace = R"({
  "channels": [
    {"name": "SR", "samples": [
      {"name": "signal", "data": [5.0, 10.0, 5.0], "modifiers": [
        {"name": "mu", "type": "normfactor", "data": null},
        {"name": "lumi", "type": "lumi", "data": null}]},
      {"name": "bkg", "data": [50.0, 60.0, 40.0], "modifiers": [
        {"name": "k", "type": "normfactor", "data": null},
        {"name": "lumi", "type": "lumi", "data": null},
        {"name": "staterror_SR", "type": "staterror", "data": [5.0, 9.0, 4.0]}]}]},
    {"name": "CR", "samples": [
      {"name": "bkg", "data": [200.0, 220.0], "modifiers": [
        {"name": "k", "type": "normfactor", "data": null},
        {"name": "lumi", "type": "lumi", "data": null}]}]}],
  "observations": [{"name": "SR", "data": [66, 83, 47]}, {"name": "CR", "data": [214, 229]}],
  "measurements": [{"name": "m", "config": {"poi": "mu", "parameters": [
    {"name": "lumi", "auxdata": [1.0], "sigmas": [0.05], "bounds": [[0.5, 1.5]], "inits": [1.0]}]}}],
  "version": "1.0.0"
})";

const std::vector<double> kSignal = {5.0, 10.0, 5.0};
const std::vector<double> kBkgSR = {50.0, 60.0, 40.0};
const std::vector<double> kBkgCR = {200.0, 220.0};

struct BandFit {
  std::vector<std::string> names;
  std::map<std::string, std::size_t> index;
  std::vector<double> best;
  std::vector<double> sigma;
  std::vector<double> cov;  // row-major
  double at(const std::string& name) const { return best[index.at(name)]; }
};

BandFit read_fit(const json& doc) {
  BandFit f;
  f.names = doc["parameter_names"].get<std::vector<std::string>>();
  for (std::size_t i = 0; i < f.names.size(); ++i) f.index[f.names[i]] = i;
  f.best = doc["bestfit"].get<std::vector<double>>();
  f.sigma = doc["uncertainties"].get<std::vector<double>>();
  if (doc.contains("covariance") && doc["covariance"].is_array()) f.cov = doc["covariance"].get<std::vector<double>>();
  return f;
}

// One row of the Jacobian (by parameter name) of every channel bin, in the
// workspace's channel order.
std::vector<std::map<std::string, double>> linear_jacobian(const BandFit& f) {
  const double mu = f.at("mu"), k = f.at("k"), lumi = f.at("lumi");
  std::vector<std::map<std::string, double>> rows;
  for (std::size_t b = 0; b < kSignal.size(); ++b) {
    const std::string gamma = "staterror_SR[" + std::to_string(b) + "]";
    const double g = f.at(gamma);
    rows.push_back({{"mu", lumi * kSignal[b]},
                    {"k", lumi * kBkgSR[b] * g},
                    {"lumi", mu * kSignal[b] + k * kBkgSR[b] * g},
                    {gamma, lumi * k * kBkgSR[b]}});
  }
  for (const double c : kBkgCR) rows.push_back({{"k", lumi * c}, {"lumi", k * c}});
  return rows;
}

// sqrt(J C J^T) over the parameters `keep` accepts; with `diagonal`, the
// uncertainties alone.
template <class Keep>
double band_width(const std::map<std::string, double>& row, const BandFit& f, bool diagonal, Keep keep) {
  const std::size_t n = f.names.size();
  double s = 0.0;
  for (const auto& [a, ja] : row) {
    if (!keep(a)) continue;
    const std::size_t i = f.index.at(a);
    if (diagonal) {
      s += ja * ja * f.sigma[i] * f.sigma[i];
      continue;
    }
    for (const auto& [b, jb] : row) {
      if (keep(b)) s += ja * f.cov[i * n + f.index.at(b)] * jb;
    }
  }
  return std::sqrt(s);
}

const json& channel(const json& artifact, const std::string& name) {
  for (const auto& ch : artifact["channels"]) {
    if (ch["channel_name"] == name) return ch;
  }
  throw std::runtime_error("no channel " + name);
}

// The half widths of a band, SR then CR (the model orders channels by
// name), as one list.
std::vector<double> half_widths(const json& artifact, const char* band) {
  std::vector<double> out;
  for (const char* name : {"SR", "CR"}) {
    const json& ch = channel(artifact, name);
    for (std::size_t b = 0; b < ch["total_postfit_y"].size(); ++b) {
      out.push_back(ch[band]["hi"][b].get<double>() - ch["total_postfit_y"][b].get<double>());
    }
  }
  return out;
}

class PostfitBands : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("ws.json", kLinearWorkspace);
    const auto exported =
        run_tarvelin({"export", "histfactory", "-i", path("ws.json"), "--out-dir", path("xml")});
    ASSERT_EQ(exported.exit_code, 0) << exported.err;
    const auto fitted = run_tarvelin({"fit", "-i", path("ws.json"), "-o", path("fit.json")});
    ASSERT_EQ(fitted.exit_code, 0) << fitted.err;
  }
  std::string path(const std::string& rel) const { return dir_.path(rel).string(); }
  json distributions(std::vector<std::string> more) const {
    std::vector<std::string> args = {"viz", "distributions", "-i", path("ws.json"), "--histfactory-xml",
                                     path("xml/combination.xml")};
    args.insert(args.end(), more.begin(), more.end());
    const auto r = run_tarvelin(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return json::parse(r.out);
  }
  ScratchDir dir_{"qx_bands"};
};

TEST_F(PostfitBands, FromTheFitCovarianceInReportAndViz) {
  const json fit_doc = json::parse(slurp(path("fit.json")));
  const BandFit fit = read_fit(fit_doc);
  ASSERT_EQ(fit.cov.size(), fit.names.size() * fit.names.size());
  json no_cov = fit_doc;
  no_cov.erase("covariance");
  dir_.write("no_cov.json", no_cov.dump());

  const auto rows = linear_jacobian(fit);
  const auto all = [](const std::string&) { return true; };
  const auto stat = [](const std::string& name) { return name.starts_with("staterror_"); };
  std::vector<double> full, mc_stat, uncorrelated;
  for (const auto& row : rows) {
    full.push_back(band_width(row, fit, false, all));
    mc_stat.push_back(band_width(row, fit, false, stat));
    uncorrelated.push_back(band_width(row, fit, true, all));
  }
  // The correlations matter here: k and lumi are strongly anticorrelated.
  EXPECT_LT(full[3], 0.8 * uncorrelated[3]);

  ASSERT_EQ(run_tarvelin({"report", "-i", path("ws.json"), "--histfactory-xml", path("xml/combination.xml"),
                          "--out-dir", path("rep"), "--fit", path("fit.json"), "--skip-uncertainty"})
                .exit_code,
            0);
  const json from_report = json::parse(slurp(path("rep/distributions.json")));
  const json from_viz = distributions({"--fit", path("fit.json")});
  const json without_cov = distributions({"--fit", path("no_cov.json")});
  struct Case {
    const char* what;
    const json& artifact;
    const char* source;
    const char* band;
    const std::vector<double>& want;
  };
  const Case cases[] = {
      {"report", from_report, "fit_covariance", "mc_band_postfit", full},
      {"report stat", from_report, "fit_covariance", "mc_band_postfit_stat", mc_stat},
      {"viz", from_viz, "fit_covariance", "mc_band_postfit", full},
      {"viz stat", from_viz, "fit_covariance", "mc_band_postfit_stat", mc_stat},
      {"viz without covariance", without_cov, "fit_uncertainties_uncorrelated", "mc_band_postfit", uncorrelated},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.artifact["postfit_band_source"], c.source) << c.what;
    const std::vector<double> got = half_widths(c.artifact, c.band);
    ASSERT_EQ(got.size(), c.want.size()) << c.what;
    for (std::size_t b = 0; b < got.size(); ++b) EXPECT_NEAR(got[b], c.want[b], 1e-9 * c.want[b] + 1e-12) << c.what << b;
  }
  // The ratio band is the same band over the total.
  const json& sr = channel(from_viz, "SR");
  EXPECT_NEAR(sr["ratio_band"]["hi"][1].get<double>(),
              1.0 + full[1] / sr["total_postfit_y"][1].get<double>(), 1e-12);

  // Without a fit the band is made of the prefit constraint widths, and says so.
  const json prefit = distributions({});
  EXPECT_EQ(prefit["postfit_band_source"], "prefit_constraint_widths");
  EXPECT_EQ(prefit["channels"][0]["mc_band_postfit"], prefit["channels"][0]["mc_band_prefit"]);
}

// The MC-statistical band takes the parameters of staterror modifiers by
// their kind: the same workspace with its staterror named "mc_SR" (a name
// the naming rule does not know) draws the same band.
TEST_F(PostfitBands, StatBandFollowsTheStatErrorKindWhateverItsName) {
  std::string renamed = kLinearWorkspace;
  renamed.replace(renamed.find("staterror_SR"), 12, "mc_SR");
  dir_.write("renamed.json", renamed);
  ASSERT_EQ(run_tarvelin({"fit", "-i", path("renamed.json"), "-o", path("renamed_fit.json")}).exit_code, 0);
  const json original = distributions({"--fit", path("fit.json")});
  const auto r = run_tarvelin({"viz", "distributions", "-i", path("renamed.json"), "--histfactory-xml",
                               path("xml/combination.xml"), "--fit", path("renamed_fit.json")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::vector<double> want = half_widths(original, "mc_band_postfit_stat");
  const std::vector<double> got = half_widths(json::parse(r.out), "mc_band_postfit_stat");
  ASSERT_EQ(got.size(), want.size());
  EXPECT_GT(want[1], 0.0);
  for (std::size_t b = 0; b < got.size(); ++b) EXPECT_NEAR(got[b], want[b], 1e-9 * want[b] + 1e-12) << b;
}

TEST(PostfitBandsReference, Ws21MatchesPyhf) {
  const fs::path ws = fs::path(TARVELIN_REFERENCE_DIR) / "pyhf-synthetic/ws_21_6x15x5.json";
  if (!fs::exists(ws)) FAIL() << "reference absent: " << ws;
  const ScratchDir dir("qx_bands21");
  const auto p = [&](const std::string& rel) { return dir.path(rel).string(); };
  ASSERT_EQ(run_tarvelin({"export", "histfactory", "-i", ws.string(), "--out-dir", p("xml")}).exit_code, 0);
  ASSERT_EQ(run_tarvelin({"--interp-defaults", "pyhf", "fit", "-i", ws.string(), "-o", p("fit.json")}).exit_code, 0);
  const auto r = run_tarvelin({"--interp-defaults", "pyhf", "viz", "distributions", "-i", ws.string(),
                               "--histfactory-xml", p("xml/combination.xml"), "--fit", p("fit.json")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const json artifact = json::parse(r.out);
  EXPECT_EQ(artifact["postfit_band_source"], "fit_covariance");
  for (const auto& ch : artifact["channels"]) {
    if (ch["channel_name"] != "ch002") continue;
    const double width = ch["mc_band_postfit"]["hi"][1].get<double>() - ch["total_postfit_y"][1].get<double>();
    EXPECT_NEAR(width, 5.99, 0.01 * 5.99);  // pyhf 0.7.6: J C J^T of its fit, 1%
    return;
  }
  FAIL() << "no channel ch002";
}

}  // namespace
