// Post-fit statistics of the Cox model: risk-set order and tie groups, score
// residuals and robust covariances against R's coxph (robust = TRUE and
// cluster(id)), baseline hazards against R's basehaz(centered = FALSE), and
// the central-difference Hessian against the analytic information. The R
// numbers are evaluated at R's own coefficients so that the comparison tests
// the formulas, not the fit.
#include "survival/cox_information.hpp"
#include "survival/cox_postfit.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "reference_fixture.hpp"

namespace qx::survival {
namespace {

using testing::doubles;
using testing::flags;
using testing::labels;
using testing::load_reference;
using testing::rows_of;

struct CoxPostfitData {
  std::vector<double> times;
  std::vector<bool> events;
  std::vector<std::vector<double>> x;
};

CoxPostfitData r_data(const nlohmann::json& cox) {
  return {doubles(cox["times"]), flags(cox["events"]),
          rows_of({doubles(cox["x1"]), doubles(cox["x2"]), doubles(cox["x3"])})};
}

std::vector<double> flat(const nlohmann::json& m) {
  std::vector<double> out;
  for (const auto& row : m) {
    for (const auto& v : row) out.push_back(v.get<double>());
  }
  return out;
}

void expect_matrix_near(const std::vector<double>& got, const std::vector<double>& want, double rel,
                        const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i], want[i], rel * std::abs(want[i]) + 1e-14) << what << " entry " << i;
  }
}

TEST(CoxPostfit, RiskSetOrderAndTieGroups) {
  const std::vector<double> t{2.0, 5.0, 2.0, -0.0, 0.0, 5.0};
  const std::vector<bool> e{true, false, true, true, false, true};
  const std::vector<std::vector<double>> x{{0}, {1}, {2}, {3}, {4}, {5}};
  const std::vector<std::int64_t> ids{7, 8, 9, 10, 11, 12};
  const CoxRiskSetOrder o = cox_risk_set_order(t, e, x, std::span<const std::int64_t>(ids));
  // Latest first, ties by input position, -0 after +0.
  EXPECT_EQ(o.input_index, (std::vector<std::size_t>{1, 5, 0, 2, 4, 3}));
  EXPECT_EQ(o.x, (std::vector<double>{1, 5, 0, 2, 4, 3}));
  EXPECT_EQ(*o.labels, (std::vector<std::int64_t>{8, 12, 7, 9, 11, 10}));
  // -0 == +0 under ordinary comparison: one group.
  EXPECT_EQ(tied_time_groups(o.times), (std::vector<std::size_t>{0, 2, 4}));
  EXPECT_TRUE(tied_time_groups(std::vector<double>{}).empty());
  EXPECT_EQ(cox_risk_score(800.0), 1.0142320547350045e304);
  EXPECT_EQ(cox_risk_score(-800.0), 9.85967654375977e-305);
  EXPECT_TRUE(std::isnan(cox_risk_score(std::nan(""))));
}

TEST(CoxPostfit, BaselineOfTiedEventsByHand) {
  // Times 1, 1 (both events), 2 (event), 3 (censored); beta 0: every score 1.
  const std::vector<double> t{1, 1, 2, 3};
  const std::vector<bool> e{true, true, true, false};
  const std::vector<std::vector<double>> x{{0}, {0}, {0}, {0}};
  const std::vector<double> beta{0.0};
  const CoxBaselineHazard b = cox_baseline_cumhaz(t, e, x, beta, CoxTies::Breslow);
  EXPECT_EQ(b.times, (std::vector<double>{1, 2}));
  EXPECT_DOUBLE_EQ(b.cumhaz[0], 2.0 / 4);
  EXPECT_DOUBLE_EQ(b.cumhaz[1], 2.0 / 4 + 1.0 / 2);
  const CoxBaselineHazard f = cox_baseline_cumhaz(t, e, x, beta, CoxTies::Efron);
  EXPECT_DOUBLE_EQ(f.cumhaz[0], 1.0 / 4 + 1.0 / 3);
  EXPECT_DOUBLE_EQ(f.cumhaz[1], 1.0 / 4 + 1.0 / 3 + 1.0 / 2);
  EXPECT_TRUE(cox_baseline_cumhaz({}, {}, {}, {}, CoxTies::Efron).times.empty());
}

TEST(CoxPostfit, ResidualsSumToTheScoreAndIgnoreColumnShifts) {
  const std::vector<double> t{5, 3, 3, 8, 1, 3, 9, 3};
  const std::vector<bool> e{true, false, true, true, true, true, false, true};
  std::vector<std::vector<double>> x{{0.1, 1}, {2, -1}, {-1, 0.3}, {0.5, 1}, {3, 2}, {0, 0}, {1, 1}, {0.2, -2}};
  const std::vector<double> beta{0.4, -0.25};
  for (CoxTies ties : {CoxTies::Breslow, CoxTies::Efron}) {
    auto model = CoxPhModel::create(t, e, x, ties);
    ASSERT_TRUE(model);
    const std::vector<double> grad = *model->grad_nll(beta);
    const std::vector<double> r = cox_score_residuals(t, e, x, beta, ties);
    for (std::size_t j = 0; j < 2; ++j) {
      double sum = 0.0;
      for (std::size_t i = 0; i < t.size(); ++i) sum += r[i * 2 + j];
      // The gradient is minus the score per event (6 events).
      EXPECT_NEAR(sum, -grad[j] * 6.0, 1e-12) << static_cast<int>(ties) << " " << j;
    }
    std::vector<std::vector<double>> shifted = x;
    for (auto& row : shifted) row[0] += 100.0;
    const std::vector<double> rs = cox_score_residuals(t, e, shifted, beta, ties);
    for (std::size_t i = 0; i < r.size(); ++i) EXPECT_NEAR(rs[i], r[i], 1e-9);
  }
}

TEST(CoxPostfit, ResidualsAndRobustCovarianceMatchR) {
  // Reference: tests/survival/reference/survival_r.json ("cox", "cox_robust"),
  // R survival 3.5-3. Tolerance 1e-8 relative: R's own coefficients are used.
  const auto ref = load_reference("survival_r.json");
  const CoxPostfitData d = r_data(ref["cox"]);
  const std::vector<std::int64_t> ids = labels(ref["cox_robust"]["cluster"]);
  for (const char* tie : {"efron", "breslow"}) {
    const CoxTies ties = std::string(tie) == "efron" ? CoxTies::Efron : CoxTies::Breslow;
    const std::vector<double> beta = doubles(ref["cox"][std::string(tie) + "_coef"]);
    const auto& rob = ref["cox_robust"][tie];
    const std::vector<double> res = cox_score_residuals(d.times, d.events, d.x, beta, ties);
    const std::vector<double> head(res.begin(), res.begin() + 36);
    expect_matrix_near(head, flat(rob["score_resid_head"]), 1e-8, std::string(tie) + " residuals");

    const std::vector<double> v = flat(rob["naive_var"]);
    const auto hc0 = cox_sandwich(v, cox_robust_covariance(d.times, d.events, d.x, beta, ties), 3);
    expect_matrix_near(hc0, flat(rob["robust_var"]), 1e-7, std::string(tie) + " robust");
    const auto cl = cox_sandwich(
        v, cox_robust_covariance(d.times, d.events, d.x, beta, ties, std::span<const std::int64_t>(ids)), 3);
    expect_matrix_near(cl, flat(rob["cluster_var"]), 1e-7, std::string(tie) + " cluster");
  }
}

TEST(CoxPostfit, BaselineMatchesR) {
  // Reference: survival_r.json basehaz(centered = FALSE) of the Efron and the
  // Breslow fits, at R's coefficients.
  const auto ref = load_reference("survival_r.json");
  const CoxPostfitData d = r_data(ref["cox"]);
  struct Case {
    CoxTies ties;
    const char* coef;
    const char* time;
    const char* hazard;
    const nlohmann::json& where;
  } cases[] = {
      {CoxTies::Efron, "efron_coef", "basehaz_time", "basehaz_hazard", ref["cox"]},
      {CoxTies::Breslow, "breslow_coef", "basehaz_breslow_time", "basehaz_breslow_hazard", ref["cox_robust"]},
  };
  for (const auto& c : cases) {
    const CoxBaselineHazard b = cox_baseline_cumhaz(d.times, d.events, d.x, doubles(ref["cox"][c.coef]), c.ties);
    // R lists every distinct time; ours only those with an event, where the
    // hazard steps.
    const std::vector<double> rt = doubles(c.where[c.time]);
    const std::vector<double> rh = doubles(c.where[c.hazard]);
    std::size_t k = 0;
    for (std::size_t i = 0; i < rt.size() && k < b.times.size(); ++i) {
      if (rt[i] != b.times[k]) continue;
      EXPECT_NEAR(b.cumhaz[k], rh[i], 1e-9 * rh[i]) << c.coef << " at " << rt[i];
      ++k;
    }
    EXPECT_EQ(k, b.times.size()) << c.coef;
  }
}

TEST(CoxPostfit, ClosedFormInformationInvertsToRsCovariance) {
  // Reference: R's vcov at R's coefficients, for both ways of handling ties;
  // the closed-form information is R's, so the product is the identity to
  // rounding, and its correlation-form inverse is R's covariance.
  const auto ref = load_reference("survival_r.json");
  const CoxPostfitData d = r_data(ref["cox"]);
  for (const auto& [ties, name] : {std::pair{CoxTies::Efron, "efron"}, std::pair{CoxTies::Breslow, "breslow"}}) {
    auto model = CoxPhModel::create(d.times, d.events, d.x, ties);
    ASSERT_TRUE(model);
    const auto info = cox_information(*model, doubles(ref["cox"][std::string(name) + "_coef"]));
    ASSERT_TRUE(info);
    const std::vector<double> var = flat(ref["cox"][std::string(name) + "_var"]);
    for (std::size_t a = 0; a < 3; ++a) {
      for (std::size_t b = 0; b < 3; ++b) {
        double s = 0.0;
        for (std::size_t k = 0; k < 3; ++k) s += (*info)[a * 3 + k] * var[k * 3 + b];
        EXPECT_NEAR(s, a == b ? 1.0 : 0.0, 1e-9) << name << a << b;
      }
    }
    EXPECT_EQ((*info)[1], (*info)[3]);
    const auto inv = invert_information(*info, 3);
    ASSERT_TRUE(inv);
    for (std::size_t k = 0; k < 9; ++k) EXPECT_NEAR((*inv)[k], var[k], 1e-9 * var[0]) << name << k;
  }
  EXPECT_FALSE(invert_information(std::vector<double>{1.0, 0.0, 0.0, 0.0}, 2));
}

}  // namespace
}  // namespace qx::survival
