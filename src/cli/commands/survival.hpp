// Handlers of the `survival` group: one function per command, called by the
// dispatcher with the command's record and the --bundle directory.
#pragma once

#include "cli/commands/handler.hpp"
#include "cli/grammar/survival_records.hpp"

namespace qx::cli::commands {

HandlerResult cmd_survival_cox_ph_fit(const args::SurvivalCoxPhFit& options, const BundleDir& bundle);
HandlerResult cmd_survival_km(const args::SurvivalKm& options, const BundleDir& bundle);
HandlerResult cmd_survival_log_rank(const args::SurvivalLogRankTest& options, const BundleDir& bundle);
HandlerResult cmd_survival_interval_weibull_fit(const args::SurvivalIntervalWeibullFit& options,
                                                const BundleDir& bundle);
HandlerResult cmd_survival_interval_lognormal_fit(const args::SurvivalIntervalLognormalFit& options,
                                                  const BundleDir& bundle);
HandlerResult cmd_survival_interval_exponential_fit(const args::SurvivalIntervalExponentialFit& options,
                                                    const BundleDir& bundle);

}  // namespace qx::cli::commands
