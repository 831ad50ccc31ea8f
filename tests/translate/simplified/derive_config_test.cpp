// The value checks of the derive configuration: one table of faults, each
// reported by the first failing check, and the edge values that pass.
#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "sl_fixture.hpp"
#include "translate/simplified/derive_config.hpp"

namespace qx::translate::simplified {
namespace {

using Config = config::SimplifiedLikelihoodDeriveConfig;

// Blank means empty after trimming: "  " and "\n" are rejected, while " mu " passes with its
// spaces. Text choices are matched exactly, so "hs3" passes but "HS3" and "Eigen" do not. The rows
// also probe range ends: the variance target rejects 0 and 1.5, and the confidence level rejects
// both 0 and 1 because its interval is open at each end.
TEST(SimplifiedDeriveConfigValidation, FirstFailureWins) {
  // Infinity is captured by value in the rows that need it, once as it is and once negated. Such
  // values, and NaN, must be caught by a finiteness check, since infinity would pass a plain
  // "greater than 0" test.
  const double inf = std::numeric_limits<double>::infinity();
  // Each row pairs one edit with the full expected message. A change in wording, in check order or
  // in number formatting therefore shows up here, and a new check should bring its own row.
  const struct {
    // The edit changes a configuration that starts out valid, as the first row confirms by
    // changing nothing. The reported fault can then come only from the edit.
    std::function<void(Config&)> edit;
    // Numbers appear in the text as the validator prints them: 0.0 as 0, negative zero as -0, and
    // the non-finite ones as inf and NaN. Negative zero is rejected because it compares equal to
    // zero.
    std::string message;  // "(valid)" when the configuration passes
  } cases[] = {
      {[](Config&) {}, "(valid)"},
      {[](Config& c) { c.schema_version = "tarvelin_simplified_likelihood_derive_v1"; },
       "expected schema_version 'tarvelin_simplified_likelihood_derive_v0' but got "
       "'tarvelin_simplified_likelihood_derive_v1'"},
      {[](Config& c) { c.source_workspace.format = "HS3"; },
       "source_workspace.format must be 'pyhf' or 'hs3', got 'HS3'"},
      {[](Config& c) { c.source_workspace.format = "hs3"; }, "(valid)"},
      {[](Config& c) { c.source_workspace.poi_name = "  "; }, "source_workspace.poi_name must not be empty"},
      {[](Config& c) { c.source_workspace.poi_name = " mu "; }, "(valid)"},
      {[](Config& c) { c.source_workspace.schema_version = ""; }, "source_workspace.schema_version must not be empty"},
      {[](Config& c) { c.fit_result.schema_version = "\n"; }, "fit_result.schema_version must not be empty"},
      {[](Config& c) { c.fit_result.background_state = "prefit"; },
       "fit_result.background_state must be 'postfit_background', got 'prefit'"},
      {[](Config& c) { c.selection.channels.clear(); }, "selection.channels must contain at least one entry"},
      {[](Config& c) {
         // The index in the message counts from zero, so the blank second channel is reported as
         // [1]. The valid entry before it raises no error.
         c.selection.channels = {"SR", " "};
       },
       "selection.channels[1] must not be empty"},
      {[](Config& c) { c.selection.bins.emplace(); }, "selection.bins must contain at least one entry"},
      {[](Config& c) {
         // The bins list is optional, but once set it must hold something: the row above sets an
         // empty list and fails. Here the third entry, index 2, is the first blank one.
         c.selection.bins = {{"SR/bin0", "SR/bin1", ""}};
       },
       "selection.bins[2] must not be empty"},
      {[](Config& c) { c.reduction.output_uncertainty_model = "covariance"; },
       "reduction.output_uncertainty_model must be 'basis', got 'covariance'"},
      {[](Config& c) { c.reduction.basis_method = "Eigen"; }, "reduction.basis_method must be 'eigen', got 'Eigen'"},
      {[](Config& c) { c.reduction.explained_variance_target = 0.0; },
       "reduction.explained_variance_target must be in (0, 1], got 0"},
      {[](Config& c) { c.reduction.explained_variance_target = 1.5; },
       "reduction.explained_variance_target must be in (0, 1], got 1.5"},
      {[](Config& c) { c.reduction.max_components = 0; }, "reduction.max_components must be >= 1 when provided"},
      {[](Config& c) { c.reduction.constraint_covariance_source = "fit"; },
       "reduction.constraint_covariance_source must be 'source_model_constraints' or 'aligned_fit_covariance', "
       "got 'fit'"},
      {[](Config& c) { c.jacobian.method = "autodiff"; },
       "jacobian.method must be 'finite_difference', got 'autodiff'"},
      {[](Config& c) { c.jacobian.relative_step = -0.0; }, "jacobian.relative_step must be finite and > 0, got -0"},
      {[inf](Config& c) { c.jacobian.relative_step = inf; }, "jacobian.relative_step must be finite and > 0, got inf"},
      {[](Config& c) { c.jacobian.absolute_step_floor = std::nan(""); },
       "jacobian.absolute_step_floor must be finite and > 0, got NaN"},
      {[](Config& c) { c.fidelity_smoke.random_draws = 0; }, "fidelity_smoke.random_draws must be >= 1"},
      {[inf](Config& c) { c.fidelity_smoke.qmu_test_mu = -inf; }, "fidelity_smoke.qmu_test_mu must be finite"},
      {[](Config& c) { c.fidelity_smoke.upper_limit_cl = 1.0; },
       "fidelity_smoke.upper_limit_cl must be in (0, 1), got 1"},
      {[](Config& c) { c.fidelity_smoke.upper_limit_cl = 0.0; },
       "fidelity_smoke.upper_limit_cl must be in (0, 1), got 0"},
      {[](Config& c) { c.output_contract.schema_version = "v0"; },
       "output_contract.schema_version must be 'tarvelin_simplified_likelihood_v0', got 'v0'"},
      {[](Config& c) { c.output_contract.require_factorization_diagnostics = false; },
       "output_contract.require_factorization_diagnostics must be true"},
      {[](Config& c) { c.output_contract.require_fidelity_diagnostics = false; },
       "output_contract.require_fidelity_diagnostics must be true"},
      {[](Config& c) {
         // The blank entry comes first and the good one second, so the check must look at every
         // entry and not only at the last.
         c.unsupported_semantics = {"", "x"};
       },
       "unsupported_semantics[0] must not be empty"},
      {[](Config& c) { c.reduction.split_stat_covariance = true; }, "(valid)"},
      // Several faults: the first in check order.
      {[](Config& c) {
         // Both edits are faults in their own right, each with its own row above. Only the
         // jacobian message is expected, which fixes the order: the jacobian section is checked
         // before fidelity_smoke, and checking stops at the first failure.
         c.jacobian.method = "x";
         c.fidelity_smoke.random_draws = 0;
       },
       "jacobian.method must be 'finite_difference', got 'x'"},
  };
  for (const auto& c : cases) {
    // A fresh configuration is built for every row. With a shared one, the fault from an earlier
    // row would remain and hide the later messages.
    Config config = testing::derive_config();
    c.edit(config);
    auto ok = validate_derive_config(config);
    // payload_text() gives the bare message, without the "Validation error: " prefix that
    // to_string() puts in front. Success is mapped to "(valid)" so that a single comparison covers
    // both outcomes.
    EXPECT_EQ(ok ? "(valid)" : ok.error().payload_text(), c.message);
    // A passing result holds no error, so the kind may be read only on failure.
    if (!ok) {
      EXPECT_EQ(ok.error().kind(), core::CoreError::Kind::Validation);
    }
  }
}

}  // namespace
}  // namespace qx::translate::simplified
