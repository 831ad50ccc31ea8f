// The churn uplift documents' overlap object; see churn_overlap.hpp.
#include "cli/documents/churn_overlap.hpp"

namespace qx::cli::documents {

// Writes into the object the caller has open and closes only the one it begins itself. The caller
// picks the place of the call, so that "overlap" falls in ascending order among its own keys.
void write_overlap(core::json::PrettyWriter& w, const survival::churn::OverlapSummary& ov) {
  w.key("overlap").begin_object();
  w.key("ess_control").value_f64(ov.ess_control);
  w.key("ess_treated").value_f64(ov.ess_treated);
  w.key("max_propensity").value_f64(ov.max_propensity);
  w.key("mean_propensity").value_f64(ov.mean_propensity);
  w.key("min_propensity").value_f64(ov.min_propensity);
  w.key("n_after_trim").value_u64(ov.n_after_trim);
  w.key("n_total").value_u64(ov.n_total);
  w.key("n_trimmed").value_u64(ov.n_trimmed);
  w.end_object();
}

}  // namespace qx::cli::documents
