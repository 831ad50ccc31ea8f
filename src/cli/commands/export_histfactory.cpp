// `export histfactory`: a pyhf workspace written out as HistFactory XML and
// a ROOT file of its histograms. By default the program writes the export
// itself (translate/histfactory/export.hpp); with --python it runs the XML
// writer of the pyhf Python package instead, through a fixed script of ours
// run as `<python> -c <script>` in the output directory, and relays the
// child's failure with both of its streams. Either way it refuses inputs of
// the wrong format and prepares the output directory first, and two exports
// into one directory take turns under its lock (core/folder_lock.hpp). The
// built-in writer leaves an earlier export whole until the new one is in
// place, also when SIGINT, SIGTERM or SIGHUP come in between: the signal is
// held off until the directory is as it was, then ends the program.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "cli/commands/import.hpp"
#include "cli/grammar/values.hpp"
#include "cli/support/child_process.hpp"
#include "cli/support/command_inputs.hpp"
#include "cli/support/errors.hpp"
#include "cli/support/file_stamp.hpp"
#include "cli/support/input_documents.hpp"
#include "cli/support/interrupt_guard.hpp"
#include "cli/support/kept_files.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/folder_lock.hpp"
#include "core/input_open.hpp"
#include "core/landing_path.hpp"
#include "core/text_utf8.hpp"
#include "translate/histfactory/export.hpp"
#include "translate/histfactory/xml_documents.hpp"
#include "translate/load/binned_model.hpp"
#include "translate/pyhf/workspace.hpp"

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

// The output directory as prepared: the directories created for it (the
// outermost first), and whether it held nothing before the export.
struct PreparedOutDir {
  std::vector<fs::path> created;
  bool was_empty = false;

  // Leaves no folder of the export's own making after a failure: what it
  // put into a directory that was empty, and the directories it created.
  void take_back(const fs::path& out_dir) const {
    std::error_code ec;
    if (was_empty) {
      for (const auto& entry : fs::directory_iterator(out_dir, ec)) {
        if (!translate::histfactory::is_export_staging(entry)) fs::remove_all(entry.path(), ec);
      }
    }
    take_back_created();
  }

  // Removes the directories created for the export, the innermost first,
  // as far as they are empty.
  void take_back_created() const {
    std::error_code ec;
    for (auto it = created.rbegin(); it != created.rend(); ++it) {
      if (!fs::remove(*it, ec)) break;
    }
  }
};

std::string not_empty_message(const fs::path& out_dir) {
  return "out_dir is not empty (pass --overwrite to allow): " + out_dir.string();
}

// Whether `out_dir` holds nothing but staging directories of exports (one
// in progress, or one left by a run killed outright).
support::CmdResult<bool> holds_nothing(const fs::path& out_dir) {
  std::error_code ec;
  for (fs::directory_iterator it(out_dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (!translate::histfactory::is_export_staging(*it)) return false;
  }
  if (ec) return support::cmd_fail("cannot read out_dir " + out_dir.string() + ": " + export_histfactory_os_error(ec));
  return true;
}

// The directories on the way to `out_dir` that do not exist, the outermost
// first; a "." or ".." step names no directory of its own.
std::vector<fs::path> missing_dirs(const fs::path& out_dir) {
  std::vector<fs::path> missing;
  for (fs::path p = out_dir; !p.empty(); p = p.parent_path()) {
    std::error_code probe;
    if (fs::exists(fs::symlink_status(p, probe)) || p == p.parent_path()) break;
    if (p.filename() != "." && p.filename() != "..") missing.insert(missing.begin(), p);
  }
  return missing;
}

// Creates a missing `out_dir`, or checks an existing one: a directory, and
// empty unless `overwrite`. It is judged where it lands ("q/.." is the
// working folder once q is made), and the directories the path as given
// needs are then made.
support::CmdResult<PreparedOutDir> prepare_out_dir(const fs::path& out_dir, bool overwrite) {
  std::error_code ec;
  const fs::path where = core::landing_path(out_dir);
  const fs::file_status status = fs::status(where, ec);
  const bool exists = !ec && fs::exists(status);
  PreparedOutDir prepared{{}, !exists};
  if (exists) {
    if (!fs::is_directory(status)) {
      return support::cmd_fail("out_dir exists but is not a directory: " + out_dir.string());
    }
    auto empty = holds_nothing(where);
    if (!empty) {
      // With --overwrite an unreadable listing only means the export will
      // not clear up after a failure.
      if (!overwrite) return std::unexpected(std::move(empty.error()));
    } else {
      if (!*empty && !overwrite) return support::cmd_fail(not_empty_message(out_dir));
      prepared.was_empty = *empty;
    }
  }
  prepared.created = missing_dirs(out_dir);
  if (prepared.created.empty()) return prepared;
  fs::create_directories(out_dir, ec);
  if (ec) {
    prepared.take_back_created();  // parents made before the failure
    return support::cmd_fail("cannot create out_dir " + out_dir.string() + ": " + export_histfactory_os_error(ec));
  }
  return prepared;
}

// The Python writer follows symbolic links; an export directory that holds
// one where it writes is refused, so that nothing outside is written.
HandlerResult refuse_links_for_python(const fs::path& out_dir) {
  std::vector<fs::path> places = {out_dir / "combination.xml", out_dir / "data.root", out_dir / "HistFactorySchema.dtd",
                                  out_dir / "channels"};
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(out_dir / "channels", ec))) {
    for (const auto& entry : fs::directory_iterator(out_dir / "channels", ec)) places.push_back(entry.path());
  }
  for (const fs::path& p : places) {
    if (fs::is_symlink(fs::symlink_status(p, ec))) {
      return support::cmd_fail("refusing to export through the symbolic link " + p.string() +
                               " (the Python writer would write to its target); remove it first");
    }
  }
  return {};
}

// The program's own writer. Everything is built before the directory is
// touched, so a workspace the writer refuses leaves no trace; the writer
// then leaves the directory as it found it on every failure, a signal
// included (caught from here on, acted on once the writer has put back what
// it had begun); only the directories made for it are left to remove.
HandlerResult export_with_builtin_writer(std::string_view text, const args::ExportHistfactory& options) {
  // A document the workspace reader refuses is named before the export
  // looks at what it holds.
  if (auto ws = translate::pyhf::Workspace::deserialize(text); !ws) {
    return std::unexpected(support::naming_read(support::chain_from(ws.error()), "workspace", options.input));
  }
  auto files = translate::histfactory::build_histfactory_export(text, options.prefix);
  if (!files) return support::cmd_fail(files.error());
  support::InterruptGuard guard;
  auto prepared = prepare_out_dir(options.out_dir, options.overwrite);
  if (!prepared) {
    guard.finish();
    return std::unexpected(std::move(prepared.error()));
  }
  translate::histfactory::ExportWriteOptions write_options;
  write_options.cancelled = [&guard] { return guard.caught(); };
  if (!options.overwrite) write_options.refuse_unless_empty = not_empty_message(options.out_dir);
  auto written = translate::histfactory::write_histfactory_export(*files, options.out_dir, write_options);
  if (!written) prepared->take_back_created();
  guard.finish();
  if (!written) return support::cmd_fail(written.error());
  return {};
}

// The files pyhf's writer writes into the output directory: the fixed
// three and a channel document per channel of the workspace.
std::vector<fs::path> python_writer_files(std::string_view text, const args::ExportHistfactory& options) {
  std::vector<fs::path> out;
  for (const char* name : {"combination.xml", "data.root", "HistFactorySchema.dtd"})
    out.push_back(options.out_dir / name);
  if (auto workspace = translate::pyhf::Workspace::deserialize(text)) {
    for (const auto& channel : workspace->channels) {
      out.push_back(options.out_dir / translate::histfactory::export_channel_file(options.prefix, channel.name));
    }
  }
  return out;
}

// pyhf's writer, run as a child in the output directory. It writes
// straight into the directory: an earlier export's files are kept aside
// until it has succeeded (a combination file written and readable), and put
// back when it has not.
HandlerResult export_with_python(const fs::path& input, std::string_view text, const args::ExportHistfactory& options) {
  auto prepared = prepare_out_dir(options.out_dir, options.overwrite);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  // The writer writes straight into the directory, so two exports into one
  // folder take turns, and the directory is looked at again once it is ours.
  auto lock = core::FolderLock::acquire(options.out_dir);
  if (!lock) {
    prepared->take_back_created();
    return support::cmd_fail(lock.error());
  }
  if (!options.overwrite || prepared->was_empty) {
    auto empty = holds_nothing(options.out_dir);
    if (empty && !*empty && !options.overwrite) return support::cmd_fail(not_empty_message(options.out_dir));
    prepared->was_empty = empty && *empty;
  }
  if (auto ok = refuse_links_for_python(options.out_dir); !ok) return ok;

  const std::string python = options.python->string();
  support::ChildCommand command;
  command.program = python;
  command.args = {"-c", std::string(kExportScript)};
  command.working_dir = options.out_dir;
  // PYTHONSAFEPATH keeps the working directory (the output directory, which
  // may hold files of anyone's making) off the module search path of `-c`,
  // so a json.py or pyhf.py placed there is never imported.
  command.env = {{"QX_WORKSPACE_JSON", input.string()}, {"QX_PREFIX", options.prefix}, {"PYTHONSAFEPATH", "1"}};
  const support::FileStamp before = support::file_stamp(options.out_dir / "combination.xml");
  const std::vector<fs::path> written = python_writer_files(text, options);
  auto kept = support::KeptFiles::keep(written);
  if (!kept) {
    prepared->take_back(options.out_dir);
    return std::unexpected(kept.error());
  }
  const auto give_back = [&] {
    kept->restore();
    prepared->take_back(options.out_dir);
  };
  auto run = support::run_child_process(command);
  if (!run) {
    give_back();
    return support::cmd_fail("failed to run python exporter (" + python + "): " + run.error());
  }
  const std::string streams =
      ":\nstdout:\n" + core::utf8_lossy(run->stdout_text) + "\nstderr:\n" + core::utf8_lossy(run->stderr_text);
  if (run->exit_status == 0 && run->signal == 0) {
    // Success is the combination file written by this run, whole, not an
    // exit code. Read back as the writer's result, it is no longer a file
    // this command is about to write.
    const fs::path combination = options.out_dir / "combination.xml";
    if (!support::written_since(before, support::file_stamp(combination))) {
      give_back();
      return support::cmd_fail("python exporter (" + python + ") exited with 0 but wrote no combination.xml in " +
                               options.out_dir.string() + streams);
    }
    core::set_files_to_write({});
    if (auto read = translate::histfactory::parse_combination_xml(combination); !read) {
      give_back();
      return support::cmd_fail("python exporter (" + python + ") exited with 0 but wrote a combination.xml in " +
                               options.out_dir.string() + " that does not read (" + read.error().to_string() + ")" +
                               streams);
    }
    kept->release();
    return {};
  }
  give_back();
  return support::cmd_fail("python exporter failed (" + python + ")" + streams);
}

// The channel documents are named after the workspace's channels, so they
// are compared with the command's inputs once the workspace is read, as
// the files of its table row are before the run. The built-in writer puts
// them in place of links; the Python writer's refusal of links comes later.
// A workspace the reader refuses names no channels: the writer says why.
HandlerResult check_channel_documents(std::string_view text, const args::ExportHistfactory& options) {
  auto workspace = translate::pyhf::Workspace::deserialize(text);
  if (!workspace) return {};
  std::vector<support::WrittenFile> files;
  for (const auto& channel : workspace->channels) {
    files.push_back(support::file_written_into("--out-dir", options.out_dir,
                                               translate::histfactory::export_channel_file(options.prefix, channel.name),
                                               !options.python.has_value()));
  }
  return support::check_discovered_outputs(files);
}

}  // namespace

HandlerResult cmd_export_histfactory(const args::ExportHistfactory& options) {
  if (trim_unicode(options.prefix).empty()) return support::cmd_fail("--prefix must be non-empty");
  // Both writers name files after the prefix: one check, before anything
  // is looked at.
  if (auto ok = translate::histfactory::check_export_prefix(options.prefix); !ok) return support::cmd_fail(ok.error());

  // "-" is standard input; a file is named to the Python writer by its
  // resolved path.
  const bool from_stdin = options.input.native() == "-";
  std::error_code ec;
  const fs::path input = from_stdin ? options.input : fs::canonical(options.input, ec);
  if (ec)
    return support::cmd_fail("failed to resolve input workspace: " + options.input.string() + ": " +
                             export_histfactory_os_error(ec));
  auto text = core::read_file_text(input);
  if (!text) return support::cmd_fail(text.error());
  // The Python writer reads the workspace again, from its file: a stream
  // cannot be read twice.
  if (options.python && (from_stdin || !fs::is_regular_file(input, ec))) {
    return support::cmd_fail("--python reads the input workspace again from its file, and " + input.string() +
                             " is not a regular file");
  }
  // Whether a text of no recognised format is a workspace is for the writer to say.
  if (auto ok = translate::require_pyhf_format(*text, translate::pyhf_only_refusals("export histfactory")); !ok) {
    return std::unexpected(support::naming_read(std::move(ok.error()), "workspace", options.input));
  }

  if (auto ok = check_channel_documents(*text, options); !ok) return ok;

  // A stage an export killed outright left behind is undone first, so the
  // folder holds the earlier export again before it is looked at.
  if (auto ok = translate::histfactory::recover_interrupted_exports(options.out_dir); !ok) {
    return support::cmd_fail(ok.error());
  }
  if (!options.python) return export_with_builtin_writer(*text, options);
  return export_with_python(input, *text, options);
}

}  // namespace qx::cli::commands
