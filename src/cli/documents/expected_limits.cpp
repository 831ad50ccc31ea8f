// Writer of the expected limits of the limit results.
#include "cli/documents/expected_limits.hpp"

#include "core/json/writer.hpp"

namespace qx::cli::documents {

void write_expected_limits(core::json::PrettyWriter& w, const std::optional<std::array<double, 5>>& limits,
                           const std::array<std::optional<std::string>, 5>& notes) {
  // Both keys are written whether or not there are limits; `limits` alone decides this, so notes
  // passed without limits are dropped and null goes out in their place, keeping the members the
  // same.
  w.key("exp_limit_notes");
  if (limits) {
    w.begin_array();
    for (const auto& note : notes) w.value_optional_string(note);
    w.end_array();
  } else {
    w.value_null();
  }
  w.key("exp_limits");
  if (limits) {
    core::json::write_f64_array_pretty(*limits, w);
  } else {
    w.value_null();
  }
}

}  // namespace qx::cli::documents
