// The member tables of the value lists.
#include "cli/grammar/value_lists.hpp"

#include <string>

namespace qx::cli {

namespace {

// Holds the accepted names of each closed option value and wraps each table in a ChoiceList handed
// out by reference. An enum's number is used as the index into its table, so a row must sit at the
// position of its enumerator. Adding, removing or moving a member means changing the enum and the
// table together.
constexpr PossibleValue kInterp[] = {
    {"pyhf", "the codes of pyhf before 0.6: NormSys=code1, HistoSys=code0"},
    {"root", "TREx/ROOT-style smooth polynomials, pyhf's own since 0.6: NormSys=code4, HistoSys=code4p"},
};
constexpr PossibleValue kGen[] = {
    {"init", "Generate toys at the spec's initial parameter point"},
    {"mle", "Generate toys at the best fit of the observed data"},
};
constexpr PossibleValue kSolver[] = {
    {"numerical", ""}, {"numerical-paper", ""}, {"analytic-perturbative", ""}, {"auto", ""}};
constexpr PossibleValue kFormat[] = {{"json", ""}, {"markdown", ""}};
constexpr PossibleValue kCi[] = {{"percentile", ""}, {"bca", ""}};
// Eighteen rows in VizKind order: Pulls is 0, ResponseMatrix is 15 and Injection is 17. A swapped
// pair would still compile, but name_of would return the wrong name.
constexpr PossibleValue kViz[] = {
    {"pulls", ""},           {"corr", ""},     {"ranking", ""},    {"profile", ""}, {"cls", ""},
    {"distributions", ""},   {"gammas", ""},   {"separation", ""}, {"summary", ""}, {"uncertainty", ""},
    {"significance", ""},    {"contour", ""},  {"pie", ""},        {"yields", ""},  {"unfolding", ""},
    {"response-matrix", ""}, {"morphing", ""}, {"injection", ""},
};
constexpr PossibleValue kTies[] = {{"breslow", ""}, {"efron", ""}};
constexpr PossibleValue kBool[] = {{"true", ""}, {"false", ""}};

}  // namespace

// The function-local static is built on first call and keeps one address, which serves as the
// list's identity. Lists sharing a table, such as the two over kFormat, thus stay distinct.
#define QX_LIST(fn, type, table)               \
  const ChoiceList& fn() {                     \
    static const ChoiceList list{type, table}; \
    return list;                               \
  }
QX_LIST(interp_defaults_list, "InterpDefaults", kInterp)
QX_LIST(toy_gen_point_list, "ToyGenPoint", kGen)
QX_LIST(combination_solver_list, "CombinationSolver", kSolver)
QX_LIST(artifact_format_list, "ArtifactFormat", kFormat)
QX_LIST(bootstrap_ci_method_list, "BootstrapCiMethod", kCi)
QX_LIST(viz_kind_list, "VizKind", kViz)
QX_LIST(m15_format_list, "M15Format", kFormat)
QX_LIST(churn_ci_method_list, "ChurnCiMethod", kCi)
QX_LIST(survival_ties_list, "SurvivalTies", kTies)
QX_LIST(bool_value_list, "bool", kBool)
#undef QX_LIST

const std::string& default_interp_defaults_value() {
  // Root has the value 1, so this picks the second row, "root"; the static copy keeps the returned
  // reference valid.
  static const std::string text(interp_defaults_list().values[static_cast<std::size_t>(InterpDefaults::Root)].name);
  return text;
}

}  // namespace qx::cli
