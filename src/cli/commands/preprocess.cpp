// `preprocess smooth` and `preprocess prune`: a pyhf workspace read whole,
// its HistoSys templates smoothed or its negligible HistoSys and NormSys
// modifiers removed in-process, and the workspace written back (keys sorted).
// As for every command, --output may not name the input: a result is never
// written over what it was made from.
#include <cmath>
#include <string>

#include "cli/commands/import.hpp"
#include "cli/support/errors.hpp"
#include "cli/support/input_documents.hpp"
#include "cli/support/output.hpp"
#include "cli/support/pyhf_schema_warnings.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "translate/load/binned_model.hpp"
#include "translate/preprocess/prune.hpp"
#include "translate/preprocess/smooth.hpp"
#include "translate/pyhf/workspace.hpp"

namespace qx::cli::commands {

namespace {

constexpr std::string_view kPreprocessTarget = "qx_cli::commands::preprocess";

support::CmdResult<translate::pyhf::Workspace> read_pyhf_workspace(const std::filesystem::path& input,
                                                                   std::string_view command) {
  auto text = core::read_file_text(input);
  if (!text) return support::cmd_fail(text.error());
  auto workspace = translate::load_pyhf_workspace(*text, translate::pyhf_only_refusals(command));
  if (!workspace) return std::unexpected(support::naming_read(std::move(workspace.error()), "workspace", input));
  return std::move(*workspace);
}

HandlerResult write_workspace(const std::optional<std::filesystem::path>& output,
                              const translate::pyhf::Workspace& workspace) {
  support::warn_pyhf_schema_refusals(workspace, kPreprocessTarget);
  auto value = workspace.to_value();
  if (!value) return support::cmd_fail(value.error());
  if (auto ok = support::write_json_output(output, *value); !ok) return support::cmd_fail(ok.error());
  return {};
}

}  // namespace

HandlerResult cmd_preprocess_smooth(const args::PreprocessSmooth& options) {
  // A cap is a relative deviation: 0 switches it off; a negative or NaN
  // value would pass as "off" in silence and hide a slip.
  if (!(options.max_variation >= 0.0 && std::isfinite(options.max_variation))) {
    return support::cmd_fail("invalid --max-variation " + core::format_shortest(options.max_variation) +
                             ": the cap is a relative deviation from the nominal (0.2 stands for 20%) and must be "
                             "a finite number >= 0 (0 switches it off)");
  }
  auto workspace = read_pyhf_workspace(options.input, "preprocess smooth");
  if (!workspace) return std::unexpected(std::move(workspace.error()));
  const std::size_t n_smoothed = translate::preprocess::smooth_workspace(*workspace, options.max_variation);
  core::log::info(kPreprocessTarget, "smoothing complete", {{"n_smoothed", std::to_string(n_smoothed)}});
  return write_workspace(options.output, *workspace);
}

HandlerResult cmd_preprocess_prune(const args::PreprocessPrune& options) {
  // Every comparison with a NaN threshold fails, which would silently drop
  // every HistoSys and NormSys.
  if (std::isnan(options.threshold))
    return support::cmd_fail("invalid --threshold NaN: the threshold must be a number");
  // A relative effect is never negative, and a threshold of 1 (100%) or
  // more removes systematics as large as the yields themselves: a percent
  // given where a fraction is meant (--threshold 5 for 5%).
  if (!(options.threshold >= 0.0 && options.threshold < 1.0)) {
    return support::cmd_fail("invalid --threshold " + core::format_shortest(options.threshold) +
                             ": the threshold is a relative effect (0.005 stands for 0.5%) and must lie in [0, 1)");
  }
  auto workspace = read_pyhf_workspace(options.input, "preprocess prune");
  if (!workspace) return std::unexpected(std::move(workspace.error()));
  const std::size_t prunable = translate::preprocess::count_prunable(*workspace);
  const std::size_t n_pruned = translate::preprocess::prune_workspace(*workspace, options.threshold);
  core::log::info(kPreprocessTarget, "pruning complete", {{"n_pruned", std::to_string(n_pruned)}});
  if (prunable > 0 && n_pruned == prunable) {
    const std::string what = "--threshold " + core::format_shortest(options.threshold) +
                             " removed every HistoSys and NormSys modifier (" + std::to_string(n_pruned) + ")";
    core::log::warn(kPreprocessTarget, what +
                                           ": the workspace written has no shape or normalisation systematic left; "
                                           "the threshold is a relative effect, 0.005 standing for 0.5%");
  }
  return write_workspace(options.output, *workspace);
}

}  // namespace qx::cli::commands
