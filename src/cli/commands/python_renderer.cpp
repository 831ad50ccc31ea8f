// The Python renderer children.
#include "cli/commands/python_renderer.hpp"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "cli/grammar/values.hpp"
#include "cli/support/child_process.hpp"
#include "cli/support/file_stamp.hpp"
#include "cli/support/python_tools.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/number_text.hpp"
#include "core/text_utf8.hpp"

namespace qx::cli::commands {

namespace fs = std::filesystem;
using support::cmd_fail;
using support::CmdResult;

namespace {

// A private directory for the plotting library's configuration and cache,
// under the system's temporary directory and removed with its contents when
// the child has ended, so that nothing is left in the working directory.
// Empty when it cannot be made; the child then runs without one.
class PlotConfigDir {
 public:
  // Leaves path_ empty on either failure, no temporary directory or no mkdtemp success, so callers
  // test path().empty() instead of catching an error.
  explicit PlotConfigDir(std::string_view prefix = "tarvelin_mplconfig_") {
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) return;
    std::string name = (base / (std::string(prefix) + "XXXXXX")).string();
    // mkdtemp overwrites the six X characters inside name itself, so name must be a writable
    // string and holds the real directory path only after the call succeeds.
    if (::mkdtemp(name.data()) != nullptr) path_ = name;
  }
  ~PlotConfigDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor; the
    // failure is ignored and the child's result stands.
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  // A copy would hold the same path, and the first of the two to be destroyed would delete the
  // directory under the other.
  PlotConfigDir(const PlotConfigDir&) = delete;
  PlotConfigDir& operator=(const PlotConfigDir&) = delete;

  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

bool has_text(const std::optional<std::string>& s) { return s && !s->empty(); }

}  // namespace

std::vector<std::string> report_renderer_args(const ReportRenderOptions& o, const fs::path& pdf,
                                              const fs::path& svg_dir, const std::optional<fs::path>& config_file) {
  // Each option is followed by its value as a separate element, so paths with spaces need no
  // quoting. The two band switches are always passed, as 1 or 0, rather than left out when off.
  std::vector<std::string> args{"-m",
          "tarvelin.report",
          "render",
          "--input-dir",
          o.out_dir.string(),
          "--pdf",
          pdf.string(),
          "--svg-dir",
          svg_dir.string(),
          "--label-status",
          o.label_status,
          "--sqrt-s-tev",
          core::format_shortest(o.sqrt_s_tev.value_or(0.0)),
          "--show-mc-band",
          o.show_mc_band ? "1" : "0",
          "--show-stat-band",
          o.show_stat_band ? "1" : "0",
          "--band-hatch",
          o.band_hatch,
          "--palette",
          o.palette};
  if (config_file) {
    args.push_back("--config");
    args.push_back(config_file->string());
  }
  return args;
}

std::vector<std::string> viz_renderer_args(const VizRenderOptions& o) {
  std::vector<std::string> args{"-m",      "tarvelin.viz_render", "render",   "--kind",         o.kind,
                                "--input", o.input.string(),      "--output", o.output.string()};
  // Trimming only decides whether there is a title: one made of white space is dropped, while any
  // other is passed with its outer spaces intact.
  if (o.title && !trim_unicode(*o.title).empty()) {
    args.push_back("--title");
    args.push_back(*o.title);
  }
  if (o.dpi) {
    args.push_back("--dpi");
    args.push_back(std::to_string(*o.dpi));
  }
  // The correlation filters are passed for this kind alone; for another kind they are dropped
  // without an error, even when set.
  if (o.kind == "corr") {
    if (has_text(o.corr_include)) {
      args.push_back("--corr-include");
      args.push_back(*o.corr_include);
    }
    if (has_text(o.corr_exclude)) {
      args.push_back("--corr-exclude");
      args.push_back(*o.corr_exclude);
    }
    if (o.corr_top_n) {
      args.push_back("--corr-top-n");
      args.push_back(std::to_string(*o.corr_top_n));
    }
  }
  return args;
}

// A non-zero signal takes precedence over the exit status, and its wording is left to ChildOutput
// so that it matches the text used for other children.
std::string renderer_status_text(int exit_status, int signal) {
  if (signal != 0) {
    support::ChildOutput ended;
    ended.exit_status = exit_status;
    ended.signal = signal;
    return ended.status_text();
  }
  // The conversion to unsigned exposes the top bit of a negative status: 2 gives "exit code: 2",
  // while -1 becomes 0xffffffff and gives "exit code: 0xffffffff".
  const auto code = static_cast<std::uint32_t>(exit_status);
  if ((code & 0x80000000u) == 0) return "exit code: " + std::to_string(exit_status);
  // The longest text is "0x", eight digits and the terminating null, 11 bytes in all.
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%x", code);
  return std::string("exit code: ") + hex;
}

CmdResult<void> run_python_renderer(const std::string& python, std::vector<std::string> args, std::string_view what,
                                    const fs::path& writes) {
  // Must be taken before the child starts; a later stamp could not tell a file left by an earlier
  // run from a fresh one.
  const support::FileStamp before = support::file_stamp(writes);
  // Three arguments select the overload that only runs the child; its failure is returned as it
  // is, and the output is examined only after a clean exit.
  if (auto ok = run_python_renderer(python, std::move(args), what); !ok) return ok;
  // An empty file is no rendering.
  if (const support::FileStamp now = support::file_stamp(writes); support::written_since(before, now) && now.size > 0) {
    return {};
  }
  return cmd_fail(std::string(what) + " renderer failed (python=" + core::utf8_lossy(python) +
                  ", status=exit code: 0): it wrote nothing to " + writes.string());
}

CmdResult<void> run_python_renderer(const std::string& python, std::vector<std::string> args, std::string_view what) {
  // Lives until this function returns, which is after the child has been waited for, so the child
  // never loses the directory while running.
  const PlotConfigDir config_dir;
  support::ChildCommand command;
  command.program = python;
  command.args = std::move(args);
  if (!config_dir.path().empty()) command.env.emplace_back("MPLCONFIGDIR", config_dir.path().string());
  // The package comes from beside this program, never from the working
  // folder (an unpacked archive there may carry a package of that name);
  // the user's own absolute PYTHONPATH entries come first.
  command.env.emplace_back("PYTHONPATH",
                           support::absolute_python_path(support::bundled_python_dir_beside_executable()));
  // `-m` would put the working directory first on the module search path;
  // PYTHONSAFEPATH keeps it off, so only the paths above are searched.
  command.env.emplace_back("PYTHONSAFEPATH", "1");
  // The child runs this very program for its drawing unless told otherwise.
  if (const char* bin = std::getenv("TARVELIN_BIN"); bin == nullptr || *bin == '\0') {
    if (const auto exe = support::own_executable()) command.env.emplace_back("TARVELIN_BIN", exe->string());
  }
  auto ended = support::run_child_inherited(command);
  // Tells a child that never started from one that ran and failed; only the latter has a status to
  // report.
  if (!ended) return cmd_fail(support::python_start_failure(core::utf8_lossy(python), ended.error()));
  if (ended->signal == 0 && ended->exit_status == 0) return {};
  return cmd_fail(std::string(what) + " renderer failed (python=" + core::utf8_lossy(python) +
                  ", status=" + renderer_status_text(ended->exit_status, ended->signal) + ")");
}

CmdResult<void> run_report_renderer(const ReportRenderOptions& options) {
  const fs::path pdf = options.pdf ? *options.pdf : options.out_dir / "report.pdf";
  const fs::path svg_dir = options.svg_dir ? *options.svg_dir : options.out_dir / "svg";
  std::error_code ec;
  // A directory that already exists is no error here, so a repeated run reuses it along with the
  // images it holds.
  fs::create_directories(svg_dir, ec);
  if (ec) {
    return cmd_fail("cannot create the image directory " + svg_dir.string() + ": " +
                    core::IoError::from_errno(ec.value()).message);
  }
  if (!options.plot_config) {
    return run_python_renderer(support::python_executable(options.python), report_renderer_args(options, pdf, svg_dir),
                               "report", pdf);
  }
  // Declared in this scope so that the configuration file outlasts the child: the return
  // expression below finishes before the directory is removed. It is separate from the directory
  // made for MPLCONFIGDIR.
  const PlotConfigDir config_dir("tarvelin_report_config_");
  // Here a missing directory ends the run, unlike for MPLCONFIGDIR, because the requested
  // configuration would otherwise have no file to reach the child in.
  if (config_dir.path().empty()) return cmd_fail("cannot create a temporary directory for the plot configuration");
  const fs::path config_file = config_dir.path() / "plot_config.json";
  if (auto ok = core::write_file_atomic(config_file, *options.plot_config); !ok) return cmd_fail(ok.error());
  return run_python_renderer(support::python_executable(options.python),
                             report_renderer_args(options, pdf, svg_dir, config_file), "report", pdf);
}

// Unlike the report path, this creates no directory for the output beforehand; success still
// depends on a non-empty file newly written at options.output.
CmdResult<void> run_viz_renderer(const VizRenderOptions& options) {
  return run_python_renderer(support::python_executable(options.python), viz_renderer_args(options), "viz",
                             options.output);
}

}  // namespace qx::cli::commands
