// The names a cabinetry configuration lists, held against what it declares:
// the Regions of a sample, a normalisation factor, a systematic or its
// smoothing name regions of the Regions block; their Samples name samples of
// the Samples block; a General.Fixed entry and General.POI name a parameter
// the configuration makes (a normalisation factor, a systematic's modifier,
// a region's staterror_<region>), each once. A name that names nothing
// would silently leave a sample out of the region it meant or a parameter
// free, so it is refused.
#pragma once

#include "translate/cabinetry/config.hpp"
#include "translate/cabinetry/error.hpp"

namespace qx::translate::cabinetry {

// The first name that names nothing, as CabinetryError::UnknownName:
// "Samples[1].Regions: unknown region `Signal_regoin` (did you mean
// `Signal_region`?); the configuration's regions are `Signal_region`".
CabinetryResult<void> check_config_names(const CabinetryConfig& config);

}  // namespace qx::translate::cabinetry
