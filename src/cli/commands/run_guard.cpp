// The check before the first step of `run`: no file a step writes may be one
// the run reads. A fit result written over the configuration, or a workspace
// written over combination.xml or the ROOT file of its histograms, would
// destroy the very inputs a rerun needs.
#include <string>
#include <vector>

#include "cli/commands/report.hpp"
#include "cli/commands/run_steps.hpp"
#include "cli/support/destinations.hpp"
#include "translate/histfactory/xml_documents.hpp"

namespace qx::cli::commands::run_steps {

namespace fs = std::filesystem;

namespace {

struct StepOutput {
  std::string what;
  fs::path path;
};

std::string quoted_run_path(const fs::path& p) { return "'" + p.string() + "'"; }

// The export's documents and the ROOT files they name, as far as they can be
// read now (a document that cannot be read fails the import step later, in
// its own words). A relative ROOT file name is taken against the export's
// base folder (`base_dir`, else the combination's directory) and as written,
// as the import looks for it.
void add_export_files(std::vector<support::ReadFile>& out, const fs::path& combination_xml,
                      const fs::path& base_dir = {}) {
  out.push_back({"the HistFactory export", combination_xml});
  auto combination = translate::histfactory::parse_combination_xml(combination_xml);
  if (!combination) return;
  const fs::path base = base_dir.empty() ? combination_xml.parent_path() : base_dir;
  const auto add_root_file = [&](const std::optional<std::string>& name) {
    if (!name || name->empty()) return;
    out.push_back({"the HistFactory export", base / *name});
    out.push_back({"the HistFactory export", fs::path(*name)});
  };
  for (const fs::path& input : combination->inputs) {
    const fs::path channel_path = input.is_absolute() ? input : base / input;
    out.push_back({"the HistFactory export", channel_path});
    auto channel = translate::histfactory::parse_channel_xml(channel_path);
    if (!channel) continue;
    add_root_file(channel->input_file);
    add_root_file(channel->data.input_file);
    for (const auto& sample : channel->samples) add_root_file(sample.input_file);
  }
}

HandlerResult refuse_overlap(const std::vector<StepOutput>& outputs, const std::vector<support::ReadFile>& inputs) {
  // A directory where a step writes its file fails that step only after
  // the steps before it have run.
  for (const StepOutput& out : outputs) {
    support::WrittenFile file{"the " + out.what + " " + quoted_run_path(out.path), out.path, {}};
    if (auto ok = support::check_file_place(file); !ok) {
      return ok;
    }
  }
  for (const StepOutput& out : outputs) {
    for (const support::ReadFile& in : inputs) {
      if (support::same_file(out.path, in.path)) {
        return support::cmd_fail("the " + out.what + " " + quoted_run_path(out.path) + " is " + in.option + " " +
                                 quoted_run_path(in.path) + " that the run reads; writing there would replace it");
      }
    }
  }
  // Two steps writing one file: the later would replace what the earlier
  // wrote (a scan written over the fit result).
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    for (std::size_t j = i + 1; j < outputs.size(); ++j) {
      if (support::same_file(outputs[i].path, outputs[j].path)) {
        return support::cmd_fail("the " + outputs[i].what + " " + quoted_run_path(outputs[i].path) + " and the " +
                                 outputs[j].what + " " + quoted_run_path(outputs[j].path) +
                                 " are the same file; the run would write one over the other");
      }
    }
  }
  return {};
}

// The files the report step writes, by the report's own list: with its
// blinding, the fit.json of its own fit, which it makes wherever the fit
// step's result saw a blinded channel.
void add_report_files(std::vector<StepOutput>& out, const config::AnalysisSpecV0& spec,
                      const pipeline::AnalysisPlan& plan) {
  for (const support::WrittenFile& f : report_written_files(spec_report_inputs(spec, plan, true))) {
    const std::string name = f.path.filename().string();
    out.push_back({"report's " + name +
                       (name == "fit.json" && plan.fit_json ? " (its own fit without the blinded channels)" : ""),
                   f.path});
  }
  if (plan.report->pdf && plan.report->render_enabled) out.push_back({"report PDF", *plan.report->pdf});
}

}  // namespace

HandlerResult check_spec_outputs(const fs::path& config_path, const config::AnalysisSpecV0& spec,
                                 const pipeline::AnalysisPlan& plan) {
  std::vector<support::ReadFile> inputs = {{"the configuration", config_path}};
  if (const auto* xml = std::get_if<pipeline::HistfactoryXmlInput>(&plan.input)) {
    add_export_files(inputs, xml->combination_xml, xml->base_dir);
  } else if (const auto* txt = std::get_if<pipeline::TrexConfigTxtInput>(&plan.input)) {
    inputs.push_back({"the TRExFitter configuration", txt->config_path});
  } else if (const fs::path* workspace = plan.input_workspace()) {
    inputs.push_back({"the input workspace", *workspace});
  }
  if (plan.report) add_export_files(inputs, plan.report->histfactory_xml, plan.report->histfactory_base_dir);

  std::vector<StepOutput> outputs;
  if (plan.imports()) outputs.push_back({"workspace", plan.workspace_json});
  if (plan.preprocess) {
    if (plan.preprocess->copy_from) outputs.push_back({"preprocessed workspace", plan.workspace_json});
    outputs.push_back({"preprocessing configuration", plan.preprocess->config_json});
    if (plan.preprocess->provenance_json) outputs.push_back({"preprocessing provenance", *plan.preprocess->provenance_json});
  }
  if (plan.fit_json) outputs.push_back({"fit result", *plan.fit_json});
  if (plan.profile_scan) outputs.push_back({"scan result", plan.profile_scan->scan_json});
  if (plan.report) add_report_files(outputs, spec, plan);
  return refuse_overlap(outputs, inputs);
}

HandlerResult check_legacy_outputs(const fs::path& config_path, const config::RunConfig& config,
                                   const pipeline::LegacyLayout& layout) {
  std::vector<support::ReadFile> inputs = {{"the configuration", config_path}};
  add_export_files(inputs, config.histfactory_xml);
  return refuse_overlap({{"workspace", layout.workspace_json}}, inputs);
}

}  // namespace qx::cli::commands::run_steps
