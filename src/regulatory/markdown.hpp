// Markdown renderings of the M15 documents. Values are inserted verbatim
// (no escaping, trimming or wrapping), lines end in a single line feed, and
// each rendering carries the profile block of regulatory/profiles.hpp.
// Rendering cannot fail.
#pragma once

#include <string>

namespace qx::regulatory {

struct AssessmentTableArtifact;
struct MapArtifact;
struct MarArtifact;
struct ProfileDiffReport;

std::string render_assessment_table_markdown(const AssessmentTableArtifact& table);
std::string render_map_markdown(const MapArtifact& plan);
std::string render_mar_markdown(const MarArtifact& report);
std::string render_profile_diff_markdown(const ProfileDiffReport& report);

}  // namespace qx::regulatory
