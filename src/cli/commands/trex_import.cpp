// Handlers of `import trex-config` (a TREx text configuration to a workspace,
// with the coverage reports and the analysis specification beside it) and
// `trex import-config` (a configuration handed to the Python converter).
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "cli/commands/import.hpp"
#include "cli/documents/trex_analysis_spec.hpp"
#include "cli/support/bundle.hpp"
#include "cli/support/child_process.hpp"
#include "cli/support/file_stamp.hpp"
#include "cli/support/json_file.hpp"
#include "cli/support/kept_files.hpp"
#include "cli/support/output.hpp"
#include "cli/support/pyhf_schema_warnings.hpp"
#include "cli/support/python_tools.hpp"
#include "cli/support/utilities.hpp"
#include "config/analysis_spec.hpp"
#include "core/files.hpp"
#include "core/input_open.hpp"
#include "core/json/value_reader.hpp"
#include "core/log.hpp"
#include "core/text_utf8.hpp"
#include "core/yaml/emitter.hpp"
#include "translate/pyhf/workspace_writer.hpp"
#include "translate/trex/assembly.hpp"
#include "translate/trex/coverage.hpp"

namespace qx::cli::commands {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTrexImportTarget = "qx_cli::commands::import";

// The directory relative ROOT paths are resolved against when --base-dir is
// not given: the configuration's directory ("" for a bare file name, which
// is the working directory), or "." for a path without any parent.
fs::path default_base_dir(const fs::path& config) {
  if (config.empty() || config == config.root_path()) return ".";
  return config.parent_path();
}

// The text of an optional path option for the bundle and the specification.
support::CmdResult<core::json::Value> optional_path_value(const std::optional<fs::path>& path) {
  if (!path) return core::json::Value(nullptr);
  return support::path_to_value(*path);
}

HandlerResult write_analysis_yaml(const args::ImportTrexConfig& options) {
  const fs::path& target = *options.analysis_yaml;
  if (const fs::path parent = target.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return support::cmd_fail(core::CoreError::io(core::IoError::from_errno(ec.value())));
  }
  auto config_text = support::path_to_value(options.config);
  if (!config_text) return std::unexpected(config_text.error());
  auto base_dir = optional_path_value(options.base_dir);
  if (!base_dir) return std::unexpected(base_dir.error());
  const std::optional<std::string> base_text =
      base_dir->is_null() ? std::nullopt : std::optional<std::string>(base_dir->as_string());

  const core::json::Value spec = documents::trex_config_analysis_spec(documents::trex_config_stem(options.config),
                                                                      config_text->as_string(), base_text);
  auto yaml = core::yaml::emit_yaml(spec);
  if (!yaml) return support::cmd_fail(yaml.error());
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(yaml->data()), yaml->size());
  return support::write_owned_bytes(target, bytes);
}

}  // namespace

HandlerResult cmd_import_trex_config(const args::ImportTrexConfig& options, const BundleDir& bundle) {
  core::log::info(kTrexImportTarget, "importing TRExFitter config", {{"path", options.config.string()}});
  auto text = core::read_file_text(options.config);
  if (!text) return support::cmd_fail(text.error());
  const fs::path base_dir = options.base_dir ? *options.base_dir : default_base_dir(options.config);
  // The name refusals and warnings give the configuration.
  const std::string source = options.config.string();

  // The expression report stays even when the build fails, but is written
  // only once the build has read the ntuples the configuration names: a
  // report over one of them is refused when it is read, and then not
  // written.
  std::optional<core::json::Value> expr_coverage;
  if (options.expr_coverage_json) {
    auto report = translate::trex::trex_expr_coverage_report(*text, source);
    if (!report) return support::cmd_fail(report.error());
    expr_coverage = report->to_json_value();
  }

  // Built whether or not it is written: a configuration the importer would
  // refuse fails here, before any workspace is built.
  auto coverage = translate::trex::trex_config_coverage_report(*text, source);
  if (!coverage) return support::cmd_fail(coverage.error());

  auto workspace = translate::trex::trex_config_to_workspace(*text, base_dir.string(), source);
  if (auto ok = support::write_report_file(options.expr_coverage_json, expr_coverage); !ok && workspace)
    return support::cmd_fail(ok.error());
  if (!workspace) return support::cmd_fail(workspace.error());
  support::warn_pyhf_schema_refusals(*workspace, "qx_cli::commands::trex_import");
  // The workspace is a typed document: written in declared member order.
  if (auto ok = support::write_pretty_json_text(options.output, translate::pyhf::workspace_to_pretty_text(*workspace));
      !ok) {
    return support::cmd_fail(ok.error());
  }

  if (bundle) {
    core::json::Value arguments = core::json::Value::object();
    const std::pair<const char*, const std::optional<fs::path>*> members[] = {
        {"analysis_yaml", &options.analysis_yaml},
        {"base_dir", &options.base_dir},
        {"coverage_json", &options.coverage_json},
        {"expr_coverage_json", &options.expr_coverage_json},
    };
    for (const auto& [name, path] : members) {
      auto value = optional_path_value(*path);
      if (!value) return std::unexpected(value.error());
      arguments[name] = std::move(*value);
    }
    auto value = workspace->to_value();
    if (!value) return support::cmd_fail(value.error());
    if (auto ok = support::write_repro_bundle(*bundle, "import_trex_config", arguments, options.config, *value); !ok) {
      return std::unexpected(ok.error());
    }
  }

  if (options.coverage_json) {
    if (auto ok = support::write_json_pretty_file(*options.coverage_json, coverage->second.to_json_value()); !ok) {
      return support::cmd_fail(ok.error());
    }
  }

  if (options.analysis_yaml) return write_analysis_yaml(options);
  return {};
}

namespace {

// The report the helper writes: --report, else "<out>.mapping.json".
fs::path trex_mapping_report(const args::TrexImportConfig& options) {
  return options.report ? *options.report : fs::path(options.out.string() + ".mapping.json");
}

// Why what the helper wrote is not whole: a specification the run
// pipeline cannot read, or a mapping report that is no JSON document (a
// helper cut short, or one that writes something else); empty when both
// read.
std::string written_whole(const fs::path& spec_path, const fs::path& report_path) {
  auto spec = core::read_file_text(spec_path);
  if (!spec) return "an unreadable --out '" + spec_path.string() + "' (" + spec.error().to_string() + ")";
  if (auto read = config::AnalysisSpecV0::from_yaml(*spec); !read) {
    return "a --out '" + spec_path.string() + "' that is no analysis specification (" + read.error().to_string() + ")";
  }
  auto report = core::read_file_text(report_path);
  if (!report)
    return "an unreadable mapping report '" + report_path.string() + "' (" + report.error().to_string() + ")";
  if (auto read = core::json::parse_value(*report); !read) {
    return "a mapping report '" + report_path.string() + "' that is no JSON document (" + read.error().to_string() +
           ")";
  }
  return {};
}

}  // namespace

std::vector<support::WrittenFile> trex_import_config_written_files(const args::TrexImportConfig& options) {
  if (options.report) return {};
  const fs::path report = trex_mapping_report(options);
  return {{"the mapping report '" + report.string() + "'", report, "--report"}};
}

HandlerResult cmd_trex_import_config(const args::TrexImportConfig& options) {
  const std::string python = support::python_executable(options.python);

  support::ChildCommand child;
  child.program = python;
  child.args = {"-m",
                "tarvelin.trex_config.cli",
                "import-config",
                "--config",
                options.config.string(),
                "--out",
                options.out.string(),
                "--threads",
                std::to_string(options.threads),
                "--workspace-out",
                options.workspace_out.string()};
  if (options.report) {
    child.args.push_back("--report");
    child.args.push_back(options.report->string());
  }
  if (options.overwrite) child.args.push_back("--overwrite");
  // Set even when empty, so that the child sees exactly this search path:
  // the package beside the program (a build tree or an installation), then
  // the absolute entries of the user's own PYTHONPATH; nothing the working
  // folder or a folder above it holds. PYTHONSAFEPATH keeps the working
  // directory itself off the path of `-m`, so that a tarvelin/ folder there
  // is never imported.
  child.env.emplace_back("PYTHONPATH",
                         support::absolute_python_path(support::bundled_python_dir_beside_executable(), true));
  child.env.emplace_back("PYTHONSAFEPATH", "1");

  // Success is the two files written by this run, whole, not an exit code
  // alone. The helper writes straight into them: what was there is kept
  // until it has succeeded, and put back when it has not.
  const std::pair<std::string, fs::path> expected[] = {{"--out", options.out},
                                                        {"the mapping report", trex_mapping_report(options)}};
  std::vector<support::FileStamp> before;
  for (const auto& e : expected) before.push_back(support::file_stamp(e.second));
  const fs::path paths[] = {expected[0].second, expected[1].second};
  auto kept = support::KeptFiles::keep(paths);
  if (!kept) return std::unexpected(kept.error());

  auto outcome = support::run_child_process(child);
  if (!outcome) {
    kept->restore();
    return support::cmd_fail("failed to run trex import-config helper (python=" + python + "): " + outcome.error());
  }
  const std::string streams = ":\nstdout:\n" + core::utf8_lossy(outcome->stdout_text) + "\nstderr:\n" +
                              core::utf8_lossy(outcome->stderr_text);
  if (outcome->exit_status != 0 || outcome->signal != 0) {
    kept->restore();
    return support::cmd_fail("trex import-config helper failed (python=" + python +
                             ", status=" + outcome->status_text() + ")" + streams);
  }
  const std::string succeeded = "trex import-config helper (python=" + python + ") exited with 0 but wrote ";
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (!support::written_since(before[i], support::file_stamp(expected[i].second))) {
      kept->restore();
      return support::cmd_fail(succeeded + "no " + expected[i].first + " '" + expected[i].second.string() + "'" +
                               streams);
    }
  }
  // Read back as the helper's result: no longer files this command is
  // about to write.
  core::set_files_to_write({});
  if (auto whole = written_whole(expected[0].second, expected[1].second); !whole.empty()) {
    kept->restore();
    return support::cmd_fail(succeeded + whole + streams);
  }
  kept->release();
  if (auto ok = support::print_stdout(core::utf8_lossy(outcome->stdout_text)); !ok) {
    return support::cmd_fail(ok.error());
  }
  return {};
}

}  // namespace qx::cli::commands
