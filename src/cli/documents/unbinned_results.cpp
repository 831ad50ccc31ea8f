// Writers of the unbinned test and scan results.
#include "cli/documents/unbinned_results.hpp"


#include "core/json/writer.hpp"

namespace qx::cli::documents {

// The members are streamed in the order of these calls, so the ascending key order is kept by hand
// and a new key must go in at its place. Byte order decides: "nll_mu" precedes "nll_mu0" as its
// prefix, and "q0" precedes "q_mu" because '0' sorts before '_'.
std::string unbinned_hypotest_json(const unbinned::HypotestStatistics& stats, double mu_test, std::uint64_t poi_index,
                                   const std::string& input_schema_version) {
  core::json::PrettyWriter w;
  w.begin_object();
  w.key("converged_hat").value_bool(stats.converged_hat);
  w.key("converged_mu").value_bool(stats.converged_mu);
  w.key("input_schema_version").value_string(input_schema_version);
  w.key("mu_hat").value_f64(stats.mu_hat);
  w.key("mu_test").value_f64(mu_test);
  w.key("n_iter_hat").value_u64(stats.n_iter_hat);
  w.key("n_iter_mu").value_u64(stats.n_iter_mu);
  w.key("nll_hat").value_f64(stats.nll_hat);
  w.key("nll_mu").value_f64(stats.nll_mu);
  // This value and q0 are optional; their keys are written regardless, with null for an absent
  // number, so readers find the same members in every document.
  w.key("nll_mu0").value_optional_f64(stats.nll_mu0);
  w.key("poi_index").value_u64(poi_index);
  w.key("q0").value_optional_f64(stats.q0);
  w.key("q_mu").value_f64(stats.q_mu);
  w.key("q_scale").value_f64(stats.q_scale);
  w.end_object();
  return w.take();
}

// The free fit's values stand once at the top and each grid point adds only its own fit. Every
// begin call needs its matching end before take() hands over the text.
std::string unbinned_scan_json(const unbinned::ProfileScan& scan, const std::string& input_schema_version) {
  core::json::PrettyWriter w;
  w.begin_object();
  w.key("input_schema_version").value_string(input_schema_version);
  w.key("mu_hat").value_f64(scan.mu_hat);
  w.key("nll_hat").value_f64(scan.nll_hat);
  w.key("poi_index").value_u64(scan.poi_index);
  w.key("points").begin_array();
  // Points keep the order of the scan, and one that did not converge is still written, marked by
  // its flag. A scan without points gives an empty array.
  for (const auto& p : scan.points) {
    w.begin_object();
    w.key("converged").value_bool(p.converged);
    w.key("mu").value_f64(p.mu);
    w.key("n_iter").value_u64(p.n_iter);
    w.key("nll_mu").value_f64(p.nll_mu);
    w.key("q_mu").value_f64(p.q_mu);
    w.end_object();
  }
  w.end_array();
  w.key("q_scale").value_f64(scan.q_scale);
  w.end_object();
  return w.take();
}

// Joins two views of the same refits: `points` walks all records, while the artifact is passed in
// ready-made and written as it is. An estimate other than Sandwich is labelled "inverse_hessian".
std::string unbinned_ranking_json(const unbinned::UnbinnedRanking& ranking, const viz::RankingArtifact& artifact,
                                  const std::string& input_schema_version) {
  core::json::PrettyWriter w;
  w.begin_object();
  // The estimate the held values (theta_hat -+ its uncertainty) come from.
  w.key("covariance_estimate")
      .value_string(ranking.nominal.covariance_estimate == inference::CovarianceEstimate::Sandwich ? "sandwich"
                                                                                                  : "inverse_hessian");
  w.key("input_schema_version").value_string(input_schema_version);
  w.key("mu_hat").value_f64(ranking.mu_hat);
  // The two counts have different sources: entries for the converged parameters, records for all
  // of them. `n_points` thus equals the length of `points`, and a smaller `n_converged` tells how
  // many parameters the ranking lacks.
  w.key("n_converged").value_u64(ranking.entries.size());
  w.key("n_points").value_u64(ranking.records.size());
  w.key("nll_hat").value_f64(ranking.nll_hat);
  w.key("poi_index").value_u64(ranking.poi_index);
  w.key("points").begin_array();
  // The down and up sides are independent: results of a refit are optional, so one side can be
  // null while the other has numbers. The held values val_down and val_up are plain numbers,
  // written whether or not their refit gave a result.
  for (const auto& r : ranking.records) {
    w.begin_object();
    w.key("center").value_f64(r.center);
    w.key("constraint").value_f64(r.constraint);
    w.key("converged_down").value_bool(r.converged_down);
    w.key("converged_up").value_bool(r.converged_up);
    w.key("delta_mu_down").value_optional_f64(r.delta_mu_down);
    w.key("delta_mu_up").value_optional_f64(r.delta_mu_up);
    w.key("mu_down").value_optional_f64(r.mu_down);
    w.key("mu_up").value_optional_f64(r.mu_up);
    w.key("n_iter_down").value_optional_u64(r.n_iter_down);
    w.key("n_iter_up").value_optional_u64(r.n_iter_up);
    w.key("name").value_string(r.name);
    w.key("nll_down").value_optional_f64(r.nll_down);
    w.key("nll_up").value_optional_f64(r.nll_up);
    w.key("param_index").value_u64(r.param_index);
    w.key("pull").value_f64(r.pull);
    w.key("sigma").value_f64(r.sigma);
    w.key("theta_hat").value_f64(r.theta_hat);
    w.key("val_down").value_f64(r.val_down);
    w.key("val_up").value_f64(r.val_up);
    w.end_object();
  }
  w.end_array();
  // The artifact is a free-form value: its keys are written sorted.
  w.key("ranking").value_json(artifact.to_value());
  w.end_object();
  return w.take();
}

}  // namespace qx::cli::documents
