// The program end to end: streams and exit codes of help, version and
// errors, the dispatcher's refusals and reads before the handlers, the
// not-built handlers, the error chain layout and the panic exit.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "cli/commands/unbinned.hpp"
#include "cli/dispatch.hpp"
#include "cli/entry.hpp"
#include "run_binary.hpp"
#include "test_paths.hpp"

namespace qx::cli {
namespace {

using testing::run_tarvelin;
using testing::slurp;

// Checks the program's command-line behaviour at two levels. Some tests start it through
// run_tarvelin and compare exit code, standard output and standard error; others call
// program_name, read_observables, run_program and run_guarded directly in the test process. The
// expected codes separate the outcomes: 2 for a command line that cannot be run, 1 for a command
// that fails, 101 for an uncaught exception and 0 for success. Direct calls to run_program change
// the log level of the test process itself, so the test using them sets the level again at its
// end.
std::string golden(const std::string& name) {
  return slurp(std::string(TARVELIN_SOURCE_DIR) + "/tests/cli/golden/help/" + name);
}

TEST(Entry, NoArgumentsPrintsRootHelpOnStandardError) {
  auto r = run_tarvelin({});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, golden("tarvelin.short.txt"));
}

TEST(Entry, BareGroupPrintsItsHelpOnStandardError) {
  auto r = run_tarvelin({"survival"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, golden("survival.short.txt"));
}

TEST(Entry, VersionInBothForms) {
  // The first element spells out its type because the loop deduces the list's element type from
  // it; the bare braces after it convert to that type. In the last form "b" must be taken as the
  // value of --bundle, leaving "version" as the command.
  for (const auto& args : {std::vector<std::string>{"--version"}, {"-V"}, {"version"}, {"--bundle", "b", "version"}}) {
    auto r = run_tarvelin(args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "tarvelin 0.10.1\n");
    EXPECT_EQ(r.err, "");
  }
}

// The usage lines name the program by the file name of its path, as
// std::filesystem::path::filename() gives it.
TEST(Entry, ProgramNameIsTheFileNameOfItsPath) {
  for (const char* invoked : {"tarvelin", "./tarvelin", "/usr/local/bin/tarv", "a//b", ".", "..", "dir/..", "dir/", "/",
                              "//", "", "x/.hidden"}) {
    std::string expected = std::filesystem::path(invoked).filename().string();
    // A path ending in a slash has an empty file name, so "dir/", "/", "//" and "" expect the
    // fallback, while "dir/.." keeps "..".
    if (expected.empty()) expected = "tarvelin";
    EXPECT_EQ(program_name(invoked), expected) << '"' << invoked << '"';
  }
  // argv[0] can be null when a process is started with an empty argument list, so a null pointer
  // must give the fallback too.
  EXPECT_EQ(program_name(nullptr), "tarvelin");
}

TEST(Entry, CommandLineErrorExitsTwo) {
  auto r = run_tarvelin({"fit"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "error: the following required arguments were not provided:\n  --input <INPUT>\n\n"
            "Usage: tarvelin fit [OPTIONS] --input <INPUT>\n\nFor more information, try '--help'.\n");
}

TEST(Entry, ColoursFollowTheEnvironment) {
  auto forced = run_tarvelin({"fit"}, {"NO_COLOR", "CLICOLOR_FORCE=1"});
  EXPECT_NE(forced.err.find("\x1b["), std::string::npos);
  // With both variables set, NO_COLOR wins over CLICOLOR_FORCE.
  auto off = run_tarvelin({"fit"}, {"NO_COLOR=1", "CLICOLOR_FORCE=1"});
  EXPECT_EQ(off.err.find("\x1b["), std::string::npos);
  auto piped = run_tarvelin({"fit"}, {"NO_COLOR"});
  EXPECT_EQ(piped.err.find("\x1b["), std::string::npos);  // not a terminal
}

TEST(Entry, GpuRefusalsBeforeTheHandler) {
  // The list of accepted devices in the message differs by command, so each wording is pinned
  // separately. Device names are case-sensitive: "CUDA" is unknown, whereas "cuda" is recognised
  // and refused for lack of build support. These expectations therefore hold only for a build
  // without the cuda and metal features.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"fit", "-i", "w", "--gpu", "cuda"}, "--gpu cuda requires building with --features cuda"},
      {{"scan", "-i", "w", "--gpu", "metal"}, "--gpu metal requires building with --features metal"},
      {{"fit", "-i", "w", "--gpu", "auto"}, "unknown --gpu device: auto. Use 'cuda', 'metal', or 'auto'"},
      {{"fit", "-i", "w", "--gpu", "CUDA"}, "unknown --gpu device: CUDA. Use 'cuda', 'metal', or 'auto'"},
      {{"hypotest-toys", "-i", "w", "--mu", "1", "--gpu", "vulkan"},
       "unknown --gpu device: vulkan. Use 'cuda' or 'metal'"},
      {{"unbinned-scan", "--config", "c", "--start", "0", "--stop", "1", "--points", "2", "--gpu", "auto"},
       "unknown --gpu device: auto. Use 'cuda' or 'metal'"},
      {{"unbinned-fit-toys", "--config", "c", "--gpu", "CUDA"}, "unknown --gpu device: CUDA. Use 'cuda' or 'metal'"},
      {{"unbinned-hypotest-toys", "--config", "c", "--mu", "1", "--gpu", "tpu"},
       "unknown --gpu device: tpu. Use 'cuda', 'metal', or 'auto'"},
      // A refused device writes no parity line.
      {{"fit", "-i", "w", "--parity", "--gpu", "cuda"}, "--gpu cuda requires building with --features cuda"},
  };
  for (const auto& [args, message] : cases) {
    auto r = run_tarvelin(args);
    // The code is 1 and not 2 because these command lines parse correctly; the device is refused
    // afterwards.
    EXPECT_EQ(r.exit_code, 1) << message;
    EXPECT_EQ(r.err, "Error: " + message + "\n");
  }
}

// Relies on the working directory having no file named "w": the failed read shows that the handler
// ran, and the parity line has to precede its error.
TEST(Entry, ParityLineComesBeforeTheHandler) {
  auto r = run_tarvelin({"fit", "-i", "w", "--parity"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(
      r.err,
      "Parity mode: Kahan summation, threads=1, Accelerate disabled\nError: cannot read w: No such file or directory (os error 2)\n");
}

TEST(Entry, ObservableTextsOfConvert) {
  // Three fields mean name:low:high and four put an expression second. Exponents and "inf" are
  // valid bounds.
  auto ok = commands::read_observables({"mass:0:10", "pt:pt_expr:1e-3:inf"});
  ASSERT_TRUE(ok);
  // Stops the test here on a wrong size, since the lines below index both elements.
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[0].name, "mass");
  EXPECT_FALSE((*ok)[0].expr);
  EXPECT_EQ((*ok)[0].high, 10.0);
  EXPECT_EQ((*ok)[1].expr.value(), "pt_expr");
  EXPECT_EQ((*ok)[1].low, 0.001);

  // The field count is checked before the bounds: "mass:0:" has three fields, so it fails on its
  // empty high bound instead. Spaces are not trimmed, which makes " 0" invalid. In the last case
  // the first bad spec ends the reading, so "worse" is not reported.
  const std::pair<std::vector<std::string>, std::string> bad[] = {
      {{"mass:0"}, "Error: invalid observable spec 'mass:0': expected 'name:low:high' or 'name:expr:low:high'\n"},
      {{"a:b:c:d:e"}, "Error: invalid observable spec 'a:b:c:d:e': expected 'name:low:high' or 'name:expr:low:high'\n"},
      {{"mass: 0:10"}, "Error: bad low bound in 'mass: 0:10'\n\nCaused by:\n    invalid float literal\n"},
      {{"mass:0:"}, "Error: bad high bound in 'mass:0:'\n\nCaused by:\n    cannot parse float from empty string\n"},
      {{"ok:0:1", "bad:x:1", "worse"}, "Error: bad low bound in 'bad:x:1'\n\nCaused by:\n    invalid float literal\n"},
  };
  for (const auto& [texts, rendered] : bad) {
    auto r = commands::read_observables(texts);
    ASSERT_FALSE(r) << rendered;
    EXPECT_EQ(r.error().render(), rendered);
  }
  // The same refusal through the whole program, with the error naming the spec and not the input
  // "a".
  auto e2e = run_tarvelin({"convert", "-i", "a", "--tree", "t", "-o", "b", "--observable", "x"});
  EXPECT_EQ(e2e.exit_code, 1);
  EXPECT_EQ(e2e.err, "Error: invalid observable spec 'x': expected 'name:low:high' or 'name:expr:low:high'\n");
}

TEST(Entry, InstallsTheLogAtTheParsedLevel) {
  using core::log::Level;
  EXPECT_EQ(run_program({"--log-level", "trace", "version"}, "tarvelin"), 0);
  EXPECT_TRUE(core::log::enabled(Level::Trace));
  // The option is accepted after the command as well as before it.
  EXPECT_EQ(run_program({"version", "--log-level", "error"}, "tarvelin"), 0);
  EXPECT_FALSE(core::log::enabled(Level::Warn));
  EXPECT_TRUE(core::log::enabled(Level::Error));
  // A command-line error ends before the log is installed.
  EXPECT_EQ(run_program({"--log-level", "trace", "fit"}, "tarvelin"), 2);
  // Warn is still off from the previous run's error level; had the failed run installed trace, it
  // would be on.
  EXPECT_FALSE(core::log::enabled(Level::Warn));
  // The level outlives this test, so it is set to Warn for whatever runs next in the process.
  core::log::install(Level::Warn, false);
}

TEST(Entry, ErrorChainLayout) {
  core::ErrorChain one = core::ErrorChain("root cause").context("loading failed");
  // Each context becomes the new headline and pushes the older messages down into the causes. A
  // single cause has no number; two or more are numbered from 0, outermost first, as the next case
  // shows.
  EXPECT_EQ(one.render(), "Error: loading failed\n\nCaused by:\n    root cause\n");
  core::ErrorChain two = std::move(one).context("command failed");
  EXPECT_EQ(two.render(), "Error: command failed\n\nCaused by:\n    0: loading failed\n    1: root cause\n");
}

TEST(Entry, UncaughtExceptionIsAPanicWithExitCode101) {
  std::FILE* err = std::tmpfile();
  ASSERT_NE(err, nullptr);
  // The explicit int return type is needed because a body that only throws would be deduced as
  // void.
  const int code = run_guarded([]() -> int { throw std::runtime_error("index out of bounds"); }, err);
  EXPECT_EQ(code, 101);
  // The stream was just written to, so it must be repositioned before it can be read from the
  // start.
  std::rewind(err);
  char buf[512] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, err);
  std::fclose(err);
  const std::string text(buf, n);
  // Only the text up to "at " is fixed; the location after it is left open.
  EXPECT_TRUE(text.starts_with("panic in thread 'main' at ")) << text;
  EXPECT_NE(text.find("\nindex out of bounds\n"), std::string::npos) << text;
  EXPECT_NE(text.find("note: "), std::string::npos) << text;
  // Without an exception, the callable's own result is returned as the exit code.
  EXPECT_EQ(run_guarded([] { return 0; }, stderr), 0);
}

}  // namespace
}  // namespace qx::cli
