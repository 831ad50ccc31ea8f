// Parametric survival models for data in which every observation is exact,
// right-, left- or interval-censored: Weibull, log-normal and exponential,
// each a likelihood model of the inference engine with its positive natural
// parameters on the log scale and an analytic gradient.
//
// A data record is validated once and never changes; each model owns one.
// Evaluations only read the model, so one model may be evaluated from
// several threads at once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "inference/optimize/optimizer.hpp"

namespace qx::survival {

enum class CensorType : std::uint8_t {
  Exact = 0,     // the event happened at time_lower
  Right = 1,     // no event up to time_lower
  Left = 2,      // the event happened before time_upper
  Interval = 3,  // the event happened between time_lower and time_upper
};

// "exact", "right", "left", "interval" exactly; else "unknown censoring
// type: '{text}'".
core::CoreResult<CensorType> censor_type_from_str(std::string_view text);

// Checks, stopping at the first failure: "data must be non-empty",
// "time_lower/time_upper/censor_type length mismatch", then per index
// "non-finite time at index {}", "exact obs must have time > 0 at index {}",
// "exact obs must have time_upper equal to time_lower at index {}, got ...",
// "right-censored time must be >= 0 at index {}", "right-censored obs must
// not have a time_upper after time_lower at index {}, got ...",
// "left-censored time_upper must be > 0 at index {}", "left-censored obs
// must have time_lower 0 or equal to time_upper at index {}, got ..." (a
// positive time_lower that differs), "interval obs
// requires 0 <= time_lower < time_upper at index {}".
core::CoreResult<void> validate_interval_censored(std::span<const double> time_lower,
                                                  std::span<const double> time_upper,
                                                  std::span<const CensorType> censor_type);

struct IntervalCensoredData {
  std::vector<double> time_lower;
  std::vector<double> time_upper;
  std::vector<CensorType> censor_type;
  // Log-time form only: ln(time) where time > 0, -inf elsewhere.
  std::vector<double> log_time_lower;
  std::vector<double> log_time_upper;

  // The plain form (exponential model).
  static core::CoreResult<IntervalCensoredData> create(std::vector<double> time_lower, std::vector<double> time_upper,
                                                       std::vector<CensorType> censor_type);
  // The log-time form (Weibull and log-normal models).
  static core::CoreResult<IntervalCensoredData> with_log_times(std::vector<double> time_lower,
                                                               std::vector<double> time_upper,
                                                               std::vector<CensorType> censor_type);

  std::size_t size() const { return time_lower.size(); }
};

// Common operations of the three models; the derived model gives names,
// bounds and the two evaluations.
template <class Derived>
class IntervalModelBase {
 public:
  explicit IntervalModelBase(IntervalCensoredData data) : data_(std::move(data)) {}
  std::optional<std::size_t> poi_index() const { return std::nullopt; }
  const Derived& prepare_nll() const { return static_cast<const Derived&>(*this); }
  core::CoreResult<std::pair<double, std::vector<double>>> nll_and_grad(std::span<const double> params) const {
    const auto& self = static_cast<const Derived&>(*this);
    auto v = self.nll(params);
    if (!v) return core::fail(v.error());
    auto g = self.grad_nll(params);
    if (!g) return core::fail(g.error());
    return std::pair<double, std::vector<double>>{*v, std::move(*g)};
  }
  const IntervalCensoredData& data() const { return data_; }

 protected:
  IntervalCensoredData data_;
};

// Shape k = exp(log_k), scale lambda = exp(log_lambda), S(t) = exp(-(t/lambda)^k).
// Needs the log-time form.
class IntervalCensoredWeibull : public IntervalModelBase<IntervalCensoredWeibull> {
 public:
  using IntervalModelBase::IntervalModelBase;
  std::size_t dim() const { return 2; }
  std::vector<std::string> parameter_names() const { return {"log_k", "log_lambda"}; }
  std::vector<double> parameter_init() const { return {0.0, 0.0}; }
  std::vector<inference::Bound> parameter_bounds() const { return {{-10.0, 10.0}, {-30.0, 30.0}}; }
  core::CoreResult<double> nll(std::span<const double> params) const;
  core::CoreResult<std::vector<double>> grad_nll(std::span<const double> params) const;
};

// ln T normal with mean mu and standard deviation exp(log_sigma). Needs the
// log-time form.
class IntervalCensoredLogNormal : public IntervalModelBase<IntervalCensoredLogNormal> {
 public:
  using IntervalModelBase::IntervalModelBase;
  std::size_t dim() const { return 2; }
  std::vector<std::string> parameter_names() const { return {"mu", "log_sigma"}; }
  std::vector<double> parameter_init() const { return {0.0, 0.0}; }
  std::vector<inference::Bound> parameter_bounds() const { return {{-100.0, 100.0}, {-10.0, 10.0}}; }
  // Fails with "sigma must be finite and > 0, got {}" at an exact observation
  // when exp(log_sigma) is 0 or not finite.
  core::CoreResult<double> nll(std::span<const double> params) const;
  core::CoreResult<std::vector<double>> grad_nll(std::span<const double> params) const;
};

// Rate exp(log_rate), S(t) = exp(-rate t). Works on the plain form.
class IntervalCensoredExponential : public IntervalModelBase<IntervalCensoredExponential> {
 public:
  using IntervalModelBase::IntervalModelBase;
  std::size_t dim() const { return 1; }
  std::vector<std::string> parameter_names() const { return {"log_rate"}; }
  std::vector<double> parameter_init() const { return {0.0}; }
  std::vector<inference::Bound> parameter_bounds() const { return {{-30.0, 30.0}}; }
  core::CoreResult<double> nll(std::span<const double> params) const;
  core::CoreResult<std::vector<double>> grad_nll(std::span<const double> params) const;
};

}  // namespace qx::survival
