// Handlers of the binned inference commands (one source file per command), called by the
// dispatcher with the command's record (and the bundle directory and the
// interpolation choice where the command uses them).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cli/commands/handler.hpp"
#include "cli/grammar/binned_records.hpp"
#include "cli/grammar/fit_records.hpp"
#include "cli/support/errors.hpp"
#include "core/files.hpp"
#include "inference/mle.hpp"
#include "model/model.hpp"
#include "translate/pyhf/audit.hpp"
#include "translate/pyhf/workspace.hpp"

namespace qx::core::json {
class PrettyWriter;
}

namespace qx::cli::commands {

// Runs of keys the `fit` document shares with the report's fit.json, written
// into `w`. The "covariance" key with its rows, row by row from the fit's
// column-by-column layout, or null when it is missing or of another size;
// `after_row` is called after each row and the writing stops (returning
// false) when it returns false.
bool write_fit_covariance(const inference::FitResult& fit, core::json::PrettyWriter& w,
                          const std::function<bool()>& after_row);
// The keys "n_evaluations" through "poi_index".
void write_fit_counts(const model::HistFactoryModel& model, const std::vector<std::string>& names,
                      const inference::FitResult& fit, core::json::PrettyWriter& w);

// The `fit` result document as pretty JSON text, keys in ascending order.
std::string fit_result_text(const model::HistFactoryModel& model, const inference::FitResult& fit,
                            const std::vector<std::string>& fit_regions,
                            const std::vector<std::string>& validation_regions);
// The same text handed over in pieces as it is written, so that it is never
// whole in memory; the arguments must outlive the producer.
core::TextProducer fit_result_pieces(const model::HistFactoryModel& model, const inference::FitResult& fit,
                                     const std::vector<std::string>& fit_regions,
                                     const std::vector<std::string>& validation_regions);

// The combined workspace of `combine` (inputs with their positions, at least one).
support::CmdResult<translate::pyhf::Workspace> combine_workspaces(
    const std::vector<std::pair<std::size_t, translate::pyhf::Workspace>>& inputs, bool prefix_channels);

HandlerResult cmd_fit(const args::Fit& options, const BundleDir& bundle, bool interp_root);
HandlerResult cmd_audit(const args::Audit& options);
HandlerResult cmd_hypotest(const args::Hypotest& options, const BundleDir& bundle, bool interp_root);
HandlerResult cmd_significance(const args::Significance& options, const BundleDir& bundle, bool interp_root);
HandlerResult cmd_goodness_of_fit(const args::GoodnessOfFit& options, const BundleDir& bundle, bool interp_root);
HandlerResult cmd_combine(const args::Combine& options);
HandlerResult cmd_hypotest_toys(const args::HypotestToys& options, const BundleDir& bundle, bool interp_root);
HandlerResult cmd_upper_limit(const args::UpperLimit& options, const BundleDir& bundle, bool interp_root);
HandlerResult cmd_mass_scan(const args::MassScan& options, const BundleDir& bundle, bool interp_root);
HandlerResult cmd_scan(const args::Scan& options, const BundleDir& bundle, bool interp_root);

}  // namespace qx::cli::commands
