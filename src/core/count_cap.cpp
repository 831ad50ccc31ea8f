// Count caps; see count_cap.hpp.
#include "core/count_cap.hpp"

#include <string>

namespace qx::core {

CoreResult<void> check_count_cap(std::string_view name, std::uint64_t value, std::uint64_t cap) {
  // The cap itself is allowed: with a cap of 1000, 1000 passes and 1001 is refused.
  if (value <= cap) return {};
  return fail(CoreError::validation(std::string(name) + " must be <= " + std::to_string(cap) + ", got " +
                                    std::to_string(value)));
}

}  // namespace qx::core
