// `export histfactory` with the built-in writer (no --python): the layout and
// document texts pyhf's writer gives, the export read back by `import
// histfactory` to the same workspace (exactly without staterror; with it, as
// the importer's statistical-error rules say), names with characters that
// need escaping, and the refusals that leave nothing on disk.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "root/file.hpp"
#include "run_binary.hpp"
#include "scratch_dir.hpp"
#include "test_paths.hpp"

namespace qx::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::run_tarvelin;

const fs::path kExportHistfactoryNativeFixtures =
    fs::path(TARVELIN_SOURCE_DIR) / "tests/cli/fixtures/export_histfactory";
const fs::path kRoundTrip = kExportHistfactoryNativeFixtures / "roundtrip_workspace.json";

std::string read(const fs::path& p) { return testing::slurp(p.string()); }

testing::RunResult export_to(const fs::path& input, const fs::path& out, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"export", "histfactory", "--input", input.string(), "--out-dir", out.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  return run_tarvelin(args);
}

json import_from(const fs::path& combination) {
  const auto r = run_tarvelin({"import", "histfactory", "--xml", combination.string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.exit_code == 0 ? json::parse(r.out) : json();
}

TEST(ExportHistfactoryNative, WritesPyhfLayoutAndDocuments) {
  testing::ScratchDir dir("qx_export_native");
  const fs::path out = dir.path("a/b/export");  // created with its parents
  // A python3 on PATH that would fail if run: the built-in writer runs none.
  dir.write("bin/python3", "#!/bin/sh\nexit 7\n");
  fs::permissions(dir.path("bin/python3"), fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  const auto r = run_tarvelin({"export", "histfactory", "--input", kRoundTrip.string(), "--out-dir", out.string()},
                              {"PATH=" + dir.path("bin").string() + ":" + (path ? path : "")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");

  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(out)) files.push_back(fs::relative(e.path(), out).string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"HistFactorySchema.dtd", "channels", "channels/results_CR.xml",
                                             "channels/results_SR.xml", "combination.xml", "data.root"}));

  EXPECT_EQ(read(out / "combination.xml"),
            "<!DOCTYPE Combination  SYSTEM 'HistFactorySchema.dtd'>\n\n"
            "<Combination OutputFilePrefix=\"channels/results\">\n"
            "  <Input>channels/results_CR.xml</Input>\n"
            "  <Input>channels/results_SR.xml</Input>\n"
            "  <Measurement Name=\"meas\" Lumi=\"1.0\" LumiRelErr=\"0.0\">\n"
            "    <POI>mu</POI>\n"
            "    <ParamSetting Const=\"True\">alpha_norm_bkg</ParamSetting>\n"
            "    </Measurement>\n"
            "  </Combination>\n");
  EXPECT_EQ(read(out / "channels/results_SR.xml"),
            "<!DOCTYPE Channel SYSTEM '../HistFactorySchema.dtd'>\n\n"
            "<Channel Name=\"SR\" InputFile=\"data.root\">\n"
            "  <Data HistoName=\"histSR_data\" InputFile=\"data.root\" />\n"
            "  <Sample Name=\"bkg\" HistoName=\"histSR_bkg\" InputFile=\"data.root\" NormalizeByTheory=\"False\">\n"
            "    <HistoSys Name=\"bkg_shape\" HistoNameLow=\"histSR_bkg_bkg_shapeLow\" "
            "HistoNameHigh=\"histSR_bkg_bkg_shapeHigh\" />\n"
            "    <NormFactor Name=\"mu_bkg\" Val=\"1.0\" Low=\"0.0\" High=\"5.0\" />\n"
            "    <OverallSys Name=\"norm_bkg\" High=\"1.1\" Low=\"0.9\" />\n"
            "    <ShapeSys Name=\"uncorr\" ConstraintType=\"Poisson\" HistoName=\"histSR_bkg_uncorr\" />\n"
            "    </Sample>\n"
            "  <Sample Name=\"signal\" HistoName=\"histSR_signal\" InputFile=\"data.root\" "
            "NormalizeByTheory=\"False\">\n"
            "    <NormFactor Name=\"mu\" Val=\"1.0\" Low=\"0.0\" High=\"10.0\" />\n"
            "    <ShapeFactor Name=\"sf\" />\n"
            "    </Sample>\n"
            "  </Channel>\n");

  // The ROOT file: every histogram in writing order, relative uncertainties
  // for shapesys (0 where the nominal is 0).
  auto file = root::RootFile::open((out / "data.root").string());
  ASSERT_TRUE(file.has_value()) << file.error().message();
  auto keys = file->top_keys();
  ASSERT_TRUE(keys.has_value());
  std::vector<std::string> names;
  for (const auto& k : *keys) names.push_back(k.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"histCR_data", "histCR_bkg", "histSR_data", "histSR_bkg_bkg_shapeLow",
                                      "histSR_bkg_bkg_shapeHigh", "histSR_bkg_uncorr", "histSR_bkg", "histSR_signal"}));
  auto shapesys = file->get_histogram("histSR_bkg_uncorr");
  ASSERT_TRUE(shapesys.has_value());
  EXPECT_EQ(shapesys->bin_contents, (std::vector<double>{0.125, 0.0, 0.125}));
  EXPECT_EQ(shapesys->bin_edges, (std::vector<double>{0, 1, 2, 3}));
}

TEST(ExportHistfactoryNative, ImportGivesBackTheWorkspace) {
  testing::ScratchDir dir("qx_export_native");
  ASSERT_EQ(export_to(kRoundTrip, dir.path("export")).exit_code, 0);
  const json original = json::parse(read(kRoundTrip));
  EXPECT_EQ(import_from(dir.path("export/combination.xml")), original);

  // A second export of the imported workspace is the same bytes.
  const auto again = run_tarvelin({"import", "histfactory", "--xml", dir.path("export/combination.xml").string(), "-o",
                                   dir.path("imported.json").string()});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  ASSERT_EQ(export_to(dir.path("imported.json"), dir.path("second")).exit_code, 0);
  for (const char* f : {"combination.xml", "channels/results_SR.xml", "channels/results_CR.xml", "data.root"}) {
    EXPECT_EQ(read(dir.path("second") / f), read(dir.path("export") / f)) << f;
  }
}

// A workspace's staterror and lumi come back as they were: the channel
// document declares Gaussian statistical errors with no pruning threshold
// (the importer's defaults would prune bins under 5 % and constrain the rest
// with Gamma terms), and the luminosity keeps its name, its fixed setting and
// its width.
TEST(ExportHistfactoryNative, StatErrorAndLumiComeBackUnchanged) {
  testing::ScratchDir dir("qx_export_native");
  json ws = json::parse(R"({
    "channels": [{"name": "SR", "samples": [
      {"name": "bkg", "data": [100.0, 40.0, 0.0],
       "modifiers": [{"name": "lumi", "type": "lumi", "data": null},
                     {"name": "staterror_SR", "type": "staterror", "data": [2.0, 8.0, 0.0]}]},
      {"name": "sig", "data": [1.0, 2.0, 3.0],
       "modifiers": [{"name": "mu", "type": "normfactor", "data": null},
                     {"name": "staterror_SR", "type": "staterror", "data": [0.5, 0.5, 1.0]}]}]}],
    "observations": [{"name": "SR", "data": [101, 45, 2]}],
    "measurements": [{"name": "m", "config": {"poi": "mu", "parameters": [
      {"name": "lumi", "auxdata": [1.0], "sigmas": [0.017], "inits": [1.0]}]}}],
    "version": "1.0.0"})");
  for (const bool fixed : {false, true}) {
    SCOPED_TRACE(fixed ? "lumi fixed" : "lumi free");
    ws["measurements"][0]["config"]["parameters"][0]["fixed"] = fixed;
    const fs::path input = dir.write("ws.json", ws.dump());
    const fs::path out = dir.path(fixed ? "fixed" : "free");
    ASSERT_EQ(export_to(input, out, {"--prefix", "meas"}).exit_code, 0);
    const std::string channel = read(out / "channels/meas_SR.xml");
    EXPECT_NE(channel.find("<StatErrorConfig RelErrorThreshold=\"0.0\" ConstraintType=\"Gaussian\" />"),
              std::string::npos)
        << channel;
    EXPECT_NE(channel.find("NormalizeByTheory=\"True\""), std::string::npos) << channel;
    const std::string combination = read(out / "combination.xml");
    EXPECT_NE(combination.find("Lumi=\"1.0\" LumiRelErr=\"0.017\""), std::string::npos);
    EXPECT_NE(combination.find("<ParamSetting Const=\"False\">lumi</ParamSetting>"), std::string::npos);
    // ROOT fixes the luminosity by its own name.
    EXPECT_EQ(combination.find("<ParamSetting Const=\"True\">Lumi</ParamSetting>") != std::string::npos, fixed);

    const json back = import_from(out / "combination.xml");
    ASSERT_TRUE(back.contains("channels"));
    for (std::size_t s = 0; s < 2; ++s) {
      const json& sample = back["channels"][0]["samples"][s];
      EXPECT_EQ(sample["data"], ws["channels"][0]["samples"][s]["data"]);
      for (const json& m : sample["modifiers"]) {
        if (m["type"] != "staterror") continue;
        const json& original = ws["channels"][0]["samples"][s]["modifiers"][1]["data"];
        for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(m["data"][k].get<double>(), original[k].get<double>(), 1e-12);
      }
    }
    EXPECT_EQ(back["channels"][0]["samples"][0]["modifiers"][0],
              json({{"name", "lumi"}, {"type", "lumi"}, {"data", nullptr}}));
    const json& parameters = back["measurements"][0]["config"]["parameters"];
    int lumi = 0;
    for (const json& p : parameters) {
      EXPECT_FALSE(p.contains("constraint")) << p.dump();  // no Gamma terms
      if (p["name"] == "lumi") {
        ++lumi;
        EXPECT_EQ(p["sigmas"], json({0.017}));
        EXPECT_EQ(p["auxdata"], json({1.0}));
        EXPECT_EQ(p.value("fixed", false), fixed);
      }
    }
    EXPECT_EQ(lumi, 1) << parameters.dump();
  }
}

// A fixed parameter of each kind stays fixed through the round trip: the
// export lists systematics as "alpha_X" and per-bin parameters as "gamma_X",
// and the import binds both forms back to X (a fixed shapesys used to come
// back as a setting of a parameter "gamma_X" that does not exist, so the fit
// left it free).
TEST(ExportHistfactoryNative, FixedParametersOfEveryKindStayFixed) {
  testing::ScratchDir dir("qx_export_native");
  const json ws = json::parse(R"({
    "channels": [{"name": "SR", "samples": [
      {"name": "bkg", "data": [50.0, 40.0],
       "modifiers": [{"name": "uncorr", "type": "shapesys", "data": [5.0, 4.0]},
                     {"name": "staterror_SR", "type": "staterror", "data": [2.0, 3.0]},
                     {"name": "norm", "type": "normsys", "data": {"hi": 1.1, "lo": 0.9}},
                     {"name": "shape", "type": "histosys", "data": {"hi_data": [52.0, 41.0], "lo_data": [48.0, 39.0]}},
                     {"name": "k", "type": "normfactor", "data": null}]},
      {"name": "sig", "data": [5.0, 6.0],
       "modifiers": [{"name": "mu", "type": "normfactor", "data": null}]}]}],
    "observations": [{"name": "SR", "data": [57, 49]}],
    "measurements": [{"name": "m", "config": {"poi": "mu", "parameters": [
      {"name": "uncorr", "fixed": true}, {"name": "staterror_SR", "fixed": true},
      {"name": "norm", "fixed": true}, {"name": "shape", "fixed": true},
      {"name": "k", "fixed": true, "inits": [1.0], "bounds": [[0.0, 5.0]]}]}}],
    "version": "1.0.0"})");
  const fs::path input = dir.write("ws.json", ws.dump());
  ASSERT_EQ(export_to(input, dir.path("export")).exit_code, 0);
  EXPECT_NE(read(dir.path("export/combination.xml"))
                .find("<ParamSetting Const=\"True\">gamma_uncorr gamma_staterror_SR alpha_norm alpha_shape k"),
            std::string::npos);
  const json back = import_from(dir.path("export/combination.xml"));
  ASSERT_TRUE(back.contains("measurements"));
  std::vector<std::string> fixed;
  for (const json& p : back["measurements"][0]["config"]["parameters"]) {
    if (p.value("fixed", false)) fixed.push_back(p["name"]);
  }
  EXPECT_EQ(fixed, (std::vector<std::string>{"k", "norm", "shape", "staterror_SR", "uncorr"}));

  const fs::path imported = dir.write("back.json", back.dump());
  const auto before = run_tarvelin({"fit", "-i", input.string()});
  const auto after = run_tarvelin({"fit", "-i", imported.string()});
  ASSERT_EQ(before.exit_code, 0) << before.err;
  ASSERT_EQ(after.exit_code, 0) << after.err;
  EXPECT_NEAR(json::parse(after.out)["twice_nll"].get<double>(), json::parse(before.out)["twice_nll"].get<double>(),
              1e-9);
}

// Names with characters XML escapes, non-ASCII text and a long histogram name
// survive the round trip; a slash in a sample name places the histogram in a
// ROOT subdirectory, which the import's path lookup follows.
TEST(ExportHistfactoryNative, OddNamesSurviveTheRoundTrip) {
  testing::ScratchDir dir("qx_export_native");
  const std::string channel = "S R<&\"'>;é";
  const std::string sample = "bkg/sub dir" + std::string(260, 'x');
  const json ws = {{"channels",
                    {{{"name", channel},
                      {"samples",
                       {{{"name", sample},
                         {"data", {1.5, 0.0, 1e-05, 1e16}},
                         {"modifiers", {{{"name", "mu"}, {"type", "normfactor"}, {"data", nullptr}}}}}}}}}},
                   {"observations", {{{"name", channel}, {"data", {1.0, 0.0, 0.0, 1e16}}}}},
                   {"measurements", {{{"name", "m\tx"}, {"config", {{"poi", "mu"}, {"parameters", json::array()}}}}}},
                   {"version", "1.0.0"}};
  const fs::path input = dir.write("ws.json", ws.dump());
  const auto r = export_to(input, dir.path("export"));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string combination = read(dir.path("export/combination.xml"));
  EXPECT_NE(combination.find("<Input>channels/results_S R&lt;&amp;\"'&gt;;é.xml</Input>"), std::string::npos)
      << combination;
  EXPECT_NE(combination.find("<Measurement Name=\"m&#09;x\""), std::string::npos) << combination;
  EXPECT_TRUE(fs::exists(dir.path("export/channels/results_" + channel + ".xml")));

  json back = import_from(dir.path("export/combination.xml"));
  ASSERT_TRUE(back.contains("channels"));
  EXPECT_EQ(back["channels"][0]["name"], channel);
  EXPECT_EQ(back["channels"][0]["samples"][0]["name"], sample);
  EXPECT_EQ(back["channels"][0]["samples"][0]["data"], ws["channels"][0]["samples"][0]["data"]);
  EXPECT_EQ(back["observations"], ws["observations"]);
  EXPECT_EQ(back["measurements"][0]["name"], "m\tx");
}

TEST(ExportHistfactoryNative, RefusalsWriteNothing) {
  testing::ScratchDir dir("qx_export_native");
  json slash = json::parse(read(kRoundTrip));
  slash["channels"][0]["name"] = "C/R";
  slash["observations"][0]["name"] = "C/R";
  json no_observation = json::parse(read(kRoundTrip));
  no_observation["observations"].erase(0);
  json duplicate = json::parse(read(kRoundTrip));
  // Channel "CR" sample "bkg_x" and channel "CR_bkg" sample "x" both name histCR_bkg_x.
  duplicate["channels"][0]["samples"][0]["name"] = "bkg_x";
  duplicate["channels"][1]["name"] = "CR_bkg";
  duplicate["channels"][1]["samples"][0]["name"] = "x";
  duplicate["observations"][1]["name"] = "CR_bkg";
  const struct {
    std::string what;
    std::string text;
    std::vector<std::string> extra;
    std::string error;
  } cases[] = {
      {"not a workspace",
       R"({"channels": 3})",
       {},
       "Error: failed to read workspace " + dir.path("ws.json").string() +
           "\n\nCaused by:\n    invalid type: integer `3`, expected a sequence"},
      {"slash in a channel", slash.dump(), {}, "Error: Validation error: channel `C/R` cannot be part of a file name"},
      {"slash in the prefix",
       read(kRoundTrip),
       {"--prefix", "a/b"},
       "Error: Validation error: --prefix `a/b` cannot be part of a file name"},
      {"no observation", no_observation.dump(), {}, "Error: Validation error: channel `CR` has no observation"},
      {"one name twice", duplicate.dump(), {}, "Error: Validation error: Duplicate key histCR_bkg_x being written."},
  };
  for (const auto& c : cases) {
    const fs::path input = dir.write("ws.json", c.text);
    const fs::path out = dir.path("out");
    const auto r = export_to(input, out, c.extra);
    EXPECT_EQ(r.exit_code, 1) << c.what;
    EXPECT_TRUE(r.err.starts_with(c.error)) << c.what << ": " << r.err;
    EXPECT_FALSE(fs::exists(out)) << c.what;
  }
}

// Symbolic links in the output directory, pointing outside it, used to be
// written through: combination.xml and data.root went into the file they
// named and the channel documents into the folder "channels" named. Each link
// is now replaced by the export's own file or directory, and nothing outside
// the output directory changes.
TEST(ExportHistfactoryNative, LinksInTheOutputDirectoryAreReplacedNotFollowed) {
  testing::ScratchDir dir("qx_export_native");
  const fs::path outside_file = dir.write("outside/target.txt", "keep me");
  const fs::path outside_dir = dir.path("outside/folder");
  fs::create_directories(outside_dir);
  const fs::path out = dir.path("out");
  fs::create_directories(out / "channels_real");
  fs::create_symlink(outside_file, out / "combination.xml");
  fs::create_symlink("../outside/target.txt", out / "data.root");
  fs::create_symlink(dir.path("outside/missing.dtd"), out / "HistFactorySchema.dtd");  // dangling
  fs::create_symlink(outside_dir, out / "channels");

  const auto r = export_to(kRoundTrip, out, {"--overwrite"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read(outside_file), "keep me");
  EXPECT_TRUE(fs::is_empty(outside_dir));
  EXPECT_FALSE(fs::exists(dir.path("outside/missing.dtd")));
  for (const char* f : {"combination.xml", "data.root", "HistFactorySchema.dtd", "channels/results_SR.xml"}) {
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out / f))) << f;
  }
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(out / "channels")));
  std::vector<std::string> entries;
  for (const auto& e : fs::directory_iterator(out)) entries.push_back(e.path().filename().string());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"HistFactorySchema.dtd", "channels", "channels_real", "combination.xml",
                                               "data.root"}));  // no staging left behind
  EXPECT_EQ(import_from(out / "combination.xml"), json::parse(read(kRoundTrip)));

  // A link in place of one channel document, inside a real "channels".
  const fs::path again = dir.path("again");
  fs::create_directories(again / "channels");
  fs::create_symlink(outside_file, again / "channels/results_CR.xml");
  ASSERT_EQ(export_to(kRoundTrip, again, {"--overwrite"}).exit_code, 0);
  EXPECT_EQ(read(outside_file), "keep me");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(again / "channels/results_CR.xml")));

  // A file where the export needs the "channels" directory is refused, and
  // the directory is left as it was.
  const fs::path blocked = dir.path("blocked");
  dir.write("blocked/channels", "a file");
  const auto refused = export_to(kRoundTrip, blocked, {"--overwrite"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("exists and is not a directory"), std::string::npos) << refused.err;
  entries.clear();
  for (const auto& e : fs::directory_iterator(blocked)) entries.push_back(e.path().filename().string());
  EXPECT_EQ(entries, std::vector<std::string>{"channels"});
}

// A small file system of its own (tmpfs, which needs root; skipped
// otherwise) that the export fills up.
class SmallDisk {
 public:
  explicit SmallDisk(fs::path where) : where_(std::move(where)) {
    fs::create_directories(where_);
    const std::string command = "mount -t tmpfs -o size=64k tmpfs '" + where_.string() + "' 2>/dev/null";
    mounted_ = ::geteuid() == 0 && std::system(command.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) std::system(("umount '" + where_.string() + "'").c_str());
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path where_;
  bool mounted_ = false;
};

// An export that fails midway (a full disk) used to leave a partial folder
// behind, which a retry without --overwrite then refused. Now a directory
// the export created is removed again, and one it found empty is left empty.
TEST(ExportHistfactoryNative, FailedExportLeavesNoPartialFolder) {
  testing::ScratchDir dir("qx_export_native");
  SmallDisk disk(dir.path("disk"));
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs (needs root)";
  // 30,000 bins of distinct values: a data.root far larger than 64 KiB.
  json data = json::array();
  for (int i = 0; i < 30000; ++i) data.push_back(100.0 + 0.001 * i);
  const json mu = {{"name", "mu"}, {"type", "normfactor"}, {"data", nullptr}};
  const json sample = {{"name", "bkg"}, {"data", data}, {"modifiers", {mu}}};
  const json big = {{"channels", {{{"name", "SR"}, {"samples", {sample}}}}},
                    {"observations", {{{"name", "SR"}, {"data", data}}}},
                    {"measurements", {{{"name", "m"}, {"config", {{"poi", "mu"}, {"parameters", json::array()}}}}}},
                    {"version", "1.0.0"}};
  const fs::path input = dir.write("big.json", big.dump());

  const fs::path fresh = dir.path("disk/new/export");
  const auto r = export_to(input, fresh);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir.path("disk/new")));
  EXPECT_TRUE(fs::is_empty(dir.path("disk")));

  const fs::path empty = dir.path("disk/empty");
  fs::create_directories(empty);
  EXPECT_EQ(export_to(input, empty).exit_code, 1);
  EXPECT_TRUE(fs::is_empty(empty));
  // The retry of a smaller export needs no --overwrite.
  const auto retry = export_to(kRoundTrip, empty);
  EXPECT_EQ(retry.exit_code, 0) << retry.err;
  EXPECT_TRUE(fs::is_regular_file(empty / "combination.xml"));
}

}  // namespace
}  // namespace qx::cli
