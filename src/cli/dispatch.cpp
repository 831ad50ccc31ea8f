// Dispatch: one case per command record, in the order of the dispatch table.
// Before some handlers it refuses GPU requests this build cannot serve, writes
// the parity line of `fit`, sizes the thread pool of the binned commands from
// their options, and reads the observable texts of `convert`.
#include "cli/dispatch.hpp"

#include <cstdio>
#include <limits>
#include <string>
#include <variant>

#include "cli/commands/binned.hpp"
#include "cli/commands/churn.hpp"
#include "cli/commands/combination.hpp"
#include "cli/commands/config.hpp"
#include "cli/commands/fault_tree.hpp"
#include "cli/commands/import.hpp"
#include "cli/commands/pipeline.hpp"
#include "cli/commands/regulatory.hpp"
#include "cli/commands/report.hpp"
#include "cli/commands/simplify.hpp"
#include "cli/commands/survival.hpp"
#include "cli/commands/timeseries.hpp"
#include "cli/commands/unbinned.hpp"
#include "cli/commands/viz.hpp"
#include "cli/grammar/values.hpp"
#include "cli/version.hpp"
#include "core/parallel.hpp"

namespace qx::cli {

using commands::BundleDir;
using commands::HandlerResult;

HandlerResult refuse_gpu(const std::optional<std::string>& gpu, GpuPolicy policy) {
  if (!gpu) return {};
  const std::string& device = *gpu;
  if (device == "cuda") return std::unexpected(core::ErrorChain("--gpu cuda requires building with --features cuda"));
  if (device == "metal")
    return std::unexpected(core::ErrorChain("--gpu metal requires building with --features metal"));
  const bool auto_passed = policy == GpuPolicy::AutoPassed || policy == GpuPolicy::AutoPassedListed;
  if (device == "auto" && auto_passed) return {};
  const bool lists_auto = policy == GpuPolicy::AutoListed || policy == GpuPolicy::AutoPassedListed;
  return std::unexpected(
      core::ErrorChain("unknown --gpu device: " + device +
                       (lists_auto ? ". Use 'cuda', 'metal', or 'auto'" : ". Use 'cuda' or 'metal'")));
}

std::expected<std::vector<commands::ObservableSpec>, core::ErrorChain> read_observables(
    const std::vector<std::string>& texts) {
  std::vector<commands::ObservableSpec> out;
  out.reserve(texts.size());
  for (const auto& text : texts) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
      const auto colon = text.find(':', start);
      parts.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
    if (parts.size() != 3 && parts.size() != 4) {
      return std::unexpected(
          core::ErrorChain("invalid observable spec '" + text + "': expected 'name:low:high' or 'name:expr:low:high'"));
    }
    commands::ObservableSpec spec;
    spec.name = parts.front();
    if (parts.size() == 4) spec.expr = parts[1];
    auto low = read_float(parts[parts.size() - 2]);
    if (!low) return std::unexpected(core::ErrorChain(low.error()).context("bad low bound in '" + text + "'"));
    auto high = read_float(parts.back());
    if (!high) return std::unexpected(core::ErrorChain(high.error()).context("bad high bound in '" + text + "'"));
    spec.low = *low;
    spec.high = *high;
    out.push_back(std::move(spec));
  }
  return out;
}

namespace {

// The process-wide pool of a binned command, set here once from its
// --threads (and --parity for `fit`) before the handler runs; parity itself
// travels with the loaded model to the kernels. An absurd count is lowered
// to a few workers per logical processor, with a warning.
void configure_pool(std::uint64_t threads, bool parity) { core::configure_thread_pool(threads, parity); }

void write_parity_line() {
  std::fputs("Parity mode: Kahan summation, threads=1, Accelerate disabled\n", stderr);
  std::fflush(stderr);
}

struct Dispatcher {
  const BundleDir& bundle;
  bool interp_root;

  HandlerResult operator()(const args::Run& a) const { return commands::cmd_run(a, bundle, interp_root); }
  HandlerResult operator()(const args::Validate& a) const { return commands::cmd_validate(a); }
  HandlerResult operator()(const args::BuildHists& a) const { return commands::cmd_build_hists(a); }
  HandlerResult operator()(const args::Fit& a) const {
    if (auto refused = refuse_gpu(a.gpu, GpuPolicy::AutoListed); !refused) return refused;
    if (a.parity) write_parity_line();
    configure_pool(a.threads, a.parity);
    return commands::cmd_fit(a, bundle, interp_root);
  }
  HandlerResult operator()(const args::UnbinnedFit& a) const {
    if (auto refused = refuse_gpu(a.gpu, GpuPolicy::Plain); !refused) return refused;
    return commands::cmd_unbinned_fit(a, bundle);
  }
  HandlerResult operator()(const args::HybridFit& a) const {
    configure_pool(a.threads, false);
    return commands::cmd_hybrid_fit(a, bundle, interp_root);
  }
  HandlerResult operator()(const args::UnbinnedScan& a) const {
    if (auto refused = refuse_gpu(a.gpu, GpuPolicy::Plain); !refused) return refused;
    return commands::cmd_unbinned_scan(a, bundle);
  }
  HandlerResult operator()(const args::UnbinnedFitToys& a) const {
    if (auto refused = refuse_gpu(a.gpu, GpuPolicy::AutoPassed); !refused) return refused;
    return commands::cmd_unbinned_fit_toys(a, bundle);
  }
  HandlerResult operator()(const args::UnbinnedMergeToys& a) const { return commands::cmd_unbinned_merge_toys(a); }
  HandlerResult operator()(const args::UnbinnedRanking& a) const { return commands::cmd_unbinned_ranking(a, bundle); }
  HandlerResult operator()(const args::UnbinnedHypotest& a) const {
    if (auto refused = refuse_gpu(a.gpu, GpuPolicy::Plain); !refused) return refused;
    return commands::cmd_unbinned_hypotest(a, bundle);
  }
  HandlerResult operator()(const args::UnbinnedHypotestToys& a) const {
    if (auto refused = refuse_gpu(a.gpu, GpuPolicy::AutoPassedListed); !refused) return refused;
    return commands::cmd_unbinned_hypotest_toys(a, bundle);
  }
  HandlerResult operator()(const args::Audit& a) const { return commands::cmd_audit(a); }
  HandlerResult operator()(const args::Hypotest& a) const {
    configure_pool(a.threads, false);
    return commands::cmd_hypotest(a, bundle, interp_root);
  }
  HandlerResult operator()(const args::Significance& a) const {
    configure_pool(a.threads, false);
    return commands::cmd_significance(a, bundle, interp_root);
  }
  HandlerResult operator()(const args::GoodnessOfFit& a) const {
    configure_pool(a.threads, false);
    return commands::cmd_goodness_of_fit(a, bundle, interp_root);
  }
  HandlerResult operator()(const args::Combine& a) const { return commands::cmd_combine(a); }
  HandlerResult operator()(const args::CombineMeasurements& a) const { return commands::cmd_combine_measurements(a); }
  HandlerResult operator()(const args::CombineMeasurementsBuildSpec& a) const {
    return commands::cmd_combine_measurements_build_spec(a);
  }
  HandlerResult operator()(const args::CombineMeasurementsCalibrate& a) const {
    return commands::cmd_combine_measurements_calibrate(a);
  }
  HandlerResult operator()(const args::CombineMeasurementsCalibrateStudy& a) const {
    return commands::cmd_combine_measurements_calibrate_study(a);
  }
  HandlerResult operator()(const args::CombineMeasurementsScenarioStudy& a) const {
    return commands::cmd_combine_measurements_scenario_study(a);
  }
  HandlerResult operator()(const args::CombineMeasurementsCalibrationCampaign& a) const {
    return commands::cmd_combine_measurements_calibration_campaign(a);
  }
  HandlerResult operator()(const args::CombineMeasurementsSolverParityScenarioStudy& a) const {
    return commands::cmd_combine_measurements_solver_parity_scenario_study(a);
  }
  HandlerResult operator()(const args::CombineMeasurementsSolverParityCalibrationCampaign& a) const {
    return commands::cmd_combine_measurements_solver_parity_calibration_campaign(a);
  }
  HandlerResult operator()(const args::CombineMeasurementsSolverParityScenarioStudyFromReports& a) const {
    return commands::cmd_combine_measurements_solver_parity_scenario_study_from_reports(a);
  }
  HandlerResult operator()(const args::CombineMeasurementsSolverParityCalibrationCampaignFromReports& a) const {
    return commands::cmd_combine_measurements_solver_parity_calibration_campaign_from_reports(a);
  }
  HandlerResult operator()(const args::CombineMeasurementsSolverParityScenarioStudySummarize& a) const {
    return commands::cmd_combine_measurements_solver_parity_scenario_study_summarize(a);
  }
  HandlerResult operator()(const args::CombineMeasurementsSolverParityCalibrationCampaignSummarize& a) const {
    return commands::cmd_combine_measurements_solver_parity_calibration_campaign_summarize(a);
  }
  HandlerResult operator()(const args::CombineMeasurementsCalibrationCampaignSummarize& a) const {
    return commands::cmd_combine_measurements_calibration_campaign_summarize(a);
  }
  HandlerResult operator()(const args::CombineMeasurementsCalibrationCampaignBrief& a) const {
    return commands::cmd_combine_measurements_calibration_campaign_brief(a);
  }
  HandlerResult operator()(const args::CombineMeasurementsCalibrationCampaignFamilyReport& a) const {
    return commands::cmd_combine_measurements_calibration_campaign_family_report(a);
  }
  HandlerResult operator()(const args::CombineMeasurementsCalibrationCampaignFamilyMatrix& a) const {
    return commands::cmd_combine_measurements_calibration_campaign_family_matrix(a);
  }
  HandlerResult operator()(const args::CombineMeasurementsCalibrationCampaignPortfolio& a) const {
    return commands::cmd_combine_measurements_calibration_campaign_portfolio(a);
  }
  HandlerResult operator()(const args::CombineMeasurementsCalibrationCampaignPortfolioStability& a) const {
    return commands::cmd_combine_measurements_calibration_campaign_portfolio_stability(a);
  }
  HandlerResult operator()(const args::HypotestToys& a) const {
    if (auto refused = refuse_gpu(a.gpu, GpuPolicy::Plain); !refused) return refused;
    configure_pool(a.threads, false);
    return commands::cmd_hypotest_toys(a, bundle, interp_root);
  }
  HandlerResult operator()(const args::UpperLimit& a) const {
    configure_pool(a.threads, false);
    return commands::cmd_upper_limit(a, bundle, interp_root);
  }
  HandlerResult operator()(const args::MassScan& a) const {
    configure_pool(a.threads, false);
    return commands::cmd_mass_scan(a, bundle, interp_root);
  }
  HandlerResult operator()(const args::Scan& a) const {
    if (auto refused = refuse_gpu(a.gpu, GpuPolicy::Plain); !refused) return refused;
    configure_pool(a.threads, false);
    return commands::cmd_scan(a, bundle, interp_root);
  }
  HandlerResult operator()(const args::Report& a) const {
    configure_pool(a.threads, false);
    return commands::cmd_report(a, interp_root);
  }
  HandlerResult operator()(const args::ValidationReport& a) const {
    return commands::cmd_validation_report(a, interp_root);
  }
  HandlerResult operator()(const args::VizProfile& a) const {
    configure_pool(a.threads, false);
    return commands::cmd_viz_profile(a, bundle, interp_root);
  }
  HandlerResult operator()(const args::VizCls& a) const {
    configure_pool(a.threads, false);
    return commands::cmd_viz_cls(a, bundle, interp_root);
  }
  HandlerResult operator()(const args::VizRanking& a) const {
    configure_pool(a.threads, false);
    return commands::cmd_viz_ranking(a, bundle, interp_root);
  }
  HandlerResult operator()(const args::VizPulls& a) const {
    configure_pool(a.threads, false);
    return commands::cmd_viz_pulls(a, bundle, interp_root);
  }
  HandlerResult operator()(const args::VizGammas& a) const {
    configure_pool(a.threads, false);
    return commands::cmd_viz_gammas(a, bundle, interp_root);
  }
  HandlerResult operator()(const args::VizCorr& a) const {
    configure_pool(a.threads, false);
    return commands::cmd_viz_corr(a, bundle, interp_root);
  }
  HandlerResult operator()(const args::VizDistributions& a) const {
    configure_pool(a.threads, false);
    return commands::cmd_viz_distributions(a, bundle, interp_root);
  }
  HandlerResult operator()(const args::VizSeparation& a) const {
    configure_pool(a.threads, false);
    return commands::cmd_viz_separation(a, bundle, interp_root);
  }
  HandlerResult operator()(const args::VizPie& a) const {
    configure_pool(a.threads, false);
    return commands::cmd_viz_pie(a, bundle, interp_root);
  }
  HandlerResult operator()(const args::VizSummary& a) const { return commands::cmd_viz_summary(a, bundle); }
  HandlerResult operator()(const args::VizRender& a) const { return commands::cmd_viz_render(a); }
  HandlerResult operator()(const args::ImportHistfactory& a) const {
    return commands::cmd_import_histfactory(a, bundle);
  }
  HandlerResult operator()(const args::ImportTrexConfig& a) const {
    return commands::cmd_import_trex_config(a, bundle);
  }
  HandlerResult operator()(const args::ImportHepdata& a) const { return commands::cmd_import_hepdata(a, bundle); }
  HandlerResult operator()(const args::ImportPatchset& a) const { return commands::cmd_import_patchset(a, bundle); }
  HandlerResult operator()(const args::ImportCabinetry& a) const { return commands::cmd_import_cabinetry(a); }
  HandlerResult operator()(const args::TrexImportConfig& a) const { return commands::cmd_trex_import_config(a); }
  HandlerResult operator()(const args::PreprocessSmooth& a) const { return commands::cmd_preprocess_smooth(a); }
  HandlerResult operator()(const args::PreprocessPrune& a) const { return commands::cmd_preprocess_prune(a); }
  HandlerResult operator()(const args::ExportHistfactory& a) const { return commands::cmd_export_histfactory(a); }
  HandlerResult operator()(const args::SimplifyWorkspace& a) const {
    configure_pool(a.threads, false);
    return commands::cmd_simplify_workspace(a, interp_root);
  }
  HandlerResult operator()(const args::TimeseriesKalmanFilter& a) const {
    return commands::cmd_timeseries_kalman_filter(a, bundle);
  }
  HandlerResult operator()(const args::TimeseriesKalmanSmooth& a) const {
    return commands::cmd_timeseries_kalman_smooth(a, bundle);
  }
  HandlerResult operator()(const args::TimeseriesKalmanEm& a) const {
    return commands::cmd_timeseries_kalman_em(a, bundle);
  }
  HandlerResult operator()(const args::TimeseriesKalmanFit& a) const {
    return commands::cmd_timeseries_kalman_fit(a, bundle);
  }
  HandlerResult operator()(const args::TimeseriesKalmanViz& a) const {
    return commands::cmd_timeseries_kalman_viz(a, bundle);
  }
  HandlerResult operator()(const args::TimeseriesKalmanForecast& a) const {
    return commands::cmd_timeseries_kalman_forecast(a, bundle);
  }
  HandlerResult operator()(const args::TimeseriesKalmanSimulate& a) const {
    return commands::cmd_timeseries_kalman_simulate(a, bundle);
  }
  HandlerResult operator()(const args::TimeseriesGarch11Fit& a) const {
    return commands::cmd_timeseries_garch11_fit(a, bundle);
  }
  HandlerResult operator()(const args::TimeseriesSvLogchi2Fit& a) const {
    return commands::cmd_timeseries_sv_logchi2_fit(a, bundle);
  }
  HandlerResult operator()(const args::SurvivalCoxPhFit& a) const {
    return commands::cmd_survival_cox_ph_fit(a, bundle);
  }
  HandlerResult operator()(const args::SurvivalKm& a) const { return commands::cmd_survival_km(a, bundle); }
  HandlerResult operator()(const args::SurvivalLogRankTest& a) const {
    return commands::cmd_survival_log_rank(a, bundle);
  }
  HandlerResult operator()(const args::SurvivalIntervalWeibullFit& a) const {
    return commands::cmd_survival_interval_weibull_fit(a, bundle);
  }
  HandlerResult operator()(const args::SurvivalIntervalLognormalFit& a) const {
    return commands::cmd_survival_interval_lognormal_fit(a, bundle);
  }
  HandlerResult operator()(const args::SurvivalIntervalExponentialFit& a) const {
    return commands::cmd_survival_interval_exponential_fit(a, bundle);
  }
  HandlerResult operator()(const args::FaultTreeMc& a) const { return commands::cmd_fault_tree_mc(a); }
  HandlerResult operator()(const args::ChurnGenerateData& a) const {
    return commands::cmd_churn_generate_data(a, bundle);
  }
  HandlerResult operator()(const args::ChurnRetention& a) const { return commands::cmd_churn_retention(a, bundle); }
  HandlerResult operator()(const args::ChurnRiskModel& a) const { return commands::cmd_churn_risk_model(a, bundle); }
  HandlerResult operator()(const args::ChurnBootstrapHr& a) const {
    return commands::cmd_churn_bootstrap_hr(a, bundle);
  }
  HandlerResult operator()(const args::ChurnUplift& a) const { return commands::cmd_churn_uplift(a, bundle); }
  HandlerResult operator()(const args::ChurnIngest& a) const { return commands::cmd_churn_ingest(a, bundle); }
  HandlerResult operator()(const args::ChurnCohortMatrix& a) const {
    return commands::cmd_churn_cohort_matrix(a, bundle);
  }
  HandlerResult operator()(const args::ChurnCompare& a) const { return commands::cmd_churn_compare(a, bundle); }
  HandlerResult operator()(const args::ChurnUpliftSurvival& a) const {
    return commands::cmd_churn_uplift_survival(a, bundle);
  }
  HandlerResult operator()(const args::ChurnDiagnostics& a) const { return commands::cmd_churn_diagnostics(a, bundle); }
  HandlerResult operator()(const args::ConfigSchema& a) const { return commands::cmd_config_schema(a); }
  HandlerResult operator()(const args::M15AssessmentTable& a) const { return commands::cmd_m15_assessment_table(a); }
  HandlerResult operator()(const args::M15Map& a) const { return commands::cmd_m15_map(a); }
  HandlerResult operator()(const args::M15Mar& a) const { return commands::cmd_m15_mar(a); }
  HandlerResult operator()(const args::M15ProfileDiff& a) const { return commands::cmd_m15_profile_diff(a); }
  HandlerResult operator()(const args::M15Bundle& a) const { return commands::cmd_m15_bundle(a); }
  HandlerResult operator()(const args::Convert& a) const {
    auto observables = read_observables(a.observables);
    if (!observables) return std::unexpected(observables.error());
    return commands::cmd_convert(a, *observables);
  }
  HandlerResult operator()(const args::Version&) const {
    std::fprintf(stdout, "%s %s\n", kProgramName, kVersion);
    std::fflush(stdout);
    return {};
  }
  // A group: the chosen subcommand's record.
  template <class... Rs>
  HandlerResult operator()(const std::variant<Rs...>& group) const {
    return std::visit(*this, group);
  }
};

}  // namespace

HandlerResult dispatch(const Commands& command, const BundleDir& bundle, bool interp_root) {
  return std::visit(Dispatcher{bundle, interp_root}, command);
}

}  // namespace qx::cli
