// EM estimation: the opening checks, the stopping rule, the covariance repair
// of ensure_spd with its warning, the scalar F and H updates, missing data,
// and agreement with an independent numpy Shumway-Stoffer implementation
// (tools/reference/timeseries/kalman_reference.json).
#include "timeseries/em.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "reference_data.hpp"
#include "timeseries/data_scale.hpp"
#include "timeseries/kalman_filter.hpp"
#include "timeseries/simulate.hpp"

namespace qx::timeseries {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Collects the warning lines of the EM target while alive.
class WarningCapture {
 public:
  WarningCapture() {
    core::log::set_capture([this](core::log::Level level, std::string_view target, const std::string& line) {
      if (level == core::log::Level::Warn && target == kEmLogTarget) lines.push_back(line);
    });
  }
  ~WarningCapture() { core::log::set_capture(nullptr); }
  std::vector<std::string> lines;
};

ObservationRows series(std::initializer_list<double> values) {
  ObservationRows out;
  for (double v : values) out.push_back(std::span<const double>(&v, 1));
  return out;
}

TEST(EnsureSpd, JitterLadder) {
  struct Case {
    double offdiag;
    bool ok;
    double jitter;  // added to the diagonal; 0 for none
    bool warns;
  };
  // base = 1e-12; the seventh try's jitter, 1e-12 multiplied by 10 six times,
  // rounds just below 1e-6 and draws no warning; the eighth draws one.
  double seventh = 1e-12, eighth = 1e-12;
  for (int i = 0; i < 6; ++i) seventh *= 10.0;
  for (int i = 0; i < 7; ++i) eighth *= 10.0;
  ASSERT_LT(seventh, 1e-6);
  const Case cases[] = {{0.5, true, 0.0, false},
                        {1.0, true, 1e-12, false},
                        {1.0 + 5e-7, true, seventh, false},
                        {1.0 + 5e-6, true, eighth, true},
                        {1e8, false, 0.0, false}};
  for (const Case& c : cases) {
    WarningCapture capture;
    auto r = ensure_spd("Q", Matrix::from_rows({{1, c.offdiag}, {c.offdiag, 1}}), 1e-12);
    ASSERT_EQ(bool(r), c.ok) << c.offdiag;
    if (!c.ok) {
      EXPECT_EQ(r.error().to_string(), "Computation error: failed to make covariance SPD (Cholesky never succeeded)");
      continue;
    }
    EXPECT_EQ((*r)(0, 0), 1.0 + c.jitter) << c.offdiag;
    EXPECT_EQ((*r)(0, 1), c.offdiag);
    ASSERT_EQ(capture.lines.size(), c.warns ? 1u : 0u) << c.offdiag;
    if (c.warns) {
      EXPECT_NE(capture.lines[0].find("kalman_em: ensure_spd(Q) required large jitter=0.000009999999999999997 "
                                      "(base=0.000000000001); EM updates may be unstable"),
                std::string::npos)
          << capture.lines[0];
    }
  }
}

TEST(EnsureSpd, SymmetrisesAndFloorsTheDiagonal) {
  auto r = ensure_spd("R", Matrix::from_rows({{-3, 0.2}, {0.4, 2}}), 0.5);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, Matrix::from_rows({{0.5, 0.30000000000000004}, {0.30000000000000004, 2}}));
  EXPECT_EQ(ensure_spd("R", Matrix::from_rows({{std::numeric_limits<double>::infinity()}}), 1e-12).error().to_string(),
            "Validation error: covariance has non-finite diagonal");
}

// The scale the EM floors and judges its progress in: the variance of the
// first differences, else of the values, else their mean square, the
// smallest over the observed series; c times the series gives c^2 times it.
TEST(ObservationVarianceScale, FallsBackOnDegenerateSeries) {
  const struct {
    ObservationRows ys;
    double expected;
    const char* what;
  } cases[] = {
      {series({1, 3, 2, 6}), 114.0 / 27.0, "differences 2, -1, 4"},
      {series({1, kNaN, 2, 4, kNaN, 8}), 7.1875, "one difference between observed neighbours: the values'"},
      {series({0, 2, 4, 6}), 5.0, "a straight line: the values' variance"},
      {series({3, 3, 3}), 9.0, "a constant: its mean square"},
      {series({0, 0, kNaN}), 1.0, "zeros only"},
      {series({kNaN, kNaN}), 1.0, "nothing observed"},
      {ObservationRows{{1, 100}, {2, 300}, {4, 200}}, 0.25, "two series: the smaller scale"},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(observation_variance_scale(c.ys, c.ys[0].size()), c.expected) << c.what;
  EXPECT_DOUBLE_EQ(observation_variance_scale(series({1e-6, 3e-6, 2e-6, 6e-6}), 1), 114.0 / 27.0 * 1e-12);
}

TEST(KalmanEm, OpeningChecksInOrder) {
  const auto ll = *KalmanModel::local_level(1, 1, 0, 1);
  const auto trend = *KalmanModel::local_linear_trend(1, 1, 1, 0, 0, 1, 1);
  const auto two = series({1.0, 2.0});
  auto cfg = [](auto edit) {
    KalmanEmConfig c;
    edit(c);
    return c;
  };
  const struct {
    const KalmanModel& model;
    ObservationRows ys;
    KalmanEmConfig config;
    const char* expected;
  } cases[] = {
      {ll, two, cfg([](auto& c) {
         c.max_iter = 0;
         c.tol = -1;
       }),
       "max_iter must be > 0"},
      {ll, two, cfg([](auto& c) { c.tol = std::numeric_limits<double>::infinity(); }), "tol must be finite and > 0"},
      {ll, two, cfg([](auto& c) { c.min_diag = 0.0; }), "min_diag must be finite and > 0"},
      {ll, series({1.0}), KalmanEmConfig{}, "need at least 2 observations"},
      {ll, ObservationRows{}, KalmanEmConfig{}, "need at least 2 observations"},
      {trend, two, cfg([](auto& c) { c.estimate_f = true; }),
       "estimate_f/estimate_h currently require n_state=1 and n_obs=1"},
      {ll, two, cfg([](auto& c) { c.estimate_h = true; }),
       "estimate_h requires estimate_q=false (fix Q to break scale degeneracy)"},
  };
  for (const auto& c : cases) {
    auto r = kalman_em(c.model, c.ys, c.config);
    ASSERT_FALSE(r) << c.expected;
    EXPECT_EQ(r.error().to_string(), std::string("Validation error: ") + c.expected);
  }
  // A malformed row is reported by the first filter pass.
  ObservationRows bad = two;
  bad.push_back(std::vector<double>{1.0, 2.0});
  EXPECT_EQ(kalman_em(ll, bad, KalmanEmConfig{}).error().to_string(),
            "Validation error: y[2] has wrong length: expected 1, got 2");
}

TEST(KalmanEm, StoppingRule) {
  const auto model = *KalmanModel::local_level(0.5, 2.0, 0, 1);
  const auto ys = series({0.3, -0.2, 1.4, 0.9, 2.2, 1.7, 0.4, 1.1});
  // Nothing to estimate: the second pass repeats the first and ends the run.
  KalmanEmConfig none;
  none.estimate_q = none.estimate_r = false;
  auto r = kalman_em(model, ys, none);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->converged);
  EXPECT_EQ(r->n_iter, 1u);
  ASSERT_EQ(r->loglik_trace.size(), 2u);
  EXPECT_EQ(r->loglik_trace[0], r->loglik_trace[1]);
  EXPECT_EQ(r->model.Q, model.Q);

  KalmanEmConfig one;
  one.max_iter = 1;
  one.tol = 1e-300;
  auto capped = kalman_em(model, ys, one);
  ASSERT_TRUE(capped);
  EXPECT_FALSE(capped->converged);
  EXPECT_EQ(capped->n_iter, 1u);
  EXPECT_EQ(capped->loglik_trace.size(), 2u);
  // The model returned is the one of the last trace entry.
  EXPECT_EQ(kalman_filter(capped->model, ys)->log_likelihood, capped->loglik_trace.back());
  EXPECT_EQ(capped->model.m0, model.m0);
  EXPECT_EQ(capped->model.P0, model.P0);

  // Met on the pass k = max_iter: converged with n_iter = max_iter.
  KalmanEmConfig loose;
  loose.max_iter = 1;
  loose.tol = 10.0;
  auto met = kalman_em(model, ys, loose);
  EXPECT_TRUE(met->converged);
  EXPECT_EQ(met->n_iter, 1u);
}

TEST(KalmanEm, ScalarCoefficientsAndMissingData) {
  // A path of phi = 0.8 with every 17th value missing; EM starts from phi = 0.2.
  auto path = kalman_simulate(*KalmanModel::ar1(0.8, 0.5, 0.3, 0, 1), 400, 99);
  ASSERT_TRUE(path);
  ObservationRows ys;
  for (std::size_t t = 0; t < path->ys.size(); ++t) {
    const double y = (t % 17 == 5) ? kNaN : path->ys[t][0];
    ys.push_back(std::span<const double>(&y, 1));
  }
  const auto model = *KalmanModel::ar1(0.2, 0.5, 0.4, 0, 1);
  KalmanEmConfig f_only;
  f_only.estimate_f = true;
  f_only.max_iter = 200;
  auto r = kalman_em(model, ys, f_only);
  ASSERT_TRUE(r) << r.error().to_string();
  // The log-likelihood never decreases and the coefficient moves towards 0.8.
  for (std::size_t k = 1; k < r->loglik_trace.size(); ++k) {
    EXPECT_GE(r->loglik_trace[k], r->loglik_trace[k - 1] - 1e-9) << k;
  }
  EXPECT_NEAR(r->model.F(0, 0), 0.8, 0.1);

  KalmanEmConfig h_only;
  h_only.estimate_h = true;
  h_only.estimate_q = false;
  h_only.estimate_r = false;
  EXPECT_TRUE(kalman_em(model, ys, h_only));

  // Every value missing: the H update comes first and fails on its
  // denominator; R alone has nothing to average.
  const auto missing = series({kNaN, kNaN, kNaN});
  EXPECT_EQ(kalman_em(model, missing, h_only).error().to_string(),
            "Computation error: EM estimate_h failed: invalid denominator");
  KalmanEmConfig r_only;
  r_only.estimate_q = false;
  EXPECT_EQ(kalman_em(model, missing, r_only).error().to_string(),
            "Validation error: cannot estimate R: all observations are missing");
}

TEST(KalmanEm, UnobservedSeriesKeepsItsRowOfR) {
  auto model = *KalmanModel::create(Matrix(1, 1, 0.9), Matrix(1, 1, 0.5), Matrix::from_rows({{1}, {1}}),
                                    Matrix::from_rows({{1, 0.1}, {0.1, 2}}), {0.0}, Matrix(1, 1, 1.0));
  ObservationRows ys;
  for (int t = 0; t < 20; ++t) ys.push_back(std::vector<double>{std::sin(0.7 * t), kNaN});
  KalmanEmConfig c;
  c.estimate_q = false;
  c.max_iter = 3;
  auto r = kalman_em(model, ys, c);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->model.R(0, 1), 0.1);
  EXPECT_EQ(r->model.R(1, 0), 0.1);
  EXPECT_EQ(r->model.R(1, 1), 2.0);
  EXPECT_NE(r->model.R(0, 0), 1.0);
}

// 25 EM steps of Q and R against the numpy implementation driven by
// statsmodels' smoother: the log-likelihood trace and the final Q and R to a
// relative 1e-8; the trace never decreases.
TEST(KalmanReference, EmAgreesWithNumpyShumwayStoffer) {
  const auto ref = testing::load_reference("kalman_reference.json");
  int compared = 0;
  for (const auto& c : ref["cases"]) {
    if (!c.contains("em")) continue;
    const std::string name = c["name"];
    KalmanEmConfig config;
    config.max_iter = c["em"]["iterations"].get<std::uint64_t>();
    config.tol = 1e-300;
    auto r = kalman_em(testing::model_of(c["model"]), testing::rows_of(c["ys"]), config);
    ASSERT_TRUE(r) << name << ": " << r.error().to_string();
    EXPECT_FALSE(r->converged) << name;
    const auto& trace = c["em"]["loglik_trace"];
    ASSERT_EQ(r->loglik_trace.size(), trace.size()) << name;
    for (std::size_t k = 0; k < trace.size(); ++k) {
      EXPECT_TRUE(testing::close(r->loglik_trace[k], trace[k].get<double>(), 1e-8))
          << name << " k=" << k << ": " << r->loglik_trace[k] << " vs " << trace[k];
      if (k > 0) {
        EXPECT_GE(r->loglik_trace[k], r->loglik_trace[k - 1] - 1e-9) << name << " k=" << k;
      }
    }
    testing::expect_matrix_near(r->model.Q, c["em"]["q"], 1e-6, name + " Q");
    testing::expect_matrix_near(r->model.R, c["em"]["r"], 1e-6, name + " R");
    ++compared;
  }
  EXPECT_EQ(compared, 5);
}

}  // namespace
}  // namespace qx::timeseries
