// Readers of the response-matrix and unfolded-spectrum artifacts.
#include "viz/records/unfolding_record.hpp"

#include "viz/records/record_kit.hpp"

namespace qx::viz {

// Unlike the artifacts this program writes, this one has no schema_version or meta among its
// fields. Each array is described on its own; agreement between the lengths of matrix, purity,
// stability and the edge lists is not part of the description.
const json::Record<ResponseMatrixArtifact>& json_describe(json::Tag<ResponseMatrixArtifact>) {
  using A = ResponseMatrixArtifact;
  static const auto r = ArtifactRecord<A>("struct ResponseMatrixArtifact")
                            .field("observable_label", &A::observable_label)
                            .field("reco_bin_edges", &A::reco_bin_edges)
                            .field("truth_bin_edges", &A::truth_bin_edges)
                            .field("matrix", &A::matrix)
                            .field("normalised", &A::normalised)
                            .field("purity", &A::purity)
                            .field("stability", &A::stability);
  return r.record();
}

// Describes one element of the spectrum's bins array. truth is the one field held in an optional,
// so code that uses a bin has to test it before taking its value.
const json::Record<UnfoldedBin>& json_describe(json::Tag<UnfoldedBin>) {
  static const auto r = ArtifactRecord<UnfoldedBin>("struct UnfoldedBin")
                            .field("centre", &UnfoldedBin::centre)
                            .field("low", &UnfoldedBin::low)
                            .field("high", &UnfoldedBin::high)
                            .field("value", &UnfoldedBin::value)
                            .field("error_total", &UnfoldedBin::error_total)
                            .field("error_stat", &UnfoldedBin::error_stat)
                            .field("error_syst", &UnfoldedBin::error_syst)
                            .field("truth", &UnfoldedBin::truth);
  return r.record();
}

// bins and the flat arrays (bin_edges, values, errors_total, truth_values) are separate keys, and
// neither form is derived from the other here. Code that changes one after reading has to keep the
// other in step itself.
const json::Record<UnfoldedSpectrumArtifact>& json_describe(json::Tag<UnfoldedSpectrumArtifact>) {
  using A = UnfoldedSpectrumArtifact;
  static const auto r = ArtifactRecord<A>("struct UnfoldedSpectrumArtifact")
                            .field("observable_label", &A::observable_label)
                            .field("y_label", &A::y_label)
                            .field("bins", &A::bins)
                            .field("bin_edges", &A::bin_edges)
                            .field("values", &A::values)
                            .field("errors_total", &A::errors_total)
                            .field("truth_values", &A::truth_values)
                            .field("method", &A::method)
                            .field("n_iterations", &A::n_iterations);
  return r.record();
}

// One pass over the text is enough, since the description has no side keys to collect afterwards.
core::CoreResult<ResponseMatrixArtifact> ResponseMatrixArtifact::deserialize(std::string_view text) {
  return read_artifact_text<ResponseMatrixArtifact>(text);
}

// Also a single pass; a read error goes back to the caller in the result.
core::CoreResult<UnfoldedSpectrumArtifact> UnfoldedSpectrumArtifact::deserialize(std::string_view text) {
  return read_artifact_text<UnfoldedSpectrumArtifact>(text);
}

}  // namespace qx::viz
