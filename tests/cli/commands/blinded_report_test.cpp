// Blinding through the built program on the bundled two-channel example:
// signal_region blinded, control_region left, where a free normalisation of
// ttbar per bin makes mu degenerate with it, so that the channel left does
// not determine mu.
// - on every route (report with and without --fit, a plot configuration
//   that blinds, run) doubling the blinded counts changes no byte of the
//   report or its pictures, every number is finite and of the data's size,
//   and the pages and documents say that mu is held at 0;
// - a fit that saw the blinded channel, or leaves mu to channels that do
//   not determine it, is refused, and nothing is written;
// - mu floats where the channel left determines it, and the decision and
//   the post-fit signal do not depend on mu's unit;
// - the uncertainty breakdown keeps what its fit held.
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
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

const fs::path kBlindedExample = fs::path(TARVELIN_SOURCE_DIR) / "examples/two_channel_workspace.json";

json example() { return json::parse(slurp(kBlindedExample.string())); }

json with_signal_region_doubled(json ws) {
  for (auto& obs : ws["observations"]) {
    if (obs["name"] != "signal_region") continue;
    for (auto& v : obs["data"]) v = 2.0 * v.get<double>();
  }
  return ws;
}

json& measurement_parameter(json& ws, const std::string& name) {
  for (auto& p : ws["measurements"][0]["config"]["parameters"]) {
    if (p["name"] == name) return p;
  }
  ws["measurements"][0]["config"]["parameters"].push_back({{"name", name}});
  return ws["measurements"][0]["config"]["parameters"].back();
}

// Every file of a directory by name.
std::map<std::string, std::string> files_of(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out[e.path().filename().string()] = slurp(e.path().string());
  return out;
}

// Every number of a document, with where it is.
void numbers_of(const json& v, const std::string& at, std::vector<std::pair<std::string, const json*>>& out) {
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) numbers_of(it.value(), at + "." + it.key(), out);
  } else if (v.is_array()) {
    for (std::size_t i = 0; i < v.size(); ++i) numbers_of(v[i], at + "[" + std::to_string(i) + "]", out);
  } else if (v.is_null() || v.is_number()) {
    out.emplace_back(at, &v);
  }
}

// Whether `at` is a hidden count of a blinded channel: its data and ratio,
// written as null.
bool hidden_count(const json& doc, const std::string& name, const std::string& at) {
  if (!doc.contains("channels")) return false;
  for (std::size_t k = 0; k < doc["channels"].size(); ++k) {
    if (!doc["channels"][k].value("data_is_blinded", false)) continue;
    const std::string prefix = name + ".channels[" + std::to_string(k) + "].";
    for (const char* key :
         {"data", "data_y", "data_yerr_lo", "data_yerr_hi", "ratio_y", "ratio_yerr_lo", "ratio_yerr_hi"}) {
      if (at == prefix + key || at.starts_with(prefix + key + "[")) return true;
    }
  }
  return false;
}

// No number of the report's documents is missing (null stands for a
// non-finite one; a blinded channel's hidden counts are null, never a
// number) or far beyond the data's size (every count is below 250): an
// undetermined mu gives uncertainties and bands of 1e5 to 1e7.
void expect_finite_and_of_the_datas_size(const fs::path& dir, const std::string& route) {
  for (const char* name : {"fit.json", "distributions.json", "yields.json", "pulls.json", "corr.json",
                           "uncertainty.json"}) {
    if (!fs::exists(dir / name)) continue;
    std::vector<std::pair<std::string, const json*>> numbers;
    const json doc = json::parse(slurp((dir / name).string()));
    numbers_of(doc, name, numbers);
    for (const auto& [at, v] : numbers) {
      if (at.find("poi_held_at") != std::string::npos || at.find("created_unix_ms") != std::string::npos) continue;
      if (hidden_count(doc, name, at)) {
        EXPECT_TRUE(v->is_null()) << route << ": " << at << " is a hidden count";
        continue;
      }
      ASSERT_TRUE(v->is_number()) << route << ": " << at << " is null";
      if (at.find(".n_") != std::string::npos) continue;  // evaluation counts
      EXPECT_LT(std::fabs(v->get<double>()), 1e3) << route << ": " << at;
    }
  }
}

// The numbers written as text on a picture (tick labels, values).
std::vector<double> numbers_drawn(const std::string& svg) {
  std::vector<double> out;
  static const std::regex number(">(-?[0-9]+(\\.[0-9]+)?)<");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), number); it != std::sregex_iterator(); ++it) {
    out.push_back(std::stod((*it)[1].str()));
  }
  return out;
}

class BlindedReport : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(run_tarvelin({"export", "histfactory", "-i", kBlindedExample.string(), "--out-dir", "hf"}).exit_code, 0);
    wd_.write("a.json", example().dump());
    wd_.write("b.json", with_signal_region_doubled(example()).dump());
    json bonly = example();
    measurement_parameter(bonly, "mu").update({{"fixed", true}, {"inits", {0.0}}});
    wd_.write("bonly.json", bonly.dump());
    wd_.write("plot.yaml", "channels: {signal_region: {blinded: true}}\n");
  }
  // `report` of a workspace with the export's bin edges and more options.
  static qx::cli::testing::RunResult report(const std::string& ws, const std::string& out,
                                            const std::vector<std::string>& more) {
    std::vector<std::string> args = {"report", "-i", ws, "--histfactory-xml", "hf/combination.xml", "--out-dir", out};
    args.insert(args.end(), more.begin(), more.end());
    return run_tarvelin(args);
  }
  static void fit(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"fit"};
    all.insert(all.end(), args.begin(), args.end());
    const auto r = run_tarvelin(all);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  WorkDir wd_;
};

// A run whose report blinds signal_region and whose fit step fits
// control_region alone (which does not determine mu).
std::string blinded_run_spec() {
  return "schema_version: trex_analysis_spec_v0\n"
         "analysis: {name: blinded, description: blinded report}\n"
         "inputs:\n"
         "  mode: workspace_json\n"
         "  workspace_json: {path: in/ws.json}\n"
         "execution:\n"
         "  determinism: {threads: 1}\n"
         "  import: {enabled: false, output_json: work/workspace.json}\n"
         "  fit: {enabled: true, output_json: work/fit.json, fit_regions: [control_region]}\n"
         "  profile_scan: {enabled: false, start: 0, stop: 2, points: 5, output_json: work/scan.json}\n"
         "  report: {enabled: true, out_dir: work/report, overwrite: false, include_covariance: false,\n"
         "           histfactory_xml: hf/combination.xml, skip_uncertainty: false, uncertainty_grouping: prefix_1,\n"
         "           render: {enabled: false}, blind_regions: [signal_region]}\n"
         "gates:\n"
         "  baseline_compare: {enabled: false, baseline_dir: baselines, require_same_host: false, max_slowdown: 1.5}\n";
}

TEST_F(BlindedReport, NothingTheBlindedCountsGiveReachesTheReportOnAnyRoute) {
  fit({"-i", "bonly.json", "--fit-regions", "control_region", "-o", "bonly_fit.json"});
  wd_.write("analysis.yaml", blinded_run_spec());
  struct Route {
    std::string name;
    std::vector<std::string> options;  // of `report`; none: the run
    bool own_fit;                      // the report writes fit.json
  };
  const std::vector<Route> routes = {
      {"own fit", {"--blind-regions", "signal_region"}, true},
      {"plot configuration", {"--config", "plot.yaml"}, true},
      {"background-only fit", {"--blind-regions", "signal_region", "--fit", "bonly_fit.json"}, false},
      {"run", {}, true},
  };
  for (const Route& route : routes) {
    std::map<std::string, std::string> first;
    for (const char* ws : {"a", "b"}) {
      const std::string out = route.name + "_" + ws;
      qx::cli::testing::RunResult r;
      if (route.options.empty()) {
        wd_.write("in/ws.json", slurp(std::string(ws) + ".json"));
        fs::remove_all("work");
        r = run_tarvelin({"run", "--config", "analysis.yaml"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // The run's own fit saw no blinded count, but leaves mu free.
        EXPECT_EQ(json::parse(r.out)["blinding"],
                  (json{{"outputs_with_blinded_data", json::array()}, {"regions", {"signal_region"}}}));
        EXPECT_NE(r.err.find("fit result work/fit.json leaves free what its channels (control_region) do not "
                             "determine: the POI 'mu'"),
                  std::string::npos)
            << r.err;
        fs::rename("work/report", out);
      } else {
        std::vector<std::string> options = route.options;
        options.push_back("--deterministic");
        r = report(std::string(ws) + ".json", out, options);
        ASSERT_EQ(r.exit_code, 0) << route.name << ": " << r.err;
      }
      EXPECT_EQ(r.err.find("the POI 'mu' is held at 0") != std::string::npos, route.own_fit) << r.err;
      for (const char* kind : {"distributions", "yields", "uncertainty"}) {
        const auto drawn = run_tarvelin({"viz", "render", "--kind", kind, "-i", out + "/" + kind + ".json", "-o",
                                         out + "/" + kind + ".svg"});
        ASSERT_EQ(drawn.exit_code, 0) << route.name << ": " << drawn.err;
      }
      const auto files = files_of(out);
      if (first.empty()) {
        first = files;
        continue;
      }
      EXPECT_EQ(files.size(), first.size()) << route.name;
      for (const auto& [name, text] : files) EXPECT_EQ(text, first[name]) << route.name << ": " << name;
    }

    const fs::path out = route.name + "_a";
    expect_finite_and_of_the_datas_size(out, route.name);
    const json dist = json::parse(slurp((out / "distributions.json").string()));
    const std::string reason = route.own_fit ? "the channels fitted (control_region) do not determine it: holding it "
                                               "at either end of its range [0, 10] raises twice the NLL by 0.00 and "
                                               "0.00, less than 1: they exclude no value of the range at 68% CL"
                                             : "held by the fit result bonly_fit.json";
    const json held = {{"name", "mu"}, {"reason", reason}, {"value", 0.0}};
    EXPECT_EQ(dist["poi_held"], held) << route.name;
    EXPECT_EQ(json::parse(slurp((out / "yields.json").string()))["poi_held"], held) << route.name;
    EXPECT_NE(slurp((out / "yields.tex").string()).find("% Postfit: the POI mu held at 0 (" + reason + ")\n"),
              std::string::npos)
        << route.name;
    const json breakdown = json::parse(slurp((out / "uncertainty.json").string()));
    EXPECT_EQ(breakdown["poi_held"], held) << route.name;
    EXPECT_EQ(breakdown["total"], 0.0) << route.name;
    EXPECT_TRUE(breakdown["groups"].empty()) << route.name;
    for (const auto& channel : dist["channels"]) {
      EXPECT_EQ(channel.contains("data_is_blinded"), channel["channel_name"] == "signal_region") << route.name;
    }
    EXPECT_EQ(fs::exists(out / "fit.json"), route.own_fit) << route.name;
    if (route.own_fit) {
      const json fitted = json::parse(slurp((out / "fit.json").string()));
      EXPECT_EQ(fitted["fit_regions"], json({"control_region"})) << route.name;
      EXPECT_EQ(fitted["blinding"]["left_out"], json({"signal_region"})) << route.name;
      EXPECT_EQ(fitted["blinding"]["held_parameters"], json({"mu"})) << route.name;
      EXPECT_EQ(fitted["blinding"]["poi_held_at"], 0.0) << route.name;
      EXPECT_EQ(fitted["bestfit"][0], 0.0) << route.name;
      EXPECT_EQ(fitted["uncertainties"][0], 0.0) << route.name;
    }
    // The pictures say what they show: the blinded panel draws no data,
    // its axis follows the background-only stack, and the breakdown says
    // there is none.
    const std::string svg = slurp((out / "distributions.svg").string());
    EXPECT_NE(svg.find(">BLINDED<"), std::string::npos) << route.name;
    EXPECT_NE(svg.find(">Post-fit, mu held at 0<"), std::string::npos) << route.name;
    for (const double v : numbers_drawn(svg)) EXPECT_LT(v, 400.0) << route.name;
    EXPECT_NE(slurp((out / "yields.svg").string()).find("Sample (post-fit, mu held at 0)"), std::string::npos);
    EXPECT_NE(slurp((out / "uncertainty.svg").string())
                  .find(">mu held at 0 by the fit: no uncertainty of it to break down<"),
              std::string::npos)
        << route.name;
  }
}

// A run whose report would make its own fit in place of the run's writes it
// nowhere near a file the run writes or reads: the run's fit result, or the
// input workspace when the report's folder is the workspace's, by any
// spelling. Each is refused by `validate` and by `run` before any step, and
// nothing is written.
TEST_F(BlindedReport, ARunsOwnFitIsNotReplacedByTheReportsFit) {
  const std::string own = "the report's fit.json (its own fit without the blinded channels) ";
  const struct {
    std::vector<std::pair<std::string, std::string>> edits;  // of blinded_run_spec()
    std::string workspace;                                   // the input workspace's path
    std::string err;
  } rows[] = {
      {{{"output_json: work/fit.json", "output_json: work/report/fit.json"}},
       "in/ws.json",
       "Error: the fit result 'work/report/fit.json' and " + own +
           "'work/report/fit.json' are the same file; the run would write one over the other\n"},
      {{{"output_json: work/fit.json", "output_json: work/x/../report/fit.json"},
        {"out_dir: work/report", "out_dir: work/./report"}},
       "in/ws.json",
       "Error: the fit result 'work/x/../report/fit.json' and " + own +
           "'work/./report/fit.json' are the same file; the run would write one over the other\n"},
      {{{"out_dir: work/report", "out_dir: in"}},
       "in/fit.json",
       "Error: " + own +
           "'in/fit.json' is the input workspace 'in/fit.json' that the run reads; writing there "
           "would replace it\n"},
      {{{"out_dir: work/report", "out_dir: q/../in"}},
       "in/fit.json",
       "Error: " + own +
           "'q/../in/fit.json' is the input workspace 'in/fit.json' that the run reads; writing "
           "there would replace it\n"},
  };
  for (const auto& row : rows) {
    std::string spec = blinded_run_spec();
    for (const auto& [from, to] : row.edits) spec.replace(spec.find(from), from.size(), to);
    spec.replace(spec.find("path: in/ws.json"), 16, "path: " + row.workspace);
    spec.replace(spec.find("overwrite: false"), 16, "overwrite: true");
    fs::remove_all("in");
    wd_.write("analysis.yaml", spec);
    wd_.write(row.workspace, example().dump());
    for (const char* command : {"validate", "run"}) {
      const auto r = run_tarvelin({command, "--config", "analysis.yaml"});
      EXPECT_EQ(r.exit_code, 1) << command << ": " << row.err;
      EXPECT_EQ(r.err, row.err) << command;
    }
    EXPECT_FALSE(fs::exists("work")) << row.err;
    EXPECT_FALSE(fs::exists("q")) << row.err;
    EXPECT_EQ(json::parse(slurp(row.workspace)), example()) << row.err;
  }
}

// A fit the report cannot draw from is refused before anything is written,
// naming what it saw or leaves undetermined and how to make one it can.
TEST_F(BlindedReport, AFitThatSawOrLeavesUndeterminedTheBlindedSideIsRefused) {
  fit({"-i", "a.json", "-o", "fit_all.json"});
  fit({"-i", "a.json", "--fit-regions", "control_region", "-o", "cr_fit.json"});
  fit({"-i", "a.json", "--validation-regions", "signal_region", "-o", "vr_fit.json"});
  // The report's own fit of every channel, whose document names no regions.
  ASSERT_EQ(report("a.json", "plain", {"--skip-uncertainty"}).exit_code, 0);
  // The remedy's fit of control_region would leave mu undetermined in turn:
  // it says to fix mu in a copy of the workspace.
  const std::string saw =
      " was fitted to the blinded channel(s) signal_region (it fitted control_region, "
      "signal_region: its fit_regions: null, every channel): a blinded report draws from a fit "
      "without them: leave out --fit and the report makes that fit itself (holding the POI "
      "where the channels left do not determine it), or give one made with `tarvelin fit -i "
      "a.json --fit-regions control_region -o fit.json` from a copy of the workspace whose "
      "measurement's parameters fix what those channels do not determine: the POI 'mu' "
      "(`\"fixed\": true, \"inits\": [0]`)\n";
  const std::string undetermined =
      " leaves free what its channels (control_region) do not determine: the POI 'mu' (holding it at either end of "
      "its range [0, 10] raises twice the NLL by 0.00 and 0.00, less than 1: they exclude no value of the range at "
      "68% CL): the blinded channels would be drawn from values no data measured; give a fit that holds them "
      "(`\"fixed\": true` in the workspace measurement's parameters, the POI at 0), or leave out --fit and the "
      "report's own fit holds them\n";
  struct Row {
    std::vector<std::string> options;
    std::string err;
  };
  const std::vector<Row> rows = {
      {{"--blind-regions", "signal_region", "--fit", "fit_all.json"}, "Error: fit result fit_all.json" + saw},
      {{"--blind-regions", "signal_region", "--fit", "plain/fit.json"}, "Error: fit result plain/fit.json" + saw},
      {{"--config", "plot.yaml", "--fit", "fit_all.json"}, "Error: fit result fit_all.json" + saw},
      {{"--blind-regions", "signal_region", "--fit", "cr_fit.json"}, "Error: fit result cr_fit.json" + undetermined},
      {{"--blind-regions", "signal_region", "--fit", "vr_fit.json"}, "Error: fit result vr_fit.json" + undetermined},
  };
  for (const Row& row : rows) {
    const auto r = report("a.json", "out", row.options);
    EXPECT_EQ(r.exit_code, 1) << row.err;
    EXPECT_EQ(r.err, row.err);
    EXPECT_FALSE(fs::exists("out")) << row.err;
  }
}

// The channel left determines mu when it holds enough signal and no free
// normalisation absorbs it: mu then floats; with too little signal, or the
// free normalisation, it is held. Neither the decision nor mu's fit depends
// on mu's unit (the signal scaled by c, mu's range by 1/c).
TEST_F(BlindedReport, MuFloatsOnlyWhereTheChannelLeftDeterminesItWhateverItsUnit) {
  struct Variant {
    std::string name;
    bool free_normalisation;  // control_region's ttbar_cr_norm
    double control_signal;    // factor on control_region's signal
    double range;             // mu's upper bound in the unit of scale 1
    std::string held;         // why mu is held (a part of the note), or empty
  };
  const std::string flat = "less than 1: they exclude no value of the range at 68% CL";
  const std::vector<Variant> variants = {
      {"degenerate", true, 1.0, 10.0, flat},
      // The channel excludes the far end of a wide range, but the fit's
      // uncertainty spans it.
      {"degenerate, wide range", true, 1.0, 1000.0, "is wider than its range"},
      {"weak", false, 1.0, 10.0, flat},
      {"sensitive", false, 100.0, 10.0, ""},
  };
  for (const Variant& variant : variants) {
    // mu and its uncertainty in the unit of scale 1, one per scale.
    std::vector<std::pair<double, double>> mu;
    for (const double c : {1e-6, 1.0, 1e6}) {
      json ws = example();
      for (auto& channel : ws["channels"]) {
        for (auto& sample : channel["samples"]) {
          if (sample["name"] == "signal") {
            const double f = c * (channel["name"] == "control_region" ? variant.control_signal : 1.0);
            for (auto& v : sample["data"]) v = f * v.get<double>();
          }
          if (!variant.free_normalisation) {
            auto& mods = sample["modifiers"];
            for (std::size_t m = 0; m < mods.size(); ++m) {
              if (mods[m]["name"] == "ttbar_cr_norm") mods.erase(m--);
            }
          }
        }
      }
      measurement_parameter(ws, "mu").update({{"bounds", {{0.0, variant.range / c}}}, {"inits", {1.0 / c}}});
      wd_.write("scaled.json", ws.dump());
      const std::string out = variant.name + " " + std::to_string(c);
      const auto r = report("scaled.json", out, {"--blind-regions", "signal_region", "--skip-uncertainty"});
      ASSERT_EQ(r.exit_code, 0) << variant.name << " " << c << ": " << r.err;
      const json fitted = json::parse(slurp(out + "/fit.json"));
      EXPECT_EQ(fitted["blinding"]["poi_held_at"].is_null(), variant.held.empty()) << variant.name << " " << c;
      if (!variant.held.empty()) {
        EXPECT_NE(fitted["blinding"]["note"].get<std::string>().find(variant.held), std::string::npos)
            << variant.name << " " << c << ": " << fitted["blinding"]["note"];
      }
      mu.emplace_back(fitted["bestfit"][0].get<double>() * c, fitted["uncertainties"][0].get<double>() * c);
    }
    for (const auto& [value, sigma] : mu) {
      if (!variant.held.empty()) {
        EXPECT_EQ(value, 0.0) << variant.name;
        EXPECT_EQ(sigma, 0.0) << variant.name;
      } else {
        // Determined: an uncertainty well inside the range, the same in
        // every unit, and the same best fit to a small part of it.
        EXPECT_GT(sigma, 0.0) << variant.name;
        EXPECT_LT(sigma, 5.0) << variant.name;
        EXPECT_NEAR(sigma / mu[1].second, 1.0, 1e-3) << variant.name;
        EXPECT_NEAR(value, mu[1].first, 1e-3 * mu[1].second) << variant.name;
      }
    }
  }
}

// The value the blinded channels are drawn at is said as it is: a range
// that excludes 0 holds the POI at its end nearest 0, which is not called
// background-only; a POI the workspace fixes is drawn at that value, and
// the documents and pages say so. Either way no blinded count moves a byte.
TEST_F(BlindedReport, TheHeldValueIsSaidAsItIs) {
  const struct {
    std::string name;
    json mu;  // the measurement's settings of mu
    json poi_held;
    std::string note;  // a part of fit.json's blinding note, or empty
  } cases[] = {
      {"range above 0",
       {{"bounds", {{0.5, 10.0}}}, {"inits", {1.0}}},
       {{"name", "mu"},
        {"reason",
         "the channels fitted (control_region) do not determine it: holding it at either end of its range "
         "[0.5, 10] raises twice the NLL by 0.00 and 0.00, less than 1: they exclude no value of the range "
         "at 68% CL"},
        {"value", 0.5}},
       "the POI 'mu' is held at 0.5 (the end of its range nearest 0, where no fit of the range is background-only): "},
      {"fixed by the workspace",
       {{"fixed", true}, {"inits", {1.5}}},
       {{"name", "mu"}, {"reason", "fixed by the workspace"}, {"value", 1.5}},
       ""},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> first;
    for (const bool doubled : {false, true}) {
      json ws = doubled ? with_signal_region_doubled(example()) : example();
      measurement_parameter(ws, "mu").update(c.mu);
      wd_.write("held.json", ws.dump());
      const std::string out = c.name + (doubled ? " b" : " a");
      const auto r = report("held.json", out, {"--blind-regions", "signal_region", "--deterministic"});
      ASSERT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
      ASSERT_EQ(run_tarvelin({"viz", "render", "--kind", "distributions", "-i", out + "/distributions.json", "-o",
                              out + "/distributions.svg"})
                    .exit_code,
                0);
      if (!doubled) {
        first = files_of(out);
        continue;
      }
      for (const auto& [name, text] : files_of(out)) EXPECT_EQ(text, first[name]) << c.name << ": " << name;
    }
    const fs::path out = c.name + " a";
    for (const char* name : {"distributions.json", "yields.json", "uncertainty.json"}) {
      EXPECT_EQ(json::parse(slurp((out / name).string()))["poi_held"], c.poi_held) << c.name << ": " << name;
    }
    EXPECT_EQ(json::parse(slurp((out / "uncertainty.json").string()))["total"], 0.0) << c.name;
    const std::string drawn = "Post-fit, mu held at " + c.poi_held["value"].dump();
    EXPECT_NE(slurp((out / "distributions.svg").string()).find(">" + drawn + "<"), std::string::npos) << drawn;
    const std::string note = json::parse(slurp((out / "fit.json").string()))["blinding"]["note"];
    if (c.note.empty()) {
      EXPECT_EQ(note, "") << c.name;
    } else {
      EXPECT_TRUE(note.starts_with(c.note)) << note;
    }
  }
}

// The breakdown's refits hold what the report's fit held: the POI of a
// background-only fit (no refit can move it), a nuisance parameter the fit
// held (whose impact is then 0, as it is under the fit that held it).
TEST_F(BlindedReport, TheBreakdownKeepsWhatItsFitHeld) {
  fit({"-i", "bonly.json", "--fit-regions", "control_region", "-o", "bonly_fit.json"});
  json lumi_fixed = example();
  measurement_parameter(lumi_fixed, "lumi")["fixed"] = true;
  wd_.write("lumi_fixed.json", lumi_fixed.dump());
  fit({"-i", "lumi_fixed.json", "-o", "lumi_fit.json"});

  auto r = report("a.json", "bonly", {"--fit", "bonly_fit.json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const json bonly = json::parse(slurp("bonly/uncertainty.json"));
  EXPECT_EQ(bonly["total"], 0.0);
  EXPECT_EQ(bonly["poi_held"]["reason"], "held by the fit result bonly_fit.json");

  const auto lumi_impact = [](const std::string& dir) {
    const json breakdown = json::parse(slurp(dir + "/uncertainty.json"));
    for (const auto& g : breakdown["groups"]) {
      if (g["name"] == "lumi") return g["impact"].get<double>();
    }
    ADD_FAILURE() << dir << ": no lumi group";
    return -1.0;
  };
  r = report("a.json", "free", {});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_GT(lumi_impact("free"), 0.01);
  r = report("a.json", "lumi", {"--fit", "lumi_fit.json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(lumi_impact("lumi"), 0.0);
}

// A fit that left a channel out must determine what it leaves free,
// wherever its document is drawn from (the viz commands, a report without
// blinding): else the channels it left out would be drawn from a POI no
// data measured (mu = 1 +- 7e5, a post-fit band of millions of events).
// A POI the fit or the workspace held is drawn and said to be held.
TEST_F(BlindedReport, AFitThatLeftAChannelOutMustDetermineWhatItLeavesFree) {
  fit({"-i", "a.json", "--fit-regions", "control_region", "-o", "cr_fit.json"});
  fit({"-i", "bonly.json", "--fit-regions", "control_region", "-o", "bonly_fit.json"});
  fit({"-i", "a.json", "-o", "fit_all.json"});
  const std::string xml = "hf/combination.xml";
  const std::string undetermined =
      "Error: fit result cr_fit.json leaves free what its channels (control_region) do not determine: the POI 'mu' "
      "(holding it at either end of its range [0, 10] raises twice the NLL by 0.00 and 0.00, less than 1: they "
      "exclude no value of the range at 68% CL): ";
  const std::string shows =
      "the artifact would show the channels it left out (signal_region) and those parameters "
      "at values no data measured; give a fit that holds them (`\"fixed\": true` in the "
      "workspace measurement's parameters, the POI at 0), ";
  const struct {
    std::vector<std::string> args;
    std::string err;  // empty: drawn
    json poi_held;    // of a distributions artifact drawn; discarded: none
  } rows[] = {
      {{"viz", "distributions", "-i", "a.json", "--histfactory-xml", xml, "--fit", "cr_fit.json"},
       undetermined + shows + "or leave out --fit for the pre-fit artifact\n"},
      {{"viz", "pie", "-i", "a.json", "--fit", "cr_fit.json"},
       undetermined + shows + "or leave out --fit for the pre-fit composition\n"},
      {{"viz", "pulls", "-i", "a.json", "--fit", "cr_fit.json"},
       undetermined + shows + "or a fit whose channels determine them\n"},
      {{"viz", "gammas", "-i", "a.json", "--fit", "cr_fit.json"},
       undetermined + shows + "or a fit whose channels determine them\n"},
      {{"viz", "corr", "-i", "a.json", "--fit", "cr_fit.json"},
       undetermined + shows + "or a fit whose channels determine them\n"},
      {{"report", "-i", "a.json", "--histfactory-xml", xml, "--fit", "cr_fit.json", "--out-dir", "rep"},
       undetermined + "the channels it left out would be drawn from values no data measured; give a fit that "
                      "holds them (`\"fixed\": true` in the workspace measurement's parameters, the POI at 0), or "
                      "leave out --fit and the report's own fit fits every channel\n"},
      {{"viz", "distributions", "-i", "a.json", "--histfactory-xml", xml, "--fit", "bonly_fit.json"},
       "",
       {{"name", "mu"}, {"reason", "held by the fit result bonly_fit.json"}, {"value", 0.0}}},
      {{"viz", "distributions", "-i", "bonly.json", "--histfactory-xml", xml, "--fit", "bonly_fit.json"},
       "",
       {{"name", "mu"}, {"reason", "fixed by the workspace"}, {"value", 0.0}}},
      {{"viz", "distributions", "-i", "a.json", "--histfactory-xml", xml, "--fit", "fit_all.json"},
       "",
       json::value_t::discarded},
      {{"viz", "pulls", "-i", "a.json", "--fit", "bonly_fit.json"}, "", json::value_t::discarded},
  };
  for (const auto& row : rows) {
    std::vector<std::string> args = row.args;
    if (args[0] == "viz") args.insert(args.end(), {"-o", "out.json"});
    const auto r = run_tarvelin(args);
    if (!row.err.empty()) {
      EXPECT_EQ(r.exit_code, 1) << row.err;
      EXPECT_EQ(r.err, row.err);
      EXPECT_FALSE(fs::exists("out.json")) << row.err;
      EXPECT_FALSE(fs::exists("rep")) << row.err;
      continue;
    }
    ASSERT_EQ(r.exit_code, 0) << args[1] << " " << args[3] << " " << args.back() << ": " << r.err;
    const json doc = json::parse(slurp("out.json"));
    if (args[1] == "distributions") {
      EXPECT_EQ(doc.contains("poi_held"), !row.poi_held.is_discarded()) << args[3] << " " << args[7];
      if (doc.contains("poi_held")) EXPECT_EQ(doc["poi_held"], row.poi_held) << args[3] << " " << args[7];
      std::vector<std::pair<std::string, const json*>> numbers;
      numbers_of(doc["channels"], "channels", numbers);
      for (const auto& [at, v] : numbers) {
        if (v->is_number()) EXPECT_LT(std::fabs(v->get<double>()), 1e3) << args[7] << ": " << at;
      }
    }
    fs::remove("out.json");
  }
}

// A fit made with --validation-regions is named as it was made, and the
// fit the refusal advises is one the report then draws from: its channels
// joined without a space, the validation region kept out, mu fixed where
// those channels do not determine it.
TEST_F(BlindedReport, AFitWithValidationRegionsIsNamedAsItWasAndTheAdviceWorks) {
  json ws = example();
  ws["channels"].push_back(json::parse(R"({"name": "validation_region", "samples": [
      {"name": "signal", "data": [2.0, 1.0], "modifiers": [{"name": "mu", "type": "normfactor", "data": null}]},
      {"name": "ttbar", "data": [50.0, 40.0],
       "modifiers": [{"name": "ttbar_xsec", "type": "normsys", "data": {"hi": 1.1, "lo": 0.9}}]}]})"));
  ws["observations"].push_back({{"name", "validation_region"}, {"data", {55.0, 41.0}}});
  wd_.write("v.json", ws.dump());
  ASSERT_EQ(run_tarvelin({"export", "histfactory", "-i", "v.json", "--out-dir", "hfv"}).exit_code, 0);
  fit({"-i", "v.json", "--validation-regions", "validation_region", "-o", "vfit.json"});
  const std::vector<std::string> report_args = {
      "report",    "-i",  "v.json", "--histfactory-xml", "hfv/combination.xml", "--blind-regions", "signal_region",
      "--out-dir", "out", "--fit"};
  auto args = report_args;
  args.push_back("vfit.json");
  const auto refused = run_tarvelin(args);
  ASSERT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("was fitted to the blinded channel(s) signal_region (it fitted control_region, "
                             "signal_region: its fit_regions: null, every channel but its validation_regions: "
                             "validation_region)"),
            std::string::npos)
      << refused.err;
  const std::string opening = "give one made with `";
  const std::size_t at = refused.err.find(opening);
  ASSERT_NE(at, std::string::npos) << refused.err;
  const std::size_t from = at + opening.size();
  const std::string command = refused.err.substr(from, refused.err.find('`', from) - from);
  EXPECT_EQ(command, "tarvelin fit -i v.json --fit-regions control_region -o fit.json");
  EXPECT_NE(refused.err.find("the POI 'mu' (`\"fixed\": true, \"inits\": [0]`)"), std::string::npos) << refused.err;

  // The advice followed: the same command on a copy with mu fixed at 0.
  measurement_parameter(ws, "mu").update({{"fixed", true}, {"inits", {0.0}}});
  wd_.write("v_fixed.json", ws.dump());
  fit({"-i", "v_fixed.json", "--fit-regions", "control_region", "-o", "fit.json"});
  args = report_args;
  args.push_back("fit.json");
  const auto drawn = run_tarvelin(args);
  ASSERT_EQ(drawn.exit_code, 0) << drawn.err;
  const json dist = json::parse(slurp("out/distributions.json"));
  EXPECT_EQ(dist["fit_regions"], json({"control_region"}));
  EXPECT_EQ(dist["poi_held"]["reason"], "held by the fit result fit.json");
}

// An empty name in a list of channels is refused wherever such a list is
// read (an option, a run specification, a fit document), and nothing is
// written; a space after a comma in one value is cut, and the document
// records the names as they are.
TEST_F(BlindedReport, AnEmptyChannelNameIsRefusedInEveryList) {
  fit({"-i", "a.json", "--fit-regions", "control_region, signal_region", "-o", "spaced.json"});
  EXPECT_EQ(json::parse(slurp("spaced.json"))["fit_regions"], json({"control_region", "signal_region"}));
  json doc = json::parse(slurp("spaced.json"));
  doc["fit_regions"] = {"control_region", ""};
  wd_.write("empty_doc.json", doc.dump());
  std::string spec = blinded_run_spec();
  spec.replace(spec.find("fit_regions: [control_region]"), 29, "fit_regions: [control_region, \"\"]");
  wd_.write("analysis.yaml", spec);
  wd_.write("in/ws.json", example().dump());
  const std::string option = "Error: Validation error: ";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      {{"fit", "-i", "a.json", "--fit-regions", "control_region,", "-o", "x.json"},
       option + "--fit-regions: entry 2 of 2 is an empty channel name (given: `control_region`, ``); name the "
                "channels joined by commas, without empty entries (`control_region`)\n"},
      // `control_region, signal_region` unquoted: two words, the first
      // ending in a comma.
      {{"fit", "-i", "a.json", "--fit-regions", "control_region,", "signal_region", "-o", "x.json"},
       option + "--fit-regions: entry 2 of 3 is an empty channel name (given: `control_region`, ``, "
                "`signal_region`); name the channels joined by commas, without empty entries "
                "(`control_region,signal_region`)\n"},
      {{"fit", "-i", "a.json", "--validation-regions", ",signal_region", "-o", "x.json"},
       option + "--validation-regions: entry 1 of 2 is an empty channel name (given: ``, `signal_region`); name "
                "the channels joined by commas, without empty entries (`signal_region`)\n"},
      {{"report", "-i", "a.json", "--histfactory-xml", "hf/combination.xml", "--out-dir", "x", "--blind-regions",
        "signal_region,,"},
       option + "--blind-regions: entry 2 of 3 is an empty channel name (given: `signal_region`, ``, ``); name the "
                "channels joined by commas, without empty entries (`signal_region`)\n"},
      {{"viz", "distributions", "-i", "a.json", "--histfactory-xml", "hf/combination.xml", "--fit", "empty_doc.json",
        "-o", "x.json"},
       "Error: fit result empty_doc.json: Validation error: fit regions: entry 2 of 2 is an empty channel name "
       "(given: `control_region`, ``); name the channels joined by commas, without empty entries "
       "(`control_region`)\n"},
      {{"validate", "--config", "analysis.yaml"},
       "Error: analysis spec analysis.yaml: execution.fit.fit_regions[1] is an empty channel name; name a channel "
       "of the workspace, or leave the entry out\n"},
  };
  for (const auto& row : rows) {
    const auto r = run_tarvelin(row.args);
    EXPECT_EQ(r.exit_code, 1) << row.err;
    EXPECT_EQ(r.err, row.err);
    EXPECT_FALSE(fs::exists("x.json")) << row.err;
    EXPECT_FALSE(fs::exists("x")) << row.err;
  }
}

}  // namespace
