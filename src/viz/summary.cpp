// The fit summary builder.
#include "viz/clock.hpp"
#include "viz/composition.hpp"

namespace qx::viz {

// The clock is read first, so its error returns before the arguments are moved. Entries keep the
// caller's order, and an empty list is accepted.
core::CoreResult<SummaryArtifact> build_summary_artifact(std::string poi_name, std::vector<SummaryEntry> entries) {
  auto now = unix_time_ms();
  if (!now) return core::fail(now.error());
  SummaryArtifact artifact;
  artifact.schema_version = kSummarySchema;
  artifact.meta = SummaryMeta{kTool, kToolVersion, *now, std::move(poi_name)};
  artifact.entries = std::move(entries);
  return artifact;
}

}  // namespace qx::viz
