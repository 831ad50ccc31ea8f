// Toy generation of the unbinned model: per channel and process a Poisson
// count around the process's yield, the events drawn from its density, one
// new store per channel; then the auxiliary measurement of every Gaussian
// constraint, drawn around the generating value, so that a toy varies the
// constraints' data as well as the events. One ChaCha12 stream per toy feeds
// the counts, the densities' samplers and the constraint draws in a fixed
// order (all channels' events first, then the constraints in parameter
// order), so a toy depends only on its seed and the parameters.
#include <algorithm>
#include <cmath>

#include "core/format_message.hpp"
#include "core/rng/chacha.hpp"
#include "core/rng/poisson.hpp"
#include "core/rng/ziggurat.hpp"
#include "unbinned/invalid.hpp"
#include "unbinned/model.hpp"

namespace qx::unbinned {

using core::CoreError;
using core::CoreResult;
using core::fail;
using core::format_message;

namespace {

// A Poisson draw as an event count: truncated toward zero, negative and NaN
// draws giving 0 and draws beyond 2^64 - 1 saturating.
std::uint64_t draw_to_count(double k) {
  if (!(k > 0.0)) return 0;
  if (k >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(k);
}

// The support pairs of a density's observables, in the density's own order,
// from the channel's observed ranges.
CoreResult<std::vector<pdf::Bounds>> support_of(const pdf::UnbinnedPdf& density, const EventStore& observed,
                                                const std::string& channel) {
  std::vector<pdf::Bounds> support;
  for (const std::string& name : density.observables()) {
    auto b = observed.observable_bounds(name);
    if (!b) return invalid(format_message("missing bounds for observable '{}' (channel '{}')", name, channel));
    support.push_back(*b);
  }
  return support;
}

}  // namespace

CoreResult<UnbinnedModel> UnbinnedModel::generate_toy(std::span<const double> p, std::uint64_t seed) const {
  if (p.size() != parameters_.size()) {
    return invalid(format_message("parameter length mismatch: expected {}, got {}", parameters_.size(), p.size()));
  }
  core::rng::ChaCha12 stream(seed);
  pdf::ChaChaGenerator rng(stream);
  UnbinnedModel toy = *this;
  for (UnbinnedChannel& channel : toy.channels_) {
    if (channel.processes.empty()) return invalid(format_message("channel '{}' has no processes", channel.name));
    const auto first_observables = channel.processes.front().pdf->observables();
    if (first_observables.empty()) {
      return invalid(format_message("channel '{}' has a process with 0 observables", channel.name));
    }
    const EventStore& observed = *channel.data;
    std::vector<ObservableSpec> specs;
    for (const std::string& name : first_observables) {
      auto b = observed.observable_bounds(name);
      if (!b) return invalid(format_message("missing bounds for observable '{}' (channel '{}')", name, channel.name));
      specs.push_back(ObservableSpec::make(name, b->first, b->second));
    }
    std::vector<std::vector<double>> values(specs.size());
    std::vector<DerivativeTerm> discarded;
    std::vector<double> shape;
    for (const UnbinnedProcess& proc : channel.processes) {
      discarded.clear();
      auto nu = proc.yield.eval(p, discarded);
      if (!nu) return fail(nu.error());
      if (!(std::isfinite(*nu) && *nu >= 0.0)) {
        return invalid(
            format_message("process '{}' (channel '{}') has invalid expected yield: {}", proc.name, channel.name, *nu));
      }
      if (*nu <= 0.0) continue;
      const double lambda = std::max(*nu, 1e-12);
      auto poisson = core::rng::Poisson::create(lambda);
      if (!poisson) {
        return invalid(format_message("invalid Poisson mean for yield nu={}: {}", *nu, poisson.error().payload_text()));
      }
      const std::uint64_t k = draw_to_count(poisson->sample(stream));
      if (k == 0) continue;
      shape.clear();
      for (std::uint64_t idx : proc.shape_param_indices) shape.push_back(p[idx]);
      // Each density receives the ranges of its own observables, in its own
      // order, so a process over the channel's observables in another order
      // samples each observable on its own range.
      auto support = support_of(*proc.pdf, observed, channel.name);
      if (!support) return fail(support.error());
      auto sampled = proc.pdf->sample(shape, k, *support, rng);
      if (!sampled) return fail(sampled.error());
      for (std::size_t o = 0; o < specs.size(); ++o) {
        auto col = sampled->column(specs[o].name);
        if (!col) {
          return invalid(
              format_message("sampled store for process '{}' is missing column '{}'", proc.name, specs[o].name));
        }
        values[o].insert(values[o].end(), col->begin(), col->end());
      }
    }
    std::vector<NamedColumn> columns;
    for (std::size_t o = 0; o < specs.size(); ++o) columns.emplace_back(specs[o].name, std::move(values[o]));
    auto store = EventStore::create(std::move(specs), std::move(columns), std::nullopt);
    if (!store) return fail(store.error());
    channel.data = std::make_shared<const EventStore>(std::move(*store));
    // The toy's own columns, not a turn on the shared entry of the model's.
    for (UnbinnedProcess& proc : channel.processes) proc.shape_cache = std::make_shared<FixedShapeCache>();
  }
  // The constraints' auxiliary data: a constrained parameter's mean becomes
  // its generating value plus sigma times one standard normal draw.
  for (std::size_t j = 0; j < toy.parameters_.size(); ++j) {
    std::optional<GaussianConstraint>& c = toy.parameters_[j].constraint;
    if (c) c->mean = p[j] + c->sigma * core::rng::standard_normal(stream);
  }
  return toy;
}

}  // namespace qx::unbinned
