// The derive configuration's value checks; see derive_config.hpp.
#include "translate/simplified/derive_config.hpp"

#include <cmath>
#include <string>

#include "core/count_cap.hpp"
#include "core/number_text.hpp"
#include "translate/simplified/records.hpp"
#include "translate/simplified/validate.hpp"

namespace qx::translate::simplified {

namespace {

using core::CoreResult;
using core::format_shortest;

using core::invalid;

// Accepts or rejects a derive configuration by its values alone, without changing it.
// validate_derive_config walks the sections from the schema version to the unsupported semantics
// and returns at the first failure, so the order of its blocks decides which message a
// configuration with several errors produces. Text choices are compared exactly, while positive
// numbers go through finite_positive, which turns away NaN and infinities before a range is
// tested.
bool finite_positive(double x) { return std::isfinite(x) && x > 0.0; }

using core::single_quoted;

}  // namespace

CoreResult<void> validate_derive_config(const config::SimplifiedLikelihoodDeriveConfig& c) {
  if (c.schema_version != kDeriveSchemaVersion) {
    return invalid("expected schema_version " + single_quoted(kDeriveSchemaVersion) + " but got " +
                   single_quoted(c.schema_version));
  }
  const auto& source = c.source_workspace;
  // Passing this test does not mean every later step takes the format: the export report lists
  // "source_workspace.format=pyhf only" among its boundaries.
  if (source.format != "pyhf" && source.format != "hs3") {
    return invalid("source_workspace.format must be 'pyhf' or 'hs3', got " + single_quoted(source.format));
  }
  if (auto ok = require_non_blank("source_workspace.poi_name", source.poi_name); !ok) return ok;
  // A version that is left out is accepted, but one that is given must not be blank.
  if (source.schema_version) {
    if (auto ok = require_non_blank("source_workspace.schema_version", *source.schema_version); !ok) return ok;
  }
  if (auto ok = require_non_blank("fit_result.schema_version", c.fit_result.schema_version); !ok) return ok;
  if (c.fit_result.background_state != "postfit_background") {
    return invalid("fit_result.background_state must be 'postfit_background', got " +
                   single_quoted(c.fit_result.background_state));
  }
  if (auto ok = require_non_blank_list("selection.channels", c.selection.channels); !ok) return ok;
  // Without a bins list nothing is checked here. Whether the named bins cover their channels needs
  // the model, so that is left to resolve_bin_selection.
  if (c.selection.bins) {
    if (auto ok = require_non_blank_list("selection.bins", *c.selection.bins); !ok) return ok;
  }
  const auto& r = c.reduction;
  if (r.output_uncertainty_model != "basis") {
    return invalid("reduction.output_uncertainty_model must be 'basis', got " +
                   single_quoted(r.output_uncertainty_model));
  }
  if (r.basis_method != "eigen")
    return invalid("reduction.basis_method must be 'eigen', got " + single_quoted(r.basis_method));
  // The target is a fraction with 1 included: 0.95 and 1.0 pass, while 0 and a percentage such as
  // 95 are rejected.
  if (!finite_positive(r.explained_variance_target) || r.explained_variance_target > 1.0) {
    return invalid("reduction.explained_variance_target must be in (0, 1], got " +
                   format_shortest(r.explained_variance_target));
  }
  // Leaving max_components out is allowed and differs from 0, which would ask for a basis without
  // components.
  if (r.max_components && *r.max_components == 0) return invalid("reduction.max_components must be >= 1 when provided");
  if (r.constraint_covariance_source != "source_model_constraints" &&
      r.constraint_covariance_source != "aligned_fit_covariance") {
    return invalid(
        "reduction.constraint_covariance_source must be 'source_model_constraints' or "
        "'aligned_fit_covariance', got " +
        single_quoted(r.constraint_covariance_source));
  }
  const auto& j = c.jacobian;
  if (j.method != "finite_difference") {
    return invalid("jacobian.method must be 'finite_difference', got " + single_quoted(j.method));
  }
  if (!finite_positive(j.relative_step)) {
    return invalid("jacobian.relative_step must be finite and > 0, got " + format_shortest(j.relative_step));
  }
  if (!finite_positive(j.absolute_step_floor)) {
    return invalid("jacobian.absolute_step_floor must be finite and > 0, got " +
                   format_shortest(j.absolute_step_floor));
  }
  const auto& smoke = c.fidelity_smoke;
  if (smoke.random_draws < 1) return invalid("fidelity_smoke.random_draws must be >= 1");
  if (auto ok = core::check_count_cap("fidelity_smoke.random_draws", smoke.random_draws, kMaxFidelityRandomDraws);
      !ok) {
    return ok;
  }
  // Zero and negative values pass, since only finiteness is required of the tested signal
  // strength.
  if (!std::isfinite(smoke.qmu_test_mu)) return invalid("fidelity_smoke.qmu_test_mu must be finite");
  // Both ends are excluded here, unlike the variance target above: 0.95 passes and 1.0 fails.
  if (!finite_positive(smoke.upper_limit_cl) || !(smoke.upper_limit_cl < 1.0)) {
    return invalid("fidelity_smoke.upper_limit_cl must be in (0, 1), got " + format_shortest(smoke.upper_limit_cl));
  }
  const auto& contract = c.output_contract;
  if (contract.schema_version != kSimplifiedSchemaVersion) {
    return invalid("output_contract.schema_version must be " + single_quoted(kSimplifiedSchemaVersion) + ", got " +
                   single_quoted(contract.schema_version));
  }
  // The two flags are accepted only as true, which matches build_simplified_export_report: it
  // returns an error for a workspace without either kind of diagnostics.
  if (!contract.require_factorization_diagnostics) {
    return invalid("output_contract.require_factorization_diagnostics must be true");
  }
  if (!contract.require_fidelity_diagnostics)
    return invalid("output_contract.require_fidelity_diagnostics must be true");
  // The position goes into the field name, counted from 0, so a blank third entry is reported as
  // unsupported_semantics[2]. An empty list passes.
  for (std::size_t i = 0; i < c.unsupported_semantics.size(); ++i) {
    if (auto ok = require_non_blank("unsupported_semantics[" + std::to_string(i) + "]", c.unsupported_semantics[i]);
        !ok) {
      return ok;
    }
  }
  return {};
}

}  // namespace qx::translate::simplified
