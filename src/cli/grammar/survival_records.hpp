// Records of the `survival` group. The subcommands stand in the tree by name;
// their options are declared with the group's own grammar (grammar/survival.cpp)
// and each record gains one field per option there.
#pragma once

#include <variant>

namespace qx::cli::args {

struct SurvivalCoxPhFit {};  // `survival cox-ph-fit`
struct SurvivalKm {};  // `survival km`
struct SurvivalLogRankTest {};  // `survival log-rank-test`
struct SurvivalIntervalWeibullFit {};  // `survival interval-weibull-fit`
struct SurvivalIntervalLognormalFit {};  // `survival interval-lognormal-fit`
struct SurvivalIntervalExponentialFit {};  // `survival interval-exponential-fit`

using SurvivalCommands = std::variant<SurvivalCoxPhFit, SurvivalKm, SurvivalLogRankTest, SurvivalIntervalWeibullFit, SurvivalIntervalLognormalFit, SurvivalIntervalExponentialFit>;

}  // namespace qx::cli::args
