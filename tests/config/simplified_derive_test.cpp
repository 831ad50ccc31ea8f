// The derive configuration of `simplify workspace`: its YAML and JSON readers
// (same keys, presence rules and defaults; null blocks refused; the JSON
// array form) and the choice of reader by the path's extension.
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "config/simplified_derive.hpp"

namespace qx::config {
namespace {

constexpr const char* kYaml = R"(schema_version: tarvelin_simplified_likelihood_derive_v0
source_workspace:
  format: pyhf
  poi_name: mu
fit_result:
  schema_version: tarvelin_fit_result_v0
  background_state: postfit_background
selection:
  channels: [SR, CR]
reduction:
  output_uncertainty_model: basis
  basis_method: eigen
  explained_variance_target: 1
  constraint_covariance_source: aligned_fit_covariance
jacobian:
  method: finite_difference
  relative_step: 1.0e-4
  absolute_step_floor: 1.0e-6
fidelity_smoke:
  random_draws: 16
  qmu_test_mu: 1.0
  upper_limit_cl: 0.95
output_contract:
  schema_version: tarvelin_simplified_likelihood_v0
  require_factorization_diagnostics: true
  require_fidelity_diagnostics: true
)";

// kYaml with the text `from` replaced by `to` (or `to` appended when `from`
// is empty).
std::string yaml_with(const std::string& from, const std::string& to) {
  std::string text = kYaml;
  if (from.empty()) return text + to;
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

std::string simplified_derive_yaml_error(const std::string& text) {
  auto c = SimplifiedLikelihoodDeriveConfig::from_yaml(text);
  return c ? "(read)" : c.error().to_string();
}

constexpr const char* kJson = R"({"schema_version": "tarvelin_simplified_likelihood_derive_v0",
  "source_workspace": ["pyhf", null, "mu"],
  "fit_result": {"schema_version": "tarvelin_fit_result_v0", "background_state": "postfit_background"},
  "selection": {"channels": ["SR"], "bins": ["SR/bin0"]},
  "reduction": ["basis", "eigen", 0.9, "source_model_constraints", 3, true],
  "jacobian": {"method": "finite_difference", "relative_step": 1e-4, "absolute_step_floor": 1e-6},
  "fidelity_smoke": {"random_draws": 4, "qmu_test_mu": 1, "upper_limit_cl": 0.95},
  "output_contract": {"schema_version": "tarvelin_simplified_likelihood_v0",
    "require_factorization_diagnostics": true, "require_fidelity_diagnostics": true},
  "unsupported_semantics": ["a"]})";

std::string simplified_derive_json_error(const std::string& text) {
  auto c = SimplifiedLikelihoodDeriveConfig::from_json(text);
  return c ? "(read)" : c.error().payload_text();
}

TEST(SimplifiedDeriveConfigYaml, ReadsWithDefaults) {
  auto c = SimplifiedLikelihoodDeriveConfig::from_yaml(kYaml);
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_EQ(c->selection.channels, (std::vector<std::string>{"SR", "CR"}));
  EXPECT_FALSE(c->selection.bins || c->reduction.max_components || c->source_workspace.schema_version);
  EXPECT_FALSE(c->reduction.split_stat_covariance);
  EXPECT_TRUE(c->unsupported_semantics.empty());
  EXPECT_EQ(c->reduction.explained_variance_target, 1.0);
  EXPECT_EQ(c->fidelity_smoke.random_draws, 16u);

  // Keys in another order, optional keys as null or empty, and values read
  // as written for the checks to judge.
  const std::string varied =
      yaml_with("selection:\n  channels: [SR, CR]\n", "selection:\n  bins: ~\n  channels: [SR, CR]\n");
  auto v = SimplifiedLikelihoodDeriveConfig::from_yaml(
      yaml_with("  poi_name: mu\n", "  poi_name: null\n  schema_version:\n") + "unsupported_semantics: [x]\n");
  ASSERT_TRUE(v) << v.error().to_string();
  EXPECT_EQ(v->source_workspace.poi_name, "null");
  EXPECT_FALSE(v->source_workspace.schema_version);
  EXPECT_EQ(v->unsupported_semantics, std::vector<std::string>{"x"});
  auto o = SimplifiedLikelihoodDeriveConfig::from_yaml(varied);
  ASSERT_TRUE(o) << o.error().to_string();
  EXPECT_FALSE(o->selection.bins);
  auto empty_bins = SimplifiedLikelihoodDeriveConfig::from_yaml(
      yaml_with("  channels: [SR, CR]\n", "  channels: [SR]\n  bins: []\n"));
  ASSERT_TRUE(empty_bins);
  EXPECT_EQ(empty_bins->selection.bins, std::vector<std::string>{});
  auto edge = SimplifiedLikelihoodDeriveConfig::from_yaml(
      yaml_with("  relative_step: 1.0e-4\n", "  relative_step: .inf\n"));
  ASSERT_TRUE(edge);
  EXPECT_TRUE(std::isinf(edge->jacobian.relative_step));
  auto zero = SimplifiedLikelihoodDeriveConfig::from_yaml(yaml_with(
      "  constraint_covariance_source: aligned_fit_covariance\n",
      "  constraint_covariance_source: aligned_fit_covariance\n  max_components: 0\n  split_stat_covariance: true\n"));
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->reduction.max_components, 0u);
  EXPECT_TRUE(zero->reduction.split_stat_covariance);
}

TEST(SimplifiedDeriveConfigYaml, Refusals) {
  const struct {
    std::string text;
    std::string message;
  } rows[] = {
      {"", "missing field `schema_version`"},
      {"# only a comment\n", "missing field `schema_version`"},
      {yaml_with("fidelity_smoke:\n  random_draws: 16\n  qmu_test_mu: 1.0\n  upper_limit_cl: 0.95\n"
                 "output_contract:\n  schema_version: tarvelin_simplified_likelihood_v0\n"
                 "  require_factorization_diagnostics: true\n  require_fidelity_diagnostics: true\n",
                 ""),
       "missing field `fidelity_smoke`"},
      {yaml_with("fidelity_smoke:\n  random_draws: 16\n  qmu_test_mu: 1.0\n  upper_limit_cl: 0.95\n",
                 "fidelity_smoke:\n"),
       "fidelity_smoke: missing field `random_draws` at line 19 column 16"},
      {yaml_with("fidelity_smoke:\n  random_draws: 16\n  qmu_test_mu: 1.0\n  upper_limit_cl: 0.95\n",
                 "fidelity_smoke: ~\n"),
       "fidelity_smoke: invalid type: unit value, expected struct SimplifiedLikelihoodDeriveFidelitySmoke at line 19 "
       "column 17"},
      {yaml_with("fidelity_smoke:\n  random_draws: 16\n  qmu_test_mu: 1.0\n  upper_limit_cl: 0.95\n",
                 "fidelity_smoke: [1, 2]\n"),
       "fidelity_smoke: invalid type: sequence, expected struct SimplifiedLikelihoodDeriveFidelitySmoke at line 19 "
       "column 17"},
      {yaml_with("reduction:\n  output_uncertainty_model: basis\n  basis_method: eigen\n"
                 "  explained_variance_target: 1\n  constraint_covariance_source: aligned_fit_covariance\n",
                 "reduction:\n"),
       "reduction: missing field `output_uncertainty_model` at line 10 column 11"},
      {yaml_with("", "reduction: {}\n"), "duplicate field `reduction`"},
      // A key no record has, at any level, with the nearest known name.
      {yaml_with("", "reduction_typo: 1\n"),
       "reduction_typo: unknown key `reduction_typo` (did you mean `reduction`?) at line 27 column 1"},
      {yaml_with("  poi_name: mu\n", "  poi_name: mu\n  poi_nmae: x\n"),
       "source_workspace.poi_nmae: unknown key `poi_nmae` (did you mean `poi_name`?) at line 5 column 3"},
      {yaml_with("  method: finite_difference\n", "  method: finite_difference\n  method: x\n"),
       "jacobian: duplicate field `method` at line 16 column 3"},
      {yaml_with("  random_draws: 16\n", "  random_draws: 1.0\n"),
       "fidelity_smoke.random_draws: invalid type: floating point `1.0`, expected usize at line 20 column 17"},
      {yaml_with("  constraint_covariance_source: aligned_fit_covariance\n",
                 "  constraint_covariance_source: aligned_fit_covariance\n  max_components: -1\n"),
       "reduction.max_components: invalid type: integer `-1`, expected usize at line 15 column 19"},
      {yaml_with("  explained_variance_target: 1\n", "  explained_variance_target: '1'\n"),
       "reduction.explained_variance_target: invalid type: string \"1\", expected f64 at line 13 column 30"},
      {yaml_with("", "unsupported_semantics: ~\n"),
       "unsupported_semantics: invalid type: unit value, expected a sequence at line 27 column 24"},
      {"- a\n- b\n", "invalid type: sequence, expected struct SimplifiedLikelihoodDeriveConfig"},
      {std::string(kYaml) + "---\n" + kYaml,
       "deserializing from YAML containing more than one document is not supported"},
  };
  for (const auto& row : rows) EXPECT_EQ(simplified_derive_yaml_error(row.text), row.message) << row.text;
}

TEST(SimplifiedDeriveConfigJson, ObjectAndArrayForms) {
  auto c = SimplifiedLikelihoodDeriveConfig::from_json(kJson);
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_EQ(c->source_workspace.poi_name, "mu");
  EXPECT_FALSE(c->source_workspace.schema_version);
  EXPECT_EQ(c->reduction.max_components, 3u);
  EXPECT_TRUE(c->reduction.split_stat_covariance);
  EXPECT_EQ(c->reduction.explained_variance_target, 0.9);
  EXPECT_EQ(c->fidelity_smoke.qmu_test_mu, 1.0);
  EXPECT_EQ(c->selection.bins, std::vector<std::string>{"SR/bin0"});

  std::string text = kJson;
  for (const std::string from : {R"(, 3, true])", R"(,
  "unsupported_semantics": ["a"])"}) {
    text.replace(text.find(from), from.size(), from.starts_with(",\n") ? "" : "]");
  }
  auto shorter = SimplifiedLikelihoodDeriveConfig::from_json(text);
  ASSERT_TRUE(shorter) << shorter.error().to_string();
  EXPECT_FALSE(shorter->reduction.max_components || shorter->reduction.split_stat_covariance);
  EXPECT_TRUE(shorter->unsupported_semantics.empty());
}

TEST(SimplifiedDeriveConfigJson, Refusals) {
  const auto replaced = [](const std::string& from, const std::string& to) {
    std::string text = kJson;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const struct {
    std::string text;
    std::string message;
  } rows[] = {
      {replaced(R"(["pyhf", null, "mu"])", R"(["pyhf"])"),
       "invalid length 2, expected struct SimplifiedLikelihoodDeriveSourceWorkspace with 3 elements"},
      {replaced(R"({"channels": ["SR"], "bins": ["SR/bin0"]})", "[]"),
       "invalid length 0, expected struct SimplifiedLikelihoodDeriveSelection with 2 elements"},
      {replaced(R"("random_draws": 4)", R"("random_draws": 4.0)"), "invalid type: floating point `4.0`, expected u64"},
      {replaced(R"(3, true])", R"(-1, true])"), "invalid value: integer `-1`, expected u64"},
      {replaced(R"(3, true])", R"(null, null])"), "invalid type: null, expected a boolean"},
      {replaced(R"("unsupported_semantics": ["a"])", R"("unsupported_semantics": null)"),
       "invalid type: null, expected a sequence"},
      {replaced(R"("fidelity_smoke")", R"("other")"),
       "unknown key `other` (expected one of `schema_version`, `source_workspace`, `fit_result`, `selection`, "
       "`reduction`, `jacobian`, `fidelity_smoke`, `output_contract`, `unsupported_semantics`)"},
      {replaced(R"("method": "finite_difference",)", R"("method": "finite_difference", "method": "x",)"),
       "duplicate field `method`"},
      {replaced(R"("jacobian": {)", R"("jacobian": null, "x": {)"),
       "invalid type: null, expected struct SimplifiedLikelihoodDeriveJacobian"},
      {std::string(kJson) + " {}", "trailing characters"},
  };
  for (const auto& row : rows) {
    const std::string got = simplified_derive_json_error(row.text);
    EXPECT_EQ(got.substr(0, got.find(" at line")), row.message) << row.text;
  }
}

TEST(SimplifiedDeriveConfigFile, ReaderChosenByExactExtension) {
  EXPECT_TRUE(is_json_derive_config_path("dir/derive.json"));
  for (const char* name : {"derive.JSON", "derive.Json", ".json", "derive.yaml", "derive.yml", "derive", "a.json/.."}) {
    EXPECT_FALSE(is_json_derive_config_path(name)) << name;
  }
  const auto dir = std::filesystem::temp_directory_path() / ("tarvelin_derive_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The same YAML text: refused by the JSON reader, read by the YAML reader.
  for (const char* name : {"derive.json", "derive.JSON", ".json", "derive"}) std::ofstream(dir / name) << kYaml;
  EXPECT_EQ(read_simplified_derive_config(dir / "derive.json").error().kind(), ConfigError::Kind::Json);
  for (const char* name : {"derive.JSON", ".json", "derive"}) {
    auto c = read_simplified_derive_config(dir / name);
    EXPECT_TRUE(c) << name << ": " << c.error().to_string();
  }
  std::ofstream(dir / "cfg.json") << kJson;
  EXPECT_TRUE(read_simplified_derive_config(dir / "cfg.json"));
  std::ofstream(dir / "bad.yaml") << "[1]";
  EXPECT_EQ(read_simplified_derive_config(dir / "bad.yaml").error().kind(), ConfigError::Kind::Yaml);
  EXPECT_EQ(read_simplified_derive_config(dir / "missing.yaml").error().kind(), ConfigError::Kind::Io);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qx::config
