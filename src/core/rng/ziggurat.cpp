// Ziggurat tables and samplers. The layer tables are computed once from the
// edge R and the common layer area V of each density:
//   X[0] = V / f(R), X[1] = R, X[i] = f^-1(V / X[i-1] + f(X[i-1])) for
//   i = 2..255, X[256] = 0, and F[i] = f(X[i]).
#include "core/rng/ziggurat.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include "core/rng/uniform.hpp"

namespace qx::core::rng {

namespace {

constexpr int kLayers = 256;
constexpr double kNormalV = 0.00492867323399;
constexpr double kExponentialV = 0.0039496598225815571993;

struct ZigguratTables {
  std::array<double, kLayers + 1> x{};
  std::array<double, kLayers + 1> f{};
};

template <class F, class FInv>
ZigguratTables make_tables(double r, double v, F f, FInv f_inv) {
  ZigguratTables t;
  t.x[0] = v / f(r);
  t.x[1] = r;
  for (int i = 2; i < kLayers; ++i) t.x[i] = f_inv(v / t.x[i - 1] + f(t.x[i - 1]));
  t.x[kLayers] = 0.0;
  for (int i = 0; i <= kLayers; ++i) t.f[i] = f(t.x[i]);
  return t;
}

double normal_density(double x) { return std::exp(-x * x / 2.0); }
double exponential_density(double x) { return std::exp(-x); }

const ZigguratTables& normal_tables() {
  static const ZigguratTables tables =
      make_tables(kNormalZigguratR, kNormalV, normal_density, [](double y) { return std::sqrt(-2.0 * std::log(y)); });
  return tables;
}

const ZigguratTables& exponential_tables() {
  static const ZigguratTables tables =
      make_tables(kExponentialZigguratR, kExponentialV, exponential_density, [](double y) { return -std::log(y); });
  return tables;
}

// The top 52 bits of `bits` as the mantissa of a double with exponent `e`.
inline double with_exponent(std::uint64_t bits, std::uint64_t biased_exponent) {
  return std::bit_cast<double>((bits >> 12) | (biased_exponent << 52));
}

}  // namespace

double standard_normal(ChaCha12& rng) noexcept {
  const ZigguratTables& t = normal_tables();
  for (;;) {
    std::uint64_t bits = rng.next_u64();
    auto i = static_cast<int>(bits & 0xff);
    // A value in [2, 4), shifted to [-1, 1).
    double u = with_exponent(bits, 1024) - 3.0;
    double x = u * t.x[i];
    if (std::fabs(x) < t.x[i + 1]) return x;
    if (i == 0) {
      double tx = 1.0;
      double ty = 0.0;
      while (-2.0 * ty < tx * tx) {
        double a = uniform_open01(rng);
        double b = uniform_open01(rng);
        tx = std::log(a) / kNormalZigguratR;
        ty = std::log(b);
      }
      return u < 0.0 ? tx - kNormalZigguratR : kNormalZigguratR - tx;
    }
    if (t.f[i + 1] + (t.f[i] - t.f[i + 1]) * uniform01(rng) < normal_density(x)) return x;
  }
}

double standard_exponential(ChaCha12& rng) noexcept {
  const ZigguratTables& t = exponential_tables();
  for (;;) {
    std::uint64_t bits = rng.next_u64();
    auto i = static_cast<int>(bits & 0xff);
    // A value in [1, 2), shifted to (0, 1).
    double u = with_exponent(bits, 1023) - (1.0 - 0x1p-53);
    double x = u * t.x[i];
    if (x < t.x[i + 1]) return x;
    if (i == 0) return kExponentialZigguratR - std::log(uniform01(rng));
    if (t.f[i + 1] + (t.f[i] - t.f[i + 1]) * uniform01(rng) < exponential_density(x)) return x;
  }
}

}  // namespace qx::core::rng
