// Reader of the contour artifact.
#include "viz/records/contour_record.hpp"

#include "viz/records/record_kit.hpp"

namespace qx::viz {

// Gives the JSON layer the field table of one contour line; the Tag argument picks the overload by
// type. The table is a function-local static, so it is built on the first call and the returned
// reference stays valid for the rest of the run.
const json::Record<ContourLine>& json_describe(json::Tag<ContourLine>) {
  static const auto r = ArtifactRecord<ContourLine>("struct ContourLine")
                            .field("cl_label", &ContourLine::cl_label)
                            .field("threshold", &ContourLine::threshold)
                            .field("x", &ContourLine::x)
                            .field("y", &ContourLine::y);
  return r.record();
}

// Binds each key to its member in declared order. That order is also the positional form, so
// moving a field here changes how such documents are read.
const json::Record<ContourGridPoint>& json_describe(json::Tag<ContourGridPoint>) {
  static const auto r = ArtifactRecord<ContourGridPoint>("struct ContourGridPoint")
                            .field("x", &ContourGridPoint::x)
                            .field("y", &ContourGridPoint::y)
                            .field("twice_delta_nll", &ContourGridPoint::twice_delta_nll)
                            .field("converged", &ContourGridPoint::converged);
  return r.record();
}

// All keys but the last are declared with field; grid_points uses list_or_empty, so a document
// without it gives an empty vector.
const json::Record<ContourArtifact>& json_describe(json::Tag<ContourArtifact>) {
  using A = ContourArtifact;
  static const auto r = ArtifactRecord<A>("struct ContourArtifact")
                            .field("x_label", &A::x_label)
                            .field("y_label", &A::y_label)
                            .field("x_hat", &A::x_hat)
                            .field("y_hat", &A::y_hat)
                            .field("nll_min", &A::nll_min)
                            .field("x_values", &A::x_values)
                            .field("y_values", &A::y_values)
                            .field("twice_delta_nll_grid", &A::twice_delta_nll_grid)
                            .field("contours", &A::contours)
                            .list_or_empty("grid_points", &A::grid_points);
  return r.record();
}

// One pass is enough here, because this record declares no keys beside its fields.
core::CoreResult<ContourArtifact> ContourArtifact::deserialize(std::string_view text) {
  return read_artifact_text<ContourArtifact>(text);
}

}  // namespace qx::viz
