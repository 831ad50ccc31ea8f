// Toy-run planning.
#include "unbinned/toy_planning.hpp"

#include <cmath>
#include <limits>
#include <vector>

namespace qx::unbinned {

namespace {

std::uint64_t to_count(double x) {
  // Infinity gives 0 here, while a huge finite value saturates below.
  if (!(std::isfinite(x) && x > 0.0)) return 0;
  // 2^64 as a double; anything at or above it saturates.
  if (x >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  // The cast truncates, so 2.9 gives 2. Both tests above must come first, since converting a
  // double outside the integer's range is undefined.
  return static_cast<std::uint64_t>(x);
}

// max(0, yield) of one process; NaN counts 0.
core::CoreResult<double> clamped_yield(const UnbinnedProcess& proc, std::span<const double> params,
                                       std::vector<DerivativeTerm>& terms) {
  // The caller lends one buffer for all processes; the derivative terms written to it are not
  // used.
  terms.clear();
  auto nu = proc.yield.eval(params, terms);
  if (!nu) return core::fail(nu.error());
  return *nu > 0.0 ? *nu : 0.0;
}

}  // namespace

// The first r shards take one extra toy, and the ranges follow on without gaps. Ten toys over
// three shards give start and count {0, 4}, {4, 3} and {7, 3}. total must not be zero, and index
// must be below it.
ShardRange cpu_shard_range(std::uint64_t n_toys, std::uint64_t index, std::uint64_t total) noexcept {
  const std::uint64_t q = n_toys / total;
  const std::uint64_t r = n_toys % total;
  return {index * q + std::min(index, r), index < r ? q + 1 : q};
}

core::CoreResult<std::uint64_t> estimate_expected_events(const UnbinnedModel& model, std::span<const double> params) {
  std::vector<DerivativeTerm> terms;
  double sum = 0.0;
  for (const UnbinnedChannel& channel : model.channels()) {
    if (!channel.include_in_fit) continue;
    for (const UnbinnedProcess& proc : channel.processes) {
      auto nu = clamped_yield(proc, params, terms);
      if (!nu) return core::fail(nu.error());
      sum += *nu;
    }
  }
  // Truncating once, after the sum, keeps the fractions: two yields of 0.6 give 1, not 0.
  return to_count(sum);
}

core::CoreResult<std::uint64_t> estimate_toy_data_bytes(const UnbinnedModel& model, std::span<const double> params) {
  std::vector<DerivativeTerm> terms;
  double total = 0.0;
  for (const UnbinnedChannel& channel : model.channels()) {
    if (!channel.include_in_fit) continue;
    double events = 0.0;
    for (const UnbinnedProcess& proc : channel.processes) {
      auto nu = clamped_yield(proc, params, terms);
      if (!nu) return core::fail(nu.error());
      events += *nu;
    }
    // The first process sets the column count for the whole channel, with at least one column
    // assumed.
    std::size_t n_obs = 1;
    if (!channel.processes.empty() && channel.processes.front().pdf) {
      n_obs = std::max<std::size_t>(1, channel.processes.front().pdf->observables().size());
    }
    total += events * static_cast<double>(n_obs);
  }
  // Eight bytes per double, times 1.5: 1000 expected events with two observables give 24000.
  return to_count(total * (8.0 * 1.5));
}

// Either order of the two densities counts. A model with no channel in the fit returns true, as
// nothing contradicts the pattern.
bool is_gauss_exp_topology(const UnbinnedModel& model) {
  for (const UnbinnedChannel& channel : model.channels()) {
    if (!channel.include_in_fit) continue;
    if (channel.processes.size() != 2) return false;
    const auto& a = channel.processes[0].pdf;
    const auto& b = channel.processes[1].pdf;
    if (!a || !b) return false;
    const std::string_view ta = a->pdf_tag();
    const std::string_view tb = b->pdf_tag();
    const bool pair = (ta == "gaussian" && tb == "exponential") || (ta == "exponential" && tb == "gaussian");
    if (!pair) return false;
  }
  return true;
}

bool has_untagged_density(const UnbinnedModel& model) {
  for (const UnbinnedChannel& channel : model.channels()) {
    if (!channel.include_in_fit) continue;
    for (const UnbinnedProcess& proc : channel.processes) {
      // A process without a density is skipped here, whereas is_gauss_exp_topology answers false
      // for it.
      if (proc.pdf && proc.pdf->pdf_tag().empty()) return true;
    }
  }
  return false;
}

}  // namespace qx::unbinned
