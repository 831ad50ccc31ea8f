// Records of the `churn` group. The subcommands stand in the tree by name;
// their options are declared with the group's own grammar (grammar/churn.cpp)
// and each record gains one field per option there.
#pragma once

#include <variant>

namespace qx::cli::args {

struct ChurnGenerateData {};  // `churn generate-data`
struct ChurnRetention {};  // `churn retention`
struct ChurnRiskModel {};  // `churn risk-model`
struct ChurnBootstrapHr {};  // `churn bootstrap-hr`
struct ChurnUplift {};  // `churn uplift`
struct ChurnIngest {};  // `churn ingest`
struct ChurnCohortMatrix {};  // `churn cohort-matrix`
struct ChurnCompare {};  // `churn compare`
struct ChurnUpliftSurvival {};  // `churn uplift-survival`
struct ChurnDiagnostics {};  // `churn diagnostics`

using ChurnCommands = std::variant<ChurnGenerateData, ChurnRetention, ChurnRiskModel, ChurnBootstrapHr, ChurnUplift, ChurnIngest, ChurnCohortMatrix, ChurnCompare, ChurnUpliftSurvival, ChurnDiagnostics>;

}  // namespace qx::cli::args
