// Digests, summaries and the preprocessing configuration; see documents.hpp.
#include "pipeline/documents.hpp"

#include <algorithm>

#include "core/json/value_builders.hpp"
#include "core/text_utf8.hpp"
#include "core/yaml/to_json.hpp"

namespace qx::pipeline {

namespace fs = std::filesystem;
using core::json::Value;

// Strict where display() is lossy: an ill-formed name is refused, so the text in a document is the
// very path the program holds.
Result<Value> path_json(const fs::path& path) {
  if (!core::is_well_formed_utf8(path.native())) return fail("path contains invalid UTF-8 characters");
  return Value(path.native());
}

Result<Value> optional_path_json(const std::optional<fs::path>& path) {
  if (!path) return Value(nullptr);
  return path_json(*path);
}

Result<Value> legacy_digest(const config::RunConfig& c) {
  auto xml = path_json(c.histfactory_xml);
  auto out_dir = path_json(c.out_dir);
  auto pdf = optional_path_json(c.pdf);
  auto svg_dir = optional_path_json(c.svg_dir);
  auto python = optional_path_json(c.python);
  // All five conversions are checked before one is dereferenced below; the first failure in this
  // order is returned and no partial digest leaves the function.
  for (const auto* r : {&xml, &out_dir, &pdf, &svg_dir, &python}) {
    if (!*r) return std::unexpected(r->error());
  }
  // Keys are set in ascending byte order, the order the printed document has; give a new key its
  // sorted place, here and in the outer object.
  Value render = Value::object();
  render["band_hatch"] = c.band_hatch;
  render["enabled"] = c.render;
  render["label_status"] = c.label_status;
  render["palette"] = c.palette;
  render["pdf"] = *pdf;
  render["python"] = *python;
  render["show_mc_band"] = c.show_mc_band;
  render["show_stat_band"] = c.show_stat_band;
  render["sqrt_s_tev"] = core::json::optional_f64_value(c.sqrt_s_tev);
  render["svg_dir"] = *svg_dir;

  Value d = Value::object();
  d["config_type"] = "run_config_legacy";
  d["deterministic"] = c.deterministic;
  d["histfactory_xml"] = *xml;
  d["include_covariance"] = c.include_covariance;
  d["out_dir"] = *out_dir;
  d["render"] = std::move(render);
  d["skip_uncertainty"] = c.skip_uncertainty;
  d["threads"] = c.threads;
  d["uncertainty_grouping"] = c.uncertainty_grouping;
  return d;
}

// Each step flag is read from whether the plan holds that step's optional part, except the import,
// which the plan answers itself through imports(). Only the workspace path can make this fail.
Result<Value> plan_outline(const AnalysisPlan& plan) {
  auto workspace = path_json(plan.workspace_json);
  if (!workspace) return std::unexpected(workspace.error());
  Value outline = Value::object();
  outline["fit"] = plan.fit_json.has_value();
  outline["import"] = plan.imports();
  outline["profile_scan"] = plan.profile_scan.has_value();
  outline["report"] = plan.report.has_value();
  outline["threads"] = plan.threads;
  outline["workspace_json"] = std::move(*workspace);
  return outline;
}

// The baseline directory appears as the specification gives it, while the manifest is whatever the
// caller passes; the gate's paths are neither resolved nor looked up on disk here.
Result<Value> spec_digest(const config::AnalysisSpecV0& spec, const AnalysisPlan& plan,
                          const std::optional<fs::path>& manifest) {
  const config::BaselineCompareGate& gate = spec.gates.baseline_compare;
  auto baseline_dir = path_json(gate.baseline_dir);
  auto manifest_value = optional_path_json(manifest);
  auto outline = plan_outline(plan);
  if (!baseline_dir) return std::unexpected(baseline_dir.error());
  if (!manifest_value) return std::unexpected(manifest_value.error());
  if (!outline) return std::unexpected(outline.error());
  Value baseline = Value::object();
  baseline["baseline_dir"] = *baseline_dir;
  baseline["enabled"] = gate.enabled;
  baseline["manifest"] = *manifest_value;
  baseline["max_slowdown"] = core::json::f64_value(gate.max_slowdown);
  baseline["require_same_host"] = gate.require_same_host;

  Value d = Value::object();
  d["config_type"] = "analysis_spec_v0";
  d["gates"] = Value::object({{"baseline_compare", std::move(baseline)}});
  d["inputs"] = Value::object({{"mode", spec.inputs.mode}});
  d["plan"] = std::move(*outline);
  d["schema_version"] = spec.schema_version;
  return d;
}

// Pure path joining: with out_dir "out" the workspace is out/inputs/workspace.json, and no
// directory is created. legacy_summary takes its paths from here, so a change of layout shows in
// what is printed.
LegacyLayout legacy_layout(const config::RunConfig& config) {
  LegacyLayout layout;
  layout.inputs_dir = config.out_dir / "inputs";
  layout.artifacts_dir = config.out_dir / "artifacts";
  layout.workspace_json = layout.inputs_dir / "workspace.json";
  return layout;
}

Result<Value> legacy_summary(const config::RunConfig& config) {
  const LegacyLayout layout = legacy_layout(config);
  auto artifacts = path_json(layout.artifacts_dir);
  auto xml = path_json(config.histfactory_xml);
  auto workspace = path_json(layout.workspace_json);
  auto out_dir = path_json(config.out_dir);
  for (const auto* r : {&artifacts, &xml, &workspace, &out_dir}) {
    if (!*r) return std::unexpected(r->error());
  }
  Value s = Value::object();
  s["artifacts_dir"] = *artifacts;
  s["inputs"] = Value::object({{"histfactory_xml", *xml}, {"workspace_json", *workspace}});
  s["out_dir"] = *out_dir;
  return s;
}

std::optional<BlindedOutputs> blinded_outputs(const config::AnalysisSpecV0& spec, const AnalysisPlan& plan) {
  if (!plan.report) return std::nullopt;
  BlindedOutputs out;
  // Blank names are dropped and repeats compared after trimming, so " SR ", "SR" and "  " leave
  // one region, "SR", in the place of its first mention. trimmed only views name; emplace_back
  // makes the stored copy.
  for (const std::string& name : spec.execution.report.blind_regions) {
    const std::string_view trimmed = core::trim_unicode(name);
    if (!trimmed.empty() && std::find(out.regions.begin(), out.regions.end(), trimmed) == out.regions.end()) {
      out.regions.emplace_back(trimmed);
    }
  }
  if (out.regions.empty()) return std::nullopt;
  const auto listed = [](const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  const config::FitStep& fit = spec.execution.fit;
  // An empty fit_regions list selects every channel, and a validation region does not count as
  // fitted. With SR blinded, fit_regions empty and SR under validation, fit_saw stays false; take
  // SR out of validation and it turns true. One such region is enough.
  bool fit_saw = false;
  for (const std::string& name : out.regions) {
    fit_saw = fit_saw || ((fit.fit_regions.empty() || listed(fit.fit_regions, name)) &&
                          !listed(fit.validation_regions, name));
  }
  // A fit that would see the channel counts only if the plan runs it; a scan counts without
  // consulting the lists. Both may be absent, and the result then still names the regions, with an
  // empty output list.
  if (plan.fit_json && fit_saw) out.outputs_with_blinded_data.push_back("fit_json");
  if (plan.profile_scan) out.outputs_with_blinded_data.push_back("scan_json");
  return out;
}

Result<Value> spec_summary(const config::AnalysisSpecV0& spec, const AnalysisPlan& plan,
                           const std::optional<fs::path>& gate_report) {
  auto report = optional_path_json(gate_report);
  auto fit = optional_path_json(plan.fit_json);
  // Wrapping the path in an optional gives both branches of the conditional a common type with
  // nullopt; a step that does not run becomes null in the summary.
  auto report_dir = optional_path_json(plan.report ? std::optional<fs::path>(plan.report->out_dir) : std::nullopt);
  auto scan =
      optional_path_json(plan.profile_scan ? std::optional<fs::path>(plan.profile_scan->scan_json) : std::nullopt);
  auto workspace = path_json(plan.workspace_json);
  for (const auto* r : {&report, &fit, &report_dir, &scan, &workspace}) {
    if (!*r) return std::unexpected(r->error());
  }
  Value s = Value::object();
  // The key is left out altogether when nothing is blinded, unlike the outputs below, which stay
  // present as null.
  if (const auto blinded = blinded_outputs(spec, plan)) {
    s["blinding"] = Value::object({{"outputs_with_blinded_data", core::json::string_array(blinded->outputs_with_blinded_data)},
                                   {"regions", core::json::string_array(blinded->regions)}});
  }
  s["gates"] = Value::object({{"baseline_compare_report", *report}});
  s["outputs"] = Value::object({{"fit_json", *fit}, {"report_out_dir", *report_dir}, {"scan_json", *scan}});
  s["schema_version"] = spec.schema_version;
  s["threads"] = plan.threads;
  s["workspace_json"] = *workspace;
  return s;
}

// Conversion stops at the first step that fails, with its zero-based index in the message. No
// steps at all still gives enabled true and an empty array.
Result<Value> preprocess_config(std::span<const core::yaml::Value> steps) {
  Value array = Value::array();
  for (std::size_t i = 0; i < steps.size(); ++i) {
    auto step = core::yaml::yaml_to_value(steps[i]);
    if (!step) {
      return fail("execution.preprocessing.steps[" + std::to_string(i) +
                  "] has no JSON form: " + step.error().payload_text());
    }
    array.push_back(std::move(*step));
  }
  return Value::object({{"enabled", true}, {"steps", std::move(array)}});
}

}  // namespace qx::pipeline
