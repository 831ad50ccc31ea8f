// The run bundle of an analysis specification; see run_bundle.hpp.
#include <algorithm>
#include <array>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/documents/repro_bundle.hpp"
#include "cli/support/run_bundle/files.hpp"
#include "cli/support/run_bundle/run_bundle.hpp"
#include "cli/support/utilities.hpp"
#include "cli/version.hpp"
#include "pipeline/documents.hpp"
#include "pipeline/paths.hpp"

namespace qx::cli::support {

namespace fs = std::filesystem;
using core::json::Value;
using pipeline::display;
using pipeline::is_existing_file;
using pipeline::path_json;

namespace {

// The report files that are recorded when present, by role.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kReportOutputs = {{
    {"report_fit_json", "fit.json"},
    {"report_distributions_json", "distributions.json"},
    {"report_yields_json", "yields.json"},
    {"report_pulls_json", "pulls.json"},
    {"report_corr_json", "corr.json"},
    {"report_uncertainty_json", "uncertainty.json"},
    {"report_pdf", "report.pdf"},
}};

// Copies one file into the bundle and records it.
CmdResult<void> copy_and_record(std::vector<documents::RunBundleFileEntry>& list, std::string role,
                                const fs::path& source, const fs::path& root, const fs::path& copy,
                                BundleDigests& digests) {
  // The copy has to come first, since add_bundle_file records only a file that already exists in
  // the bundle.
  if (auto ok = copy_file_creating_parent(source, copy, digests); !ok) return ok;
  return add_bundle_file(list, std::move(role), source, root, copy, digests);
}

// `created` and `config_sha` are passed in rather than taken again, so that meta.json agrees with
// provenance.json. A plan whose outline cannot be made fails the bundle.
CmdResult<Value> spec_meta(const config::AnalysisSpecV0& spec, const pipeline::AnalysisPlan& plan,
                           std::uint64_t created, const std::string& config_sha) {
  auto outline = pipeline::plan_outline(plan);
  if (!outline) return std::unexpected(outline.error());
  Value meta = Value::object();
  meta["args"] = Value::object({{"config_sha256", config_sha}});
  meta["command"] = "run";
  meta["config_type"] = "analysis_spec_v0";
  meta["created_unix_ms"] = created;
  meta["inputs"] = Value::object({{"mode", spec.inputs.mode}});
  meta["plan"] = std::move(*outline);
  meta["provenance"] = "provenance.json";
  meta["schema_version"] = spec.schema_version;
  meta["tool"] = std::string(kProgramName);
  meta["tool_version"] = std::string(kVersion);
  return meta;
}

}  // namespace

// Gathers inputs, notes and outputs into one provenance record while copying under the stage's
// directory, then writes provenance.json, meta.json and manifest.json in that order and commits.
// The manifest must follow the others to list them, and an error before commit() returns with the
// bundle not put in place.
CmdResult<void> write_run_bundle_spec(const fs::path& bundle_dir, const fs::path& spec_path,
                                      const config::AnalysisSpecV0& spec, const pipeline::AnalysisPlan& plan) {
  auto stage = BundleStage::open(bundle_dir);
  if (!stage) return std::unexpected(stage.error());
  const fs::path& root = stage->dir();
  BundleDigests digests;

  auto created = bundle_clock_unix_ms();
  if (!created) return std::unexpected(created.error());
  // An unreadable specification fails here, before anything is copied.
  auto config_sha = file_sha256(spec_path);
  if (!config_sha) return std::unexpected(config_sha.error());
  // Both folders are made even if the plan leaves no output to put in one of them.
  for (const char* dir : {"inputs", "outputs"}) {
    std::error_code ec;
    fs::create_directories(root / dir, ec);
    if (ec) return fail_os(ec);
  }

  documents::RunBundleProvenance provenance;
  provenance.created_unix_ms = *created;
  provenance.config_type = "analysis_spec_v0";
  provenance.config_path = display(spec_path);
  provenance.config_sha256 = *config_sha;
  if (auto ok = copy_and_record(provenance.inputs, "analysis_spec", spec_path, root, root / "inputs" / "analysis.yaml",
                                digests);
      !ok) {
    return ok;
  }

  // Every combination XML of the plan (input and report), once each, in path
  // order, all into the one histfactory tree.
  std::vector<fs::path> xmls;
  // get_if gives null for the other kinds of input, so a plan with neither a HistFactory input nor
  // a report leaves the list empty and the copy loop below does nothing.
  if (const auto* xml = std::get_if<pipeline::HistfactoryXmlInput>(&plan.input)) xmls.push_back(xml->combination_xml);
  if (plan.report) xmls.push_back(plan.report->histfactory_xml);
  std::stable_sort(xmls.begin(), xmls.end());
  // unique drops only equal neighbours, so it relies on the sort above. Paths are compared as
  // written: an input and a report that both name `export/top.xml` give one entry, but
  // `./export/top.xml` would count as another.
  xmls.erase(std::unique(xmls.begin(), xmls.end()), xmls.end());
  const fs::path histfactory_copy = root / "inputs" / "histfactory";
  // An export whose paths are relative to its base folder is copied from
  // there, so that the copy keeps the files they name.
  const auto base_of = [&](const fs::path& xml) -> fs::path {
    const auto* in = std::get_if<pipeline::HistfactoryXmlInput>(&plan.input);
    // The input's base folder is tried first, so it wins when the input and the report share an
    // XML and both name a folder. An empty base folder is passed over, down to the XML's own
    // directory.
    if (in != nullptr && xml == in->combination_xml && !in->base_dir.empty()) return in->base_dir;
    if (plan.report && xml == plan.report->histfactory_xml && !plan.report->histfactory_base_dir.empty()) {
      return plan.report->histfactory_base_dir;
    }
    return export_dir_of(xml);
  };
  // The index is the place in the sorted list, not a count of recorded files: if the first XML has
  // no copy, the second is still `histfactory_xml[1]`.
  for (std::size_t i = 0; i < xmls.size(); ++i) {
    const fs::path export_dir = base_of(xmls[i]);
    if (auto ok = copy_dir_into_bundle(export_dir, histfactory_copy, kExportExtensions, stage->skipped(), digests);
        !ok) {
      return std::unexpected(ok.error());
    }
    // With the base folder `export`, `export/config/top.xml` is expected at
    // `inputs/histfactory/config/top.xml`; with its own directory as the base it would be
    // `inputs/histfactory/top.xml`. A missing copy is skipped here without a note.
    const fs::path expected = histfactory_copy / strip_prefix_or_whole(xmls[i], export_dir);
    if (!is_existing_file(expected)) continue;
    if (auto ok = add_bundle_file(provenance.inputs, "histfactory_xml[" + std::to_string(i) + "]", xmls[i], root,
                                  expected, digests);
        !ok) {
      return ok;
    }
  }

  if (const auto* trex = std::get_if<pipeline::TrexConfigTxtInput>(&plan.input)) {
    if (auto ok = copy_and_record(provenance.inputs, "trex_config_txt", trex->config_path, root,
                                  root / "inputs" / "trex" / "config.txt", digests);
        !ok) {
      return ok;
    }
    provenance.notes.emplace_back(
        "trex_config_txt mode: run bundle v1 currently records only the config text (not referenced ROOT files)");
  }
  if (const fs::path* input = plan.input_workspace()) {
    if (auto ok = copy_and_record(provenance.inputs, "workspace_json_input", *input, root,
                                  root / "inputs" / "workspace.json", digests);
        !ok) {
      return ok;
    }
  }

  // Which outputs saw the data of the channels the report blinds.
  if (const auto blinded = pipeline::blinded_outputs(spec, plan)) {
    // Both lists are joined with a comma and a space. Regions SR and CR with `fit_json` in the
    // second list give "blinded channels SR, CR: fit_json saw their data; the report's artifacts
    // did not".
    std::string regions, seen;
    for (const std::string& name : blinded->regions) regions += (regions.empty() ? "" : ", ") + name;
    for (const std::string& role : blinded->outputs_with_blinded_data) seen += (seen.empty() ? "" : ", ") + role;
    provenance.notes.push_back("blinded channels " + regions + ": " +
                               (seen.empty() ? std::string("no output saw their data") : seen + " saw their data") +
                               "; the report's artifacts did not");
  }

  // Which file the preprocessing module rewrote.
  if (plan.preprocess) {
    // `copy_from` picks the wording: when set, the module worked on a copy of an input workspace;
    // when unset, on the imported one.
    const std::optional<fs::path>& from = plan.preprocess->copy_from;
    provenance.notes.push_back(
        from ? "preprocessing: the input workspace " + display(*from) + " was copied to " +
                   display(plan.workspace_json) +
                   " (outputs/workspace.json), which the preprocessing module rewrote and the later steps read; "
                   "the input workspace was not changed"
             : "preprocessing: the imported workspace " + display(plan.workspace_json) +
                   " (outputs/workspace.json) was rewritten by the preprocessing module before the later steps "
                   "read it");
  }

  // Outputs that exist; the missing ones are skipped without a note.
  std::vector<std::pair<std::string, std::pair<fs::path, fs::path>>> outputs;
  // The workspace counts as an output when the run imports it or preprocessing rewrites a copy of
  // it. Otherwise it is not listed here; an input workspace has already been recorded under
  // `inputs`.
  if (plan.imports() || (plan.preprocess && plan.preprocess->copy_from)) {
    outputs.push_back({"workspace_json", {plan.workspace_json, root / "outputs" / "workspace.json"}});
  }
  if (plan.fit_json) outputs.push_back({"fit_json", {*plan.fit_json, root / "outputs" / "fit.json"}});
  if (plan.profile_scan) {
    outputs.push_back({"scan_json", {plan.profile_scan->scan_json, root / "outputs" / "scan.json"}});
  }
  for (const auto& [role, files] : outputs) {
    // Tested before copying, because copying a missing source would fail the whole bundle.
    if (!is_existing_file(files.first)) continue;
    if (auto ok = copy_and_record(provenance.outputs, role, files.first, root, files.second, digests); !ok) return ok;
  }

  if (plan.report) {
    const fs::path report_copy = root / "outputs" / "report";
    // Copies the report's files by extension, whether or not they have a role; those without one
    // appear in the manifest but not in the provenance.
    if (auto ok = copy_dir_into_bundle(plan.report->out_dir, report_copy, kOutputExtensions, stage->skipped(), digests);
        !ok) {
      return std::unexpected(ok.error());
    }
    for (const auto& [role, name] : kReportOutputs) {
      const fs::path source = plan.report->out_dir / name;
      const fs::path copy = report_copy / name;
      // add_bundle_file treats a missing copy as an error, so an absent report file has to be
      // passed over here.
      if (!is_existing_file(source) || !is_existing_file(copy)) continue;
      if (auto ok = add_bundle_file(provenance.outputs, std::string(role), source, root, copy, digests); !ok) {
        return ok;
      }
    }
  }

  const std::string text = provenance.to_json_pretty();
  // Written once the last entry and note are in; anything added to the record after this point
  // would not reach the file.
  if (auto ok = write_owned_bytes_to_owned_path(root / "provenance.json",
                                                std::vector<std::uint8_t>(text.begin(), text.end()));
      !ok) {
    return ok;
  }
  auto meta = spec_meta(spec, plan, *created, *config_sha);
  if (!meta) return std::unexpected(meta.error());
  if (auto ok = write_bundle_meta_json(root, *meta); !ok) return ok;
  // The last write before the commit: a file added after it would be missing from the manifest.
  if (auto ok = write_bundle_manifest_json(root, digests); !ok) return ok;
  return stage->commit();
}

}  // namespace qx::cli::support
