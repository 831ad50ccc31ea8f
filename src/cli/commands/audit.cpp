// `audit`: a structural report of a workspace file (pyhf or simplified
// likelihood), as text or JSON. A pyhf workspace is also built into a model,
// for its checks only: what `fit` refuses, `audit` refuses alike.
#include <algorithm>

#include "cli/commands/binned.hpp"
#include "cli/support/model_loader.hpp"
#include "cli/support/output.hpp"
#include "core/files.hpp"
#include "core/json/writer.hpp"
#include "core/number_text.hpp"
#include "core/terminal_text.hpp"
#include "translate/pyhf/audit.hpp"
#include "translate/simplified/audit.hpp"

namespace qx::cli::commands {

namespace {

using support::cmd_fail;
using translate::pyhf::PyhfWorkspaceAudit;
using translate::simplified::SimplifiedLikelihoodAudit;

// Names and texts from the document, made safe for a terminal: the text
// form is meant to be read there.
std::string shown(std::string_view text) { return core::escape_control_characters(text); }

// Builds the whole report as one string and prints nothing itself. The input path and every string
// taken from the audit pass through shown(); a new text field must do the same, or control
// characters in a document would reach the terminal.
std::string render_pyhf_text(const PyhfWorkspaceAudit& a, const std::string& input) {
  std::string out = "Workspace: " + shown(input) + "\n";
  out += "  Channels: " + std::to_string(a.channel_count) + ", Bins: " + std::to_string(a.total_bins) +
         ", Samples: " + std::to_string(a.total_samples) + ", Modifiers: " + std::to_string(a.total_modifiers) + "\n";
  out += "  Parameters (est): " + std::to_string(a.parameter_count_estimate) + "\n";
  out += "\nMeasurements:\n";
  for (const auto& m : a.measurements) {
    out += "  - " + shown(m.name) + " (POI: " + shown(m.poi) + ", " + std::to_string(m.n_fixed_params) +
           " fixed params)\n";
  }
  out += "\nModifier types:\n";
  // Copied into a vector so the entries can be reordered by count while the audit, which is const
  // here, stays as it is.
  std::vector<std::pair<std::string, std::uint64_t>> types(a.modifier_types_used.begin(), a.modifier_types_used.end());
  // Puts the most used types first. The sort is stable, so types with equal counts keep the order
  // of the audit: counts 2, 5, 2 come out as 5, then the first 2, then the second.
  std::stable_sort(types.begin(), types.end(), [](const auto& x, const auto& y) { return x.second > y.second; });
  for (const auto& [type, count] : types) {
    // A plus marks a type the pyhf translation supports and an exclamation mark one it does not;
    // the latter are still listed with their counts.
    const char* marker = translate::pyhf::is_supported_modifier_type(type) ? "+" : "!";
    out += std::string("  ") + marker + " " + shown(type) + " (x" + std::to_string(count) + ")\n";
  }
  // The heading is left out together with its list when there is nothing to warn about.
  if (!a.unsupported_features.empty()) {
    out += "\nWarnings:\n";
    for (const auto& w : a.unsupported_features) out += "  - " + shown(w) + "\n";
  }
  return out;
}

// Strings go to the writer without shown(), so the JSON carries the names as the audit holds them.
// The input path is not part of this form, which is why the function does not take it.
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
  // Written in the audit's own order, not by falling count as in the text form.
  for (const auto& [type, count] : a.modifier_types_used) w.key(type).value_u64(count);
  w.end_object();
  // Written even when the list is empty, unlike the warnings section of the text form, so a
  // consumer can rely on the key.
  w.key("unsupported_features").value_strings(a.unsupported_features);
  w.key("channel_count").value_u64(a.channel_count);
  w.key("total_bins").value_u64(a.total_bins);
  w.key("total_samples").value_u64(a.total_samples);
  w.key("total_modifiers").value_u64(a.total_modifiers);
  w.key("parameter_count_estimate").value_u64(a.parameter_count_estimate);
  w.end_object();
  return w.take();
}

// The text form of a simplified-likelihood audit.
std::string render_simplified_text(const SimplifiedLikelihoodAudit& a, const std::string& input) {
  using core::format_fixed;
  auto yes_no = [](bool b) { return b ? "yes" : "no"; };
  std::string out = "Simplified likelihood: " + shown(input) + "\n";
  out += "  Experiment: " + shown(a.experiment) + "\n";
  out += "  Analysis: " + shown(a.analysis_id) + "\n";
  out += "  Source format: " + shown(a.source_format) + "\n";
  out += "  POI: " + shown(a.poi_name) + "\n";
  out += "  Channels: " + std::to_string(a.channel_count) + ", Bins: " + std::to_string(a.total_bins) +
         ", Reduced nuisances: " + std::to_string(a.reduced_nuisance_count) +
         ", Parameters (est): " + std::to_string(a.parameter_count_estimate) + "\n";
  std::string names;
  // The separator is added only once something has been collected, so channels SR and CR give "SR,
  // CR" with no leading comma.
  for (const auto& n : a.channel_names) names += (names.empty() ? "" : ", ") + shown(n);
  out += "  Channel names: " + names + "\n";
  out += "  Uncertainty model: " + shown(a.uncertainty_model_kind) + "\n";
  out += std::string("  Signal: ") + yes_no(a.has_signal) + "\n";
  // Yields are rounded to six decimals here. A missing signal total prints n/a, which keeps it
  // distinct from a total of zero, printed as 0.000000.
  out += "  Yields: observed=" + format_fixed(a.total_observed_yield, 6) +
         ", background=" + format_fixed(a.total_background_yield, 6) +
         ", signal=" + (a.total_signal_yield ? format_fixed(*a.total_signal_yield, 6) : std::string("n/a")) + "\n";
  // These two flags are separate fields of the audit; the sections below depend on the diagnostics
  // objects themselves and not on the flags.
  out += std::string("  Input diagnostics: factorization=") + yes_no(a.input_has_factorization_diagnostics) +
         ", fidelity=" + yes_no(a.input_has_fidelity_diagnostics) + "\n";
  if (const auto& f = a.diagnostics.factorization) {
    out += "\nFactorization:\n";
    out += "  Method: " + shown(f->method) + "\n";
    out += "  Rank: " + std::to_string(f->original_rank) + " -> " + std::to_string(f->retained_rank) + "\n";
    // Twelve decimals, against six for the yields, keep small values visible: 0.000000123456
    // prints in full here but would read 0.000000 with six.
    out += "  Explained variance: " + format_fixed(f->explained_variance_fraction, 12) + "\n";
    out += "  Residual (Frobenius): " + format_fixed(f->frobenius_residual, 12) + "\n";
    out += "  Clipped negative eigenvalues: " + std::to_string(f->clipped_negative_eigenvalues) + "\n";
    out +=
        "  Max clipped eigenvalue magnitude: " + format_fixed(f->max_clipped_negative_eigenvalue_magnitude, 12) + "\n";
  }
  if (const auto& f = a.diagnostics.fidelity) {
    out += "\nFidelity:\n";
    // Prints a line only if the value is set. The test is on the optional and not on the number,
    // so a count of 0 still appears.
    auto count = [&](const char* label, const std::optional<std::uint64_t>& v) {
      if (v) out += std::string("  ") + label + ": " + std::to_string(*v) + "\n";
    };
    // The same rule for real numbers, at the twelve decimals used in the factorization section.
    auto value = [&](const char* label, const std::optional<double>& v) {
      if (v) out += std::string("  ") + label + ": " + format_fixed(*v, 12) + "\n";
    };
    count("Full nuisances", f->nuisance_count_full);
    count("Reduced nuisances", f->nuisance_count_reduced);
    count("Fidelity bins", f->bins_count);
    value("Relative background covariance residual", f->relative_background_cov_residual);
    value("Max abs expected delta at nominal", f->max_abs_expected_delta_at_nominal);
    value("Max abs expected delta random draws", f->max_abs_expected_delta_random_draws);
    value("qmu delta smoke", f->qmu_delta_smoke);
    value("Upper-limit ratio smoke", f->upper_limit_ratio_smoke);
    value("Max abs yield delta", f->max_abs_yield_delta);
    value("Max rel yield delta", f->max_rel_yield_delta);
  }
  return out;
}

// The JSON form: the audit's fields in declaration order.
std::string render_simplified_json(const SimplifiedLikelihoodAudit& a) {
  core::json::PrettyWriter w;
  w.begin_object();
  w.key("schema_version").value_string(a.schema_version);
  // The two schema versions appear in this form only; the text report leaves them out.
  w.key("input_schema_version").value_string(a.input_schema_version);
  w.key("experiment").value_string(a.experiment);
  w.key("analysis_id").value_string(a.analysis_id);
  w.key("source_format").value_string(a.source_format);
  w.key("poi_name").value_string(a.poi_name);
  w.key("channel_names").value_strings(a.channel_names);
  w.key("channel_count").value_u64(a.channel_count);
  w.key("total_bins").value_u64(a.total_bins);
  w.key("has_signal").value_bool(a.has_signal);
  w.key("uncertainty_model_kind").value_string(a.uncertainty_model_kind);
  w.key("reduced_nuisance_count").value_u64(a.reduced_nuisance_count);
  w.key("parameter_count_estimate").value_u64(a.parameter_count_estimate);
  // The doubles are handed over unrounded, so this form does not have the six and twelve decimal
  // limits of the text report.
  w.key("total_observed_yield").value_f64(a.total_observed_yield);
  w.key("total_background_yield").value_f64(a.total_background_yield);
  w.key("total_signal_yield").value_optional_f64(a.total_signal_yield);
  w.key("input_has_factorization_diagnostics").value_bool(a.input_has_factorization_diagnostics);
  w.key("input_has_fidelity_diagnostics").value_bool(a.input_has_fidelity_diagnostics);
  w.key("diagnostics").begin_object();
  // The key is written before the test, so each branch must write exactly one value after it: an
  // object when the diagnostics exist, null otherwise. The fidelity key below works the same way.
  w.key("factorization");
  if (const auto& f = a.diagnostics.factorization) {
    w.begin_object();
    w.key("method").value_string(f->method);
    w.key("original_rank").value_u64(f->original_rank);
    w.key("retained_rank").value_u64(f->retained_rank);
    w.key("explained_variance_fraction").value_f64(f->explained_variance_fraction);
    w.key("frobenius_residual").value_f64(f->frobenius_residual);
    w.key("clipped_negative_eigenvalues").value_u64(f->clipped_negative_eigenvalues);
    w.key("max_clipped_negative_eigenvalue_magnitude").value_f64(f->max_clipped_negative_eigenvalue_magnitude);
    // The four trace values from here on are not shown in the text form.
    w.key("input_trace").value_f64(f->input_trace);
    w.key("retained_trace").value_f64(f->retained_trace);
    w.key("stat_covariance_trace").value_optional_f64(f->stat_covariance_trace);
    w.key("shared_systematic_trace").value_optional_f64(f->shared_systematic_trace);
    w.end_object();
  } else {
    w.value_null();
  }
  w.key("fidelity");
  if (const auto& f = a.diagnostics.fidelity) {
    w.begin_object();
    // Unlike the text form, which drops the lines of unset values, each key is written here
    // whether or not its optional holds a value.
    w.key("nuisance_count_full").value_optional_u64(f->nuisance_count_full);
    w.key("nuisance_count_reduced").value_optional_u64(f->nuisance_count_reduced);
    w.key("bins_count").value_optional_u64(f->bins_count);
    w.key("relative_background_cov_residual").value_optional_f64(f->relative_background_cov_residual);
    w.key("max_abs_expected_delta_at_nominal").value_optional_f64(f->max_abs_expected_delta_at_nominal);
    w.key("max_abs_expected_delta_random_draws").value_optional_f64(f->max_abs_expected_delta_random_draws);
    w.key("qmu_delta_smoke").value_optional_f64(f->qmu_delta_smoke);
    w.key("upper_limit_ratio_smoke").value_optional_f64(f->upper_limit_ratio_smoke);
    w.key("max_abs_yield_delta").value_optional_f64(f->max_abs_yield_delta);
    w.key("max_rel_yield_delta").value_optional_f64(f->max_rel_yield_delta);
    w.end_object();
  } else {
    w.value_null();
  }
  // Closes diagnostics, and the next call closes the root object; both must come before take()
  // hands over the text.
  w.end_object();
  w.end_object();
  return w.take();
}

}  // namespace

// Reads the file, audits it, runs the model check for pyhf input, renders the report and writes
// it, in that order. Each step returns early on failure, so nothing is sent to the output before
// all the checks have passed.
HandlerResult cmd_audit(const args::Audit& options) {
  auto text = core::read_file_text(options.input);
  if (!text) return cmd_fail(text.error());
  auto audit = translate::simplified::audit_workspace_json(*text);
  if (!audit) {
    const core::CoreError& e = audit.error();
    // Both the error kind and the letters HS3 in its payload must match. The second test depends
    // on the wording of the audit's error: if that text no longer held HS3, the input would fall
    // through to the general message below.
    if (e.kind() == core::CoreError::Kind::NotImplemented && e.payload_text().find("HS3") != std::string::npos) {
      return cmd_fail(
          "`audit` requires pyhf or simplified-likelihood JSON input; HS3 is not supported for this command");
    }
    // Other audit errors keep their own text and are passed on together with the input path, so
    // the user can tell which file was meant.
    return std::unexpected(support::naming_input(core::ErrorChain(e.to_string()), options.input));
  }
  // The inspection runs the checks a fit runs: a workspace that `fit`
  // refuses is refused here with the same message.
  if (audit->pyhf() != nullptr) {
    // The check's own result is returned as it stands, not wrapped by cmd_fail(), which keeps its
    // message unchanged. Simplified likelihoods do not go through this step.
    if (auto ok = support::check_model_text(*text, options.input); !ok) return ok;
  }
  // Only the exact value "json" selects JSON; any other format value falls back to text.
  const bool json = options.format == "json";
  const std::string input = options.input.string();
  std::string rendered;
  // The audit holds one of two forms. The else branch dereferences pyhf() without a test, so it
  // relies on that pointer being set whenever simplified() is null; a third form would need its
  // own branch.
  if (const auto* simplified = audit->simplified()) {
    rendered = json ? render_simplified_json(*simplified) : render_simplified_text(*simplified, input);
  } else {
    rendered = json ? render_pyhf_json(*audit->pyhf()) : render_pyhf_text(*audit->pyhf(), input);
  }
  // The report is complete before this single write, so a failure while building it cannot leave
  // half a report behind.
  if (auto ok = support::write_text_output(options.output, rendered); !ok) return cmd_fail(ok.error());
  return {};
}

}  // namespace qx::cli::commands
