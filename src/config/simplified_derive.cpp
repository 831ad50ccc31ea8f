// The derive configuration's two readers, declared from one field list per
// record (core/records/description.hpp); see simplified_derive.hpp.
#include "config/simplified_derive.hpp"

#include "core/files.hpp"
#include "core/json/document.hpp"

namespace qx::config {

namespace json = core::json;
namespace yaml = core::yaml;

namespace {

using core::records::defaulted;
using core::records::describe;

// The fields of each record, read by both readers (core/records/description.hpp):
// optional fields and fields with a default may be left out (also off the end
// of the JSON array form); every other field is required.
template <class T>
const auto& fields_of();

// The primary template has no body and its return type is deduced, so each specialization must be
// defined before the macro lines below use it. A record without one does not compile.
template <>
const auto& fields_of<SimplifiedLikelihoodDeriveSourceWorkspace>() {
  using S = SimplifiedLikelihoodDeriveSourceWorkspace;
  // The optional schema_version stands between two required fields. A keyed record can leave it
  // out, but the JSON array form goes by position, so poi_name has to stay the third value there.
  static const auto d = describe<S>("struct SimplifiedLikelihoodDeriveSourceWorkspace")
                            .field("format", &S::format)
                            .field("schema_version", &S::schema_version, defaulted)
                            .field("poi_name", &S::poi_name);
  return d;
}

template <>
const auto& fields_of<SimplifiedLikelihoodDeriveFitResult>() {
  using F = SimplifiedLikelihoodDeriveFitResult;
  // Neither field is marked defaulted, so a fit_result block without one of them is refused
  // instead of being read with an empty string.
  static const auto d = describe<F>("struct SimplifiedLikelihoodDeriveFitResult")
                            .field("schema_version", &F::schema_version)
                            .field("background_state", &F::background_state);
  return d;
}

template <>
const auto& fields_of<SimplifiedLikelihoodDeriveSelection>() {
  using S = SimplifiedLikelihoodDeriveSelection;
  // Leaving bins out gives nullopt, which means every bin. A list that is written but empty gives
  // an optional that holds an empty vector, so later code can tell the two apart.
  static const auto d = describe<S>("struct SimplifiedLikelihoodDeriveSelection")
                            .field("channels", &S::channels)
                            .field("bins", &S::bins, defaulted);
  return d;
}

template <>
const auto& fields_of<SimplifiedLikelihoodDeriveReduction>() {
  using S = SimplifiedLikelihoodDeriveReduction;
  // The two fields with defaults come last, so a JSON array of four values is complete:
  // max_components then stays nullopt and split_stat_covariance false. A required field added
  // after them would end that.
  static const auto d = describe<S>("struct SimplifiedLikelihoodDeriveReduction")
                            .field("output_uncertainty_model", &S::output_uncertainty_model)
                            .field("basis_method", &S::basis_method)
                            .field("explained_variance_target", &S::explained_variance_target)
                            .field("constraint_covariance_source", &S::constraint_covariance_source)
                            .field("max_components", &S::max_components, defaulted)
                            .field("split_stat_covariance", &S::split_stat_covariance, defaulted);
  return d;
}

template <>
const auto& fields_of<SimplifiedLikelihoodDeriveJacobian>() {
  using S = SimplifiedLikelihoodDeriveJacobian;
  // The 0.0 that the struct gives both steps is only an initial value, not a fallback: a block
  // without either step is an error.
  static const auto d = describe<S>("struct SimplifiedLikelihoodDeriveJacobian")
                            .field("method", &S::method)
                            .field("relative_step", &S::relative_step)
                            .field("absolute_step_floor", &S::absolute_step_floor);
  return d;
}

template <>
const auto& fields_of<SimplifiedLikelihoodDeriveFidelitySmoke>() {
  using S = SimplifiedLikelihoodDeriveFidelitySmoke;
  // Only the types are checked here. An upper_limit_cl of 1.5 is read without complaint and is
  // left for the derivation to judge.
  static const auto d = describe<S>("struct SimplifiedLikelihoodDeriveFidelitySmoke")
                            .field("random_draws", &S::random_draws)
                            .field("qmu_test_mu", &S::qmu_test_mu)
                            .field("upper_limit_cl", &S::upper_limit_cl);
  return d;
}

template <>
const auto& fields_of<SimplifiedLikelihoodDeriveOutputContract>() {
  using S = SimplifiedLikelihoodDeriveOutputContract;
  // Four records carry a field called schema_version, and each is read separately. It is required
  // here, in the fit result and at the top level, and optional only in the source workspace.
  static const auto d = describe<S>("struct SimplifiedLikelihoodDeriveOutputContract")
                            .field("schema_version", &S::schema_version)
                            .field("require_factorization_diagnostics", &S::require_factorization_diagnostics)
                            .field("require_fidelity_diagnostics", &S::require_fidelity_diagnostics);
  return d;
}

template <>
const auto& fields_of<SimplifiedLikelihoodDeriveConfig>() {
  using C = SimplifiedLikelihoodDeriveConfig;
  // The seven blocks are records of their own, each with its field list above and its macro line
  // below. The first eight fields are required and only the last may be missing, in which case
  // unsupported_semantics stays an empty vector.
  static const auto d = describe<C>("struct SimplifiedLikelihoodDeriveConfig")
                            .field("schema_version", &C::schema_version)
                            .field("source_workspace", &C::source_workspace)
                            .field("fit_result", &C::fit_result)
                            .field("selection", &C::selection)
                            .field("reduction", &C::reduction)
                            .field("jacobian", &C::jacobian)
                            .field("fidelity_smoke", &C::fidelity_smoke)
                            .field("output_contract", &C::output_contract)
                            .field("unsupported_semantics", &C::unsupported_semantics, defaulted);
  return d;
}

}  // namespace

// Defines the JSON and the YAML describe function of one record from the same fields_of<T>(), so
// the formats cannot drift apart. Each record object is a function-local static, built on the
// first call and valid until the program ends, which makes the returned reference fine to keep.
#define QX_DERIVE_RECORD(T)                                 \
  const json::Record<T>& json_describe(json::Tag<T>) {      \
    static const auto r = json::record(fields_of<T>());     \
    return r;                                               \
  }                                                         \
  const yaml::Record<T>& yaml_describe(yaml::Tag<T>) {      \
    static const auto r = yaml::record(fields_of<T>());     \
    return r;                                               \
  }

// A new record needs three things: a fields_of specialization, a line here, and the two
// declarations in the header.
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

// Letter case matters here, unlike in has_json_extension of the run configuration: "derive.JSON"
// is read as YAML.
bool is_json_derive_config_path(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "..") return false;
  // The last dot decides: in "derive.v0.json" it is at 9, and the text from 10 on is "json". A
  // name such as ".json" has its only dot at 0 and so no extension.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return std::string_view(name).substr(dot + 1) == "json";
}

ConfigResult<SimplifiedLikelihoodDeriveConfig> read_simplified_derive_config(const std::filesystem::path& path) {
  auto text = core::read_file_text(path);
  // The file is read before the format is chosen, so a read failure is reported the same way for
  // both formats.
  if (!text) return std::unexpected(ConfigError::from_core(text.error()));
  if (is_json_derive_config_path(path)) {
    auto config = SimplifiedLikelihoodDeriveConfig::from_json(*text);
    if (!config) return std::unexpected(ConfigError::from_core(config.error()));
    // The function returns another result type than the reader, so the value is moved out of
    // config; returning *config plainly would copy all its strings and vectors.
    return std::move(*config);
  }
  // Any other extension, or none, ends up here. No closed list of names is checked after reading,
  // so a mistyped method name still gives a successful result.
  auto config = SimplifiedLikelihoodDeriveConfig::from_yaml(*text);
  if (!config) return std::unexpected(ConfigError::yaml(std::move(config.error())));
  return std::move(*config);
}

}  // namespace qx::config
