// The Faddeeva function in the upper half plane.
#include "unbinned/pdf/faddeeva.hpp"

#include <array>
#include <cmath>

namespace qx::unbinned::pdf {

namespace {

constexpr double kFaddeevaPi = 3.141592653589793;
constexpr double kInvSqrtPi = 0.5641895835477563;  // 1 / sqrt(pi)
// The trapezoid step, and the nodes kept: exp(-t^2) >= exp(-40) = 4e-18.
constexpr double kStep = 0.45;
constexpr double kLastNodeSquare = 40.0;
constexpr int kHalfNodes = 15;  // |n| <= 15 covers |t| <= 6.75
// Where the residue term is left out: y >= pi / h.
constexpr double kResidueLimit = kFaddeevaPi / kStep;
// Where the continued fraction takes over, as |z|^2.
constexpr double kFractionFrom = 64.0;

// exp(-t^2) at t = (n + delta) h, n = -kHalfNodes .. kHalfNodes, for delta = 0
// and 1/2; 0 where t^2 > kLastNodeSquare.
struct NodeWeights {
  std::array<double, 2 * kHalfNodes + 1> on_grid{};
  std::array<double, 2 * kHalfNodes + 1> off_grid{};
};

const NodeWeights& node_weights() {
  static const NodeWeights weights = [] {
    NodeWeights nw;
    for (int n = -kHalfNodes; n <= kHalfNodes; ++n) {
      const double t0 = n * kStep;
      const double t1 = (n + 0.5) * kStep;
      nw.on_grid[n + kHalfNodes] = t0 * t0 <= kLastNodeSquare ? std::exp(-t0 * t0) : 0.0;
      nw.off_grid[n + kHalfNodes] = t1 * t1 <= kLastNodeSquare ? std::exp(-t1 * t1) : 0.0;
    }
    return nw;
  }();
  return weights;
}

std::complex<double> trapezoid_sum(std::complex<double> z) noexcept {
  const double x = z.real();
  const double y = z.imag();
  const double u = x / kStep;
  const double frac = u - std::floor(u);
  // Nodes at integers when x lies in the middle quarter-to-three-quarters of a
  // cell, else at half-integers: every node at least h / 4 from x.
  const bool on_grid = frac >= 0.25 && frac <= 0.75;
  const double delta = on_grid ? 0.0 : 0.5;
  const auto& weights = on_grid ? node_weights().on_grid : node_weights().off_grid;
  double re = 0.0;
  double im = 0.0;
  for (int n = -kHalfNodes; n <= kHalfNodes; ++n) {
    const double c = weights[n + kHalfNodes];
    if (c == 0.0) continue;
    // i / (z - t) = (y + i (x - t)) / ((x - t)^2 + y^2).
    const double d = x - (n + delta) * kStep;
    const double q = c / (d * d + y * y);
    re += q * y;
    im += q * d;
  }
  std::complex<double> w(re * kStep / kFaddeevaPi, im * kStep / kFaddeevaPi);
  if (y < kResidueLimit) {
    const std::complex<double> e = std::exp(std::complex<double>(0.0, 2.0 * kFaddeevaPi) * (z / kStep - delta));
    w -= 2.0 * std::exp(-z * z) * e / (1.0 - e);
  }
  return w;
}

// Levels of the continued fraction for a relative error near 1e-16.
int fraction_depth(double r2) noexcept {
  if (r2 < 144.0) return 14;
  if (r2 < 625.0) return 9;
  if (r2 < 1e4) return 6;
  return 4;
}

FaddeevaValue continued_fraction(std::complex<double> z) noexcept {
  const int depth = fraction_depth(std::norm(z));
  // D_k = z - c_{k+1} / D_{k+1}, D_depth = z, with c_k = k / 2; D_k' carried
  // along (divided twice by D, not by D^2, which may overflow).
  std::complex<double> d = z;
  std::complex<double> dd = 1.0;
  for (int k = depth; k >= 1; --k) {
    const double c = 0.5 * k;
    dd = 1.0 + c * (dd / d) / d;
    d = z - c / d;
  }
  const std::complex<double> i_over_sqrt_pi(0.0, kInvSqrtPi);
  FaddeevaValue v{i_over_sqrt_pi / d, -i_over_sqrt_pi * (dd / d) / d};
  if (z.imag() < 1e-6) {
    const std::complex<double> g = std::exp(-z * z);
    v.w += g;
    v.dw -= 2.0 * z * g;
  }
  return v;
}

}  // namespace

FaddeevaValue faddeeva_upper(std::complex<double> z) noexcept {
  if (std::norm(z) >= kFractionFrom) return continued_fraction(z);
  const std::complex<double> w = trapezoid_sum(z);
  return {w, -2.0 * z * w + std::complex<double>(0.0, 2.0 * kInvSqrtPi)};
}

}  // namespace qx::unbinned::pdf
