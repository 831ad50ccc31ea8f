// The derive configuration's two readers, declared from one field list per
// record; see simplified_derive.hpp.
#include "config/simplified_derive.hpp"

#include "core/files.hpp"
#include "core/json/document.hpp"

namespace qx::config {

namespace json = core::json;
namespace yaml = core::yaml;

namespace {

// Each declaration takes the reader's record builder and its `defaulted`
// tag: optional fields and fields with a default may be left out (also off
// the end of the JSON array form); every other field is required.
template <class R, class D>
R declare(R r, D defaulted, SimplifiedLikelihoodDeriveSourceWorkspace*) {
  using S = SimplifiedLikelihoodDeriveSourceWorkspace;
  r.field("format", &S::format).field("schema_version", &S::schema_version, defaulted).field("poi_name", &S::poi_name);
  return r;
}

template <class R, class D>
R declare(R r, D, SimplifiedLikelihoodDeriveFitResult*) {
  using F = SimplifiedLikelihoodDeriveFitResult;
  r.field("schema_version", &F::schema_version).field("background_state", &F::background_state);
  return r;
}

template <class R, class D>
R declare(R r, D defaulted, SimplifiedLikelihoodDeriveSelection*) {
  using S = SimplifiedLikelihoodDeriveSelection;
  r.field("channels", &S::channels).field("bins", &S::bins, defaulted);
  return r;
}

template <class R, class D>
R declare(R r, D defaulted, SimplifiedLikelihoodDeriveReduction*) {
  using S = SimplifiedLikelihoodDeriveReduction;
  r.field("output_uncertainty_model", &S::output_uncertainty_model)
      .field("basis_method", &S::basis_method)
      .field("explained_variance_target", &S::explained_variance_target)
      .field("constraint_covariance_source", &S::constraint_covariance_source)
      .field("max_components", &S::max_components, defaulted)
      .field("split_stat_covariance", &S::split_stat_covariance, defaulted);
  return r;
}

template <class R, class D>
R declare(R r, D, SimplifiedLikelihoodDeriveJacobian*) {
  using S = SimplifiedLikelihoodDeriveJacobian;
  r.field("method", &S::method)
      .field("relative_step", &S::relative_step)
      .field("absolute_step_floor", &S::absolute_step_floor);
  return r;
}

template <class R, class D>
R declare(R r, D, SimplifiedLikelihoodDeriveFidelitySmoke*) {
  using S = SimplifiedLikelihoodDeriveFidelitySmoke;
  r.field("random_draws", &S::random_draws)
      .field("qmu_test_mu", &S::qmu_test_mu)
      .field("upper_limit_cl", &S::upper_limit_cl);
  return r;
}

template <class R, class D>
R declare(R r, D, SimplifiedLikelihoodDeriveOutputContract*) {
  using S = SimplifiedLikelihoodDeriveOutputContract;
  r.field("schema_version", &S::schema_version)
      .field("require_factorization_diagnostics", &S::require_factorization_diagnostics)
      .field("require_fidelity_diagnostics", &S::require_fidelity_diagnostics);
  return r;
}

template <class R, class D>
R declare(R r, D defaulted, SimplifiedLikelihoodDeriveConfig*) {
  using C = SimplifiedLikelihoodDeriveConfig;
  r.field("schema_version", &C::schema_version)
      .field("source_workspace", &C::source_workspace)
      .field("fit_result", &C::fit_result)
      .field("selection", &C::selection)
      .field("reduction", &C::reduction)
      .field("jacobian", &C::jacobian)
      .field("fidelity_smoke", &C::fidelity_smoke)
      .field("output_contract", &C::output_contract)
      .field("unsupported_semantics", &C::unsupported_semantics, defaulted);
  return r;
}

template <class T>
const json::Record<T>& json_record(const char* name) {
  static const auto r = declare(json::record<T>(name), json::defaulted, static_cast<T*>(nullptr));
  return r;
}

template <class T>
const yaml::Record<T>& yaml_record(const char* name) {
  static const auto r = declare(yaml::record<T>(name), yaml::defaulted, static_cast<T*>(nullptr));
  return r;
}

}  // namespace

#define QX_DERIVE_RECORD(T)                                                                   \
  const json::Record<T>& json_describe(json::Tag<T>) { return json_record<T>("struct " #T); } \
  const yaml::Record<T>& yaml_describe(yaml::Tag<T>) { return yaml_record<T>("struct " #T); }

QX_DERIVE_RECORD(SimplifiedLikelihoodDeriveConfig)
QX_DERIVE_RECORD(SimplifiedLikelihoodDeriveSourceWorkspace)
QX_DERIVE_RECORD(SimplifiedLikelihoodDeriveFitResult)
QX_DERIVE_RECORD(SimplifiedLikelihoodDeriveSelection)
QX_DERIVE_RECORD(SimplifiedLikelihoodDeriveReduction)
QX_DERIVE_RECORD(SimplifiedLikelihoodDeriveJacobian)
QX_DERIVE_RECORD(SimplifiedLikelihoodDeriveFidelitySmoke)
QX_DERIVE_RECORD(SimplifiedLikelihoodDeriveOutputContract)

#undef QX_DERIVE_RECORD

yaml::ReadResult<SimplifiedLikelihoodDeriveConfig> SimplifiedLikelihoodDeriveConfig::from_yaml(std::string_view text) {
  return yaml::read_document<SimplifiedLikelihoodDeriveConfig>(text);
}

core::CoreResult<SimplifiedLikelihoodDeriveConfig> SimplifiedLikelihoodDeriveConfig::from_json(std::string_view text) {
  return json::from_json_text<SimplifiedLikelihoodDeriveConfig>(text);
}

bool is_json_derive_config_path(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "..") return false;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return std::string_view(name).substr(dot + 1) == "json";
}

ConfigResult<SimplifiedLikelihoodDeriveConfig> read_simplified_derive_config(const std::filesystem::path& path) {
  auto text = core::read_file_text(path);
  if (!text) return std::unexpected(ConfigError::from_core(text.error()));
  if (is_json_derive_config_path(path)) {
    auto config = SimplifiedLikelihoodDeriveConfig::from_json(*text);
    if (!config) return std::unexpected(ConfigError::from_core(config.error()));
    return std::move(*config);
  }
  auto config = SimplifiedLikelihoodDeriveConfig::from_yaml(*text);
  if (!config) return std::unexpected(ConfigError::yaml(std::move(config.error())));
  return std::move(*config);
}

}  // namespace qx::config
