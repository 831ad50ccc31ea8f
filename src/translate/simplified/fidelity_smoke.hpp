// The fidelity smoke test of a derived simplified likelihood: how closely the
// binned model built from the derived document reproduces its source model,
// measured on the expected yields at the fit point, the background shifts
// that the two covariances give for the same standard-normal draws, the
// covariance itself, q-tilde at one test value of the POI and the asymptotic
// CLs upper limit. It measures and reports; it gives no verdict.
//
// Deterministic: the draws come from ChaCha12 keyed by one fixed 32-byte
// seed (kFidelitySeed), read as consecutive 64-bit words, through the
// Box-Muller transform. Every step runs on the calling thread; the inputs are
// only read.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "config/simplified_derive.hpp"
#include "core/error.hpp"
#include "core/rng/chacha.hpp"
#include "model/model.hpp"
#include "translate/simplified/derive.hpp"
#include "translate/simplified/records.hpp"

namespace qx::translate::simplified {

// The key of the random draws: the bytes 0x00, 0x01, ..., 0x1f.
extern const std::array<std::uint8_t, 32> kFidelitySeed;

// All ten fields present. `bestfit` holds one value per source-model
// parameter, in model order.
core::CoreResult<translate::simplified::SimplifiedFidelityDiagnostics> compute_fidelity_smoke(
    const model::HistFactoryModel& source, const std::vector<double>& bestfit,
    const config::SimplifiedLikelihoodDeriveConfig& config,
    const translate::simplified::DerivedSimplifiedWorkspace& derived);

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

}  // namespace qx::translate::simplified
