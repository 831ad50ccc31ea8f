// Writer of the unbinned and hybrid fit result document.
#include "cli/documents/fit_record.hpp"

#include "core/json/writer.hpp"

namespace qx::cli::documents {

// Writes the whole document in one pass over a PrettyWriter, the statements themselves standing in
// ascending byte order of their keys, so a new member has to go in at its sorted place. Unset
// values are handled in two ways: covariance and poi_index keep their key and become null, while
// input_schema_version, on_bound and the hybrid members drop out of the text.
std::string fit_record_json(const FitRecord& fit) {
  core::json::PrettyWriter w;
  w.begin_object();
  w.key("bestfit");
  core::json::write_f64_array_pretty(fit.bestfit, w);
  w.key("converged").value_bool(fit.converged);
  w.key("covariance");
  if (fit.covariance) {
    core::json::write_f64_array_pretty(*fit.covariance, w);
  } else {
    w.value_null();
  }
  w.key("covariance_estimate").value_string(fit.sandwich ? "sandwich" : "inverse_hessian");
  w.key("edm").value_f64(fit.edm);
  w.key("final_grad_norm").value_f64(fit.final_grad_norm);
  if (fit.hybrid) w.key("hybrid").value_bool(true);
  w.key("initial_nll").value_f64(fit.initial_nll);
  if (fit.input_schema_version) w.key("input_schema_version").value_string(*fit.input_schema_version);
  w.key("n_active_bounds").value_u64(fit.n_active_bounds);
  if (fit.hybrid) w.key("n_binned_params").value_u64(fit.hybrid->n_binned_params);
  w.key("n_fev").value_u64(fit.n_fev);
  w.key("n_gev").value_u64(fit.n_gev);
  w.key("n_iter").value_u64(fit.n_iter);
  // These counts sit apart from n_binned_params because of the sorting, and before nll since an
  // underscore sorts below a lowercase letter.
  if (fit.hybrid) {
    w.key("n_shared").value_u64(fit.hybrid->n_shared);
    w.key("n_unbinned_params").value_u64(fit.hybrid->n_unbinned_params);
  }
  w.key("nll").value_f64(fit.nll);
  // An engaged but empty list still writes the key with an empty array; leaving the key out takes
  // an unset optional.
  if (fit.on_bound) {
    w.key("on_bound").begin_array();
    for (const FitRecord::OnBound& b : *fit.on_bound) {
      w.begin_object();
      w.key("name").value_string(b.name);
      w.key("rule").value_string(b.held ? "one_sided" : "full_inverse");
      w.key("side").value_string(b.upper ? "upper" : "lower");
      w.end_object();
    }
    w.end_array();
  }
  w.key("parameter_names").value_strings(fit.parameter_names);
  w.key("poi_index").value_optional_u64(fit.poi_index);
  w.key("termination_reason").value_string(fit.termination_reason);
  w.key("twice_nll").value_f64(2.0 * fit.nll);
  w.key("uncertainties");
  core::json::write_f64_array_pretty(fit.uncertainties, w);
  w.end_object();
  return w.take();
}

}  // namespace qx::cli::documents
