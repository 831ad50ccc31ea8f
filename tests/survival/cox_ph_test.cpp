// Cox partial likelihood: hand-worked values, invariances, errors, and fits
// against R's coxph and statsmodels' PHReg on the same 600 subjects.
#include "survival/cox_ph.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "inference/mle.hpp"
#include "reference_fixture.hpp"
#include "survival/churn/risk_model.hpp"

namespace qx::survival {
namespace {

using testing::doubles;
using testing::flags;
using testing::load_reference;
using testing::rows_of;

// Callers must pass valid input, since the model is moved out of the result. The check is an
// EXPECT because ASSERT macros return without a value and cannot be used in a function that
// returns one.
CoxPhModel make(std::vector<double> t, std::vector<bool> e, std::vector<std::vector<double>> x, CoxTies ties) {
  auto m = CoxPhModel::create(std::move(t), std::move(e), std::move(x), ties);
  EXPECT_TRUE(m) << m.error().to_string();
  return std::move(*m);
}

TEST(CoxPh, HandWorkedValuesForBothTieMethods) {
  // At beta 0 each subject has weight 1. Times 1, 2, 3 give risk sets of 3, 2 and 1, so the loss
  // is log(3 * 2 * 1) / 3. With a tie at 1, Breslow uses 3 twice, while Efron uses 3 and then 3 -
  // 2/2 = 2. The Efron gradient is -(1 - 1/3 - 0.5/2) / 3 = -5/36.
  struct Case {
    std::vector<double> times;
    CoxTies ties;
    double beta;
    double nll;
    double grad;  // NaN: not checked
  } cases[] = {
      {{1, 2, 3}, CoxTies::Breslow, 0.0, std::log(6.0) / 3, -2.0 / 9},
      {{1, 2, 3}, CoxTies::Efron, 0.0, std::log(6.0) / 3, -2.0 / 9},
      {{1, 1, 2}, CoxTies::Breslow, 0.0, 2 * std::log(3.0) / 3, -1.0 / 9},
      {{1, 1, 2}, CoxTies::Efron, 0.0, std::log(6.0) / 3, -5.0 / 36},
      {{1, 1, 2}, CoxTies::Breslow, 0.5, 0.696251, std::nan("")},
      {{1, 1, 2}, CoxTies::Efron, 0.5, 0.545941, std::nan("")},
  };
  for (const auto& c : cases) {
    const CoxPhModel m = make(c.times, {true, true, true}, {{1}, {0}, {0}}, c.ties);
    const std::vector<double> beta{c.beta};
    // The tolerance suits the two values given to six decimals; the others are exact expressions.
    EXPECT_NEAR(*m.nll(beta), c.nll, 5e-7) << c.times[1] << " " << int(c.ties) << " " << c.beta;
    if (!std::isnan(c.grad)) {
      EXPECT_NEAR((*m.grad_nll(beta))[0], c.grad, 1e-15);
    }
  }
}

TEST(CoxPh, InvariancesAndExtremePredictors) {
  // Three subjects share time 3, two with events and one censored, so the tie handling takes part
  // in the checks below.
  const std::vector<double> t{5, 3, 3, 8, 1, 3, 9};
  const std::vector<bool> e{true, false, true, true, true, true, false};
  const std::vector<std::vector<double>> x{{0.1, 1}, {2, 1}, {-1, 1}, {0.5, 1}, {3, 1}, {0, 1}, {1, 1}};
  const std::vector<double> beta{0.7, -3.0};
  const CoxPhModel base = make(t, e, x, CoxTies::Efron);
  // Shifted column, permuted subjects.
  std::vector<std::vector<double>> shifted = x;
  // Adding a constant to a column multiplies every subject's weight by the same factor, which
  // cancels in each risk-set ratio.
  for (auto& row : shifted) row[0] += 100.0;
  const CoxPhModel shift = make(t, e, shifted, CoxTies::Efron);
  // Each index from 0 to 6 appears once, so the subjects are the same and only their order
  // changes.
  const std::vector<std::size_t> perm{6, 2, 0, 4, 1, 5, 3};
  std::vector<double> tp;
  std::vector<bool> ep;
  std::vector<std::vector<double>> xp;
  for (std::size_t i : perm) {
    tp.push_back(t[i]);
    ep.push_back(e[i]);
    xp.push_back(x[i]);
  }
  const CoxPhModel permuted = make(tp, ep, xp, CoxTies::Efron);
  // The tolerance allows for rounding, since shifting and reordering change the sums in their last
  // digits.
  for (const CoxPhModel* m : {&shift, &permuted}) {
    EXPECT_NEAR(*m->nll(beta), *base.nll(beta), 1e-12);
    EXPECT_NEAR((*m->grad_nll(beta))[0], (*base.grad_nll(beta))[0], 1e-12);
  }
  // The constant column is centred away: no gradient, no effect.
  EXPECT_EQ((*base.grad_nll(beta))[1], 0.0);
  // The second coefficient moves from -3 to 50, yet the loss is identical to the last bit, because
  // the centred column is exactly zero.
  EXPECT_EQ(*base.nll(std::vector<double>{0.7, 50.0}), *base.nll(beta));
  EXPECT_EQ(base.parameter_names(), (std::vector<std::string>{"beta1", "beta2"}));

  const CoxPhModel big = make({1, 2}, {true, true}, {{1}, {0}}, CoxTies::Breslow);
  // exp(2000) is far beyond the largest double, which is reached near exp(709), so the weights
  // cannot be formed directly without overflow.
  EXPECT_TRUE(std::isfinite(*big.nll(std::vector<double>{2000.0})));
  EXPECT_TRUE(std::isfinite((*big.grad_nll(std::vector<double>{-2000.0}))[0]));
}

TEST(CoxPh, InputErrors) {
  // Each case is wrong in a way that gives one definite message. Row numbers in the messages count
  // from 0, so the third row is "row 2", and empty times are reported even though X has a row.
  struct Case {
    std::vector<double> t;
    std::vector<bool> e;
    std::vector<std::vector<double>> x;
    const char* message;
  } cases[] = {
      {{1, 2}, {true, true}, {}, "X must have at least 1 feature column"},
      {{1, 2}, {false, false}, {{1}, {2}}, "need at least one event"},
      {{1, 2}, {true, true}, {{1}}, "X must have n rows: expected 2, got 1"},
      {{1, 2, 3},
       {true, true, true},
       {{1, 1}, {1, 1}, {1, 1, 1}},
       "X must be rectangular: row 2 has len 3, expected 2"},
      {{1, 2}, {true, true}, {{1}, {std::nan("")}}, "X must contain only finite values"},
      {{}, {}, {{1}}, "times must be non-empty"},
  };
  for (const auto& c : cases) {
    auto m = CoxPhModel::create(c.t, c.e, c.x, CoxTies::Efron);
    ASSERT_FALSE(m) << c.message;
    EXPECT_EQ(m.error().to_string(), std::string("Validation error: ") + c.message);
  }
  const CoxPhModel m = make({1, 2}, {true, true}, {{1}, {0}}, CoxTies::Efron);
  // The model has one column, so two parameters are refused.
  EXPECT_EQ(m.nll(std::vector<double>{1, 2}).error().to_string(), "Validation error: params length mismatch");
  // A NaN parameter comes back as an error and not as a NaN gradient.
  EXPECT_EQ(m.grad_nll(std::vector<double>{std::nan("")}).error().to_string(),
            "Validation error: params must be finite");
}

struct CoxData {
  std::vector<double> times;
  std::vector<bool> events;
  std::vector<std::vector<double>> x;
};

CoxData reference_data(const nlohmann::json& cox) {
  // The reference file stores the covariates as three columns, while the model takes one row per
  // subject, so they are transposed here.
  return {doubles(cox["times"]), flags(cox["events"]),
          rows_of({doubles(cox["x1"]), doubles(cox["x2"]), doubles(cox["x3"])})};
}

// R coxph and statsmodels PHReg: coefficients, log partial likelihood and
// model standard errors (the latter through the churn risk model's Hessian).
TEST(CoxPh, FitsMatchRAndStatsmodels) {
  const auto r = load_reference("survival_r.json")["cox"];
  const auto sm = load_reference("statsmodels.json")["phreg"];
  const CoxData d = reference_data(r);
  // The loss is averaged over events and not over subjects, so this count turns it back into a
  // full log partial likelihood.
  const double n_events = static_cast<double>(std::count(d.events.begin(), d.events.end(), true));
  for (const auto& [ties, name] : {std::pair{CoxTies::Efron, "efron"}, std::pair{CoxTies::Breslow, "breslow"}}) {
    const CoxPhModel m = make(d.times, d.events, d.x, ties);
    auto fit = inference::mle_fit(inference::OptimizerConfig{}, m);
    ASSERT_TRUE(fit);
    const auto coef_r = doubles(r[std::string(name) + "_coef"]);
    const auto coef_sm = doubles(sm[name]["coef"]);
    // Both references are checked for each coefficient, so a failure against only one of them
    // points to that reference.
    for (std::size_t j = 0; j < 3; ++j) {
      EXPECT_NEAR(fit->parameters[j], coef_r[j], 2e-5) << name << j;
      EXPECT_NEAR(fit->parameters[j], coef_sm[j], 2e-5) << name << j;
    }
    // The sign flips because the fit minimises the negative log-likelihood, while the reference
    // holds the log-likelihood itself.
    EXPECT_NEAR(-fit->nll * n_events, r[std::string(name) + "_loglik"][0].get<double>(), 1e-7) << name;
    EXPECT_NEAR(-fit->nll * n_events, sm[name]["loglik"].get<double>(), 1e-7) << name;
  }
  auto risk = churn::churn_risk_model(d.times, d.events, d.x, std::vector<std::string>{"x1", "x2", "x3"}, 0.95);
  ASSERT_TRUE(risk);
  for (std::size_t j = 0; j < 3; ++j) {
    // The reference gives a variance matrix; the standard error is the square root of its diagonal
    // entry.
    const double se_r = std::sqrt(r["efron_var"][j][j].get<double>());
    // The tolerance is relative, so it is equally strict for large and small standard errors.
    EXPECT_NEAR(risk->se[j], se_r, 1e-4 * se_r) << j;
    // 1.96 to full precision is the normal quantile for 95%; the rounded value would miss the
    // 1e-12 tolerance.
    EXPECT_NEAR(risk->hr_ci_lower[j], std::exp(risk->coefficients[j] - 1.959963984540054 * risk->se[j]), 1e-12);
  }
}

}  // namespace
}  // namespace qx::survival
