// `viz render` never draws a blinded channel from a fit that saw its data,
// through the built program on the bundled two-channel example
// (signal_region blinded by a plot configuration, control_region left; mu
// fixed at 0, so that a fit of control_region alone is the background-only
// fit a blinded channel is drawn from):
// - the artifacts drawn from a fit (distributions, yields, pie, gammas) record the
//   channels that fit saw, under fit_regions;
// - one drawn from a fit of every channel, or that does not say which
//   channels its fit saw (written before the key was), is refused for
//   every kind, naming the channel, the artifact and the fit to make, and
//   nothing is written;
// - one from a fit of control_region alone, and a pre-fit one, are drawn,
//   the blinded channel's data hidden.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../run_binary.hpp"
#include "../work_dir.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qx::cli::testing::run_tarvelin;
using qx::cli::testing::slurp;
using qx::cli::testing::WorkDir;

const fs::path kBlindingExamplePath = fs::path(TARVELIN_SOURCE_DIR) / "examples/two_channel_workspace.json";
// The example with mu fixed at 0.
const std::string kBackgroundOnly = "bonly.json";

json background_only() {
  json ws = json::parse(slurp(kBlindingExamplePath.string()));
  for (auto& p : ws["measurements"][0]["config"]["parameters"]) {
    if (p["name"] == "mu") p.update({{"fixed", true}, {"inits", {0.0}}});
  }
  return ws;
}

class VizRenderBlinding : public ::testing::Test {
 protected:
  void SetUp() override {
    wd_.write(kBackgroundOnly, background_only().dump());
    ASSERT_EQ(run_tarvelin({"export", "histfactory", "-i", kBackgroundOnly, "--out-dir", "hf"}).exit_code, 0);
    wd_.write("plot.yaml", "channels: {signal_region: {blinded: true}}\n");
    ok({"fit", "-i", kBackgroundOnly, "-o", "fit_all.json"});
    ok({"fit", "-i", kBackgroundOnly, "--fit-regions", "control_region", "-o", "fit_cr.json"});
    for (const char* fit : {"all", "cr"}) {
      const std::string doc = std::string("fit_") + fit + ".json";
      ok({"viz", "distributions", "-i", kBackgroundOnly, "--histfactory-xml", "hf/combination.xml", "--fit", doc, "-o",
          std::string("dist_") + fit + ".json"});
      ok({"viz", "pie", "-i", kBackgroundOnly, "--fit", doc, "-o", std::string("pie_") + fit + ".json"});
      ok({"viz", "gammas", "-i", kBackgroundOnly, "--fit", doc, "-o", std::string("gammas_") + fit + ".json"});
    }
    ok({"viz", "distributions", "-i", kBackgroundOnly, "--histfactory-xml", "hf/combination.xml", "-o",
        "dist_pre.json"});
    ok({"viz", "pie", "-i", kBackgroundOnly, "-o", "pie_pre.json"});
    // The yields of a report of every channel, and of a blinded report from
    // the control region's fit.
    ok({"report", "-i", kBackgroundOnly, "--histfactory-xml", "hf/combination.xml", "--fit", "fit_all.json",
        "--out-dir", "rep_all", "--skip-uncertainty"});
    ok({"report", "-i", kBackgroundOnly, "--histfactory-xml", "hf/combination.xml", "--fit", "fit_cr.json", "--out-dir",
        "rep_cr", "--skip-uncertainty", "--blind-regions", "signal_region"});
  }
  static void ok(const std::vector<std::string>& args) {
    const auto r = run_tarvelin(args);
    ASSERT_EQ(r.exit_code, 0) << args[0] << " " << args[1] << ": " << r.err;
  }
  // The artifact at `from` without its fit_regions, as written before the
  // key was.
  void without_fit_regions(const std::string& from, const std::string& to) const {
    json doc = json::parse(slurp(from));
    ASSERT_TRUE(doc.contains("fit_regions")) << from;
    doc.erase("fit_regions");
    wd_.write(to, doc.dump());
  }
  static qx::cli::testing::RunResult render(const std::string& kind, const std::string& input,
                                            const std::string& output, bool config = true) {
    std::vector<std::string> args = {"viz", "render", "--kind", kind, "-i", input, "-o", output};
    if (config) args.insert(args.end(), {"--config", "plot.yaml"});
    return run_tarvelin(args);
  }

  WorkDir wd_;
};

TEST_F(VizRenderBlinding, TheArtifactsRecordTheChannelsTheirFitSaw) {
  ok({"fit", "-i", kBackgroundOnly, "--validation-regions", "signal_region", "-o", "fit_val.json"});
  ok({"viz", "distributions", "-i", kBackgroundOnly, "--histfactory-xml", "hf/combination.xml", "--fit", "fit_val.json",
      "-o", "dist_val.json"});
  ok({"report", "-i", kBackgroundOnly, "--histfactory-xml", "hf/combination.xml", "--out-dir", "rep_own",
      "--skip-uncertainty"});
  ok({"report", "-i", kBackgroundOnly, "--histfactory-xml", "hf/combination.xml", "--out-dir", "rep_blind",
      "--skip-uncertainty", "--blind-regions", "signal_region"});
  const json control = json::array({"control_region"});
  const struct {
    std::string file;
    json fit_regions;  // discarded: no key
  } rows[] = {
      {"dist_all.json", nullptr},
      {"dist_cr.json", control},
      {"dist_val.json", control},
      {"dist_pre.json", json::value_t::discarded},
      {"pie_all.json", nullptr},
      {"pie_cr.json", control},
      {"pie_pre.json", json::value_t::discarded},
      {"gammas_all.json", nullptr},
      {"gammas_cr.json", control},
      {"rep_all/distributions.json", nullptr},
      {"rep_all/yields.json", nullptr},
      {"rep_cr/distributions.json", control},
      {"rep_cr/yields.json", control},
      {"rep_own/yields.json", nullptr},
      {"rep_blind/distributions.json", control},
      {"rep_blind/yields.json", control},
  };
  for (const auto& row : rows) {
    const json doc = json::parse(slurp(row.file));
    if (row.fit_regions.is_discarded()) {
      EXPECT_FALSE(doc.contains("fit_regions")) << row.file;
    } else {
      EXPECT_EQ(doc.value("fit_regions", json("absent")), row.fit_regions) << row.file;
    }
  }
}

TEST_F(VizRenderBlinding, ABlindedChannelFromAFitThatMaySeeItIsRefusedForEveryKind) {
  without_fit_regions("dist_cr.json", "dist_old.json");
  without_fit_regions("rep_cr/yields.json", "yields_old.json");
  without_fit_regions("pie_cr.json", "pie_old.json");
  without_fit_regions("gammas_cr.json", "gammas_old.json");
  const std::string every = "its fit_regions: null, every channel";
  const std::string unsaid = "no fit_regions: it does not say which channels its fit saw";
  const struct {
    std::string kind;
    std::string input;
    bool config;
    std::string blinded_by;
    std::string fit_says;
    std::string remade;
    std::string others = "control_region";  // the remedy's --fit-regions
  } rows[] = {
      {"distributions", "dist_all.json", true, "by the plot configuration plot.yaml", every,
       "then `tarvelin viz distributions --fit fit.json`"},
      {"distributions", "dist_old.json", true, "by the plot configuration plot.yaml", unsaid,
       "then `tarvelin viz distributions --fit fit.json`"},
      {"yields", "rep_all/yields.json", true, "by the plot configuration plot.yaml", every,
       "then `tarvelin report --fit fit.json"},
      // The report's own mark of its blinded channel, without a configuration.
      {"yields", "yields_old.json", false, "in the artifact", unsaid, "then `tarvelin report --fit fit.json"},
      {"pie", "pie_all.json", true, "by the plot configuration plot.yaml", every,
       "then `tarvelin viz pie --fit fit.json`"},
      {"pie", "pie_old.json", true, "by the plot configuration plot.yaml", unsaid,
       "then `tarvelin viz pie --fit fit.json`"},
      // The gammas name no channel without gammas: the remedy cannot list
      // the others.
      {"gammas", "gammas_all.json", true, "by the plot configuration plot.yaml", every,
       "then `tarvelin viz gammas --fit fit.json`", "<the channels not blinded>"},
      {"gammas", "gammas_old.json", true, "by the plot configuration plot.yaml", unsaid,
       "then `tarvelin viz gammas --fit fit.json`", "<the channels not blinded>"},
  };
  for (const auto& row : rows) {
    for (const char* ext : {".png", ".svg"}) {
      const std::string out = "out" + std::string(ext);
      const auto r = render(row.kind, row.input, out, row.config);
      EXPECT_EQ(r.exit_code, 1) << row.input;
      for (const std::string& part :
           {"channel 'signal_region' is blinded " + row.blinded_by, "the " + row.kind + " artifact " + row.input,
            "post-fit from a fit that may have seen its data (" + row.fit_says + ")",
            "`tarvelin fit -i <workspace> --fit-regions " + row.others + " -o fit.json`", row.remade}) {
        EXPECT_NE(r.err.find(part), std::string::npos) << row.input << ": " << part << "\n" << r.err;
      }
      EXPECT_FALSE(fs::exists(out)) << row.input;
    }
  }
}

TEST_F(VizRenderBlinding, AFitThatLeftTheChannelOutAndAPrefitArtifactAreDrawnWithoutItsData) {
  const struct {
    std::string kind;
    std::string input;
    bool postfit;
  } rows[] = {
      {"distributions", "dist_cr.json", true},
      {"distributions", "dist_pre.json", false},
      {"distributions", "rep_cr/distributions.json", true},
      {"yields", "rep_cr/yields.json", true},
      {"pie", "pie_cr.json", true},
      {"pie", "pie_pre.json", false},
      {"gammas", "gammas_cr.json", true},
  };
  for (const auto& row : rows) {
    const auto r = render(row.kind, row.input, "plot.svg");
    ASSERT_EQ(r.exit_code, 0) << row.input << ": " << r.err;
    ASSERT_EQ(render(row.kind, row.input, "plot.png").exit_code, 0) << row.input;
    EXPECT_GT(fs::file_size("plot.png"), 0u) << row.input;
    if (row.kind != "distributions") continue;
    const std::string svg = slurp("plot.svg");
    EXPECT_NE(svg.find(">BLINDED<"), std::string::npos) << row.input;
    EXPECT_EQ(svg.find(">Post-fit") != std::string::npos, row.postfit) << row.input;
  }
  // The control region's fit moved the signal region's stack: it is drawn
  // post-fit, from counts the fit never saw.
  const json dist = json::parse(slurp("dist_cr.json"));
  bool moved = false;
  for (const auto& channel : dist["channels"]) {
    if (channel["channel_name"] != "signal_region") continue;
    for (const auto& s : channel["samples"]) moved = moved || s["prefit_y"] != s["postfit_y"];
  }
  EXPECT_TRUE(moved);
}

TEST_F(VizRenderBlinding, AFitRegionsListThatCannotBeIsRefused) {
  const struct {
    json value;
    std::string err;
  } rows[] = {
      {json::array(), "fit_regions is an empty list: a fit sees at least one channel"},
      {json::array({"control_region", "control_region"}), "fit_regions names the channel `control_region` twice"},
      {json::array({""}), "fit_regions names an empty channel"},
      {"control_region", "invalid type"},
      {json::array({1}), "invalid type"},
  };
  for (const auto& row : rows) {
    json doc = json::parse(slurp("dist_cr.json"));
    doc["fit_regions"] = row.value;
    wd_.write("bad.json", doc.dump());
    const auto r = render("distributions", "bad.json", "bad.svg", false);
    EXPECT_EQ(r.exit_code, 1) << row.value.dump();
    EXPECT_NE(r.err.find(row.err), std::string::npos) << row.value.dump() << ": " << r.err;
    EXPECT_FALSE(fs::exists("bad.svg"));
  }
}

}  // namespace

// The module behind --use-python draws without a plot configuration: one
// given is refused rather than dropped with the channels it blinds, and the
// artifact's own blinded channel from a fit that may have seen it is
// refused before the module runs.
TEST_F(VizRenderBlinding, ThePythonRouteRefusesWhatItWouldNotBlind) {
  without_fit_regions("rep_cr/yields.json", "yields_old.json");
  const struct {
    std::string kind;
    std::string input;
    bool config;
    std::string err;
  } rows[] = {
      {"distributions", "dist_pre.json", true, "--config plot.yaml is not applied by --use-python"},
      {"yields", "yields_old.json", false, "channel 'signal_region' is blinded in the artifact"},
  };
  for (const auto& row : rows) {
    std::vector<std::string> args = {"viz",    "render", "--use-python", "--python", "/bin/false", "--kind",
                                     row.kind, "-i",     row.input,      "-o",       "out.svg"};
    if (row.config) args.insert(args.end(), {"--config", "plot.yaml"});
    const auto r = run_tarvelin(args);
    EXPECT_EQ(r.exit_code, 1) << row.input;
    EXPECT_NE(r.err.find(row.err), std::string::npos) << row.input << ": " << r.err;
    EXPECT_FALSE(fs::exists("out.svg")) << row.input;
  }
}

// A fit_regions list naming a channel the artifact lacks (another case, a
// channel of another model) says nothing of the blinded one: it is taken as
// seen.
TEST_F(VizRenderBlinding, AFitRegionsListNamingAnotherChannelIsNotTrusted) {
  const struct {
    std::string kind;
    std::string input;
    json fit_regions;
  } rows[] = {
      {"distributions", "dist_all.json", json::array({"Signal_Region"})},
      {"distributions", "dist_all.json", json::array({"control_region", "sr"})},
      {"yields", "rep_all/yields.json", json::array({"control_region", "SIGNAL_REGION"})},
      {"pie", "pie_all.json", json::array({"control_regions"})},
  };
  for (const auto& row : rows) {
    json doc = json::parse(slurp(row.input));
    doc["fit_regions"] = row.fit_regions;
    wd_.write("edited.json", doc.dump());
    const auto r = render(row.kind, "edited.json", "out.svg");
    EXPECT_EQ(r.exit_code, 1) << row.fit_regions.dump();
    EXPECT_NE(r.err.find("channel 'signal_region' is blinded by the plot configuration"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("no channel of the artifact"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists("out.svg"));
  }
}
