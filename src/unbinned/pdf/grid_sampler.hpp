// Inverse-distribution sampling on a tabulated grid, shared by the ARGUS and
// Voigtian densities: K equally spaced points over [low, high], a running
// trapezoid table of the (unnormalised) density, and per event one uniform
// located by binary search and interpolated linearly inside its cell.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "unbinned/event_store.hpp"
#include "unbinned/pdf/random_generator.hpp"

namespace qx::unbinned::pdf {

// Draws n values from the density proportional to `density` on the
// finite range low < high with a grid of k >= 2 points. `density` gives the
// table value of a grid point (0 where the density is not a positive finite
// number). Fails (Computation) with `non_positive_message` when the table's
// total is not finite and positive. One word per event; every value lies in
// [low, high].
core::CoreResult<EventStore> grid_inverse_sample(const std::string& observable, double low, double high, int k,
                                                 const std::function<double(double)>& density, std::uint64_t n,
                                                 RandomGenerator& rng, std::string_view non_positive_message);

}  // namespace qx::unbinned::pdf
