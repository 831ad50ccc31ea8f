// What the program leaves behind once its process has ended.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../run_binary.hpp"
#include "../scratch_dir.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using qx::cli::testing::run_tarvelin;
using qx::cli::testing::ScratchDir;
using qx::cli::testing::slurp;

// The PNG converter writes the embedded faces to a directory of its own
// under the temporary directory; the directory goes with the process (which
// leaves without running static destructors).
TEST(ExitCleanup, PngConversionRemovesItsFontDirectory) {
  ScratchDir dir("qx_exit_cleanup");
  const std::string example = std::string(TARVELIN_SOURCE_DIR) + "/examples/two_channel_workspace.json";
  const std::string fit = (dir.root() / "fit.json").string();
  const auto fitted = run_tarvelin({"fit", "-i", example, "-o", fit});
  ASSERT_EQ(fitted.exit_code, 0) << fitted.err;
  const std::string pulls = (dir.root() / "pulls.json").string();
  const auto made = run_tarvelin({"viz", "pulls", "-i", example, "--fit", fit, "-o", pulls});
  ASSERT_EQ(made.exit_code, 0) << made.err;

  const std::filesystem::path tmp = dir.root() / "tmp";
  std::filesystem::create_directories(tmp);
  const std::string png = (dir.root() / "p.png").string();
  const auto r = run_tarvelin({"viz", "render", "--kind", "pulls", "-i", pulls, "-o", png}, {"TMPDIR=" + tmp.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(png));
  EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "left under " << tmp;
}

// The temporaries of `target` in its folder.
std::vector<std::string> temporaries_of(const fs::path& target) {
  std::vector<std::string> out;
  const std::string prefix = "." + target.filename().string() + ".tmp.";
  for (const auto& e : fs::directory_iterator(target.parent_path())) {
    if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path().filename().string());
  }
  return out;
}

// Runs the program with `args`, its whole-file writes held by the test seam
// QX_TEST_HOLD_TEMPORARY (the marker `held` made once a temporary is
// written), sends `sig` while the first write is held, and returns the wait
// status. `while_held` looks at the folder before the signal.
int signalled_while_held(const std::vector<std::string>& args, const fs::path& held, int sig,
                         const std::function<void()>& while_held) {
  fs::remove(held);
  const pid_t pid = fork();
  if (pid == 0) {
    // As from a terminal: the signals take their default action (a test
    // run in the background may have SIGINT ignored).
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_DFL);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::setenv("QX_TEST_HOLD_TEMPORARY", held.c_str(), 1);
    qx::cli::testing::exec_tarvelin(args);
  }
  EXPECT_GT(pid, 0);
  for (int i = 0; i < 3000 && !fs::exists(held); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(fs::exists(held)) << "signal " << sig << ": the write was never held";
  while_held();
  ::kill(pid, sig);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  return status;
}

// A signal while `fit -o` puts its result in place removes the temporary
// and ends the process as the signal would: Ctrl-C, SIGTERM and SIGHUP
// alike, the earlier output left whole.
TEST(ExitCleanup, ASignalDuringAWriteLeavesNoTemporary) {
  ScratchDir dir("qx_exit_signals");
  const std::string example = std::string(TARVELIN_SOURCE_DIR) + "/examples/two_channel_workspace.json";
  const fs::path out = dir.root() / "fit.json";
  std::ofstream(out) << "earlier";
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    const int status = signalled_while_held({"fit", "-i", example, "-o", out.string()}, dir.root() / "held", sig,
                                            [&] { EXPECT_EQ(temporaries_of(out).size(), 1u) << "signal " << sig; });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "signal " << sig << ": status " << status;
    EXPECT_TRUE(temporaries_of(out).empty()) << "signal " << sig << ": " << temporaries_of(out).front();
    EXPECT_EQ(slurp(out.string()), "earlier") << "signal " << sig;
  }
}

// The entries of `dir` whose names start with a dot.
std::vector<std::string> hidden_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with(".")) out.push_back(e.path().filename().string());
  }
  return out;
}

// A folder of results (a report's --out-dir) is filled in a hidden staging
// folder inside it: a signal while it is being filled removes the staging
// folder with everything in it, and the earlier results stay.
TEST(ExitCleanup, ASignalWhileAFolderOfResultsIsFilledLeavesNoStagingFolder) {
  ScratchDir dir("qx_exit_stage");
  const std::string example = std::string(TARVELIN_SOURCE_DIR) + "/examples/two_channel_workspace.json";
  ASSERT_EQ(run_tarvelin({"export", "histfactory", "-i", example, "--out-dir", (dir.root() / "hf").string()}).exit_code,
            0);
  const fs::path out = dir.root() / "report";
  fs::create_directories(out);
  std::ofstream(out / "yields.json") << "earlier";
  const std::vector<std::string> args = {
      "report",    "-i",         example,       "--histfactory-xml", (dir.root() / "hf/combination.xml").string(),
      "--out-dir", out.string(), "--overwrite", "--skip-uncertainty"};
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    const int status = signalled_while_held(args, dir.root() / "held", sig, [&] {
      EXPECT_EQ(hidden_in(out).size(), 1u) << "signal " << sig << ": no staging folder";
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "signal " << sig << ": status " << status;
    EXPECT_TRUE(hidden_in(out).empty()) << "signal " << sig << ": " << hidden_in(out).front();
    EXPECT_EQ(slurp((out / "yields.json").string()), "earlier") << "signal " << sig;
  }
}

// A temporary of a process killed outright (its id in the name, the
// process gone) is removed by the next write of the same output; one of a
// live process, one of another output and a file of another form are left.
TEST(ExitCleanup, AStaleTemporaryOfTheSameOutputIsRemoved) {
  ScratchDir dir("qx_exit_stale");
  const std::string example = std::string(TARVELIN_SOURCE_DIR) + "/examples/two_channel_workspace.json";
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const std::string dead = std::to_string(gone);
  const std::string alive = std::to_string(::getpid());
  const std::vector<std::string> kept = {".fit.json.tmp." + alive + ".0", ".other.json.tmp." + dead + ".0",
                                         ".fit.json.tmp." + dead + ".x", ".fit.json.tmp." + dead};
  const std::string stale = ".fit.json.tmp." + dead + ".3";
  for (const std::string& name : kept) std::ofstream(dir.root() / name) << "x";
  std::ofstream(dir.root() / stale) << "half a result";
  const auto r = run_tarvelin({"fit", "-i", example, "-o", (dir.root() / "fit.json").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(fs::exists(dir.root() / stale));
  for (const std::string& name : kept) EXPECT_TRUE(fs::exists(dir.root() / name)) << name;
}

}  // namespace
