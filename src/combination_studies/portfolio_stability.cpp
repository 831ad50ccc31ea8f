// Portfolio stability; see portfolio_stability.hpp.
#include "combination_studies/portfolio_stability.hpp"

#include <set>

#include "combination_studies/ranking.hpp"

namespace qx::combination_studies {

namespace {

using Run = MeasurementCombinationCalibrationCampaignPortfolioStabilityRun;
using Relation = MeasurementCombinationCalibrationCampaignPortfolioStabilityRelation;

// Compares several labelled portfolio reports and says where they agree. The builder checks each
// schema, reduces each report to a Run, relates every pair of runs, then folds runs and relations
// into the stability flags. Orders are ranked afresh from the entries, while leaders are copied
// from each report's aggregate. Leader flags compare each run with the first one, and order flags
// need all pairs to agree.
Run stability_run(const std::string& label, const MeasurementCombinationCalibrationCampaignPortfolioReport& report) {
  std::vector<NamedValue> fit_items;
  std::vector<NamedValue> calibration_items;
  std::vector<NamedValue> joint_items;
  for (const auto& e : report.entries) {
    fit_items.push_back({e.label, e.max_fit_inflation});
    calibration_items.push_back({e.label, e.max_calibration_inflation});
    joint_items.push_back({e.label, e.max_joint_severity});
  }
  Run run;
  run.label = label;
  run.shared_poi = report.shared_poi;
  run.pois = report.pois;
  run.n_portfolios = report.aggregate.n_portfolios;
  run.fit_leader = report.aggregate.portfolio_with_highest_fit_inflation;
  run.calibration_leader = report.aggregate.portfolio_with_highest_calibration_inflation;
  run.joint_leader = report.aggregate.portfolio_with_highest_joint_severity;
  run.fit_order = ranking_order(fit_items);
  run.calibration_order = ranking_order(calibration_items);
  run.joint_order = ranking_order(joint_items);
  run.has_mixed_pois = has_mixed_pois(report.shared_poi, report.pois);
  return run;
}

Relation stability_relation(const Run& a, const Run& b) {
  Relation r;
  r.lhs = a.label;
  r.rhs = b.label;
  r.same_poi_coverage = same_sequence(a.pois, b.pois);
  // Sets ignore position and duplicates: orders {x, y} and {y, x} give the same labels here but a
  // false same_fit_order. The fit order can stand for all three, since each is ranked from the
  // same entry labels.
  r.same_portfolio_labels = std::set<std::string>(a.fit_order.begin(), a.fit_order.end()) ==
                            std::set<std::string>(b.fit_order.begin(), b.fit_order.end());
  r.same_fit_leader = a.fit_leader == b.fit_leader;
  r.same_calibration_leader = a.calibration_leader == b.calibration_leader;
  r.same_joint_leader = a.joint_leader == b.joint_leader;
  r.same_fit_order = same_sequence(a.fit_order, b.fit_order);
  r.same_calibration_order = same_sequence(a.calibration_order, b.calibration_order);
  r.same_joint_order = same_sequence(a.joint_order, b.joint_order);
  return r;
}

}  // namespace

CoreResult<MeasurementCombinationCalibrationCampaignPortfolioStabilityReport>
build_calibration_campaign_portfolio_stability(const std::vector<LabelledPortfolio>& portfolios) {
  if (portfolios.empty()) {
    return core::fail(
        CoreError::validation("calibration campaign portfolio stability report requires at least one portfolio"));
  }
  MeasurementCombinationCalibrationCampaignPortfolioStabilityReport report;
  auto& agg = report.aggregate;
  std::vector<std::string> pois;
  for (const auto& [label, portfolio] : portfolios) {
    // The first report with another schema ends the build, and its label goes into the message.
    // The runs gathered so far are dropped with the local report.
    if (portfolio.schema_version != kPortfolioSchema) {
      return core::fail(CoreError::validation("unsupported calibration campaign portfolio schema_version '" +
                                              portfolio.schema_version + "' for '" + label + "'"));
    }
    pois.insert(pois.end(), portfolio.pois.begin(), portfolio.pois.end());
    Run run = stability_run(label, portfolio);
    agg.run_labels.push_back(label);
    // The flag is read before the next step moves run away.
    if (run.has_mixed_pois) agg.runs_with_mixed_pois.push_back(label);
    report.runs.push_back(std::move(run));
  }
  for (std::size_t i = 0; i < report.runs.size(); ++i) {
    // Starting at i + 1 gives each unordered pair once and no self-pair: three runs yield (0,1),
    // (0,2), (1,2), and a single run yields none.
    for (std::size_t j = i + 1; j < report.runs.size(); ++j) {
      report.pairwise.push_back(stability_relation(report.runs[i], report.runs[j]));
    }
  }

  // front() is valid because an empty input was rejected above, and the reference stays valid
  // because runs no longer grows.
  const Run& reference = report.runs.front();
  agg.n_runs = report.runs.size();
  agg.reference_run = reference.label;
  for (const Run& run : report.runs) {
    agg.stable_fit_leader = agg.stable_fit_leader && run.fit_leader == reference.fit_leader;
    agg.stable_calibration_leader =
        agg.stable_calibration_leader && run.calibration_leader == reference.calibration_leader;
    agg.stable_joint_leader = agg.stable_joint_leader && run.joint_leader == reference.joint_leader;
  }
  // The flags start out true, so with one run there are no relations and all three orders count as
  // stable.
  for (const Relation& r : report.pairwise) {
    agg.stable_fit_order = agg.stable_fit_order && r.same_fit_order;
    agg.stable_calibration_order = agg.stable_calibration_order && r.same_calibration_order;
    agg.stable_joint_order = agg.stable_joint_order && r.same_joint_order;
  }

  report.schema_version = std::string(kPortfolioStabilitySchema);
  report.source_schema_version = std::string(kPortfolioSchema);
  report.stability = std::string(kResearchGrade);
  report.pois = sorted_unique(std::move(pois));
  // Works on the list already sorted and stripped of duplicates, so report.pois must be set first.
  report.shared_poi = single_poi(report.pois);
  return report;
}

}  // namespace qx::combination_studies
