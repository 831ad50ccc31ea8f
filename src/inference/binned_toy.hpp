// One pseudo-experiment of a binned HistFactory model: the main bin counts
// together with the auxiliary data of its constraints, drawn at the
// generating parameters. A toy that kept the observed auxiliary data would
// hold the nuisance parameters' measurements fixed while the main counts
// vary, and its test-statistic distribution would be too narrow (CLs too
// large); the Gaussian, ShapeSys and Gamma auxiliary measurements are
// therefore drawn with the main data.
//
// The draws come from one ChaCha12 stream seeded by the toy's seed, always
// in this order, so a toy depends only on its seed, the generating point and
// the model:
//   1. one Poisson count per main bin, rates `expected` in model order
//      (channels outside the fit included): generate_poisson_toy;
//   2. per parameter with a Gaussian constraint term (log-normal ones
//      included), in parameter order: one standard normal z, and the
//      constraint centre becomes generating value + sigma * z;
//   3. per ShapeSys auxiliary term, in model order (channels, their
//      records, bins): one Poisson count ~ Poisson(tau * generating gamma),
//      the record's new observed count;
//   4. per parameter with a Gamma constraint term (a measurement's "Gamma"
//      word, the Poisson statistical errors of HistFactory XML), in
//      parameter order: one count n ~ Poisson(tau * generating value) with
//      tau = 1 / r^2, and the constraint centre becomes n / tau (the term's
//      auxiliary count is tau times its centre).
// Rates that are not finite or not above 0 give 0 and draw nothing, as for
// the main bins. Models without Gamma terms draw exactly the first three.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "core/rng/chacha.hpp"
#include "model/model.hpp"

namespace qx::inference {

// One Poisson count per rate, in order, from `rng` (core::rng::poisson_count:
// a rate that is not finite or not above 0 gives 0 and draws nothing; one
// above the sampler's domain fails).
core::CoreResult<std::vector<double>> draw_poisson_counts(core::rng::ChaCha12& rng, std::span<const double> rates);

// The toy model: a copy of `model` holding the drawn main counts and
// auxiliary data. Fails (Validation) when `expected` does not hold one rate
// per main bin or `generation_point` one value per parameter, and with the
// sampler's error for a rate above its domain.
core::CoreResult<model::HistFactoryModel> generate_binned_toy(const model::HistFactoryModel& model,
                                                              std::span<const double> expected,
                                                              std::span<const double> generation_point,
                                                              std::uint64_t seed);

}  // namespace qx::inference
