// `simplify workspace`: a simplified likelihood derived from a pyhf
// workspace, its fit result and a derive configuration, with its fidelity
// to the source measured, written with an optional export report. Nothing is
// written until the document and the report are built and validated; the
// report goes first, the document last.
#include "cli/commands/simplify.hpp"

#include "cli/documents/fit_alignment.hpp"
#include "cli/documents/fit_result.hpp"
#include "cli/support/input_documents.hpp"
#include "cli/support/model_loader.hpp"
#include "cli/support/output.hpp"
#include "config/simplified_derive.hpp"
#include "core/error_chain.hpp"
#include "core/files.hpp"
#include "core/text_utf8.hpp"
#include "fidelity/fidelity_smoke.hpp"
#include "translate/simplified/derive.hpp"
#include "translate/simplified/derive_config.hpp"
#include "translate/simplified/export_report.hpp"
#include "translate/simplified/validate.hpp"

namespace qx::cli::commands {

namespace {

namespace sl = translate::simplified;
using support::cmd_fail;

// Used when the fit document carries no schema_version of its own.
constexpr const char* kDefaultFitSchema = "tarvelin_fit_result_v0";

// The fit covariance (n x n over the document's parameters) picked at the
// aligned positions: p x p over the model's parameters, row by row.
std::vector<double> aligned_covariance(const std::vector<double>& covariance, std::size_t n,
                                       const std::vector<std::size_t>& positions) {
  // Row i, column j of the source sits at i * n + j. With n = 3 and positions {2, 0} the entries
  // picked are 8, 6, 2 and 0, which reorders rows and columns together. Every position must be
  // below n and the source must hold n * n entries; the caller checks that length first.
  std::vector<double> out;
  out.reserve(positions.size() * positions.size());
  for (const std::size_t i : positions) {
    for (const std::size_t j : positions) out.push_back(covariance[i * n + j]);
  }
  return out;
}

}  // namespace

HandlerResult cmd_simplify_workspace(const args::SimplifyWorkspace& options, bool interp_root) {
  auto config = config::read_simplified_derive_config(options.derive_config);
  // Errors other than a failed read get the document's role and path added; a read failure is
  // passed on below with its own text.
  if (!config && config.error().kind() != config::ConfigError::Kind::Io) {
    return std::unexpected(
        support::naming_document(core::ErrorChain(config.error().to_string()), "derive config", options.derive_config));
  }
  if (!config) return cmd_fail(config.error().to_string());
  if (auto ok = sl::validate_derive_config(*config); !ok) return cmd_fail(ok.error());
  if (config->source_workspace.format != "pyhf") {
    return cmd_fail("simplify workspace currently supports source_workspace.format = 'pyhf' only");
  }

  auto loaded = support::load_pyhf_model(options.input, interp_root);
  if (!loaded) return std::unexpected(loaded.error());
  // These are references into `loaded`, which has to outlive every use of the workspace and the
  // model below.
  const auto& [workspace, model] = *loaded;

  auto bytes = core::read_file_bytes(options.fit);
  if (!bytes) return cmd_fail(bytes.error());
  auto fit = documents::FitResultJson::from_json(*bytes);
  if (!fit) return std::unexpected(support::naming_document(fit.error(), "fit result", options.fit));
  // One index into the fit's arrays for each model parameter, in the model's order, so the fit may
  // list its parameters in another order.
  auto positions = documents::align_fit_result_to_model(model.parameters(), *fit);
  if (!positions) return std::unexpected(positions.error());
  // Picking by position would silently leave out a fit parameter that the model does not have, so
  // such a fit is refused instead.
  if (auto ok = documents::require_no_extra_parameters(model.parameters(), *fit); !ok) {
    return std::unexpected(ok.error());
  }
  if (!fit->covariance) {
    return cmd_fail("fit result missing `covariance` (required for simplified-likelihood derive/export)");
  }
  // The count of the fit document, not of the model: it is the row length of the stored
  // covariance.
  const std::size_t n = fit->parameter_names.size();
  // Three parameters need nine entries. Without this check, the index i * n + j in
  // aligned_covariance could run past the end.
  if (fit->covariance->size() != n * n) {
    return cmd_fail("fit result covariance length mismatch: got " + std::to_string(fit->covariance->size()) +
                    " expected " + std::to_string(n * n));
  }

  sl::AlignedFitResult aligned;
  aligned.schema_version = fit->schema_version.value_or(kDefaultFitSchema);
  aligned.bestfit.reserve(positions->size());
  // The best fit and the covariance are picked with the same positions, so entry k of one and row
  // k of the other belong to the same model parameter.
  for (const std::size_t i : *positions) aligned.bestfit.push_back(fit->bestfit[i]);
  aligned.covariance = aligned_covariance(*fit->covariance, n, *positions);
  const sl::SimplifiedMetadataOptions metadata{options.experiment, options.analysis_id, options.reference,
                                               options.description};

  auto derived = sl::derive_simplified_workspace(workspace, model, aligned, *config, metadata);
  if (!derived) return cmd_fail(derived.error());
  // Measured on the derived result before the document is completed, using the best fit in the
  // model's order.
  auto fidelity = fidelity::compute_fidelity_smoke(model, aligned.bestfit, *config, *derived);
  if (!fidelity) return cmd_fail(fidelity.error());
  // A reference into `derived`, not a copy: the fidelity stored through it is also seen by the
  // report, which is built from `derived`.
  sl::SimplifiedLikelihoodWorkspace& document = derived->workspace;
  // The diagnostics are optional and must exist before the fidelity can be assigned.
  if (!document.diagnostics) document.diagnostics.emplace();
  document.diagnostics->fidelity = std::move(*fidelity);
  // Run after the fidelity is stored, so the check covers the document as it will be written.
  if (auto ok = sl::validate_simplified_workspace(document); !ok) return cmd_fail(ok.error());
  // Built even when no report was asked for, so an error in building it stops the command before
  // the document is written.
  auto report = sl::build_simplified_export_report(*config, metadata, *derived);
  if (!report) return cmd_fail(report.error());

  // If this write fails, no document is written; if the document's write fails afterwards, the
  // report stays behind without it.
  if (options.report) {
    if (auto ok = support::write_json_output(*options.report, report->to_json_value()); !ok)
      return cmd_fail(ok.error());
  }
  if (auto ok = support::write_json_output(options.output, document.to_json_value()); !ok) return cmd_fail(ok.error());
  return {};
}

}  // namespace qx::cli::commands
