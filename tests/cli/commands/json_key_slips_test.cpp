// Slips in the keys of the JSON inputs of a fit, through the built program.
// Every key name of a pyhf workspace and of an HS3 document changed by one
// letter (deleted, inserted or replaced) is refused with exit code 1, the
// changed name on standard error and no output, while the unchanged fixture
// fits. Beside it, the settings pyhf itself refuses, the HS3 documents whose
// parts disagree, and values of the wrong kind.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../run_binary.hpp"
#include "../scratch_dir.hpp"
#include "test_paths.hpp"

namespace qx::cli::testing {
namespace {

namespace fs = std::filesystem;

// Where a key stands in a JSON text: the bytes between its quotes.
struct KeySpan {
  std::size_t begin = 0;
  std::size_t length = 0;
};

// Every object key of `text` (strings followed by a colon), in text order.
// The fixtures hold no escapes in their keys.
std::vector<KeySpan> key_spans(const std::string& text) {
  std::vector<KeySpan> keys;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '"') continue;
    std::size_t end = i + 1;
    while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
    std::size_t after = end + 1;
    while (after < text.size() && std::isspace(static_cast<unsigned char>(text[after]))) ++after;
    if (after < text.size() && text[after] == ':') keys.push_back({i + 1, end - i - 1});
    i = end;
  }
  return keys;
}

// The one-letter slips of a name: the first letter deleted, the last one
// doubled, or the middle one replaced.
std::string slip(const std::string& name, int kind) {
  switch (kind) {
    case 0:
      return name.size() > 1 ? name.substr(1) : name + "_";
    case 1:
      return name + name.back();
    default: {
      std::string out = name;
      char& c = out[out.size() / 2];
      c = c == 'q' ? 'z' : 'q';
      return out;
    }
  }
}

// Runs `fit` on the fixture and on slips of each of its keys: all three
// kinds at the first occurrence of a name, one kind in turn at each later
// one, refusing every one.
void every_slip_is_refused(const fs::path& fixture) {
  ScratchDir dir("qx_key_slips");
  const std::string text = slurp(fixture.string());
  ASSERT_FALSE(text.empty()) << fixture;
  const std::string out = dir.path("fit.json").string();
  const auto base = run_tarvelin({"fit", "-i", fixture.string(), "-o", out});
  ASSERT_EQ(base.exit_code, 0) << base.err;
  ASSERT_TRUE(fs::exists(out));
  fs::remove(out);

  const std::vector<KeySpan> keys = key_spans(text);
  std::set<std::string> names;
  for (const KeySpan& k : keys) names.insert(text.substr(k.begin, k.length));
  ASSERT_GT(keys.size(), 50u);
  std::map<std::string, int> seen;
  int refused = 0;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string name = text.substr(keys[i].begin, keys[i].length);
    const int n = seen[name]++;
    const std::vector<int> kinds = n == 0 ? std::vector<int>{0, 1, 2} : std::vector<int>{n % 3};
    for (const int kind : kinds) {
      const std::string changed = slip(name, kind);
      if (names.contains(changed)) continue;  // another key of the format: no slip
      std::string mutated = text;
      mutated.replace(keys[i].begin, keys[i].length, changed);
      const std::string input = dir.write("slip.json", mutated).string();
      const auto r = run_tarvelin({"fit", "-i", input, "-o", out});
      const std::string where = name + " -> " + changed + " (key " + std::to_string(i) + ")";
      EXPECT_EQ(r.exit_code, 1) << where << "\n" << r.err;
      EXPECT_NE(r.err.find("`" + changed + "`"), std::string::npos) << where << "\n" << r.err;
      EXPECT_EQ(r.out, "") << where;
      EXPECT_FALSE(fs::exists(out)) << where;
      ++refused;
    }
  }
  EXPECT_GT(refused, 100);
}

TEST(JsonKeySlips, EverySlipOfAWorkspaceKeyIsRefused) {
  every_slip_is_refused(fs::path(TARVELIN_SOURCE_DIR) / "examples" / "two_channel_workspace.json");
}

TEST(JsonKeySlips, EverySlipOfAnHs3KeyIsRefused) {
  const fs::path hs3 = fs::path(TARVELIN_REFERENCE_DIR) / "hs3" / "simplemodel_uncorrelated-background_hs3.json";
  if (!fs::exists(hs3)) FAIL() << "reference hs3 not found at " << hs3;
  every_slip_is_refused(hs3);
}

// Every key slip of pyhf's example patch set is refused by `import patchset`
// (the patch set's free-form metadata included: a slip of one of the keys
// pyhf's schema gives it).
TEST(JsonKeySlips, EverySlipOfAPatchSetKeyIsRefused) {
  const fs::path dir = fs::path(TARVELIN_REFERENCE_DIR) / "patchset";
  if (!fs::exists(dir)) FAIL() << "reference patchset not found at " << dir;
  ScratchDir scratch("qx_patchset_slips");
  const std::string text = slurp((dir / "example_patchset.json").string());
  const std::string out = scratch.path("patched.json").string();
  const auto run_on = [&](const std::string& patchset) {
    const std::string path = scratch.write("patchset.json", patchset).string();
    return run_tarvelin({"import", "patchset", "--workspace", (dir / "example_bkgonly.json").string(), "--patchset",
                         path, "--patch-name", "patch_channel1_signal_syst1", "-o", out});
  };
  const auto base = run_on(text);
  ASSERT_EQ(base.exit_code, 0) << base.err;
  fs::remove(out);
  int refused = 0;
  for (const KeySpan& k : key_spans(text)) {
    const std::string name = text.substr(k.begin, k.length);
    for (const int kind : {0, 1, 2}) {
      const std::string changed = slip(name, kind);
      std::string mutated = text;
      mutated.replace(k.begin, k.length, changed);
      const auto r = run_on(mutated);
      EXPECT_EQ(r.exit_code, 1) << name << " -> " << changed << "\n" << r.err;
      // A digest algorithm is named as the digests' check names it.
      const bool named = r.err.find("`" + changed + "`") != std::string::npos ||
                         r.err.find("algorithm '" + changed + "'") != std::string::npos;
      EXPECT_TRUE(named) << name << " -> " << changed << "\n" << r.err;
      EXPECT_FALSE(fs::exists(out)) << changed;
      ++refused;
    }
  }
  EXPECT_GT(refused, 30);
}

struct RefusalCase {
  const char* label;
  std::function<void(nlohmann::json&)> edit;
  int exit_code;
  std::string in_stderr;
  // Then on the text: `from` replaced by `to` (a repeated key, which the
  // test's parser cannot hold).
  std::string from = {}, to = {};
};

void run_cases(const fs::path& fixture, const std::vector<RefusalCase>& cases) {
  ScratchDir dir("qx_json_refusals");
  const nlohmann::json base = nlohmann::json::parse(slurp(fixture.string()));
  for (const RefusalCase& c : cases) {
    nlohmann::json doc = base;
    c.edit(doc);
    std::string text = doc.dump(1);
    if (!c.from.empty()) {
      const auto at = text.find(c.from);
      ASSERT_NE(at, std::string::npos) << c.label;
      text.replace(at, c.from.size(), c.to);
    }
    const std::string input = dir.write("in.json", text).string();
    const std::string out = dir.path("fit.json").string();
    const auto r = run_tarvelin({"fit", "-i", input, "-o", out});
    EXPECT_EQ(r.exit_code, c.exit_code) << c.label << "\n" << r.err;
    EXPECT_NE(r.err.find(c.in_stderr), std::string::npos) << c.label << "\n" << r.err;
    EXPECT_EQ(fs::exists(out), c.exit_code == 0) << c.label;
    fs::remove(out);
  }
}

// pyhf 0.7.6 refuses each of these settings ("Additional properties are not
// allowed"); skipped, the fit would leave lumi free or mu unbounded.
TEST(JsonKeySlips, WorkspaceSettingsPyhfRefusesAreRefused) {
  const auto setting = [](nlohmann::json setting) {
    return [setting](nlohmann::json& d) { d["measurements"][0]["config"]["parameters"].push_back(setting); };
  };
  run_cases(
      fs::path(TARVELIN_SOURCE_DIR) / "examples" / "two_channel_workspace.json",
      {
          {"fix", setting({{"name", "lumi"}, {"fix", true}}), 1, "unknown key `fix` (did you mean `fixed`?) at line"},
          {"Fixed", setting({{"name", "lumi"}, {"Fixed", true}}), 1, "unknown key `Fixed` (did you mean `fixed`?)"},
          {"bound", setting({{"name", "mu"}, {"bound", {{0, 1}}}}), 1, "unknown key `bound` (did you mean `bounds`?)"},
          {"the schema's factors pass",
           [](nlohmann::json& d) { d["measurements"][0]["config"]["parameters"][0]["factors"] = {1.0}; }, 0, ""},
          {"the program's constraint passes", setting({{"name", "ttbar_xsec"}, {"constraint", {{"type", "Gaussian"}}}}),
           0, ""},
          {"a repeated key in modifier data", [](nlohmann::json&) {}, 1,
           "modifier 'signal_theory' of type 'normsys': it does not read as a 'normsys' modifier (is a member "
           "given twice?)",
           "\"hi\": 1.08", "\"hi\": 1.08, \"hi\": 1.2"},
          {"a text where a number goes", [](nlohmann::json& d) { d["channels"][0]["samples"][0]["data"][1] = "9.5"; },
           1, "invalid type: string \"9.5\", expected f64"},
          {"another schema version", [](nlohmann::json& d) { d["version"] = "1.0.1"; }, 1,
           "workspace version \"1.0.1\" is not one this reader knows (expected \"1.0.0\") at line"},
          {"an empty list", setting({{"name", "ttbar_xsec"}, {"inits", nlohmann::json::array()}}), 1,
           "\"inits\" is empty: a setting's list holds at least one value"},
      });
}

// Parameter settings that cannot be applied as written. pyhf refuses a
// second setting of one name and a list of the wrong length; a width that is
// not > 0, a centre or width alone on a free parameter, and a constraint word
// the model does not know would each leave a parameter other than the file
// says.
TEST(JsonKeySlips, ParameterSettingsThatCannotBeAppliedAreRefused) {
  const auto parameters = [](nlohmann::json& d) -> nlohmann::json& {
    return d["measurements"][0]["config"]["parameters"];
  };
  const auto setting = [&](nlohmann::json setting) {
    return [=](nlohmann::json& d) { parameters(d).push_back(setting); };
  };
  const std::string m = "measurement 'NormalMeasurement', parameter setting ";
  const auto constraint = [&](nlohmann::json c) { return setting({{"name", "ttbar_xsec"}, {"constraint", c}}); };
  run_cases(
      fs::path(TARVELIN_SOURCE_DIR) / "examples" / "two_channel_workspace.json",
      {
          {"a second setting of one name", setting({{"name", "lumi"}, {"fixed", true}}), 1,
           "measurement 'NormalMeasurement': parameter 'lumi' has two settings in \"parameters\""},
          {"two inits for one parameter",
           [&](nlohmann::json& d) {
             parameters(d)[1]["inits"] = {1.0, 2.0};
           },
           1, m + "'mu': \"inits\" holds 2 values; the setting applies to 1 parameter, so it takes one value"},
          {"two bounds for one parameter",
           [&](nlohmann::json& d) {
             parameters(d)[1]["bounds"] = {{0.0, 0.5}, {0.0, 10.0}};
           },
           1, m + "'mu': \"bounds\" holds 2 values"},
          {"one value per bin", setting({{"name", "staterror_signal_region"}, {"inits", {1.0, 1.1, 1.0, 1.0}}}), 0, ""},
          {"a count of values that is neither", setting({{"name", "staterror_signal_region"}, {"inits", {1.0, 1.1}}}),
           1,
           m + "'staterror_signal_region': \"inits\" holds 2 values; the setting applies to 4 parameters, so it "
               "takes one value or 4"},
          {"a width of 0", [&](nlohmann::json& d) { parameters(d)[0]["sigmas"] = {0.0}; }, 1,
           m + "'lumi': \"sigmas\" holds 0, which is not a width: a width is a finite number > 0"},
          {"a negative width", [&](nlohmann::json& d) { parameters(d)[0]["sigmas"] = {-0.017}; }, 1,
           m + "'lumi': \"sigmas\" holds -0.017, which is not a width"},
          {"a width alone on a free parameter", [&](nlohmann::json& d) { parameters(d)[1]["sigmas"] = {0.1}; }, 1,
           m + "'mu': \"sigmas\" is given without \"auxdata\" for 'mu', which has no constraint to take it from"},
          {"an unknown constraint word", constraint({{"type", "Gausian"}}), 1,
           m + "'ttbar_xsec': constraint type: unknown constraint type `Gausian` (did you mean `Gaussian`?)"},
          {"a Gamma constraint without its uncertainty", constraint({{"type", "Gamma"}}), 1,
           m + "'ttbar_xsec': a Gamma constraint needs a rel_uncertainty greater than 0"},
          {"a negative relative uncertainty", constraint({{"type", "LogNormal"}, {"rel_uncertainty", -0.1}}), 1,
           m + "'ttbar_xsec': constraint rel_uncertainty -0.1 is not a finite number >= 0"},
          {"a constraint on per-bin parameters",
           setting(
               {{"name", "staterror_signal_region"}, {"constraint", {{"type", "Gamma"}, {"rel_uncertainty", 0.1}}}}),
           1, m + "'staterror_signal_region': a constraint applies to the parameter of the setting's own name"},
          // pyhf passes it over in silence; a bkg-only workspace of a patch
          // set may hold the setting of a signal's parameter.
          {"a setting that names no parameter", setting({{"name", "ttbar_xsex"}, {"fixed", true}}), 0,
           "WARN measurement 'NormalMeasurement': parameter setting 'ttbar_xsex' names no parameter of the model "
           "(did you mean 'ttbar_xsec'?); it changes nothing"},
      });
}

// Names that would mean two things: fitted twice, taken first, or one
// shapefactor parameter standing for bins of two binnings.
TEST(JsonKeySlips, NamesGivenTwiceAreRefused) {
  const auto channel = [](nlohmann::json& d, int c) -> nlohmann::json& { return d["channels"][c]; };
  run_cases(
      fs::path(TARVELIN_SOURCE_DIR) / "examples" / "two_channel_workspace.json",
      {
          {"a channel", [&](nlohmann::json& d) { d["channels"].push_back(channel(d, 1)); }, 1,
           "channel 'control_region' is given twice in \"channels\""},
          {"a sample", [&](nlohmann::json& d) { channel(d, 1)["samples"].push_back(channel(d, 1)["samples"][0]); }, 1,
           "channel 'control_region': sample 'signal' is given twice in \"samples\""},
          {"a modifier of a sample",
           [&](nlohmann::json& d) {
             auto& mods = channel(d, 0)["samples"][0]["modifiers"];
             mods.push_back(mods[0]);
           },
           1, "channel 'signal_region', sample 'signal': modifier 'mu' of type 'normfactor' is given twice"},
          {"an observation", [](nlohmann::json& d) { d["observations"].push_back(d["observations"][0]); }, 1,
           "observation 'signal_region' is given twice in \"observations\""},
          {"a measurement", [](nlohmann::json& d) { d["measurements"].push_back(d["measurements"][0]); }, 1,
           "measurement 'NormalMeasurement' is given twice in \"measurements\""},
          {"a shapefactor over two binnings",
           [&](nlohmann::json& d) {
             channel(d, 0)["samples"][1]["modifiers"].push_back(
                 {{"name", "ttbar_cr_norm"}, {"type", "shapefactor"}, {"data", nullptr}});
           },
           1,
           "channel 'control_region', sample 'ttbar': shapefactor 'ttbar_cr_norm' has 2 bins here and 4 in "
           "channel 'signal_region'"},
          {"a modifier shared by two samples",
           [&](nlohmann::json& d) {
             channel(d, 1)["samples"][0]["modifiers"].push_back(
                 {{"name", "ttbar_xsec"}, {"type", "normsys"}, {"data", {{"hi", 1.1}, {"lo", 0.9}}}});
           },
           0, ""},
      });
}

// A centre or a width given alone sets that one of a constrained
// parameter: lumi's width from the setting, not its default.
TEST(JsonKeySlips, AWidthAloneSetsTheWidthOfAConstrainedParameter) {
  ScratchDir dir("qx_width_alone");
  nlohmann::json doc = nlohmann::json::parse(
      slurp((fs::path(TARVELIN_SOURCE_DIR) / "examples" / "two_channel_workspace.json").string()));
  doc["measurements"][0]["config"]["parameters"][0] = {{"name", "lumi"}, {"sigmas", {0.3}}};
  const std::string input = dir.write("in.json", doc.dump(1)).string();
  const auto r = run_tarvelin({"fit", "-i", input});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto fit = nlohmann::json::parse(r.out);
  const auto& names = fit["parameter_names"];
  const auto at = std::find(names.begin(), names.end(), "lumi") - names.begin();
  ASSERT_LT(at, static_cast<long>(names.size()));
  // Held by its default width of 0.02, lumi's uncertainty would stay below it.
  EXPECT_GT(fit["uncertainties"][at].get<double>(), 0.1);
}

// HS3 documents whose parts do not fit together, or name what this reader
// does not know.
TEST(JsonKeySlips, Hs3DocumentsThatDisagreeAreRefused) {
  const fs::path hs3 = fs::path(TARVELIN_REFERENCE_DIR) / "hs3" / "simplemodel_uncorrelated-background_hs3.json";
  if (!fs::exists(hs3)) FAIL() << "reference hs3 not found at " << hs3;
  const auto shapesys = [](nlohmann::json& d) -> nlohmann::json& {
    return d["distributions"][0]["samples"][0]["modifiers"][1];
  };
  run_cases(
      hs3,
      {
          // The later entry of a name was fitted.
          {"two data entries of one name",
           [](nlohmann::json& d) {
             nlohmann::json again = d["data"][1];
             again["contents"] = {1, 2};
             d["data"].push_back(again);
           },
           1, "duplicate name in data: obsData_singlechannel"},
          {"a data axis of another range", [](nlohmann::json& d) { d["data"][1]["axes"][0]["max"] = 3.0; }, 1,
           "axis 'obs_x_singlechannel' 2 bins from 0 to 3 differs from the channel's axis"},
          {"a data axis of another observable", [](nlohmann::json& d) { d["data"][1]["axes"][0]["name"] = "obs_y"; }, 1,
           "axis 'obs_y' 2 bins from 0 to 2 differs from the channel's axis 'obs_x_singlechannel'"},
          {"the same binning as edges",
           [](nlohmann::json& d) {
             d["data"][1]["axes"][0] = {{"name", "obs_x_singlechannel"}, {"edges", {0.0, 1.0, 2.0}}};
           },
           0, ""},
          {"an unknown data type", [](nlohmann::json& d) { d["data"][1]["type"] = "bined"; }, 1,
           "unknown data type `bined` (did you mean `binned`?)"},
          {"data of another kind", [](nlohmann::json& d) { d["data"][1]["type"] = "unbinned"; }, 1,
           "data 'obsData_singlechannel' of type 'unbinned' is the data of binned channel"},
          {"an unknown version", [](nlohmann::json& d) { d["metadata"]["hs3_version"] = "0.9"; }, 1,
           "hs3_version '0.9' is not a version this reader knows"},
          // Read whole into a value first, the later one was taken.
          {"a repeated key in a modifier", [](nlohmann::json&) {}, 1, "duplicate field `parameter`",
           "\"parameter\": \"mu\"", "\"parameter\": \"mu\", \"parameter\": \"Lumi\""},
          // The model evaluates no function: a parameter that names one would be
          // fitted as a free parameter.
          {"a parameter that is a function",
           [](nlohmann::json& d) {
             d["functions"] = nlohmann::json::parse(R"([{"name": "mu", "type": "product", "factors": ["a", "b"]}])");
           },
           1, "the parameters of interest: parameter 'mu' is a function of the document (\"functions\")"},
          {"a function no parameter names",
           [](nlohmann::json& d) {
             d["functions"] = nlohmann::json::parse(R"([{"name": "f", "type": "product", "factors": ["a", "b"]}])");
           },
           0, ""},
          {"a text where a count goes", [](nlohmann::json& d) { d["data"][1]["axes"][0]["nbins"] = "2"; }, 1,
           "invalid type: string \"2\", expected usize"},
          {"a negative count", [](nlohmann::json& d) { d["data"][1]["axes"][0]["nbins"] = -2; }, 1,
           "invalid value: integer `-2`, expected usize"},
          // A known constraint word of a kind the program does not build for
          // the modifier is refused, as an unknown word is: fitted with the
          // model's own, it would be another likelihood.
          {"a Gaussian shapesys", [&](nlohmann::json& d) { shapesys(d)["constraint"] = "Gauss"; }, 1,
           "distributions[0].samples[0].modifiers[1].constraint: channel 'model_singlechannel', sample 'background', "
           "modifier 'uncorr_bkguncrt' (shapesys): 'Gauss' asks for a Gaussian constraint, which this program does "
           "not build for a shapesys (it builds \"Poisson\")"},
          // A sample or a modifier given twice would be fitted twice.
          {"a sample given twice",
           [](nlohmann::json& d) { d["distributions"][0]["samples"].push_back(d["distributions"][0]["samples"][0]); },
           1, "channel 'model_singlechannel': sample 'background' is given twice"},
          {"a modifier given twice",
           [&](nlohmann::json& d) { d["distributions"][0]["samples"][0]["modifiers"].push_back(shapesys(d)); }, 1,
           "channel 'model_singlechannel', sample 'background': modifier 'uncorr_bkguncrt' is given twice"},
          {"an unknown constraint", [&](nlohmann::json& d) { shapesys(d)["constraint_type"] = "Bogus"; }, 1,
           "modifiers[1].constraint_type: channel 'model_singlechannel', sample 'background', modifier "
           "'uncorr_bkguncrt' (shapesys): unknown constraint type `Bogus` (expected one of `Gauss`, `Gaussian`, "
           "`Poisson`, `Const`)"},
      });
}

}  // namespace
}  // namespace qx::cli::testing
