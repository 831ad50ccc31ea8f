// The code0 and code4p template interpolation.
#include "unbinned/histosys_interpolate.hpp"

#include <cmath>

#include "core/format_message.hpp"

namespace qx::unbinned {

using core::format_message;

core::CoreResult<Interpolated> histosys_interpolate(double alpha, double down, double nominal, double up,
                                                    InterpCode code) {
  if (!std::isfinite(alpha)) {
    return core::fail(
        core::CoreError::validation(format_message("histosys interpolation requires finite alpha, got {}", alpha)));
  }
  if (!std::isfinite(down) || !std::isfinite(nominal) || !std::isfinite(up)) {
    return core::fail(core::CoreError::validation(format_message(
        "histosys interpolation requires finite templates, got down={}, nominal={}, up={}", down, nominal, up)));
  }
  // The slopes per unit of alpha on either side of nominal. With down = 90, nominal = 100 and up =
  // 120, du = 20 and dd = 10, so Code0 at alpha = -0.5 gives 95.
  const double du = up - nominal;
  const double dd = nominal - down;
  if (code == InterpCode::Code0) {
    if (alpha >= 0.0) return Interpolated{nominal + alpha * du, du};
    return Interpolated{nominal + alpha * dd, dd};
  }
  if (alpha > 1.0) return Interpolated{nominal + alpha * du, du};
  if (alpha < -1.0) return Interpolated{nominal + alpha * dd, dd};
  const double s = (du + dd) / 2.0;
  // The bracket below equals 8 at alpha = ±1, so a sixteenth of du - dd adds half the difference
  // to s there. With du = 20 and dd = 10, a = 0.625 and s = 15: alpha = 1 gives 5 + 15 = 20 above
  // nominal, alpha = -1 gives 5 - 15 = -10.
  const double a = (du - dd) * 0.0625;
  const double a2 = alpha * alpha;
  const double value = nominal + ((15.0 * a2 + (-10.0 * a2 * a2 + 3.0 * a2 * a2 * a2)) * a + alpha * s);
  // Differentiated term by term, so it must change together with the value's coefficients; at
  // alpha = 0 it is s, the mean of the two slopes.
  const double derivative = (30.0 * alpha + (-40.0 * alpha * a2 + 18.0 * a2 * a2 * alpha)) * a + s;
  return Interpolated{value, derivative};
}

}  // namespace qx::unbinned
