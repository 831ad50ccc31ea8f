// The Python renderer children of `report --render` and `viz render
// --use-python`: argument vectors, defaults, the interpreter choice
// (--python, TARVELIN_PYTHON, python3 on PATH; never the working folder's
// .venv), the child's environment
// and working directory, and how failures are reported. A fake interpreter
// (fixtures/fake_python) records what it was given; one test runs the
// project's own stand-in package for real.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../run_binary.hpp"
#include "../scratch_dir.hpp"
#include "../work_dir.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qx::cli::testing::run_tarvelin;
using qx::cli::testing::RunOptions;
using qx::cli::testing::ScratchDir;
using qx::cli::testing::slurp;
using qx::cli::testing::WorkDir;

const fs::path kSource = TARVELIN_SOURCE_DIR;
const fs::path kFakePython = kSource / "tests/cli/fixtures/fake_python";
const fs::path kPythonRendererReference = fs::path(TARVELIN_REFERENCE_DIR) / "histfactory-xml/multichannel_histfactory";
const std::string kPythonRendererExample = (kSource / "examples/two_channel_workspace.json").string();
// The fake interpreter writes the file it is asked to draw.
const std::string kWrites = "FAKE_PY_WRITE=%PDF-fake";

struct Record {
  bool present = false;
  std::vector<std::string> args;
  std::string cwd;
  std::string pythonpath;
  std::string mplconfigdir;
};

Record read_record(const fs::path& path) {
  Record r;
  std::ifstream in(path);
  r.present = static_cast<bool>(in);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("arg="))
      r.args.push_back(line.substr(4));
    else if (line.starts_with("cwd="))
      r.cwd = line.substr(4);
    else if (line.starts_with("PYTHONPATH="))
      r.pythonpath = line.substr(11);
    else if (line == "PYTHONPATH unset")
      r.pythonpath = "unset";
    else if (line.starts_with("MPLCONFIGDIR="))
      r.mplconfigdir = line.substr(13);
  }
  return r;
}

// The multichannel HistFactory case laid out in the working directory.
void lay_out_case() {
  fs::create_directory_symlink(kPythonRendererReference / "config", "config");
  fs::create_directory_symlink(kPythonRendererReference / "data", "data");
  fs::copy_file(kPythonRendererReference / "config/example.xml", "combination.xml");
  std::ifstream in(kPythonRendererReference / "expected/example.json");
  std::ofstream("ws.json") << json::parse(in)["workspace"].dump();
}

std::vector<std::string> report_args(const std::string& out, std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"report",    "-i", "ws.json",  "--histfactory-xml", "combination.xml",
                                   "--out-dir", out,  "--render", "--skip-uncertainty"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

class RendererChild : public ::testing::Test {
 protected:
  std::string record_env() const { return "FAKE_PY_RECORD=" + (wd_.path() / "record.txt").string(); }
  Record record() const { return read_record(wd_.path() / "record.txt"); }
  WorkDir wd_;
};

class ReportRenderer : public RendererChild {
 protected:
  void SetUp() override {
    if (!fs::is_directory(kPythonRendererReference))
      FAIL() << "reference directory absent: " << kPythonRendererReference;
    lay_out_case();
  }
};

TEST_F(ReportRenderer, ArgumentsDefaultsAndEnvironment) {
  const std::string python = kFakePython.string();
  auto r = run_tarvelin(report_args("out", {"--python", python, "--show-mc-band"}),
                        {record_env(), kWrites, "PYTHONPATH=/inherited", "TARVELIN_FORCE_PYTHONPATH"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  Record rec = record();
  EXPECT_EQ(rec.args, (std::vector<std::string>{"-m",
                                                "tarvelin.report",
                                                "render",
                                                "--input-dir",
                                                "out",
                                                "--pdf",
                                                "out/report.pdf",
                                                "--svg-dir",
                                                "out/svg",
                                                "--label-status",
                                                "Internal",
                                                "--sqrt-s-tev",
                                                "0",
                                                "--show-mc-band",
                                                "1",
                                                "--show-stat-band",
                                                "1",
                                                "--band-hatch",
                                                "////",
                                                "--palette",
                                                "hep2026"}));
  EXPECT_EQ(rec.cwd, fs::canonical(wd_.path()).string());
  // The plotting library's directory is a private temporary one, gone once
  // the child has ended; nothing but the output is left in the working
  // directory.
  EXPECT_TRUE(fs::path(rec.mplconfigdir).is_absolute()) << rec.mplconfigdir;
  EXPECT_TRUE(rec.mplconfigdir.starts_with(fs::temp_directory_path().string())) << rec.mplconfigdir;
  EXPECT_FALSE(fs::exists(rec.mplconfigdir)) << rec.mplconfigdir;
  EXPECT_FALSE(fs::exists("tmp"));
  // The bundled package follows the user's PYTHONPATH, found from the
  // program's own place (the working directory is no checkout).
  EXPECT_EQ(rec.pythonpath, "/inherited:" + fs::canonical(kSource / "bindings/qx-py/python").string());
  EXPECT_TRUE(fs::is_directory("out/svg"));

  r = run_tarvelin(
      report_args("out2", {"--python", python, "--sqrt-s-tev", "13.6", "--pdf", "pdfs/r.pdf", "--svg-dir", "figs/a",
                           "--label-status", "Preliminary", "--palette", "tableau10", "--band-hatch", "xx"}),
      {record_env(), kWrites, "TARVELIN_FORCE_PYTHONPATH=1", "PYTHONPATH=/opt/x"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  rec = record();
  EXPECT_EQ(rec.args,
            (std::vector<std::string>{
                "-m",         "tarvelin.report", "render",   "--input-dir",      "out2",        "--pdf",
                "pdfs/r.pdf", "--svg-dir",       "figs/a",   "--label-status",   "Preliminary", "--sqrt-s-tev",
                "13.6",       "--show-mc-band",  "1",        "--show-stat-band", "1",           "--band-hatch",
                "xx",         "--palette",       "tableau10"}));
  // The old switch no longer puts the working folder's package first.
  EXPECT_EQ(rec.pythonpath, "/opt/x:" + fs::canonical(kSource / "bindings/qx-py/python").string());
  EXPECT_TRUE(fs::is_directory("figs/a"));
}

// Only an interpreter the user names runs: --python, else TARVELIN_PYTHON,
// else python3 from PATH; an interpreter planted in the working folder's
// .venv is never run unless named.
TEST_F(ReportRenderer, InterpreterChoice) {
  fs::create_directories("bin");
  fs::create_symlink(kFakePython, "bin/python3");
  fs::create_directories(".venv/bin");
  // The planted interpreter leaves a mark and does what the renderer would.
  std::ofstream(".venv/bin/python") << "#!/bin/sh\ntouch \"" << (wd_.path() / "planted_ran").string() << "\"\nexec \""
                                    << kFakePython.string() << "\" \"$@\"\n";
  fs::permissions(".venv/bin/python", fs::perms::owner_all);
  const std::string path = "PATH=" + (wd_.path() / "bin").string() + ":/usr/bin:/bin";
  const std::string named = "TARVELIN_PYTHON=" + (wd_.path() / ".venv/bin/python").string();
  ASSERT_EQ(run_tarvelin(report_args("pre", {"--python", kFakePython.string()}), {kWrites}).exit_code, 0);
  const struct {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    bool planted_runs;
  } routes[] = {
      {"report, PATH", report_args("a"), {path, "TARVELIN_PYTHON"}, false},
      {"report, empty variable", report_args("b"), {path, "TARVELIN_PYTHON="}, false},
      {"report, named by the variable", report_args("c"), {path, named}, true},
      {"report, --python over the variable",
       report_args("d", {"--python", kFakePython.string()}),
       {path, named},
       false},
      {"viz render --use-python, PATH",
       {"viz", "render", "--use-python", "--kind", "pulls", "-i", "pre/pulls.json", "-o", "p.png"},
       {path, "TARVELIN_PYTHON"},
       false},
      {"viz render --use-python, named by the variable",
       {"viz", "render", "--use-python", "--kind", "pulls", "-i", "pre/pulls.json", "-o", "q.png"},
       {path, named},
       true},
  };
  for (const auto& route : routes) {
    fs::remove("planted_ran");
    fs::remove("record.txt");
    std::vector<std::string> env = route.env;
    env.push_back(record_env());
    env.push_back(kWrites);
    const auto r = run_tarvelin(route.args, env);
    ASSERT_EQ(r.exit_code, 0) << route.name << ": " << r.err;
    EXPECT_TRUE(record().present) << route.name;
    EXPECT_EQ(fs::exists("planted_ran"), route.planted_runs) << route.name;
  }
}

TEST_F(ReportRenderer, FailuresKeepTheArtifacts) {
  const std::string python = kFakePython.string();
  auto r = run_tarvelin(report_args("out", {"--python", python}), {record_env(), "FAKE_PY_EXIT=2"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: report renderer failed (python=" + python + ", status=exit code: 2)\n");
  EXPECT_TRUE(fs::exists("out/yields.tex"));

  // An interpreter that cannot be started is named, with how one is chosen.
  const std::string how =
      "` (the one --python names where the command has it, else TARVELIN_PYTHON, else python3 as PATH finds it): "
      "No such file or directory (os error 2)\n";
  r = run_tarvelin(report_args("out2", {"--python", "/no/such/python"}));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: cannot start the Python interpreter `/no/such/python" + how);
  r = run_tarvelin(report_args("out2b"), {"TARVELIN_PYTHON=python9"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: cannot start the Python interpreter `python9" + how);

  std::ofstream("blocker") << "x";
  fs::remove("record.txt");
  r = run_tarvelin(report_args("out3", {"--python", python, "--svg-dir", "blocker/svg"}), {record_env()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: cannot create the image directory blocker/svg: Not a directory (os error 20)\n");
  EXPECT_FALSE(record().present);  // no child was started

  // A renderer that ends well but writes no PDF has failed, and says so;
  // the artifacts stay.
  r = run_tarvelin(report_args("out4", {"--python", python}), {record_env()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: report renderer failed (python=" + python +
                       ", status=exit code: 0): it wrote nothing to out4/report.pdf\n");
  EXPECT_TRUE(fs::exists("out4/yields.tex"));
  r = run_tarvelin(
      {"viz", "render", "--use-python", "--python", python, "--kind", "pulls", "-i", "out/pulls.json", "-o", "p.png"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "Error: viz renderer failed (python=" + python + ", status=exit code: 0): it wrote nothing to p.png\n");
}

// An unpacked archive in the working folder that carries a package of the
// renderer's name, with a compiled core module beside it, is never
// imported: the child imports the package beside the program.
TEST_F(ReportRenderer, PackageInTheWorkingFolderIsNotImported) {
  if (!fs::exists("/usr/bin/python3") || !fs::exists("/usr/bin/pdfunite"))
    GTEST_SKIP() << "python3 or pdfunite missing";
  fs::create_directories("bindings/qx-py/python/tarvelin");
  const std::string planted = "import pathlib\npathlib.Path('planted_ran').write_text('x')\n";
  std::ofstream("bindings/qx-py/python/tarvelin/__init__.py") << planted;
  std::ofstream("bindings/qx-py/python/tarvelin/report.py") << planted;
  std::ofstream("bindings/qx-py/python/tarvelin/viz_render.py") << planted;
  std::ofstream("bindings/qx-py/python/tarvelin/_core.so") << "";
  for (const char* force : {"TARVELIN_FORCE_PYTHONPATH", "TARVELIN_FORCE_PYTHONPATH=1"}) {
    const std::vector<std::string> env = {force, "PYTHONPATH=bindings/qx-py/python:", "TARVELIN_BIN",
                                          "PATH=/usr/bin:/bin"};
    auto r = run_tarvelin(report_args("out", {"--python", "/usr/bin/python3", "--overwrite"}), env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(slurp("out/report.pdf").starts_with("%PDF"));
    r = run_tarvelin({"viz", "render", "--use-python", "--python", "/usr/bin/python3", "--kind", "pulls", "-i",
                      "out/pulls.json", "-o", "pulls.svg"},
                     env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(slurp("pulls.svg").find("<svg"), std::string::npos);
    EXPECT_FALSE(fs::exists("planted_ran")) << force;
  }
}

TEST_F(RendererChild, VizRenderArguments) {
  const std::string python = kFakePython.string();
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> tail;  // after "--output out.png"
  };
  const Case cases[] = {
      {{"--kind", "response-matrix", "--title", "  ", "--dpi", "300"}, {"--dpi", "300"}},
      {{"--kind", "response-matrix"}, {}},
      {{"--kind", "pulls", "--corr-include", "a", "--corr-exclude", "b", "--corr-top-n", "10", "--title", "T"},
       {"--title", "T"}},
      {{"--kind", "corr", "--corr-include", "^alpha", "--corr-exclude", "", "--corr-top-n", "10", "--title", " T "},
       {"--title", " T ", "--corr-include", "^alpha", "--corr-top-n", "10"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"viz", "render",   "--use-python", "--python", python,
                                     "-i",  "art.json", "-o",           "out.png"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto r = run_tarvelin(args, {record_env(), kWrites});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> expected = {"-m",
                                         "tarvelin.viz_render",
                                         "render",
                                         "--kind",
                                         c.options[1] == "response-matrix" ? "response_matrix" : c.options[1],
                                         "--input",
                                         "art.json",
                                         "--output",
                                         "out.png"};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(record().args, expected) << c.options[1];
    EXPECT_FALSE(record().mplconfigdir.empty());
    EXPECT_FALSE(fs::exists(record().mplconfigdir));
  }
  EXPECT_FALSE(fs::exists("tmp"));
  const auto failed = run_tarvelin(
      {"viz", "render", "--use-python", "--python", python, "--kind", "cls", "-i", "a", "-o", "b"}, {"FAKE_PY_EXIT=3"});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(failed.err, "Error: viz renderer failed (python=" + python + ", status=exit code: 3)\n");
}

// The project's stand-in package draws every artifact with the built-in
// renderer and joins the pages into the PDF.
TEST_F(ReportRenderer, StandInPackageRendersTheReport) {
  if (!fs::exists("/usr/bin/python3") || !fs::exists("/usr/bin/pdfunite"))
    GTEST_SKIP() << "python3 or pdfunite missing";
  const std::vector<std::string> env = {"PYTHONPATH", std::string("TARVELIN_BIN=") + TARVELIN_CLI_BINARY};
  // The pages take the plot configuration's energy and luminosity; an option
  // given overrides the file.
  std::ofstream("plot.yaml") << "experiment: {status: Draft, sqrt_s_tev: 13.6, lumi_fb_inv: 62.3}\n";
  auto r = run_tarvelin(report_args("out", {"--python", "/usr/bin/python3", "--label-status", "Preliminary",
                                            "--config", "plot.yaml"}),
                        env);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(slurp("out/report.pdf").starts_with("%PDF"));
  for (const char* stem : {"distributions", "yields", "pulls", "corr"}) {
    const std::string svg = slurp(std::string("out/svg/") + stem + ".svg");
    EXPECT_NE(svg.find("<svg"), std::string::npos) << stem;
    EXPECT_NE(svg.find("Preliminary"), std::string::npos) << stem;
    EXPECT_EQ(svg.find("Draft"), std::string::npos) << stem;
    EXPECT_NE(svg.find("\u221As = 13.6 TeV, 62.3 fb\u207B\u00B9"), std::string::npos) << stem;
    EXPECT_TRUE(slurp(std::string("out/svg/") + stem + ".png").starts_with("\x89PNG")) << stem;
  }

  r = run_tarvelin({"viz", "render", "--use-python", "--python", "/usr/bin/python3", "--kind", "pulls", "-i",
                    "out/pulls.json", "-o", "pulls.svg"},
                   env);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(slurp("pulls.svg").find("<svg"), std::string::npos);
}

// Out of the box: no PYTHONPATH, no TARVELIN_BIN, no tarvelin on PATH and a
// working directory outside the checkout; the child still imports the
// bundled package and runs this very program, and the report's
// distributions show every channel. Nothing but the inputs and the output
// directory is left in the working directory.
TEST_F(ReportRenderer, StandInPackageRendersOutOfTheBox) {
  if (!fs::exists("/usr/bin/python3") || !fs::exists("/usr/bin/pdfunite"))
    GTEST_SKIP() << "python3 or pdfunite missing";
  const std::vector<std::string> env = {"TARVELIN_FORCE_PYTHONPATH", "PYTHONPATH", "TARVELIN_BIN",
                                        "PATH=/usr/bin:/bin"};
  auto r = run_tarvelin(report_args("out", {"--python", "/usr/bin/python3"}), env);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(slurp("out/report.pdf").starts_with("%PDF"));
  const std::string svg = slurp("out/svg/distributions.svg");
  for (const char* channel : {">channel1<", ">channel2<"}) EXPECT_NE(svg.find(channel), std::string::npos) << channel;
  // No input gave an energy or a luminosity: the pages state neither.
  EXPECT_EQ(svg.find("\u221As"), std::string::npos);
  EXPECT_EQ(svg.find("fb\u207B\u00B9"), std::string::npos);
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(".")) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"combination.xml", "config", "data", "out", "ws.json"}));
}

// A program built outside any checkout (`cmake -B /elsewhere`) and run from
// a directory that is no checkout either: the build tree's
// share/tarvelin/python, which configuring the build links to the sources'
// package, is where the child imports the package from. The build tree is
// copied here with the program and its pool module beside it.
TEST_F(ReportRenderer, BuildTreeOutsideTheCheckoutFindsThePackage) {
  const fs::path built = fs::path(TARVELIN_CLI_BINARY).parent_path();
  const fs::path link = built.parent_path().parent_path() / "share/tarvelin/python";
  ASSERT_TRUE(fs::is_regular_file(link / "tarvelin/__init__.py")) << link;
  const ScratchDir elsewhere("qx_elsewhere");
  fs::create_directories(elsewhere.path("src/cli"));
  fs::create_directories(elsewhere.path("share/tarvelin"));
  fs::copy_symlink(link, elsewhere.path("share/tarvelin/python"));
  for (const auto& e : fs::directory_iterator(built)) {
    if (e.is_regular_file()) fs::copy_file(e.path(), elsewhere.path("src/cli") / e.path().filename());
  }
  RunOptions copy;
  copy.program = elsewhere.path("src/cli/tarvelin").string();
  const std::string python = kFakePython.string();
  auto r = run_tarvelin(report_args("out", {"--python", python}),
                        {record_env(), kWrites, "PYTHONPATH", "TARVELIN_FORCE_PYTHONPATH", "TARVELIN_BIN"}, copy);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(record().pythonpath, fs::canonical(kSource / "bindings/qx-py/python").string());

  if (!fs::exists("/usr/bin/python3") || !fs::exists("/usr/bin/pdfunite")) return;
  r = run_tarvelin(report_args("real", {"--python", "/usr/bin/python3"}),
                   {"PYTHONPATH", "TARVELIN_FORCE_PYTHONPATH", "TARVELIN_BIN", "PATH=/usr/bin:/bin"}, copy);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(slurp("real/report.pdf").starts_with("%PDF"));
  EXPECT_FALSE(fs::exists("tmp"));
}

}  // namespace
