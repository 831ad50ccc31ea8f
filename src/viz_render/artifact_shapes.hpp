// The counts an artifact's lists must agree in before it is drawn: its names
// and the numbers drawn against them one for one (a correlation matrix of 8
// rows under 7 names would draw a 7 x 7 block under shifted labels), its
// per-bin lists one entry per bin and its bin edges one more, the y values
// of a curve one per x value, and an index within the list it points into.
// The readers take any shapes; this is the renderer's check of what it
// draws.
#pragma once

#include <optional>
#include <string>

#include "viz/records/cls_record.hpp"
#include "viz/records/contour_record.hpp"
#include "viz/records/corr_record.hpp"
#include "viz/records/distributions_record.hpp"
#include "viz/records/injection_record.hpp"
#include "viz/records/morphing_record.hpp"
#include "viz/records/profile_record.hpp"
#include "viz/records/ranking_record.hpp"
#include "viz/records/separation_record.hpp"
#include "viz/records/significance_record.hpp"
#include "viz/records/unfolding_record.hpp"

namespace qx::viz_render {

// None when the record's counts agree; otherwise the first disagreement,
// naming the artifact and both counts, e.g. "the corr artifact: `corr` has 8
// rows, but `parameter_names` has 7 entries (one row per name)". Records of
// the kinds without lists that must agree have no overload and always pass.
std::optional<std::string> artifact_shape_problem(const viz::CorrArtifact& a);
std::optional<std::string> artifact_shape_problem(const viz::RankingArtifact& a);
std::optional<std::string> artifact_shape_problem(const viz::ProfileCurveArtifact& a);
std::optional<std::string> artifact_shape_problem(const viz::ClsCurveArtifact& a);
std::optional<std::string> artifact_shape_problem(const viz::InjectionArtifact& a);
std::optional<std::string> artifact_shape_problem(const viz::SignificanceScanArtifact& a);
std::optional<std::string> artifact_shape_problem(const viz::ContourArtifact& a);
std::optional<std::string> artifact_shape_problem(const viz::MorphingArtifact& a);
std::optional<std::string> artifact_shape_problem(const viz::SeparationArtifact& a);
std::optional<std::string> artifact_shape_problem(const viz::DistributionsArtifact& a);
std::optional<std::string> artifact_shape_problem(const viz::ResponseMatrixArtifact& a);
std::optional<std::string> artifact_shape_problem(const viz::UnfoldedSpectrumArtifact& a);

template <class Record>
std::optional<std::string> artifact_shape_problem(const Record&) {
  return std::nullopt;
}

}  // namespace qx::viz_render
