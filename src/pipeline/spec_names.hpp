// The channel names an analysis specification lists, held against the
// channels of the workspace its steps use: execution.fit.fit_regions and
// validation_regions, and execution.report.blind_regions. A name that names
// no channel is refused (a misspelt region to blind would leave the region
// it meant unblinded), whether or not its step is enabled.
#pragma once

#include <filesystem>
#include <span>
#include <string>

#include "config/analysis_spec.hpp"
#include "pipeline/result.hpp"

namespace qx::pipeline {

// "execution.report.blind_regions[0]: unknown channel `SR_typo` (did you
// mean `SR`?); the workspace's channels are `CR`, `SR`". Names are compared
// without the white space around them, as the steps take them.
Result<void> check_spec_channels(const config::AnalysisSpecV0& spec, std::span<const std::string> channels);

// The same against the channels of the workspace document at `workspace`
// (read only when the specification names a channel), after refusing an
// empty name in any of the lists ("execution.fit.fit_regions[1] is an
// empty channel name"),
// the failure under "analysis spec {spec_path} names a channel the workspace
// {workspace} does not have" ("failed to read {path}" or "failed to parse
// {path}" with the reader's message when the workspace cannot be read).
Result<void> check_spec_channels_of(const config::AnalysisSpecV0& spec, const std::filesystem::path& spec_path,
                                    const std::filesystem::path& workspace);

}  // namespace qx::pipeline
