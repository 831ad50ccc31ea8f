/*
 * Turns a model and two sets of values, prefit and postfit, into one record per channel with the
 * observed count and the yields before and after the fit. The model is evaluated once for each
 * set, the three channel lists are checked to agree in count and order, and one loop then walks
 * them side by side. Each prefit sample is paired with its postfit partner by name, and the first
 * failure ends the build without a partial artifact.
 */
#include "viz/yields.hpp"

#include <limits>

#include "model/model.hpp"
#include "viz/clock.hpp"
#include "viz/sample_match.hpp"

namespace qx::viz {

namespace {

// Left to right from negative zero: an empty list sums to -0.0.
double sum_from_negative_zero(std::span<const double> values) {
  // Adding -0.0 to -0.0 keeps the sign, while a start at 0.0 would turn the sum into 0.0.
  double s = -0.0;
  for (const double v : values) s += v;
  return s;
}

}  // namespace

core::CoreResult<YieldsArtifact> build_yields_artifact(const model::HistFactoryModel& model,
                                                       std::span<const double> prefit, std::span<const double> postfit,
                                                       std::uint64_t threads, const ChannelNames* blinded) {
  using core::CoreError;
  auto pre = model.expected_data_by_sample(prefit);
  if (!pre) return core::fail(pre.error());
  auto post = model.expected_data_by_sample(postfit);
  if (!post) return core::fail(post.error());
  const auto observed = model.observed_data_by_channel();
  if (pre->size() != post->size() || pre->size() != observed.size()) {
    return core::fail(CoreError::validation("channel count mismatch between prefit/postfit/observed"));
  }
  const bool blinding = blinded != nullptr && !blinded->empty();
  YieldsArtifact artifact;
  artifact.channels.reserve(pre->size());
  for (std::size_t k = 0; k < pre->size(); ++k) {
    const auto& pc = (*pre)[k];
    const auto& qc = (*post)[k];
    // The lists are paired by index alone, so a differing name at one index would mix the numbers
    // of two channels.
    if (pc.name != qc.name || pc.name != observed[k].first) {
      return core::fail(CoreError::validation("channel ordering mismatch (expected stable ordering)"));
    }
    YieldsChannel ch;
    ch.channel_name = pc.name;
    // Blinding hides the observed count only; the totals and the sample yields below are filled in
    // either way.
    if (blinding && blinded->contains(pc.name)) {
      // Written as null: no count stands in for the hidden one.
      ch.data = std::numeric_limits<double>::quiet_NaN();
      ch.data_is_blinded = true;
    } else {
      ch.data = sum_from_negative_zero(observed[k].second);
    }
    ch.total_prefit = sum_from_negative_zero(pc.total);
    ch.total_postfit = sum_from_negative_zero(qc.total);
    ch.samples.reserve(pc.samples.size());
    for (const auto& s : pc.samples) {
      auto match = postfit_sample(qc, pc.name, s.name);
      if (!match) return core::fail(match.error());
      ch.samples.push_back(
          YieldsSample{s.name, sum_from_negative_zero(s.yields), sum_from_negative_zero((*match)->yields)});
    }
    artifact.channels.push_back(std::move(ch));
  }
  auto now = unix_time_ms();
  if (!now) return core::fail(now.error());
  artifact.schema_version = kYieldsSchema;
  artifact.meta = make_meta<YieldsKind>(*now, threads);
  return artifact;
}

}  // namespace qx::viz
