// The 64-point Gauss-Legendre rule and a one-panel log-space quadrature over
// it. (The ARGUS density, which it used to normalise, has its closed form in
// argus_normaliser.hpp.)
#pragma once

#include <array>
#include <functional>
#include <string_view>

#include "core/error.hpp"

namespace qx::unbinned::pdf {

struct GaussLegendre64 {
  std::array<double, 64> nodes{};    // ascending on [-1, 1], nodes[63 - j] = -nodes[j]
  std::array<double, 64> weights{};  // weights[j] belongs to nodes[j], symmetric likewise
};

// The nodes are the roots of the Legendre polynomial P64, found by Newton's
// method from z = cos(pi (i + 0.75) / 64.5) for the 32 positive roots (at
// most 100 steps, stopping after the first step below 1e-15), with
// P_k = ((2k - 1) z P_{k-1} - (k - 1) P_{k-2}) / k and
// P' = 64 (z P64 - P63) / (z^2 - 1); the weights are 2 / ((1 - z^2) P'^2).
// Computed once per process and shared.
const GaussLegendre64& gauss_legendre_64();

// ln of the integral of exp(log_density) over [low, high] with the 64-point
// rule on one panel: the terms ln(w_j (high - low) / 2) + log_density(x_j) of
// the nodes whose log-density is finite, combined by log-sum-exp in node
// order. Fails (Computation) with `no_term_message` when no term is finite
// (low >= high makes every weight non-positive and ends here) and with
// `not_finite_message` when the result is not finite.
core::CoreResult<double> log_space_quadrature(double low, double high, const std::function<double(double)>& log_density,
                                              std::string_view no_term_message, std::string_view not_finite_message);

}  // namespace qx::unbinned::pdf
