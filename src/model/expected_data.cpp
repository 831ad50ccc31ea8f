// Expected counts: base (nominal or morphed), additive HistoSys deltas and
// multiplicative factors per sample, combined bin by bin into the channel
// total as total = (base + delta) * factor + total.
#include "model/expected_data.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include "core/format_message.hpp"

#include "compute/cpu_features.hpp"
#include "compute/yields.hpp"
#include "model/model.hpp"
#include "model/modifiers/modifiers.hpp"

namespace qx::model {

namespace detail {

// Computes expected bin counts; the public evaluations share one core and differ in layout: flat
// in model order, flat in channel-name order, or split by sample. For each sample eval_channel
// picks a base, lets the modifiers fill a SampleEval, and adds (base + delta) * factor into the
// channel total. The callers own the delta, factor and morph buffers and reuse them across
// channels, so delta and factor must be sized to the longest sample beforehand. An error from
// morphing or a modifier ends the evaluation and is passed up.
std::size_t longest_sample(std::span<const ModelChannel> channels) {
  std::size_t n = 0;
  for (const auto& ch : channels) {
    n = std::max(n, ch.n_bins());
    for (const auto& s : ch.samples) n = std::max(n, s.nominal.size());
  }
  return n;
}

// After an error, total may already hold the sums of earlier samples and per_sample their entries,
// so neither should be used.
core::CoreResult<void> eval_channel(const ModelChannel& ch, std::span<const ModelParameter> parameters,
                                    std::span<const double> params, std::span<double> total,
                                    std::span<double> delta_buf, std::span<double> factor_buf,
                                    std::vector<double>& morph, std::vector<SampleYields>* per_sample) {
  const std::size_t bins = total.size();
  std::fill(total.begin(), total.end(), 0.0);
  // The accumulation kernels' form, chosen once for the channel (its
  // samples are many and short).
  const compute::ChosenYieldKernels kernels{compute::avx2_usable()};
  for (const ModelSample& sample : ch.samples) {
    const std::size_t len = sample.nominal.size();
    // Short buffers are a caller's mistake rather than bad model data, so this aborts instead of
    // returning an error; first(len) below needs the full length.
    if (delta_buf.size() < len || factor_buf.size() < len) {
      std::fputs("qx::model: NLL scratch buffers are too small for the model\n", stderr);
      std::abort();
    }
    std::span<const double> base = sample.nominal;
    if (const auto* tm = find_morphing(sample)) {
      if (auto r = morph_base(*tm, len, params, morph); !r) return r;
      // The view is taken only after morph_base has run, because growing the vector would
      // invalidate an earlier one.
      base = std::span<const double>(morph.data(), len);
    }
    SampleEval s{params, parameters, base, delta_buf.first(len), factor_buf.first(len)};
    for (const ModelModifier& m : sample.modifiers) {
      // A modifier that scale_uniform accepts is finished here; apply_modifier must not see it as
      // well, or it would count twice.
      if (scale_uniform(m, s)) continue;
      if (auto r = apply_modifier(m, s); !r) return r;
    }
    // A longer sample is cut at the channel's bins and a shorter one leaves the tail alone: 3
    // values in a 5-bin channel reach bins 0 to 2 only.
    const std::size_t n = std::min(len, bins);
    if (per_sample) {
      // Sized to the channel rather than the sample, so a short sample reports 0 in its missing
      // bins.
      SampleYields y{sample.name, std::vector<double>(bins, 0.0)};
      for (std::size_t i = 0; i < n; ++i) {
        y.yields[i] = s.base_plus_delta(i) * s.factor_at(i);
        total[i] = y.yields[i] + total[i];
      }
      per_sample->push_back(std::move(y));
      continue;
    }
    // total_i = (base_i + delta_i) * factor_i + total_i, with the implicit
    // accumulators read as their values (a zero delta adds nothing).
    const double* b = base.data();
    const double* d = s.delta.data();
    const double u = s.factor_scalar;
    double* t = total.data();
    // The live flags tell which accumulators have per-bin arrays. With a live factor array the
    // scalar is not read, so the array must hold the whole product. For base 10, delta 2 and
    // factor 1.5 a bin gains 18.
    if (s.delta_live && s.factor_live) {
      kernels.accumulate(total.first(n), base.first(n), s.delta.first(n), s.factor.first(n));
    } else if (s.delta_live) {
      for (std::size_t i = 0; i < n; ++i) t[i] = (b[i] + d[i]) * u + t[i];
    } else if (s.factor_live) {
      kernels.accumulate(total.first(n), base.first(n), s.factor.first(n));
    } else {
      for (std::size_t i = 0; i < n; ++i) t[i] = b[i] * u + t[i];
    }
  }
  return {};
}

}  // namespace detail

namespace {
core::CoreResult<void> check_count(std::size_t expected, std::size_t got) {
  if (expected == got) return {};
  return core::fail(core::CoreError::validation(
      core::format_message("Parameter length mismatch: expected {}, got {}", expected, got)));
}
}  // namespace

std::size_t HistFactoryModel::n_main_bins() const noexcept {
  std::size_t n = 0;
  for (const auto& ch : channels_) n += ch.n_bins();
  return n;
}

core::CoreResult<std::vector<double>> HistFactoryModel::expected_data(std::span<const double> params) const {
  if (auto r = check_count(parameters_.size(), params.size()); !r) return core::fail(r.error());
  std::vector<double> out(n_main_bins(), 0.0);
  std::vector<double> delta, factor, morph;
  // Advances over every channel, in the fit or not, so the result has n_main_bins entries in model
  // order.
  std::size_t offset = 0;
  for (const auto& ch : channels_) {
    const std::size_t bins = ch.n_bins();
    std::size_t longest = bins;
    for (const auto& s : ch.samples) longest = std::max(longest, s.nominal.size());
    // resize does not clear what the previous channel left, so eval_channel cannot count on zeros
    // here.
    delta.resize(longest);
    factor.resize(longest);
    auto r = detail::eval_channel(ch, parameters_, params, std::span<double>(out).subspan(offset, bins), delta, factor,
                                  morph, nullptr);
    if (!r) return core::fail(r.error());
    offset += bins;
  }
  return out;
}

core::CoreResult<std::vector<double>> HistFactoryModel::expected_data_by_channel(std::span<const double> params) const {
  auto flat = expected_data(params);
  if (!flat) return flat;
  // These are views into flat and the channel names, so flat must stay alive and unchanged until
  // the copy below is done.
  std::vector<std::pair<std::string_view, std::span<const double>>> blocks;
  std::size_t offset = 0;
  for (const auto& ch : channels_) {
    const std::size_t bins = ch.n_bins();
    if (offset + bins > flat->size()) return core::fail(core::CoreError::validation("expected_data length mismatch"));
    blocks.emplace_back(ch.name, std::span<const double>(*flat).subspan(offset, bins));
    offset += bins;
  }
  // Names compare character by character, so "ch10" comes before "ch2"; channels with equal names
  // keep their model order.
  std::stable_sort(blocks.begin(), blocks.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<double> out;
  out.reserve(flat->size());
  for (const auto& [name, block] : blocks) out.insert(out.end(), block.begin(), block.end());
  return out;
}

core::CoreResult<std::vector<ChannelSampleYields>> HistFactoryModel::expected_data_by_sample(
    std::span<const double> params) const {
  if (auto r = check_count(parameters_.size(), params.size()); !r) return core::fail(r.error());
  std::vector<ChannelSampleYields> out;
  std::vector<double> delta, factor, morph;
  for (const auto& ch : channels_) {
    ChannelSampleYields c{ch.name, {}, std::vector<double>(ch.n_bins(), 0.0)};
    std::size_t longest = ch.n_bins();
    for (const auto& s : ch.samples) longest = std::max(longest, s.nominal.size());
    delta.resize(longest);
    factor.resize(longest);
    // The total and the sample list are filled in place inside c, which joins the output only on
    // success.
    auto r = detail::eval_channel(ch, parameters_, params, c.total, delta, factor, morph, &c.samples);
    if (!r) return core::fail(r.error());
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace qx::model
