// The Cox proportional-hazards model as a likelihood model of the inference
// engine: coefficients beta (log hazard ratios), one per covariate column;
// the objective is the negative log partial likelihood, with tied event times
// handled by Breslow's or Efron's approximation, divided by the number of
// events; the gradient is analytic.
//
// The constructor sorts the subjects by time, descending (stable under the
// total order of doubles), centres every covariate column and records the
// runs of equal times, so that each evaluation is one pass with running
// risk-set sums.
//
// Thread safety: immutable after construction; evaluations use per-call work
// arrays, so one model may be evaluated from several threads at once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "inference/optimize/optimizer.hpp"

namespace qx::survival {

enum class CoxTies : std::uint8_t { Breslow, Efron };

class CoxPhModel {
 public:
  // Checks, in order: validate_times_events; p >= 1 ("X must have at least 1
  // feature column"); one row per time ("X must have n rows: expected {},
  // got {}"); at least one event ("need at least one event"); then row by
  // row: length p ("X must be rectangular: row {} has len {}, expected {}")
  // and finite values ("X must contain only finite values").
  static core::CoreResult<CoxPhModel> create(std::vector<double> times, std::vector<bool> events,
                                             std::vector<std::vector<double>> x, CoxTies ties);

  std::size_t dim() const { return p_; }
  std::vector<std::string> parameter_names() const;  // beta1 .. betap
  std::vector<double> parameter_init() const { return std::vector<double>(p_, 0.0); }
  std::vector<inference::Bound> parameter_bounds() const;  // unbounded
  std::optional<std::size_t> poi_index() const { return std::nullopt; }
  const CoxPhModel& prepare_nll() const { return *this; }

  // Mean negative log partial likelihood per event. "params length mismatch",
  // "params must be finite".
  core::CoreResult<double> nll(std::span<const double> beta) const;
  core::CoreResult<std::vector<double>> grad_nll(std::span<const double> beta) const;
  // Both, by two passes; the engine asks for them separately.
  core::CoreResult<std::pair<double, std::vector<double>>> nll_and_grad(std::span<const double> beta) const;

  std::size_t n() const { return n_; }
  std::size_t n_events() const { return n_events_; }
  CoxTies ties() const { return ties_; }
  // Model order (descending time): events, centred rows and run starts.
  const std::vector<bool>& events() const { return events_; }
  std::span<const double> x() const { return x_; }
  const std::vector<std::size_t>& tie_starts() const { return tie_starts_; }
  // "params length mismatch", "params must be finite".
  core::CoreResult<void> check_params(std::span<const double> beta) const;
  // eta_i and the clamped weights exp(eta_i) in model order. REQUIRES: beta
  // passes check_params.
  void linear_predictors(std::span<const double> beta, std::vector<double>& eta, std::vector<double>& w) const;

 private:
  CoxPhModel() = default;

  std::vector<bool> events_;
  std::vector<double> x_;  // n x p, row-major, model order, centred
  std::vector<std::size_t> tie_starts_;
  std::size_t n_ = 0;
  std::size_t p_ = 0;
  std::size_t n_events_ = 0;
  CoxTies ties_ = CoxTies::Efron;
};

}  // namespace qx::survival
