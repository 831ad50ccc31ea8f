// Gamma variates; see gamma.hpp.
#include "core/rng/gamma.hpp"

#include <cmath>

#include "core/rng/uniform.hpp"
#include "core/rng/ziggurat.hpp"

namespace qx::core::rng {

// Draws by rejection, turning a normal into a candidate and testing it against a uniform until one
// passes; a shape below 1 recurses just once, since shape + 1 exceeds 1.
double standard_gamma(ChaCha12& rng, double shape) noexcept {
  if (shape < 1.0) {
    const double g = standard_gamma(rng, shape + 1.0);
    return g * std::pow(uniform_open01(rng), 1.0 / shape);
  }
  const double d = shape - 1.0 / 3.0;
  const double c = 1.0 / std::sqrt(9.0 * d);
  for (;;) {
    const double x = standard_normal(rng);
    const double t = 1.0 + c * x;
    // Keeps v positive, as the logarithm below needs.
    if (t <= 0.0) continue;
    const double v = t * t * t;
    const double u = uniform_open01(rng);
    const double x2 = x * x;
    if (u < 1.0 - 0.0331 * x2 * x2) return d * v;
    if (std::log(u) < 0.5 * x2 + d * (1.0 - v + std::log(v))) return d * v;
  }
}

}  // namespace qx::core::rng
