// `build-hists`: a TREx text configuration (ntuples, ReadFrom NTUP) built into
// "workspace.json" in an output directory, with the optional reports on which
// keys are understood and which expressions compile. Files written before a
// failure stay; the expression report is written first (once the ntuples
// have been read), so it survives a failing build. An output directory the command created is removed again
// when it fails with the directory still empty.
#include <optional>

#include "cli/commands/pipeline.hpp"
#include "cli/commands/run_steps.hpp"
#include "cli/support/json_file.hpp"
#include "cli/support/out_dir.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "pipeline/paths.hpp"
#include "translate/trex/assembly.hpp"
#include "translate/trex/coverage.hpp"

namespace qx::cli::commands {

namespace fs = std::filesystem;

namespace {

HandlerResult build_hists(const args::BuildHists& options) {
  core::log::info("qx_cli::build_hists", "building hists from TRExFitter config (NTUP)",
                  {{"path", pipeline::display(options.config)}});
  auto text = core::read_file_text(options.config);
  if (!text) return support::cmd_fail(text.error());
  const fs::path base_dir = options.base_dir ? *options.base_dir : pipeline::parent_or_dot(options.config);
  // The name refusals and warnings give the configuration.
  const std::string source = pipeline::display(options.config);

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
  auto coverage = translate::trex::trex_config_coverage_report(*text, source);
  if (!coverage) return support::cmd_fail(coverage.error());
  auto workspace = translate::trex::trex_config_to_workspace(*text, base_dir.native(), source);
  if (auto ok = support::write_report_file(options.expr_coverage_json, expr_coverage); !ok && workspace)
    return support::cmd_fail(ok.error());
  if (!workspace) return support::cmd_fail(workspace.error());
  if (auto ok = run_steps::write_workspace(options.out_dir / "workspace.json", *workspace); !ok) return ok;
  if (options.coverage_json) {
    if (auto ok = support::write_json_pretty_file(*options.coverage_json, coverage->second.to_json_value()); !ok) {
      return support::cmd_fail(ok.error());
    }
  }
  return {};
}

}  // namespace

HandlerResult cmd_build_hists(const args::BuildHists& options) {
  support::CreatedOutDir created;
  if (auto ok = support::prepare_out_dir(options.out_dir, options.overwrite, &created); !ok) return ok;
  auto done = build_hists(options);
  if (done) created.keep();
  return done;
}

}  // namespace qx::cli::commands
