// The result document of `hypotest-toys` and `unbinned-hypotest-toys`: CLs
// and its parts at one tested value, with the ensembles' toy, error and
// non-convergence counts, and the expected CLs band when asked for. Written
// as pretty JSON text, keys in ascending byte order, non-finite numbers as
// null, no line feed at the end.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "inference/toybased.hpp"

namespace qx::cli::documents {

// What the unbinned command adds: the specification's schema version and
// the POI's position, and the result's q_scale (the factor of q_obs, 1
// unless the events carry weights).
struct UnbinnedSpecFigures {
  std::string input_schema_version;
  std::uint64_t poi_index = 0;
};

// "expected_set" holds the band (order +2 .. -2 sigma) or is null.
std::string toy_hypotest_json(const inference::ToyHypotestResult& result,
                              const std::optional<std::array<double, 5>>& expected_cls, std::uint64_t seed,
                              const std::optional<UnbinnedSpecFigures>& unbinned);

}  // namespace qx::cli::documents
