// Simulation of one state and observation path of a state-space model from a
// seeded ChaCha12 stream and the 256-layer ziggurat normal sampler. Deviates
// are taken in a fixed order: the P0 draw (without a start state), then for
// t = 0 the R draw and for every later t the Q draw followed by the R draw,
// so one seed always gives one path. Each covariance is factorised once, at
// its first draw, and its factor kept: a step costs products of order n^2,
// the decompositions of order n^3 are made at most three times a path.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/error.hpp"
#include "core/rng/chacha.hpp"
#include "timeseries/kalman_model.hpp"
#include "timeseries/matrix.hpp"

namespace qx::timeseries {

struct KalmanSimulation {
  VectorSeries xs;  // states x_0 .. x_{t_max-1}
  VectorSeries ys;  // observations y_0 .. y_{t_max-1}
};

// x_0 is `x0` when given (no deviates drawn for it), else m0 plus a draw with
// covariance P0; x_t = F x_{t-1} + w_t for t > 0; y_t = H x_t + v_t.
core::CoreResult<KalmanSimulation> kalman_simulate(const KalmanModel& model, std::uint64_t t_max, std::uint64_t seed,
                                                   std::optional<std::span<const double>> x0 = std::nullopt);

// One zero-mean Gaussian vector with covariance `cov`, consuming exactly n
// standard normal deviates on success: L z with the Cholesky factor, or, for
// a semidefinite matrix, V diag(sqrt(max(lambda, 0))) z from the symmetric
// eigen-decomposition. An eigenvalue below -1e-12 max(|lambda|max, 1) fails.
core::CoreResult<Vector> kalman_simulate_core(core::rng::ChaCha12& rng, MatrixView cov);

}  // namespace qx::timeseries
