// `tarvelin import hepdata` run as the program leaves nothing behind that it
// does not use: only the members the import reads are unpacked, a failed
// extraction (a full disk, a small tmpfs here) takes its partial tree with
// it and names the file it could not write, two imports sharing a cache take
// turns under its lock, a server that trickles bytes is cut off, and an
// interrupted download leaves no partial file.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../cli/run_binary.hpp"
#include "../cli/work_dir.hpp"
#include "support/archives.hpp"
#include "support/loopback_server.hpp"
#include "support/tree_listing.hpp"
#include "test_paths.hpp"

// Each test builds a work directory, runs the built program as a child process and compares exit
// code, error text and files left on disk with what it expects. The extraction and lock tests seed
// a zip as the cached download and import with --offline; the two download tests fetch from a
// loopback server that trickles its reply. Relative paths such as cache/d resolve inside the work
// directory, so the WorkDir has to be constructed before they are used. Without python3 the tests
// skip themselves.
extern char** environ;

namespace qx::hepdata {
namespace {

namespace fs = std::filesystem;
using cli::testing::run_tarvelin;
using nlohmann::json;
using testing::file_member;
using testing::list_tree;
using testing::read_whole;

const fs::path kDebrisFixtures = fs::path(TARVELIN_SOURCE_DIR) / "tests/hepdata/fixtures";

// The content is read from source when the archive is built, so that file must exist by then:
// inner.tgz is made before the zip that names it.
json fixture_member(const std::string& name, const fs::path& source) {
  return {{"name", name}, {"type", "file"}, {"from", source.string()}};
}

// Only the length goes into the description, so a member of several MiB costs nothing here.
json zeros(const std::string& name, std::size_t count) {
  return {{"name", name}, {"type", "file"}, {"zeros", count}};
}

// One dataset "d" with one patch, its archive seeded at cache/d/download.
void write_manifest(const cli::testing::WorkDir& wd) {
  // No bkgonly_filename is given, so the import falls back to BkgOnly.json. The patch's id names
  // the output, patched__sig.json, while patch_name picks the patch inside the patchset.
  wd.write("manifest.json", R"({"datasets": [{"id": "d", "doi": "http://127.0.0.1:9/d",
    "materialize": {"bkgonly": true, "patches": [{"id": "sig", "patch_name": "signal_400"}]}}]})");
}

// The cache path stays relative, and error messages repeat it that way, as in
// small/d/extracted/BkgOnly.json.
std::vector<std::string> offline_import(const std::string& cache = "cache") {
  return {"import", "hepdata", "--manifest", "manifest.json", "--offline", "--cache-dir", cache, "--out-dir", "out"};
}

TEST(ImportDebris, OnlyTheMembersTheImportReadsAreUnpacked) {
  if (!testing::python3()) GTEST_SKIP() << "python3 is not available to build the test archives";
  cli::testing::WorkDir wd;
  // The nested archive holds the default name and a file nobody reads; the
  // manifest names the workspace meant by its path inside the archive.
  wd.write("manifest.json", R"({"datasets": [{"id": "d", "doi": "http://127.0.0.1:9/d",
    "materialize": {"bkgonly": true, "bkgonly_filename": "bundle/BkgOnly.json",
                    "patches": [{"id": "sig", "patch_name": "signal_400"}]}}]})");
  // This archive is used twice below, once to be unpacked and once to stay packed. Its 1 MiB
  // unused.bin must not turn up in either place.
  ASSERT_TRUE(testing::make_archive("tgz", wd.path() / "inner.tgz",
                                    json::array({file_member("BkgOnly.json", "{}"), zeros("unused.bin", 1 << 20)})));
  json members = json::array({fixture_member("bundle/BkgOnly.json", kDebrisFixtures / "one/BkgOnly.json"),
                              fixture_member("bundle/patchset.json", kDebrisFixtures / "one/patchset.json"),
                              zeros("bundle/data/big.bin", 8 << 20), file_member("docs/", ""),
                              fixture_member("inputs/other.json.tgz", wd.path() / "inner.tgz"),
                              // Its unpacked name is in the archive, so it stays packed
                              // although that member is not written.
                              file_member("skip/x.json", "{}"),
                              fixture_member("skip/x.json.tgz", wd.path() / "inner.tgz")});
  // These are members the import has no use for; unpacking any one of them would add many/ to the
  // listing.
  for (int i = 0; i < 300; ++i) members.push_back(file_member("many/f" + std::to_string(i) + ".txt", "x"));
  fs::create_directories("cache/d");
  ASSERT_TRUE(testing::make_archive("zip", wd.path() / "cache/d/download", members));

  const auto r = run_tarvelin(offline_import());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_whole("out/d/BkgOnly.json"), read_whole(kDebrisFixtures / "one/BkgOnly.json"));
  // Compared as parsed JSON, so key order and whitespace do not matter, whereas the background
  // workspace above must match byte for byte.
  EXPECT_EQ(json::parse(read_whole("out/d/patched__sig.json")),
            json::parse(read_whole(kDebrisFixtures / "expected/signal_400.json")));
  // The whole tree is compared, so one stray entry fails the test. inputs/other.json.tgz is
  // unpacked beside itself and yields inputs/BkgOnly.json without unused.bin. For skip/x.json.tgz,
  // dropping .tgz gives skip/x.json, which is a member, so no skip/BkgOnly.json appears.
  const std::map<std::string, std::string> expected = {
      {"bundle", "d"},          {"bundle/BkgOnly.json", "f"},     {"bundle/patchset.json", "f"},
      {"inputs", "d"},          {"inputs/other.json.tgz", "f"},   {"inputs/BkgOnly.json", "f"},
      {"skip", "d"},            {"skip/x.json.tgz", "f"},
  };
  EXPECT_EQ(list_tree("cache/d/extracted"), expected);
}

// A cache on a 256 KiB tmpfs: the 1 MiB workspace does not fit.
TEST(ImportDebris, AFullDiskLeavesNoPartialExtraction) {
  if (!testing::python3()) GTEST_SKIP() << "python3 is not available to build the test archives";
  cli::testing::WorkDir wd;
  write_manifest(wd);
  fs::create_directories("small");
  if (testing::run_program({"/bin/mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", (wd.path() / "small").string()})
          .exit_code != 0) {
    GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  }
  // Declared after wd, so it is destroyed first and the tmpfs is unmounted before the work
  // directory's destructor runs, also when an ASSERT returns early.
  struct Unmount {
    fs::path dir;
    ~Unmount() { testing::run_program({"/bin/umount", dir.string()}); }
  } unmount{wd.path() / "small"};
  // Created after the mount; made earlier, the directory would be hidden beneath the tmpfs.
  fs::create_directories("small/d");
  // The archive shares the 256 KiB with the extraction, so it fits only because the 1 MiB of zeros
  // is stored compressed.
  ASSERT_TRUE(testing::make_archive(
      "zip", wd.path() / "small/d/download",
      json::array({zeros("BkgOnly.json", 1 << 20), fixture_member("patchset.json", kDebrisFixtures / "one/patchset.json")})));

  const auto r = run_tarvelin(offline_import("small"));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: failed to write small/d/extracted/BkgOnly.json\n\nCaused by:\n    No space left on device "
                   "(os error 28)\n")
      << r.err;
  EXPECT_FALSE(fs::exists("small/d/extracted"));
  EXPECT_TRUE(fs::exists("small/d/download"));  // the cached archive itself stays
  EXPECT_FALSE(fs::exists("out/workspaces.lock.json"));
}

TEST(ImportDebris, ImportsSharingACacheTakeTurns) {
  if (!testing::python3()) GTEST_SKIP() << "python3 is not available to build the test archives";
  cli::testing::WorkDir wd;
  write_manifest(wd);
  fs::create_directories("cache/d");
  ASSERT_TRUE(testing::make_archive(
      "zip", wd.path() / "cache/d/download",
      json::array({fixture_member("BkgOnly.json", kDebrisFixtures / "one/BkgOnly.json"),
                   fixture_member("patchset.json", kDebrisFixtures / "one/patchset.json")})));
  // Another import holds the dataset's cache: this one waits (and is ended
  // by the alarm), touching nothing there.
  const int held = ::open("cache/d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // The lock is taken on the dataset's directory itself and belongs to this open descriptor.
  // O_CLOEXEC keeps child processes from inheriting a copy, which could hold the lock beyond the
  // close below.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const auto waiting = run_tarvelin(offline_import(), {}, {.timeout_seconds = 2});
  EXPECT_EQ(waiting.exit_code, 128 + SIGALRM) << waiting.err;
  EXPECT_FALSE(fs::exists("cache/d/extracted"));
  ::close(held);
  // Closing the descriptor released the lock, so the same command now completes. The time limit
  // turns a lock that is still held into a failure instead of a hang.
  const auto r = run_tarvelin(offline_import(), {}, {.timeout_seconds = 30});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::exists("out/d/patched__sig.json"));
}

// Names in the cache directory of dataset "t", ".download.partial.*" files
// included.
std::vector<std::string> cache_entries() {
  std::vector<std::string> out;
  // With the error code, a directory that does not exist gives an empty list instead of an
  // exception, so a run that created no cache also counts as clean.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("hepdata-workspaces/_cache/t", ec)) {
    out.push_back(e.path().filename().string());
  }
  return out;
}

TEST(ImportDebris, ATricklingServerIsCutOff) {
  if (!testing::python3()) GTEST_SKIP() << "python3 is not available";
  cli::testing::WorkDir wd;
  fs::create_directories("www");
  testing::LoopbackServer server(wd.path() / "www", std::nullopt);
  ASSERT_TRUE(server.running());
  const std::string url = server.url("/trickle/1000");
  const std::vector<std::string> args = {"import", "hepdata", "--doi", url, "--dataset-id", "t"};

  const auto start = std::chrono::steady_clock::now();
  // The setting reads as bytes per second, then seconds: 100/1 asks for 100 bytes/s with a period
  // of 1 second. The 20 second timeout lies above the 10 seconds checked next, so ending by the
  // alarm cannot pass as a cut-off.
  const auto r = run_tarvelin(args, {"TARVELIN_HEPDATA_MIN_RATE=100/1"}, {.timeout_seconds = 20});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(r.exit_code, 1);
  // Only the fixed start of the message and the configured minimum are checked, leaving the text
  // between them free to vary from run to run.
  EXPECT_TRUE(r.err.starts_with("Error: failed to download HEPData bundle: " + url +
                                "\n\nCaused by:\n    download too slow: "))
      << r.err;
  EXPECT_NE(r.err.find("below the minimum average of 100 bytes/s"), std::string::npos) << r.err;
  EXPECT_EQ(cache_entries(), std::vector<std::string>{});

  const auto bad = run_tarvelin(args, {"TARVELIN_HEPDATA_MIN_RATE=fast"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.err,
            "Error: TARVELIN_HEPDATA_MIN_RATE must be \"<bytes per second>/<seconds>\" with two whole numbers of at "
            "least 0, got \"fast\"\n");
}

// The program is spawned directly because the test needs its pid while the download is still
// running. The second signal's round relies on the first leaving an empty cache, since a leftover
// partial file would end its wait too early.
TEST(ImportDebris, AnInterruptedDownloadLeavesNoPartialFile) {
  if (!testing::python3()) GTEST_SKIP() << "python3 is not available";
  cli::testing::WorkDir wd;
  fs::create_directories("www");
  testing::LoopbackServer server(wd.path() / "www", std::nullopt);
  ASSERT_TRUE(server.running());
  for (const int sig : {SIGINT, SIGTERM}) {
    std::vector<std::string> args = {"tarvelin", "import", "hepdata", "--doi", server.url("/trickle/1000"),
                                     "--dataset-id", "t"};
    // The pointers refer into the strings of args, which must stay unchanged until the spawn; the
    // list has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, TARVELIN_CLI_BINARY, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Until the partial download is there.
    bool partial = false;
    // Waits up to 100 times 50 ms, about 5 seconds. Signalling before the partial file exists
    // would make the empty cache at the end prove nothing.
    for (int i = 0; i < 100 && !partial; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      for (const auto& name : cache_entries()) partial = partial || name.starts_with(".download.partial.");
    }
    // An EXPECT rather than an ASSERT, so the child is still signalled and reaped when no partial
    // file appeared.
    EXPECT_TRUE(partial) << sig;
    ::kill(pid, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The child must die of the signal itself; cleaning up and then exiting with an ordinary
    // status would fail here.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    // Checked after waitpid, when the child has ended and can no longer change the directory.
    EXPECT_EQ(cache_entries(), std::vector<std::string>{}) << sig;
  }
}

}  // namespace
}  // namespace qx::hepdata
