// `audit`: a structural report of a workspace file, as text or JSON, without
// building a model.
#include <algorithm>

#include "cli/commands/binned.hpp"
#include "cli/support/output.hpp"
#include "core/files.hpp"
#include "core/json/value_reader.hpp"
#include "core/json/writer.hpp"
#include "translate/detect/detect.hpp"
#include "translate/pyhf/audit.hpp"

namespace qx::cli::commands {

namespace {

using support::cmd_fail;
using translate::pyhf::PyhfWorkspaceAudit;

std::string render_pyhf_text(const PyhfWorkspaceAudit& a, const std::string& input) {
  std::string out = "Workspace: " + input + "\n";
  out += "  Channels: " + std::to_string(a.channel_count) + ", Bins: " + std::to_string(a.total_bins) +
         ", Samples: " + std::to_string(a.total_samples) + ", Modifiers: " + std::to_string(a.total_modifiers) + "\n";
  out += "  Parameters (est): " + std::to_string(a.parameter_count_estimate) + "\n";
  out += "\nMeasurements:\n";
  for (const auto& m : a.measurements) {
    out += "  - " + m.name + " (POI: " + m.poi + ", " + std::to_string(m.n_fixed_params) + " fixed params)\n";
  }
  out += "\nModifier types:\n";
  std::vector<std::pair<std::string, std::uint64_t>> types(a.modifier_types_used.begin(), a.modifier_types_used.end());
  std::stable_sort(types.begin(), types.end(), [](const auto& x, const auto& y) { return x.second > y.second; });
  for (const auto& [type, count] : types) {
    const char* marker = translate::pyhf::is_supported_modifier_type(type) ? "+" : "!";
    out += std::string("  ") + marker + " " + type + " (x" + std::to_string(count) + ")\n";
  }
  if (!a.unsupported_features.empty()) {
    out += "\nWarnings:\n";
    for (const auto& w : a.unsupported_features) out += "  - " + w + "\n";
  }
  return out;
}

std::string render_pyhf_json(const PyhfWorkspaceAudit& a) {
  core::json::PrettyWriter w;
  w.begin_object();
  w.key("measurements").begin_array();
  for (const auto& m : a.measurements) {
    w.begin_object();
    w.key("name").value_string(m.name);
    w.key("poi").value_string(m.poi);
    w.key("n_fixed_params").value_u64(m.n_fixed_params);
    w.end_object();
  }
  w.end_array();
  w.key("modifier_types_used").begin_object();
  for (const auto& [type, count] : a.modifier_types_used) w.key(type).value_u64(count);
  w.end_object();
  w.key("unsupported_features").value_strings(a.unsupported_features);
  w.key("channel_count").value_u64(a.channel_count);
  w.key("total_bins").value_u64(a.total_bins);
  w.key("total_samples").value_u64(a.total_samples);
  w.key("total_modifiers").value_u64(a.total_modifiers);
  w.key("parameter_count_estimate").value_u64(a.parameter_count_estimate);
  w.end_object();
  return w.take();
}

}  // namespace

core::CoreResult<PyhfWorkspaceAudit> audit_workspace_json(std::string_view text) {
  switch (translate::detect_workspace_format(text)) {
    case translate::WorkspaceFormat::Hs3:
      return core::fail(core::CoreError::not_implemented(
          "workspace audit supports pyhf or simplified-likelihood JSON; HS3 is not supported"));
    case translate::WorkspaceFormat::SimplifiedLikelihood:
      // The simplified-likelihood document reader is not part of this build yet.
      return core::fail(core::CoreError::not_implemented("simplified-likelihood workspace audit"));
    case translate::WorkspaceFormat::Pyhf:
    case translate::WorkspaceFormat::Unknown:
      break;
  }
  auto value = core::json::parse_json_value(text);
  if (!value) return core::fail(value.error());
  return translate::pyhf::audit_pyhf_workspace_value(*value);
}

HandlerResult cmd_audit(const args::Audit& options) {
  auto text = core::read_file_text(options.input);
  if (!text) return cmd_fail(text.error());
  auto audit = audit_workspace_json(*text);
  if (!audit) {
    const core::CoreError& e = audit.error();
    if (e.kind() == core::CoreError::Kind::NotImplemented && e.payload_text().find("HS3") != std::string::npos) {
      return cmd_fail("`audit` requires pyhf or simplified-likelihood JSON input; HS3 is not supported for this command");
    }
    return cmd_fail(e.to_string());
  }
  const std::string rendered =
      options.format == "json" ? render_pyhf_json(*audit) : render_pyhf_text(*audit, options.input.string());
  if (auto ok = support::write_text_output(options.output, rendered); !ok) return cmd_fail(ok.error());
  return {};
}

}  // namespace qx::cli::commands
