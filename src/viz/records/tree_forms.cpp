// The artifacts as nlohmann trees, kept for the callers outside the viz
// handlers that have not moved to the value type yet; each is its value
// form converted.
#include <nlohmann/json.hpp>

#include "core/json/nlohmann_bridge.hpp"
#include "viz/records/corr_record.hpp"
#include "viz/records/distributions_record.hpp"
#include "viz/records/pulls_record.hpp"
#include "viz/records/ranking_record.hpp"
#include "viz/records/uncertainty_record.hpp"
#include "viz/records/yields_record.hpp"

namespace qx::viz {

namespace {

core::CoreResult<nlohmann::json> tree_of(core::CoreResult<core::json::Value> value) {
  if (!value) return core::fail(value.error());
  return core::json::to_nlohmann(*value);
}

}  // namespace

core::CoreResult<nlohmann::json> CorrArtifact::to_json_value() const { return tree_of(to_value()); }
core::CoreResult<nlohmann::json> DistributionsArtifact::to_json_value() const { return tree_of(to_value()); }
core::CoreResult<nlohmann::json> PullsArtifact::to_json_value() const { return tree_of(to_value()); }
nlohmann::json RankingArtifact::to_json_value() const { return core::json::to_nlohmann(to_value()); }
core::CoreResult<nlohmann::json> UncertaintyBreakdownArtifact::to_json_value() const { return tree_of(to_value()); }
core::CoreResult<nlohmann::json> YieldsArtifact::to_json_value() const { return tree_of(to_value()); }

}  // namespace qx::viz
