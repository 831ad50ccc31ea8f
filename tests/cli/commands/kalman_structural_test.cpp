// The structural Kalman forms through the built program against statsmodels'
// UnobservedComponents (tests/cli/reference/kalman_seasonal_reference.json,
// from tools/reference/timeseries/kalman_seasonal_reference.py, known
// initialisation at the form's m0 and P0, every observation in the
// log-likelihood):
//   * the dummy-seasonal forms (periods 4, 7 and 12, the weekly forms among
//     them) put their seasonal disturbance on the leading seasonal state
//     only; they used to put it on every seasonal state, a model of another
//     likelihood with intervals a third too wide;
//   * EM keeps the structure of every shortcut (the local linear trend's
//     independent level and slope disturbances too) and reaches statsmodels'
//     maximum;
//   * EM and the fit read the same in every unit: their variance floor was
//     1e-12 in the data's unit, where a series in units of 1e-6 stopped on it
//     short of its maximum, and their stopping rule leaned on the size of the
//     log-likelihood, which moves with the unit.
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../run_binary.hpp"
#include "../work_dir.hpp"
#include "test_paths.hpp"

namespace {

using nlohmann::json;
using qx::cli::testing::run_tarvelin;
using qx::cli::testing::WorkDir;

const json& reference() {
  static const json ref = [] {
    std::ifstream in(std::string(TARVELIN_SOURCE_DIR) + "/tests/cli/reference/kalman_seasonal_reference.json");
    return json::parse(in);
  }();
  return ref;
}

// The document of a timeseries command, which must succeed.
json timeseries_json(std::vector<std::string> args, std::string* err = nullptr) {
  args.insert(args.begin(), "timeseries");
  const auto r = run_tarvelin(args);
  EXPECT_EQ(r.exit_code, 0) << args[1] << ": " << r.err;
  if (err) *err = r.err;
  return r.exit_code == 0 ? json::parse(r.out) : json::object();
}

// |a - b| <= tol * max(1, |b|).
void expect_close(double a, double b, double tol, const std::string& what) {
  EXPECT_LE(std::abs(a - b), tol * std::max(1.0, std::abs(b))) << what << ": " << a << " vs " << b;
}

void expect_rows_close(const json& got, const json& want, double tol, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t t = 0; t < want.size(); ++t) {
    ASSERT_EQ(got[t].size(), want[t].size()) << what << " t=" << t;
    for (std::size_t i = 0; i < want[t].size(); ++i) {
      expect_close(got[t][i].get<double>(), want[t][i].get<double>(), tol,
                   what + " t=" + std::to_string(t) + " i=" + std::to_string(i));
    }
  }
}

// The diagonals of a series of matrices.
json diagonals(const json& covs) {
  json out = json::array();
  for (const auto& c : covs) {
    json d = json::array();
    for (std::size_t i = 0; i < c.size(); ++i) d.push_back(c[i][i]);
    out.push_back(d);
  }
  return out;
}

// The number of disturbed states of a case: level, (slope), (season).
std::size_t disturbances_of(const json& c) {
  return 1 + (c["trend"].get<bool>() ? 1 : 0) + (c["period"].get<int>() > 0 ? 1 : 0);
}

// The variance parameters of a fitted model in statsmodels' order:
// irregular, level, (trend), (seasonal): R, then Q's disturbed diagonal.
std::vector<double> variances_of(const json& model, const json& c) {
  std::vector<double> v{model["r"][0][0].get<double>()};
  for (std::size_t i = 0; i < disturbances_of(c); ++i) v.push_back(model["q"][i][i].get<double>());
  return v;
}

class KalmanStructuralForms : public ::testing::Test {
 protected:
  std::string input_of(const json& c) {
    const std::string name = c["name"].get<std::string>() + ".json";
    dir_.write(name, c["document"].dump());
    return (dir_.path() / name).string();
  }
  WorkDir dir_;
};

// Filter, smoother and forecast of each shortcut at its own parameters; the
// fitted matrices of 20 EM steps keep the form's F, H and diagonal Q, zero
// beyond the disturbed states.
TEST_F(KalmanStructuralForms, FilterSmootherAndForecastMatchStatsmodels) {
  for (const auto& c : reference()["structural"]) {
    const std::string name = c["name"];
    const std::string in = input_of(c);
    const auto filter = timeseries_json({"kalman-filter", "--input", in});
    expect_close(filter["log_likelihood"].get<double>(), c["log_likelihood"].get<double>(), 1e-10, name + " llf");
    expect_rows_close(filter["filtered_means"], c["filtered_means"], 1e-8, name + " filtered means");
    expect_rows_close(diagonals(filter["filtered_covs"]), c["filtered_variances"], 1e-8, name + " filtered vars");

    const auto smooth = timeseries_json({"kalman-smooth", "--input", in});
    expect_rows_close(smooth["smoothed_means"], c["smoothed_means"], 1e-8, name + " smoothed means");
    expect_rows_close(diagonals(smooth["smoothed_covs"]), c["smoothed_variances"], 1e-8, name + " smoothed vars");

    const auto& fc = c["forecast"];
    const auto forecast =
        timeseries_json({"kalman-forecast", "--input", in, "--steps", std::to_string(fc["steps"].get<int>())});
    expect_rows_close(forecast["state_means"], fc["state_means"], 1e-8, name + " forecast states");
    for (std::size_t k = 0; k < fc["obs_means"].size(); ++k) {
      const std::string at = name + " forecast k=" + std::to_string(k);
      expect_close(forecast["obs_means"][k][0].get<double>(), fc["obs_means"][k].get<double>(), 1e-8, at);
      expect_close(forecast["obs_covs"][k][0][0].get<double>(), fc["obs_variances"][k].get<double>(), 1e-8, at);
    }

    const auto em = timeseries_json({"kalman-em", "--input", in, "--max-iter", "20", "--tol", "1e-300"});
    EXPECT_EQ(em["f"], c["model"]["f"]) << name;
    EXPECT_EQ(em["h"], c["model"]["h"]) << name;
    const auto& q = em["q"];
    for (std::size_t i = 0; i < q.size(); ++i) {
      for (std::size_t j = 0; j < q.size(); ++j) {
        const bool disturbed = i == j && i < disturbances_of(c);
        if (!disturbed) {
          EXPECT_EQ(q[i][j].get<double>(), 0.0) << name << " Q(" << i << "," << j << ")";
        }
      }
    }
  }
}

// 20 EM steps against the Shumway-Stoffer updates driven by statsmodels'
// smoother: the log-likelihood at every step and the variances at the end.
TEST_F(KalmanStructuralForms, EmStepsMatchStatsmodelsSmootherUpdates) {
  for (const auto& c : reference()["structural"]) {
    const std::string name = c["name"];
    const auto em = timeseries_json({"kalman-em", "--input", input_of(c), "--max-iter", "20", "--tol", "1e-300"});
    const auto& trace = c["em"]["loglik_trace"];
    ASSERT_EQ(em["loglik_trace"].size(), trace.size()) << name;
    for (std::size_t k = 0; k < trace.size(); ++k) {
      expect_close(em["loglik_trace"][k].get<double>(), trace[k].get<double>(), 1e-10,
                   name + " trace k=" + std::to_string(k));
    }
    const auto got = variances_of(em, c);
    const auto& want = c["em"]["params"];
    for (std::size_t i = 0; i < got.size(); ++i) {
      expect_close(got[i], want[i].get<double>(), 1e-8, name + " " + c["param_names"][i].get<std::string>());
    }
  }
}

// EM run to convergence reaches statsmodels' maximum-likelihood fit of the
// same model, never above it, and the fitted model's forecast is its
// forecast. EM creeps along flat ridges of the likelihood: at a relative
// tolerance of 1e-10 (1e-12 for the two-state trend form, cheap to run on,
// whose slope variance is flatter) the log-likelihood is within 4e-7 of the
// maximum, the variances within 1e-3 and the forecasts within 5e-4. The
// weekly trend form is left out here: its level variance is so weakly
// determined that EM takes 2,500 steps (3 s) to get as close; its filter,
// smoother, forecast and EM steps are checked above.
TEST_F(KalmanStructuralForms, EmConvergesToStatsmodelsMaximum) {
  for (const auto& c : reference()["structural"]) {
    const std::string name = c["name"];
    if (name == "trend_weekly") continue;
    const std::string tol = c["period"].get<int>() == 0 ? "1e-12" : "1e-10";
    const auto& fc = c["mle_forecast"];
    const auto fit = timeseries_json({"kalman-fit", "--input", input_of(c), "--tol", tol, "--max-iter", "5000",
                                      "--forecast-steps", std::to_string(fc["steps"].get<int>()), "--no-smooth"});
    EXPECT_TRUE(fit["em"]["converged"].get<bool>()) << name;
    const double ll = fit["em"]["loglik_trace"].back().get<double>();
    const double max = c["mle"]["log_likelihood"].get<double>();
    EXPECT_LE(ll, max + 1e-9) << name;
    EXPECT_GE(ll, max - 1e-6) << name;
    const auto got = variances_of(fit["model"], c);
    const auto& want = c["mle"]["params"];
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i] / want[i].get<double>(), 1.0, 1e-3) << name << " " << c["param_names"][i];
    }
    for (std::size_t k = 0; k < fc["obs_means"].size(); ++k) {
      const std::string at = name + " forecast k=" + std::to_string(k);
      expect_close(fit["forecast"]["obs_means"][k][0].get<double>(), fc["obs_means"][k].get<double>(), 5e-4, at);
      EXPECT_NEAR(fit["forecast"]["obs_covs"][k][0][0].get<double>() / fc["obs_variances"][k].get<double>(), 1.0, 5e-4)
          << at;
    }
  }
}

class KalmanUnits : public ::testing::Test {
 protected:
  // The case's series and start model in unit c, in the document form.
  std::string input_in_unit(const json& c, double unit) {
    json ys = json::array();
    for (const auto& y : c["ys"]) ys.push_back(json::array({y.get<double>() * unit}));
    const auto& t = c["truth"];
    json doc;
    if (c["kind"] == "local_level") {
      doc["local_level"] = {
          {"r", t[0].get<double>() * unit * unit}, {"q", t[1].get<double>() * unit * unit}, {"p0", unit * unit}};
    } else {
      doc["ar1"] = {{"r", t[0].get<double>() * unit * unit},
                    {"q", t[1].get<double>() * unit * unit},
                    {"phi", 0.5},
                    {"p0", unit * unit}};
    }
    doc["ys"] = ys;
    const std::string name = c["name"].get<std::string>() + "_" + std::to_string(unit) + ".json";
    dir_.write(name, doc.dump());
    return (dir_.path() / name).string();
  }
  static std::vector<std::string> fit_args(const json& c, const std::string& in) {
    std::vector<std::string> a{"kalman-fit", "--input", in, "--forecast-steps", "5", "--no-smooth"};
    if (c["kind"] == "ar1") a.push_back("--estimate-f");
    return a;
  }
  // (r, q[, phi]) of a fitted model in statsmodels' order.
  static std::vector<double> estimates(const json& c, const json& model) {
    std::vector<double> v{model["r"][0][0].get<double>(), model["q"][0][0].get<double>()};
    if (c["kind"] == "ar1") v.push_back(model["f"][0][0].get<double>());
    return v;
  }
  WorkDir dir_;
};

// In units 1e-6, 1 and 1e6 the converged fit is statsmodels' maximum of the
// scaled series: variances times unit^2, the log-likelihood less n ln unit,
// forecasts scaled alike. At the default tolerance the three runs take the
// same EM steps and agree with one another to rounding.
TEST_F(KalmanUnits, EmAndFitAreUnitFree) {
  for (const auto& c : reference()["units"]) {
    const std::string name = c["name"];
    std::vector<json> at_default;
    for (const auto& u : c["units"]) {
      const double unit = u["unit"];
      const std::string at = name + " unit " + std::to_string(unit);
      const std::string in = input_in_unit(c, unit);
      auto tight = fit_args(c, in);
      tight.insert(tight.end(), {"--tol", "1e-13", "--max-iter", "20000"});
      std::string err;
      const auto fit = timeseries_json(tight, &err);
      EXPECT_EQ(err, "") << at;
      EXPECT_TRUE(fit["em"]["converged"].get<bool>()) << at;
      expect_close(fit["em"]["loglik_trace"].back().get<double>(), u["log_likelihood"].get<double>(), 1e-9,
                   at + " llf");
      const auto got = estimates(c, fit["model"]);
      for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i] / u["params"][i].get<double>(), 1.0, 1e-4) << at << " " << c["param_names"][i];
      }
      const auto& fc = u["forecast"];
      for (std::size_t k = 0; k < fc["obs_means"].size(); ++k) {
        EXPECT_NEAR(fit["forecast"]["obs_means"][k][0].get<double>() / fc["obs_means"][k].get<double>(), 1.0, 1e-4)
            << at << " k=" << k;
        EXPECT_NEAR(fit["forecast"]["obs_covs"][k][0][0].get<double>() / fc["obs_variances"][k].get<double>(), 1.0,
                    1e-4)
            << at << " k=" << k;
      }
      auto plain = fit_args(c, in);
      plain[0] = "kalman-em";
      plain.erase(plain.begin() + 3, plain.begin() + 6);  // kalman-em has no forecast or smoothing options
      at_default.push_back(timeseries_json(plain));
      at_default.back()["unit"] = unit;
    }
    const json& one = at_default[1];
    for (const json& other : at_default) {
      const double unit = other["unit"];
      const std::string at = name + " default tolerance, unit " + std::to_string(unit);
      EXPECT_EQ(other["n_iter"], one["n_iter"]) << at;
      const double n = static_cast<double>(c["ys"].size());
      expect_close(other["loglik_trace"].back().get<double>() + n * std::log(unit),
                   one["loglik_trace"].back().get<double>(), 1e-10, at + " llf");
      const auto got = estimates(c, other), want = estimates(c, one);
      EXPECT_NEAR(got[0] / (want[0] * unit * unit), 1.0, 1e-10) << at;
      EXPECT_NEAR(got[1] / (want[1] * unit * unit), 1.0, 1e-10) << at;
      if (got.size() > 2) {
        EXPECT_NEAR(got[2], want[2], 1e-10) << at;
      }
    }
  }
}

// The population variance of the first differences: the series' variance
// scale, in which the floor is given.
double difference_variance(const json& ys, double unit) {
  std::vector<double> d;
  for (std::size_t t = 1; t < ys.size(); ++t) d.push_back((ys[t].get<double>() - ys[t - 1].get<double>()) * unit);
  double mean = 0.0;
  for (double x : d) mean += x;
  mean /= static_cast<double>(d.size());
  double s = 0.0;
  for (double x : d) s += (x - mean) * (x - mean);
  return s / static_cast<double>(d.size());
}

// A floor above the maximum of r (0.70 of a scale 2.30, the floor 0.81): r
// stops on it in every unit at min_diag times the series' variance scale, q
// stays above, and a warning names the estimate and the floor.
TEST_F(KalmanUnits, EstimateOnTheFloorIsNamed) {
  const json& c = reference()["units"][0];
  ASSERT_EQ(c["kind"], "local_level");
  for (const double unit : {1e-6, 1.0, 1e6}) {
    const std::string at = "unit " + std::to_string(unit);
    std::string err;
    const auto em = timeseries_json({"kalman-em", "--input", input_in_unit(c, unit), "--min-diag", "0.35"}, &err);
    const double floor = 0.35 * difference_variance(c["ys"], unit);
    EXPECT_NEAR(em["r"][0][0].get<double>() / floor, 1.0, 1e-12) << at;
    EXPECT_GT(em["q"][0][0].get<double>(), 1.01 * floor) << at;
    EXPECT_NE(err.find("kalman_em: R[0][0] ended on the variance floor"), std::string::npos) << at << ": " << err;
    EXPECT_EQ(err.find("Q[0][0]"), std::string::npos) << at << ": " << err;
  }
}

}  // namespace
