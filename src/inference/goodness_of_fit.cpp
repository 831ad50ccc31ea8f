// The saturated-model test: deviance of the main bins and of the constraint
// terms, chi-square tail and degrees of freedom.
#include "inference/goodness_of_fit.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/boost_math.hpp"
#include "model/model.hpp"
#include "model/shapesys_aux.hpp"

namespace qx::inference {

namespace {

// Keeps n / lambda finite when a fitted parameter is zero or negative.
constexpr double kMinRate = 1e-10;

// 2 (lambda - n + n ln(n / lambda)): twice -ln of Poisson(n | lambda) over
// Poisson(n | n).
double poisson_term_deviance(double lambda, double n) {
  // The term is 0 at lambda = n and 2 lambda at n = 0, where the logarithm is left out. For lambda
  // = 4 and n = 2 it is 2 (2 - 2 ln 2), about 1.23.
  return 2.0 * (lambda - n + (n > 0.0 ? n * std::log(n / lambda) : 0.0));
}

}  // namespace

double poisson_deviance(std::span<const double> expected, std::span<const double> observed) {
  double sum = 0.0;
  for (std::size_t j = 0; j < expected.size() && j < observed.size(); ++j) {
    const double e = expected[j];
    const double n = observed[j];
    // A bin with no expected rate adds nothing, even when it has observed counts. A NaN rate
    // spreads into the sum, and chi2_p_value then turns it into a NaN p-value.
    if (e <= 0.0) continue;  // a NaN e is not skipped
    sum += e - n + (n > 0.0 ? n * std::log(n / e) : 0.0);
  }
  return 2.0 * sum;
}

double chi2_p_value(double chi2, std::uint64_t ndof) {
  // The negated comparison catches NaN as well as negative values.
  if (!(chi2 >= 0.0) || !std::isfinite(chi2)) return NAN;
  if (chi2 == 0.0) return 1.0;
  // The upper tail is the regularised incomplete gamma function Q(ndof / 2, chi2 / 2). With ndof =
  // 2 it reduces to exp(-chi2 / 2), so chi2 = 4 gives about 0.135.
  return boost::math::gamma_q(static_cast<double>(ndof) / 2.0, chi2 / 2.0);
}

double constraint_deviance(const model::HistFactoryModel& model, std::span<const double> parameters) {
  double sum = 0.0;
  for (std::size_t i = 0; i < model.dim() && i < parameters.size(); ++i) {
    const auto aux = model.auxiliary_measurement(i);
    if (!aux) continue;
    const double x = parameters[i];
    if (aux->kind == model::AuxiliaryMeasurement::Kind::gaussian) {
      const double pull = (x - aux->value) / aux->scale;
      sum += pull * pull;
    } else {
      // The floor applies to x before scaling, so with scale 100 the smallest rate is 1e-8. The
      // ShapeSys terms below floor the finished product instead, at 1e-10.
      sum += poisson_term_deviance(aux->scale * std::max(x, kMinRate), aux->value);
    }
  }
  (void)model::for_each_shapesys_aux_term(model.channels(), [&](const model::ShapeSysAuxTerm& t) -> CoreResult<void> {
    if (t.param_index < parameters.size()) {
      sum += poisson_term_deviance(std::max(t.tau * parameters[t.param_index], kMinRate), t.observed);
    }
    return {};
  });
  return sum;
}

std::vector<bool> constrained_parameters(const model::HistFactoryModel& model) {
  std::vector<bool> out(model.dim(), false);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = model.auxiliary_measurement(i).has_value();
  (void)model::for_each_shapesys_aux_term(model.channels(), [&](const model::ShapeSysAuxTerm& t) -> CoreResult<void> {
    // Setting a flag rather than counting means a parameter met in several terms is still marked
    // once.
    if (t.param_index < out.size()) out[t.param_index] = true;
    return {};
  });
  return out;
}

CoreResult<SaturatedTest> saturated_model_test(const model::HistFactoryModel& model,
                                               std::span<const double> parameters) {
  auto expected = model.expected_data(parameters);
  if (!expected) return core::fail(expected.error());
  std::vector<double> observed;
  for (const auto& [name, counts] : model.observed_data_by_channel()) {
    // poisson_deviance pairs bins by position, so this concatenation has to follow the channel and
    // bin order of expected_data.
    observed.insert(observed.end(), counts.begin(), counts.end());
  }
  // poisson_deviance stops at the shorter list, so a mismatch would otherwise drop bins silently.
  if (expected->size() != observed.size()) {
    return core::fail(CoreError::validation("expected_data length (" + std::to_string(expected->size()) +
                                            ") != observed length (" + std::to_string(observed.size()) + ")"));
  }
  SaturatedTest r;
  r.n_bins = observed.size();
  const std::vector<bool> constrained = constrained_parameters(model);
  const auto& params = model.parameters();
  for (std::size_t i = 0; i < params.size(); ++i) {
    const double width = params[i].bounds.second - params[i].bounds.first;
    // The negated test lets a NaN width, such as from two equal infinite bounds, count as
    // floating.
    if (!(std::fabs(width) < 1e-15) && !constrained[i]) ++r.n_floating;
  }
  r.chi2 = poisson_deviance(*expected, observed) + constraint_deviance(model, parameters);
  // Must come before the subtraction below: the counts are unsigned, so 3 bins and 5 floating
  // parameters would wrap to a huge ndof. The chi2 already computed is still returned.
  if (r.n_floating >= r.n_bins) {
    // As many free unconstrained parameters as bins or more: the best fit
    // can match every bin, and the deviance has no chi-square distribution
    // to refer to.
    r.ndof = 0;
    r.p_value = NAN;
    r.chi2_per_ndof = NAN;
    return r;
  }
  // At least 1 here, so the division below is defined. With 10 bins and 3 floating parameters ndof
  // is 7, and a chi2 of 14 gives 2 per degree of freedom.
  r.ndof = r.n_bins - r.n_floating;
  r.p_value = chi2_p_value(r.chi2, r.ndof);
  r.chi2_per_ndof = r.chi2 / static_cast<double>(r.ndof);
  return r;
}

}  // namespace qx::inference
