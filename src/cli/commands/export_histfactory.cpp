// `export histfactory`: a pyhf workspace written out as HistFactory XML and
// a ROOT file of its histograms. By default the program writes the export
// itself (translate/histfactory/export.hpp); with --python it runs the XML
// writer of the pyhf Python package instead, through a fixed script of ours
// run as `<python> -c <script>` in the output directory, and relays the
// child's failure with both of its streams. Either way it refuses inputs of
// the wrong format and prepares the output directory first.
#include <filesystem>
#include <string>
#include <system_error>

#include "cli/commands/import.hpp"
#include "cli/grammar/values.hpp"
#include "cli/support/child_process.hpp"
#include "cli/support/errors.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/text_utf8.hpp"
#include "translate/histfactory/export.hpp"
#include "translate/load/binned_model.hpp"

namespace qx::cli::commands {

namespace {

namespace fs = std::filesystem;

// The export script. The working directory is the output directory, so the
// relative "channels" and "." keep the export self-contained.
constexpr std::string_view kExportScript = R"PY(
import json
import os
import pathlib

import pyhf.writexml

workspace_path = pathlib.Path(os.environ["QX_WORKSPACE_JSON"])
prefix = os.environ.get("QX_PREFIX", "results")
spec = json.loads(workspace_path.read_text(encoding="utf-8"))
pathlib.Path("channels").mkdir(parents=True, exist_ok=True)
combination = pyhf.writexml.writexml(spec, specdir="channels", data_rootdir=".", resultprefix=prefix)
pathlib.Path("combination.xml").write_bytes(combination)
)PY";

std::string export_histfactory_os_error(const std::error_code& ec) {
  return core::IoError::from_errno(ec.value()).message;
}

// Creates a missing `out_dir`, or checks an existing one: a directory, and
// empty unless `overwrite`.
HandlerResult prepare_out_dir(const fs::path& out_dir, bool overwrite) {
  std::error_code ec;
  const fs::file_status status = fs::status(out_dir, ec);
  if (ec || !fs::exists(status)) {
    fs::create_directories(out_dir, ec);
    if (ec) return support::cmd_fail(export_histfactory_os_error(ec));
    return {};
  }
  if (!fs::is_directory(status)) return support::cmd_fail("out_dir exists but is not a directory: " + out_dir.string());
  if (overwrite) return {};
  fs::directory_iterator entries(out_dir, ec);
  if (ec) return support::cmd_fail(export_histfactory_os_error(ec));
  if (entries != fs::directory_iterator()) {
    return support::cmd_fail("out_dir is not empty (pass --overwrite to allow): " + out_dir.string());
  }
  return {};
}

}  // namespace

HandlerResult cmd_export_histfactory(const args::ExportHistfactory& options) {
  if (trim_unicode(options.prefix).empty()) return support::cmd_fail("--prefix must be non-empty");

  std::error_code ec;
  const fs::path input = fs::canonical(options.input, ec);
  if (ec)
    return support::cmd_fail("failed to resolve input workspace: " + options.input.string() + ": " +
                             export_histfactory_os_error(ec));
  if (!fs::is_regular_file(input, ec)) return support::cmd_fail("input workspace not found: " + input.string());
  auto text = core::read_file_text(input);
  if (!text) return support::cmd_fail(text.error());
  // Whether a text of no recognised format is a workspace is for the writer to say.
  if (auto ok = translate::require_pyhf_format(*text, translate::pyhf_only_refusals("export histfactory")); !ok) {
    return std::unexpected(std::move(ok.error()));
  }

  if (!options.python) {
    // Everything is built before the directory is touched: a workspace the
    // writer refuses leaves no trace.
    auto files = translate::histfactory::build_histfactory_export(*text, options.prefix);
    if (!files) return support::cmd_fail(files.error());
    if (auto ok = prepare_out_dir(options.out_dir, options.overwrite); !ok) return ok;
    if (auto ok = translate::histfactory::write_histfactory_export(*files, options.out_dir); !ok) {
      return support::cmd_fail(ok.error());
    }
    return {};
  }

  if (auto ok = prepare_out_dir(options.out_dir, options.overwrite); !ok) return ok;

  const std::string python = options.python->string();
  support::ChildCommand command;
  command.program = python;
  command.args = {"-c", std::string(kExportScript)};
  command.working_dir = options.out_dir;
  // PYTHONSAFEPATH keeps the working directory (the output directory, which
  // may hold files of anyone's making) off the module search path of `-c`,
  // so a json.py or pyhf.py placed there is never imported.
  command.env = {{"QX_WORKSPACE_JSON", input.string()}, {"QX_PREFIX", options.prefix}, {"PYTHONSAFEPATH", "1"}};
  auto run = support::run_child_process(command);
  if (!run) return support::cmd_fail("failed to run python exporter (" + python + "): " + run.error());
  if (run->exit_status == 0 && run->signal == 0) return {};
  return support::cmd_fail("python exporter failed (" + python + "):\nstdout:\n" + core::utf8_lossy(run->stdout_text) +
                           "\nstderr:\n" + core::utf8_lossy(run->stderr_text));
}

}  // namespace qx::cli::commands
