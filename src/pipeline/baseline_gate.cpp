// The baseline gate's settings, tools, paths and arguments; see baseline_gate.hpp.
#include "pipeline/baseline_gate.hpp"

#include <cmath>
#include <system_error>
#include <vector>

#include "core/number_text.hpp"
#include "pipeline/paths.hpp"
#include "pipeline/spec_check.hpp"

namespace qx::pipeline {

namespace fs = std::filesystem;

namespace {

// Prepares the call of the baseline comparison script: it checks the settings, finds the manifest
// and the tools, and assembles paths and arguments without running anything. Tools are searched
// for from the program's own folder outwards, each folder being tried as a checkout root and then
// as an installation prefix. The Python package folder is optional, whereas a missing script or
// schema is an error. The report folder is created only once every check has passed, so a call
// refused earlier creates nothing.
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

// The folders beside the program that are looked in: its own and its three
// nearest ancestors.
std::vector<fs::path> folders_beside(const fs::path& program) {
  // For /usr/bin/qx this gives /usr/bin, /usr and /. A relative bin/qx gives only bin, and a bare
  // file name gives an empty list.
  std::vector<fs::path> folders;
  fs::path dir = program.parent_path();
  for (int i = 0; i < 4 && !dir.empty(); ++i) {
    folders.push_back(dir);
    // The root is its own parent, so without this stop it would be listed repeatedly.
    if (dir.parent_path() == dir) break;
    dir = dir.parent_path();
  }
  return folders;
}

}  // namespace

// The negated comparison also refuses NaN, which a plain "< 1.0" would let through; infinity
// passes.
Result<void> check_gate_settings(const config::BaselineCompareGate& gate) {
  // A slowdown below 1 would ask a run to be faster than its baseline.
  if (!(gate.max_slowdown >= 1.0)) {
    return fail("gates.baseline_compare.max_slowdown must be a number of at least 1 (.inf for no limit), got " +
                core::format_shortest(gate.max_slowdown));
  }
  return {};
}

Result<GateTools> find_gate_tools(const std::optional<fs::path>& program) {
  if (!program) {
    return fail(std::string(kNoGateScript) + ": the program's own location cannot be read (/proc/self/exe); " +
                std::string(kInstallGateScript));
  }
  const std::vector<fs::path> folders = folders_beside(*program);
  std::optional<GateTools> tools;
  for (const fs::path& dir : folders) {
    // The nearest folder with a script wins, and within one folder a checkout goes before an
    // installation.
    if ((tools = checkout_tools(dir)) || (tools = installed_tools(dir))) break;
  }
  if (!tools) {
    std::string looked;
    for (const fs::path& dir : folders) looked += (looked.empty() ? "" : ", ") + display(dir);
    return fail(std::string(kNoGateScript) + ": looked for " + std::string(kCompareScript) + " (a checkout) and " +
                std::string(kInstalledCompareScript) + " (an installation) in " + looked + "; " +
                std::string(kInstallGateScript));
  }
  // Checked after the choice is made, so a script found without its schema fails here instead of
  // moving the search on to a farther folder.
  if (!is_existing_file(tools->schema)) return fail("analysis spec schema is missing: " + display(tools->schema));
  return std::move(*tools);
}

Result<BaselineGateCall> prepare_baseline_gate(const config::BaselineCompareGate& gate, const fs::path& spec_path,
                                               const std::optional<fs::path>& program) {
  if (auto ok = check_gate_settings(gate); !ok) return std::unexpected(ok.error());
  const fs::path baseline_dir = resolve_baseline_dir(gate, spec_path);
  auto manifest = checked_baseline_manifest(gate, spec_path);
  if (!manifest) return std::unexpected(manifest.error());
  auto tools = find_gate_tools(program);
  if (!tools) return std::unexpected(tools.error());
  BaselineGateCall call;
  call.manifest = std::move(*manifest);
  call.script = std::move(tools->script);
  call.schema = std::move(tools->schema);
  call.python_dir = std::move(tools->python_dir);

  // The report goes beside the baseline folder, or inside it when it has no parent.
  const fs::path report_dir = parent_of(baseline_dir).value_or(baseline_dir);
  call.report = report_dir / kCompareReportName;
  if (const fs::path parent = call.report.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail_os(ec);
  }
  // Built from the paths already moved into call. The script itself comes first, and python_dir is
  // not among the arguments but travels in its own field.
  call.args = {call.script.native(), "--manifest", call.manifest.native(), "--schema",
               call.schema.native(), "--out",      call.report.native()};
  if (gate.require_same_host) call.args.emplace_back("--require-same-host");
  return call;
}

}  // namespace qx::pipeline
