// Up-front reservation of per-step result lists whose length comes from the
// caller (forecast steps, simulated time steps): a count too large to hold is
// reported as a Validation error naming the count instead of ending the
// process on a failed allocation. Internal to the time-series sources.
#pragma once

#include <cstddef>
#include <new>
#include <stdexcept>
#include <string>

#include "core/error.hpp"

namespace qx::timeseries::detail {

// Runs `reserve` (which reserves `steps` entries of `doubles_per_step`
// doubles in total) unless the byte count overflows; a failed allocation
// becomes "{name} is too large: cannot allocate {steps} steps".
template <class Reserve>
core::CoreResult<void> reserve_steps(std::string_view name, std::size_t steps, std::size_t doubles_per_step,
                                     Reserve&& reserve) {
  auto too_large = [&] {
    return core::fail(core::CoreError::validation(std::string(name) + " is too large: cannot allocate " +
                                                  std::to_string(steps) + " steps"));
  };
  std::size_t doubles = 0, bytes = 0;
  if (__builtin_mul_overflow(steps, doubles_per_step, &doubles) ||
      __builtin_mul_overflow(doubles, sizeof(double), &bytes)) {
    return too_large();
  }
  try {
    reserve();
  } catch (const std::bad_alloc&) {
    return too_large();
  } catch (const std::length_error&) {
    return too_large();
  }
  return {};
}

}  // namespace qx::timeseries::detail
