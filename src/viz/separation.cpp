// The signal/background separation builder.
#include "model/model.hpp"
#include "viz/composition.hpp"

namespace qx::viz {

namespace {

// h / sum(h) when the sum is positive (a NaN sum takes this branch too),
// all zeros when it is zero or negative.
std::vector<double> unit_shape(const std::vector<double>& h) {
  double total = 0.0;
  for (const double v : h) total += v;
  std::vector<double> shape(h.size(), 0.0);
  if (total <= 0.0) return shape;
  for (std::size_t i = 0; i < h.size(); ++i) shape[i] = h[i] / total;
  return shape;
}

}  // namespace

// For each channel, sums the samples into a signal and a background histogram, scales both to unit
// sum and adds up 0.5 * (s - b)^2 / (s + b) over the bins. Shapes {0.25, 0.75} and {0.75, 0.25}
// give 0.5 * (0.25 + 0.25) = 0.25; identical shapes give 0, and non-negative shapes with no common
// bin give 1.
core::CoreResult<SeparationArtifact> build_separation_artifact(const model::HistFactoryModel& model,
                                                               std::span<const double> parameters,
                                                               const ChannelNames& signal_samples,
                                                               const ChannelValues& bin_edges) {
  auto expected = model.expected_data_by_sample(parameters);
  if (!expected) return core::fail(expected.error());
  SeparationArtifact artifact;
  artifact.schema_version = kSeparationSchema;
  artifact.channels.reserve(expected->size());
  for (const auto& c : *expected) {
    const std::size_t n = c.total.size();
    std::vector<double> signal(n, 0.0);
    std::vector<double> background(n, 0.0);
    for (const auto& s : c.samples) {
      // Samples not named as signal count as background, so an empty set sends them all there.
      std::vector<double>& into = !signal_samples.empty() && signal_samples.contains(s.name) ? signal : background;
      // Bounded by both lengths: a shorter sample adds nothing to the later bins.
      for (std::size_t i = 0; i < n && i < s.yields.size(); ++i) into[i] += s.yields[i];
    }
    SeparationChannelArtifact ch;
    ch.channel_name = c.name;
    ch.signal_shape = unit_shape(signal);
    ch.background_shape = unit_shape(background);
    double sep = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double sum = ch.signal_shape[i] + ch.background_shape[i];
      // Skips bins empty in both shapes, which would otherwise divide 0 by 0.
      if (sum > 0.0) {
        const double d = ch.signal_shape[i] - ch.background_shape[i];
        sep += d * d / sum;
      }
    }
    ch.separation = 0.5 * sep;
    // A channel without an entry keeps its default bin_edges.
    if (const auto it = bin_edges.find(c.name); it != bin_edges.end()) ch.bin_edges = it->second;
    artifact.channels.push_back(std::move(ch));
  }
  return artifact;
}

}  // namespace qx::viz
