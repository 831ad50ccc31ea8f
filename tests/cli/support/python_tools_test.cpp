// Python tool discovery (package search path, default interpreter), the
// pretty JSON file writer, and the child process runner: working directory,
// added variables, whole capture, start failures and the status text.
#include "cli/support/python_tools.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../work_dir.hpp"
#include "cli/support/child_process.hpp"
#include "cli/support/json_file.hpp"
#include "core/json/value.hpp"

namespace qx::cli::support {
namespace {

namespace fs = std::filesystem;
using testing::WorkDir;

// Sets (or unsets) an environment variable for the scope.
class ScopedEnv {
 public:
  // A null value unsets the variable. The old text goes into a std::string because setenv or
  // unsetenv may overwrite or free the storage that getenv points to.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  // An empty old_ means the variable did not exist, so it is unset again. One that was set to ""
  // has an engaged old_ and comes back as "".
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  // Only the pointer is kept, so the name must outlive the guard.
  const char* name_;
  std::optional<std::string> old_;
};

// A file that cannot be opened reads as "", the same as an empty file.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(PythonTools, PackagePathAndInterpreter) {
  WorkDir wd;
  {
    // Relative and empty entries would name the working folder: left out.
    ScopedEnv set("PYTHONPATH", "/A::rel:./x:/B");
    // Of the five entries "/A", "", "rel", "./x" and "/B", the two absolute ones stay, in their
    // order. The flag puts the package path first; without it, it goes last.
    EXPECT_EQ(absolute_python_path(wd.path() / "pkg", true), (wd.path() / "pkg").string() + ":/A:/B");
    EXPECT_EQ(absolute_python_path(wd.path() / "pkg"), "/A:/B:" + (wd.path() / "pkg").string());
    EXPECT_EQ(absolute_python_path(std::nullopt), "/A:/B");
  }
  {
    ScopedEnv unset("PYTHONPATH", nullptr);
    EXPECT_EQ(absolute_python_path(std::nullopt), "");
  }

  // The working folder's .venv is never taken; the variable names one.
  fs::create_directories(".venv/bin");
  // The stub sits where a search of the current folder would find it, so the "python3" below shows
  // that it was passed over.
  std::ofstream(".venv/bin/python") << "#!/bin/sh\n";
  {
    ScopedEnv unset(kPythonVariable, nullptr);
    EXPECT_EQ(default_python_executable(), "python3");
    EXPECT_EQ(python_executable(fs::path("/x/py")), "/x/py");
  }
  {
    // Set but empty counts as unset.
    ScopedEnv empty(kPythonVariable, "");
    EXPECT_EQ(default_python_executable(), "python3");
  }
  {
    ScopedEnv named(kPythonVariable, "/opt/py/bin/python3");
    EXPECT_EQ(default_python_executable(), "/opt/py/bin/python3");
    EXPECT_EQ(python_executable(std::nullopt), "/opt/py/bin/python3");
    EXPECT_EQ(python_executable(fs::path("/x/py")), "/x/py");
  }
}

TEST(JsonPrettyFile, WritesWholeFilesAndMakesDirectories) {
  WorkDir wd;
  // The keys go in as b, a and come out as a, b.
  const core::json::Value v = core::json::Value::object({{"b", 1}, {"a", core::json::Value::array()}});
  // The expected text is 23 bytes, so writing over the old content without truncating would leave
  // a tail of x.
  std::ofstream("bare.json") << std::string(200, 'x');  // a longer file is replaced whole
  ASSERT_TRUE(write_json_pretty_file("bare.json", v));
  EXPECT_EQ(slurp("bare.json"), "{\n  \"a\": [],\n  \"b\": 1\n}");
  ASSERT_TRUE(write_json_pretty_file("x/y/z.json", v));
  EXPECT_EQ(slurp("x/y/z.json"), slurp("bare.json"));
  std::ofstream("file") << "x";
  // "file" is a regular file, so no directory can be made below it and the error kind is Io.
  const auto blocked = write_json_pretty_file("file/sub/z.json", v);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().kind(), core::CoreError::Kind::Io);
}

TEST(ChildProcess, WorkingDirectoryEnvironmentAndWholeCapture) {
  WorkDir wd;
  fs::create_directories("sub");
  ChildCommand c;
  c.program = "sh";
  // Three million bytes are far more than a pipe holds. A runner that read stdout to its end
  // before touching stderr would hang here, with the child blocked on its write.
  c.args = {"-c", "pwd; printf '%s' \"$QX_CHILD_VAR\"; head -c 3000000 /dev/zero >&2; exit 3"};
  c.working_dir = wd.path() / "sub";
  c.env = {{"QX_CHILD_VAR", "set here"}};
  const auto out = run_child_process(c);
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(out->stdout_text, (wd.path() / "sub").string() + "\nset here");
  EXPECT_EQ(out->stderr_text.size(), 3000000u);  // no cap
  EXPECT_EQ(out->exit_status, 3);
  EXPECT_EQ(out->status_text(), "exit code: 3");

  // The shell kills itself, so there is no exit code and the status text names the signal.
  c.args = {"-c", "kill -9 $$"};
  const auto killed = run_child_process(c);
  ASSERT_TRUE(killed.has_value());
  EXPECT_EQ(killed->status_text(), "signal: 9 (SIGKILL)");

  // A program that cannot be started is an error of the call, not a result with a failing status.
  c.program = "/no/such/program";
  const auto missing = run_child_process(c);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  c.program = "sh";
  c.working_dir = wd.path() / "absent";
  EXPECT_FALSE(run_child_process(c).has_value());

  // The capped form keeps its limit.
  const auto capped = run_child({"sh", "-c", "head -c 5000 /dev/zero"}, 100);
  ASSERT_TRUE(capped.has_value());
  // The child writes 5000 bytes and the first 100 are kept; passing the limit is not an error.
  EXPECT_EQ(capped->stdout_text.size(), 100u);
}

}  // namespace
}  // namespace qx::cli::support
