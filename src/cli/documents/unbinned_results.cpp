// Writers of the unbinned test and scan results.
#include "cli/documents/unbinned_results.hpp"

#include "core/json/writer.hpp"

namespace qx::cli::documents {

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
  w.key("nll_mu0").value_optional_f64(stats.nll_mu0);
  w.key("poi_index").value_u64(poi_index);
  w.key("q0").value_optional_f64(stats.q0);
  w.key("q_mu").value_f64(stats.q_mu);
  w.end_object();
  return w.take();
}

std::string unbinned_scan_json(const unbinned::ProfileScan& scan, const std::string& input_schema_version) {
  core::json::PrettyWriter w;
  w.begin_object();
  w.key("input_schema_version").value_string(input_schema_version);
  w.key("mu_hat").value_f64(scan.mu_hat);
  w.key("nll_hat").value_f64(scan.nll_hat);
  w.key("poi_index").value_u64(scan.poi_index);
  w.key("points").begin_array();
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
  w.end_object();
  return w.take();
}

}  // namespace qx::cli::documents
