// Writer of the toy-based hypothesis test result.
#include "cli/documents/toy_hypotest.hpp"

#include "cli/documents/expected_set.hpp"
#include "core/json/writer.hpp"

namespace qx::cli::documents {

namespace {

// Writes a toy-based test result as one JSON object, shared by the binned and the unbinned
// command. Three counts come in pairs, one figure per ensemble, and go through the same helper,
// which writes a whole object and so must follow a key.
void write_pair(core::json::PrettyWriter& w, const inference::EnsemblePair& p) {
  w.begin_object();
  w.key("b").value_u64(p.b);
  w.key("sb").value_u64(p.sb);
  w.end_object();
}

}  // namespace

std::string toy_hypotest_json(const inference::ToyHypotestResult& r,
                              const std::optional<std::array<double, 5>>& expected_cls, std::uint64_t seed,
                              const std::optional<UnbinnedSpecFigures>& unbinned) {
  core::json::PrettyWriter w;
  w.begin_object();
  w.key("clb").value_f64(r.clb);
  w.key("cls").value_f64(r.cls);
  w.key("clsb").value_f64(r.clsb);
  w.key("expected_set");
  write_expected_set(w, expected_cls);
  if (unbinned) w.key("input_schema_version").value_string(unbinned->input_schema_version);
  w.key("mu_hat").value_f64(r.mu_hat);
  w.key("mu_test").value_f64(r.mu_test);
  w.key("n_error");
  write_pair(w, r.n_error);
  w.key("n_nonconverged");
  write_pair(w, r.n_nonconverged);
  w.key("n_toys");
  write_pair(w, r.n_toys);
  if (unbinned) w.key("poi_index").value_u64(unbinned->poi_index);
  w.key("q_obs").value_f64(r.q_obs);
  // The presence of the unbinned figures decides this member, not the value of q_scale, so the
  // binned document never shows it even though the result holds one.
  if (unbinned) w.key("q_scale").value_f64(r.q_scale);
  w.key("seed").value_u64(seed);
  w.end_object();
  return w.take();
}

}  // namespace qx::cli::documents
