// The two drawings handed to the project's Python package as child
// processes: the report's PDF with per-plot images (`tarvelin.report`) and a
// single artifact (`tarvelin.viz_render`).
//
// The interpreter is --python, else the one TARVELIN_PYTHON names, else
// "python3" from PATH (support/python_tools.hpp); nothing in the working
// folder is run unless the user names it. The child runs in the
// current directory with the three standard streams inherited, MPLCONFIGDIR
// set to a fresh directory under the system's temporary directory (removed
// when the child has ended; nothing is left in the working directory), and
// PYTHONPATH made of the absolute entries of the inherited one followed by
// the bundled package beside the program (build tree or installation): no
// code is imported from the working folder, whatever it holds. Arguments go
// as a list, never through a shell. A renderer that ends well but writes
// nothing where it was to write has failed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/support/errors.hpp"
#include "viz/config/viz_config.hpp"

namespace qx::cli::commands {

struct ReportRenderOptions {
  std::filesystem::path out_dir;
  std::optional<std::filesystem::path> pdf;      // default: out_dir/report.pdf
  std::optional<std::filesystem::path> svg_dir;  // default: out_dir/svg
  std::optional<std::filesystem::path> python;
  std::string label_status;
  std::optional<double> sqrt_s_tev;  // none: passed as 0, which states no energy
  bool show_mc_band = true;
  bool show_stat_band = true;
  std::string band_hatch;
  std::string palette;
  // The plot configuration of the pages as JSON text: handed to the child in
  // a private file with "--config FILE" after the arguments above.
  std::optional<std::string> plot_config;
};

struct VizRenderOptions {
  std::string kind;  // the kind name handed on ("response_matrix", ...)
  std::filesystem::path input;
  std::filesystem::path output;
  std::optional<std::filesystem::path> python;
  std::optional<std::string> title;
  std::optional<std::uint64_t> dpi;
  std::optional<std::string> corr_include;
  std::optional<std::string> corr_exclude;
  std::optional<std::uint64_t> corr_top_n;
};

// The argument vectors after the interpreter, with the PDF path and image
// directory already resolved for the report.
std::vector<std::string> report_renderer_args(const ReportRenderOptions& options, const std::filesystem::path& pdf,
                                              const std::filesystem::path& svg_dir,
                                              const std::optional<std::filesystem::path>& config_file = std::nullopt);
std::vector<std::string> viz_renderer_args(const VizRenderOptions& options);

// "exit code: N", in hexadecimal with a 0x prefix when the code's highest bit
// is set; a child ended by a signal is described by its signal.
std::string renderer_status_text(int exit_status, int signal);

// Runs `python` with `args` as a renderer child in the environment described
// above and waits; a non-zero exit fails with "{what} renderer failed
// (python={}, status={})".
support::CmdResult<void> run_python_renderer(const std::string& python, std::vector<std::string> args,
                                             std::string_view what);
// As above, and a child that exits 0 without writing `writes` (nothing
// there afterwards, an empty file, or the file that was there before,
// untouched) fails with "{what} renderer failed (python={}, status=exit
// code: 0): it wrote nothing to {writes}".
support::CmdResult<void> run_python_renderer(const std::string& python, std::vector<std::string> args,
                                             std::string_view what, const std::filesystem::path& writes);

// Creates the image directory (its system error stops the run before any
// child starts), runs the report module and waits. A child that cannot be
// started gives the system's error; a non-zero exit fails with "report
// renderer failed (python={}, status={})".
support::CmdResult<void> run_report_renderer(const ReportRenderOptions& options);

// Runs the viz module and waits; a non-zero exit fails with "viz renderer
// failed (python={}, status={})".
support::CmdResult<void> run_viz_renderer(const VizRenderOptions& options);

}  // namespace qx::cli::commands
