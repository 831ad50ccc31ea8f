// `fit`: one maximum-likelihood fit of a binned model, optionally restricted
// to fit regions and on Asimov data, written as one result object.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/binned.hpp"
#include "cli/documents/binned_fit.hpp"
#include "cli/support/command_tail.hpp"
#include "cli/support/model_loader.hpp"
#include "core/channel_list.hpp"
#include "core/json/value.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "inference/histfactory.hpp"

namespace qx::cli::commands {

namespace {

using model::HistFactoryModel;
using support::cmd_fail;

constexpr std::string_view kFitTarget = "qx_cli::fit";

std::optional<std::vector<std::string>> list_or_none(const std::vector<std::string>& names) {
  if (names.empty()) return std::nullopt;
  return names;
}

}  // namespace

HandlerResult cmd_fit(const args::Fit& options, const BundleDir& bundle, bool interp_root) {
  // The region lists as the document records them: names without the white
  // space around them; an empty name is refused before anything is read.
  auto fit_regions = core::channel_list(options.fit_regions, "--fit-regions");
  if (!fit_regions) return cmd_fail(fit_regions.error());
  auto validation_regions = core::channel_list(options.validation_regions, "--validation-regions");
  if (!validation_regions) return cmd_fail(validation_regions.error());
  auto loaded = support::load_model_from_input(options.input, options.parity, interp_root);
  if (!loaded) return std::unexpected(loaded.error());
  auto selected = model::select_fit_channels(*loaded, list_or_none(*fit_regions), list_or_none(*validation_regions));
  if (!selected) return cmd_fail(selected.error());
  HistFactoryModel model = std::move(*selected);

  if (auto ok = support::require_fitted_poi(model); !ok) return std::unexpected(ok.error());
  if (options.asimov) {
    core::log::info(kFitTarget, "Asimov (blind) fit: replacing observed data with expected at nominal");
    const std::vector<double> init = model.parameter_init();
    auto expected = model.expected_data(init);
    if (!expected) return cmd_fail(expected.error());
    auto asimov = model.with_observed_data(*expected);
    if (!asimov) return cmd_fail(asimov.error());
    model = std::move(*asimov);
  }

  const support::Stopwatch timer;
  auto fit = inference::mle_fit(support::binned_optimizer_config(), model);
  if (!fit) return cmd_fail(fit.error());
  core::log::info(kFitTarget, "fit complete",
                  {{"nll", core::format_shortest(fit->nll)}, {"converged", fit->converged ? "true" : "false"}});
  if (!fit->converged) {
    // The document's warnings are those printed: this one too.
    std::string line = "fit did not converge: " + fit->termination_reason;
    core::log::warn(kFitTarget, line);
    fit->warnings.push_back(std::move(line));
  }
  const double wall_time_s = timer.elapsed_s();

  // Written straight to text: for a large model the covariance alone is tens
  // of thousands of numbers, too many to build and tear down as a value tree.
  // Without a bundle, which keeps a copy of the result, the text leaves in
  // pieces as it is written.
  std::string result;
  if (bundle) {
    result = documents::fit_result_text(model, *fit, *fit_regions, *validation_regions);
    if (auto ok = support::write_result_text(options.output, result); !ok) return ok;
  } else {
    const auto pieces = documents::fit_result_pieces(model, *fit, *fit_regions, *validation_regions);
    if (auto ok = support::write_result_pieces(options.output, pieces); !ok) return ok;
  }

  if (options.json_metrics) {
    if (auto ok = support::write_metrics(options.json_metrics, "fit", options.threads, options.parity, wall_time_s,
                                         documents::fit_metrics_value(model, *fit));
        !ok) {
      return ok;
    }
  }
  return support::write_bundle_text(bundle, "fit", core::json::Value::object({{"threads", options.threads}}),
                                    options.input, result);
}

}  // namespace qx::cli::commands
