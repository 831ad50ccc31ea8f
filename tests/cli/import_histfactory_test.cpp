// `import histfactory` end to end, and the grammar of the `import` group:
// option rules, the records, the discovery of combination.xml under --dir,
// the workspace on standard output or in a file, the failures (exit 1, no
// output file), and the subcommands that are not built yet.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <tuple>
#include <fstream>
#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/commands/combination_discovery.hpp"
#include "parse_helpers.hpp"
#include "run_binary.hpp"
#include "test_paths.hpp"

namespace qx::cli {
namespace {

namespace fs = std::filesystem;

// Tests the `import` command group at three levels: argument lists parsed in-process into records
// or an early exit, the search for combination.xml called as a function, and whole runs of the
// built program. The runs are judged by exit code, by the text on standard error and by the
// workspace written, or not written, to a file. TempTree gives a test, or one pass of its loop, a
// scratch directory of its own, so an output file found there can only come from that run. Several
// runs read exports and expected results from the reference directory, and those results also
// serve as the yardstick for the imported workspaces and their fits.
class TempTree {
 public:
  // Two random draws go into the name, since several trees may be alive at once and tests may run
  // in parallel. create_directories accepts a directory that already exists, so keeping the trees
  // apart rests on the name alone.
  TempTree() {
    std::random_device rd;
    root_ = fs::temp_directory_path() / ("qx_cli_import_" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(root_);
  }
  // The error_code overload is needed because an exception leaving a destructor would end the test
  // program. remove_all deletes symbolic links themselves and does not follow them, which matters
  // to the discovery test, whose tree holds links.
  ~TempTree() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // Makes the parent folders first, so `rel` may be nested, as in "x/deep/er/combination.xml". It
  // must be relative: joining an absolute path would replace root_ and write outside the tree. The
  // stream is a temporary, closed at the end of its statement, so a program started afterwards
  // reads the finished file.
  fs::path write(const std::string& rel, const std::string& text) const {
    const fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

// Only joins the path and does not look whether it is there; most callers check with fs::exists
// before using it, so that a missing reference directory is reported as such and not as a failed
// import.
fs::path reference_case(const std::string& name) { return fs::path(TARVELIN_REFERENCE_DIR) / "histfactory-xml" / name; }

// Mistakes in the arguments end with exit code 2, while an import that starts and then fails ends
// with 1, as the command tests below expect. `exit` holds a value when the parser stops instead of
// giving a record.
TEST(ImportGrammar, HistfactoryNeedsExactlyOneOfXmlAndDir) {
  const auto both = testing::parse({"import", "histfactory", "--xml", "a.xml", "--dir", "d"});
  ASSERT_TRUE(both.exit.has_value());
  EXPECT_EQ(both.exit->exit_code, 2);
  EXPECT_NE(both.exit->text.find("cannot be used with"), std::string::npos) << both.exit->text;

  // --basedir only says where relative names are looked up, so it does not count as a source. The
  // message has to offer both ways of giving one.
  const auto neither = testing::parse({"import", "histfactory", "--basedir", "b"});
  ASSERT_TRUE(neither.exit.has_value());
  EXPECT_EQ(neither.exit->exit_code, 2);
  EXPECT_NE(neither.exit->text.find("--xml <XML>"), std::string::npos) << neither.exit->text;
  EXPECT_NE(neither.exit->text.find("--dir <DIR>"), std::string::npos) << neither.exit->text;

  // Options left out stay nullopt in the record, so the command can still tell "not given" from a
  // value and choose its own default, such as the XML's folder for --basedir.
  const auto hf =
      testing::record<args::ImportHistfactory>({"import", "histfactory", "--xml", "c.xml", "-o", "out.json"});
  EXPECT_EQ(hf.xml, fs::path("c.xml"));
  EXPECT_EQ(hf.dir, std::nullopt);
  EXPECT_EQ(hf.basedir, std::nullopt);
  EXPECT_EQ(hf.output, fs::path("out.json"));
}

TEST(ImportGrammar, RecordsOfTheOtherSubcommands) {
  // A bare `import hepdata` is valid grammar: nothing is required at this stage, and out_dir is
  // the one path that already has a default here.
  const auto hep = testing::record<args::ImportHepdata>({"import", "hepdata"});
  EXPECT_FALSE(hep.list);
  EXPECT_FALSE(hep.list_patches);
  EXPECT_TRUE(hep.dataset.empty());
  EXPECT_TRUE(hep.patch.empty());
  EXPECT_EQ(hep.out_dir, fs::path("hepdata-workspaces"));
  EXPECT_EQ(hep.cache_dir, std::nullopt);
  EXPECT_EQ(hep.lock, std::nullopt);
  EXPECT_EQ(hep.doi, std::nullopt);

  // Repeated options collect in the order given, with duplicates kept ("x" twice stays two
  // entries), and "b=sig" is stored whole: the parser neither splits nor checks these values.
  const auto patches = testing::record<args::ImportHepdata>(
      {"import", "hepdata", "--patch", "a", "--patch", "b=sig", "--dataset", "x", "--dataset", "x", "--doi", ""});
  EXPECT_EQ(patches.patch, (std::vector<std::string>{"a", "b=sig"}));
  EXPECT_EQ(patches.dataset, (std::vector<std::string>{"x", "x"}));
  EXPECT_EQ(patches.doi, "");

  // Each list breaks one rule of the grammar, for instance a flag given twice, an option this
  // subcommand does not take, or a required companion left out. The patchset and cabinetry lines
  // have accepted counterparts just below, which show what is absent here.
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"import", "hepdata", "--list", "--list"},
           {"import", "hepdata", "-o", "x"},
           {"import", "hepdata", "--out-dir", ""},
           {"import", "cabinetry", "--config", "c.yml"},
           {"import", "patchset", "--workspace", "w.json"},
           {"import", "trex-config"},
       }) {
    const auto p = testing::parse(bad);
    ASSERT_TRUE(p.exit.has_value()) << bad.back();
    EXPECT_EQ(p.exit->exit_code, 2) << bad.back();
  }

  // Without a patch name or an output the record is still valid, and both stay nullopt for the
  // command to deal with.
  const auto ps = testing::record<args::ImportPatchset>({"import", "patchset", "--workspace", "w", "--patchset", "p"});
  EXPECT_EQ(ps.patch_name, std::nullopt);
  EXPECT_EQ(ps.output, std::nullopt);
  const auto cab =
      testing::record<args::ImportCabinetry>({"import", "cabinetry", "--config", "c", "--histograms", "h", "-o", "o"});
  EXPECT_EQ(cab.output, fs::path("o"));
}

TEST(ImportHistfactoryDiscovery, FindsTheOneCombinationAndRefusesOthers) {
  TempTree t;
  // The one true match lies three folders down, so the search has to recurse. The three files
  // beside it differ only in letter case or by a suffix, and accepting one of them would turn the
  // single result into the error for several matches.
  t.write("x/deep/er/combination.xml", "");
  t.write("x/Combination.xml", "");
  t.write("x/combination.XML", "");
  t.write("x/combination.xml.bak", "");
  const auto one = commands::find_combination_xml(t.root() / "x");
  ASSERT_TRUE(one.has_value()) << one.error().render();
  EXPECT_EQ(*one, t.root() / "x/deep/er/combination.xml");

  // A link to a directory holding a match, and a link named combination.xml,
  // contribute nothing.
  fs::create_directory_symlink(t.root() / "x/deep", t.root() / "y_link");
  fs::create_directories(t.root() / "y");
  fs::create_directory_symlink(t.root() / "x/deep", t.root() / "y/linked");
  fs::create_symlink(t.root() / "x/deep/er/combination.xml", t.root() / "y/combination.xml");
  // Under y the name can be reached only through links. If both were followed there would be two
  // matches, linked/er/combination.xml and combination.xml, and the error would be the one for
  // several files instead of this one.
  const auto none = commands::find_combination_xml(t.root() / "y");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "No HistFactory `combination.xml` found under " + (t.root() / "y").string());

  // The files are written in the order b, a-b, a, so the sorted list in the message cannot come
  // from creation order. The order goes by path component, where "a" comes before "a-b"; comparing
  // whole strings would put "a-b/" before "a/", because '-' sorts below '/'.
  t.write("z/b/combination.xml", "");
  t.write("z/a-b/combination.xml", "");
  t.write("z/a/combination.xml", "");
  const auto many = commands::find_combination_xml(t.root() / "z");
  ASSERT_FALSE(many.has_value());
  const std::string z = (t.root() / "z").string();
  EXPECT_EQ(many.error().message(), "Found multiple HistFactory `combination.xml` under " + z + ":\n  " + z +
                                        "/a/combination.xml\n  " + z + "/a-b/combination.xml\n  " + z +
                                        "/b/combination.xml");

  // A start folder that does not exist is a different error from a folder without a match. The
  // message names the path, and the system's reason stands apart as the single cause; error 2 is
  // "no such file or directory".
  const auto missing = commands::find_combination_xml(t.root() / "nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "read_dir " + (t.root() / "nope").string());
  ASSERT_EQ(missing.error().causes().size(), 1u);
  EXPECT_NE(missing.error().causes()[0].find("os error 2"), std::string::npos);
}

// The first run, to standard output, is the yardstick: the run with -o and the run with --dir must
// give the same text, so the choice of input or output option cannot change the workspace.
TEST(ImportHistfactoryCommand, WritesTheWorkspaceToStdoutOrAFile) {
  const fs::path base = reference_case("multichannel_histfactory");
  if (!fs::exists(base)) FAIL() << "histfactory-xml reference not found at " << base;
  // The XML lies in config/, but the names in it count from the export's root, so the runs here
  // pass --basedir.
  const std::string xml = (base / "config/example.xml").string();
  const auto to_stdout = testing::run_tarvelin({"import", "histfactory", "--xml", xml, "--basedir", base.string()});
  ASSERT_EQ(to_stdout.exit_code, 0) << to_stdout.err;
  ASSERT_FALSE(to_stdout.out.empty());
  EXPECT_EQ(to_stdout.out.back(), '\n');
  const auto doc = nlohmann::json::parse(to_stdout.out);
  EXPECT_EQ(doc["version"], "1.0.0");
  EXPECT_EQ(doc["channels"].size(), 2u);
  // Declared member order: channels, observations, measurements, version.
  EXPECT_LT(to_stdout.out.find("\"observations\""), to_stdout.out.find("\"measurements\""));

  TempTree t;
  const fs::path out = t.root() / "ws.json";
  // The info level is asked for so that the progress line appears at all. It has to go to standard
  // error, which keeps standard output for the workspace alone.
  const auto to_file = testing::run_tarvelin(
      {"--log-level", "info", "import", "histfactory", "--xml", xml, "--basedir", base.string(), "-o", out.string()});
  ASSERT_EQ(to_file.exit_code, 0) << to_file.err;
  EXPECT_EQ(to_file.out, "");
  EXPECT_NE(to_file.err.find("importing HistFactory combination.xml"), std::string::npos) << to_file.err;
  // The file holds the same text without the final newline that standard output gets, hence the
  // newline added before comparing.
  EXPECT_EQ(testing::slurp(out.string()) + "\n", to_stdout.out);

  // --dir finds the one combination.xml; relative files then resolve against
  // --basedir as given.
  TempTree d;
  // Only the combination file is copied, without its channel files, so the run can succeed only by
  // finding those under --basedir.
  d.write("export/sub/combination.xml", testing::slurp(xml));
  const auto by_dir = testing::run_tarvelin(
      {"import", "histfactory", "--dir", (d.root() / "export").string(), "--basedir", base.string()});
  ASSERT_EQ(by_dir.exit_code, 0) << by_dir.err;
  EXPECT_EQ(by_dir.out, to_stdout.out);
}

TEST(ImportHistfactoryCommand, BundleRecordsTheDiscoveredInputAndEmptyArguments) {
  const fs::path base = reference_case("multibin_histfactory");
  if (!fs::exists(base)) FAIL() << "histfactory-xml reference not found at " << base;
  TempTree t;
  // The path of the written file is kept because the bundle must record the file that the search
  // found, not the folder passed as --dir.
  const fs::path found = t.write("export/a/combination.xml", testing::slurp((base / "config/example.xml").string()));
  const fs::path bundle = t.root() / "bundle";
  const auto r = testing::run_tarvelin({"--bundle", bundle.string(), "import", "histfactory", "--dir",
                                        (t.root() / "export").string(), "--basedir", base.string(), "-o",
                                        (t.root() / "ws.json").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto meta = nlohmann::json::parse(testing::slurp((bundle / "meta.json").string()));
  EXPECT_EQ(meta["command"], "import_histfactory");
  // The args entry stays an empty object although --dir, --basedir and -o were all given; the
  // input is recorded under its own key instead.
  EXPECT_EQ(meta["args"], nlohmann::json::object());
  EXPECT_EQ(meta["input"]["original_path"], found.string());
  const auto result = nlohmann::json::parse(testing::slurp((bundle / "outputs/result.json").string()));
  // Both sides are parsed before comparing, so the bundle's copy may differ from the -o file in
  // layout but not in content.
  EXPECT_EQ(result, nlohmann::json::parse(testing::slurp((t.root() / "ws.json").string())));
}

// The imported workspace fits like the reference (histfactory-xml peer,
// NormSys code1 / HistoSys code0) through `fit --interp-defaults pyhf`, and
// lists its measurements in the reference's order (xmlimport_input: four,
// the first not first by name). Only
// exports whose model is the same under both importers' conventions are
// fitted (see tests/inference/histfactory_import_fit_test.cpp).
TEST(ImportHistfactoryCommand, ImportedWorkspaceFitsLikeTheReference) {
  const fs::path dir = fs::path(TARVELIN_REFERENCE_DIR) / "histfactory-xml";
  if (!fs::exists(dir)) FAIL() << "histfactory-xml reference not found at " << dir;
  // Parameter names are compared without regard to case, since the two importers may spell them
  // differently. The cast to unsigned char is needed because std::tolower is undefined for
  // negative char values.
  const auto lower = [](std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  // xmlimport_input is compared for its measurements only: it holds syst1
  // constant by its "alpha_syst1" name, which the importers read apart.
  const struct {
    const char* name;
    // When false, the case stops after the order of the measurements has been compared, and no fit
    // is run.
    bool fitted;
  } cases[] = {{"overallsys_histfactory/expected/example.json", true},
               {"multichannel_histfactory/expected/example.json", true},
               {"multichan_coupledhistosys_histfactory/expected/example.json", true},
               {"shared_nuispar_across_types/expected/example.json", true},
               {"xmlimport_input2/expected/example.json", true},
               // ShapeSys bins without an uncertainty, held at 1 by the peer.
               {"multibin_histfactory/expected/example.json", true},
               {"xmlimport_input/expected/example_ShapeSys.json", true},
               {"xmlimport_input/expected/example.json", false}};
  for (const auto& [name, fitted_case] : cases) {
    SCOPED_TRACE(name);
    // Each expected file describes its own case: `config` and `rootdir` give the XML and its base
    // folder relative to `dir`, `workspace` is the reference importer's result and `peer` is the
    // fit to match.
    const auto expected = nlohmann::json::parse(testing::slurp((dir / name).string()));
    TempTree t;
    const fs::path ws = t.root() / "ws.json";
    const auto imported = testing::run_tarvelin(
        {"import", "histfactory", "--xml", (dir / expected["config"].get<std::string>()).string(), "--basedir",
         (dir / expected["rootdir"].get<std::string>()).string(), "-o", ws.string()});
    ASSERT_EQ(imported.exit_code, 0) << imported.err;
    // The measurements in the reference importer's order, the XML's: the
    // first is the one every command fits.
    std::vector<std::string> order, want_order;
    const auto doc = nlohmann::json::parse(testing::slurp(ws.string()));
    for (const auto& m : doc["measurements"]) order.push_back(m["name"]);
    for (const auto& m : expected["workspace"]["measurements"]) want_order.push_back(m["name"]);
    EXPECT_EQ(order, want_order);
    if (!fitted_case) continue;
    const auto fitted = testing::run_tarvelin({"--interp-defaults", "pyhf", "fit", "--input", ws.string()});
    ASSERT_EQ(fitted.exit_code, 0) << fitted.err;
    const auto fit = nlohmann::json::parse(fitted.out);
    const auto& peer = expected["peer"];
    // Parameters are paired by name, because the two fits may list them in different orders. The
    // size check catches a parameter that only our fit has; the lookup in the loop catches one
    // that only the peer has.
    const auto names = fit["parameter_names"].get<std::vector<std::string>>();
    const auto best = fit["bestfit"].get<std::vector<double>>();
    ASSERT_EQ(names.size(), peer["parameter_names"].size());
    for (std::size_t k = 0; k < peer["parameter_names"].size(); ++k) {
      const std::string want_name = lower(peer["parameter_names"][k].get<std::string>());
      const double want = peer["bestfit"][k].get<double>();
      const auto it = std::find_if(names.begin(), names.end(), [&](const auto& n) { return lower(n) == want_name; });
      ASSERT_NE(it, names.end()) << want_name;
      // The tolerance is absolute for small values and relative for large ones: a wanted 0.2 may
      // be off by 0.001, a wanted 50 by 0.05.
      EXPECT_NEAR(best[static_cast<std::size_t>(it - names.begin())], want, 1e-3 * std::max(1.0, std::fabs(want)))
          << want_name;
    }
    // Close to a minimum, twice_nll changes only with the square of a parameter's offset, so it
    // can be held to a much tighter limit than the fitted values. A difference here points to a
    // different model rather than to where the minimiser stopped.
    EXPECT_NEAR(fit["twice_nll"].get<double>(), peer["twice_nll"].get<double>(), 1e-6);
  }
}

// The luminosity's parameter entry: the reference importer's (histfactory-xml
// multibin_histfactory: auxdata [1], bounds [[0.5, 1.5]], inits [1], sigmas
// [0.1]), and for other nominals a Gaussian of width Lumi * LumiRelErr
// around Lumi, bounded at five widths; the imported workspace fits.
TEST(ImportHistfactoryCommand, LuminosityEntryCarriesBoundsAroundTheNominal) {
  const fs::path base = reference_case("multibin_histfactory");
  if (!fs::exists(base)) FAIL() << "histfactory-xml reference not found at " << base;
  const auto expected = nlohmann::json::parse(testing::slurp((base / "expected/example.json").string()));
  // A default json value is null, so if the loop meets no "lumi" entry the assertion after it
  // stops the test, before the cases are built from an empty reference.
  nlohmann::json reference_lumi;
  for (const auto& p : expected["workspace"]["measurements"][0]["config"]["parameters"]) {
    if (p["name"] == "lumi") reference_lumi = p;
  }
  ASSERT_FALSE(reference_lumi.is_null());
  struct Case {
    const char* label;
    const char* attributes;
    nlohmann::json want;  // auxdata, bounds, inits, sigmas
  };
  // For the second case the width is 2 * 0.05 = 0.1, and five widths either side of 2 give 1.5 to
  // 2.5. The outer braces become an object because each entry is a pair starting with a string;
  // the inner braces of numbers become arrays, so bounds is an array holding one pair.
  const std::vector<Case> cases = {
      {"reference",
       R"(Lumi="1." LumiRelErr="0.1")",
       {{"auxdata", reference_lumi["auxdata"]},
        {"bounds", reference_lumi["bounds"]},
        {"inits", reference_lumi["inits"]},
        {"sigmas", reference_lumi["sigmas"]}}},
      {"nominal 2",
       R"(Lumi="2" LumiRelErr="0.05")",
       {{"auxdata", {2.0}}, {"bounds", {{1.5, 2.5}}}, {"inits", {2.0}}, {"sigmas", {0.1}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempTree t;
    // The combination file is written afresh for each case while the channel file comes from the
    // reference through --basedir, so nothing but the luminosity attributes varies.
    const fs::path xml =
        t.write("combination.xml", std::string("<Combination OutputFilePrefix=\"out\"><Input>./config/example_channel.xml</Input>"
                                               "<Measurement Name=\"m\" ") +
                                       c.attributes +
                                       "><POI>SigXsecOverSM</POI></Measurement>"
                                       "</Combination>");
    const fs::path ws = t.root() / "ws.json";
    const auto r = testing::run_tarvelin(
        {"import", "histfactory", "--xml", xml.string(), "--basedir", base.string(), "-o", ws.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto doc = nlohmann::json::parse(testing::slurp(ws.string()));
    nlohmann::json lumi;
    for (const auto& p : doc["measurements"][0]["config"]["parameters"]) {
      if (p["name"] == "lumi") lumi = p;
    }
    ASSERT_FALSE(lumi.is_null()) << doc.dump();
    // The comparison is exact, without a tolerance. That holds for the second case because
    // doubling 0.05 gives the very double written as 0.1. A reference value stored as the integer
    // 1 still equals 1.0, since json compares numbers by value.
    for (const char* key : {"auxdata", "bounds", "inits", "sigmas"}) EXPECT_EQ(lumi[key], c.want[key]) << key;
    const auto fitted = testing::run_tarvelin({"fit", "--input", ws.string()});
    EXPECT_EQ(fitted.exit_code, 0) << fitted.err;
  }
  // A nominal that leaves no range to bound is refused; nothing is written.
  TempTree t;
  // With a nominal of 0 the width is 0 * 0.1 = 0, so lower and upper bound would both be 0. The
  // relative error is an ordinary 0.1, which leaves the nominal as the only cause of the refusal.
  const fs::path xml = t.write("combination.xml",
                               "<Combination OutputFilePrefix=\"out\"><Input>./config/example_channel.xml</Input>"
                               "<Measurement Name=\"m\" "
                               "Lumi=\"0\" LumiRelErr=\"0.1\"><POI>SigXsecOverSM</POI></Measurement></Combination>");
  const fs::path ws = t.root() / "ws.json";
  const auto r = testing::run_tarvelin(
      {"import", "histfactory", "--xml", xml.string(), "--basedir", base.string(), "-o", ws.string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("attribute Lumi=\"0\" must be greater than 0 (the nominal luminosity)"), std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(ws));
}

TEST(ImportHistfactoryCommand, BadExportsFailWithExitOneAndNoOutput) {
  const fs::path base = reference_case("multichannel_histfactory");
  if (!fs::exists(base)) FAIL() << "histfactory-xml reference not found at " << base;
  // Cases that must get beyond opening the ROOT file, or that must fail over one attribute alone,
  // name this existing file, so that a missing file cannot be the reason they fail.
  const std::string data_root = (base / "data/data.root").string();
  // This file is the same for all cases, and each case supplies its own channel.xml. No --basedir
  // is passed, so the <Input> is found beside the combination file in the temporary tree.
  const std::string combination =
      "<Combination OutputFilePrefix=\"out\"><Input>channel.xml</Input><Measurement Name=\"m\" Lumi=\"1\" "
      "LumiRelErr=\"0\"><POI>mu</POI></Measurement></Combination>";
  struct Case {
    const char* name;
    std::string channel;
    std::string error_start;
    // Cases that leave this out get an empty string, which find() locates at position 0, so the
    // check on it passes and only error_start decides.
    std::string error_piece = {};
  };
  const std::vector<Case> cases = {
      {"missing ROOT file", "<Channel Name=\"c\" InputFile=\"missing.root\"><Data HistoName=\"data\"/></Channel>",
       "Error: ROOT file error: data of channel 'c': opening "},
      {"missing histogram",
       "<Channel Name=\"c\" InputFile=\"" + data_root + "\"><Data HistoName=\"no_such_histogram\"/></Channel>",
       "Error: ROOT file error: data of channel 'c': reading histogram 'no_such_histogram' from "},
      {"malformed XML", "<Channel Name=\"c\"><Data HistoName=\"d\"></Channel>", "Error: XML error: parsing "},
      {"channel without data", "<Channel Name=\"c\" InputFile=\"x.root\"></Channel>",
       "Error: XML error: ", "channel.xml, line 1, <Channel Name=\"c\">: channel c has no <Data> element"},
      // An empty file name would open the export's folder as a ROOT file.
      {"data file named empty",
       "<Channel Name=\"c\" InputFile=\"" + data_root + "\">\n  <Data HistoName=\"data\" InputFile=\"\"/></Channel>",
       "Error: XML error: ",
       "channel.xml, line 2, <Channel Name=\"c\">/<Data>: attribute InputFile=\"\" names no ROOT file; leave it out "
       "to take the <Channel>'s\n"},
      {"sample file named blank",
       "<Channel Name=\"c\" InputFile=\"" + data_root +
           "\"><Data HistoName=\"data\"/><Sample Name=\"s\" HistoName=\"h\" InputFile=\" \"/></Channel>",
       "Error: XML error: ", "<Sample Name=\"s\">: attribute InputFile=\" \" names no ROOT file"},
      {"data histogram named empty",
       "<Channel Name=\"c\" InputFile=\"" + data_root + "\">\n  <Data HistoName=\"\"/></Channel>", "Error: XML error: ",
       "channel.xml, line 2, <Channel Name=\"c\">/<Data>: attribute HistoName=\"\" names no histogram; give the name "
       "of the histogram in the ROOT file\n"},
      {"variation histogram named blank",
       "<Channel Name=\"c\" InputFile=\"" + data_root +
           "\"><Data HistoName=\"data\"/><Sample Name=\"s\" HistoName=\"h\"><HistoSys Name=\"x\" HistoNameHigh=\" \" "
           "HistoNameLow=\"h\"/></Sample></Channel>",
       "Error: XML error: ", "<HistoSys Name=\"x\">: attribute HistoNameHigh=\" \" names no histogram"},
  };
  for (const auto& c : cases) {
    // A new tree for each case keeps an out.json from one run from being taken for the output of
    // the next.
    TempTree t;
    const fs::path xml = t.write("combination.xml", combination);
    t.write("channel.xml", c.channel);
    const fs::path out = t.root() / "out.json";
    const auto r = testing::run_tarvelin({"import", "histfactory", "--xml", xml.string(), "-o", out.string()});
    EXPECT_EQ(r.exit_code, 1) << c.name;
    // The error has to be the very first text on standard error, so even a log line printed before
    // it would fail the check.
    EXPECT_TRUE(r.err.starts_with(c.error_start)) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.error_piece), std::string::npos) << c.name << ": " << r.err;
    EXPECT_FALSE(fs::exists(out)) << c.name;
  }

  // The same read_dir wording as in the discovery test, here carried through the whole program: a
  // failed search is printed as the error and ends with exit code 1.
  const auto no_dir = testing::run_tarvelin({"import", "histfactory", "--dir", "/no/such/export/dir"});
  EXPECT_EQ(no_dir.exit_code, 1);
  EXPECT_TRUE(no_dir.err.starts_with("Error: read_dir /no/such/export/dir\n")) << no_dir.err;
}

// pyhf's example_Expression.xml defines the factors rootPOI and rootPOI2 by
// a <Function> of the POI. Read without it (pyhf drops it), the factors are
// free and the POI reaches no sample; the import refuses it, naming the
// Function, its line and the POI.
TEST(ImportHistfactoryCommand, AFunctionOfThePoiIsRefused) {
  const fs::path base = reference_case("xmlimport_input");
  ASSERT_TRUE(fs::exists(base)) << "histfactory-xml reference not found at " << base;
  const fs::path xml = base / "config/examples/example_Expression.xml";
  TempTree t;
  const fs::path out = t.root() / "ws.json";
  const auto r = testing::run_tarvelin(
      {"import", "histfactory", "--xml", xml.string(), "--basedir", base.string(), "-o", out.string()});
  EXPECT_EQ(r.exit_code, 1);
  // The whole of standard error is compared, not a piece of it, so any change to the wording has
  // to be made here too, and any additional warning fails the test.
  EXPECT_EQ(r.err, "Error: XML error: " + xml.string() +
                       ", line 19, <Combination>/<Function Name=\"rootPOI\">: Function `rootPOI` = "
                       "sqrt(SigXsecOverSM) of SigXsecOverSM[0,3] is not built: the import builds no formulas of "
                       "parameters, and left out (as pyhf leaves it) `rootPOI` would be a free parameter apart from "
                       "those that define it, the POI `SigXsecOverSM` of measurement 'GaussExample' among them; "
                       "write the model without the Function (as NormFactors of those parameters)\n");
  EXPECT_FALSE(fs::exists(out));
}

// pyhf's example.xml names its channel file from the export's root, as
// pyhf's xml2json, which resolves against the working folder, expects. The
// default --basedir is the XML's own folder: the file is not found there,
// and the error names both folders; --basedir the root imports it.
TEST(ImportHistfactoryCommand, FileNotFoundNamesTheXmlFolderAndTheWorkingFolder) {
  const fs::path base = reference_case("xmlimport_input");
  const fs::path xml = base / "config/example.xml";
  TempTree t;
  const fs::path out = t.root() / "ws.json";
  // The XML lies in config/ and names ./config/example_channel.xml, so with the default base
  // folder the program looks for config/./config/example_channel.xml under the export's root,
  // where there is no such file.
  const auto r = testing::run_tarvelin({"import", "histfactory", "--xml", xml.string(), "-o", out.string()});
  EXPECT_EQ(r.exit_code, 1);
  // The hint names the program's working folder, which is expected to be that of the test process,
  // hence current_path().
  const std::string expected_end =
      "No such file or directory (os error 2) (relative paths are resolved against the "
      "XML's folder '" +
      (base / "config").string() +
      "', the default of --basedir; pyhf's xml2json resolves them against the working "
      "folder '" +
      fs::current_path().string() + "': pass --basedir to choose)\n";
  // The path in the message keeps the "./" of the XML: the folder and the name are joined without
  // being normalised.
  EXPECT_TRUE(r.err.starts_with("Error: XML error: reading " + (base / "config/./config/example_channel.xml").string()))
      << r.err;
  EXPECT_TRUE(r.err.ends_with(expected_end)) << r.err;
  EXPECT_FALSE(fs::exists(out));

  const auto with_base = testing::run_tarvelin(
      {"import", "histfactory", "--xml", xml.string(), "--basedir", base.string(), "-o", out.string()});
  EXPECT_EQ(with_base.exit_code, 0) << with_base.err;
  EXPECT_TRUE(fs::exists(out));
  // A combination file that does not exist is the user's own path: no hint.
  const auto missing = testing::run_tarvelin({"import", "histfactory", "--xml", (t.root() / "none.xml").string()});
  EXPECT_EQ(missing.exit_code, 1);
  // The hint belongs to relative names inside the XML; --basedir would not help to find the file
  // given with --xml, so it must not be suggested.
  EXPECT_EQ(missing.err.find("--basedir"), std::string::npos) << missing.err;
}

// The reader expands no entity beyond XML's five: a document declaring one,
// or referring to one it does not know, is refused with the entity named,
// never read with the reference as literal text (a POI "&xxe;").
TEST(ImportHistfactoryCommand, EntityDeclarationsAndUnknownReferencesAreRefused) {
  // x.root does not exist in these trees. The refused documents never get that far, because they
  // already fail while the combination file is parsed.
  const std::string channel = "<Channel Name=\"c\" InputFile=\"x.root\"><Data HistoName=\"d\"/></Channel>";
  const auto combination = [](const std::string& prolog, const std::string& poi) {
    return "<?xml version=\"1.0\"?>\n" + prolog + "<Combination><Input>channel.xml</Input>\n<Measurement Name=\"m\">"
           "<POI>" + poi + "</POI></Measurement></Combination>\n";
  };
  // A declaration on a line of its own is reported as a declaration, while one on the DOCTYPE line
  // is caught through the reference to it. The attribute case builds the same text twice, once to
  // find the position and once to change it; 8 is the length of Name="m".
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"declared over lines",
       combination("<!DOCTYPE Combination [\n  <!ENTITY xxe SYSTEM \"file:///etc/passwd\">\n]>\n", "&xxe;"),
       "the document declares the entity 'xxe' at line "},
      {"declared on the DOCTYPE line", combination("<!DOCTYPE Combination [<!ENTITY xxe \"mu\">]>\n", "&xxe;"),
       "the document refers to the entity '&xxe;', which is not one of XML's own"},
      {"never declared", combination("", "&undefined;"),
       "the document refers to the entity '&undefined;', which is not one of XML's own (&amp; &lt; &gt; &quot; "
       "&apos;) at line 3 column "},
      {"in an attribute", combination("", "mu").replace(combination("", "mu").find("Name=\"m\""), 8, "Name=\"&m;\""),
       "the document refers to the entity '&m;'"},
  };
  for (const auto& [what, text, message] : cases) {
    TempTree t;
    const fs::path xml = t.write("combination.xml", text);
    t.write("channel.xml", channel);
    const fs::path out = t.root() / "out.json";
    const auto r = testing::run_tarvelin({"import", "histfactory", "--xml", xml.string(), "-o", out.string()});
    EXPECT_EQ(r.exit_code, 1) << what;
    EXPECT_TRUE(r.err.starts_with("Error: XML error: parsing " + xml.string() + ": ")) << what << ": " << r.err;
    EXPECT_NE(r.err.find(message), std::string::npos) << what << ": " << r.err;
    EXPECT_FALSE(fs::exists(out)) << what;
  }
  // The five predefined ones, and references inside comments, are read as before.
  TempTree t;
  const fs::path xml = t.write("combination.xml", combination("<!-- &note; -->\n", "m&amp;u"));
  t.write("channel.xml", channel);
  const auto r = testing::run_tarvelin({"import", "histfactory", "--xml", xml.string()});
  // Only the absence of an entity error is checked, not the exit code: the import goes on to the
  // channel, whose x.root is not there, and may fail for that reason.
  EXPECT_EQ(r.err.find("entity"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace qx::cli
