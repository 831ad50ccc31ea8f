// The closed value lists of the command line: each list is an enum whose
// members are matched by exact name, in declared order, with an optional help
// text per member. The table of names is the single source for parsing, the
// help output and the invalid-value message.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace qx::cli {

struct PossibleValue {
  std::string_view name;
  std::string_view help;  // empty when the member has no help text
};

// A value list: a name for diagnostics and its members in order. The address
// of the list is the identity of its type for the kept values.
struct ChoiceList {
  std::string_view type_name;
  std::span<const PossibleValue> values;
};

enum class InterpDefaults : std::uint8_t { Pyhf, Root };
enum class ToyGenPoint : std::uint8_t { Init, Mle };
enum class CombinationSolver : std::uint8_t { Numerical, NumericalPaper, AnalyticPerturbative, Auto };
enum class ArtifactFormat : std::uint8_t { Json, Markdown };
enum class BootstrapCiMethod : std::uint8_t { Percentile, Bca };
enum class VizKind : std::uint8_t {
  Pulls,
  Corr,
  Ranking,
  Profile,
  Cls,
  Distributions,
  Gammas,
  Separation,
  Summary,
  Uncertainty,
  Significance,
  Contour,
  Pie,
  Yields,
  Unfolding,
  ResponseMatrix,
  Morphing,
  Injection,
};
// Twins with the same names but a type of their own: `--format` of the m15
// commands and `--ci-method` of `churn bootstrap-hr`.
enum class M15Format : std::uint8_t { Json, Markdown };
enum class ChurnCiMethod : std::uint8_t { Percentile, Bca };

const ChoiceList& interp_defaults_list();
const ChoiceList& toy_gen_point_list();
const ChoiceList& combination_solver_list();
const ChoiceList& artifact_format_list();
const ChoiceList& bootstrap_ci_method_list();
const ChoiceList& viz_kind_list();
const ChoiceList& m15_format_list();
const ChoiceList& churn_ci_method_list();
// The fixed texts of `--ties` of the survival commands (kept as text).
const ChoiceList& survival_ties_list();
// "true" and "false", the values of a boolean switch (kept as a boolean).
const ChoiceList& bool_value_list();

// Maps an enum type to its list, so that a record field and the grammar's
// declaration can be checked to agree.
template <class E>
const ChoiceList& choice_list_of();
template <>
inline const ChoiceList& choice_list_of<InterpDefaults>() {
  return interp_defaults_list();
}
template <>
inline const ChoiceList& choice_list_of<ToyGenPoint>() {
  return toy_gen_point_list();
}
template <>
inline const ChoiceList& choice_list_of<CombinationSolver>() {
  return combination_solver_list();
}
template <>
inline const ChoiceList& choice_list_of<ArtifactFormat>() {
  return artifact_format_list();
}
template <>
inline const ChoiceList& choice_list_of<BootstrapCiMethod>() {
  return bootstrap_ci_method_list();
}
template <>
inline const ChoiceList& choice_list_of<VizKind>() {
  return viz_kind_list();
}
template <>
inline const ChoiceList& choice_list_of<M15Format>() {
  return m15_format_list();
}
template <>
inline const ChoiceList& choice_list_of<ChurnCiMethod>() {
  return churn_ci_method_list();
}

// The name of a member, e.g. name_of(CombinationSolver::Auto) == "auto".
template <class E>
std::string_view name_of(E e) {
  return choice_list_of<E>().values[static_cast<std::size_t>(e)].name;
}

// The default text taken from a member name, made once per process on first use.
const std::string& default_interp_defaults_value();  // "root"

}  // namespace qx::cli
