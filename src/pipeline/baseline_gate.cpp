// The baseline gate's paths and arguments; see baseline_gate.hpp.
#include "pipeline/baseline_gate.hpp"

#include <system_error>

#include "pipeline/paths.hpp"
#include "pipeline/spec_check.hpp"

namespace qx::pipeline {

namespace fs = std::filesystem;

Result<BaselineGateCall> prepare_baseline_gate(const config::BaselineCompareGate& gate, const fs::path& spec_path,
                                               const std::optional<fs::path>& repo_root) {
  const fs::path baseline_dir = resolve_baseline_dir(gate, spec_path);
  auto manifest = checked_baseline_manifest(gate, spec_path);
  if (!manifest) return std::unexpected(manifest.error());
  if (!repo_root) {
    return fail(
        "baseline_compare gate requires repository tools under tests/, but repo root was not found from "
        "current directory");
  }
  BaselineGateCall call;
  call.manifest = std::move(*manifest);
  call.script = *repo_root / fs::path(kCompareScript);
  if (!is_existing_file(call.script)) return fail("baseline_compare helper script is missing: " + display(call.script));
  call.schema = *repo_root / fs::path(kSpecSchema);
  if (!is_existing_file(call.schema)) return fail("analysis spec schema is missing: " + display(call.schema));

  const fs::path report_dir = parent_of(baseline_dir).value_or(baseline_dir);
  call.report = report_dir / kCompareReportName;
  if (const fs::path parent = call.report.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail_os(ec);
  }
  call.args = {call.script.native(), "--manifest", call.manifest.native(), "--schema",
               call.schema.native(), "--out",      call.report.native()};
  if (gate.require_same_host) call.args.emplace_back("--require-same-host");
  return call;
}

}  // namespace qx::pipeline
