// The uncertainty breakdown builder: every ranked parameter's impact on the
// parameter of interest (the larger of |delta_mu_up| and |delta_mu_down|),
// grouped by name under a grouping policy, each group's impact the square
// root of its members' summed squared impacts, and the total over all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "inference/poi_uncertainty_split.hpp"
#include "viz/records/ranking_record.hpp"
#include "viz/records/uncertainty_record.hpp"

namespace qx::viz {

// "category_v1" selects the category rule; every other text, "prefix_1"
// included, the prefix rule. The policy text is recorded as given. Fails
// with "ranking arrays length mismatch" when delta_mu_up or delta_mu_down
// is not as long as names, or with the clock's error.
core::CoreResult<UncertaintyBreakdownArtifact> build_uncertainty_artifact(const RankingArtifact& ranking,
                                                                          std::string_view grouping_policy,
                                                                          std::uint64_t threads);

// The fit's side of a breakdown: its uncertainty of the parameter of
// interest and, when its covariance allows, that uncertainty split by source.
struct PoiFitUncertainty {
  double sigma = 0.0;
  std::optional<inference::PoiUncertaintySplit> split;
};

// The breakdown as above, with the fit's uncertainty as `total` and the
// `components` rows: data statistics, free parameters and the constrained
// parameters together from the split, or, without a split, the remainder
// sqrt(sigma^2 - sum of the group impacts squared) named as such. A sigma
// that is not finite leaves the breakdown as above (quadrature total, no
// components).
core::CoreResult<UncertaintyBreakdownArtifact> build_uncertainty_artifact(const RankingArtifact& ranking,
                                                                          std::string_view grouping_policy,
                                                                          std::uint64_t threads,
                                                                          const PoiFitUncertainty& fit);

// The group of a parameter name under the policy.
std::string uncertainty_group_name(std::string_view name, std::string_view grouping_policy);

}  // namespace qx::viz
