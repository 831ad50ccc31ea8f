// The simplified-likelihood document ("tarvelin_simplified_likelihood_v0") in
// memory: bins with observed counts, nominal background and optional signal,
// the parameter of interest, an uncertainty model (a covariance of the
// background yields or a basis of nuisance directions), and the optional
// derivation provenance and diagnostics.
//
// Plain values owned by their holder; every list is indexed by the position of
// the bin in `bins`. Reading checks form and types only (document.cpp and its
// siblings); whether a document is usable is decided by
// validate_simplified_workspace (validate.hpp).
//
// Written forms: every record becomes a JSON object holding all its keys
// (absent optional members as null, non-finite numbers as null), with the
// keys of every object in ascending byte order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "core/json/value.hpp"

namespace qx::translate::simplified {

inline constexpr std::string_view kSimplifiedSchemaVersion = "tarvelin_simplified_likelihood_v0";

// A dense matrix as a list of rows.
using Rows = std::vector<std::vector<double>>;

// ------------------------------------------------------- uncertainty model

// A nuisance direction: the whole background yield of every bin with its
// parameter at +1 (`hi`) and at -1 (`lo`).
struct SimplifiedBasisComponent {
  std::string name;
  std::vector<double> hi;
  std::vector<double> lo;
  bool operator==(const SimplifiedBasisComponent&) const = default;
};

struct SimplifiedBasisModel {
  std::vector<SimplifiedBasisComponent> components;
  bool operator==(const SimplifiedBasisModel&) const = default;
};

// The covariance of the nominal background yields between bins, with its
// statistical part optionally given apart (it enters no likelihood).
struct SimplifiedCovarianceModel {
  Rows total_covariance;
  std::optional<Rows> stat_covariance;
  bool operator==(const SimplifiedCovarianceModel&) const = default;
};

// Tagged by "kind": "basis" or "covariance".
struct SimplifiedUncertaintyModel {
  std::variant<SimplifiedBasisModel, SimplifiedCovarianceModel> value;

  SimplifiedUncertaintyModel() = default;
  SimplifiedUncertaintyModel(SimplifiedBasisModel b) : value(std::move(b)) {}       // NOLINT
  SimplifiedUncertaintyModel(SimplifiedCovarianceModel c) : value(std::move(c)) {}  // NOLINT

  const SimplifiedBasisModel* basis() const noexcept { return std::get_if<SimplifiedBasisModel>(&value); }
  const SimplifiedCovarianceModel* covariance() const noexcept {
    return std::get_if<SimplifiedCovarianceModel>(&value);
  }
  // "basis" or "covariance".
  std::string_view kind() const noexcept { return basis() ? "basis" : "covariance"; }

  // The value written under "uncertainty_model".
  core::json::Value serialize() const;
  bool operator==(const SimplifiedUncertaintyModel&) const = default;
};

// ----------------------------------------------------- derivation record

// Provenance of a document derived from a full workspace and a fit result.
struct SimplifiedLikelihoodDerivation {
  std::string source_workspace_format;
  std::optional<std::string> source_workspace_schema_version;
  std::optional<std::string> fit_result_schema_version;
  std::vector<std::string> selected_channels;
  std::optional<std::vector<std::string>> selected_bins;
  std::string basis_method;
  double explained_variance_target = 0.0;
  std::string constraint_covariance_source;
  std::string jacobian_method;
  bool split_stat_covariance = false;

  // The value written under "derivation": the record's object, or null.
  static core::json::Value serialize(const std::optional<SimplifiedLikelihoodDerivation>& record);
  bool operator==(const SimplifiedLikelihoodDerivation&) const = default;
};

// ------------------------------------------------------------ diagnostics

// The numerical summary of the eigen-factorisation of a background
// covariance into basis components (factorize.hpp fills it).
struct SimplifiedFactorizationDiagnostics {
  std::string method;
  std::uint64_t original_rank = 0;
  std::uint64_t retained_rank = 0;
  double explained_variance_fraction = 0.0;
  double frobenius_residual = 0.0;
  std::uint64_t clipped_negative_eigenvalues = 0;
  double max_clipped_negative_eigenvalue_magnitude = 0.0;
  double input_trace = 0.0;
  double retained_trace = 0.0;
  std::optional<double> stat_covariance_trace;
  std::optional<double> shared_systematic_trace;
  bool operator==(const SimplifiedFactorizationDiagnostics&) const = default;
};

// The outcome of the fidelity smoke test; every field may be absent.
struct SimplifiedFidelityDiagnostics {
  std::optional<std::uint64_t> nuisance_count_full;
  std::optional<std::uint64_t> nuisance_count_reduced;
  std::optional<std::uint64_t> bins_count;
  std::optional<double> relative_background_cov_residual;
  std::optional<double> max_abs_expected_delta_at_nominal;
  std::optional<double> max_abs_expected_delta_random_draws;
  std::optional<double> qmu_delta_smoke;
  std::optional<double> upper_limit_ratio_smoke;
  std::optional<double> max_abs_yield_delta;
  std::optional<double> max_rel_yield_delta;
  bool operator==(const SimplifiedFidelityDiagnostics&) const = default;
};

struct SimplifiedDiagnostics {
  std::optional<SimplifiedFactorizationDiagnostics> factorization;
  std::optional<SimplifiedFidelityDiagnostics> fidelity;

  // {"factorization": ..., "fidelity": ...}, each block an object of all its
  // fields or null.
  core::json::Value to_json_value() const;
  bool operator==(const SimplifiedDiagnostics&) const = default;
};

// --------------------------------------------------------------- document

struct SimplifiedLikelihoodMetadata {
  std::string experiment;
  std::string analysis_id;
  std::string source_format;  // "basis", "covariance" or "derived_from_workspace"
  std::string reference;
  std::optional<std::string> description;

  // Puts the metadata object under the key "metadata" of `object`.
  void serialize(core::json::Value& object) const;
  bool operator==(const SimplifiedLikelihoodMetadata&) const = default;
};

struct SimplifiedLikelihoodPoi {
  std::string name;
  double init = 0.0;
  std::pair<double, double> bounds{0.0, 0.0};  // (lower, upper)
  bool operator==(const SimplifiedLikelihoodPoi&) const = default;
};

struct SimplifiedLikelihoodBin {
  std::string channel;
  std::string name;
  bool operator==(const SimplifiedLikelihoodBin&) const = default;
};

struct SimplifiedLikelihoodWorkspace {
  std::string schema_version;
  SimplifiedLikelihoodMetadata metadata;
  SimplifiedLikelihoodPoi poi;
  std::vector<SimplifiedLikelihoodBin> bins;
  std::vector<double> observed;
  std::vector<double> background_nominal;
  std::optional<std::vector<double>> signal_nominal;
  SimplifiedUncertaintyModel uncertainty_model;
  std::optional<SimplifiedLikelihoodDerivation> derivation;
  std::optional<SimplifiedDiagnostics> diagnostics;

  // Reads one whole document from UTF-8 text (object or array form; nothing
  // but white space after it), or fails with the JSON reader's error and
  // its position.
  static core::CoreResult<SimplifiedLikelihoodWorkspace> from_json(std::string_view text);
  // The document as a JSON value: all ten keys, sorted, nulls for absent
  // members and non-finite numbers. Never fails.
  core::json::Value to_json_value() const;
  bool operator==(const SimplifiedLikelihoodWorkspace&) const = default;
};

}  // namespace qx::translate::simplified
