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
      {"rep_all/pulls.json", nullptr},
      {"rep_all/corr.json", nullptr},
      {"rep_cr/pulls.json", control},
      {"rep_blind/corr.json", control},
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
  // The parameters of a fit that saw the blinded channel show its counts
  // through every parameter it shares with the others.
  for (const char* kind : {"pulls", "corr", "ranking"}) {
    ok({"viz", kind, "-i", kBackgroundOnly, "--fit", "fit_all.json", "-o", std::string(kind) + "_all.json"});
  }
  without_fit_regions("rep_cr/pulls.json", "pulls_old.json");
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
    std::string draws = "draws it post-fit from a fit";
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
      // The gammas name the model's channels under bin_parameters.
      {"gammas", "gammas_all.json", true, "by the plot configuration plot.yaml", every,
       "then `tarvelin viz gammas --fit fit.json`"},
      {"gammas", "gammas_old.json", true, "by the plot configuration plot.yaml", unsaid,
       "then `tarvelin viz gammas --fit fit.json`"},
      {"pulls", "pulls_all.json", true, "by the plot configuration plot.yaml", every,
       "then `tarvelin viz pulls --fit fit.json`", "control_region", "draws the parameters of a fit"},
      {"pulls", "pulls_old.json", true, "by the plot configuration plot.yaml", unsaid,
       "then `tarvelin viz pulls --fit fit.json`", "control_region", "draws the parameters of a fit"},
      {"corr", "corr_all.json", true, "by the plot configuration plot.yaml", every,
       "then `tarvelin viz corr --fit fit.json`", "control_region", "draws the parameters of a fit"},
      {"ranking", "ranking_all.json", true, "by the plot configuration plot.yaml", every,
       "then `tarvelin viz ranking --fit fit.json`", "control_region", "draws the parameters of a fit"},
  };
  for (const auto& row : rows) {
    for (const char* ext : {".png", ".svg"}) {
      const std::string out = "out" + std::string(ext);
      const auto r = render(row.kind, row.input, out, row.config);
      EXPECT_EQ(r.exit_code, 1) << row.input;
      for (const std::string& part :
           {"channel 'signal_region' is blinded " + row.blinded_by, "the " + row.kind + " artifact " + row.input,
            row.draws + " that may have seen its data (" + row.fit_says + ")",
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

// The plot configuration's channel and sample names are held against what
// the artifact names, for every kind: a misspelt or unknown channel to
// blind is refused wherever the artifact names channels (the artifacts of
// parameters through their bin_parameters), a misspelt sample wherever it
// names samples (distributions, yields, pie), never drawn past; a kind that
// draws nothing of a channel or sample draws those settings as nothing to
// apply.
TEST_F(VizRenderBlinding, TheConfigurationsNamesAreCheckedForEveryKind) {
  ok({"viz", "pulls", "-i", kBackgroundOnly, "--fit", "fit_all.json", "-o", "pulls_all.json"});
  ok({"viz", "corr", "-i", kBackgroundOnly, "--fit", "fit_all.json", "-o", "corr_all.json"});
  ok({"viz", "ranking", "-i", kBackgroundOnly, "--fit", "fit_all.json", "-o", "ranking_all.json"});
  ok({"viz", "separation", "-i", kBackgroundOnly, "-o", "separation.json"});
  wd_.write("typo.yaml", "channels: {signal_regoin: {blinded: true}}\n");
  wd_.write("unknown.yaml", "channels: {SR_blind: {blinded: true}}\n");
  wd_.write("sample_typo.yaml", "sample_colors: {ttbarr: '#000000'}\n");
  wd_.write("samples.yaml", "sample_colors: {ttbar: '#000000', wjets: '#123456', signal: '#ABCDEF'}\n");
  const std::string examples = std::string(TARVELIN_SOURCE_DIR) + "/examples/artifacts/";
  const struct {
    std::string kind;
    std::string input;
    bool names_channels;
    bool names_samples;
  } rows[] = {
      {"distributions", "dist_pre.json", true, true},
      {"yields", "rep_all/yields.json", true, true},
      {"pie", "pie_pre.json", true, true},
      {"gammas", "gammas_all.json", true, false},
      {"gammas", "gammas_cr.json", true, false},
      {"pulls", "pulls_all.json", true, false},
      {"corr", "corr_all.json", true, false},
      {"ranking", "ranking_all.json", true, false},
      {"separation", "separation.json", true, false},
      {"cls", examples + "cls.json", false, false},
      {"profile", examples + "profile.json", false, false},
      {"summary", examples + "summary.json", false, false},
  };
  for (const auto& row : rows) {
    // The samples' colours, every name known, are drawn by every kind.
    const auto known = run_tarvelin(
        {"viz", "render", "--kind", row.kind, "-i", row.input, "-o", "out.svg", "--config", "samples.yaml"});
    EXPECT_EQ(known.exit_code, 0) << row.kind << ": " << known.err;
    fs::remove("out.svg");
    // A misspelt sample is refused wherever the artifact names samples.
    const auto typo = run_tarvelin(
        {"viz", "render", "--kind", row.kind, "-i", row.input, "-o", "out.svg", "--config", "sample_typo.yaml"});
    if (row.names_samples) {
      EXPECT_EQ(typo.exit_code, 1) << row.kind;
      EXPECT_NE(typo.err.find("plot configuration sample_typo.yaml names what is not drawn"), std::string::npos)
          << row.kind << ": " << typo.err;
      EXPECT_NE(typo.err.find("sample_colors.ttbarr: unknown sample `ttbarr` (did you mean `ttbar`?)"),
                std::string::npos)
          << row.kind << ": " << typo.err;
      EXPECT_FALSE(fs::exists("out.svg")) << row.kind;
    } else {
      EXPECT_EQ(typo.exit_code, 0) << row.kind << ": " << typo.err;
      fs::remove("out.svg");
    }
    for (const auto& [config, err] :
         {std::pair<std::string, std::string>{"typo.yaml",
                                              "channels.signal_regoin: unknown channel `signal_regoin` "
                                              "(did you mean `signal_region`?)"},
          std::pair<std::string, std::string>{"unknown.yaml", "channels.SR_blind: unknown channel `SR_blind`"}}) {
      const auto r =
          run_tarvelin({"viz", "render", "--kind", row.kind, "-i", row.input, "-o", "out.svg", "--config", config});
      if (!row.names_channels) {
        EXPECT_EQ(r.exit_code, 0) << row.kind << " " << config << ": " << r.err;
        fs::remove("out.svg");
        continue;
      }
      EXPECT_EQ(r.exit_code, 1) << row.kind << " " << row.input << " " << config;
      EXPECT_NE(r.err.find("plot configuration " + config + " names what is not drawn"), std::string::npos)
          << row.kind << ": " << r.err;
      EXPECT_NE(r.err.find(err), std::string::npos) << row.kind << ": " << r.err;
      EXPECT_FALSE(fs::exists("out.svg")) << row.kind;
    }
  }
}

// A channel the configuration blinds keeps its per-bin parameters (its
// staterror and shapesys gammas, fitted to its counts) out of the pulls,
// corr and ranking plots, and a warning names them; an artifact that does
// not say which parameters are whose is refused.
TEST_F(VizRenderBlinding, ABlindedChannelsBinParametersAreLeftOutOfTheParameterPlots) {
  ok({"viz", "pulls", "-i", kBackgroundOnly, "--fit", "fit_cr.json", "-o", "pulls.json"});
  ok({"viz", "corr", "-i", kBackgroundOnly, "--fit", "fit_cr.json", "-o", "corr.json"});
  ok({"viz", "ranking", "-i", kBackgroundOnly, "--fit", "fit_cr.json", "-o", "ranking.json"});
  const json bins = json::parse(slurp("pulls.json"))["bin_parameters"];
  EXPECT_EQ(bins["signal_region"], json({"staterror_signal_region[0]", "staterror_signal_region[1]",
                                         "staterror_signal_region[2]", "staterror_signal_region[3]", "wjets_shape[0]",
                                         "wjets_shape[1]", "wjets_shape[2]", "wjets_shape[3]"}));
  EXPECT_EQ(bins["control_region"], json({"ttbar_cr_norm[0]", "ttbar_cr_norm[1]"}));
  for (const char* kind : {"pulls", "corr", "ranking"}) {
    const std::string input = std::string(kind) + ".json";
    ASSERT_EQ(render(kind, input, "open.svg", false).exit_code, 0) << kind;
    const std::string open = slurp("open.svg");
    EXPECT_NE(open.find("staterror_signal_region"), std::string::npos) << kind;
    const auto r = render(kind, input, "blind.svg");
    ASSERT_EQ(r.exit_code, 0) << kind << ": " << r.err;
    EXPECT_NE(r.err.find("left out of the " + std::string(kind) +
                         " plot: the per-bin parameters of the blinded channel(s) signal_region: "
                         "staterror_signal_region[0], staterror_signal_region[1]"),
              std::string::npos)
        << r.err;
    const std::string blind = slurp("blind.svg");
    for (const char* hidden : {"staterror_signal_region", "wjets_shape"}) {
      EXPECT_EQ(blind.find(hidden), std::string::npos) << kind << ": " << hidden;
    }
    EXPECT_NE(blind.find("ttbar_xsec"), std::string::npos) << kind;

    json doc = json::parse(slurp(input));
    doc.erase("bin_parameters");
    wd_.write("old.json", doc.dump());
    const auto old = render(kind, "old.json", "old.svg");
    EXPECT_EQ(old.exit_code, 1) << kind;
    EXPECT_NE(old.err.find("channel 'signal_region' is blinded by the plot configuration plot.yaml, but the " +
                           std::string(kind) +
                           " artifact old.json does not say which of its parameters act on that channel's bins"),
              std::string::npos)
        << old.err;
    EXPECT_FALSE(fs::exists("old.svg")) << kind;
  }
}

// The parameters of a fit that left the blinded channel out do not depend
// on its counts: the ranking's refits see the fit's channels alone (a refit
// of every channel would move the POI by the blinded counts), and the
// pulls, corr and ranking pictures drawn with the blinding configuration
// are the same, byte for byte, when those counts are doubled. The example
// with mu free and a control region that measures it (more signal there,
// no free normalisation of ttbar per bin).
TEST_F(VizRenderBlinding, TheParameterPlotsOfAFitWithoutTheBlindedChannelDoNotDependOnItsCounts) {
  json measured = json::parse(slurp(kBlindingExamplePath.string()));
  for (auto& channel : measured["channels"]) {
    if (channel["name"] != "control_region") continue;
    for (auto& sample : channel["samples"]) {
      if (sample["name"] == "signal") sample["data"] = {20.0, 10.0};
      auto& modifiers = sample["modifiers"];
      for (std::size_t k = modifiers.size(); k-- > 0;) {
        if (modifiers[k]["type"] == "shapefactor") modifiers.erase(k);
      }
    }
  }
  json doubled = measured;
  for (auto& obs : doubled["observations"]) {
    if (obs["name"] != "signal_region") continue;
    for (auto& v : obs["data"]) v = 2.0 * v.get<double>();
  }
  wd_.write("measured.json", measured.dump());
  wd_.write("doubled.json", doubled.dump());
  const struct {
    std::string workspace, fit, stem;
  } inputs[] = {{"measured.json", "fit_m.json", "a"}, {"doubled.json", "fit_d.json", "b"}};
  for (const auto& in : inputs) ok({"fit", "-i", in.workspace, "--fit-regions", "control_region", "-o", in.fit});
  for (const char* kind : {"pulls", "corr", "ranking"}) {
    for (const auto& in : inputs) {
      const std::string artifact = in.stem + "_" + kind + ".json";
      ok({"viz", kind, "-i", in.workspace, "--fit", in.fit, "-o", artifact});
      EXPECT_EQ(json::parse(slurp(artifact))["fit_regions"], json::array({"control_region"})) << artifact;
      const auto r = render(kind, artifact, in.stem + "_" + kind + ".svg");
      ASSERT_EQ(r.exit_code, 0) << artifact << ": " << r.err;
    }
    EXPECT_EQ(slurp(std::string("a_") + kind + ".svg"), slurp(std::string("b_") + kind + ".svg")) << kind;
  }
  // The ranking holds no time stamp: the documents are the same too.
  EXPECT_EQ(slurp("a_ranking.json"), slurp("b_ranking.json"));
}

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
