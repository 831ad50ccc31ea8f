// The variance scale of an observed series: the unit in which the EM floors
// its variances and judges the change of its log-likelihood, so that a series
// and the same series in another unit are fitted alike.
#pragma once

#include <cstddef>

#include "timeseries/matrix.hpp"

namespace qx::timeseries {

// For each of the first `n_obs` components, the population variance of its
// first differences over consecutive steps where both values are observed
// (a random walk's step, a trend removed); where that is not positive, the
// variance of its observed values, then their mean square. The result is the
// smallest positive value over the components, 1 when none has one (no
// observation, or only zeros). Scaling the series by c scales it by c^2.
// Rows shorter than `n_obs` count as missing in the components they lack.
double observation_variance_scale(const ObservationRows& ys, std::size_t n_obs);

}  // namespace qx::timeseries
