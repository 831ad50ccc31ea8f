// A user's slips in a workspace, through the built program: a modifier of a
// type the model has no kind for (a typo such as "normsyst"), in a workspace
// file or in one made by a patch, and a negative observed count in any bin
// of a channel (the lanes of the kernels and their tail), one name on
// modifiers of two kinds, and a lumi modifier without the measurement's
// width, are refused when the model is built:
// exit code 1, a message naming where the fault is, nothing written. Several
// measurements with none chosen are fitted with the first and a warning that
// names it. A pyhf model specification given as a workspace is named as
// one. (HS3 documents: hs3_input_test.cpp; a POI no modifier uses:
// hostile/numbers_test.cpp; blind regions: report_test.cpp.)
#include <algorithm>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../run_binary.hpp"
#include "../scratch_dir.hpp"

namespace qx::cli::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One channel SR of six bins, so that a bad count can stand in any lane of
// the four-wide Poisson kernels and in the scalar tail.
json six_bin_workspace() {
  return json::parse(R"({
  "channels": [{"name": "SR", "samples": [
    {"name": "sig", "data": [1.0, 2.0, 3.0, 4.0, 3.0, 2.0],
     "modifiers": [{"name": "mu", "type": "normfactor", "data": null}]},
    {"name": "bkg", "data": [20.0, 18.0, 16.0, 14.0, 12.0, 10.0], "modifiers": [
      {"name": "bkg_norm", "type": "normsys", "data": {"hi": 1.1, "lo": 0.9}}]}]}],
  "observations": [{"name": "SR", "data": [21.0, 20.0, 19.0, 18.0, 15.0, 12.0]}],
  "measurements": [{"name": "main", "config": {"poi": "mu", "parameters": []}}],
  "version": "1.0.0"
})");
}

const std::string kKnownTypes =
    "the known types are normfactor, normsys, histosys, shapesys, shapefactor, staterror, lumi, template_morphing";

TEST(ModelRefusals, ModifierOfUnknownTypeIsRefusedByEveryModelBuildingCommand) {
  ScratchDir dir("qx_refuse_type");
  json ws = six_bin_workspace();
  ws["channels"][0]["samples"][1]["modifiers"].push_back(
      {{"name", "xsec"}, {"type", "normsyst"}, {"data", {{"hi", 1.2}, {"lo", 0.8}}}});
  const std::string input = dir.write("ws.json", ws.dump()).string();
  const std::string out = dir.path("out.json").string();
  const std::string expected =
      "channel 'SR', sample 'bkg', modifier 'xsec': unknown modifier type 'normsyst'; " + kKnownTypes + "\n";
  const std::vector<std::vector<std::string>> commands = {
      {"fit", "-i", input, "-o", out},         {"hypotest", "-i", input, "--mu", "1", "-o", out},
      {"upper-limit", "-i", input, "-o", out}, {"goodness-of-fit", "-i", input, "-o", out},
      {"scan", "-i", input, "-o", out},
  };
  for (const auto& args : commands) {
    const auto r = run_tarvelin(args);
    EXPECT_EQ(r.exit_code, 1) << args[0] << "\n" << r.err;
    EXPECT_EQ(r.err, model_load_error(input, "Validation error: " + expected.substr(0, expected.size() - 1)))
        << args[0];
    EXPECT_FALSE(fs::exists(out)) << args[0];
  }
}

// A POI the likelihood does not depend on is refused saying why: one that
// names a per-bin modifier (pyhf's shapesys-as-POI workspace), whose
// parameters are "mu[0]", "mu[1]", ... and none of them "mu"; and a
// measurement whose "poi" is empty, which names nothing.
TEST(ModelRefusals, APoiThatIsNoSingleParameterIsRefusedSayingWhy) {
  ScratchDir dir("qx_refuse_poi");
  const auto signal_as = [&](const char* type) {
    json ws = six_bin_workspace();
    ws["channels"][0]["samples"][0]["modifiers"][0]["type"] = type;
    ws["channels"][0]["samples"][0]["modifiers"][0]["data"] =
        std::string(type) == "shapesys" ? json::parse("[0.5, 0.5, 0.5, 0.5, 0.5, 0.5]") : json();
    return ws;
  };
  json unnamed = six_bin_workspace();
  unnamed["measurements"][0]["config"]["poi"] = "";
  const std::string per_bin = " modifier, whose parameters are one per bin ('mu[0]', ...), not one parameter of "
                              "interest: the POI is a single parameter, such as a normfactor that scales the "
                              "signal; name one in the measurement's \"poi\" (or rename the ";
  const struct {
    const char* name;
    json workspace;
    std::string error;
  } cases[] = {
      {"shapesys", signal_as("shapesys"), "POI 'mu' names a shapesys" + per_bin + "shapesys modifier)"},
      {"shapefactor", signal_as("shapefactor"), "POI 'mu' names a shapefactor" + per_bin + "shapefactor modifier)"},
      {"empty", unnamed,
       "the measurement names no parameter of interest (its \"poi\" is empty): give its \"poi\" the name of the "
       "normfactor that scales the signal"},
  };
  const std::string out = dir.path("out.json").string();
  for (const auto& c : cases) {
    const std::string input = dir.write(std::string(c.name) + ".json", c.workspace.dump()).string();
    for (const std::vector<std::string>& args : {std::vector<std::string>{"fit", "-i", input, "-o", out},
                                                 std::vector<std::string>{"upper-limit", "-i", input, "-o", out}}) {
      const auto r = run_tarvelin(args);
      EXPECT_EQ(r.exit_code, 1) << c.name << " " << args[0];
      EXPECT_EQ(r.err, "Error: Validation error: " + c.error + "\n") << c.name << " " << args[0];
      EXPECT_FALSE(fs::exists(out)) << c.name;
    }
  }
}

// A patch that brings the typo in gives a workspace that is refused in the
// same way when it is fitted.
TEST(ModelRefusals, PatchedWorkspaceWithAModifierOfUnknownTypeIsRefused) {
  ScratchDir dir("qx_refuse_patch");
  const std::string input = dir.write("bkg.json", six_bin_workspace().dump()).string();
  const json patchset = {{"metadata", {{"description", "signal hypotheses"}}},
                         {"patches",
                          {{{"metadata", {{"name", "point_1"}, {"values", {1}}}},
                            {"patch",
                             {{{"op", "add"},
                               {"path", "/channels/0/samples/0/modifiers/-"},
                               {"value", {{"name", "sig_eff"}, {"type", "histosyst"}, {"data", nullptr}}}}}}}}},
                         {"version", "1.0.0"}};
  const std::string patches = dir.write("patchset.json", patchset.dump()).string();
  const std::string patched = dir.path("patched.json").string();
  const auto imported =
      run_tarvelin({"import", "patchset", "--workspace", input, "--patchset", patches, "--output", patched});
  ASSERT_EQ(imported.exit_code, 0) << imported.err;
  const std::string out = dir.path("fit.json").string();
  const auto r = run_tarvelin({"fit", "-i", patched, "-o", out});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.err, model_load_error(patched,
                                    "Validation error: channel 'SR', sample 'sig', modifier 'sig_eff': unknown "
                                    "modifier type 'histosyst'; " +
                                        kKnownTypes));
  EXPECT_FALSE(fs::exists(out));
}

// pyhf's model specification holds `channels` (and perhaps `parameters`)
// but no `observations` or `measurements`; every command that reads a
// workspace says that this is what it was given.
TEST(ModelRefusals, APyhfModelSpecificationIsNamedAsOne) {
  ScratchDir dir("qx_model_spec");
  const std::string channels = six_bin_workspace()["channels"].dump();
  const std::string note =
      ": the document has `channels` but neither `observations` nor `measurements`, so it reads as a pyhf model "
      "specification, not a workspace; a workspace also gives each channel's observed data (`observations`) and a "
      "measurement naming the POI (`measurements`)";
  const struct {
    std::string text;
    std::string cause;  // the reader's own message, before the note
  } specs[] = {
      {"{\"channels\": " + channels + "}", "missing field `observations` at line 1 column " +
                                              std::to_string(channels.size() + 14)},
      {"{\"channels\": " + channels + ", \"parameters\": []}",
       "unknown key `parameters` (expected one of `channels`, `observations`, `measurements`, `version`) at line 1 "
       "column " + std::to_string(channels.size() + 27)},
  };
  for (const auto& spec : specs) {
    SCOPED_TRACE(spec.text.substr(channels.size()));
    const fs::path input = dir.write("spec.json", spec.text);
    const auto fit = run_tarvelin({"fit", "-i", input.string()});
    EXPECT_EQ(fit.exit_code, 1);
    EXPECT_EQ(fit.err, model_load_error(input.string(), spec.cause + note));
    const auto exported =
        run_tarvelin({"export", "histfactory", "-i", input.string(), "--out-dir", dir.path("xml").string()});
    EXPECT_EQ(exported.exit_code, 1);
    EXPECT_NE(exported.err.find(spec.cause + note), std::string::npos) << exported.err;
  }
}

TEST(ModelRefusals, NegativeOrNonFiniteObservedCountIsRefusedInAnyBin) {
  ScratchDir dir("qx_refuse_count");
  const struct {
    std::size_t bin;
    const char* count;  // as written in the document
  } cases[] = {{0, "-1"}, {2, "-0.5"}, {3, "-3"}, {4, "-1e-300"}, {5, "-7"}};
  for (const auto& c : cases) {
    // The count is spliced in as written.
    json ws = six_bin_workspace();
    ws["observations"][0]["data"][c.bin] = 777.25;
    std::string text = ws.dump();
    text.replace(text.find("777.25"), 6, c.count);
    const std::string input = dir.write("ws.json", text).string();
    const std::string out = dir.path("fit.json").string();
    const auto r = run_tarvelin({"fit", "-i", input, "-o", out});
    EXPECT_EQ(r.exit_code, 1) << c.count << "\n" << r.err;
    EXPECT_EQ(r.err.rfind("Error: failed to load the model in " + input +
                              "\n\nCaused by:\n    Validation error: Channel 'SR' bin " + std::to_string(c.bin) +
                              ": observed count ",
                          0),
              0u)
        << c.count << "\n"
        << r.err;
    EXPECT_NE(r.err.find(" is not a finite number >= 0\n"), std::string::npos) << c.count << "\n" << r.err;
    EXPECT_FALSE(fs::exists(out)) << c.count;
  }
}

// One name on modifiers of two kinds would be one parameter of neither
// kind: refused by every model-building command, naming the name, both
// modifiers and what each makes of it. One name on one kind (or on a normsys
// and a histosys, which make the same parameter) across samples is shared.
TEST(ModelRefusals, OneNameOnModifiersOfTwoKindsIsRefused) {
  ScratchDir dir("qx_refuse_kinds");
  const json six = json::array({0.5, 0.5, 0.5, 0.5, 0.5, 0.5});
  const auto with = [&](const json& on_sig, const json& on_bkg) {
    json ws = six_bin_workspace();
    if (!on_sig.is_null()) ws["channels"][0]["samples"][0]["modifiers"].push_back(on_sig);
    if (!on_bkg.is_null()) ws["channels"][0]["samples"][1]["modifiers"].push_back(on_bkg);
    ws["measurements"][0]["config"]["parameters"] = json::parse(R"([{"name": "lumi", "auxdata": [1.0],
                                                                    "sigmas": [0.02]}])");
    return ws;
  };
  const auto mod = [](const char* name, const char* type, const json& data = nullptr) {
    return json{{"name", name}, {"type", type}, {"data", data}};
  };
  const json normsys_data = {{"hi", 1.1}, {"lo", 0.9}};
  const std::string sig = " (channel 'SR', sample 'sig'), which makes ";
  const std::string bkg = " (channel 'SR', sample 'bkg'), which makes ";
  const std::string gauss = "a parameter constrained by a unit Gaussian";
  const std::string poisson = "parameters, one per bin, constrained by Poisson terms";
  const std::string tail = ": one name cannot stand for parameters of two kinds; give one of them another name";
  // The POI named by a normsys alone (the signal scaled by another factor).
  json poi_as_normsys = with(nullptr, mod("mu", "normsys", normsys_data));
  poi_as_normsys["channels"][0]["samples"][0]["modifiers"][0]["name"] = "mu_sig";
  const struct {
    const char* label;
    json workspace;
    std::string error;
  } cases[] = {
      {"normfactor + normsys", with(mod("bkg_norm", "normfactor"), nullptr),
       "'bkg_norm' names the normfactor 'bkg_norm'" + sig + "a free parameter, and the normsys 'bkg_norm'" + bkg +
           gauss + tail},
      {"normsys named like the POI", poi_as_normsys,
       "'mu' names the parameter of interest, a free parameter, and the normsys 'mu'" + bkg + gauss + tail},
      {"lumi + normsys", with(mod("bkg_norm", "lumi"), nullptr),
       "'bkg_norm' names the lumi 'bkg_norm'" + sig +
           "the luminosity parameter, constrained by the measurement's width, and the normsys 'bkg_norm'" + bkg +
           gauss + tail},
      {"staterror + shapesys", with(mod("stat", "staterror", six), mod("stat", "shapesys", six)),
       "'stat' names the staterror 'stat'" + sig +
           "parameters, one per bin, constrained by the bins' statistical uncertainties, and the shapesys 'stat'" +
           bkg + poisson + tail},
      {"shapefactor + shapesys", with(mod("shape", "shapefactor"), mod("shape", "shapesys", six)),
       "'shape' names the shapefactor 'shape'" + sig + "free parameters, one per bin, and the shapesys 'shape'" + bkg +
           poisson + tail},
      {"normsys named like a shapesys bin", with(mod("x[1]", "normsys", normsys_data), mod("x", "shapesys", six)),
       "'x[1]' names the normsys 'x[1]'" + sig + gauss + ", and bin 1 of the shapesys 'x'" + bkg + poisson + tail},
  };
  const std::string out = dir.path("out.json").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string input = dir.write("ws.json", c.workspace.dump()).string();
    for (const std::vector<std::string>& args : {std::vector<std::string>{"fit", "-i", input, "-o", out},
                                                 std::vector<std::string>{"hypotest", "-i", input, "--mu", "1"}}) {
      const auto r = run_tarvelin(args);
      EXPECT_EQ(r.exit_code, 1) << args[0] << "\n" << r.err;
      EXPECT_EQ(r.err, model_load_error(input, "Validation error: " + c.error)) << args[0];
      EXPECT_FALSE(fs::exists(out));
    }
  }

  // The ordinary shared parameters: a normsys and a histosys of one name
  // (one systematic moving a rate and a shape), a normsys on two samples,
  // a normfactor that is the POI on two samples, a staterror on two samples.
  json shared =
      with(mod("bkg_norm", "normsys", normsys_data),
           mod("bkg_norm", "histosys", {{"hi_data", {21, 19, 17, 15, 13, 11}}, {"lo_data", {19, 17, 15, 13, 11, 9}}}));
  shared["channels"][0]["samples"][1]["modifiers"].push_back(mod("mu", "normfactor"));
  shared["channels"][0]["samples"][0]["modifiers"].push_back(mod("stat", "staterror", six));
  shared["channels"][0]["samples"][1]["modifiers"].push_back(mod("stat", "staterror", six));
  const std::string input = dir.write("shared.json", shared.dump()).string();
  const auto r = run_tarvelin({"fit", "-i", input});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto names = json::parse(r.out)["parameter_names"];
  EXPECT_EQ(names, json::parse(R"(["mu", "bkg_norm", "stat[0]", "stat[1]", "stat[2]", "stat[3]", "stat[4]",
                                   "stat[5]"])"));
}

// A workspace every fit refuses, with the validation error it gives.
struct RefusedWorkspace {
  const char* label;
  json workspace;
  std::string error;
};

// Each is refused by `fit` with exit 1, its error and no output.
void expect_fits_refuse(ScratchDir& dir, std::span<const RefusedWorkspace> cases) {
  const std::string out = dir.path("out.json").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string input = dir.write("ws.json", c.workspace.dump()).string();
    const auto r = run_tarvelin({"fit", "-i", input, "-o", out});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.err, model_load_error(input, "Validation error: " + c.error));
    EXPECT_FALSE(fs::exists(out));
  }
}

// A staterror's parameters are the bins of one channel, a shapesys's those
// of one sample. One staterror name in two channels, or one shapesys name in
// two channels or on two samples, would join them bin by bin (a shapesys
// with a Poisson term per occurrence), a model neither pyhf nor ROOT builds:
// refused, naming both places, by a fit of one workspace as by combine.
TEST(ModelRefusals, PerBinNamesInTwoPlacesAreRefused) {
  ScratchDir dir("qx_refuse_places");
  const json six = json::array({0.5, 0.5, 0.5, 0.5, 0.5, 0.5});
  const auto two_channels = [&](const char* type) {
    json ws = six_bin_workspace();
    ws["channels"][0]["samples"][1]["modifiers"].push_back({{"name", "stat"}, {"type", type}, {"data", six}});
    json cr = ws["channels"][0];
    cr["name"] = "CR";
    ws["channels"].push_back(cr);
    json obs = ws["observations"][0];
    obs["name"] = "CR";
    ws["observations"].push_back(obs);
    return ws;
  };
  json two_samples = six_bin_workspace();
  for (auto& sample : two_samples["channels"][0]["samples"]) {
    sample["modifiers"].push_back({{"name", "stat"}, {"type", "shapesys"}, {"data", six}});
  }
  const RefusedWorkspace cases[] = {
      {"staterror in two channels", two_channels("staterror"),
       "staterror 'stat' stands in channel 'SR' (sample 'bkg') and in channel 'CR' (sample 'bkg'): its parameters "
       "are the bins of one channel, and under one name the two channels would share them bin by bin (pyhf keeps "
       "them apart, one parameter per bin of each channel); give each channel's staterror its own name"},
      {"shapesys in two channels", two_channels("shapesys"),
       "shapesys 'stat' stands in channel 'SR' (sample 'bkg') and in channel 'CR' (sample 'bkg'): its parameters "
       "are the bins of the one sample it stands on, and under one name the two channels would share them bin by "
       "bin (pyhf builds no such model); give each channel's shapesys its own name"},
      {"shapesys on two samples", two_samples,
       "shapesys 'stat' stands on sample 'sig' and on sample 'bkg' of channel 'SR': the two would share its "
       "parameters, one per bin, each adding a Poisson term of its own on them (pyhf and ROOT keep one); give each "
       "sample's shapesys its own name"},
  };
  expect_fits_refuse(dir, cases);
  const std::string out = dir.path("out.json").string();
  // Split into one workspace per channel, each fits; combined, the name is
  // refused unless --prefix-channels keeps the channels' parameters apart.
  json sr = two_channels("staterror");
  json cr = sr;
  sr["channels"].erase(1);
  sr["observations"].erase(1);
  cr["channels"].erase(0);
  cr["observations"].erase(0);
  const std::string a = dir.write("sr.json", sr.dump()).string();
  const std::string b = dir.write("cr.json", cr.dump()).string();
  ASSERT_EQ(run_tarvelin({"fit", "-i", a}).exit_code, 0);
  EXPECT_EQ(run_tarvelin({"combine", a, b, "-o", out}).exit_code, 1);
  ASSERT_EQ(run_tarvelin({"combine", a, b, "--prefix-channels", "-o", out}).exit_code, 0);
  const auto fit = run_tarvelin({"fit", "-i", out});
  ASSERT_EQ(fit.exit_code, 0) << fit.err;
  EXPECT_EQ(json::parse(fit.out)["parameter_names"].size(), 2u + 2u * 6u);  // mu, bkg_norm, two sets of six
}

// A lumi modifier is constrained by the width the measurement gives it
// ("sigmas", around its "auxdata" or 1); without one it is refused, naming
// the modifier and what the setting lacks, rather than given a width no
// input holds. (A width alone: json_key_slips_test.cpp.)
TEST(ModelRefusals, LumiWithoutTheMeasurementsWidthIsRefused) {
  ScratchDir dir("qx_refuse_lumi");
  const auto with_lumi = [](const json& parameters) {
    json ws = six_bin_workspace();
    ws["channels"][0]["samples"][0]["modifiers"].push_back({{"name", "lumi"}, {"type", "lumi"}, {"data", nullptr}});
    ws["measurements"][0]["config"]["parameters"] = parameters;
    return ws;
  };
  json no_measurement = with_lumi(json::array());
  no_measurement["measurements"] = json::array();
  const std::string head = "lumi modifier 'lumi' (channel 'SR', sample 'sig'): ";
  const std::string tail =
      " for 'lumi'; the luminosity's constraint is the measurement's to give: add a parameter "
      "setting {\"name\": \"lumi\", \"auxdata\": [1.0], \"sigmas\": [<the relative luminosity "
      "uncertainty>]}";
  const RefusedWorkspace cases[] = {
      {"no setting", with_lumi(json::array()), head + "measurement 'main' gives no parameter setting" + tail},
      {"other settings", with_lumi(json::parse(R"([{"name": "mu", "bounds": [[0, 5]]}])")),
       head + "measurement 'main' gives no parameter setting" + tail},
      {"inits and bounds only", with_lumi(json::parse(R"([{"name": "lumi", "inits": [1.0], "bounds": [[0.5, 1.5]]}])")),
       head + "measurement 'main' gives a setting without \"sigmas\"" + tail},
      {"auxdata without sigmas", with_lumi(json::parse(R"([{"name": "lumi", "auxdata": [1.0]}])")),
       head + "measurement 'main' gives a setting without \"sigmas\"" + tail},
      {"lognormal, whose Gaussian term needs the width",
       with_lumi(json::parse(R"([{"name": "lumi", "constraint": {"type": "LogNormal", "rel_uncertainty": 0.1}}])")),
       head + "measurement 'main' gives a setting without \"sigmas\"" + tail},
      {"no measurement", no_measurement,
       head + "the workspace has no measurement, so it gives no parameter setting" + tail},
  };
  expect_fits_refuse(dir, cases);
  const std::string out = dir.path("out.json").string();
  // A lumi held fixed needs no width, nor one whose constraint word gives
  // the width (gamma) or takes the constraint away (uniform).
  for (const char* setting : {R"([{"name": "lumi", "fixed": true}])",
                              R"([{"name": "lumi", "constraint": {"type": "Gamma", "rel_uncertainty": 0.05}}])",
                              R"([{"name": "lumi", "constraint": {"type": "Uniform"}}])"}) {
    const std::string input = dir.write("ws.json", with_lumi(json::parse(setting)).dump()).string();
    const auto r = run_tarvelin({"fit", "-i", input, "-o", out});
    EXPECT_EQ(r.exit_code, 0) << setting << "\n" << r.err;
  }
  // With its width the luminosity is fitted under it: the one-sigma
  // constraint of 0.05 bounds its uncertainty.
  const std::string input =
      dir.write("ws.json", with_lumi(json::parse(R"([{"name": "lumi", "auxdata": [1.0], "sigmas": [0.05]}])")).dump())
          .string();
  const auto r = run_tarvelin({"fit", "-i", input});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const json fit = json::parse(r.out);
  const auto names = fit["parameter_names"];
  const auto lumi = static_cast<std::size_t>(std::find(names.begin(), names.end(), "lumi") - names.begin());
  ASSERT_LT(lumi, names.size());
  EXPECT_GT(fit["uncertainties"][lumi].get<double>(), 0.0);
  EXPECT_LE(fit["uncertainties"][lumi].get<double>(), 0.05 * (1 + 1e-6));
}

TEST(ModelRefusals, SeveralMeasurementsAreFittedWithTheFirstAndAWarningNamingIt) {
  ScratchDir dir("qx_measurements");
  json ws = six_bin_workspace();
  ws["measurements"].push_back(
      {{"name", "alternative"}, {"config", {{"poi", "bkg_norm"}, {"parameters", json::array()}}}});
  const std::string input = dir.write("ws.json", ws.dump()).string();
  const auto r = run_tarvelin({"fit", "-i", input});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("WARN the workspace holds 2 measurements and none was chosen; using the first, 'main' (POI "
                       "'mu'): the first of the workspace's \"measurements\" list, which an import of HistFactory "
                       "XML writes in the XML's order. To fit another, move it to the front of that list, or name "
                       "it in a run specification's inputs.histfactory.measurement\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(json::parse(r.out)["parameter_names"][0], "mu");
  // One measurement: no such warning.
  const std::string single = dir.write("single.json", six_bin_workspace().dump()).string();
  const auto plain = run_tarvelin({"fit", "-i", single});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_EQ(plain.err.find("measurements"), std::string::npos) << plain.err;
}

}  // namespace
}  // namespace qx::cli::testing
