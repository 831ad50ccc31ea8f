// The problem the minimiser hands to the quasi-Newton component: the
// objective seen through the bounds, with counters of its evaluations.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "inference/optimize/lbfgs.hpp"
#include "inference/optimize/optimizer.hpp"

namespace qx::inference::detail {

struct EvaluationCounters {
  std::atomic<std::uint64_t> fev{0};
  std::atomic<std::uint64_t> gev{0};
};

// The problem handed to the quasi-Newton component: clamps every point into
// the bounds and counts the calls. The gradient goes back unprojected: the
// component keeps its correction pairs from true gradient differences and
// applies the projection (detail::project_gradient) itself wherever the
// projected gradient is meant: the termination tests and the gradient it
// reports. Holds references to the objective, the bounds and the counters.
class BoundedProblem final : public detail::LbfgsProblem {
 public:
  BoundedProblem(ObjectiveFunction& objective, std::span<const Bound> bounds, EvaluationCounters& counters)
      : objective_(objective), bounds_(bounds), counters_(counters) {}

  std::expected<double, std::string> cost(std::span<const double> x) override;
  std::expected<void, std::string> gradient(std::span<const double> x, std::vector<double>& out) override;
  // Counted as one cost and one gradient.
  std::expected<double, std::string> cost_and_gradient(std::span<const double> x, std::vector<double>& out) override;
  std::optional<std::vector<KinkSite>> kinks() const override { return objective_.kinks(); }
  // Not counted: looks along one coordinate, which the run confirms with
  // cost() before it takes a point.
  std::expected<void, std::string> costs_along(std::span<const double> x, std::size_t index, std::span<const double> to,
                                               std::span<double> out) override;

 private:
  void clamp_into(std::span<const double> x);
  // x itself when it lies inside the bounds (the run's points do), else its
  // clamped copy in xc_.
  std::span<const double> clamped(std::span<const double> x);
  // Whether every entry of x lies within its bounds (NaN does not).
  bool inside(std::span<const double> x) const;

  ObjectiveFunction& objective_;
  std::span<const Bound> bounds_;
  EvaluationCounters& counters_;
  std::vector<double> xc_;
  std::vector<double> to_;
};

}  // namespace qx::inference::detail
