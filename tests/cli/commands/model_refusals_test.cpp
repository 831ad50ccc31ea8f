// A user's slips in a workspace, through the built program: a modifier of a
// type the model has no kind for (a typo such as "normsyst"), in a workspace
// file or in one made by a patch, and a negative observed count in any bin
// of a channel (the lanes of the kernels and their tail), are refused when
// the model is built:
// exit code 1, a message naming where the fault is, nothing written. Several
// measurements with none chosen are fitted with the first and a warning that
// names it. A pyhf model specification given as a workspace is named as
// one. (HS3 documents: hs3_input_test.cpp; a POI no modifier uses:
// hostile/numbers_test.cpp; blind regions: report_test.cpp.)
#include <filesystem>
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
