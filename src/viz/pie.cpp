// The sample composition builder.
#include "model/model.hpp"
#include "viz/composition.hpp"
#include "viz/stable_sort.hpp"

namespace qx::viz {

core::CoreResult<PieArtifact> build_pie_artifact(const model::HistFactoryModel& model,
                                                 std::span<const double> parameters) {
  auto expected = model.expected_data_by_sample(parameters);
  if (!expected) return core::fail(expected.error());
  PieArtifact artifact;
  artifact.schema_version = kPieSchema;
  artifact.channels.reserve(expected->size());
  for (const auto& c : *expected) {
    PieChannelArtifact ch;
    ch.channel_name = c.name;
    ch.slices.reserve(c.samples.size());
    double total = 0.0;
    for (const auto& s : c.samples) {
      // Negative zero is the exact neutral element of floating-point addition: a sample whose
      // yields are all -0.0 keeps that sign, which a start at +0.0 would lose.
      double sum = -0.0;
      for (const double y : s.yields) sum += y;
      ch.slices.push_back(PieSlice{s.name, sum, 0.0});
      total += sum;
    }
    // Yields of 30 and 10 give fractions 0.75 and 0.25. When the total is zero, negative or NaN
    // there is no division and each fraction stays 0.
    if (total > 0.0) {
      for (auto& slice : ch.slices) slice.fraction = slice.yield_sum / total;
    }
    if (ch.slices.size() >= 2) {
      // Largest fraction first. The comparison is strict, so slices of equal fraction do not count
      // as out of order.
      stable_insertion_sort(ch.slices, [](const PieSlice& a, const PieSlice& b) { return a.fraction > b.fraction; });
    }
    ch.total_yield = total;
    artifact.channels.push_back(std::move(ch));
  }
  return artifact;
}

}  // namespace qx::viz
