// The dispatcher: runs the handler of the chosen command's table entry, after
// the steps its policy asks for (the --gpu check, the thread pool; see
// grammar/actions.hpp), and returns its result unchanged.
#pragma once

#include "cli/commands/handler.hpp"
#include "cli/grammar/records.hpp"

namespace qx::cli {

commands::HandlerResult dispatch(const CommandRecord& command, const commands::BundleDir& bundle, bool interp_root);

}  // namespace qx::cli
