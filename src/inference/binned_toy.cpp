// The binned pseudo-experiment: main counts, then the constraint centres,
// then the ShapeSys and Gamma auxiliary counts, from one stream (order in the
// header).
#include "inference/binned_toy.hpp"

#include <algorithm>
#include <vector>

#include "core/format_message.hpp"
#include "core/rng/poisson.hpp"
#include "core/rng/ziggurat.hpp"

namespace qx::inference {

using core::CoreError;
using core::format_message;

// Stops at the first rate the sampler refuses: the counts drawn so far are dropped, but `rng`
// stays advanced past them.
core::CoreResult<std::vector<double>> draw_poisson_counts(core::rng::ChaCha12& rng, std::span<const double> rates) {
  std::vector<double> out(rates.size());
  for (std::size_t i = 0; i < rates.size(); ++i) {
    auto k = core::rng::poisson_count(rng, rates[i]);
    if (!k) return core::fail(k.error());
    out[i] = *k;
  }
  return out;
}

core::CoreResult<model::HistFactoryModel> generate_binned_toy(const model::HistFactoryModel& model,
                                                              std::span<const double> expected,
                                                              std::span<const double> generation_point,
                                                              std::uint64_t seed) {
  // Checked up front because the loops below index `generation_point` by parameter. The length of
  // `expected` is left to with_observed_data, whose failure is passed on.
  if (generation_point.size() != model.dim()) {
    return core::fail(CoreError::validation(
        format_message("Generation point length mismatch: expected {}, got {}", model.dim(), generation_point.size())));
  }
  core::rng::ChaCha12 rng(seed);
  auto counts = draw_poisson_counts(rng, expected);
  if (!counts) return core::fail(counts.error());
  auto toy = model.with_observed_data(*counts);
  if (!toy) return core::fail(toy.error());

  using Kind = model::AuxiliaryMeasurement::Kind;
  for (std::size_t i = 0; i < toy->dim(); ++i) {
    const auto aux = toy->auxiliary_measurement(i);
    // A skipped parameter takes no number from the stream.
    if (!aux || aux->kind != Kind::gaussian) continue;
    // With generating value 1.0, scale 0.1 and z = -0.5 the centre becomes 0.95.
    toy->set_auxiliary_value(i, generation_point[i] + aux->scale * core::rng::standard_normal(rng));
  }

  for (model::ModelChannel& ch : toy->mutable_channels()) {
    for (model::ShapeSysAuxConstraint& aux : ch.shapesys_aux) {
      // A term without a target record is passed over before any draw and keeps the observed
      // counts it was copied with.
      const auto* sys = model::aux_target(ch, aux);
      if (!sys) continue;
      // The terms the likelihood reads: the leading ones common to all three lists.
      const std::size_t m = std::min({aux.tau.size(), aux.observed.size(), sys->param_indices.size()});
      for (std::size_t j = 0; j < m; ++j) {
        const std::size_t idx = sys->param_indices[j];
        // `idx` comes from the record, not from a loop bound, so it is checked before it indexes
        // the generating point.
        if (idx >= generation_point.size()) {
          return core::fail(CoreError::validation(
              format_message("ShapeSys gamma index out of range: idx={} len={}", idx, generation_point.size())));
        }
        // tau 25 and gamma 1.2 give rate 30; a draw of 27 is stored as 27, not divided by tau.
        auto n = core::rng::poisson_count(rng, aux.tau[j] * generation_point[idx]);
        if (!n) return core::fail(n.error());
        aux.observed[j] = *n;
      }
    }
  }

  // Kept apart from the Gaussian pass: merging the two would reorder the draws and change the toy
  // that a seed gives.
  for (std::size_t i = 0; i < toy->dim(); ++i) {
    const auto aux = toy->auxiliary_measurement(i);
    if (!aux || aux->kind != Kind::poisson) continue;
    auto n = core::rng::poisson_count(rng, aux->scale * generation_point[i]);
    if (!n) return core::fail(n.error());
    // The count itself is handed over, not divided by the scale here, whereas the Gaussian pass
    // hands over a centre.
    toy->set_auxiliary_value(i, *n);
  }
  return toy;
}

}  // namespace qx::inference
