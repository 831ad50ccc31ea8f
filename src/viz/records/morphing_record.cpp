// Reader of the morphing artifact.
#include "viz/records/morphing_record.hpp"

#include "viz/records/record_kit.hpp"

namespace qx::viz {

// The fields are listed in the declared order of the struct, with bin_contents ahead of label.
// Keep both in step when adding a field.
const json::Record<MorphingTemplate>& json_describe(json::Tag<MorphingTemplate>) {
  static const auto r = ArtifactRecord<MorphingTemplate>("struct MorphingTemplate")
                            .field("parameter_value", &MorphingTemplate::parameter_value)
                            .field("bin_contents", &MorphingTemplate::bin_contents)
                            .field("label", &MorphingTemplate::label);
  return r.record();
}

// Templates are read as a list through the record above, each with its own bin contents.
const json::Record<MorphingArtifact>& json_describe(json::Tag<MorphingArtifact>) {
  using A = MorphingArtifact;
  // Kept static so that the reference handed out stays valid and the field table is built once.
  static const auto r = ArtifactRecord<A>("struct MorphingArtifact")
                            .field("parameter_label", &A::parameter_label)
                            .field("observable_label", &A::observable_label)
                            .field("bin_edges", &A::bin_edges)
                            .field("templates", &A::templates)
                            .field("interpolated", &A::interpolated)
                            .field("target_value", &A::target_value)
                            .field("method", &A::method);
  return r.record();
}

// The whole text is read through the MorphingArtifact record. The interpolated contents are taken
// from the text, and no morphing is computed here.
core::CoreResult<MorphingArtifact> MorphingArtifact::deserialize(std::string_view text) {
  return read_artifact_text<MorphingArtifact>(text);
}

}  // namespace qx::viz
