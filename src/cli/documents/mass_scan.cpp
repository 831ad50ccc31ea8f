// Writer of the mass-scan result.
#include "cli/documents/mass_scan.hpp"

#include "core/json/writer.hpp"

namespace qx::cli::documents {

std::string mass_scan_json(const MassScanRecord& scan) {
  core::json::PrettyWriter w;
  w.begin_object();
  w.key("alpha").value_f64(scan.alpha);
  w.key("command").value_string("mass_scan");
  w.key("mass_points").begin_array();
  for (const auto& p : scan.mass_points) {
    w.begin_object();
    w.key("converged").value_bool(p.limits.has_value());
    if (!p.limits) w.key("error").value_string(p.error);
    w.key("exp_limits");
    if (p.limits) {
      core::json::write_f64_array_pretty(p.limits->exp_limits, w);
    } else {
      w.value_null();
    }
    w.key("index").value_u64(p.index);
    w.key("label").value_string(p.label);
    if (p.limits) w.key("mu_hat").value_f64(p.limits->mu_hat);
    w.key("obs_limit");
    if (p.limits) {
      w.value_f64(p.limits->obs_limit);
    } else {
      w.value_null();
    }
    w.key("workspace").value_string(p.workspace);
    w.end_object();
  }
  w.end_array();
  w.key("n_mass_points").value_u64(scan.mass_points.size());
  w.key("scan").begin_object();
  w.key("points").value_u64(scan.scan_points);
  w.key("start").value_f64(scan.scan_start);
  w.key("stop").value_f64(scan.scan_stop);
  w.end_object();
  w.key("wall_time_s").value_f64(scan.wall_time_s);
  w.end_object();
  return w.take();
}

}  // namespace qx::cli::documents
