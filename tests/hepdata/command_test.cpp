// `tarvelin import hepdata` run as the program. The import works offline from
// a seeded cache: the background-only copies must be the source bytes, the
// patched workspaces what Debian's python3-jsonpatch makes of the same patch
// (tests/hepdata/fixtures, made by tools/reference/hepdata/make_import_fixture.py
// and tools/reference/patchset/apply_with_jsonpatch.py), and the lock digests
// what sha256sum says. The record and the lock file are golden with timings
// and archive digests masked. Direct mode fetches over http from a loopback
// server. Flag, manifest and id errors come before anything is touched.
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "nlohmann_bridge.hpp"
#include "../cli/hostile/hostile_run.hpp"
#include "../cli/run_binary.hpp"
#include "../cli/scratch_dir.hpp"
#include "../cli/work_dir.hpp"
#include "core/json/writer.hpp"
#include "support/archives.hpp"
#include "support/loopback_server.hpp"
#include "support/tree_listing.hpp"
#include "test_paths.hpp"

namespace qx::hepdata {
namespace {

namespace fs = std::filesystem;
using cli::testing::run_tarvelin;
using nlohmann::json;
using testing::file_member;
using testing::read_whole;

const fs::path kFixtures = fs::path(TARVELIN_SOURCE_DIR) / "tests/hepdata/fixtures";
const fs::path kCommandGolden = fs::path(TARVELIN_SOURCE_DIR) / "tests/hepdata/golden";

json from_file(const std::string& name, const fs::path& source) {
  return {{"name", name}, {"type", "file"}, {"from", source.string()}};
}

std::string sha256sum_of(const fs::path& file) {
  static const auto tool = testing::find_program({"/usr/bin/sha256sum"}, "sha256sum");
  if (!tool) return {};
  return testing::run_program({*tool, file.string()}).out.substr(0, 64);
}

// Timings become 0 (after checking they are times and add up) and archive
// digests "<sha256>" (after checking them against sha256sum), so the text
// can be compared with a golden file.
std::string masked(std::string text) {
  static const std::regex timing(R"re("(\w+_s)": ([0-9.e+-]+))re");
  for (std::sregex_iterator it(text.begin(), text.end(), timing), end; it != end; ++it) {
    EXPECT_GE(std::stod((*it)[2].str()), 0.0) << (*it)[0].str();
  }
  text = std::regex_replace(text, timing, "\"$1\": 0");
  static const std::regex archive(R"re(("path": "([^"]*download)",\s*"sha256": ")([0-9a-f]{64})")re");
  for (std::sregex_iterator it(text.begin(), text.end(), archive), end; it != end; ++it) {
    if (const auto sum = sha256sum_of((*it)[2].str()); !sum.empty()) {
      EXPECT_EQ((*it)[3].str(), sum);
    }
  }
  return std::regex_replace(text, archive, "$1<sha256>\"");
}

json read_json(const fs::path& path) { return json::parse(read_whole(path)); }

// Three datasets in a manifest, their archives seeded in cache/: a ZIP whose
// workspace sits in a subdirectory beside a decoy of the same name (the
// manifest names it by its path inside the archive), a tar.gz
// whose background-only workspace is a nested archive, and one that asks for
// nothing. Every doi points at a closed loopback port.
class SeededImport : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::python3()) GTEST_SKIP() << "python3 is not available to build the test archives";
    const fs::path work = wd_.path();
    for (const char* d : {"cache/sample_one", "cache/two", "cache/three"}) fs::create_directories(work / d);
    ASSERT_TRUE(testing::make_archive("zip", work / "cache/sample_one/download",
                                      json::array({from_file("bundle/BkgOnly.json", kFixtures / "one/BkgOnly.json"),
                                                   from_file("bundle/patchset.json", kFixtures / "one/patchset.json"),
                                                   file_member("zz/BkgOnly.json", "{\"decoy\": true}")})));
    ASSERT_TRUE(testing::make_archive("tgz", work / "nested.tgz",
                                      json::array({from_file("ewk_bkg.json", kFixtures / "two/ewk_bkg.json")})));
    ASSERT_TRUE(
        testing::make_archive("tgz", work / "cache/two/download",
                              json::array({from_file("inputs/ewk_bkg.json.tgz", work / "nested.tgz"),
                                           from_file("inputs/ewk_patches.json", kFixtures / "two/ewk_patches.json")})));
    fs::copy_file(work / "cache/sample_one/download", work / "three.zip");
    fs::copy_file(work / "three.zip", work / "cache/three/download");
    wd_.write("manifest.json", R"({"datasets": [
  {"id": "sample/one", "name": "Sample one", "doi": "http://127.0.0.1:9/one",
   "materialize": {"bkgonly_filename": "bundle/BkgOnly.json",
                   "patches": [{"id": "first"}, {"id": "signal_400", "patch_name": "signal_400"}, {}]}},
  {"id": "two", "doi": "http://127.0.0.1:9/two",
   "materialize": {"bkgonly": false, "bkgonly_filename": "ewk_bkg.json", "patchset_filename": "ewk_patches.json",
                   "patches": [{"id": "ewk", "patch_name": "ewk_sig"}]}},
  {"id": "three", "doi": "http://127.0.0.1:9/three"}
]})");
  }

  cli::testing::WorkDir wd_;
};

TEST_F(SeededImport, OfflineAndCachedRunsMaterializeTheBundles) {
  for (const bool offline : {true, false}) {
    SCOPED_TRACE(offline ? "offline" : "cached");
    std::vector<std::string> args = {"import",      "hepdata", "--manifest", "manifest.json",
                                     "--cache-dir", "cache",   "--out-dir",  "out"};
    if (offline) args.push_back("--offline");
    const auto r = run_tarvelin(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_TRUE(r.out.ends_with("}\n"));
    EXPECT_EQ(masked(r.out), read_whole(kCommandGolden / "import_record.json"));
    for (const auto& d : json::parse(r.out)["datasets"]) {
      const json& t = d["timings"];
      EXPECT_EQ(t["download_s"], 0.0);
      EXPECT_EQ(t["materialize_total_s"].get<double>(),
                t["materialize_bkgonly_s"].get<double>() + t["materialize_patches_s"].get<double>());
      EXPECT_GE(t["total_s"].get<double>(), t["archive_prepare_s"].get<double>() + t["inspect_inputs_s"].get<double>() +
                                                t["materialize_total_s"].get<double>());
    }
    const std::string lock = read_whole("out/workspaces.lock.json");
    EXPECT_TRUE(lock.ends_with("}"));
    EXPECT_EQ(masked(lock), read_whole(kCommandGolden / "import_lock.json"));

    // Outputs against the independent references.
    EXPECT_EQ(read_whole("out/sample_one/BkgOnly.json"), read_whole(kFixtures / "one/BkgOnly.json"));
    const struct {
      const char* output;
      const char* expected;
    } patched[] = {{"out/sample_one/patched__first.json", "first.json"},
                   {"out/sample_one/patched__patch.json", "first.json"},
                   {"out/sample_one/patched__signal_400.json", "signal_400.json"},
                   {"out/two/patched__ewk.json", "ewk_sig.json"}};
    for (const auto& p : patched) {
      const json expected = read_json(kFixtures / "expected" / p.expected);
      // Sorted keys, two-space indentation, no trailing line feed.
      EXPECT_EQ(read_whole(p.output), core::json::json_to_string_pretty(core::json::from_nlohmann(expected))) << p.output;
      EXPECT_EQ(read_json(p.output), expected) << p.output;
    }
    EXPECT_FALSE(fs::exists("out/two/BkgOnly.json"));
    EXPECT_TRUE(fs::is_directory("out/three"));
    for (const auto& d : json::parse(lock)["datasets"]) {
      for (const auto& m : d["materialized"]) {
        EXPECT_EQ(m["sha256"], sha256sum_of(m["path"].get<std::string>())) << m["path"];
      }
    }
  }
}

TEST_F(SeededImport, CleanOfflineKeepsTheOfflineSourceAndWhatItDidNotMake) {
  const std::vector<std::string> args = {"import",    "hepdata",   "--manifest", "manifest.json",
                                         "--dataset", "three",     "--offline",  "--cache-dir",
                                         "cache",     "--out-dir", "cache"};
  ASSERT_EQ(run_tarvelin(args).exit_code, 0);
  ASSERT_TRUE(fs::exists("cache/workspaces.lock.json"));
  wd_.write("cache/three/extracted/stale.json", "{}");
  wd_.write("cache/notes.txt", "mine");
  // The cache is the output directory here. --clean removes the lock and the
  // dataset's unpacked copy, but keeps its cached archive (the offline
  // source), the entry of a dataset not imported now and unrelated files.
  std::vector<std::string> clean = args;
  clean.push_back("--clean");
  const auto r = run_tarvelin(clean);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::exists("cache/three/download"));
  EXPECT_FALSE(fs::exists("cache/three/extracted/stale.json"));
  EXPECT_TRUE(fs::exists("cache/sample_one/download"));
  EXPECT_EQ(read_whole("cache/notes.txt"), "mine");
  EXPECT_TRUE(fs::exists("cache/workspaces.lock.json"));
  // Without its offline source the run fails before anything is removed.
  fs::remove("cache/three/download");
  const auto missing = run_tarvelin(clean);
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err,
            "Error: offline mode requested, but cached download is missing for three at cache/three/download\n");
  EXPECT_TRUE(fs::exists("cache/workspaces.lock.json"));
  EXPECT_TRUE(fs::exists("cache/three/extracted"));
}

// --clean removes what the import wrote, as the last lock file records it,
// and says so on standard error (the lock file, still recording the edited
// output, is rewritten rather than removed); files and
// directories a user put beside them stay, and so do outputs changed since
// they were written and other datasets' cached archives.
TEST_F(SeededImport, CleanRemovesOnlyWhatTheImportWrote) {
  fs::create_directories("out");
  fs::copy("cache", "out/cache", fs::copy_options::recursive);
  const std::vector<std::string> args = {"import",  "hepdata", "--manifest",  "manifest.json", "--offline",
                                         "--out-dir", "out",   "--cache-dir", "out/cache"};
  ASSERT_EQ(run_tarvelin(args).exit_code, 0);
  wd_.write("out/unrelated.txt", "mine");
  wd_.write("out/notes/keep.md", "mine");
  wd_.write("out/other_dataset/BkgOnly.json", "{}");
  wd_.write("out/sample_one/user_added.json", "{}");
  wd_.write("out/sample_one/patched__first.json", "{\"edited\": true}");
  wd_.write("out/cache/other/download", "another dataset's archive");

  std::vector<std::string> clean = args;
  clean.insert(clean.end(), {"--dataset", "three", "--clean"});
  const auto r = run_tarvelin(clean);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err,
            "Removed out/sample_one/BkgOnly.json\n"
            "Removed out/sample_one/patched__signal_400.json\n"
            "Removed out/sample_one/patched__patch.json\n"
            "Removed out/two/patched__ewk.json\n"
            "Removed out/two\n"
            "Removed out/three\n"
            "Removed out/cache/three/extracted\n");
  for (const char* kept : {"out/unrelated.txt", "out/notes/keep.md", "out/other_dataset/BkgOnly.json",
                           "out/sample_one/user_added.json", "out/sample_one/patched__first.json",
                           "out/cache/other/download", "out/cache/sample_one/download", "out/cache/two/download",
                           "out/cache/three/download"}) {
    EXPECT_TRUE(fs::exists(kept)) << kept;
  }
  EXPECT_EQ(read_whole("out/cache/other/download"), "another dataset's archive");
  EXPECT_FALSE(fs::exists("out/sample_one/BkgOnly.json"));
  EXPECT_FALSE(fs::exists("out/two"));
  // The run made its own outputs again.
  EXPECT_TRUE(fs::is_directory("out/three"));
  EXPECT_EQ(json::parse(read_whole("out/workspaces.lock.json"))["datasets"].size(), 1u);

  // A lock path that holds no lock file of this command is left as it is
  // until the run writes its own lock file there, and records nothing: the
  // outputs of a dataset imported now stay (the edited one among them), and
  // a run that fails after the removals has said what it removed.
  wd_.write("notes.json", "{\"mine\": true}");
  std::vector<std::string> failing = {"import",      "hepdata",   "--manifest", "manifest.json", "--dataset",
                                      "sample/one",  "--out-dir", "out",        "--cache-dir",   "out/cache",
                                      "--lock",      "notes.json", "--clean"};
  fs::rename("out/cache/sample_one/download", "sample_one.zip");
  const auto f = run_tarvelin(failing);
  EXPECT_EQ(f.exit_code, 1);
  EXPECT_EQ(read_whole("notes.json"), "{\"mine\": true}");
  EXPECT_TRUE(f.err.starts_with("Removed out/cache/sample_one/extracted\n"
                                "Removed out/cache/sample_one\n"
                                "Error: failed to download HEPData bundle"))
      << f.err;
  EXPECT_TRUE(fs::exists("out/sample_one/user_added.json"));
  EXPECT_EQ(read_whole("out/sample_one/patched__first.json"), "{\"edited\": true}");
}

// A failed import with --clean keeps an output edited since the lock file
// recorded it, for a dataset imported now as for any other, removes those
// that still hold what the import wrote, and leaves the lock file recording
// just the outputs that remain.
TEST_F(SeededImport, FailedCleanImportKeepsEditedOutputsAndALockOfWhatRemains) {
  fs::create_directories("out");
  fs::copy("cache", "out/cache", fs::copy_options::recursive);
  const std::vector<std::string> args = {"import",    "hepdata", "--manifest",  "manifest.json",
                                         "--out-dir", "out",     "--cache-dir", "out/cache"};
  std::vector<std::string> offline = args;
  offline.push_back("--offline");
  ASSERT_EQ(run_tarvelin(offline).exit_code, 0);
  wd_.write("out/sample_one/patched__first.json", "{\"edited\": 1}");
  wd_.write("out/two/patched__ewk.json", "{\"edited\": 2}");
  fs::rename("out/cache/sample_one/download", "sample_one.zip");

  std::vector<std::string> failing = args;
  failing.insert(failing.end(), {"--dataset", "sample/one", "--clean"});
  const auto f = run_tarvelin(failing);
  ASSERT_EQ(f.exit_code, 1);
  EXPECT_TRUE(f.err.starts_with("Removed out/sample_one/BkgOnly.json\n"
                                "Removed out/sample_one/patched__signal_400.json\n"
                                "Removed out/sample_one/patched__patch.json\n"
                                "Removed out/three\n"
                                "Removed out/cache/sample_one/extracted\n"
                                "Removed out/cache/sample_one\n"
                                "Error: failed to download HEPData bundle"))
      << f.err;
  EXPECT_EQ(read_whole("out/sample_one/patched__first.json"), "{\"edited\": 1}");
  EXPECT_EQ(read_whole("out/two/patched__ewk.json"), "{\"edited\": 2}");
  const json lock = read_json("out/workspaces.lock.json");
  ASSERT_EQ(lock["datasets"].size(), 2u);
  std::vector<std::string> recorded;
  for (const auto& d : lock["datasets"]) {
    for (const auto& m : d["materialized"]) recorded.push_back(m["path"]);
  }
  EXPECT_EQ(recorded, (std::vector<std::string>{"out/sample_one/patched__first.json", "out/two/patched__ewk.json"}));
  // The lock keeps its declared field order.
  EXPECT_TRUE(read_whole("out/workspaces.lock.json").starts_with("{\n  \"schema_version\": ")) << lock.dump();

  // A later clean run still keeps them; with them gone the lock goes too.
  fs::rename("sample_one.zip", "out/cache/sample_one/download");
  fs::remove("out/sample_one/patched__first.json");
  fs::remove("out/two/patched__ewk.json");
  std::vector<std::string> again = offline;
  again.insert(again.end(), {"--dataset", "three", "--clean"});
  const auto r = run_tarvelin(again);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("Removed out/workspaces.lock.json\n"), std::string::npos) << r.err;
}

TEST_F(SeededImport, FailedPatchLeavesNoLockFile) {
  wd_.write("bad.json", R"({"datasets": [{"id": "sample/one", "doi": "http://127.0.0.1:9/one",
    "materialize": {"bkgonly_filename": "bundle/BkgOnly.json",
                    "patches": [{"id": "x", "patch_name": "signal_999"}]}}]})");
  const auto r = run_tarvelin(
      {"import", "hepdata", "--manifest", "bad.json", "--cache-dir", "cache", "--out-dir", "out", "--offline"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.starts_with("Error: Validation error: Unknown PatchSet patch name 'signal_999'")) << r.err;
  // Nothing is materialised, not even the background-only copy made before
  // the failing patch, and no stage is left behind.
  EXPECT_EQ(testing::list_tree("out"), (std::map<std::string, std::string>{}));
  EXPECT_TRUE(r.out.empty());
}

// A patch is applied only to the background-only workspace whose digest its
// patch set records: an archive pairing the patch set with another
// workspace is refused with both digests named, and no lock file is written.
TEST_F(SeededImport, PatchOnAnotherWorkspaceIsRefusedByDigest) {
  fs::create_directories("cache/decoy");
  ASSERT_TRUE(testing::make_archive("zip", wd_.path() / "cache/decoy/download",
                                    json::array({file_member("BkgOnly.json", "{\"decoy\": true}"),
                                                 from_file("patchset.json", kFixtures / "one/patchset.json")})));
  wd_.write("decoy.json", R"({"datasets": [{"id": "decoy", "doi": "http://127.0.0.1:9/decoy",
    "materialize": {"patches": [{"id": "x", "patch_name": "signal_400"}]}}]})");
  const auto r = run_tarvelin(
      {"import", "hepdata", "--manifest", "decoy.json", "--cache-dir", "cache", "--out-dir", "out", "--offline"});
  EXPECT_EQ(r.exit_code, 1);
  const std::string recorded = read_json(kFixtures / "one/patchset.json")["metadata"]["digests"]["sha256"];
  // What Python gives: sha256 of json.dumps({"decoy": True}, sort_keys=True).
  EXPECT_EQ(r.err,
            "Error: Validation error: PatchSet digest verification failed: the workspace's sha256 digest is "
            "588e6ca2796c0aa0f4e72c830ab6fb381409e39552d1bbd72efb6a74122f6089, the patch set records " +
                recorded + "\n");
  EXPECT_EQ(testing::list_tree("out"), (std::map<std::string, std::string>{}));
}

// A failed import leaves the outputs of an earlier run as they were: the
// workspaces go into place only once every dataset has been materialised.
TEST_F(SeededImport, FailedImportKeepsTheEarlierOutputs) {
  const std::vector<std::string> args = {"import",      "hepdata", "--manifest", "manifest.json", "--offline",
                                         "--cache-dir", "cache",   "--out-dir",  "out"};
  ASSERT_EQ(run_tarvelin(args).exit_code, 0);
  const auto before = cli::testing::snapshot(wd_.path() / "out");
  // The second dataset's archive loses its patch set.
  ASSERT_TRUE(testing::make_archive("tgz", wd_.path() / "cache/two/download",
                                    json::array({from_file("inputs/ewk_bkg.json", kFixtures / "two/ewk_bkg.json")})));
  const auto r = run_tarvelin(args);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.starts_with("Error: did not find 'ewk_patches.json' under cache/two/extracted")) << r.err;
  EXPECT_EQ(cli::testing::tree_changes(before, cli::testing::snapshot(wd_.path() / "out")), "");
}

// An archive with two likelihoods, RegionA/ and RegionB/, each a
// background-only workspace and a patch set: the default names fit both, so
// the import is refused naming both paths (nothing materialised); named by
// their paths inside the archive, RegionB's are taken.
TEST_F(SeededImport, TwoLikelihoodsInOneArchive) {
  fs::create_directories("cache/regions");
  ASSERT_TRUE(testing::make_archive(
      "zip", wd_.path() / "cache/regions/download",
      json::array({file_member("top/RegionA/BkgOnly.json", "{\"region\": \"A\"}"),
                   file_member("top/RegionA/patchset.json", "{\"patches\": []}"),
                   from_file("top/RegionB/BkgOnly.json", kFixtures / "one/BkgOnly.json"),
                   from_file("top/RegionB/patchset.json", kFixtures / "one/patchset.json")})));
  const auto manifest = [&](const std::string& names) {
    wd_.write("regions.json", R"({"datasets": [{"id": "regions", "doi": "http://127.0.0.1:9/r",
      "materialize": {)" + names + R"("patches": [{"id": "sig", "patch_name": "signal_400"}]}}]})");
  };
  const std::vector<std::string> args = {"import",      "hepdata", "--manifest", "regions.json", "--offline",
                                         "--cache-dir", "cache",   "--out-dir",  "out"};
  manifest("");
  auto r = run_tarvelin(args);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "Error: 'BkgOnly.json' names 2 files under cache/regions/extracted: top/RegionA/BkgOnly.json, "
            "top/RegionB/BkgOnly.json; name one by its path inside the archive, such as 'top/RegionA/BkgOnly.json'\n");
  EXPECT_FALSE(fs::exists("out/regions"));
  EXPECT_FALSE(fs::exists("out/workspaces.lock.json"));

  // Naming one of the two files only leaves the other ambiguous.
  manifest(R"("bkgonly_filename": "RegionB/BkgOnly.json", )");
  r = run_tarvelin(args);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.starts_with("Error: 'patchset.json' names 2 files under cache/regions/extracted: ")) << r.err;
  EXPECT_FALSE(fs::exists("out/regions"));

  manifest(R"("bkgonly_filename": "RegionB/BkgOnly.json", "patchset_filename": "top/RegionB/patchset.json", )");
  r = run_tarvelin(args);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_whole("out/regions/BkgOnly.json"), read_whole(kFixtures / "one/BkgOnly.json"));
  EXPECT_EQ(read_json("out/regions/patched__sig.json"), read_json(kFixtures / "expected/signal_400.json"));
  const json inputs = json::parse(r.out)["datasets"][0]["inputs"];
  EXPECT_EQ(inputs["bkgonly_filename"], "BkgOnly.json");
  EXPECT_EQ(inputs["patchset_filename"], "patchset.json");

  // A name that climbs out of the archive, or is not relative, is refused
  // before anything is read.
  for (const std::string bad : {"../BkgOnly.json", "/etc/BkgOnly.json", "top/./BkgOnly.json", "top/"}) {
    manifest(R"("bkgonly_filename": ")" + bad + R"(", )");
    r = run_tarvelin(args);
    EXPECT_EQ(r.exit_code, 1) << bad;
    EXPECT_EQ(r.err, "Error: refusing bkgonly_filename '" + bad +
                         "' of HEPData dataset 'regions': name a file by its name or by its path inside the archive, "
                         "without '.' or '..' steps, a leading '/' or a trailing '/'\n");
  }
}

// A bundle whose likelihoods sit in a nested Likelihoods.tar.gz (a packed
// folder, not a packed workspace) is looked into; one whose workspace is
// packed two levels deep, or in a nested ZIP, fails naming what was not
// looked into. A nested tarball whose last member would land outside its
// folder is refused as an outer archive is, though the likelihoods before it
// unpacked: nothing is materialised from it, nothing is written outside.
TEST_F(SeededImport, LikelihoodsInANestedTarball) {
  ASSERT_TRUE(testing::make_archive(
      "tgz", wd_.path() / "likelihoods.tgz",
      json::array({from_file("Likelihoods/BkgOnly.json", kFixtures / "one/BkgOnly.json"),
                   from_file("Likelihoods/patchset.json", kFixtures / "one/patchset.json")})));
  ASSERT_TRUE(testing::make_archive("zip", wd_.path() / "likelihoods.zip",
                                    json::array({from_file("BkgOnly.json", kFixtures / "one/BkgOnly.json")})));
  ASSERT_TRUE(testing::make_archive("tgz", wd_.path() / "outer.tgz",
                                    json::array({from_file("inner/Likelihoods.tar.gz", wd_.path() / "likelihoods.tgz")})));
  ASSERT_TRUE(testing::make_archive("tgz", wd_.path() / "climbs.tgz",
                                    json::array({from_file("BkgOnly.json", kFixtures / "one/BkgOnly.json"),
                                                 from_file("patchset.json", kFixtures / "one/patchset.json"),
                                                 file_member("../../../../escaped.json", "{}")})));
  const struct {
    const char* slug;
    json members;
  } bundles[] = {
      {"nested", json::array({file_member("README", "see Likelihoods.tar.gz"),
                              from_file("Likelihoods.tar.gz", wd_.path() / "likelihoods.tgz")})},
      {"deep", json::array({from_file("packed.tgz", wd_.path() / "outer.tgz"),
                            from_file("other/Likelihoods.zip", wd_.path() / "likelihoods.zip")})},
      {"climbs", json::array({from_file("sub/Likelihoods.tar.gz", wd_.path() / "climbs.tgz")})},
  };
  for (const auto& b : bundles) {
    fs::create_directories(wd_.path() / "cache" / b.slug);
    ASSERT_TRUE(testing::make_archive("zip", wd_.path() / "cache" / b.slug / "download", b.members));
  }
  const auto import_dataset = [&](const std::string& id, const std::string& materialize) {
    wd_.write(id + ".json", R"({"datasets": [{"id": ")" + id + R"(", "doi": "http://127.0.0.1:9/)" + id +
                                R"(", "materialize": )" + materialize + "}]}");
    return run_tarvelin(
        {"import", "hepdata", "--manifest", id + ".json", "--offline", "--cache-dir", "cache", "--out-dir", "out"});
  };
  auto r = import_dataset("nested", R"({"patches": [{"id": "sig", "patch_name": "signal_400"}]})");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_whole("out/nested/BkgOnly.json"), read_whole(kFixtures / "one/BkgOnly.json"));
  EXPECT_EQ(read_json("out/nested/patched__sig.json"), read_json(kFixtures / "expected/signal_400.json"));

  r = import_dataset("deep", R"({"bkgonly": true})");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "Error: did not find 'BkgOnly.json' under cache/deep/extracted; archives in the bundle that were not looked "
            "into: inner/Likelihoods.tar.gz, other/Likelihoods.zip (the import unpacks gzip-compressed and plain tar "
            "archives one level deep inside the bundle)\n");

  r = import_dataset("climbs", R"({"bkgonly": true})");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "Error: refusing to extract path outside destination: ../../../../escaped.json (in the tar archive "
            "cache/climbs/extracted/sub/Likelihoods.tar.gz)\n");
  EXPECT_FALSE(fs::exists("out/climbs"));
  EXPECT_FALSE(fs::exists(wd_.path() / "cache/climbs/extracted"));
  for (const fs::path& p : {wd_.path() / "escaped.json", wd_.path().parent_path() / "escaped.json"}) {
    EXPECT_FALSE(fs::exists(p)) << p;
  }
}

// The lock file is written last, over whatever is at its path: never over
// the cached archive a later offline import reads, a workspace the import
// writes, a file of the unpacked bundle or the manifest, even through a
// folder that does not exist yet. Each refusal leaves the tree as it was.
TEST_F(SeededImport, LockFileNeverReplacesAnInputOrAnOutput) {
  const std::vector<std::string> args = {"import",      "hepdata", "--manifest", "manifest.json", "--offline",
                                         "--cache-dir", "cache",   "--out-dir",  "out"};
  ASSERT_EQ(run_tarvelin(args).exit_code, 0);
  const struct {
    std::string lock;
    std::string error;
  } cases[] = {
      {"cache/sample_one/download",
       "--lock 'cache/sample_one/download' is the cached archive 'cache/sample_one/download' of HEPData dataset "
       "'sample/one' that the import reads; writing there would replace it"},
      {"zz/../cache/two/download",
       "--lock 'zz/../cache/two/download' is the cached archive 'cache/two/download' of HEPData dataset 'two' that "
       "the import reads; writing there would replace it"},
      {"out/sample_one/BkgOnly.json",
       "--lock 'out/sample_one/BkgOnly.json' is the sample_one/BkgOnly.json of --out-dir 'out', a workspace the "
       "import writes; the lock file would replace it"},
      {"zz/../out/sample_one/patched__first.json",
       "--lock 'zz/../out/sample_one/patched__first.json' is the sample_one/patched__first.json of --out-dir 'out', "
       "a workspace the import writes; the lock file would replace it"},
      {"cache/three/extracted/lock.json",
       "--lock 'cache/three/extracted/lock.json' lies inside the unpacked bundle 'cache/three/extracted' of HEPData "
       "dataset 'three', which the import removes and unpacks afresh"},
      {"zz/../manifest.json",
       "--lock 'zz/../manifest.json' is the file --manifest 'manifest.json' that the command reads; writing there "
       "would replace it"},
      // A folder there would fail the write only once every dataset is
      // materialized, leaving outputs no lock file records.
      {"zz/../out/sample_one", "--lock 'zz/../out/sample_one': is a directory, not a file"},
      {"manifest.json/lock.json", "--lock 'manifest.json/lock.json': cannot be written ('" +
                                      (wd_.path() / "manifest.json").string() + "' is not a directory)"},
  };
  for (const auto& c : cases) {
    const auto before = cli::testing::snapshot(wd_.path());
    std::vector<std::string> with_lock = args;
    with_lock.insert(with_lock.end(), {"--lock", c.lock});
    const auto r = run_tarvelin(with_lock);
    EXPECT_EQ(r.exit_code, 1) << c.lock;
    EXPECT_EQ(r.err, "Error: " + c.error + "\n");
    EXPECT_EQ(cli::testing::tree_changes(before, cli::testing::snapshot(wd_.path())), "") << c.lock;
  }
}

// pyhf's own patch-set example (tests/reference/patchset): the bundle
// imported offline gives what pyhf gives for its one patch.
TEST(ImportCommand, PyhfPatchSetExample) {
  const fs::path ref = fs::path(TARVELIN_REFERENCE_DIR) / "patchset";
  if (!fs::exists(ref / "example_bkgonly.json")) FAIL() << "reference data not found at " << ref;
  if (!testing::python3()) GTEST_SKIP() << "python3 is not available to build the test archive";
  cli::testing::WorkDir wd;
  fs::create_directories("c/ex");
  ASSERT_TRUE(testing::make_archive("tgz", wd.path() / "c/ex/download",
                                    json::array({from_file("BkgOnly.json", ref / "example_bkgonly.json"),
                                                 from_file("patchset.json", ref / "example_patchset.json")})));
  const auto r = run_tarvelin({"import", "hepdata", "--doi", "http://127.0.0.1:9/ex", "--dataset-id", "ex", "--patch",
                               "p=patch_channel1_signal_syst1", "--cache-dir", "c", "--offline"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_json("hepdata-workspaces/ex/patched__p.json"),
            read_json(ref / "expected/example_patch_channel1_signal_syst1.json"));
  EXPECT_EQ(read_whole("hepdata-workspaces/ex/BkgOnly.json"), read_whole(ref / "example_bkgonly.json"));
}

// Patch sets whose digests pyhf's formula gives (tests/cli/fixtures/patchset/
// digest/cases.json, from tools/reference/patchset/workspace_digests.py) are
// accepted inside the import too: non-ASCII names, integers beyond 64 bits
// (kept exact in the patched workspace).
TEST(ImportCommand, PatchSetsDigestedAsPyhfDoesAreAccepted) {
  if (!testing::python3()) GTEST_SKIP() << "python3 is not available to build the test archive";
  const json cases = read_json(fs::path(TARVELIN_SOURCE_DIR) / "tests/cli/fixtures/patchset/digest/cases.json");
  cli::testing::WorkDir wd;
  for (const auto& c : cases) {
    const std::string name = c["name"];
    if (name != "non_ascii_sample" && name != "integer_beyond_64_bits") continue;
    const json set = {{"metadata", {{"digests", {{"sha256", c["sha256"]}}}}},
                      {"patches", {{{"metadata", {{"name", "p"}, {"values", json::array()}}},
                                    {"patch", {{{"op", "add"}, {"path", "/added"}, {"value", name}}}}}}}};
    fs::create_directories("c/" + name);
    ASSERT_TRUE(testing::make_archive("tgz", wd.path() / "c" / name / "download",
                                      json::array({file_member("BkgOnly.json", c["workspace"].get<std::string>()),
                                                   file_member("patchset.json", set.dump())})));
    const auto r = run_tarvelin({"import", "hepdata", "--doi", "http://127.0.0.1:9/" + name, "--dataset-id", name,
                                 "--patch", "x=p", "--cache-dir", "c", "--offline"});
    ASSERT_EQ(r.exit_code, 0) << name << ": " << r.err;
    const std::string patched = read_whole("hepdata-workspaces/" + name + "/patched__x.json");
    EXPECT_EQ(json::parse(patched)["added"], name);
    const std::string keeps = c["keeps"];
    if (!keeps.empty()) {
      EXPECT_NE(patched.find("    " + keeps), std::string::npos) << patched;
    }
  }
}

TEST(ImportCommand, EmptyManifest) {
  cli::testing::WorkDir wd;
  wd.write("m.json", R"({"datasets": []})");
  const auto r = run_tarvelin({"import", "hepdata", "--manifest", "m.json", "--out-dir", "o", "--lock", "l/lock.json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(json::parse(r.out)["datasets"], json::array());
  EXPECT_EQ(json::parse(r.out)["cache_dir"], "o/_cache");
  EXPECT_TRUE(fs::is_directory("o/_cache"));
  EXPECT_EQ(read_whole("l/lock.json"),
            "{\n  \"schema_version\": \"tarvelin.hepdata_lock.v1\",\n  \"source_mode\": \"curated\",\n"
            "  \"generated_by\": \"tarvelin import hepdata\",\n  \"datasets\": []\n}");
}

TEST(ImportCommand, CatalogListingTouchesNothing) {
  cli::testing::WorkDir wd;
  auto r = run_tarvelin({"import", "hepdata", "--list", "--out-dir", "o", "--cache-dir", "c", "--clean"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, read_whole(kCommandGolden / "list_embedded.json"));
  EXPECT_TRUE(fs::is_empty(wd.path()));
  // Selection keeps catalog order and takes each dataset once.
  r = run_tarvelin({"import", "hepdata", "--list", "--dataset", "hepdata.116034.v1.r34", "--dataset",
                    "hepdata.90607.v3.r3", "--dataset", "hepdata.116034.v1.r34"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, read_whole(kCommandGolden / "list_embedded.json"));
}

// With --bundle the catalog text is staged, byte for byte, under a new name
// in the temporary directory and recorded as the bundle's input.
TEST(ImportCommand, CatalogListingBundle) {
  cli::testing::WorkDir wd;
  fs::create_directories("tmp");
  const auto r = run_tarvelin({"import", "hepdata", "--list", "--dataset", "hepdata.90607.v3.r3", "--bundle", "b"},
                              {"TMPDIR=" + (wd.path() / "tmp").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<fs::path> staged;
  for (const auto& e : fs::directory_iterator("tmp")) staged.push_back(e.path());
  ASSERT_EQ(staged.size(), 1u);
  EXPECT_TRUE(std::regex_match(staged[0].filename().string(), std::regex(R"(tarvelin_hepdata_manifest_\d+_\d+\.json)")))
      << staged[0];
  const std::string catalog = read_whole(staged[0]);
  EXPECT_EQ(std::count(catalog.begin(), catalog.end(), '\n'), 34);
  EXPECT_EQ(std::count(catalog.begin(), catalog.end(), '\r'), 34);
  const json meta = read_json("b/meta.json");
  EXPECT_EQ(meta["command"], "import_hepdata_catalog");
  EXPECT_EQ(meta["args"], json({{"dataset", {"hepdata.90607.v3.r3"}}, {"list", true}, {"manifest", "embedded"}}));
}

// Every refusal that comes before the import: its message, exit code 1, and
// an output directory that --clean would have removed left as it was.
TEST(ImportCommand, RefusalsTouchNothing) {
  cli::testing::WorkDir wd;
  wd.write("out/keep.txt", "keep");
  wd.write("home/keep.txt", "keep");
  wd.write("dotdot.json", R"({"datasets": [{"id": "..", "doi": "d"}]})");
  wd.write("slash.json", R"({"datasets": [{"id": "a", "doi": "d", "materialize": {"patches": [{"id": "x/y"}]}}]})");
  wd.write("broken.json", R"({"datasets": [{"id": "a"}]})");
  // Two patches of one output id would be written to one file, the lock
  // naming the first while the file holds the second.
  wd.write("twice.json", R"({"datasets": [{"id": "a", "doi": "d", "materialize": {"patches": [
      {"id": "x", "patch_name": "A"}, {"id": "y", "patch_name": "B"}, {"id": "x", "patch_name": "C"}]}}]})");
  wd.write("unnamed.json", R"({"datasets": [{"id": "a", "doi": "d", "materialize": {"patches": [
      {"patch_name": "A"}, {}]}}]})");
  wd.write("empty_patch.json", R"({"datasets": [{"id": "a", "doi": "d", "materialize": {"patches": [{"id": ""}]}}]})");
  // Two datasets of one directory (the same id, or ids that differ only by
  // a slash written as "_") would write and cache into one place.
  wd.write("two_a.json", R"({"datasets": [{"id": "a", "doi": "d"}, {"id": "a", "doi": "e"}]})");
  wd.write("a_b.json", R"({"datasets": [{"id": "a/b", "doi": "d"}, {"id": "a_b", "doi": "e"}]})");
  const std::string home = "HOME=" + (wd.path() / "home").string();
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--list", "--list-patches", "--doi", "x"}, "--list and --list-patches cannot be combined"},
      {{"--list-patches"}, "--list-patches requires direct DOI import flags"},
      {{"--list-patches", "--doi", "x", "--manifest", "m"},
       "--manifest cannot be combined with direct DOI import flags"},
      {{"--list-patches", "--patch", "a", "--dataset", "d"},
       "--dataset cannot be combined with direct DOI import flags"},
      {{"--list", "--doi", "x"}, "--list cannot be combined with direct DOI import flags"},
      {{"--patch", "a", "--manifest", "m"}, "--manifest cannot be combined with direct DOI import flags"},
      {{"--display-name", "n", "--dataset", "d"}, "--dataset cannot be combined with direct DOI import flags"},
      {{"--patch", "a"}, "--doi is required when using direct DOI import mode"},
      {{"--doi", "x", "--dataset-id", "d", "--patch", "a", "--patch", "a=b"}, "duplicate --patch id: a"},
      {{"--dataset", "A", "--dataset", "hepdata.90607.v3.r3", "--dataset", "B"}, "unknown HEPData dataset id(s): A, B"},
      {{"--manifest", "broken.json"},
       "failed to parse HEPData manifest JSON broken.json\n\nCaused by:\n    missing field `doi` at line 1 column 25"},
      {{"--manifest", "missing.json"},
       "failed to read HEPData manifest: missing.json\n\nCaused by:\n    cannot read missing.json: No such file or "
       "directory (os error 2)"},
      {{"--manifest", "dotdot.json"},
       "refusing HEPData dataset id '..': its directory name must be one plain entry (not empty, \".\" or \"..\")"},
      {{"--manifest", "slash.json"},
       "refusing patch id 'x/y' of HEPData dataset 'a': a patch id must not hold a path separator"},
      {{"--manifest", "dotdot.json", "--doi", "x"}, "--manifest cannot be combined with direct DOI import flags"},
      {{"--manifest", "twice.json"},
       "refusing patch id 'x' of HEPData dataset 'a': patch 0 (patch_name 'A') and patch 2 (patch_name 'C') would "
       "both be written to patched__x.json; give each patch an id of its own"},
      {{"--manifest", "empty_patch.json"},
       "refusing patch 0 (the patch set's first patch) of HEPData dataset 'a': its id is empty; give each patch an id "
       "of its own"},
      {{"--manifest", "two_a.json"},
       "refusing HEPData dataset id 'a': datasets 0 ('a') and 1 ('a') would both be written to the directory a; give "
       "each dataset an id of its own"},
      {{"--manifest", "a_b.json"},
       "refusing HEPData dataset id 'a_b': datasets 0 ('a/b') and 1 ('a_b') would both be written to the directory "
       "a_b; give each dataset an id of its own"},
      {{"--manifest", "unnamed.json"},
       "refusing patch id 'patch' of HEPData dataset 'a': patch 0 (patch_name 'A') and patch 1 (the patch set's "
       "first patch) would both be written to patched__patch.json; give each patch an id of its own"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"import", "hepdata", "--out-dir", "out", "--clean"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = run_tarvelin(args, {home});
    EXPECT_EQ(r.exit_code, 1) << c.error;
    EXPECT_EQ(r.err, "Error: " + c.error + "\n");
    EXPECT_TRUE(r.out.empty());
    EXPECT_TRUE(fs::exists("out/keep.txt")) << c.error;
  }

  // --clean never takes the current directory or the home directory.
  wd.write("m.json", R"({"datasets": []})");
  const struct {
    std::vector<std::string> args;
    std::string error;
  } clean_cases[] = {
      {{"--out-dir", "."}, "refusing to clean .: it is the current directory or one of its ancestors"},
      {{"--out-dir", "out", "--cache-dir", "home"}, "refusing to clean home: it is the home directory"},
      {{"--out-dir", "out", "--cache-dir", "out/.."},
       "refusing to clean out/..: it is the current directory or one of its ancestors"},
  };
  for (const auto& c : clean_cases) {
    std::vector<std::string> args = {"import", "hepdata", "--manifest", "m.json", "--clean"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = run_tarvelin(args, {home});
    EXPECT_EQ(r.exit_code, 1) << c.error;
    EXPECT_EQ(r.err, "Error: " + c.error + "\n");
    EXPECT_TRUE(fs::exists("out/keep.txt")) << c.error;
    EXPECT_TRUE(fs::exists("home/keep.txt")) << c.error;
  }
}

// Direct mode over http on the loopback interface: one request fetches the
// archive, the patch listing then comes from the cache, and the bundle
// records the flags as given.
TEST(ImportCommand, DirectDoiOverLoopback) {
  if (!testing::python3()) GTEST_SKIP() << "python3 is not available";
  cli::testing::WorkDir wd;
  fs::create_directories("www");
  ASSERT_TRUE(testing::make_archive("zip", wd.path() / "www/record.zip",
                                    json::array({from_file("BkgOnly.json", kFixtures / "one/BkgOnly.json"),
                                                 from_file("patchset.json", kFixtures / "one/patchset.json")})));
  testing::LoopbackServer server(wd.path() / "www", std::nullopt);
  ASSERT_TRUE(server.running());
  const std::string doi = " " + server.url("/file/record.zip") + " ";

  auto r = run_tarvelin({"import", "hepdata", "--doi", doi, "--dataset-id", "rec/1", "--patch", " sig = signal_400 ",
                         "--bundle", "bundle"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  json record = json::parse(r.out);
  EXPECT_EQ(record["source_mode"], "direct_doi");
  EXPECT_EQ(record["manifest"], "direct");
  const json& d = record["datasets"][0];
  EXPECT_EQ(d["doi"], server.url("/file/record.zip"));
  EXPECT_EQ(d["download"]["mode"], "network");
  EXPECT_EQ(d["download"]["cached"], false);
  EXPECT_EQ(d["download"]["path"], "hepdata-workspaces/_cache/rec_1/download");
  EXPECT_EQ(read_whole("hepdata-workspaces/rec_1/BkgOnly.json"), read_whole(kFixtures / "one/BkgOnly.json"));
  EXPECT_EQ(read_json("hepdata-workspaces/rec_1/patched__sig.json"), read_json(kFixtures / "expected/signal_400.json"));
  EXPECT_TRUE(fs::exists("hepdata-workspaces/.hepdata_manifest.direct.json"));
  const json meta = read_json("bundle/meta.json");
  EXPECT_EQ(meta["command"], "import_hepdata") << meta.dump();
  EXPECT_EQ(meta["args"]["doi"], doi) << meta.dump();
  EXPECT_EQ(meta["args"]["dataset"], json::array({"rec/1"}));
  EXPECT_EQ(meta["args"]["patch"], json::array({" sig = signal_400 "}));

  r = run_tarvelin({"import", "hepdata", "--list-patches", "--doi", doi, "--dataset-id", "rec/1", "--offline"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  record = json::parse(r.out);
  EXPECT_EQ(record["mode"], "catalog");
  const json& listed = record["datasets"][0];
  EXPECT_EQ(listed["download"]["mode"], "cached");
  EXPECT_EQ(listed["inputs"]["available_patch_names"], json::array({"signal_200", "signal_300", "signal_400"}));
  EXPECT_EQ(listed["materialize"]["patches"][1], json({{"id", "signal_300"}, {"patch_name", "signal_300"}}));
  EXPECT_EQ(listed["materialize"]["bkgonly_filename"], "BkgOnly.json");
  EXPECT_EQ(listed["timings"]["download_s"], 0.0);

  // The patch listing's bundle records the listing's own arguments.
  r = run_tarvelin(
      {"import", "hepdata", "--list-patches", "--doi", doi, "--dataset-id", "rec/1", "--offline", "--bundle", "pb"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const json patch_meta = read_json("pb/meta.json");
  EXPECT_EQ(patch_meta["command"], "import_hepdata_patch_catalog");
  EXPECT_EQ(patch_meta["args"], json({{"cache_dir", "hepdata-workspaces/_cache"},
                                      {"dataset", {"rec/1"}},
                                      {"doi", server.url("/file/record.zip")},
                                      {"list_patches", true},
                                      {"manifest", "direct"},
                                      {"offline", true},
                                      {"source_mode", "direct_doi"}}))
      << patch_meta.dump();

  // One GET in all.
  const std::string log = read_whole("www/requests.log");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

}  // namespace
}  // namespace qx::hepdata
