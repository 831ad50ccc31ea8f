// Records of the `simplify` group. The subcommands stand in the tree by name;
// their options are declared with the group's own grammar (grammar/simplify.cpp)
// and each record gains one field per option there.
#pragma once

#include <variant>

namespace qx::cli::args {

struct SimplifyWorkspace {};  // `simplify workspace`

using SimplifyCommands = std::variant<SimplifyWorkspace>;

}  // namespace qx::cli::args
