// Records of the `m15` group. The subcommands stand in the tree by name;
// their options are declared with the group's own grammar (grammar/m15.cpp)
// and each record gains one field per option there.
#pragma once

#include <variant>

namespace qx::cli::args {

struct M15AssessmentTable {};  // `m15 assessment-table`
struct M15Map {};  // `m15 map`
struct M15Mar {};  // `m15 mar`
struct M15ProfileDiff {};  // `m15 profile-diff`
struct M15Bundle {};  // `m15 bundle`

using M15Commands = std::variant<M15AssessmentTable, M15Map, M15Mar, M15ProfileDiff, M15Bundle>;

}  // namespace qx::cli::args
