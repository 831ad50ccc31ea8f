// The derive configuration of `simplify workspace`
// ("tarvelin_simplified_likelihood_derive_v0"): which source workspace and fit
// result the derivation expects, which channels and bins it keeps, how the
// nuisance space is reduced to a basis, the finite-difference settings, the
// fidelity smoke test and the output contract.
//
// Written as YAML, or as JSON when the file's extension is exactly "json".
// Both readers are declared from one field list and check shapes and types
// only (same keys, presence rules and defaults; the JSON reader also takes
// each record as an array of its values in declaration order). A block given
// as null is refused; an empty YAML block reads as a block without keys.
// Values are judged afterwards by the simplified-likelihood derivation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_error.hpp"
#include "core/json/record.hpp"
#include "core/yaml/record.hpp"

namespace qx::config {

// Fields of every record in declaration order: the order of the JSON array
// form and of the search for the first missing required key.
struct SimplifiedLikelihoodDeriveSourceWorkspace {
  std::string format;
  std::optional<std::string> schema_version;
  std::string poi_name;
};

struct SimplifiedLikelihoodDeriveFitResult {
  std::string schema_version;
  std::string background_state;
};

struct SimplifiedLikelihoodDeriveSelection {
  std::vector<std::string> channels;
  std::optional<std::vector<std::string>> bins;  // none: every bin of the kept channels
};

struct SimplifiedLikelihoodDeriveReduction {
  std::string output_uncertainty_model;
  std::string basis_method;
  double explained_variance_target = 0.0;
  std::string constraint_covariance_source;
  std::optional<std::uint64_t> max_components;  // none: no limit
  bool split_stat_covariance = false;
};

struct SimplifiedLikelihoodDeriveJacobian {
  std::string method;
  double relative_step = 0.0;
  double absolute_step_floor = 0.0;
};

struct SimplifiedLikelihoodDeriveFidelitySmoke {
  std::uint64_t random_draws = 0;
  double qmu_test_mu = 0.0;
  double upper_limit_cl = 0.0;
};

struct SimplifiedLikelihoodDeriveOutputContract {
  std::string schema_version;
  bool require_factorization_diagnostics = false;
  bool require_fidelity_diagnostics = false;
};

struct SimplifiedLikelihoodDeriveConfig {
  std::string schema_version;
  SimplifiedLikelihoodDeriveSourceWorkspace source_workspace;
  SimplifiedLikelihoodDeriveFitResult fit_result;
  SimplifiedLikelihoodDeriveSelection selection;
  SimplifiedLikelihoodDeriveReduction reduction;
  SimplifiedLikelihoodDeriveJacobian jacobian;
  SimplifiedLikelihoodDeriveFidelitySmoke fidelity_smoke;
  SimplifiedLikelihoodDeriveOutputContract output_contract;
  std::vector<std::string> unsupported_semantics;

  // Reads the single YAML document of `text`.
  static core::yaml::ReadResult<SimplifiedLikelihoodDeriveConfig> from_yaml(std::string_view text);
  // Reads JSON text: one object or array, then only white space.
  static core::CoreResult<SimplifiedLikelihoodDeriveConfig> from_json(std::string_view text);
};

// Whether the derive configuration at `path` is read as JSON: the extension
// of its final component (the text after the last dot, where a dot that is
// the component's first character does not count, nor the component "..") is
// exactly "json", byte for byte.
bool is_json_derive_config_path(const std::filesystem::path& path);

// Reads the file whole as text, then as JSON or YAML by its extension. The
// error is the system's read error or the reader's message, unchanged.
ConfigResult<SimplifiedLikelihoodDeriveConfig> read_simplified_derive_config(const std::filesystem::path& path);

const core::json::Record<SimplifiedLikelihoodDeriveConfig>& json_describe(
    core::json::Tag<SimplifiedLikelihoodDeriveConfig>);
const core::yaml::Record<SimplifiedLikelihoodDeriveConfig>& yaml_describe(
    core::yaml::Tag<SimplifiedLikelihoodDeriveConfig>);
const core::json::Record<SimplifiedLikelihoodDeriveSourceWorkspace>& json_describe(
    core::json::Tag<SimplifiedLikelihoodDeriveSourceWorkspace>);
const core::yaml::Record<SimplifiedLikelihoodDeriveSourceWorkspace>& yaml_describe(
    core::yaml::Tag<SimplifiedLikelihoodDeriveSourceWorkspace>);
const core::json::Record<SimplifiedLikelihoodDeriveFitResult>& json_describe(
    core::json::Tag<SimplifiedLikelihoodDeriveFitResult>);
const core::yaml::Record<SimplifiedLikelihoodDeriveFitResult>& yaml_describe(
    core::yaml::Tag<SimplifiedLikelihoodDeriveFitResult>);
const core::json::Record<SimplifiedLikelihoodDeriveSelection>& json_describe(
    core::json::Tag<SimplifiedLikelihoodDeriveSelection>);
const core::yaml::Record<SimplifiedLikelihoodDeriveSelection>& yaml_describe(
    core::yaml::Tag<SimplifiedLikelihoodDeriveSelection>);
const core::json::Record<SimplifiedLikelihoodDeriveReduction>& json_describe(
    core::json::Tag<SimplifiedLikelihoodDeriveReduction>);
const core::yaml::Record<SimplifiedLikelihoodDeriveReduction>& yaml_describe(
    core::yaml::Tag<SimplifiedLikelihoodDeriveReduction>);
const core::json::Record<SimplifiedLikelihoodDeriveJacobian>& json_describe(
    core::json::Tag<SimplifiedLikelihoodDeriveJacobian>);
const core::yaml::Record<SimplifiedLikelihoodDeriveJacobian>& yaml_describe(
    core::yaml::Tag<SimplifiedLikelihoodDeriveJacobian>);
const core::json::Record<SimplifiedLikelihoodDeriveFidelitySmoke>& json_describe(
    core::json::Tag<SimplifiedLikelihoodDeriveFidelitySmoke>);
const core::yaml::Record<SimplifiedLikelihoodDeriveFidelitySmoke>& yaml_describe(
    core::yaml::Tag<SimplifiedLikelihoodDeriveFidelitySmoke>);
const core::json::Record<SimplifiedLikelihoodDeriveOutputContract>& json_describe(
    core::json::Tag<SimplifiedLikelihoodDeriveOutputContract>);
const core::yaml::Record<SimplifiedLikelihoodDeriveOutputContract>& yaml_describe(
    core::yaml::Tag<SimplifiedLikelihoodDeriveOutputContract>);

}  // namespace qx::config
