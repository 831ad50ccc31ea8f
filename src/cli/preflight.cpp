// The checks before a command runs; see preflight.hpp.
#include "cli/preflight.hpp"

#include <filesystem>
#include <optional>
#include <type_traits>
#include <variant>

#include "cli/commands/unbinned_frame.hpp"
#include "cli/support/destinations.hpp"
#include "core/files.hpp"

namespace qx::cli {

namespace {

namespace fs = std::filesystem;

// The commands whose handlers receive the bundle directory.
template <class R>
constexpr bool kWritesBundle =
    std::is_same_v<R, args::Run> || std::is_same_v<R, args::Fit> || std::is_same_v<R, args::UnbinnedFit> ||
    std::is_same_v<R, args::HybridFit> || std::is_same_v<R, args::UnbinnedScan> ||
    std::is_same_v<R, args::UnbinnedFitToys> || std::is_same_v<R, args::UnbinnedRanking> ||
    std::is_same_v<R, args::UnbinnedHypotest> || std::is_same_v<R, args::UnbinnedHypotestToys> ||
    std::is_same_v<R, args::Hypotest> || std::is_same_v<R, args::Significance> ||
    std::is_same_v<R, args::GoodnessOfFit> || std::is_same_v<R, args::HypotestToys> ||
    std::is_same_v<R, args::UpperLimit> || std::is_same_v<R, args::MassScan> || std::is_same_v<R, args::Scan> ||
    // viz: all but render
    std::is_same_v<R, args::VizProfile> || std::is_same_v<R, args::VizCls> || std::is_same_v<R, args::VizRanking> ||
    std::is_same_v<R, args::VizPulls> || std::is_same_v<R, args::VizGammas> || std::is_same_v<R, args::VizCorr> ||
    std::is_same_v<R, args::VizDistributions> || std::is_same_v<R, args::VizSeparation> ||
    std::is_same_v<R, args::VizSummary> || std::is_same_v<R, args::VizPie> ||
    // import: all but cabinetry
    std::is_same_v<R, args::ImportHistfactory> || std::is_same_v<R, args::ImportTrexConfig> ||
    std::is_same_v<R, args::ImportHepdata> || std::is_same_v<R, args::ImportPatchset> ||
    // every timeseries, survival and churn subcommand
    std::is_same_v<R, args::TimeseriesKalmanFilter> || std::is_same_v<R, args::TimeseriesKalmanSmooth> ||
    std::is_same_v<R, args::TimeseriesKalmanEm> || std::is_same_v<R, args::TimeseriesKalmanFit> ||
    std::is_same_v<R, args::TimeseriesKalmanViz> || std::is_same_v<R, args::TimeseriesKalmanForecast> ||
    std::is_same_v<R, args::TimeseriesKalmanSimulate> || std::is_same_v<R, args::TimeseriesGarch11Fit> ||
    std::is_same_v<R, args::TimeseriesSvLogchi2Fit> || std::is_same_v<R, args::SurvivalCoxPhFit> ||
    std::is_same_v<R, args::SurvivalKm> || std::is_same_v<R, args::SurvivalLogRankTest> ||
    std::is_same_v<R, args::SurvivalIntervalWeibullFit> || std::is_same_v<R, args::SurvivalIntervalLognormalFit> ||
    std::is_same_v<R, args::SurvivalIntervalExponentialFit> || std::is_same_v<R, args::ChurnGenerateData> ||
    std::is_same_v<R, args::ChurnRetention> || std::is_same_v<R, args::ChurnRiskModel> ||
    std::is_same_v<R, args::ChurnBootstrapHr> || std::is_same_v<R, args::ChurnUplift> ||
    std::is_same_v<R, args::ChurnIngest> || std::is_same_v<R, args::ChurnCohortMatrix> ||
    std::is_same_v<R, args::ChurnCompare> || std::is_same_v<R, args::ChurnUpliftSurvival> ||
    std::is_same_v<R, args::ChurnDiagnostics>;

// The specification commands, whose bundle stores the specification itself.
template <class R>
constexpr bool kBundlesSpec = std::is_same_v<R, args::UnbinnedFit> || std::is_same_v<R, args::UnbinnedScan> ||
                              std::is_same_v<R, args::UnbinnedRanking> || std::is_same_v<R, args::UnbinnedHypotest> ||
                              std::is_same_v<R, args::UnbinnedFitToys> || std::is_same_v<R, args::UnbinnedHypotestToys>;

// A record field that names a file: a path, or an optional one.
template <class F>
std::optional<fs::path> path_of(const F& field) {
  if constexpr (std::is_same_v<F, fs::path>) {
    return field;
  } else if constexpr (std::is_same_v<F, std::optional<fs::path>>) {
    return field;
  } else {
    return std::nullopt;
  }
}

// Visits the chosen record, through the group unions.
template <class Fn>
auto visit_record(const Commands& command, Fn fn) {
  return std::visit(
      [&](const auto& top) {
        using T = std::remove_cvref_t<decltype(top)>;
        if constexpr (requires { std::variant_size<T>::value; }) {
          return std::visit(fn, top);
        } else {
          return fn(top);
        }
      },
      command);
}

}  // namespace

bool writes_repro_bundle(const Commands& command) {
  return visit_record(command, [](const auto& r) { return kWritesBundle<std::remove_cvref_t<decltype(r)>>; });
}

commands::HandlerResult preflight(const Commands& command, const commands::BundleDir& bundle,
                                  std::string_view command_name) {
  if (std::holds_alternative<args::Version>(command)) return {};
  const bool takes_bundle = writes_repro_bundle(command);
  if (bundle && !takes_bundle) {
    return std::unexpected(core::ErrorChain("--bundle is not supported by `" + std::string(command_name) +
                                            "`: it writes no reproducibility bundle"));
  }
  support::OutputDestinations destinations;
  visit_record(command, [&](const auto& r) {
    if constexpr (requires { r.output; }) destinations.output = path_of(r.output);
    if constexpr (requires { r.json_metrics; }) destinations.json_metrics = path_of(r.json_metrics);
    return 0;
  });
  destinations.bundle = bundle;
  if (auto ok = support::check_output_destinations(destinations); !ok || !bundle) return ok;
  // A specification the bundle cannot store fails now, not after the fits
  // and the result; one that cannot be read is left to the command's own
  // loading, which reports it in its words.
  return visit_record(command, [&](const auto& r) -> commands::HandlerResult {
    if constexpr (kBundlesSpec<std::remove_cvref_t<decltype(r)>>) {
      if (core::read_file_bytes(r.config)) return commands::unbinned_frame::check_bundle_spec(r.config);
    }
    return {};
  });
}

}  // namespace qx::cli
