// A result file is replaced whole or not at all, through the built program:
// on a full disk the old result stays and no temporary is left; a file its
// user may not write is refused as a shell redirect would refuse it; a file
// that cannot be replaced whole (no temporary can be made beside it) is
// refused rather than truncated in place. Every such failure names the path.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "hostile_run.hpp"
#include "test_paths.hpp"

namespace qx::cli::testing {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// A small tmpfs mounted for the test's lifetime; mounted() is false where
// mounting is not permitted.
class SmallTmpfs {
 public:
  SmallTmpfs(const fs::path& dir, const char* options) : dir_(dir) {
    fs::create_directories(dir_);
    mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options) == 0;
    if (!mounted_) why_ = std::strerror(errno);
  }
  ~SmallTmpfs() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

  // Writes blocks into `name` until the disk is full.
  void fill(const std::string& name) const {
    std::FILE* f = std::fopen((dir_ / name).c_str(), "wb");
    std::vector<char> block(4096, 'x');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
    }
    std::fclose(f);
  }

 private:
  fs::path dir_;
  bool mounted_ = false;
  std::string why_;
};

std::vector<std::string> kept_entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ResultsKept, FullDiskKeepsTheOldResultAndNamesThePath) {
  ScratchDir dir("qx_results_kept");
  const auto ws = dir.write("ws.json", kSmallWorkspace);
  SmallTmpfs disk(dir.path("disk"), "size=256k");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.why();
  const fs::path result = dir.path("disk/res.json");
  std::ofstream(result) << "old";
  disk.fill("filler");

  const auto r = run_hostile({{"fit", "-i", ws.string(), "-o", result.string()}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: cannot write " + result.string() + ": No space left on device (os error 28)\n");
  EXPECT_EQ(slurp(result.string()), "old");
  EXPECT_EQ(kept_entries(dir.path("disk")), (std::vector<std::string>{"filler", "res.json"}));
}

// An export on a full disk keeps the earlier export and names the file it
// could not write by where it was going.
TEST(ResultsKept, FullDiskKeepsTheEarlierExport) {
  ScratchDir dir("qx_results_kept");
  SmallTmpfs disk(dir.path("disk"), "size=128k");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.why();
  const std::string input =
      (std::filesystem::path(TARVELIN_SOURCE_DIR) / "tests/cli/fixtures/export_histfactory/roundtrip_workspace.json")
          .string();
  const fs::path out = dir.path("disk/out");
  ASSERT_EQ(run_hostile({{"export", "histfactory", "--input", input, "--out-dir", out.string()}}).exit_code, 0);
  const auto before = snapshot(out);
  disk.fill("filler");
  const auto r =
      run_hostile({{"export", "histfactory", "--input", input, "--out-dir", out.string(), "--overwrite"}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: cannot write " + (out / "HistFactorySchema.dtd").string() +
                       ": No space left on device (os error 28)\n");
  EXPECT_EQ(tree_changes(before, snapshot(out)), "");
}

// Runs the program as nobody (setpriv), or says why it cannot.
RunResult run_as_nobody(const std::vector<std::string>& args) {
  std::vector<std::string> full = {"--reuid=65534", "--regid=65534", "--clear-groups", TARVELIN_CLI_BINARY};
  full.insert(full.end(), args.begin(), args.end());
  RunOptions options;
  options.program = "/usr/bin/setpriv";
  return run_tarvelin(full, {}, options);
}

// The permission of a result file binds its user as a shell redirect does;
// checked for a user other than the superuser by running as nobody.
TEST(ResultsKept, PermissionsOfTheResultAreHonoured) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files for nobody";
  if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is not installed";
  ScratchDir dir("qx_results_kept");
  const auto ws = dir.write("ws.json", kSmallWorkspace);
  fs::permissions(dir.root(), fs::perms::all);
  fs::permissions(ws, fs::perms::all);
  const auto probe = run_as_nobody({"fit", "-i", ws.string()});
  if (probe.exit_code != 0) GTEST_SKIP() << "the program does not run as nobody here: " << probe.err;

  struct Case {
    const char* name;
    mode_t dir_mode;
    mode_t file_mode;
    std::string error;
  };
  const Case cases[] = {
      // Read-only result, in a folder nobody may write: refused, unchanged.
      {"read_only_file", 0777, 0444, "Error: --output '{out}': the file is not writable\n"},
      // A writable result in a folder where no temporary can be made would
      // have been truncated in place; now it is refused and kept.
      {"file_in_read_only_folder", 0555, 0666,
       "Error: --output '{out}': its directory '{sub}' is not writable, so the file cannot be replaced whole\n"},
  };
  for (const auto& c : cases) {
    const fs::path sub = dir.path(c.name);
    fs::create_directory(sub);
    const fs::path out = sub / "res.json";
    std::ofstream(out) << "old";
    ASSERT_EQ(::chown(sub.c_str(), kNobody, kNogroup), 0);
    ASSERT_EQ(::chown(out.c_str(), kNobody, kNogroup), 0);
    ASSERT_EQ(::chmod(out.c_str(), c.file_mode), 0);
    ASSERT_EQ(::chmod(sub.c_str(), c.dir_mode), 0);
    const auto r = run_as_nobody({"fit", "-i", ws.string(), "-o", out.string()});
    std::string error = c.error;
    error.replace(error.find("{out}"), 5, out.string());
    if (const auto at = error.find("{sub}"); at != std::string::npos) error.replace(at, 5, sub.string());
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_EQ(r.err, error) << c.name;
    EXPECT_EQ(slurp(out.string()), "old") << c.name;
    EXPECT_EQ(kept_entries(sub), std::vector<std::string>{"res.json"}) << c.name;
    ::chmod(sub.c_str(), 0777);
  }

  // The superuser may write a read-only file, as with a shell redirect; the
  // replacement keeps the mode.
  const fs::path narrow = dir.path("narrow.json");
  std::ofstream(narrow) << "old";
  fs::permissions(narrow, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const auto root_run = run_hostile({{"fit", "-i", ws.string(), "-o", narrow.string()}});
  EXPECT_EQ(root_run.exit_code, 0) << root_run.err;
  EXPECT_NE(slurp(narrow.string()), "old");
  EXPECT_EQ(fs::status(narrow).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

}  // namespace
}  // namespace qx::cli::testing
