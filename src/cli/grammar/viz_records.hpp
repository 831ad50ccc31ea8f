// Records of the `viz` group. The subcommands stand in the tree by name;
// their options are declared with the group's own grammar (grammar/viz.cpp)
// and each record gains one field per option there.
#pragma once

#include <variant>

namespace qx::cli::args {

struct VizProfile {};  // `viz profile`
struct VizCls {};  // `viz cls`
struct VizRanking {};  // `viz ranking`
struct VizPulls {};  // `viz pulls`
struct VizGammas {};  // `viz gammas`
struct VizCorr {};  // `viz corr`
struct VizDistributions {};  // `viz distributions`
struct VizSeparation {};  // `viz separation`
struct VizSummary {};  // `viz summary`
struct VizPie {};  // `viz pie`
struct VizRender {};  // `viz render`

using VizCommands = std::variant<VizProfile, VizCls, VizRanking, VizPulls, VizGammas, VizCorr, VizDistributions, VizSeparation, VizSummary, VizPie, VizRender>;

}  // namespace qx::cli::args
