/*
 * Builds the data and prediction series of each channel: stacked sample yields before and after
 * the fit, data with errors, the data/prediction ratio and the uncertainty bands. The model is
 * evaluated at both parameter points, and each evaluation gives a Jacobian from which band widths
 * are computed for all channels in one concatenated vector. The channel loop then joins prefit,
 * postfit, observed values and bin edges by channel name and cuts out each channel's widths. Any
 * missing channel or failed evaluation ends the build with an error, so no partial artifact is
 * returned.
 */
#include "viz/distributions.hpp"

#include <cmath>
#include <limits>
#include <variant>

#include "core/overloaded.hpp"
#include "model/model.hpp"
#include "viz/bands.hpp"
#include "viz/clock.hpp"
#include "viz/garwood.hpp"
#include "viz/sample_match.hpp"

namespace qx::viz {

namespace {

using core::CoreError;
using model::ChannelSampleYields;
using model::HistFactoryModel;

constexpr double kDistributionsNaN = std::numeric_limits<double>::quiet_NaN();

// NaN, infinities, zero and negative values all fail, so one test decides whether a number can
// serve as a width.
bool positive_finite(double x) { return std::isfinite(x) && x > 0.0; }

// Changes only A to Z, independent of the locale; the bytes of UTF-8 characters pass through
// unchanged.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The widths of one channel's range of a concatenated width vector, or
// none when the range ends past its end.
std::optional<std::span<const double>> width_range(const std::vector<double>& widths, std::size_t offset,
                                                   std::size_t length) {
  // Testing the offset first keeps the subtraction from wrapping, and subtracting avoids an
  // overflow of offset + length. With 10 widths, offset 8 and length 3, only 2 remain, so there is
  // no range. The span returned borrows from `widths`, which must outlive it.
  if (offset > widths.size() || length > widths.size() - offset) return std::nullopt;
  return std::span<const double>(widths).subspan(offset, length);
}

// Data, errors, error model and ratio of a channel that is not blinded.
void fill_data(DistributionsChannelArtifact& out, const std::vector<double>& observed,
               const std::vector<double>& postfit_total) {
  const std::size_t n = observed.size();
  out.data_y = observed;
  out.data_yerr_lo.resize(n);
  out.data_yerr_hi.resize(n);
  out.ratio_y.resize(n);
  out.ratio_yerr_lo.resize(n);
  out.ratio_yerr_hi.resize(n);
  bool integral = true;
  for (std::size_t j = 0; j < n; ++j) {
    const CountErrors e = count_errors(observed[j]);
    // One bin that is not integral changes the error model named for the whole channel, though
    // each bin keeps the errors computed for it.
    integral = integral && e.integral;
    out.data_yerr_lo[j] = e.lo;
    out.data_yerr_hi[j] = e.hi;
    // An observed list longer than the total has no denominator past the
    // total's end: those ratios are NaN.
    const double t = j < postfit_total.size() ? postfit_total[j] : kDistributionsNaN;
    // Data and errors are divided by the same total: 12 observed over 10 expected with a lower
    // error of 3 gives 1.2 and 0.3. The prediction's own uncertainty is not folded in; it is shown
    // by the separate ratio band. A zero or non-finite total has no ratio.
    if (std::isfinite(t) && t != 0.0) {
      out.ratio_y[j] = observed[j] / t;
      out.ratio_yerr_lo[j] = e.lo / t;
      out.ratio_yerr_hi[j] = e.hi / t;
    } else {
      out.ratio_y[j] = kDistributionsNaN;
      out.ratio_yerr_lo[j] = kDistributionsNaN;
      out.ratio_yerr_hi[j] = kDistributionsNaN;
    }
  }
  out.data_error_model = integral ? "garwood_poisson_68" : "sqrt_y_fallback";
}

// The data and ratio of a blinded channel are written as null, one per
// bin: no number stands in for a hidden count.
void fill_blinded(DistributionsChannelArtifact& out, std::size_t n_edges) {
  // Bins are counted from the edges, not from the observed list: 5 edges make 4 bins, and fewer
  // than 2 edges make none.
  const std::size_t nb = n_edges >= 2 ? n_edges - 1 : 0;
  const std::vector<double> hidden(nb, kDistributionsNaN);
  out.data_y = hidden;
  out.data_yerr_lo = hidden;
  out.data_yerr_hi = hidden;
  out.ratio_y = hidden;
  out.ratio_yerr_lo = hidden;
  out.ratio_yerr_hi = hidden;
  // The flag tells hidden bins apart from bins whose ratio is NaN for want of a denominator. The
  // error model is not set on this path.
  out.data_is_blinded = true;
}

// Marks the parameters a StatError modifier reads: the MC-statistical
// gammas by kind, whatever their names. A new kind does not build until it
// is placed on one side here.
void mark_stat_error_parameters(const HistFactoryModel& model, std::vector<bool>& mask) {
  using M = model::ModelModifier;
  for (const auto& channel : model.channels()) {
    for (const auto& sample : channel.samples) {
      for (const auto& modifier : sample.modifiers) {
        // There is no catch-all lambda, which is what makes an unhandled kind a compile error.
        // ShapeSys answers false here, but its parameters can still be marked through their names
        // by is_mc_stat_parameter.
        const bool statistical = std::visit(core::Overloaded{
                                                [](const M::NormFactor&) { return false; },
                                                [](const M::NormSys&) { return false; },
                                                [](const M::HistoSys&) { return false; },
                                                [](const M::ShapeSys&) { return false; },  // by name only
                                                [](const M::ShapeFactor&) { return false; },
                                                [](const M::StatError&) { return true; },
                                                [](const M::Lumi&) { return false; },
                                                [](const M::TemplateMorphing&) { return false; },
                                            },
                                            modifier.value);
        if (!statistical) continue;
        modifier.for_each_param_index([&](std::size_t i) {
          // Marks are only ever set, so a parameter shared between a StatError and another
          // modifier counts as statistical.
          if (i < mask.size()) mask[i] = true;
        });
      }
    }
  }
}

}  // namespace

// Ignores ASCII case. "gamma_" counts only at the start of the name, the other two anywhere:
// "Gamma_SR_0" and "SR_MCstat_3" match, "my_gamma_0" does not.
bool is_mc_stat_parameter(std::string_view name) {
  const std::string lower = ascii_lower(name);
  return lower.starts_with("gamma_") || lower.find("staterror") != std::string::npos ||
         lower.find("mcstat") != std::string::npos;
}

// The optional inputs decide how good the postfit bands are: the covariance if it can be used,
// else the uncertainties, else the prefit constraint widths. The artifact records which one the
// total band came from.
core::CoreResult<DistributionsArtifact> build_distributions_artifact(
    const HistFactoryModel& model, const ChannelValues& observed, const ChannelValues& bin_edges,
    std::span<const double> prefit, std::span<const double> postfit,
    std::optional<std::span<const double>> uncertainties, std::optional<std::span<const double>> covariance,
    std::uint64_t threads, const ChannelNames* blinded) {
  auto pre = model.expected_data_by_sample(prefit);
  if (!pre) return core::fail(pre.error());
  auto post = model.expected_data_by_sample(postfit);
  if (!post) return core::fail(post.error());

  const auto& params = model.parameters();
  const std::size_t n = params.size();
  std::vector<bool> stat_mask(n);
  mark_stat_error_parameters(model, stat_mask);
  // A parameter without a finite positive constraint sigma keeps step 0. The same vector is passed
  // to the Jacobian and to the diagonal band.
  std::vector<double> prefit_steps(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    if (is_mc_stat_parameter(params[i].name)) stat_mask[i] = true;
    const auto& sigma = params[i].constraint_sigma;
    if (sigma && positive_finite(*sigma)) prefit_steps[i] = *sigma;
  }
  std::vector<double> postfit_steps = prefit_steps;
  const char* band_source = kBandFromPrefitWidths;
  // A list of another length is passed over without an error and the prefit widths stay in use. A
  // list of the right length replaces every step: an unusable uncertainty becomes 0 and does not
  // fall back to the prefit sigma.
  if (uncertainties && uncertainties->size() == n) {
    band_source = kBandFromUncertainties;
    for (std::size_t i = 0; i < n; ++i) {
      const double u = (*uncertainties)[i];
      postfit_steps[i] = positive_finite(u) ? u : 0.0;
    }
  }

  // Each Jacobian is taken at its own parameter point, so the postfit bands reflect the model's
  // response at the fitted values.
  const Jacobian j_pre = expected_total_jacobian(model, prefit, *pre, prefit_steps);
  const Jacobian j_post = expected_total_jacobian(model, postfit, *post, postfit_steps);

  const std::vector<double> prefit_width = diagonal_band_sigma(j_pre, prefit_steps, nullptr);
  std::optional<std::vector<double>> postfit_width;
  std::optional<std::vector<double>> postfit_stat_width;
  if (covariance) {
    postfit_width = covariance_band_sigma(j_post, *covariance, n, nullptr);
    postfit_stat_width = covariance_band_sigma(j_post, *covariance, n, &stat_mask);
    // The source is changed only once the covariance has given a total width; otherwise the name
    // set above stays correct for the fallback below.
    if (postfit_width) band_source = kBandFromCovariance;
  }
  // The total and the statistical widths fall back separately, each when the covariance gave none
  // for it.
  if (!postfit_width) postfit_width = diagonal_band_sigma(j_post, postfit_steps, nullptr);
  if (!postfit_stat_width) postfit_stat_width = diagonal_band_sigma(j_post, postfit_steps, &stat_mask);

  const BinOffsets pre_layout = channel_bin_offsets(*pre);
  const BinOffsets post_layout = channel_bin_offsets(*post);
  std::unordered_map<std::string, std::size_t> post_index;
  for (std::size_t k = 0; k < post->size(); ++k) post_index[(*post)[k].name] = k;  // later names win

  // A null pointer and an empty set both mean that nothing is blinded; the pointer is not read in
  // the loop unless this is true.
  const bool blinding = blinded != nullptr && !blinded->empty();
  DistributionsArtifact artifact;
  artifact.channels.reserve(pre->size());
  // Channels come out in the order of the prefit evaluation.
  for (std::size_t k = 0; k < pre->size(); ++k) {
    const ChannelSampleYields& pc = (*pre)[k];
    const auto post_it = post_index.find(pc.name);
    if (post_it == post_index.end()) return core::fail(CoreError::validation("postfit channel missing: " + pc.name));
    const ChannelSampleYields& qc = (*post)[post_it->second];
    // Looked up before the blinding test, so a blinded channel needs an entry in the observed data
    // and in the bin edges too.
    const auto obs_it = observed.find(pc.name);
    if (obs_it == observed.end()) return core::fail(CoreError::validation("data missing for channel: " + pc.name));
    const auto edges_it = bin_edges.find(pc.name);
    if (edges_it == bin_edges.end()) {
      return core::fail(CoreError::validation("bin edges missing for channel: " + pc.name));
    }

    DistributionsChannelArtifact ch;
    ch.channel_name = pc.name;
    ch.bin_edges = edges_it->second;
    if (blinding && blinded->contains(pc.name)) {
      fill_blinded(ch, edges_it->second.size());
    } else {
      fill_data(ch, obs_it->second, qc.total);
    }

    ch.samples.reserve(pc.samples.size());
    for (const auto& s : pc.samples) {
      // Prefit and postfit yields of a sample are paired by lookup, not by position; a failed
      // match ends the whole build.
      auto match = postfit_sample(qc, pc.name, s.name);
      if (!match) return core::fail(match.error());
      ch.samples.push_back(DistributionsSampleSeries{s.name, s.yields, (*match)->yields});
    }

    // The band stays unset when the width vector does not cover the channel.
    if (auto w = width_range(prefit_width, pre_layout.offsets[k], pc.total.size())) {
      ch.mc_band_prefit = band_envelope(pc.total, *w);
    }
    if (k < post->size()) {
      const std::size_t offset = post_layout.offsets[k];
      const std::size_t length = qc.total.size();
      if (auto w = width_range(*postfit_width, offset, length)) {
        ch.mc_band_postfit = band_envelope(qc.total, *w);
        ch.ratio_band = ratio_band_envelope(qc.total, *w);
      }
      if (auto w = width_range(*postfit_stat_width, offset, length)) {
        ch.mc_band_postfit_stat = band_envelope(qc.total, *w);
        ch.ratio_band_stat = ratio_band_envelope(qc.total, *w);
      }
    }
    ch.total_prefit_y = pc.total;
    ch.total_postfit_y = qc.total;
    // Describes what fill_data computes: data over the postfit total, NaN where there is no
    // denominator. It is written for blinded channels as well.
    ch.ratio_policy = RatioPolicy{"data", "mc_total_postfit", "nan"};
    artifact.channels.push_back(std::move(ch));
  }

  auto now = unix_time_ms();
  if (!now) return core::fail(now.error());
  artifact.schema_version = kDistributionsSchema;
  // The thread count affects only the parity recorded here, not the numbers above.
  artifact.meta =
      DistributionsMeta{kTool, kToolVersion, *now, parity_for_threads<DistributionsKind>(threads), std::nullopt};
  artifact.postfit_band_source = band_source;
  return artifact;
}

}  // namespace qx::viz
