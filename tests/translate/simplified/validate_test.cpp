// Validation of simplified-likelihood documents: one table of faults, each
// reported by the first failing check with its dotted path, and the edge
// values that pass.
#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "sl_fixture.hpp"

namespace qx::translate::simplified {
namespace {

using testing::basis_document;
using testing::derived_document;
using testing::read_document;
using testing::validation_message;
using Edit = std::function<void(SimplifiedLikelihoodWorkspace&)>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A 3-bin covariance document (source format "covariance").
SimplifiedLikelihoodWorkspace covariance_document() {
  // Reuses the bins and yields of the basis document, so the matrix must be 3 by 3 to match its
  // three bins.
  SimplifiedLikelihoodWorkspace ws = read_document(basis_document());
  ws.metadata.source_format = "covariance";
  // Positive definite with room to spare: the upper block has determinant 1 * 2 - 0.5 * 0.5 = 1.75
  // and the last bin stands alone with 3. An edit below thus breaks only the rule it aims at. No
  // statistical part is set until an edit adds one.
  ws.uncertainty_model = SimplifiedCovarianceModel{{{1.0, 0.5, 0.0}, {0.5, 2.0, 0.0}, {0.0, 0.0, 3.0}}, std::nullopt};
  return ws;
}

// Returns a reference into the variant, so edits change the document in place. It throws
// std::bad_variant_access unless the document holds a covariance model, so use it with the
// covariance base.
SimplifiedCovarianceModel& cov(SimplifiedLikelihoodWorkspace& ws) {
  return std::get<SimplifiedCovarianceModel>(ws.uncertainty_model.value);
}
// The counterpart for basis models, giving the first component. It throws if the model is a
// covariance or has no components.
SimplifiedBasisComponent& component(SimplifiedLikelihoodWorkspace& ws) {
  return std::get<SimplifiedBasisModel>(ws.uncertainty_model.value).components.at(0);
}
// Needs both diagnostics and their fidelity block to be present, as neither optional is tested
// before it is dereferenced. Use it only on the derived base, and not after an edit has reset
// either of them.
SimplifiedFidelityDiagnostics& fidelity(SimplifiedLikelihoodWorkspace& ws) { return *ws.diagnostics->fidelity; }

// One row of the table: a function that builds a passing document, an edit that changes it, and
// the validation message expected afterwards. The base is a function and not a stored document, so
// that edits cannot leak from one row into the next.
struct Case {
  const char* what;
  SimplifiedLikelihoodWorkspace (*base)();
  Edit edit;
  // A message ending in "=-" is taken as a prefix by the loop below; other messages must match in
  // full.
  std::string message;  // "(valid)" for a document that passes
};

SimplifiedLikelihoodWorkspace basis() { return read_document(basis_document()); }
SimplifiedLikelihoodWorkspace derived() { return read_document(derived_document()); }

// Several rows plant two faults at once to pin the order of the checks, so moving a check in the
// validator can change the expected message even when the same documents are refused. Rows marked
// "(valid)" hold the edges that must keep passing.
TEST(SimplifiedValidation, FirstFailureWinsWithItsPath) {
  const Case cases[] = {
      {"schema with a trailing blank", basis, [](auto& ws) { ws.schema_version += " "; },
       "expected schema_version 'tarvelin_simplified_likelihood_v0' but got 'tarvelin_simplified_likelihood_v0 '"},
      {"blank experiment (ideographic space)", basis, [](auto& ws) { ws.metadata.experiment = "\u3000 "; },
       "metadata.experiment must not be empty"},
      {"blank analysis id before blank reference", basis,
       [](auto& ws) {
         // Both fields are blank and only the first is reported, which fixes the order of these
         // two checks.
         ws.metadata.analysis_id = "";
         ws.metadata.reference = "";
       },
       "metadata.analysis_id must not be empty"},
      {"capitalised source format", basis, [](auto& ws) { ws.metadata.source_format = "Basis"; },
       "metadata.source_format must be one of 'basis', 'covariance', 'derived_from_workspace'; got 'Basis'"},
      {"blank POI", basis, [](auto& ws) { ws.poi.name = " \t"; }, "poi.name must not be empty"},
      {"POI init NaN", basis, [](auto& ws) { ws.poi.init = kNaN; }, "poi.init must be finite"},
      {"POI init outside bounds", basis,
       [](auto& ws) {
         // An initial value of 10 lies outside [0, 5] and still passes: the value has to be
         // finite, but it is not compared with the bounds.
         ws.poi.init = 10.0, ws.poi.bounds = {0.0, 5.0};
       },
       "(valid)"},
      {"equal bounds", basis,
       [](auto& ws) {
         // Ordered means lower <= upper, so a range of zero width is accepted, while [5, 4] in the
         // next row is refused.
         ws.poi.bounds = {5.0, 5.0};
       },
       "(valid)"},
      {"unordered bounds", basis,
       [](auto& ws) {
         ws.poi.bounds = {5.0, 4.0};
       },
       "poi.bounds must be finite and ordered, got [5, 4]"},
      {"infinite bound", basis,
       [](auto& ws) {
         // The pair is in order, so this row shows that finiteness is required separately.
         ws.poi.bounds = {0.0, kInf};
       },
       "poi.bounds must be finite and ordered, got [0, inf]"},
      {"no bins before anything per bin", basis,
       [](auto& ws) {
         // Leaves a negative count without a bin as well. The empty bin list must be reported
         // first, ahead of the length and value checks on the counts.
         ws.bins.clear();
         ws.observed = {-1.0};
       },
       "bins must contain at least one entry"},
      {"blank channel", basis, [](auto& ws) { ws.bins[1].channel = ""; }, "bins[1].channel must not be empty"},
      {"blank bin name", basis, [](auto& ws) { ws.bins[2].name = " "; }, "bins[2].name must not be empty"},
      {"fractional and negative-zero counts", basis,
       [](auto& ws) {
         // Counts need not be whole numbers, and -0.0 passes because it compares equal to zero
         // despite its sign bit.
         ws.observed = {2.5, -0.0, 7.0};
       },
       "(valid)"},
      {"negative count", basis, [](auto& ws) { ws.observed[2] = -1.0; }, "observed[2] must be >= 0, got -1"},
      {"tiny negative count without exponent", basis, [](auto& ws) { ws.observed[0] = -2e-9; },
       "observed[0] must be >= 0, got -0.000000002"},
      {"short observed", basis, [](auto& ws) { ws.observed.pop_back(); }, "observed length mismatch: got 2 expected 3"},
      {"NaN background", basis, [](auto& ws) { ws.background_nominal[1] = kNaN; },
       "background_nominal[1] must be finite"},
      {"long signal", basis, [](auto& ws) { ws.signal_nominal->push_back(1.0); },
       "signal_nominal length mismatch: got 4 expected 3"},
      {"blank component name", basis, [](auto& ws) { component(ws).name = ""; },
       "uncertainty_model.components[0].name must not be empty"},
      {"negative hi template", basis, [](auto& ws) { component(ws).hi[1] = -0.5; },
       "uncertainty_model.components[0].hi[1] must be >= 0, got -0.5"},
      {"short lo template", basis, [](auto& ws) { component(ws).lo.pop_back(); },
       "uncertainty_model.components[0].lo length mismatch: got 2 expected 3"},
      {"no components", basis, [](auto& ws) { ws.uncertainty_model = SimplifiedBasisModel{}; }, "(valid)"},
      // Covariance models: the matrix rule, then the semidefinite rule.
      {"covariance rows", covariance_document, [](auto& ws) { cov(ws).total_covariance.pop_back(); },
       "uncertainty_model.total_covariance dimension mismatch: got 2 expected 3"},
      {"row examined whole before the next row's length", covariance_document,
       [](auto& ws) {
         // Row 0 has a bad value in its last place and row 1 is too short. The message for row 0
         // shows that a row's values are checked before the length of the next row, so lengths are
         // not verified in a pass of their own.
         cov(ws).total_covariance[0][2] = kInf;
         cov(ws).total_covariance[1].pop_back();
       },
       "uncertainty_model.total_covariance[0][2] must be finite"},
      {"short row", covariance_document, [](auto& ws) { cov(ws).total_covariance[1].pop_back(); },
       "uncertainty_model.total_covariance[1] length mismatch: got 2 expected 3"},
      {"negative diagonal", covariance_document, [](auto& ws) { cov(ws).total_covariance[2][2] = -3.0; },
       "uncertainty_model.total_covariance[2][2] must have non-negative diagonal, got -3"},
      {"asymmetric within 1e-9", covariance_document, [](auto& ws) { cov(ws).total_covariance[1][0] = 0.5 + 5e-10; },
       "(valid)"},
      {"asymmetric beyond 1e-9", covariance_document,
       [](auto& ws) {
         cov(ws).total_covariance[0][1] = 1.0;
         // In double precision this sum exceeds 1.0 by about 1.00000008e-9, just over the
         // tolerance. The row above uses half the tolerance, so the two cases bracket the limit.
         cov(ws).total_covariance[1][0] = 1.0 + 1e-9;
       },
       "uncertainty_model.total_covariance must be symmetric within tolerance at (0, 1)"},
      {"indefinite", covariance_document,
       [](auto& ws) {
         // The upper block has eigenvalues 1 + 2 = 3 and 1 - 2 = -1. It is symmetric with a
         // positive diagonal, so only the semidefinite check can refuse it.
         cov(ws).total_covariance = {{1.0, 2.0, 0.0}, {2.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};
       },
       "uncertainty_model.total_covariance must be positive semidefinite within tolerance, min eigenvalue=-"},
      {"eigenvalue a rounding below zero", covariance_document,
       [](auto& ws) {
         // The lowest eigenvalue is 1 - 1.00000000005 = -5e-11, which must be treated as rounding
         // and not as an indefinite matrix.
         cov(ws).total_covariance = {{1.0, 1.00000000005, 0.0}, {1.00000000005, 1.0, 0.0}, {0.0, 0.0, 1.0}};
       },
       "(valid)"},
      {"statistical part above the total", covariance_document,
       [](auto& ws) {
         // The statistical matrix is valid by itself. The refusal comes from the difference, total
         // minus statistical, whose first diagonal entry is 1.0 - 1.5 = -0.5.
         cov(ws).stat_covariance = Rows{{1.5, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};
       },
       "uncertainty_model.shared_systematic_covariance[0][0] must have non-negative diagonal, got -0.5"},
      {"asymmetries that add up in the difference", covariance_document,
       [](auto& ws) {
         // Each matrix is asymmetric by 8e-10, within the tolerance, but in opposite directions.
         // In the difference, entry (0, 1) is 0.3 and entry (1, 0) is 0.3 + 1.6e-9, which is
         // beyond 1e-9.
         cov(ws).total_covariance[1][0] = 0.5 + 8e-10;
         cov(ws).stat_covariance = Rows{{0.5, 0.2, 0.0}, {0.2 - 8e-10, 0.5, 0.0}, {0.0, 0.0, 1.0}};
       },
       "uncertainty_model.shared_systematic_covariance must be symmetric within tolerance at (0, 1)"},
      {"statistical part within the total", covariance_document,
       [](auto& ws) {
         // The difference has the upper block {0.5, 0.3; 0.3, 1.5} with determinant 0.66 and a
         // last entry of 2, so both the statistical and the shared part pass.
         cov(ws).stat_covariance = Rows{{0.5, 0.2, 0.0}, {0.2, 0.5, 0.0}, {0.0, 0.0, 1.0}};
       },
       "(valid)"},
      // Diagnostics of any document.
      {"explained fraction within its tolerance", derived,
       [](auto& ws) { ws.diagnostics->factorization->explained_variance_fraction = 1.0000000005; }, "(valid)"},
      {"explained fraction above one", derived,
       [](auto& ws) { ws.diagnostics->factorization->explained_variance_fraction = 1.00000001; },
       "diagnostics.factorization.explained_variance_fraction must be finite and within [0, 1], got 1.00000001"},
      {"negative residual", derived, [](auto& ws) { ws.diagnostics->factorization->frobenius_residual = -1.0; },
       "diagnostics.factorization.frobenius_residual must be finite and >= 0, got -1"},
      {"NaN shared trace", derived, [](auto& ws) { ws.diagnostics->factorization->shared_systematic_trace = kNaN; },
       "diagnostics.factorization.shared_systematic_trace must be finite and >= 0, got NaN"},
      {"zero limit ratio", derived, [](auto& ws) { fidelity(ws).upper_limit_ratio_smoke = 0.0; },
       "diagnostics.fidelity.upper_limit_ratio_smoke must be finite and > 0, got 0"},
      {"infinite draw delta", derived, [](auto& ws) { fidelity(ws).max_abs_expected_delta_random_draws = kInf; },
       "diagnostics.fidelity.max_abs_expected_delta_random_draws must be finite and >= 0, got inf"},
      // Documents derived from a workspace.
      {"no provenance", derived, [](auto& ws) { ws.derivation.reset(); },
       "derived_from_workspace artifacts must include derivation provenance"},
      {"no diagnostics", derived, [](auto& ws) { ws.diagnostics.reset(); },
       "derived_from_workspace artifacts must include diagnostics with fidelity metadata"},
      {"basis without factorisation", derived, [](auto& ws) { ws.diagnostics->factorization.reset(); },
       "derived_from_workspace basis artifacts must include factorization diagnostics"},
      {"covariance without factorisation", derived,
       [](auto& ws) {
         // Factorization diagnostics are demanded of derived documents only when they hold a basis
         // model. The same reset on the basis model is refused in the row above.
         ws.uncertainty_model = SimplifiedCovarianceModel{{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}, {}};
         ws.diagnostics->factorization.reset();
       },
       "(valid)"},
      {"no fidelity", derived, [](auto& ws) { ws.diagnostics->fidelity.reset(); },
       "derived_from_workspace artifacts must include fidelity diagnostics"},
      {"bins count", derived, [](auto& ws) { fidelity(ws).bins_count = 2; },
       "diagnostics.fidelity.bins_count mismatch: got 2 expected 3"},
      {"more reduced than full", derived,
       [](auto& ws) {
         fidelity(ws).nuisance_count_reduced = 5;
         // Restates the fixture's value so that the 5 > 4 in the message can be read off this row.
         fidelity(ws).nuisance_count_full = 4;
       },
       "diagnostics.fidelity.nuisance_count_reduced must be <= nuisance_count_full, got 5 > 4"},
      {"missing full count", derived, [](auto& ws) { fidelity(ws).nuisance_count_full.reset(); },
       "derived_from_workspace artifacts must include diagnostics.fidelity.nuisance_count_full"},
      {"missing smoke q", derived, [](auto& ws) { fidelity(ws).qmu_delta_smoke.reset(); },
       "derived_from_workspace artifacts must include diagnostics.fidelity.qmu_delta_smoke"},
      {"missing limit ratio", derived, [](auto& ws) { fidelity(ws).upper_limit_ratio_smoke.reset(); },
       "derived_from_workspace artifacts must include diagnostics.fidelity.upper_limit_ratio_smoke"},
      {"yield deltas may be absent", derived,
       [](auto& ws) {
         // These two may be missing even in a derived document, unlike the full count, the smoke q
         // and the limit ratio in the rows above.
         fidelity(ws).max_abs_yield_delta.reset();
         fidelity(ws).max_rel_yield_delta.reset();
       },
       "(valid)"},
      {"provenance format", derived, [](auto& ws) { ws.derivation->source_workspace_format = "HS3"; },
       "derivation.source_workspace_format must be 'pyhf' or 'hs3', got 'HS3'"},
      {"blank fit schema", derived, [](auto& ws) { ws.derivation->fit_result_schema_version = " "; },
       "derivation.fit_result_schema_version must not be empty"},
      {"no selected channels", derived, [](auto& ws) { ws.derivation->selected_channels.clear(); },
       "derivation.selected_channels must contain at least one entry"},
      {"blank third channel", derived,
       [](auto& ws) {
         // The first two entries are good, so the index 2 in the message shows that the list is
         // searched to its end.
         ws.derivation->selected_channels = {"a", "b", " "};
       },
       "derivation.selected_channels[2] must not be empty"},
      {"empty bin list", derived, [](auto& ws) { ws.derivation->selected_bins.emplace(); },
       "derivation.selected_bins must contain at least one entry"},
      {"basis method", derived, [](auto& ws) { ws.derivation->basis_method = "pca"; },
       "derivation.basis_method must be 'eigen', got 'pca'"},
      {"target zero", derived, [](auto& ws) { ws.derivation->explained_variance_target = 0.0; },
       "derivation.explained_variance_target must be in (0, 1], got 0"},
      {"jacobian method", derived, [](auto& ws) { ws.derivation->jacobian_method = "autodiff"; },
       "derivation.jacobian_method must be 'finite_difference', got 'autodiff'"},
      {"provenance of a hand-written document is not checked", basis,
       [](auto& ws) { ws.derivation.emplace().basis_method = "pca"; }, "(valid)"},
  };
  for (const Case& c : cases) {
    SimplifiedLikelihoodWorkspace ws = c.base();
    c.edit(ws);
    const std::string got = validation_message(ws);
    // The digits of an eigenvalue depend on rounding in the decomposition, so such a message is
    // checked only up to the minus sign.
    if (c.message.ends_with("=-")) {
      EXPECT_TRUE(got.starts_with(c.message)) << c.what << ": " << got;
    } else {
      EXPECT_EQ(got, c.message) << c.what;
    }
  }
  // The three bases must pass unedited; otherwise a refusal in the table could come from the base
  // and not from the edit.
  EXPECT_EQ(validation_message(basis()), "(valid)");
  EXPECT_EQ(validation_message(derived()), "(valid)");
  EXPECT_EQ(validation_message(covariance_document()), "(valid)");
}

// A rank-deficient covariance with entries near 1e7 whose exact zero
// eigenvalues come out of the decomposition a rounding below -1e-10.
TEST(SimplifiedValidation, LargeRankDeficientCovarianceIsSemidefinite) {
  const auto ref = testing::simplified_reference()["factorization"];
  for (const auto& c : ref) {
    if (c["name"] != "large_jcjt") continue;
    // Guards the purpose of the test: if the reference matrix no longer had an eigenvalue below
    // -1e-10, passing validation would prove nothing about large entries.
    ASSERT_LT(c["smallest_eigenvalue"].get<double>(), -1e-10);  // what the absolute rule refused
    SimplifiedLikelihoodWorkspace ws = read_document(basis_document());
    const std::size_t n = c["nominal"].size();
    ws.metadata.source_format = "covariance";
    // The bins, counts and background must all have n entries to match the matrix. The bins are
    // identical copies, which is enough here because this test is about the covariance.
    ws.bins.assign(n, SimplifiedLikelihoodBin{"SR", "b"});
    ws.observed = ws.background_nominal = c["nominal"].get<std::vector<double>>();
    // The basis document brings a signal of three entries, which would fail the length check for
    // another n. The signal is optional, so dropping it is simplest.
    ws.signal_nominal.reset();
    ws.uncertainty_model = SimplifiedCovarianceModel{testing::rows_of(c["total_covariance"]), std::nullopt};
    // Passing requires a tolerance that grows with the matrix, since the lowest eigenvalue is
    // beyond the fixed 1e-10.
    EXPECT_EQ(validation_message(ws), "(valid)");
  }
}

}  // namespace
}  // namespace qx::translate::simplified
