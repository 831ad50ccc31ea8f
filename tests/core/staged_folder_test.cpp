// The staged folder: moving entries into a directory that already holds an
// earlier version of them, with a failure injected at every rename in turn
// (the destination must come back byte for byte each time), links set aside
// instead of written through, refusals of directories in the way, and the
// staging directory gone on every path.
#include "core/staged_folder.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace qx::core {
namespace {

namespace fs = std::filesystem;

std::atomic<int> g_renames_left{-1};  // renames to let through before one fails; -1: none fails

// Ends the process at the chosen rename, as SIGKILL would: no clean-up runs.
int dying_rename(const char* from, const char* to) {
  if (g_renames_left.fetch_sub(1) == 0) _exit(9);
  return std::rename(from, to);
}

int failing_rename(const char* from, const char* to) {
  if (g_renames_left.fetch_sub(1) == 0) {
    errno = EACCES;
    return -1;
  }
  return std::rename(from, to);
}

class StagedFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qx_staged_folder_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "out");
  }
  void TearDown() override {
    staged_folder_testing::set_rename_for_testing(nullptr);
    fs::remove_all(dir_);
  }
  static void put(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  // Every entry under `root` (nothing followed): bytes, link target or "<dir>".
  static std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> t;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      const auto st = fs::symlink_status(e.path());
      std::string v = "<dir>";
      if (fs::is_symlink(st)) {
        v = "-> " + fs::read_symlink(e.path()).string();
      } else if (!fs::is_directory(st)) {
        std::ostringstream s;
        s << std::ifstream(e.path(), std::ios::binary).rdbuf();
        v = s.str();
      }
      t[fs::relative(e.path(), root).string()] = v;
    }
    return t;
  }
  fs::path out() const { return dir_ / "out"; }
  fs::path dir_;
};

// The stage: a.txt, sub/b.txt and sub/c.txt. The destination holds an old
// a.txt, a link where sub/b.txt goes and a stray file.
TEST_F(StagedFolderTest, AFailureAtAnyStepPutsTheDestinationBack) {
  const std::vector<fs::path> names = {"a.txt", "sub/b.txt", "sub/c.txt"};
  put(dir_ / "elsewhere.txt", "outside");
  int steps = 0;
  for (int fail_at = 0;; ++fail_at) {
    SCOPED_TRACE("rename " + std::to_string(fail_at) + " fails");
    fs::remove_all(out());
    put(out() / "a.txt", "old a");
    put(out() / "stray.txt", "stray");
    fs::create_directories(out() / "sub");
    fs::create_symlink(dir_ / "elsewhere.txt", out() / "sub/b.txt");
    const auto before = tree(out());

    auto stage = StagedFolder::create(out(), ".stage.");
    ASSERT_TRUE(stage.has_value()) << stage.error().to_string();
    const fs::path staging = stage->dir();
    put(staging / "a.txt", "new a");
    put(staging / "sub/b.txt", "new b");
    put(staging / "sub/c.txt", "new c");
    g_renames_left = fail_at;
    staged_folder_testing::set_rename_for_testing(failing_rename);
    auto moved = stage->move_into(out(), names);
    staged_folder_testing::set_rename_for_testing(nullptr);
    if (moved) {
      // Every rename went through: the new files, the stray one kept, the
      // link's target untouched.
      steps = fail_at;
      EXPECT_EQ(tree(out() / "sub"), (std::map<std::string, std::string>{{"b.txt", "new b"}, {"c.txt", "new c"}}));
      EXPECT_EQ(tree(dir_ / "out")["a.txt"], "new a");
      EXPECT_EQ(tree(dir_ / "out")["stray.txt"], "stray");
      ASSERT_TRUE(stage->remove().has_value());
      EXPECT_FALSE(fs::exists(staging));
      break;
    }
    const IoError* io = moved.error().as_io();
    ASSERT_NE(io, nullptr) << moved.error().to_string();
    EXPECT_EQ(io->code, EACCES);
    // The stage still holds its own entries; the destination is as it was.
    EXPECT_EQ(tree(staging / "sub"), (std::map<std::string, std::string>{{"b.txt", "new b"}, {"c.txt", "new c"}}));
    { StagedFolder gone = std::move(*stage); }
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_EQ(tree(out()), before);
    ASSERT_LT(fail_at, 20) << "never succeeded";
  }
  EXPECT_EQ(steps, 5);  // a.txt aside and in, the link aside, b.txt in, c.txt in
  std::ifstream in(dir_ / "elsewhere.txt");
  std::string outside;
  std::getline(in, outside);
  EXPECT_EQ(outside, "outside");
}

TEST_F(StagedFolderTest, RefusesWhatIsNotItsToReplace) {
  const struct {
    std::string what;
    std::string blocker;   // made in the destination before the move
    bool as_directory;
    std::string message;   // after "cannot write <out>/"
  } cases[] = {
      {"a directory where a file goes", "sub/b.txt", true, "sub/b.txt: it is a directory"},
      {"a file where a directory goes", "sub", false, "sub/b.txt: " + (dir_ / "out/sub").string() +
                                                            " exists and is not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out());
    put(out() / "a.txt", "old a");
    if (c.as_directory) {
      fs::create_directories(out() / c.blocker);
    } else {
      put(out() / c.blocker, "a file");
    }
    const auto before = tree(out());
    auto stage = StagedFolder::create(out(), ".stage.");
    ASSERT_TRUE(stage.has_value());
    put(stage->dir() / "a.txt", "new a");
    put(stage->dir() / "sub/b.txt", "new b");
    const std::vector<fs::path> names = {"a.txt", "sub/b.txt"};
    auto moved = stage->move_into(out(), names);
    ASSERT_FALSE(moved.has_value());
    EXPECT_EQ(moved.error().payload_text(), "cannot write " + (out() / c.message).string());
    stage->remove();
    EXPECT_EQ(tree(out()), before);
  }
}

TEST_F(StagedFolderTest, CancelledBeforeAStepPutsBackAndRenameToMovesTheWhole) {
  put(out() / "a.txt", "old a");
  auto stage = StagedFolder::create(out(), ".stage.");
  ASSERT_TRUE(stage.has_value());
  put(stage->dir() / "a.txt", "new a");
  put(stage->dir() / "b.txt", "new b");
  int asked = 0;
  const std::vector<fs::path> names = {"a.txt", "b.txt"};
  auto moved = stage->move_into(out(), names, [&] { return ++asked == 2; });  // gives up before b.txt
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error().as_io()->code, EINTR);
  EXPECT_EQ(tree(out())["a.txt"], "old a");
  EXPECT_FALSE(fs::exists(out() / "b.txt"));

  // The whole stage under a new name; nothing is left to remove afterwards.
  ASSERT_TRUE(stage->rename_to(dir_ / "whole").has_value());
  EXPECT_EQ(tree(dir_ / "whole"), (std::map<std::string, std::string>{{"a.txt", "new a"}, {"b.txt", "new b"}}));
  EXPECT_FALSE(fs::exists(stage->dir()));

  auto missing = StagedFolder::create(dir_ / "no/such/dir", ".stage.");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().payload_text(), "cannot create a staging directory in " + (dir_ / "no/such/dir").string() +
                                                ": No such file or directory (os error 2)");
}

// A writer killed at any step of its commit leaves old and new entries
// mixed; the next writer's recovery puts the destination back byte for byte
// (the new sub/ directory removed too), or keeps a commit that had finished.
TEST_F(StagedFolderTest, RecoveryUndoesACommitKilledAtAnyStep) {
  const std::vector<fs::path> names = {"a.txt", "sub/b.txt", "sub/c.txt", "d.txt"};
  std::map<std::string, std::string> finished;
  for (int kill_at = 0;; ++kill_at) {
    SCOPED_TRACE("killed at rename " + std::to_string(kill_at));
    fs::remove_all(out());
    put(out() / "a.txt", "old a");
    put(out() / "d.txt", "old d");
    const auto before = tree(out());
    const pid_t pid = ::fork();
    if (pid == 0) {
      auto stage = StagedFolder::create(out(), ".stage.");
      if (!stage) _exit(2);
      for (const auto& name : names) put(stage->dir() / name, "new " + name.filename().string());
      g_renames_left = kill_at;
      staged_folder_testing::set_rename_for_testing(dying_rename);
      if (!stage->move_into(out(), names)) _exit(3);
      _exit(0);  // committed; killed before the stage is removed
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    const int code = WEXITSTATUS(status);
    ASSERT_TRUE(code == 9 || code == 0) << code;
    ASSERT_TRUE(std::any_of(fs::directory_iterator(out()), fs::directory_iterator(),
                            [](const auto& e) { return e.path().filename().string().starts_with(".stage."); }))
        << "no stage was left";

    auto found = StagedFolder::recover_abandoned(out(), ".stage.", out());
    ASSERT_TRUE(found.has_value()) << found.error().to_string();
    ASSERT_EQ(found->size(), 1u);
    EXPECT_FALSE(fs::exists((*found)[0].dir));
    if (code == 9) {
      EXPECT_FALSE((*found)[0].committed);
      EXPECT_EQ(tree(out()), before);
      EXPECT_EQ(recovery_message("export", (*found)[0]),
                "an interrupted export left " + (*found)[0].dir.string() +
                    ((*found)[0].put_back > 0 ? ": put the earlier files back in place and removed it"
                                              : ": nothing of it was in place; removed it"));
      continue;
    }
    EXPECT_TRUE((*found)[0].committed);
    EXPECT_EQ(tree(out()), (std::map<std::string, std::string>{{"a.txt", "new a.txt"},
                                                                {"d.txt", "new d.txt"},
                                                                {"sub", "<dir>"},
                                                                {"sub/b.txt", "new b.txt"},
                                                                {"sub/c.txt", "new c.txt"}}));
    EXPECT_EQ(kill_at, 6);  // a.txt aside and in, b.txt in, c.txt in, d.txt aside and in
    break;
  }
}

// A stage whose writer is alive is never touched.
TEST_F(StagedFolderTest, RecoveryLeavesALiveStageAlone) {
  auto stage = StagedFolder::create(out(), ".stage.");
  ASSERT_TRUE(stage.has_value());
  put(stage->dir() / "a.txt", "new a");
  auto found = StagedFolder::recover_abandoned(out(), ".stage.", out());
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(found->empty());
  EXPECT_TRUE(fs::exists(stage->dir() / "a.txt"));
}

// Writers starting beside one another: each clears the stages it finds
// unlocked while another is making its own. No stage is ever taken from a
// live writer, not even in the moment between its making and its lock.
TEST_F(StagedFolderTest, RecoveryNeverTakesAStageBeingMade) {
  std::atomic<bool> stop{false};
  std::atomic<int> cleared{0};
  std::thread clearer([&] {
    while (!stop.load()) {
      auto found = StagedFolder::recover_abandoned(out(), ".stage.", out());
      if (found) cleared += static_cast<int>(found->size());
    }
  });
  int lost = 0;
  for (int i = 0; i < 3000; ++i) {
    auto stage = StagedFolder::create(out(), ".stage.");
    ASSERT_TRUE(stage.has_value()) << stage.error().to_string();
    std::ofstream(stage->dir() / "a.txt") << "mine";
    if (!fs::exists(stage->dir() / "a.txt")) ++lost;
  }
  stop = true;
  clearer.join();
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(cleared.load(), 0);
  EXPECT_TRUE(fs::is_empty(out()));
}

// A stage whose writer died while making it (under its new name, before it
// was locked and named) is removed by the next writer.
TEST_F(StagedFolderTest, RecoveryRemovesAStageLeftWhileBeingMade) {
  fs::create_directory(out() / ".stage.new.Ab12Cd");
  auto found = StagedFolder::recover_abandoned(out(), ".stage.", out());
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(found->empty());  // nothing of it to tell
  EXPECT_TRUE(fs::is_empty(out()));
  EXPECT_TRUE(is_stage_name(".stage.new.Ab12Cd", ".stage."));
  EXPECT_TRUE(is_stage_name(".stage.Ab12Cd", ".stage."));
  EXPECT_FALSE(is_stage_name(".stage.Ab12C", ".stage."));
  EXPECT_FALSE(is_stage_name(".stage.old.Ab12Cd", ".stage."));
}

}  // namespace
}  // namespace qx::core
