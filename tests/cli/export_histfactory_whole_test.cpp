// `export histfactory` (the built-in writer) leaves an export whole or
// untouched: a workspace the format cannot carry is refused before anything
// is written; a failure or a signal while the files go into place leaves the
// earlier export byte for byte, with no staging directory; two exports into
// one folder take turns under the folder's lock (flock on the directory);
// what the format drops without changing the model is said in a warning.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "run_binary.hpp"
#include "scratch_dir.hpp"
#include "test_paths.hpp"

namespace qx::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::run_tarvelin;

const fs::path kWholeRoundTrip = fs::path(TARVELIN_SOURCE_DIR) / "tests/cli/fixtures/export_histfactory/roundtrip_workspace.json";

json roundtrip_workspace() { return json::parse(testing::slurp(kWholeRoundTrip.string())); }

// The workspace with every yield scaled, so that its export differs from
// the original's in every file but the document type definition.
json scaled_workspace(double factor) {
  json ws = roundtrip_workspace();
  for (json& channel : ws["channels"]) {
    for (json& sample : channel["samples"]) {
      for (json& x : sample["data"]) x = x.get<double>() * factor;
    }
  }
  ws["measurements"][0]["name"] = "meas_" + std::to_string(factor);
  return ws;
}

testing::RunResult export_into(const fs::path& input, const fs::path& out, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"export", "histfactory", "--input", input.string(), "--out-dir", out.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  return run_tarvelin(args);
}

// Every entry under `dir` by relative path: a file's bytes, a link's
// target, or "<dir>", nothing followed.
using Tree = std::map<std::string, std::string>;
Tree tree_of(const fs::path& dir) {
  Tree tree;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(e.path(), dir).string();
    const fs::file_status st = fs::symlink_status(e.path());
    if (fs::is_symlink(st)) {
      tree[rel] = "-> " + fs::read_symlink(e.path()).string();
    } else if (fs::is_directory(st)) {
      tree[rel] = "<dir>";
    } else {
      tree[rel] = testing::slurp(e.path().string());
    }
  }
  return tree;
}

bool has_staging(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with(".export.")) return true;
  }
  return false;
}

// A run of the program in the background, its streams into files.
class Background {
 public:
  explicit Background(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    out_ = dir_.path("out").string();
    err_ = dir_.path("err").string();
    pid_ = fork();
    if (pid_ == 0) {
      // The test runner may ignore or block these; the program gets the defaults.
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      ::signal(SIGINT, SIG_DFL);
      ::signal(SIGTERM, SIG_DFL);
      const int in = open("/dev/null", O_RDONLY);
      const int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(in, STDIN_FILENO);
      dup2(out, STDOUT_FILENO);
      dup2(err, STDERR_FILENO);
      setenv("NO_COLOR", "1", 1);
      for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
      std::vector<std::string> copy = args;
      std::vector<char*> argv;
      std::string name = "tarvelin";
      argv.push_back(name.data());
      for (auto& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(TARVELIN_CLI_BINARY, argv.data());
      _exit(127);
    }
  }
  ~Background() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  bool running() const { return waitpid(pid_, nullptr, WNOHANG) == 0; }
  void send(int sig) const { kill(pid_, sig); }
  // The wait status; a run still going after 60 s is killed (SIGKILL).
  int wait() {
    int status = 0;
    for (int i = 0; i < 6000; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        waited_ = true;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    waited_ = true;
    return status;
  }
  std::string err() const { return testing::slurp(err_); }

 private:
  testing::ScratchDir dir_{"qx_export_bg"};
  std::string out_;
  std::string err_;
  pid_t pid_ = -1;
  bool waited_ = false;
};

// Holds the export lock of a folder, as a second export would.
class HeldLock {
 public:
  explicit HeldLock(const fs::path& dir) : fd_(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(flock(fd_, LOCK_EX), 0);
  }
  ~HeldLock() { release(); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  void release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Waits (up to 20 s) until `count` staging directories in `dir` hold their
// last file, so the exports are done writing and wait for the lock.
bool wait_for_staged(const fs::path& dir, int count) {
  for (int i = 0; i < 2000; ++i) {
    int done = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().filename().string().starts_with(".export.") && fs::exists(e.path() / "data.root")) ++done;
    }
    if (done >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(ExportHistfactoryWhole, TemplateMorphingIsRefusedBeforeAnythingIsWritten) {
  testing::ScratchDir dir("qx_export_whole");
  json ws = roundtrip_workspace();
  ws["channels"][1]["samples"][1]["modifiers"].push_back(
      {{"name", "morph"}, {"type", "template_morphing"}, {"data", {{"coefficients", {{1.0}, {1.0}, {1.0}}}}}});
  const fs::path input = dir.write("ws.json", ws.dump());
  const std::string message =
      "Error: Validation error: cannot export modifier `morph` (template_morphing) of sample `signal` in channel "
      "`SR`: HistFactory XML has no element for template morphing\n";

  const auto fresh = export_into(input, dir.path("new/export"));
  EXPECT_EQ(fresh.exit_code, 1);
  EXPECT_EQ(fresh.err, message);
  EXPECT_FALSE(fs::exists(dir.path("new")));

  const fs::path old = dir.path("old");
  ASSERT_EQ(export_into(kWholeRoundTrip, old).exit_code, 0);
  const Tree before = tree_of(old);
  const auto over = export_into(input, old, {"--overwrite"});
  EXPECT_EQ(over.exit_code, 1);
  EXPECT_EQ(over.err, message);
  EXPECT_EQ(tree_of(old), before);
}

// What the format drops without changing the model is said on standard
// error, and the export goes on: lumi bounds other than the ones an import
// derives (Lumi -+ 5 LumiRelErr), and a modifier of unknown type (which the
// model builder leaves out too). A modifier whose type is given by its kind
// number is exported like one given by name.
TEST(ExportHistfactoryWhole, WarnsAboutWhatTheFormatDrops) {
  testing::ScratchDir dir("qx_export_whole");
  const json lumi = {{"name", "lumi"}, {"type", "lumi"}, {"data", nullptr}};
  const struct {
    std::string what;
    json bounds;  // of lumi (auxdata 1, sigma 0.02); null for none
    json extra_modifier;
    std::string warning;  // empty: none
  } cases[] = {
      {"no bounds", nullptr, nullptr, ""},
      {"bounds the import gives back", {{0.9, 1.1}}, nullptr, ""},
      {"other bounds",
       {{0.0, 10.0}},
       nullptr,
       "WARN the bounds [0, 10] of `lumi` in measurement `meas` cannot be written to HistFactory XML, which keeps "
       "only Lumi and LumiRelErr; an import gives it [0.9, 1.1]\n"},
      {"unknown type",
       nullptr,
       {{"name", "odd"}, {"type", "weird_kind"}, {"data", nullptr}},
       "WARN Unknown modifier type 'weird_kind' in sample 'bkg' — left out of the export\n"},
      {"type by kind number", nullptr, {{"name", "numbered"}, {"type", 1}, {"data", {{"hi", 1.2}, {"lo", 0.8}}}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json ws = roundtrip_workspace();
    json& modifiers = ws["channels"][0]["samples"][0]["modifiers"];
    modifiers.push_back(lumi);
    if (!c.extra_modifier.is_null()) modifiers.push_back(c.extra_modifier);
    json parameter = {{"name", "lumi"}, {"auxdata", {1.0}}, {"sigmas", {0.02}}, {"inits", {1.0}}};
    if (!c.bounds.is_null()) parameter["bounds"] = c.bounds;
    ws["measurements"][0]["config"]["parameters"].push_back(parameter);
    const fs::path input = dir.write("ws.json", ws.dump());
    const fs::path out = dir.path("out");
    fs::remove_all(out);
    const auto r = export_into(input, out);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    if (c.warning.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      ASSERT_NE(r.err.find(" WARN "), std::string::npos) << r.err;
      EXPECT_EQ(r.err.substr(r.err.find("WARN")), c.warning);
    }
    const std::string channel = testing::slurp((out / "channels/results_CR.xml").string());
    EXPECT_EQ(channel.find("<OverallSys Name=\"numbered\" High=\"1.2\" Low=\"0.8\" />") != std::string::npos,
              c.what == "type by kind number")
        << channel;
  }
}

// A failure while the files go into place used to leave the new data.root
// beside the old documents. The old export now comes back byte for byte.
TEST(ExportHistfactoryWhole, FailureWhileMovingInLeavesTheOldExport) {
  testing::ScratchDir dir("qx_export_whole");
  // The new export adds a channel, whose document goes after data.root.
  json ws = scaled_workspace(2.0);
  json extra = ws["channels"][0];
  extra["name"] = "XR";
  ws["channels"].push_back(extra);
  ws["observations"].push_back({{"name", "XR"}, {"data", {1.0, 2.0}}});
  const fs::path input = dir.write("ws.json", ws.dump());
  const struct {
    std::string what;
    std::string blocker;  // a directory where the new export puts a file
  } cases[] = {
      {"a directory where a channel document goes", "channels/results_XR.xml"},
      {"a directory where combination.xml goes", "combination.xml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path out = dir.path("out");
    fs::remove_all(out);
    ASSERT_EQ(export_into(kWholeRoundTrip, out).exit_code, 0);
    fs::remove(out / c.blocker);
    fs::create_directories(out / c.blocker);
    dir.write("out/" + c.blocker + "/kept.txt", "someone's file");
    dir.write("out/stray.txt", "a stray file");
    const Tree before = tree_of(out);
    const auto r = export_into(input, out, {"--overwrite"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Error: Validation error: cannot write " + (out / c.blocker).string() + ": it is a directory\n");
    EXPECT_EQ(tree_of(out), before);
  }
}

// SIGINT or SIGTERM while the export waits to go into place (here for the
// lock the test holds) used to leave the staging directory behind. The
// program now removes it, leaves the old export as it was, and ends by the
// signal.
TEST(ExportHistfactoryWhole, SignalLeavesTheOldExportAndNoStaging) {
  testing::ScratchDir dir("qx_export_whole");
  const fs::path input = dir.write("ws.json", scaled_workspace(3.0).dump());
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    const fs::path out = dir.path("out");
    fs::remove_all(out);
    ASSERT_EQ(export_into(kWholeRoundTrip, out).exit_code, 0);
    const Tree before = tree_of(out);
    HeldLock lock(out);
    Background run({"export", "histfactory", "--input", input.string(), "--out-dir", out.string(), "--overwrite"});
    ASSERT_TRUE(wait_for_staged(out, 1));
    EXPECT_TRUE(run.running());
    run.send(sig);
    const int status = run.wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status << " " << run.err();
    EXPECT_EQ(tree_of(out), before);
    EXPECT_FALSE(has_staging(out));
  }
}

// The workspace with `copies` more copies of every channel (each with its
// observation), so that its export has many files to put into place.
json widened_workspace(int copies) {
  json ws = scaled_workspace(7.0);
  const json channels = ws["channels"];
  const json observations = ws["observations"];
  for (int i = 0; i < copies; ++i) {
    for (json channel : channels) {
      channel["name"] = channel["name"].get<std::string>() + "_" + std::to_string(i);
      ws["channels"].push_back(channel);
    }
    for (json observation : observations) {
      observation["name"] = observation["name"].get<std::string>() + "_" + std::to_string(i);
      ws["observations"].push_back(observation);
    }
  }
  return ws;
}

// The tree without the staging directory's own entries.
Tree without_staging(Tree tree) {
  std::erase_if(tree, [](const auto& e) { return e.first.starts_with(".export."); });
  return tree;
}

// The staging directory in `dir`, if any.
std::optional<fs::path> staging_of(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with(".export.")) return e.path();
  }
  return std::nullopt;
}

// An export killed outright (SIGKILL) while its files go into place leaves
// old and new files mixed and its stage, holding the earlier files, behind.
// The next export into the folder puts the earlier files back, says so and
// removes the stage, before it looks at the folder.
TEST(ExportHistfactoryWhole, KilledExportIsUndoneByTheNext) {
  testing::ScratchDir dir("qx_export_whole");
  const fs::path input = dir.write("wide.json", widened_workspace(300).dump());
  const fs::path out = dir.path("out");
  ASSERT_EQ(export_into(kWholeRoundTrip, out).exit_code, 0);
  const Tree before = tree_of(out);

  // Killed once the commit has begun (its journal exists) and before it
  // ends; a kill that came too late is tried again.
  bool mixed = false;
  for (int attempt = 0; attempt < 5 && !mixed; ++attempt) {
    HeldLock lock(out);
    Background run({"export", "histfactory", "--input", input.string(), "--out-dir", out.string(), "--overwrite"});
    ASSERT_TRUE(wait_for_staged(out, 1));
    const fs::path stage = *staging_of(out);
    lock.release();
    // A few changes written down (each line is some 20 bytes).
    const fs::path journal = stage / ".commit-journal";
    std::error_code ec;
    for (int spin = 0; spin < 50000000 && fs::exists(stage, ec) &&
                       (!fs::exists(journal, ec) || fs::file_size(journal, ec) < 120);
         ++spin) {
    }
    run.send(SIGKILL);
    const int status = run.wait();
    // On a busy machine the export can end before the kill: nothing to undo
    // then, and it is tried again.
    const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    if (!killed) {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << run.err();
    }
    mixed = killed && fs::exists(stage) && without_staging(tree_of(out)) != before;
    if (!mixed) {
      fs::remove_all(out);
      ASSERT_EQ(export_into(kWholeRoundTrip, out).exit_code, 0);
    }
  }
  ASSERT_TRUE(mixed) << "no kill landed inside the commit";
  const fs::path stage = *staging_of(out);
  // New histograms beside the old combination.xml (which goes in last). A
  // kill between setting an old file aside and moving its new one in leaves
  // neither in place.
  const Tree killed = without_staging(tree_of(out));
  if (const auto data = killed.find("data.root"); data != killed.end()) {
    EXPECT_NE(data->second, before.at("data.root"));
  }
  if (const auto xml = killed.find("combination.xml"); xml != killed.end()) {
    EXPECT_EQ(xml->second, before.at("combination.xml"));
  }

  // Refused (the folder holds the earlier export), but the folder is whole
  // again first.
  const auto next = export_into(kWholeRoundTrip, out);
  EXPECT_EQ(next.exit_code, 1);
  EXPECT_NE(next.err.find(" WARN an interrupted export left " + stage.string() +
                          ": put the earlier files back in place and removed it\n"),
            std::string::npos)
      << next.err;
  EXPECT_TRUE(next.err.ends_with("\nError: out_dir is not empty (pass --overwrite to allow): " + out.string() + "\n"))
      << next.err;
  EXPECT_FALSE(fs::exists(stage));
  EXPECT_EQ(tree_of(out), before);
}

// Two exports into one folder take turns: nothing goes into place while the
// lock is held, and the folder ends up with exactly one of them. With
// --overwrite both succeed (the later one wins); without it, the one that
// comes second finds the folder taken and is refused.
TEST(ExportHistfactoryWhole, ConcurrentExportsDoNotMix) {
  testing::ScratchDir dir("qx_export_whole");
  const fs::path a = dir.write("a.json", scaled_workspace(2.0).dump());
  const fs::path b = dir.write("b.json", scaled_workspace(5.0).dump());
  ASSERT_EQ(export_into(a, dir.path("ref_a")).exit_code, 0);
  ASSERT_EQ(export_into(b, dir.path("ref_b")).exit_code, 0);
  const Tree tree_a = tree_of(dir.path("ref_a"));
  const Tree tree_b = tree_of(dir.path("ref_b"));
  ASSERT_NE(tree_a, tree_b);

  for (const bool overwrite : {true, false}) {
    SCOPED_TRACE(overwrite ? "--overwrite" : "no --overwrite");
    const fs::path out = dir.path("out");
    fs::remove_all(out);
    fs::create_directories(out);
    Tree before;
    if (overwrite) {
      ASSERT_EQ(export_into(kWholeRoundTrip, out).exit_code, 0);
      before = tree_of(out);
    }
    HeldLock lock(out);
    std::vector<std::string> tail = {"--out-dir", out.string()};
    if (overwrite) tail.emplace_back("--overwrite");
    auto args = [&](const fs::path& input) {
      std::vector<std::string> v = {"export", "histfactory", "--input", input.string()};
      v.insert(v.end(), tail.begin(), tail.end());
      return v;
    };
    Background first(args(a));
    Background second(args(b));
    ASSERT_TRUE(wait_for_staged(out, 2));
    EXPECT_TRUE(first.running() && second.running());
    for (const auto& [path, content] : before) {
      EXPECT_EQ(tree_of(out)[path], content) << path << " changed while the lock was held";
    }
    lock.release();
    const int status_a = first.wait();
    const int status_b = second.wait();
    const Tree after = tree_of(out);
    EXPECT_TRUE(after == tree_a || after == tree_b) << "a mixed export";
    if (overwrite) {
      EXPECT_TRUE(WIFEXITED(status_a) && WEXITSTATUS(status_a) == 0) << first.err();
      EXPECT_TRUE(WIFEXITED(status_b) && WEXITSTATUS(status_b) == 0) << second.err();
    } else {
      const bool a_won = after == tree_a;
      Background& loser = a_won ? second : first;
      EXPECT_EQ(WEXITSTATUS(a_won ? status_a : status_b), 0);
      EXPECT_EQ(WEXITSTATUS(a_won ? status_b : status_a), 1);
      EXPECT_EQ(loser.err(), "Error: out_dir is not empty (pass --overwrite to allow): " + out.string() + "\n");
    }
  }
}

// The Python writer writes straight into the folder, so it is not even
// started while another export holds the folder.
TEST(ExportHistfactoryWhole, PythonWriterWaitsForTheLock) {
  testing::ScratchDir dir("qx_export_whole");
  const fs::path fake = fs::path(TARVELIN_SOURCE_DIR) / "tests/cli/fixtures/export_histfactory/fake_python";
  const fs::path record = dir.path("record");
  const fs::path out = dir.path("out");
  fs::create_directories(record);
  fs::create_directories(out);
  HeldLock lock(out);
  Background run({"export", "histfactory", "--input", kWholeRoundTrip.string(), "--out-dir", out.string(), "--python",
                  fake.string()},
                 {"FAKE_PY_RECORD=" + record.string()});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(run.running());
  EXPECT_TRUE(fs::is_empty(record)) << "the writer ran while the folder was locked";
  lock.release();
  const int status = run.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << run.err();
  EXPECT_TRUE(fs::exists(record / "cwd"));
}

}  // namespace
}  // namespace qx::cli
