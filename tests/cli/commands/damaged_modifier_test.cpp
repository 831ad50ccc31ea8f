// Modifiers of a known kind whose fields do not read as that kind, through
// the built program: every command that builds a model from the workspace,
// and `combine`, refuses it with exit code 1, a message naming channel,
// sample, modifier and field, and nothing written; `audit` refuses it with
// the same message. A modifier of a kind outside the known set is refused
// too (model_refusals_test.cpp).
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

// One channel of two bins; `modifier` is the background's second modifier.
std::string workspace_with(const std::string& modifier) {
  return R"({
  "channels": [{"name": "SR", "samples": [
    {"name": "sig", "data": [3.0, 5.0], "modifiers": [{"name": "mu", "type": "normfactor", "data": null}]},
    {"name": "bkg", "data": [20.0, 12.0], "modifiers": [
      {"name": "bkg_norm", "type": "normsys", "data": {"hi": 1.1, "lo": 0.9}}, )" +
         modifier + R"(]}]}],
  "observations": [{"name": "SR", "data": [24.0, 16.0]}],
  "measurements": [{"name": "m", "config": {"poi": "mu", "parameters": []}}],
  "version": "1.0.0"
})";
}

struct Damaged {
  const char* label;
  const char* modifier;
  const char* message;  // after "channel 'SR', sample 'bkg', "
};

const Damaged kDamaged[] = {
    {"normsys without lo", R"({"name": "xsec", "type": "normsys", "data": {"hi": 1.2}})",
     "modifier 'xsec' of type 'normsys': field 'data.lo' is missing"},
    {"histosys without hi_data", R"({"name": "jes", "type": "histosys", "data": {"lo_data": [19.0, 11.0]}})",
     "modifier 'jes' of type 'histosys': field 'data.hi_data' is missing"},
    {"shapesys with null data", R"({"name": "unc", "type": "shapesys", "data": null})",
     "modifier 'unc' of type 'shapesys': field 'data' must be an array of numbers, not null"},
    {"staterror with a null bin", R"({"name": "stat", "type": "staterror", "data": [1.0, null]})",
     "modifier 'stat' of type 'staterror': field 'data[1]' must be a number, not null"},
    {"positional normsys with text lo", R"(["normsys", "xsec", {"hi": 1.2, "lo": "0.8"}])",
     "modifier 'xsec' of type 'normsys': field 'data.lo' must be a number, not string"},
};

TEST(DamagedModifier, EveryModelBuildingCommandRefusesItAndWritesNothing) {
  ScratchDir dir("qx_damaged_mod");
  const std::string out = dir.path("out.json").string();
  for (const auto& d : kDamaged) {
    const std::string ws = dir.write("ws.json", workspace_with(d.modifier)).string();
    const std::string expected = std::string("channel 'SR', sample 'bkg', ") + d.message;
    const std::vector<std::vector<std::string>> commands = {
        {"fit", "-i", ws, "-o", out},
        {"hypotest", "-i", ws, "--mu", "1", "-o", out},
        {"upper-limit", "-i", ws, "-o", out},
        {"significance", "-i", ws, "-o", out},
        {"goodness-of-fit", "-i", ws, "-o", out},
        {"scan", "-i", ws, "-o", out},
    };
    for (const auto& args : commands) {
      const auto r = run_tarvelin(args);
      EXPECT_EQ(r.exit_code, 1) << d.label << " / " << args[0] << "\n" << r.err;
      EXPECT_NE(r.err.find(expected), std::string::npos) << d.label << " / " << args[0] << "\n" << r.err;
      EXPECT_EQ(r.err.find("Unknown modifier type"), std::string::npos) << d.label << " / " << args[0];
      EXPECT_FALSE(fs::exists(out)) << d.label << " / " << args[0];
    }
  }
}

TEST(DamagedModifier, CombineRefusesTheInputThatCarriesIt) {
  ScratchDir dir("qx_damaged_combine");
  const std::string good = dir.write("good.json", workspace_with(R"({"name": "x", "type": "lumi", "data": null})"))
                               .string();
  const std::string bad = dir.write("bad.json", workspace_with(kDamaged[0].modifier)).string();
  const std::string out = dir.path("combined.json").string();
  const auto r = run_tarvelin({"combine", good, bad, "--prefix-channels", "-o", out});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("invalid workspace " + bad + ": channel 'SR', sample 'bkg', " + kDamaged[0].message),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(out));
  // The same inputs without the damage combine.
  const auto fine = run_tarvelin({"combine", good, good, "--prefix-channels", "-o", out});
  EXPECT_EQ(fine.exit_code, 0) << fine.err;
}

// `audit` runs the checks of the model a fit builds: the damaged modifier
// and a modifier of a kind outside the known set are refused as `fit`
// refuses them, with the same message and nothing written.
TEST(DamagedModifier, AuditRefusesItAsFitDoes) {
  ScratchDir dir("qx_damaged_audit");
  const std::string damaged = dir.write("ws.json", workspace_with(kDamaged[1].modifier)).string();
  const std::string unknown =
      dir.write("unknown.json", workspace_with(R"({"name": "eff", "type": "custom_kind"})")).string();
  const std::string out = dir.path("audit.json").string();
  for (const std::string& ws : {damaged, unknown}) {
    const auto fit = run_tarvelin({"fit", "-i", ws});
    EXPECT_EQ(fit.exit_code, 1) << ws;
    const auto r = run_tarvelin({"audit", "-i", ws, "--format", "json", "-o", out});
    EXPECT_EQ(r.exit_code, 1) << ws;
    EXPECT_EQ(r.err, fit.err) << ws;
    EXPECT_FALSE(fs::exists(out)) << ws;
  }
}

// `audit` counts as supported every kind the model builds, template_morphing
// included (which `fit` builds).
TEST(DamagedModifier, AuditSupportsEveryKindTheModelBuilds) {
  ScratchDir dir("qx_audit_kinds");
  const std::string tm = R"({"name": "tm", "type": "template_morphing",
      "data": {"coefficients": [[1.0, 0.1], [1.0, 0.2]]}})";
  const std::string ws = dir.write("ws.json", workspace_with(tm)).string();
  const auto fitted = run_tarvelin({"fit", "-i", ws});
  ASSERT_EQ(fitted.exit_code, 0) << fitted.err;
  EXPECT_NE(nlohmann::json::parse(fitted.out)["parameter_names"].dump().find("\"tm\""), std::string::npos);
  const auto json_form = run_tarvelin({"audit", "-i", ws, "--format", "json"});
  ASSERT_EQ(json_form.exit_code, 0) << json_form.err;
  EXPECT_TRUE(nlohmann::json::parse(json_form.out)["unsupported_features"].empty()) << json_form.out;
  const auto text_form = run_tarvelin({"audit", "-i", ws});
  ASSERT_EQ(text_form.exit_code, 0) << text_form.err;
  EXPECT_NE(text_form.out.find("  + template_morphing (x1)\n"), std::string::npos) << text_form.out;
}

}  // namespace
}  // namespace qx::cli::testing
