// Writers of the survival results.
#include "cli/documents/survival_results.hpp"

#include <span>

#include "core/json/writer.hpp"

namespace qx::cli::documents {

namespace sv = survival;
using core::json::PrettyWriter;

namespace {

// Writes the survival results as pretty JSON, each public function streaming one record through
// its own writer. Keys appear in call order, which is kept ascending by hand, so a new key belongs
// at its sorted place. The two file-local helpers write bare values for the Cox fit and rely on
// the caller having written the key. The matrix helper cuts a flat row-major vector into rows:
// with p = 2, row 1 covers elements 2 and 3. The vector must hold at least p * p values, which is
// not checked.
void write_cox_matrix(const std::vector<double>& m, std::size_t p, PrettyWriter& w) {
  w.begin_array();
  for (std::size_t row = 0; row < p; ++row) {
    core::json::write_f64_array_pretty(std::span<const double>(m.data() + row * p, p), w);
  }
  w.end_array();
}

// Absent entries are passed on too, not skipped, so position i still belongs to parameter i.
void write_cox_standard_errors(const std::vector<std::optional<double>>& se, PrettyWriter& w) {
  w.begin_array();
  for (const auto& s : se) w.value_optional_f64(s);
  w.end_array();
}

}  // namespace

// Steps are written in the order the estimate holds them.
std::string kaplan_meier_json(const sv::KaplanMeierEstimate& km) {
  PrettyWriter w;
  w.begin_object();
  w.key("conf_level").value_f64(km.conf_level);
  w.key("median").value_optional_f64(km.median);
  w.key("n").value_u64(km.n);
  w.key("n_events").value_u64(km.n_events);
  w.key("steps").begin_array();
  for (const auto& s : km.steps) {
    w.begin_object();
    w.key("ci_lower").value_f64(s.ci_lower);
    w.key("ci_upper").value_f64(s.ci_upper);
    w.key("n_censored").value_u64(s.n_censored);
    w.key("n_events").value_u64(s.n_events);
    w.key("n_risk").value_u64(s.n_risk);
    w.key("survival").value_f64(s.survival);
    w.key("time").value_f64(s.time);
    w.key("variance").value_f64(s.variance);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take();
}

// Group codes go out as signed integers, so negative labels survive; the observed count is written
// as a floating number like the expected one.
std::string log_rank_json(const sv::LogRankResult& test) {
  PrettyWriter w;
  w.begin_object();
  w.key("chi_squared").value_f64(test.chi_squared);
  w.key("df").value_u64(test.df);
  w.key("group_summaries").begin_array();
  for (const auto& g : test.group_summaries) {
    w.begin_object();
    w.key("expected").value_f64(g.expected);
    w.key("group").value_i64(g.group);
    w.key("observed").value_f64(g.observed);
    w.end_object();
  }
  w.end_array();
  w.key("n").value_u64(test.n);
  w.key("p_value").value_f64(test.p_value);
  w.end_object();
  return w.take();
}

std::string interval_fit_json(const IntervalFitRecord& fit) {
  PrettyWriter w;
  w.begin_object();
  w.key("converged").value_bool(fit.converged);
  w.key("model").value_string(fit.model);
  w.key("n_iter").value_u64(fit.n_iter);
  w.key("nll").value_f64(fit.nll);
  w.key("params").begin_object();
  // Parameter names become keys in the iteration order of `params`; no sorting happens here.
  for (const auto& [name, value] : fit.params) w.key(name).value_f64(value);
  w.end_object();
  w.end_object();
  return w.take();
}

std::string cox_fit_json(const CoxFitRecord& fit) {
  // The name list sets the dimension for both covariance matrices, so each must have been filled
  // for exactly that many parameters.
  const std::size_t p = fit.parameter_names.size();
  // Points into `fit`, and is null both without robust errors and with robust errors that are not
  // clustered.
  const CoxFitRecord::Cluster* cluster = fit.robust && fit.robust->cluster ? &*fit.robust->cluster : nullptr;
  // Reads "hc0" even when there is no robust result, so each use below is guarded by `fit.robust`.
  const char* robust_kind = cluster ? "cluster" : "hc0";
  PrettyWriter w;
  w.begin_object();
  w.key("baseline_cumhaz");
  if (fit.baseline) {
    core::json::write_f64_array_pretty(fit.baseline->cumhaz, w);
  } else {
    w.value_null();
  }
  w.key("baseline_times");
  if (fit.baseline) {
    core::json::write_f64_array_pretty(fit.baseline->times, w);
  } else {
    w.value_null();
  }
  w.key("coef");
  core::json::write_f64_array_pretty(fit.coef, w);
  w.key("converged").value_bool(fit.converged);
  w.key("cov");
  write_cox_matrix(fit.cov, p, w);
  w.key("model").value_string("cox_ph");
  w.key("n").value_u64(fit.n);
  w.key("n_iter").value_u64(fit.n_iter);
  w.key("nll").value_f64(fit.nll);
  w.key("p").value_u64(p);
  w.key("parameter_names").value_strings(fit.parameter_names);
  w.key("robust_cov");
  if (fit.robust) {
    write_cox_matrix(fit.robust->cov, p, w);
  } else {
    w.value_null();
  }
  w.key("robust_kind");
  if (fit.robust) {
    w.value_string(robust_kind);
  } else {
    w.value_null();
  }
  // This object is written in every case: without robust errors it holds only "enabled": false,
  // and with unclustered ones "enabled": true and "kind": "hc0". The cluster is tested twice
  // because its keys sort on both sides of "enabled" and "kind".
  w.key("robust_meta").begin_object();
  if (cluster) {
    w.key("cluster_correction").value_bool(cluster->correction);
    if (cluster->correction_factor) w.key("cluster_correction_factor").value_f64(*cluster->correction_factor);
  }
  w.key("enabled").value_bool(fit.robust.has_value());
  if (fit.robust) w.key("kind").value_string(robust_kind);
  if (cluster) w.key("n_groups").value_u64(cluster->n_groups);
  w.end_object();
  w.key("robust_se");
  if (fit.robust) {
    write_cox_standard_errors(fit.robust->se, w);
  } else {
    w.value_null();
  }
  w.key("se");
  write_cox_standard_errors(fit.se, w);
  w.key("ties").value_string(fit.ties);
  w.end_object();
  return w.take();
}

}  // namespace qx::cli::documents
