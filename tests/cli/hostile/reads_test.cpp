// Inputs through the built program: a document is read once, whatever it is
// (a file, standard input, a FIFO), and the bundle copies those bytes; what
// is not a document (a directory, an endless stream) gives a clear error and
// exit code 1, never a hang or a crash, even under a memory limit.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/sha256.hpp"
#include "fixture.hpp"
#include "hostile_run.hpp"

namespace qx::cli::testing {
namespace {

namespace fs = std::filesystem;

// A process that writes zeros into `fifo` until the reader goes away; killed
// by its id when the test is done with it.
class ZeroFeeder {
 public:
  explicit ZeroFeeder(const fs::path& fifo) {
    pid_ = fork();
    if (pid_ == 0) {
      signal(SIGPIPE, SIG_IGN);
      const int fd = ::open(fifo.c_str(), O_WRONLY);
      if (fd >= 0) ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);  // fewer, larger transfers
      static char zeros[1 << 20];
      while (fd >= 0 && ::write(fd, zeros, sizeof zeros) > 0) {}
      _exit(0);
    }
  }
  ~ZeroFeeder() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ZeroFeeder(const ZeroFeeder&) = delete;
  ZeroFeeder& operator=(const ZeroFeeder&) = delete;

 private:
  pid_t pid_ = -1;
};

void expect_bundled_input(const fs::path& bundle, const std::string& bytes) {
  EXPECT_EQ(slurp((bundle / "inputs/input.json").string()), bytes);
  const auto meta = nlohmann::json::parse(slurp((bundle / "meta.json").string()));
  EXPECT_EQ(meta["input"]["input_sha256"], core::sha256_hex(bytes));
  EXPECT_TRUE(fs::exists(bundle / "inputs/model_spec.json"));
}

TEST(HostileReads, StandardInputAndFifoAreReadOnceAndBundledWhole) {
  ScratchDir dir("qx_hostile_in");
  const auto ws = dir.write("ws.json", kSmallWorkspace);

  const auto piped = run_hostile({{"fit", "-i", "/dev/stdin", "--bundle", dir.path("b1").string()}, ws.string()});
  EXPECT_EQ(piped.exit_code, 0) << piped.err;
  expect_bundled_input(dir.path("b1"), kSmallWorkspace);

  const fs::path fifo = dir.path("in.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << kSmallWorkspace; });
  const auto fed = run_hostile({{"fit", "-i", fifo.string(), "--bundle", dir.path("b2").string()}});
  writer.join();
  EXPECT_EQ(fed.exit_code, 0) << fed.err;
  expect_bundled_input(dir.path("b2"), kSmallWorkspace);
  EXPECT_EQ(fed.out, piped.out);
}

TEST(HostileReads, WhatIsNotADocumentIsRefused) {
  ScratchDir dir("qx_hostile_in");
  fs::create_directory(dir.path("adir"));
  fs::create_directories(dir.path("points/0.json"));
  dir.write("points/1.json", kSmallWorkspace);
  const auto before = snapshot(dir.root());
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"fit", "-i", "{dir}/adir", "-o", "{dir}/r.json"}, "Error: cannot read {dir}/adir: Is a directory (os error 21)\n"},
      {{"fit", "-i", "{dir}/absent.json", "-o", "{dir}/r.json"},
       "Error: cannot read {dir}/absent.json: No such file or directory (os error 2)\n"},
      {{"import", "histfactory", "--xml", "{dir}/adir", "-o", "{dir}/r.json"},
       "Error: XML error: reading {dir}/adir: cannot read {dir}/adir: Is a directory (os error 21)\n"},
      // Of many inputs, the one that ends the command is named.
      {{"mass-scan", "--workspaces-dir", "{dir}/points", "-o", "{dir}/r.json"},
       "Error: mass point 1 of 2 failed: {dir}/points/0.json\n\nCaused by:\n    cannot read {dir}/points/0.json: Is a directory (os "
       "error 21)\n"},
  };
  for (const auto& c : cases) {
    const auto r = run_hostile({with_dir(c.args, dir.root())});
    EXPECT_EQ(r.exit_code, 1) << c.args[0];
    EXPECT_EQ(r.err, with_dir(c.error, dir.root()));
  }
  EXPECT_EQ(tree_changes(before, snapshot(dir.root())), "");
}

// An endless stream stops at the size limit with the limit named, inside an
// address space not much larger than the limit; with less room than the
// limit needs, it is an out-of-memory failure, still exit code 1.
TEST(HostileReads, EndlessFifoStopsAtTheLimitUnderAMemoryLimit) {
  ScratchDir dir("qx_hostile_in");
  const fs::path fifo = dir.path("zero.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  {
    ZeroFeeder feeder(fifo);
    const auto r = run_hostile({{"fit", "-i", fifo.string()}, "/dev/null", std::size_t{3} << 30});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Error: '" + fifo.string() + "' is larger than the 2 GiB limit for a document read whole\n");
  }
  {
    ZeroFeeder feeder(fifo);
    const auto r = run_hostile({{"fit", "-i", fifo.string()}, "/dev/null", std::size_t{1} << 30});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Error: out of memory while running `fit`; the input needs more memory than is available\n");
  }
}

}  // namespace
}  // namespace qx::cli::testing
