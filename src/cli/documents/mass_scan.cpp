// Writer of the mass-scan result.
#include "cli/documents/mass_scan.hpp"

#include "cli/documents/expected_limits.hpp"
#include "core/json/writer.hpp"

namespace qx::cli::documents {

// Streams one scan record through a single writer, so the order of the calls is the order of the
// keys in the text, and a new key has to go in at its sorted place. Whether a point carries an
// error decides its shape, since "converged" is derived from that and not stored.
std::string mass_scan_json(const MassScanRecord& scan) {
  core::json::PrettyWriter w;
  w.begin_object();
  w.key("alpha").value_f64(scan.alpha);
  w.key("bracket").begin_object();
  w.key("hi").value_f64(scan.hi);
  w.key("lo").value_f64(scan.lo);
  w.end_object();
  w.key("command").value_string("mass_scan");
  w.key("mass_points").begin_array();
  for (const auto& p : scan.mass_points) {
    w.begin_object();
    w.key("converged").value_bool(!p.error);
    if (p.error) w.key("error").value_string(*p.error);
    write_expected_limits(w, p.exp_limits, p.exp_notes);
    w.key("index").value_u64(p.index);
    w.key("label").value_string(p.label);
    if (!p.error) w.key("mu_hat").value_f64(p.mu_hat);
    // A failed point keeps this key but loses "mu_hat", so the record's 0.0 default is not printed
    // as a limit.
    w.key("obs_limit");
    if (p.error) {
      w.value_null();
    } else {
      w.value_f64(p.obs_limit);
    }
    w.key("workspace").value_string(p.workspace);
    w.end_object();
  }
  w.end_array();
  w.key("max_iter").value_u64(scan.max_iter);
  w.key("n_mass_points").value_u64(scan.mass_points.size());
  w.key("rtol").value_f64(scan.rtol);
  w.key("wall_time_s").value_f64(scan.wall_time_s);
  w.end_object();
  return w.take();
}

}  // namespace qx::cli::documents
