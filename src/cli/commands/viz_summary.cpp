// `viz summary`: the parameter of interest of several fit results side by
// side (the one each document's poi_index names; "mu" by name in a document
// without one), each labelled from --labels or from its file name.
#include <cmath>
#include <optional>

#include "cli/commands/viz.hpp"
#include "cli/commands/viz_support.hpp"

#include "core/text_utf8.hpp"
#include "viz/composition.hpp"

namespace qx::cli::commands {

namespace {

using support::cmd_fail;
using support::CmdResult;

constexpr const char* kPoiName = "mu";

// The index of the fit's parameter of interest: its poi_index when that
// names a parameter, else the parameter named "mu"; none without either.
std::optional<std::size_t> poi_of(const documents::FitResultJson& fit) {
  if (fit.poi_index && *fit.poi_index < fit.parameter_names.size()) return static_cast<std::size_t>(*fit.poi_index);
  for (std::size_t k = 0; k < fit.parameter_names.size(); ++k) {
    if (fit.parameter_names[k] == kPoiName) return k;
  }
  return std::nullopt;
}

// The file stem: the file name up to its last "." (a name without a dot, or
// whose only dot leads, stays whole); "fit_<i>" for a path without a file
// name.
std::string label_from_path(const std::filesystem::path& path, std::size_t i) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return "fit_" + std::to_string(i);
  const std::size_t dot = name.rfind('.');
  const std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
  return core::utf8_lossy(stem);
}

viz::SummaryEntry entry_of(const documents::FitResultJson& fit, std::string label) {
  viz::SummaryEntry e{std::move(label), NAN, NAN, fit.nll, fit.converged};
  if (const auto k = poi_of(fit)) {
    if (*k < fit.bestfit.size()) e.mu_hat = fit.bestfit[*k];
    if (*k < fit.uncertainties.size()) e.sigma = fit.uncertainties[*k];
  }
  return e;
}

}  // namespace

HandlerResult cmd_viz_summary(const args::VizSummary& options, const BundleDir& bundle) {
  if (!options.labels.empty() && options.labels.size() != options.fits.size()) {
    return cmd_fail("--labels count (" + std::to_string(options.labels.size()) + ") must match number of fit files (" +
                    std::to_string(options.fits.size()) + ")");
  }
  std::vector<viz::SummaryEntry> entries;
  entries.reserve(options.fits.size());
  std::string poi_name;  // the first fit's name for its parameter of interest
  for (std::size_t i = 0; i < options.fits.size(); ++i) {
    auto fit = read_fit_document(options.fits[i]);
    if (!fit) return std::unexpected(fit.error());
    std::string label = options.labels.empty() ? label_from_path(options.fits[i], i) : options.labels[i];
    if (const auto k = poi_of(*fit); k && poi_name.empty()) poi_name = fit->parameter_names[*k];
    entries.push_back(entry_of(*fit, std::move(label)));
  }
  if (poi_name.empty()) poi_name = kPoiName;
  auto artifact = viz::build_summary_artifact(std::move(poi_name), std::move(entries));
  if (!artifact) return cmd_fail(artifact.error());
  auto value = artifact->to_value();
  if (!value) return cmd_fail(value.error());
  return write_viz_artifact(options.output, *value, bundle, "viz_summary", options.fits.front(), [&] {
    return CmdResult<core::json::Value>(
        core::json::Value::object({{"n_fits", static_cast<std::uint64_t>(options.fits.size())}}));
  });
}

}  // namespace qx::cli::commands
