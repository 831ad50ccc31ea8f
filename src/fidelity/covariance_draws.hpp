// The covariance comparisons of the fidelity smoke test: the square-root
// factor of a symmetric matrix, the relative Frobenius residual of two
// matrices and the largest background shift between two covariances over
// standard-normal draws.
//
// Deterministic: the draws come from ChaCha12 keyed by one fixed 32-byte
// seed (kFidelitySeed), read as consecutive 64-bit words, through the
// Box-Muller transform.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "core/error.hpp"
#include "core/rng/chacha.hpp"
#include "translate/simplified/records.hpp"

namespace qx::fidelity {

using translate::simplified::Rows;

// The key of the random draws: the bytes 0x00, 0x01, ..., 0x1f.
extern const std::array<std::uint8_t, 32> kFidelitySeed;

// ||A - B||_F / max(||A||_F, 1e-12); a NaN norm of A takes the floor too.
core::CoreResult<double> relative_frobenius_residual(const Rows& a, const Rows& b);

// The largest |S_A z - S_B z| entry over `draws` standard-normal vectors z,
// S the square-root factors of the two matrices (both take the leading
// values of z). Fails for draws = 0 with "fidelity_smoke.random_draws must
// be >= 1"; gives 0.0 without drawing when neither factor has a column.
core::CoreResult<double> max_random_draw_delta(const Rows& a, const Rows& b, std::uint64_t draws);

// The n x k factor S (as n rows) of a symmetric n x n matrix: one column
// sqrt(lambda) v per eigenpair with lambda > 1e-12, largest first, so that
// S S^T is the matrix without its eigenvalues <= 1e-12.
core::CoreResult<Rows> psd_sqrt_factor(const Rows& m);

// Fills `z` with standard normals by Box-Muller from pairs (u, v) of 64-bit
// words: r = sqrt(-2 ln max(1 - (u >> 11) 2^-53, 2^-1022)), theta =
// (v >> 11) 2^-53 2 pi; r cos(theta), then r sin(theta) unless z is full.
// Every pair takes two words, also when its sine is not needed.
void fill_box_muller_normals(core::rng::ChaCha12& rng, std::span<double> z);

}  // namespace qx::fidelity
