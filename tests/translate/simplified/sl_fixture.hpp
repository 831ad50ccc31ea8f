// Test helpers of the simplified likelihoods: small documents as JSON values
// (a hand-written basis document, a derived document with complete
// diagnostics), reading and validation shorthands, and the numpy/scipy
// reference numbers of tools/reference/simplified.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/simplified_derive.hpp"
#include "translate/simplified/records.hpp"
#include "translate/simplified/validate.hpp"
#include "test_paths.hpp"

namespace qx::translate::simplified::testing {

// Two bins of channel SR and one of CR; a basis model with one component.
inline nlohmann::json basis_document() {
  return nlohmann::json::parse(R"({
    "schema_version": "tarvelin_simplified_likelihood_v0",
    "metadata": {"experiment": "EXP", "analysis_id": "ANA-1", "source_format": "basis", "reference": "ref"},
    "poi": {"name": "mu", "init": 1.0, "bounds": [0.0, 10.0]},
    "bins": [{"channel": "SR", "name": "bin0"}, {"channel": "SR", "name": "bin1"}, {"channel": "CR", "name": "bin0"}],
    "observed": [12, 7, 30],
    "background_nominal": [10.0, 5.0, 28.0],
    "signal_nominal": [2.0, 1.5, 0.0],
    "uncertainty_model": {"kind": "basis", "components": [
      {"name": "np_a", "hi": [11.0, 5.5, 29.0], "lo": [9.0, 4.5, 27.0]}]}
  })");
}

// A document derived from a workspace, with provenance and every diagnostic.
inline nlohmann::json derived_document() {
  nlohmann::json d = basis_document();
  d["metadata"]["source_format"] = "derived_from_workspace";
  d["derivation"] = nlohmann::json::parse(R"({
    "source_workspace_format": "pyhf", "source_workspace_schema_version": "pyhf_workspace_v1_0_0",
    "fit_result_schema_version": "tarvelin_fit_result_v0", "selected_channels": ["SR", "CR"],
    "selected_bins": null, "basis_method": "eigen", "explained_variance_target": 1.0,
    "constraint_covariance_source": "aligned_fit_covariance", "jacobian_method": "finite_difference",
    "split_stat_covariance": false})");
  d["diagnostics"] = nlohmann::json::parse(R"({
    "factorization": {"method": "symmetric_eigendecomposition", "original_rank": 1, "retained_rank": 1,
      "explained_variance_fraction": 1.0, "frobenius_residual": 0.0, "clipped_negative_eigenvalues": 0,
      "max_clipped_negative_eigenvalue_magnitude": 0.0, "input_trace": 3.0, "retained_trace": 3.0},
    "fidelity": {"nuisance_count_full": 4, "nuisance_count_reduced": 1, "bins_count": 3,
      "relative_background_cov_residual": 0.0, "max_abs_expected_delta_at_nominal": 0.01,
      "max_abs_expected_delta_random_draws": 0.02, "qmu_delta_smoke": 0.001, "upper_limit_ratio_smoke": 1.01,
      "max_abs_yield_delta": 0.02, "max_rel_yield_delta": 0.001}})");
  return d;
}

// A derive configuration that passes every check.
inline config::SimplifiedLikelihoodDeriveConfig derive_config(std::vector<std::string> channels = {"SR"}) {
  config::SimplifiedLikelihoodDeriveConfig c;
  c.schema_version = "tarvelin_simplified_likelihood_derive_v0";
  c.source_workspace = {"pyhf", std::nullopt, "mu"};
  c.fit_result = {"tarvelin_fit_result_v0", "postfit_background"};
  c.selection = {std::move(channels), std::nullopt};
  c.reduction = {"basis", "eigen", 1.0, "aligned_fit_covariance", std::nullopt, false};
  c.jacobian = {"finite_difference", 1e-5, 1e-7};
  c.fidelity_smoke = {8, 1.0, 0.95};
  c.output_contract = {"tarvelin_simplified_likelihood_v0", true, true};
  return c;
}

inline SimplifiedLikelihoodWorkspace read_document(const nlohmann::json& doc) {
  auto ws = SimplifiedLikelihoodWorkspace::from_json(doc.dump());
  if (!ws) ADD_FAILURE() << ws.error().to_string();
  return ws ? std::move(*ws) : SimplifiedLikelihoodWorkspace{};
}

// The reader's message without its position, or "(read)".
inline std::string read_message(const std::string& text) {
  auto ws = SimplifiedLikelihoodWorkspace::from_json(text);
  if (ws) return "(read)";
  return ws.error().as_json()->description;
}

// The validation's message, or "(valid)".
inline std::string validation_message(const SimplifiedLikelihoodWorkspace& ws) {
  auto ok = validate_simplified_workspace(ws);
  return ok ? "(valid)" : ok.error().payload_text();
}

inline const nlohmann::json& simplified_reference() {
  // Held for the whole run: callers iterate over members of the document, so
  // a temporary would dangle inside their range-for.
  static const nlohmann::json doc = [] {
    std::ifstream in(std::string(TARVELIN_SOURCE_DIR) + "/tools/reference/simplified/simplified_reference.json");
    EXPECT_TRUE(in.good());
    return nlohmann::json::parse(in);
  }();
  EXPECT_FALSE(doc.empty());
  return doc;
}

inline Rows rows_of(const nlohmann::json& j) { return j.get<Rows>(); }

// Compares `text` byte for byte with tests/<path>; with
// TARVELIN_UPDATE_FIXTURES=1 the file is rewritten instead.
inline void expect_golden(const std::string& path, const std::string& text) {
  const std::string full = std::string(TARVELIN_SOURCE_DIR) + "/tests/" + path;
  if (const char* update = std::getenv("TARVELIN_UPDATE_FIXTURES"); update && std::string(update) == "1") {
    std::ofstream(full, std::ios::binary) << text;
    return;
  }
  std::ifstream in(full, std::ios::binary);
  ASSERT_TRUE(in.good()) << full;
  std::ostringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(text, golden.str()) << full << " differs; rerun with TARVELIN_UPDATE_FIXTURES=1 if the change is intended";
}

}  // namespace qx::translate::simplified::testing
