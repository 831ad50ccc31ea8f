// Writer of the expected CLs band member.
#include "cli/documents/expected_set.hpp"

#include <cstdint>

#include "core/json/writer.hpp"

namespace qx::cli::documents {

void write_expected_set(core::json::PrettyWriter& w, const std::optional<std::array<double, 5>>& cls) {
  if (!cls) {
    w.value_null();
    return;
  }
  w.begin_object();
  w.key("cls");
  core::json::write_f64_array_pretty(*cls, w);
  w.key("nsigma_order").begin_array();
  // The order is fixed here and not taken from `cls`, so the caller must pass the value for +2
  // first and the one for -2 last.
  for (const std::int64_t k : {2, 1, 0, -1, -2}) w.value_i64(k);
  w.end_array();
  w.end_object();
}

}  // namespace qx::cli::documents
