// The baseline gate's settings, tools, paths and arguments; see baseline_gate.hpp.
#include "pipeline/baseline_gate.hpp"

#include <cmath>
#include <system_error>

#include "core/number_text.hpp"
#include "pipeline/paths.hpp"
#include "pipeline/spec_check.hpp"

namespace qx::pipeline {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> package_dir(const fs::path& dir) {
  if (is_existing_file(dir / "tarvelin" / "__init__.py")) return dir;
  return std::nullopt;
}

// The tools of a checkout rooted at `root`, when it holds the script.
std::optional<GateTools> checkout_tools(const fs::path& root) {
  fs::path script = root / fs::path(kCompareScript);
  if (!is_existing_file(script)) return std::nullopt;
  return GateTools{std::move(script), root / fs::path(kSpecSchema), package_dir(root / "bindings" / "qx-py" / "python")};
}

// The tools of an installation under `prefix`, when it holds the script.
std::optional<GateTools> installed_tools(const fs::path& prefix) {
  fs::path script = prefix / fs::path(kInstalledCompareScript);
  if (!is_existing_file(script)) return std::nullopt;
  return GateTools{std::move(script), prefix / fs::path(kInstalledSpecSchema),
                   package_dir(prefix / fs::path(kInstalledPythonDir))};
}

std::optional<GateTools> tools_beside(const fs::path& program) {
  fs::path dir = program.parent_path();
  for (int i = 0; i < 4 && !dir.empty(); ++i) {
    if (auto tools = checkout_tools(dir)) return tools;
    if (auto tools = installed_tools(dir)) return tools;
    if (dir.parent_path() == dir) break;
    dir = dir.parent_path();
  }
  return std::nullopt;
}

}  // namespace

Result<void> check_gate_settings(const config::BaselineCompareGate& gate) {
  // A slowdown below 1 would ask a run to be faster than its baseline.
  if (!(gate.max_slowdown >= 1.0)) {
    return fail("gates.baseline_compare.max_slowdown must be a number of at least 1 (.inf for no limit), got " +
                core::format_shortest(gate.max_slowdown));
  }
  return {};
}

Result<GateTools> find_gate_tools(const std::optional<fs::path>& repo_root, const std::optional<fs::path>& program) {
  // The program's own tools come first: a folder above the working
  // directory is only the fallback of a program that has none beside it.
  std::optional<GateTools> tools;
  if (program) tools = tools_beside(*program);
  if (!tools && repo_root) tools = checkout_tools(*repo_root);
  if (!tools) {
    if (repo_root) return fail("baseline_compare helper script is missing: " + display(*repo_root / fs::path(kCompareScript)));
    return fail(
        "baseline_compare gate requires repository tools under tests/, but repo root was not found from "
        "current directory, and no installed copy was found beside the program (share/tarvelin/tools)");
  }
  if (!is_existing_file(tools->schema)) return fail("analysis spec schema is missing: " + display(tools->schema));
  return std::move(*tools);
}

Result<BaselineGateCall> prepare_baseline_gate(const config::BaselineCompareGate& gate, const fs::path& spec_path,
                                               const std::optional<fs::path>& repo_root,
                                               const std::optional<fs::path>& program) {
  if (auto ok = check_gate_settings(gate); !ok) return std::unexpected(ok.error());
  const fs::path baseline_dir = resolve_baseline_dir(gate, spec_path);
  auto manifest = checked_baseline_manifest(gate, spec_path);
  if (!manifest) return std::unexpected(manifest.error());
  auto tools = find_gate_tools(repo_root, program);
  if (!tools) return std::unexpected(tools.error());
  BaselineGateCall call;
  call.manifest = std::move(*manifest);
  call.script = std::move(tools->script);
  call.schema = std::move(tools->schema);
  call.python_dir = std::move(tools->python_dir);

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
