// Handlers of validation-report and the m15 group: each loads its inputs
// through the regulatory library's builders, and writes the document as
// JSON or Markdown; validation-report then hands its file to the renderer.
#include "cli/commands/regulatory.hpp"

#include <chrono>
#include <string>
#include <system_error>
#include <tuple>

#include "cli/commands/python_renderer.hpp"
#include "cli/support/child_process.hpp"
#include "cli/support/errors.hpp"
#include "cli/support/input_documents.hpp"
#include "cli/support/json_file.hpp"
#include "cli/support/model_loader.hpp"
#include "cli/support/output.hpp"
#include "cli/support/python_tools.hpp"
#include "cli/version.hpp"
#include "core/files.hpp"
#include "core/json/deterministic.hpp"
#include "core/json/value_reader.hpp"
#include "core/sha256.hpp"
#include "core/text_utf8.hpp"
#include "regulatory/builders.hpp"
#include "regulatory/checks.hpp"
#include "regulatory/markdown.hpp"
#include "regulatory/rfc3339.hpp"
#include "regulatory/tide4_slips.hpp"
#include "regulatory/tide4_summary.hpp"
#include "regulatory/validation_report.hpp"
#include "translate/load/binned_model.hpp"

namespace qx::cli::commands {

namespace {

namespace reg = regulatory;
using support::cmd_fail;

// The JSON value, normalised on request, to the output file or standard output.
HandlerResult write_json(const std::optional<std::filesystem::path>& output, core::json::Value value, bool normalise) {
  if (normalise) core::json::make_json_deterministic(value);
  if (auto ok = support::write_json_output(output, value); !ok) return cmd_fail(ok.error());
  return {};
}

HandlerResult write_markdown(const std::optional<std::filesystem::path>& output, const std::string& text) {
  if (auto ok = support::write_text_output(output, text); !ok) return cmd_fail(ok.error());
  return {};
}

// A child's standard output as the documents record it: UTF-8 text trimmed of
// white space, none when it could not run, is not UTF-8 or is empty.
std::optional<std::string> child_text(const std::vector<std::string>& argv) {
  const auto out = support::run_child(argv);
  if (!out || !core::is_well_formed_utf8(out->stdout_text)) return std::nullopt;
  const std::string_view text = reg::trim_white_space(out->stdout_text);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// The first fault of text that is not UTF-8: "invalid utf-8 sequence of N
// bytes from index I" (N the bytes of the broken sequence), or "incomplete
// utf-8 byte sequence from index I" when the text ends inside a sequence.
std::optional<std::string> utf8_error(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char b = byte(i);
    if (b < 0x80) {
      ++i;
      continue;
    }
    // Width and the allowed range of the second byte, by the lead byte.
    std::size_t width = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      width = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      width = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      width = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    }
    const std::string at = " from index " + std::to_string(i);
    if (width == 0) return "invalid utf-8 sequence of 1 bytes" + at;
    for (std::size_t k = 1; k < width; ++k) {
      if (i + k >= s.size()) return "incomplete utf-8 byte sequence" + at;
      const unsigned char c = byte(i + k);
      const bool ok = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
      if (!ok) return "invalid utf-8 sequence of " + std::to_string(k) + " bytes" + at;
    }
    i += width;
  }
  return std::nullopt;
}

HandlerResult regulatory_run_renderer(const args::ValidationReport& o) {
  const std::string python = support::python_executable(o.python);
  return run_python_renderer(
      python, {"-m", "tarvelin.validation_report", "render", "--input", o.out.string(), "--pdf", o.pdf->string()},
      "validation-report", *o.pdf);
}

// The model of the analysed workspace: an HS3 document with NormSys code1 /
// HistoSys code0, a pyhf workspace (or a text of no recognised format) with
// the codes of --interp-defaults; simplified likelihoods are refused.
translate::BinnedModelSettings validation_model_settings(bool interp_root) {
  translate::BinnedModelSettings settings;
  std::tie(settings.normsys, settings.histosys) = translate::pyhf_interp_codes(interp_root);
  settings.simplified_refusal = "simplified-likelihood JSON is not supported by validation-report model loading yet";
  return settings;
}

}  // namespace

HandlerResult cmd_validation_report(const args::ValidationReport& o, bool interp_root) {
  auto tide4 = core::read_file_bytes(o.tide4);
  if (!tide4) return cmd_fail(tide4.error());
  auto master = core::json::parse_value_bytes(*tide4);
  if (!master) return std::unexpected(support::naming_document(master.error(), "Tide4 report", o.tide4));
  if (auto slip = reg::tide4_slip(*master)) return cmd_fail("--tide4 '" + o.tide4.string() + "': " + *slip);
  if (!reg::has_tide4_suites(*master)) {
    return cmd_fail("--tide4 '" + o.tide4.string() +
                    "' holds no suite results: expected a JSON object with at least one member other than \"meta\" "
                    "whose value is an object with a text \"status\"");
  }

  auto workspace = core::read_file_bytes(o.workspace);
  if (!workspace) return cmd_fail(workspace.error());
  const std::string_view text(reinterpret_cast<const char*>(workspace->data()), workspace->size());
  if (auto bad = utf8_error(text)) return std::unexpected(support::naming_input(core::ErrorChain(*bad), o.workspace));
  auto model = translate::load_binned_model(text, validation_model_settings(interp_root));
  if (!model) return std::unexpected(support::naming_input(std::move(model.error()), o.workspace));

  reg::ValidationReportInputs in;
  in.master_report = &*master;
  in.master_report_sha256 = core::sha256_hex(*tide4);
  in.workspace_bytes = workspace->size();
  in.workspace_sha256 = core::sha256_hex(*workspace);
  in.model = &*model;
  in.deterministic = o.deterministic;
  in.interp_root = interp_root;
  if (!o.deterministic) in.generated_at = reg::format_rfc3339_offset(std::chrono::system_clock::now());
  in.git_commit = child_text({"git", "rev-parse", "HEAD"});
  // The compiler that built this program, known when it was built; not
  // recorded in deterministic reports.
  if (!o.deterministic) in.compiler_version = reg::build_compiler_version();
  in.tool_version = kVersion;

  if (auto ok = support::write_json_pretty_file(o.out, reg::build_validation_report(in)); !ok) {
    return cmd_fail(ok.error());
  }
  if (!o.pdf) return {};
  return regulatory_run_renderer(o);
}

HandlerResult cmd_m15_assessment_table(const args::M15AssessmentTable& o) {
  auto table = reg::build_assessment_table(o.config, o.validation_report, o.pharma_validation, o.deterministic);
  if (!table) return std::unexpected(table.error());
  if (o.format == ArtifactFormat::Markdown)
    return write_markdown(o.output, reg::render_assessment_table_markdown(*table));
  return write_json(o.output, table->to_json_value(), table->deterministic);
}

HandlerResult cmd_m15_map(const args::M15Map& o) {
  auto plan = reg::build_m15_map(o.config, o.assessment_table, o.deterministic);
  if (!plan) return std::unexpected(plan.error());
  if (o.format == ArtifactFormat::Markdown) return write_markdown(o.output, reg::render_map_markdown(*plan));
  // Only the option normalises: a configuration asking for determinism
  // drops the time stamp alone.
  return write_json(o.output, plan->to_json_value(), o.deterministic);
}

HandlerResult cmd_m15_mar(const args::M15Mar& o) {
  auto report =
      reg::build_m15_mar(o.map, o.assessment_table, o.validation_report, o.pharma_validation, o.deterministic);
  if (!report) return std::unexpected(report.error());
  if (o.format == ArtifactFormat::Markdown) return write_markdown(o.output, reg::render_mar_markdown(*report));
  return write_json(o.output, report->to_json_value(), o.deterministic);
}

HandlerResult cmd_m15_profile_diff(const args::M15ProfileDiff& o) {
  auto report = reg::build_m15_profile_diff(o.config, o.deterministic);
  if (!report) return std::unexpected(report.error());
  if (o.format == ArtifactFormat::Markdown) return write_markdown(o.output, reg::render_profile_diff_markdown(*report));
  return write_json(o.output, report->to_json_value(), report->deterministic);
}

HandlerResult cmd_m15_bundle(const args::M15Bundle& o) {
  auto manifest = reg::build_m15_bundle(
      {o.config, o.assessment_table, o.map, o.mar, o.validation_report, o.pharma_validation}, o.deterministic);
  if (!manifest) return std::unexpected(manifest.error());
  return write_json(o.output, manifest->to_json_value(), manifest->deterministic);
}

}  // namespace qx::cli::commands
