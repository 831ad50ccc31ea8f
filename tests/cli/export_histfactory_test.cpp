// `export histfactory` with --python: the child's command line (the script
// bytes against tests/cli/golden/export/histfactory_export.py), working
// directory and environment through a fake interpreter; the refusals and
// the output directory rules; the failure layout with both streams decoded
// lossily; and the real script end to end under Debian's python3 with a
// test-only pyhf.writexml stand-in on PYTHONPATH, including a planted json.py
// in the output directory that must not be imported. The built-in writer
// (no --python) is tested in export_histfactory_native_test.cpp.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "run_binary.hpp"
#include "scratch_dir.hpp"
#include "work_dir.hpp"
#include "test_paths.hpp"

namespace qx::cli {
namespace {

namespace fs = std::filesystem;
using testing::read_error;
using testing::run_tarvelin;

const fs::path kExportFixtures = fs::path(TARVELIN_SOURCE_DIR) / "tests/cli/fixtures/export_histfactory";
const fs::path kFake = kExportFixtures / "fake_python";
const fs::path kWorkspace = fs::path(TARVELIN_SOURCE_DIR) / "tests/cli/fixtures/patchset/workspace.json";

std::string read_text(const fs::path& p) { return testing::slurp(p.string()); }

struct Export {
  testing::ScratchDir dir{"qx_export"};
  fs::path record = dir.path("record");
  Export() { fs::create_directories(record); }
  testing::RunResult run(std::vector<std::string> extra, std::vector<std::string> env = {}) const {
    std::vector<std::string> args = {"export", "histfactory"};
    args.insert(args.end(), extra.begin(), extra.end());
    env.push_back("FAKE_PY_RECORD=" + record.string());
    return run_tarvelin(args, env);
  }
};

TEST(ExportHistfactory, ChildCommandLineDirectoryAndEnvironment) {
  Export e;
  const fs::path out = e.dir.path("a/b/out");  // created with its parents
  const auto r =
      e.run({"--input", kWorkspace.string(), "--out-dir", out.string(), "--prefix", " a ", "--python", kFake.string()},
            {"FAKE_PY_STDOUT=warning on stdout\\n", "FAKE_PY_STDERR=warning on stderr\\n"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");  // the child's output is dropped on success
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_text(e.record / "arg1"), "-c");
  EXPECT_EQ(read_text(e.record / "arg2"),
            read_text(fs::path(TARVELIN_SOURCE_DIR) / "tests/cli/golden/export/histfactory_export.py"));
  EXPECT_FALSE(fs::exists(e.record / "arg3"));
  EXPECT_EQ(read_text(e.record / "cwd"), fs::canonical(out).string() + "\n");
  EXPECT_EQ(read_text(e.record / "QX_WORKSPACE_JSON"), fs::canonical(kWorkspace).string());
  EXPECT_EQ(read_text(e.record / "QX_PREFIX"), " a ");
  EXPECT_EQ(read_text(e.record / "PYTHONSAFEPATH"), "1");

  // A relative input with a link in it is handed over resolved.
  const fs::path link = e.dir.path("link.json");
  fs::create_symlink(kWorkspace, link);
  const fs::path empty = e.dir.path("empty");
  fs::create_directories(empty);
  const auto linked = e.run({"--input", link.string(), "--out-dir", empty.string(), "--python", kFake.string()});
  ASSERT_EQ(linked.exit_code, 0) << linked.err;
  EXPECT_EQ(read_text(e.record / "QX_WORKSPACE_JSON"), fs::canonical(kWorkspace).string());
  EXPECT_EQ(read_text(e.record / "QX_PREFIX"), "results");
}

TEST(ExportHistfactory, RefusalsBeforeTheChild) {
  Export e;
  const fs::path hs3 = e.dir.write("hs3.json", R"({"distributions": [], "metadata": {"hs3_version": "0.2"}})");
  const fs::path simplified = e.dir.write("sl.json", R"({"schema_version": "tarvelin_simplified_likelihood_v0"})");
  const fs::path a_file = e.dir.write("file.txt", "x");
  const fs::path full = e.dir.path("full");
  e.dir.write("full/.hidden", "");
  const fs::path fresh = e.dir.path("fresh");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string ws = kWorkspace.string();
  const std::vector<Case> cases = {
      {{"--input", "/no/such.json", "--out-dir", fresh.string(), "--prefix", "   "},
       "Error: --prefix must be non-empty\n"},
      {{"--input", "no/such.json", "--out-dir", fresh.string()},
       "Error: failed to resolve input workspace: no/such.json: No such file or directory (os error 2)\n"},
      {{"--input", e.dir.root().string(), "--out-dir", fresh.string()},
       "Error: cannot read " + fs::canonical(e.dir.root()).string() + ": Is a directory (os error 21)\n"},
      {{"--input", hs3.string(), "--out-dir", fresh.string()},
       read_error("workspace", hs3.string(),
                  "`export histfactory` requires pyhf JSON input; HS3 is not supported for this command")},
      {{"--input", simplified.string(), "--out-dir", fresh.string()},
       read_error("workspace", simplified.string(),
                  "`export histfactory` requires pyhf JSON input; simplified-likelihood JSON is not supported for "
                  "this command")},
      {{"--input", ws, "--out-dir", a_file.string()},
       "Error: out_dir exists but is not a directory: " + a_file.string() + "\n"},
      {{"--input", ws, "--out-dir", full.string()},
       "Error: out_dir is not empty (pass --overwrite to allow): " + full.string() + "\n"},
      {{"--input", ws, "--out-dir", fresh.string(), "--python", "/no/such/python"},
       "Error: failed to run python exporter (/no/such/python): No such file or directory (os error 2)\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    if (std::find(args.begin(), args.end(), "--python") == args.end()) {
      args.push_back("--python");
      args.push_back(kFake.string());
    }
    const auto r = e.run(args);
    EXPECT_EQ(r.exit_code, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(e.record / "arg1")) << c.err;
    // Only the case that reaches the child creates the output directory.
    if (c.err.find("failed to run") == std::string::npos) {
      EXPECT_FALSE(fs::exists(fresh)) << c.err;
    }
  }

  // With --overwrite a non-empty directory is used and stray files stay.
  const auto ok = e.run({"--input", ws, "--out-dir", full.string(), "--overwrite", "--python", kFake.string()});
  ASSERT_EQ(ok.exit_code, 0) << ok.err;
  EXPECT_TRUE(fs::exists(full / ".hidden"));
}

TEST(ExportHistfactory, FailureRelaysBothStreams) {
  Export e;
  const std::string out = e.dir.path("out").string();
  const auto r =
      e.run({"--input", kWorkspace.string(), "--out-dir", out, "--python", kFake.string()},
            {"FAKE_PY_STDOUT=partial \\377 output\\n", "FAKE_PY_STDERR=Traceback\\n  bad \\300\\n", "FAKE_PY_EXIT=3"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: python exporter failed (" + kFake.string() +
                       "):\nstdout:\npartial \xEF\xBF\xBD output\n\nstderr:\nTraceback\n  bad \xEF\xBF\xBD\n\n");
  // The directory the failed export created is gone, so a retry needs no
  // --overwrite.
  EXPECT_FALSE(fs::exists(out));
  // Ended by a signal, with nothing printed.
  const auto s = e.run({"--input", kWorkspace.string(), "--out-dir", out, "--overwrite", "--python", kFake.string()},
                       {"FAKE_PY_SIGNAL=KILL"});
  EXPECT_EQ(s.exit_code, 1);
  EXPECT_EQ(s.err, "Error: python exporter failed (" + kFake.string() + "):\nstdout:\n\nstderr:\n\n");
}

// A writer that fails, or exits with 0 having written a combination file
// that does not read (cut short), takes back what it wrote: with
// --overwrite over an earlier export, that export is there again byte for
// byte, and nothing of the failed run is left beside it.
TEST(ExportHistfactory, FailedWriterLeavesTheEarlierExport) {
  Export e;
  const fs::path out = e.dir.path("out");
  const std::string ws = (fs::path(TARVELIN_SOURCE_DIR) / "examples/two_channel_workspace.json").string();
  ASSERT_EQ(run_tarvelin({"export", "histfactory", "--input", ws, "--out-dir", out.string()}).exit_code, 0);
  const auto listing = [&] {
    std::map<std::string, std::string> files;
    for (const auto& f : fs::recursive_directory_iterator(out)) {
      if (f.is_regular_file()) files[f.path().lexically_relative(out).string()] = read_text(f.path());
    }
    return files;
  };
  const auto before = listing();
  const struct {
    std::vector<std::string> env;
    std::string err;
  } cases[] = {
      {{"FAKE_PY_HALF=1"},
       "Error: python exporter (" + kFake.string() + ") exited with 0 but wrote a combination.xml in " + out.string() +
           " that does not read (XML error: parsing " + out.string() + "/combination.xml: "},
      {{"FAKE_PY_HALF=1", "FAKE_PY_EXIT=1"}, "Error: python exporter failed (" + kFake.string() + "):\nstdout:\n"},
  };
  for (const auto& c : cases) {
    const auto r = e.run({"--input", ws, "--out-dir", out.string(), "--overwrite", "--python", kFake.string()}, c.env);
    EXPECT_EQ(r.exit_code, 1) << c.err;
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    EXPECT_EQ(listing(), before) << c.err;
  }
}

// Only the interpreter the user named runs: a relative --python is the one
// seen from the caller's directory, not a program of that name the output
// directory holds (the child starts there).
TEST(ExportHistfactory, RelativePythonIsTheCallersNotTheOutputDirectorys) {
  Export e;
  testing::WorkDir wd;
  fs::copy_file(kFake, wd.path() / "py");
  const fs::path out = wd.path() / "out";
  // A planted program of the same name in the output directory.
  wd.write("out/py", "#!/bin/sh\necho planted > \"$FAKE_PY_RECORD/planted\"\nexit 0\n");
  fs::permissions(out / "py", fs::perms::owner_all);
  const auto r = e.run({"--input", kWorkspace.string(), "--out-dir", "out", "--overwrite", "--python", "./py"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(fs::exists(e.record / "planted"));
  EXPECT_EQ(read_text(e.record / "arg1"), "-c");
  EXPECT_EQ(read_text(e.record / "cwd"), fs::canonical(out).string() + "\n");
  // A relative name that names nothing from the caller's directory fails
  // to start, however the output directory fills it in.
  fs::remove(wd.path() / "py");
  const auto missing = e.run({"--input", kWorkspace.string(), "--out-dir", "out", "--overwrite", "--python", "./py"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_TRUE(missing.err.starts_with("Error: failed to run python exporter (./py): No such file or directory"))
      << missing.err;
  EXPECT_FALSE(fs::exists(e.record / "planted"));
}

// A prefix naming files outside "channels" is refused for both writers,
// before the output directory is made; a writer that exits 0 without
// writing the combination file has failed, and leaves no directory behind.
TEST(ExportHistfactory, PrefixAndSilentWriterRefusals) {
  Export e;
  const fs::path out = e.dir.path("out");
  for (const bool python : {false, true}) {
    std::vector<std::string> args = {"--input", kWorkspace.string(), "--out-dir", out.string(), "--prefix",
                                     "../../../escape"};
    if (python) args.insert(args.end(), {"--python", kFake.string()});
    const auto r = e.run(args);
    EXPECT_EQ(r.exit_code, 1) << python;
    EXPECT_NE(r.err.find("--prefix `../../../escape` cannot be part of a file name (it holds '/' or NUL)"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(out)) << python;
    EXPECT_FALSE(fs::exists(e.record / "arg1")) << python;
  }

  const auto silent = e.run({"--input", kWorkspace.string(), "--out-dir", out.string(), "--python", kFake.string()},
                            {"FAKE_PY_WRITE_NOTHING=1", "FAKE_PY_STDERR=pyhf is a stub\\n"});
  EXPECT_EQ(silent.exit_code, 1);
  EXPECT_EQ(silent.err, "Error: python exporter (" + kFake.string() + ") exited with 0 but wrote no combination.xml in " +
                            out.string() + ":\nstdout:\n\nstderr:\npyhf is a stub\n\n");
  EXPECT_FALSE(fs::exists(out));
  // An old combination file left in place by such a writer is no success either.
  fs::create_directories(out);
  std::ofstream(out / "combination.xml") << "<old/>";
  const auto stale = e.run({"--input", kWorkspace.string(), "--out-dir", out.string(), "--overwrite", "--python",
                            kFake.string()},
                           {"FAKE_PY_WRITE_NOTHING=1"});
  EXPECT_EQ(stale.exit_code, 1) << stale.err;
  EXPECT_EQ(read_text(out / "combination.xml"), "<old/>");
}

// The Python writer would follow a symbolic link where it writes, so such a
// link in the output directory is refused before the child runs.
TEST(ExportHistfactory, LinksWhereThePythonWriterWritesAreRefused) {
  Export e;
  const fs::path outside = e.dir.write("outside.txt", "keep me");
  for (const char* name : {"combination.xml", "channels", "channels/results_SR.xml"}) {
    const fs::path out = e.dir.path(std::string("out_") + std::to_string(std::hash<std::string>{}(name)));
    fs::create_directories(out);
    if (std::string(name) == "channels/results_SR.xml") fs::create_directories(out / "channels");
    fs::create_symlink(std::string(name) == "channels" ? e.dir.root() : outside, out / name);
    const auto r =
        e.run({"--input", kWorkspace.string(), "--out-dir", out.string(), "--overwrite", "--python", kFake.string()});
    EXPECT_EQ(r.exit_code, 1) << name;
    EXPECT_EQ(r.err, "Error: refusing to export through the symbolic link " + (out / name).string() +
                         " (the Python writer would write to its target); remove it first\n");
    EXPECT_FALSE(fs::exists(e.record / "arg1")) << name;
    EXPECT_EQ(read_text(outside), "keep me");
  }
}

TEST(ExportHistfactory, RealScriptWithWriterStandIn) {
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
  testing::ScratchDir dir("qx_export");
  const fs::path out = dir.path("export");
  // A json.py and a pyhf/ planted in the output directory must not be
  // imported: the working directory is kept off the module path.
  dir.write("export/json.py", "raise SystemExit('planted json.py was imported')\n");
  dir.write("export/pyhf/__init__.py", "raise SystemExit('planted pyhf was imported')\n");
  const auto r = run_tarvelin({"export", "histfactory", "--input", kWorkspace.string(), "--out-dir", out.string(),
                               "--overwrite", "--prefix", "meas", "--python", "/usr/bin/python3"},
                              {"PYTHONPATH=" + kExportFixtures.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  const std::string combination = read_text(out / "combination.xml");
  EXPECT_NE(combination.find("<Input>channels/meas_SR.xml</Input>"), std::string::npos) << combination;
  EXPECT_NE(combination.find("<POI>mu</POI>"), std::string::npos) << combination;
  EXPECT_NE(read_text(out / "channels/meas_CR.xml").find("<Sample Name=\"bkg\""), std::string::npos);
  EXPECT_TRUE(fs::exists(out / "HistFactorySchema.dtd"));
  EXPECT_TRUE(fs::exists(out / "data.root"));

  // Without the stand-in the child's own error comes back.
  const auto missing = run_tarvelin({"export", "histfactory", "--input", kWorkspace.string(), "--out-dir",
                                     dir.path("other").string(), "--python", "/usr/bin/python3"},
                                    {"PYTHONPATH"});
  if (missing.exit_code == 0) GTEST_SKIP() << "a real pyhf is installed";
  EXPECT_NE(missing.err.find("No module named 'pyhf'"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace qx::cli
