// Records of the `import` group. The subcommands stand in the tree by name;
// their options are declared with the group's own grammar (grammar/import.cpp)
// and each record gains one field per option there.
#pragma once

#include <variant>

namespace qx::cli::args {

struct ImportHistfactory {};  // `import histfactory`
struct ImportTrexConfig {};  // `import trex-config`
struct ImportCabinetry {};  // `import cabinetry`
struct ImportHepdata {};  // `import hepdata`
struct ImportPatchset {};  // `import patchset`

using ImportCommands = std::variant<ImportHistfactory, ImportTrexConfig, ImportCabinetry, ImportHepdata, ImportPatchset>;

}  // namespace qx::cli::args
