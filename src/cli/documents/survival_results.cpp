// Writers of the survival results but the Cox fit.
#include "cli/documents/survival_results.hpp"

#include "core/json/writer.hpp"

namespace qx::cli::documents {

namespace sv = survival;
using core::json::PrettyWriter;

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
  for (const auto& [name, value] : fit.params) w.key(name).value_f64(value);
  w.end_object();
  w.end_object();
  return w.take();
}

}  // namespace qx::cli::documents
