// The `timeseries` commands: their records and defaults, the input
// documents and the model loader, the written documents (golden files under
// golden/timeseries/ for the Kalman commands on small inputs) and the
// failures (messages, exit codes, nothing written).
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../parse_helpers.hpp"
#include "../run_binary.hpp"
#include "cli/commands/timeseries_input.hpp"
#include "test_paths.hpp"
#include "timeseries/garch.hpp"
#include "timeseries/stochastic_volatility.hpp"

namespace {

namespace fs = std::filesystem;
namespace args = qx::cli::args;
using qx::cli::testing::run_tarvelin;
using qx::cli::testing::slurp;

const fs::path kTimeseriesCommandsGolden = fs::path(TARVELIN_SOURCE_DIR) / "tests/cli/golden/timeseries";

template <class T>
T ts_record(std::vector<std::string> words) {
  words.insert(words.begin(), "timeseries");
  auto p = qx::cli::testing::parse(words);
  if (!p.cli) throw std::runtime_error("parse failed: " + p.exit->text);
  return p.cli->command.as<T>();
}

int parse_exit(std::vector<std::string> words) {
  words.insert(words.begin(), "timeseries");
  auto p = qx::cli::testing::parse(words);
  return p.exit ? p.exit->exit_code : 0;
}

TEST(TimeseriesGrammar, DefaultsAndSwitches) {
  const auto em = ts_record<args::TimeseriesKalmanEm>({"kalman-em", "--input", "in.json"});
  EXPECT_EQ(em.input, "in.json");
  EXPECT_EQ(em.max_iter, 50u);
  EXPECT_EQ(em.tol, 1e-6);
  EXPECT_TRUE(em.estimate_q && em.estimate_r);
  EXPECT_FALSE(em.estimate_f || em.estimate_h);
  EXPECT_EQ(em.min_diag, 1e-12);
  EXPECT_FALSE(em.output);

  // estimate_q and estimate_r can be turned off; alone they mean true.
  const auto off = ts_record<args::TimeseriesKalmanFit>(
      {"kalman-fit", "--estimate-q=false", "--input", "i", "--estimate-r", "false", "--estimate-h"});
  EXPECT_FALSE(off.estimate_q || off.estimate_r);
  EXPECT_TRUE(off.estimate_h);
  EXPECT_EQ(off.forecast_steps, 0u);
  EXPECT_FALSE(off.no_smooth);
  EXPECT_TRUE(ts_record<args::TimeseriesKalmanViz>({"kalman-viz", "--input", "i", "--estimate-q"}).estimate_q);
  EXPECT_EQ(ts_record<args::TimeseriesKalmanViz>({"kalman-viz", "--input", "i"}).level, 0.95);

  const auto fc = ts_record<args::TimeseriesKalmanForecast>({"kalman-forecast", "--input", "i"});
  EXPECT_EQ(fc.steps, 1u);
  EXPECT_FALSE(fc.alpha);
  EXPECT_EQ(ts_record<args::TimeseriesKalmanForecast>({"kalman-forecast", "--input", "i", "--alpha", "0.05"}).alpha,
            0.05);
  const auto sim = ts_record<args::TimeseriesKalmanSimulate>({"kalman-simulate", "--input", "i", "--t-max", "0"});
  EXPECT_EQ(sim.t_max, 0u);
  EXPECT_EQ(sim.seed, 42u);
  const auto g = ts_record<args::TimeseriesGarch11Fit>({"garch11-fit", "--input", "r"});
  EXPECT_EQ(g.max_iter, 1000u);
  EXPECT_EQ(g.tol, 1e-6);
  EXPECT_EQ(g.alpha_beta_max, 0.999);
  EXPECT_EQ(g.min_var, 1e-18);
  const auto sv = ts_record<args::TimeseriesSvLogchi2Fit>({"sv-logchi2-fit", "--input", "r", "--max-iter", "+5"});
  EXPECT_EQ(sv.max_iter, 5u);
  EXPECT_EQ(sv.log_eps, 1e-12);
  EXPECT_TRUE(std::isnan(ts_record<args::TimeseriesKalmanEm>({"kalman-em", "--input", "i", "--tol", "nan"}).tol));
  EXPECT_TRUE(std::isinf(ts_record<args::TimeseriesKalmanViz>({"kalman-viz", "--input", "i", "--level", "inf"}).level));
}

TEST(TimeseriesGrammar, UsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {"kalman-em", "--input", "i", "--estimate-f", "false"},  // flags take no value
      {"kalman-em", "--input", "i", "--estimate-q", "no"},
      {"kalman-em", "--input", "i", "--max-iter", "-5"},
      {"kalman-fit", "--input", "i", "--forecast-steps", "1.5"},
      {"kalman-simulate", "--input", "i"},
      {"kalman-filter"},
      {"kalman-filter", "--input", "i", "-o", "x"},  // no short forms
      {"garch11-fit", "--input", "r", "--min-var", "tiny"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_exit(c), 2) << c.front() << " " << c.back();
}

class TimeseriesCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tarvelin_ts_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& text) {
    const fs::path p = dir_ / name;
    std::ofstream(p) << text;
    return p.string();
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // A `timeseries` command line (without the group word) and its message.
  struct Refusal {
    std::vector<std::string> args;
    std::string message;
  };
  // Each line, given --output, fails with exit 1, "Error: {message}" alone
  // on stderr, and writes nothing.
  void expect_refused(const std::vector<Refusal>& cases) {
    const std::string out = path("out.json");
    for (const auto& c : cases) {
      std::vector<std::string> argv = c.args;
      argv.insert(argv.begin(), "timeseries");
      argv.push_back("--output");
      argv.push_back(out);
      const auto r = run_tarvelin(argv);
      EXPECT_EQ(r.exit_code, 1) << c.message;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "Error: " + c.message + "\n") << c.args[0];
      EXPECT_FALSE(fs::exists(out)) << c.message;
    }
  }
  fs::path dir_;
};

// ---------------------------------------------------------------- input

TEST_F(TimeseriesCommands, LoaderMessages) {
  const struct {
    const char* doc;
    const char* expected;
  } cases[] = {
      {R"({"ys": [[1.0]]})",
       "expected exactly one of: model, local_level, local_linear_trend, ar1, arma11, "
       "local_level_seasonal, local_linear_trend_seasonal, local_level_weekly, "
       "local_linear_trend_weekly"},
      {R"({"local_level": {"q": 1, "r": 1}, "ar1": {"phi": 0.5, "q": 1, "r": 1}, "ys": []})",
       "expected exactly one of: model, local_level, local_linear_trend, ar1, arma11, local_level_seasonal, "
       "local_linear_trend_seasonal, local_level_weekly, local_linear_trend_weekly"},
      {R"({"local_level": {"q": 0, "r": 1}, "ys": [[1.0]]})",
       "invalid local_level model: Validation error: q must be finite and > 0"},
      {R"({"local_level_weekly": {"q_level": -1, "q_weekly": 1, "r": 1}, "ys": []})",
       "invalid local_level_weekly model: Validation error: q_level must be finite and > 0"},
      {R"({"local_level_seasonal": {"period": 7, "q_level": -1, "q_season": 1, "r": 1}, "ys": []})",
       "invalid local_level_seasonal model: Validation error: q_level must be finite and > 0"},
      {R"({"local_level_seasonal": {"period": 1, "q_level": 1, "q_season": 1, "r": 1}, "ys": []})",
       "invalid local_level_seasonal model: Validation error: period must be >= 2"},
      {R"({"local_linear_trend_seasonal": [18446744073709551615, 1, 1, 1, 1], "ys": []})",
       "invalid local_linear_trend_seasonal model: Validation error: period must be <= 1000"},
      {R"({"model": {"f": [], "q": [[1]], "h": [[1]], "r": [[1]], "m0": [0], "p0": [[1]]}, "ys": []})",
       "F must be non-empty"},
      {R"({"model": {"f": [[1, 0], [0, 1]], "q": [[1, 0], [0]], "h": [[1]], "r": [[1]], "m0": [0], "p0": [[1]]},
          "ys": []})",
       "Q must be rectangular: row 1 has len 1, expected 2"},
      {R"({"model": {"f": [[1]], "q": [[1]], "h": [[]], "r": [[1]], "m0": [0], "p0": [[1]]}, "ys": []})",
       "H rows must be non-empty"},
      {R"({"model": {"f": [[1]], "q": [[1]], "h": [[1]], "r": [[1]], "m0": [], "p0": [[1]]}, "ys": []})",
       "m0 must be non-empty"},
      {R"({"model": {"f": [[1, 0], [0, 1]], "q": [[1, 0], [0, 1]], "h": [[1, 0, 0]], "r": [[1]], "m0": [0, 0],
          "p0": [[1, 0], [0, 1]]}, "ys": []})",
       "invalid Kalman model: Validation error: H must be n_obs x n_state with n_obs>0"},
      {R"({"arma11": {"phi": 0.5, "theta": 0.1, "sigma2": 0}, "ys": []})",
       "invalid arma11: sigma2 must be finite and > 0"},
      {R"({"arma11": {"phi": 0.5, "theta": 0.1, "sigma2": 1, "r": -1, "p0_x": 0}, "ys": []})",
       "invalid arma11: r must be finite and >= 0"},
      {R"({"arma11": {"phi": 0.5, "theta": 0.1, "sigma2": 1, "r": 0, "p0_x": 0}, "ys": []})",
       "invalid arma11: p0_x/p0_eps must be finite and > 0"},
      {R"({"local_level": {"q": 1, "r": 1}, "ys": [[1.0], []]})", "y[1] must be non-empty"},
      // The model is checked before the rows.
      {R"({"local_level": {"q": 1, "r": -1}, "ys": [[]]})",
       "invalid local_level model: Validation error: r must be finite and >= 0"},
      {R"({"local_level": {"q": 1, "r": 1}})", "missing field `ys` at line 1 column 33"},
      {R"({"local_level": {"r": 1}, "ys": []})", "missing field `q` at line 1 column 24"},
      {R"({"model": null, "model": null, "ys": []})", "duplicate field `model` at line 1 column 23"},
      {R"({"local_level": [0.5], "ys": []})",
       "invalid length 1, expected struct KalmanLocalLevelJson with 4 elements at line 1 column 21"},
      {R"([null, null, null])",
       "invalid length 9, expected struct KalmanInputJson with 10 elements at line 1 column 18"},
      {R"({"local_level_seasonal": {"period": 7.0, "q_level": 1, "q_season": 1, "r": 1}, "ys": []})",
       "invalid type: floating point `7.0`, expected u64 at line 1 column 39"},
      {R"({"ar1": {"phi": 0.5, "q": 1, "r": 1}, "ys": [1.0, 2.0]})",
       "invalid type: floating point `1.0`, expected a sequence at line 1 column 48"},
      {R"({"model": {"f": [[null]], "q": [[1]], "h": [[1]], "r": [[1]], "m0": [0], "p0": [[1]]}, "ys": []})",
       "invalid type: null, expected f64 at line 1 column 22"},
      {R"({"ar1": {"phi": 0.5, "q": 1, "r": 1}, "ys": []} x)", "trailing characters at line 1 column 49"},
  };
  for (const auto& c : cases) {
    const std::string input = write("in.json", c.doc);
    auto r = qx::cli::commands::kalman_model_from_input(input);
    ASSERT_FALSE(r) << c.doc;
    // The reader's refusals (with their position) come under the context
    // that names the file; the checks of the model's values stand alone.
    if (std::string(c.expected).find(" at line ") != std::string::npos) {
      EXPECT_EQ(r.error().message(), "failed to parse Kalman input " + input) << c.doc;
      EXPECT_EQ(r.error().causes(), std::vector<std::string>{c.expected}) << c.doc;
    } else {
      EXPECT_EQ(r.error().message(), c.expected) << c.doc;
      EXPECT_TRUE(r.error().causes().empty());
    }
  }
}

TEST_F(TimeseriesCommands, LoaderForms) {
  using qx::cli::commands::kalman_model_from_input;
  using qx::cli::commands::KalmanModelForm;
  // Null forms do not count; defaults fill the rest; nulls become NaN.
  auto r = kalman_model_from_input(write("a.json", R"({"model": null, "local_level": {"q": 0.1, "r": 1}, "ar1": null,
                          "ys": [[1.0], [null], [2.5]]})"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->form, KalmanModelForm::LocalLevel);
  EXPECT_EQ(r->model.m0, (std::vector<double>{0.0}));
  EXPECT_EQ(r->model.P0(0, 0), 1.0);
  ASSERT_EQ(r->rows.size(), 3u);
  EXPECT_TRUE(std::isnan(r->rows[1][0]));
  EXPECT_FALSE(r->raw_ys[1][0].has_value());

  // The weekly form is the seasonal form of period 7.
  auto weekly = kalman_model_from_input(write("w.json", R"({"local_level_weekly": [0.1, 0.2, 1], "ys": []})"));
  auto seasonal = kalman_model_from_input(
      write("s.json", R"({"local_level_seasonal": {"period": 7, "q_level": 0.1, "q_season": 0.2, "r": 1}, "ys": []})"));
  ASSERT_TRUE(weekly && seasonal);
  EXPECT_EQ(weekly->model.F, seasonal->model.F);
  EXPECT_EQ(weekly->model.Q, seasonal->model.Q);
  EXPECT_EQ(weekly->model.H, seasonal->model.H);

  auto arma =
      kalman_model_from_input(write("m.json", R"({"arma11": {"phi": 1.5, "theta": 0.2, "sigma2": 1}, "ys": []})"));
  ASSERT_TRUE(arma) << arma.error().message();
  EXPECT_EQ(arma->model.F, qx::timeseries::Matrix::from_rows({{1.5, 0.2}, {0, 0}}));
  EXPECT_EQ(arma->model.Q, qx::timeseries::Matrix(2, 2, 1.0));
  EXPECT_EQ(arma->model.R(0, 0), 1e-12);

  auto rows = kalman_model_from_input(write("r.json", R"({"ar1": [0.5, 1, 1], "ys": [[1.0, null], [null, null]]})"));
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->rows[0].size(), 2u);  // lengths are the filter's business
}

TEST_F(TimeseriesCommands, ReturnsReader) {
  using qx::cli::commands::read_returns_input;
  auto obj = read_returns_input(write("a.json", R"({"returns": [0, 1, -2]})"));
  ASSERT_TRUE(obj);
  // A key the document does not have is refused.
  auto extra = read_returns_input(write("x.json", R"({"returns": [0, 1, -2], "retunrs": [5]})"));
  ASSERT_FALSE(extra);
  ASSERT_EQ(extra.error().causes().size(), 1u);
  EXPECT_NE(extra.error().causes()[0].find("unknown key `retunrs` (did you mean `returns`?)"), std::string::npos)
      << extra.error().causes()[0];
  EXPECT_EQ(*obj, (std::vector<double>{0, 1, -2}));
  auto arr = read_returns_input(write("b.json", R"([[0.01, -0.02, 0.005]])"));
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->size(), 3u);
  const struct {
    const char* doc;
    const char* expected;
  } cases[] = {
      {R"({"r": [1]})", "unknown key `r` (expected one of `returns`) at line 1 column 4"},
      {R"({"returns": [1, null]})", "invalid type: null, expected f64 at line 1 column 20"},
      {R"({"returns": []})", "returns must be non-empty"},
  };
  // A refusal of the reader names the file, its own message below.
  for (const auto& c : cases) {
    const std::string input = write("c.json", c.doc);
    const auto e = read_returns_input(input).error();
    if (std::string(c.expected).find(" at line ") != std::string::npos) {
      EXPECT_EQ(e.message(), "failed to parse returns JSON " + input);
      EXPECT_EQ(e.causes(), std::vector<std::string>{c.expected});
    } else {
      EXPECT_EQ(e.message(), c.expected);
    }
  }
}

// ---------------------------------------------------------------- documents

const char* kLocalLevel = R"({"local_level": {"q": 0.1, "r": 1}, "ys": [[1.0], [null], [2.5], [1.7], [2.2]]})";
const char* kTwoObs = R"({"model": {"f": [[0.9, 0.1], [0, 0.7]], "q": [[0.4, 0.1], [0.1, 0.3]],
  "h": [[1, 0], [0.5, 1]], "r": [[0.6, 0.2], [0.2, 0.9]], "m0": [0.5, -0.5], "p0": [[1, 0.3], [0.3, 2]]},
  "ys": [[1.0, 0.3], [null, 0.8], [1.4, null], [null, null], [0.2, -0.4]]})";
const char* kTrend = R"({"local_linear_trend": {"q_level": 0.2, "q_slope": 0.01, "r": 0.5}, "ys": []})";

TEST_F(TimeseriesCommands, KalmanDocumentsMatchGoldenFiles) {
  const std::string ll = write("ll.json", kLocalLevel);
  const std::string two = write("two.json", kTwoObs);
  const std::string trend = write("trend.json", kTrend);
  // The EM runs stop at their --max-iter before converging: their
  // documents say converged: false, and a warning says so on stderr.
  const struct {
    const char* golden;
    std::vector<std::string> args;
    std::string warning;
  } cases[] = {
      {"kalman_filter.json", {"kalman-filter", "--input", ll}, ""},
      {"kalman_smooth.json", {"kalman-smooth", "--input", two}, ""},
      {"kalman_em.json",
       {"kalman-em", "--input", ll, "--max-iter", "5"},
       "WARN kalman-em: the fit did not converge (EM stopped after 5 iterations); the result says converged: false\n"},
      {"kalman_fit.json",
       {"kalman-fit", "--input", two, "--max-iter", "3", "--forecast-steps", "2"},
       "WARN kalman-fit: the fit did not converge (EM stopped after 3 iterations); the result says converged: false\n"},
      {"kalman_viz.json", {"kalman-viz", "--input", two, "--max-iter", "3", "--forecast-steps", "2"}, ""},
      {"kalman_forecast.json", {"kalman-forecast", "--input", ll, "--steps", "3", "--alpha", "0.05"}, ""},
      {"kalman_simulate.json", {"kalman-simulate", "--input", trend, "--t-max", "5", "--seed", "7"}, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = c.args;
    argv.insert(argv.begin(), "timeseries");
    const auto r = run_tarvelin(argv);
    ASSERT_EQ(r.exit_code, 0) << c.golden << ": " << r.err;
    if (c.warning.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_TRUE(r.err.ends_with(c.warning)) << r.err;
    }
    EXPECT_EQ(r.out, slurp((kTimeseriesCommandsGolden / c.golden).string())) << c.golden;
  }
}

TEST_F(TimeseriesCommands, DocumentShapes) {
  const std::string ll = write("ll.json", kLocalLevel);
  // Without --alpha the forecast has four keys; the file has no final newline.
  const std::string out = path("fc.json");
  ASSERT_EQ(run_tarvelin({"timeseries", "kalman-forecast", "--input", ll, "--output", out}).exit_code, 0);
  const std::string text = slurp(out);
  EXPECT_EQ(text.back(), '}');
  const auto fc = nlohmann::json::parse(text);
  EXPECT_EQ(fc.size(), 4u);
  EXPECT_EQ(fc["obs_means"].size(), 1u);

  // A log-likelihood that overflows is written as null, the rest as numbers.
  const std::string huge = write("huge.json", R"({"local_level": {"q": 1, "r": 1}, "ys": [[1e200]]})");
  auto inf_ll = nlohmann::json::parse(run_tarvelin({"timeseries", "kalman-filter", "--input", huge}).out);
  EXPECT_TRUE(inf_ll["log_likelihood"].is_null());
  EXPECT_TRUE(inf_ll["filtered_means"][0][0].is_number());

  // kalman-fit: the smoothing log-likelihood is the last EM trace entry;
  // without smoothing and forecast both are null.
  auto fit = nlohmann::json::parse(run_tarvelin({"timeseries", "kalman-fit", "--input", ll}).out);
  EXPECT_EQ(fit["smooth"]["log_likelihood"], fit["em"]["loglik_trace"].back());
  EXPECT_TRUE(fit["forecast"].is_null());
  auto bare = nlohmann::json::parse(run_tarvelin({"timeseries", "kalman-fit", "--input", ll, "--no-smooth"}).out);
  EXPECT_TRUE(bare["smooth"].is_null() && bare["forecast"].is_null());
  EXPECT_EQ(bare["model"]["m0"], nlohmann::json::parse("[0.0]"));
  // The forecast runs from the fitted model's filter whether or not the
  // smoother ran.
  auto ahead =
      nlohmann::json::parse(run_tarvelin({"timeseries", "kalman-fit", "--input", ll, "--forecast-steps", "3"}).out);
  auto bare_ahead = nlohmann::json::parse(
      run_tarvelin({"timeseries", "kalman-fit", "--input", ll, "--no-smooth", "--forecast-steps", "3"}).out);
  ASSERT_EQ(ahead["forecast"]["obs_means"].size(), 3u);
  EXPECT_EQ(ahead["forecast"], bare_ahead["forecast"]);
  EXPECT_TRUE(bare_ahead["smooth"].is_null());

  // kalman-viz on the default level, labels of the forms.
  auto viz = nlohmann::json::parse(run_tarvelin({"timeseries", "kalman-viz", "--input", ll}).out);
  EXPECT_EQ(viz["alpha"].get<double>(), 0.050000000000000044);
  EXPECT_NEAR(viz["z"].get<double>(), 1.959963984540054, 1e-12);
  EXPECT_EQ(viz["state_labels"], nlohmann::json::parse(R"(["level"])"));
  EXPECT_TRUE(viz["ys"][1][0].is_null());
  EXPECT_EQ(viz["t_obs"], nlohmann::json::parse("[0, 1, 2, 3, 4]"));
  const std::string seasonal =
      write("s.json",
            R"({"local_linear_trend_weekly": {"q_level": 1, "q_slope": 1, "q_weekly": 1, "r": 1}, "ys": [[1], [2]]})");
  auto sviz =
      nlohmann::json::parse(run_tarvelin({"timeseries", "kalman-viz", "--input", seasonal, "--max-iter", "1"}).out);
  EXPECT_EQ(
      sviz["state_labels"],
      nlohmann::json::parse(R"(["level", "slope", "weekly1", "weekly2", "weekly3", "weekly4", "weekly5", "weekly6"])"));
}

TEST_F(TimeseriesCommands, VolatilityDocuments) {
  // 300 returns of the committed GARCH reference series.
  std::ifstream in(std::string(TARVELIN_SOURCE_DIR) + "/tools/reference/timeseries/volatility_reference.json");
  const auto ref = nlohmann::json::parse(in);
  std::vector<double> y = ref["garch"]["returns"].get<std::vector<double>>();
  y.resize(300);
  const std::string input = write("r.json", nlohmann::json{{"returns", y}}.dump());
  const std::string bundle = path("bundle");
  auto g = run_tarvelin({"timeseries", "garch11-fit", "--input", input, "--bundle", bundle, "--tol", "nan"});
  ASSERT_EQ(g.exit_code, 0) << g.err;
  const auto doc = nlohmann::json::parse(g.out);
  std::vector<std::string> keys;
  for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"conditional_sigma", "conditional_variance", "log_likelihood",
                                            "optimization", "params"}));
  EXPECT_EQ(doc["conditional_sigma"].size(), 300u);
  EXPECT_EQ(doc["conditional_sigma"][9].get<double>(), std::sqrt(doc["conditional_variance"][9].get<double>()));
  // The document's log-likelihood is the likelihood at its parameters.
  const auto& p = doc["params"];
  const std::vector<double> params{p["mu"], p["omega"], p["alpha"], p["beta"]};
  EXPECT_EQ(doc["log_likelihood"].get<double>(),
            qx::timeseries::garch11_log_likelihood(y, params, 0.999, 1e-18)->first);
  const auto meta = nlohmann::json::parse(slurp(bundle + "/meta.json"));
  EXPECT_EQ(meta["command"], "timeseries_garch11_fit");
  EXPECT_EQ(meta["args"], nlohmann::json::parse(R"({"alpha_beta_max": 0.999, "max_iter": 1000, "tol": null})"));
  EXPECT_EQ(nlohmann::json::parse(slurp(bundle + "/outputs/result.json")), doc);

  auto s = run_tarvelin({"timeseries", "sv-logchi2-fit", "--input", input, "--log-eps", "0"});
  ASSERT_EQ(s.exit_code, 0) << s.err;
  const auto sv = nlohmann::json::parse(s.out);
  keys.clear();
  for (auto it = sv.begin(); it != sv.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"log_likelihood", "optimization", "params", "smoothed_h", "smoothed_sigma"}));
  EXPECT_EQ(sv["smoothed_sigma"].size(), 300u);
  EXPECT_EQ(sv["optimization"].size(), 6u);
}

// ---------------------------------------------------------------- failures

// A persistence limit at or below 0.95 used to leave the fixed start
// (alpha 0.05, beta 0.9) outside the region, on the flat 1e30 wall, so every
// such fit failed. On 1,500 returns with persistence near 0.6 (scipy's
// estimate in tools/reference/timeseries/garch_limit_reference.json) every
// limit above the estimate must find it.
TEST_F(TimeseriesCommands, GarchFitUnderATightPersistenceLimit) {
  std::ifstream in(std::string(TARVELIN_SOURCE_DIR) + "/tools/reference/timeseries/garch_limit_reference.json");
  const auto ref = nlohmann::json::parse(in);
  const std::string input = write("r.json", nlohmann::json{{"returns", ref["returns"]}}.dump());
  const std::vector<double> expected = ref["fit"]["params"].get<std::vector<double>>();
  const double expected_ll = ref["fit"]["log_likelihood"];
  for (const char* limit : {"0.95", "0.9", "0.7", "0.6"}) {
    auto g = run_tarvelin({"timeseries", "garch11-fit", "--input", input, "--alpha-beta-max", limit});
    ASSERT_EQ(g.exit_code, 0) << limit << ": " << g.err;
    const auto doc = nlohmann::json::parse(g.out);
    const auto& p = doc["params"];
    const std::vector<double> got{p["mu"], p["omega"], p["alpha"], p["beta"]};
    for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(got[k], expected[k], 2e-4) << limit << " parameter " << k;
    EXPECT_NEAR(doc["log_likelihood"].get<double>(), expected_ll, 1e-6) << limit;
    EXPECT_TRUE(doc["optimization"]["converged"].get<bool>()) << limit;
  }
}

// The free fit of this series (alpha 0.1, beta 0.88 simulated) has
// alpha + beta near 0.98; under --alpha-beta-max 0.9 the maximum lies on the
// limit, where the minimiser used to stall against the wall short of it
// (converged: false, nothing on stderr). scipy's constrained maximum
// (tools/reference/timeseries/garch_boundary_reference.json) is reached, and
// the free fit is unchanged.
TEST_F(TimeseriesCommands, GarchFitReachesAMaximumOnThePersistenceLimit) {
  std::ifstream in(std::string(TARVELIN_SOURCE_DIR) + "/tools/reference/timeseries/garch_boundary_reference.json");
  const auto ref = nlohmann::json::parse(in);
  const std::string input = write("r.json", nlohmann::json{{"returns", ref["returns"]}}.dump());
  const struct {
    const char* what;
    std::vector<std::string> extra;
    const nlohmann::json& want;
  } cases[] = {{"limited", {"--alpha-beta-max", "0.9"}, ref["limited"]}, {"free", {}, ref["free"]}};
  for (const auto& c : cases) {
    std::vector<std::string> argv = {"timeseries", "garch11-fit", "--input", input};
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    const auto g = run_tarvelin(argv);
    ASSERT_EQ(g.exit_code, 0) << c.what << ": " << g.err;
    EXPECT_EQ(g.err, "") << c.what;
    const auto doc = nlohmann::json::parse(g.out);
    const auto& p = doc["params"];
    const std::vector<double> got{p["mu"], p["omega"], p["alpha"], p["beta"]};
    const std::vector<double> expected = c.want["params"].get<std::vector<double>>();
    for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(got[k], expected[k], 5e-4) << c.what << " parameter " << k;
    EXPECT_NEAR(doc["log_likelihood"].get<double>(), c.want["log_likelihood"].get<double>(), 1e-6) << c.what;
    EXPECT_TRUE(doc["optimization"]["converged"].get<bool>()) << c.what;
    if (c.extra.empty()) {
      EXPECT_GT(got[2] + got[3], 0.97);
    } else {
      EXPECT_LT(got[2] + got[3], 0.9);
      EXPECT_NEAR(got[2] + got[3], 0.9, 1e-9);
    }
  }
}

// One series of 800 returns written in units s = 1e-6 ... 1e6. The search
// ran in the unit of the returns, so that at s = 1e-6 (omega near 6e-14,
// below the bound 1e-12) and at s = 1e6 (a gradient tolerance of 1e-6
// against a log-likelihood of 12,000 in a unit where omega is 6e10) the fit
// said converged short of the maximum: 9989.37 for 10015.48 and -12089.69
// for -12089.34. Now every unit gives scipy's maximum of that unit
// (tools/reference/timeseries/garch_scale_reference.json): the
// log-likelihood of s = 1 minus n ln s, mu and sqrt(omega) times s.
TEST_F(TimeseriesCommands, GarchFitDoesNotDependOnTheUnit) {
  std::ifstream in(std::string(TARVELIN_SOURCE_DIR) + "/tools/reference/timeseries/garch_scale_reference.json");
  const auto ref = nlohmann::json::parse(in);
  const std::vector<double> y = ref["returns"].get<std::vector<double>>();
  for (const auto& fit : ref["fits"]) {
    const double s = fit["scale"];
    std::vector<double> scaled;
    for (double v : y) scaled.push_back(s * v);
    const std::string input = write("r.json", nlohmann::json{{"returns", scaled}}.dump());
    const auto g = run_tarvelin({"timeseries", "garch11-fit", "--input", input});
    const std::string at = "scale " + fit["scale"].dump();
    ASSERT_EQ(g.exit_code, 0) << at << ": " << g.err;
    EXPECT_EQ(g.err, "") << at;
    const auto doc = nlohmann::json::parse(g.out);
    const auto& p = doc["params"];
    const std::vector<double> want = fit["params"].get<std::vector<double>>();
    EXPECT_NEAR(doc["log_likelihood"].get<double>(), fit["log_likelihood"].get<double>(), 1e-6) << at;
    EXPECT_NEAR(doc["optimization"]["fval"].get<double>(), -doc["log_likelihood"].get<double>(), 1e-6) << at;
    EXPECT_NEAR(p["mu"].get<double>() / s, want[0] / s, 1e-4) << at;
    EXPECT_NEAR(p["omega"].get<double>() / (s * s), want[1] / (s * s), 1e-4) << at;
    EXPECT_NEAR(p["alpha"].get<double>(), want[2], 1e-4) << at;
    EXPECT_NEAR(p["beta"].get<double>(), want[3], 1e-4) << at;
    EXPECT_TRUE(doc["optimization"]["converged"].get<bool>()) << at;
  }
}

// Returns without volatility clustering put alpha on its bound 0, where
// every conditional variance is omega / (1 - beta) and beta is not
// determined (scipy's Nelder-Mead reaches the same maximum with beta 0.885,
// this fit with another); the fit says so. The maximum is that of a constant
// variance: mean and variance of the returns.
TEST_F(TimeseriesCommands, GarchFitSaysWhenBetaIsNotDetermined) {
  const std::vector<double> y = {1, -2, 1.5, 0.3, -1, 2, 0.1, -0.5};
  const std::string input = write("flat_vol.json", nlohmann::json{{"returns", y}}.dump());
  const auto g = run_tarvelin({"timeseries", "garch11-fit", "--input", input});
  ASSERT_EQ(g.exit_code, 0) << g.err;
  const auto p = nlohmann::json::parse(g.out)["params"];
  double mean = 0.0, variance = 0.0;
  for (double v : y) mean += v / 8.0;
  for (double v : y) variance += (v - mean) * (v - mean) / 8.0;
  EXPECT_EQ(p["alpha"].get<double>(), 0.0);
  EXPECT_NEAR(p["mu"].get<double>(), mean, 1e-4 * std::sqrt(variance));  // the fit's gradient tolerance
  const double ratio = p["omega"].get<double>() / (1.0 - p["beta"].get<double>());
  EXPECT_NEAR(ratio, variance, 1e-4 * variance);
  EXPECT_NEAR(nlohmann::json::parse(g.out)["log_likelihood"].get<double>(),
              -4.0 * (std::log(2.0 * M_PI * variance) + 1.0), 1e-8);
  EXPECT_NE(g.err.find("alpha ends on its lower bound 0: every conditional variance is omega / (1 - beta) = "),
            std::string::npos)
      << g.err;
  EXPECT_NE(g.err.find("is not determined by the data, only that ratio"), std::string::npos) << g.err;
}

// log_eps is in the unit of the squared returns: returns of size 1e-6
// fitted with the default 1e-12 measure log_eps instead of the volatility,
// and the fit says so; with log_eps scaled as the squares it is the fit of
// the unscaled returns, without a warning.
TEST_F(TimeseriesCommands, SvFitSaysWhenLogEpsSwampsTheReturns) {
  std::ifstream in(std::string(TARVELIN_SOURCE_DIR) + "/tools/reference/timeseries/volatility_reference.json");
  std::vector<double> y = nlohmann::json::parse(in)["sv"]["returns"].get<std::vector<double>>();
  y.resize(400);
  std::vector<double> small;
  for (double v : y) small.push_back(1e-6 * v);
  const std::string unit = write("unit.json", nlohmann::json{{"returns", y}}.dump());
  const std::string tiny = write("tiny.json", nlohmann::json{{"returns", small}}.dump());
  const auto base = run_tarvelin({"timeseries", "sv-logchi2-fit", "--input", unit});
  ASSERT_EQ(base.exit_code, 0) << base.err;
  EXPECT_EQ(base.err, "");
  const auto swamped = run_tarvelin({"timeseries", "sv-logchi2-fit", "--input", tiny});
  ASSERT_EQ(swamped.exit_code, 0) << swamped.err;
  EXPECT_NE(swamped.err.find("log_eps 1e-12 is not small beside the squared returns (their median is "),
            std::string::npos)
      << swamped.err;
  const auto scaled = run_tarvelin({"timeseries", "sv-logchi2-fit", "--input", tiny, "--log-eps", "1e-24"});
  ASSERT_EQ(scaled.exit_code, 0) << scaled.err;
  EXPECT_EQ(scaled.err, "");
  const auto p = nlohmann::json::parse(base.out)["params"];
  const auto q = nlohmann::json::parse(scaled.out)["params"];
  EXPECT_NEAR(q["phi"].get<double>(), p["phi"].get<double>(), 1e-4);
  EXPECT_NEAR(q["sigma"].get<double>(), p["sigma"].get<double>(), 1e-4);
  EXPECT_NEAR(q["mu"].get<double>(), p["mu"].get<double>() + 2.0 * std::log(1e-6), 1e-4);
  // Returns whose log squares do not move leave sigma on its floor: phi is
  // then named as undetermined.
  const std::string even = write("even.json", R"({"returns": [1e-8, -2e-8, 1.5e-8, 3e-9, -1e-8, 2e-8, 1e-9, -5e-9]})");
  const auto flat = run_tarvelin({"timeseries", "sv-logchi2-fit", "--input", even});
  ASSERT_EQ(flat.exit_code, 0) << flat.err;
  EXPECT_NE(flat.err.find("sigma ends on its lower bound 1e-06: the fitted log-variance does not vary over the "
                          "series, so phi ("),
            std::string::npos)
      << flat.err;
}

// The state-space form of an ARMA(1,1) observes its state without noise,
// R = 0, which was refused ("R must have strictly positive diagonal"). Now
// the filter gives statsmodels' log-likelihood, that of its exact ARMA
// likelihood (tools/reference/timeseries/kalman_arma_reference.json); the
// smoother, whose predicted covariances become singular, statsmodels'
// smoothed states; R = 1e-9 stays as it was; and the arma11 form takes
// r = 0.
TEST_F(TimeseriesCommands, KalmanWithoutObservationNoise) {
  std::ifstream in(std::string(TARVELIN_SOURCE_DIR) + "/tools/reference/timeseries/kalman_arma_reference.json");
  const auto ref = nlohmann::json::parse(in);
  const std::string exact = write("r0.json", nlohmann::json{{"model", ref["model"]}, {"ys", ref["ys"]}}.dump());
  // In units s the covariances are s^2 times, the log-likelihood less n ln s.
  for (const double scale : {1.0, 1e3, 1e6}) {
    nlohmann::json model = ref["model"];
    nlohmann::json ys = ref["ys"];
    for (const char* key : {"q", "p0"}) {
      for (auto& row : model[key]) {
        for (auto& v : row) v = v.get<double>() * scale * scale;
      }
    }
    for (auto& row : ys) row[0] = row[0].get<double>() * scale;
    const std::string scaled = write("r0s.json", nlohmann::json{{"model", model}, {"ys", ys}}.dump());
    auto filter = run_tarvelin({"timeseries", "kalman-filter", "--input", scaled});
    ASSERT_EQ(filter.exit_code, 0) << scale << ": " << filter.err;
    const double ll = nlohmann::json::parse(filter.out)["log_likelihood"].get<double>() +
                      static_cast<double>(ys.size()) * std::log(scale);
    EXPECT_NEAR(ll, ref["log_likelihood"].get<double>(), 1e-8) << scale;
    EXPECT_NEAR(ll, ref["sarimax_log_likelihood"].get<double>(), 1e-8) << scale;
  }

  auto smooth = run_tarvelin({"timeseries", "kalman-smooth", "--input", exact});
  ASSERT_EQ(smooth.exit_code, 0) << smooth.err;
  const auto sdoc = nlohmann::json::parse(smooth.out);
  const auto& want = ref["smoothed_means"];
  ASSERT_EQ(sdoc["smoothed_means"].size(), want.size());
  for (std::size_t t = 0; t < want.size(); ++t) {
    for (std::size_t k = 0; k < 2; ++k) {
      // The noise component is pinned by later observations through
      // near-singular covariances: a few 1e-8 at the first steps.
      EXPECT_NEAR(sdoc["smoothed_means"][t][k].get<double>(), want[t][k].get<double>(), 5e-8) << t << " " << k;
    }
    EXPECT_NEAR(sdoc["smoothed_covs"][t][0][0].get<double>(), ref["smoothed_variances_x"][t].get<double>(), 1e-9) << t;
  }

  nlohmann::json tiny = ref["model"];
  tiny["r"] = {{1e-9}};
  const std::string noisy = write("r9.json", nlohmann::json{{"model", tiny}, {"ys", ref["ys"]}}.dump());
  auto f9 = run_tarvelin({"timeseries", "kalman-filter", "--input", noisy});
  ASSERT_EQ(f9.exit_code, 0) << f9.err;
  EXPECT_NEAR(nlohmann::json::parse(f9.out)["log_likelihood"].get<double>(), ref["log_likelihood_r_1e-9"].get<double>(),
              1e-8);

  const std::string form = write("arma.json", R"({"arma11": {"phi": 0.6, "theta": 0.35, "sigma2": 1.3, "r": 0},
                                                 "ys": [[0.5], [-0.2], [1.1]]})");
  auto a = run_tarvelin({"timeseries", "kalman-smooth", "--input", form});
  ASSERT_EQ(a.exit_code, 0) << a.err;
  EXPECT_NEAR(nlohmann::json::parse(a.out)["smoothed_means"][1][0].get<double>(), -0.2, 1e-15);
}

// A seasonal state of period 1000 has a million covariance entries a step
// and costs about a thousand million operations a step of each pass: 149
// bytes (12 observations) made kalman-filter run for minutes and write
// gigabytes, and an EM fit of 3 observations ran a filter of 9 s at each of
// its iterations. Every command over the model is held, before any work, to
// the value cap on the results it keeps and to the operations budget, and the
// refusal names the count to lower, its cap, the cost of one unit and the
// budget.
TEST_F(TimeseriesCommands, SeasonalRunsBeyondTheBudgetsAreRefused) {
  const std::string head = R"({"local_level_seasonal": {"period": 1000, "q_level": 1, "q_season": 1, "r": 1}, )";
  const std::string text = head + R"("ys": [[1], [2], [3], [4], [5], [6], [7], [8], [9], [10], [11], [1]]})";
  ASSERT_EQ(text.size(), 149u);
  const std::string twelve = write("twelve.json", text);
  const std::string three = write("three.json", head + R"("ys": [[1], [2], [3]]})");
  const std::string two = write("two.json", head + R"("ys": [[1], [2]]})");
  const std::string values =
      "Validation error: ys must have at most 3 steps for this model (2002000 values per step, 8000000 values at "
      "most), got 12";
  auto operations = [](const std::string& count, const std::string& per, const std::string& got) {
    return "Validation error: " + count + " for this model (" + per + ", 10000000000 operations at most), got " + got;
  };
  const std::vector<Refusal> cases = {
      // The filter results every command keeps: 2 (n + n^2) values a step.
      {{"kalman-filter", "--input", twelve}, values},
      {{"kalman-smooth", "--input", twelve}, values},
      {{"kalman-em", "--input", twelve}, values},
      {{"kalman-fit", "--input", twelve}, values},
      {{"kalman-fit", "--input", twelve, "--no-smooth"}, values},
      {{"kalman-viz", "--input", twelve}, values},
      {{"kalman-forecast", "--input", twelve}, values},
      // (n + m)^3 = 1003003001 operations a step of a pass; an EM iteration is
      // three passes and the run ends with a filter. Fewer iterations would
      // fit two observations, so --max-iter is named ...
      {{"kalman-em", "--input", two},
       operations("--max-iter must be <= 1", "6018018006 operations per iteration", "50")},
      {{"kalman-fit", "--input", two, "--no-smooth"},
       operations("--max-iter must be <= 1", "6018018006 operations per iteration", "50")},
      // ... unless even one iteration would not: then the series.
      {{"kalman-em", "--input", three, "--max-iter", "1"},
       operations("ys must have at most 2 steps", "4012012004 operations per step", "3")},
      {{"kalman-fit", "--input", two},
       operations("ys must have at most 1 steps", "6018018006 operations per step", "2")},
      {{"kalman-viz", "--input", two},
       operations("ys must have at most 1 steps", "6018018006 operations per step", "2")},
      // A forecast step costs one step of a pass, after the filter.
      {{"kalman-forecast", "--input", three, "--steps", "7"},
       operations("--steps must be <= 6", "1003003001 operations per step", "7")},
      {{"kalman-simulate", "--input", three, "--t-max", "7993"},
       "Validation error: --t-max must be <= 7992 for this model (1001 values per step, 8000000 values at most), got "
       "7993"},
  };
  expect_refused(cases);
}

// The iterations of a small model are capped by the same budget: a step of
// a pass counts at least 64 operations, so five observations allow
// (10^10 - 5 * 64) / (3 * 5 * 64) = 10416666 iterations. At the cap the fit
// runs (and converges long before it); one more is refused.
TEST_F(TimeseriesCommands, EmIterationsAreCappedByTheOperationsBudget) {
  const std::string ll = write("ll.json", kLocalLevel);
  const auto at_cap = run_tarvelin({"timeseries", "kalman-em", "--input", ll, "--max-iter", "10416666"});
  EXPECT_EQ(at_cap.exit_code, 0) << at_cap.err;
  for (const char* over : {"10416667", "18446744073709551615"}) {
    const auto r = run_tarvelin({"timeseries", "kalman-em", "--input", ll, "--max-iter", over});
    EXPECT_EQ(r.exit_code, 1) << over;
    EXPECT_EQ(r.err, std::string("Error: Validation error: --max-iter must be <= 10416666 for this model (960 "
                                 "operations per iteration, 10000000000 operations at most), got ") +
                         over + "\n");
  }
}

// A result that says converged: false is still written (exit 0), now with a
// warning on stderr naming the command.
TEST_F(TimeseriesCommands, UnconvergedResultsWarn) {
  std::ifstream in(std::string(TARVELIN_SOURCE_DIR) + "/tools/reference/timeseries/volatility_reference.json");
  const auto ref = nlohmann::json::parse(in);
  std::vector<double> y = ref["garch"]["returns"].get<std::vector<double>>();
  y.resize(300);
  const std::string returns = write("r.json", nlohmann::json{{"returns", y}}.dump());
  const std::string ll = write("ll.json", kLocalLevel);
  const struct {
    std::vector<std::string> args;
    std::string pointer;  // where the document says converged
  } cases[] = {
      {{"garch11-fit", "--input", returns, "--max-iter", "1"}, "/optimization/converged"},
      {{"sv-logchi2-fit", "--input", returns, "--max-iter", "1"}, "/optimization/converged"},
      {{"kalman-em", "--input", ll, "--max-iter", "1", "--tol", "1e-300"}, "/converged"},
      {{"kalman-fit", "--input", ll, "--max-iter", "1", "--tol", "1e-300"}, "/em/converged"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = c.args;
    argv.insert(argv.begin(), "timeseries");
    const auto r = run_tarvelin(argv);
    ASSERT_EQ(r.exit_code, 0) << c.args[0] << ": " << r.err;
    const auto doc = nlohmann::json::parse(r.out);
    EXPECT_FALSE(doc.at(nlohmann::json::json_pointer(c.pointer)).get<bool>()) << c.args[0];
    EXPECT_NE(r.err.find(c.args[0] + ": the fit did not converge"), std::string::npos) << c.args[0] << ": " << r.err;
    EXPECT_NE(r.err.find("the result says converged: false"), std::string::npos) << r.err;
  }
}

TEST_F(TimeseriesCommands, FailuresWriteNothing) {
  const std::string ll = write("ll.json", kLocalLevel);
  const std::string one = write("one.json", R"({"local_level": {"q": 1, "r": 1}, "ys": [[1.0]]})");
  const std::string empty = write("empty.json", R"({"local_level": {"q": 1, "r": 1}, "ys": []})");
  const std::string two = write("two.json", kTwoObs);
  const std::string returns = write("r.json", R"({"returns": [0.01, -0.02, 0.005, 0.0, 0.012]})");
  // Four parameters from one or two returns, or from returns without
  // variance, were written as a converged fit.
  const std::string two_returns = write("r2.json", R"({"returns": [0.01, -0.02]})");
  const std::string flat = write("flat.json", R"({"returns": [0.01, 0.01, 0.01, 0.01, 0.01, 0.01]})");
  const std::string zeros = write("zeros.json", R"({"returns": [0, 0, 0, 0, 0, 0, 0, 0]})");
  const std::string same_size = write("same.json", R"({"returns": [0.02, -0.02, 0.02, 0.02, -0.02]})");
  const std::vector<Refusal> cases = {
      {{"kalman-em", "--input", ll, "--max-iter", "0"}, "kalman_em failed: Validation error: max_iter must be > 0"},
      {{"kalman-em", "--input", one}, "kalman_em failed: Validation error: need at least 2 observations"},
      {{"kalman-em", "--input", two, "--estimate-f"},
       "kalman_em failed: Validation error: estimate_f/estimate_h currently require n_state=1 and n_obs=1"},
      {{"kalman-em", "--input", ll, "--estimate-h"},
       "kalman_em failed: Validation error: estimate_h requires estimate_q=false (fix Q to break scale degeneracy)"},
      {{"kalman-filter", "--input", empty}, "kalman_filter failed: Validation error: ys must be non-empty"},
      {{"kalman-smooth", "--input", empty}, "kalman_filter failed: Validation error: ys must be non-empty"},
      {{"kalman-filter", "--input", write("long.json", R"({"local_level": {"q": 1, "r": 1}, "ys": [[1], [1, 2]]})")},
       "kalman_filter failed: Validation error: y[1] has wrong length: expected 1, got 2"},
      {{"kalman-fit", "--input", ll, "--max-iter", "0"}, "kalman_em failed: Validation error: max_iter must be > 0"},
      {{"kalman-viz", "--input", ll, "--max-iter", "0"}, "kalman_em failed: Validation error: max_iter must be > 0"},
      {{"kalman-forecast", "--input", ll, "--steps", "0"},
       "kalman_forecast failed: Validation error: steps must be > 0"},
      // Step counts are capped by the values they would produce, before any work.
      {{"kalman-forecast", "--input", ll, "--steps", "18446744073709551615"},
       "Validation error: --steps must be <= 1333333 for this model (6 values per step, 8000000 values at most), "
       "got 18446744073709551615"},
      {{"kalman-fit", "--input", ll, "--forecast-steps", "4611686018427387904"},
       "Validation error: --forecast-steps must be <= 1333333 for this model (6 values per step, 8000000 values at "
       "most), got 4611686018427387904"},
      {{"kalman-forecast", "--input", ll, "--alpha", "1"},
       "kalman_forecast_intervals failed: Validation error: alpha must be in (0, 1)"},
      {{"kalman-simulate", "--input", ll, "--t-max", "0"},
       "kalman_simulate failed: Validation error: t_max must be > 0"},
      {{"kalman-simulate", "--input", ll, "--t-max", "18446744073709551615"},
       "Validation error: --t-max must be <= 4000000 for this model (2 values per step, 8000000 values at most), "
       "got 18446744073709551615"},
      {{"kalman-viz", "--input", empty, "--level", "2"}, "ys must be non-empty"},
      {{"kalman-viz", "--input", ll, "--level", "1"}, "level must be finite and in (0, 1)"},
      {{"kalman-viz", "--input", ll, "--level", "nan"}, "level must be finite and in (0, 1)"},
      {{"kalman-viz", "--input", ll, "--level", "1e-17"}, "failed to compute z-score for level=0.00000000000000001"},
      {{"kalman-filter", "--input", path("missing.json")},
       "cannot read " + path("missing.json") + ": No such file or directory (os error 2)"},
      {{"garch11-fit", "--input", returns, "--alpha-beta-max", "1"},
       "garch11_fit failed: Validation error: alpha_beta_max must be finite and in (0,1)"},
      {{"sv-logchi2-fit", "--input", returns, "--log-eps=-1"},
       "sv_logchi2_fit failed: Validation error: log_eps must be finite and >=0"},
      {{"garch11-fit", "--input", write("e.json", R"({"returns": []})")}, "returns must be non-empty"},
      {{"garch11-fit", "--input", write("one_return.json", R"({"returns": [0.01]})")},
       "garch11_fit failed: Validation error: y has 1 return: a GARCH(1,1) fit of 4 parameters needs more returns "
       "than parameters"},
      {{"garch11-fit", "--input", two_returns},
       "garch11_fit failed: Validation error: y has 2 returns: a GARCH(1,1) fit of 4 parameters needs more returns "
       "than parameters"},
      {{"garch11-fit", "--input", flat},
       "garch11_fit failed: Validation error: y is constant (every return is 0.01): returns without variance give a "
       "GARCH(1,1) likelihood without a maximum"},
      // Returns of size 1e-10 vary less than the default variance floor 1e-18.
      {{"garch11-fit", "--input", write("tiny.json", R"({"returns": [1e-10, -2e-10, 1.5e-10, 3e-11, -1e-10, 2e-10]})")},
       "garch11_fit failed: Validation error: y varies less than the variance floor (variance 1.97e-20, min_var "
       "1e-18): every conditional variance would sit on the floor and the likelihood would not depend on omega, "
       "alpha and beta"},
      {{"sv-logchi2-fit", "--input", two_returns},
       "sv_logchi2_fit failed: Validation error: y has 2 returns: a stochastic-volatility fit of 3 parameters needs "
       "more returns than parameters"},
      {{"sv-logchi2-fit", "--input", zeros},
       "sv_logchi2_fit failed: Validation error: y is all zero: the log squared returns are constant and carry "
       "nothing about the volatility"},
      {{"sv-logchi2-fit", "--input", same_size},
       "sv_logchi2_fit failed: Validation error: every return of y has the size 0.02: the log squared returns are "
       "constant and carry nothing about the volatility"},
  };
  expect_refused(cases);
}

TEST_F(TimeseriesCommands, BundleRecordsTheArguments) {
  const std::string ll = write("ll.json", kLocalLevel);
  const struct {
    std::vector<std::string> args;
    const char* id;
    const char* recorded;
  } cases[] = {
      {{"kalman-filter"}, "timeseries_kalman_filter", "{}"},
      {{"kalman-em", "--min-diag", "1e-9"}, "timeseries_kalman_em", R"({"max_iter": 50, "tol": 1e-6})"},
      {{"kalman-fit", "--no-smooth"},
       "timeseries_kalman_fit",
       R"({"forecast_steps": 0, "max_iter": 50, "no_smooth": true, "tol": 1e-6})"},
      {{"kalman-viz", "--forecast-steps", "2"},
       "timeseries_kalman_viz",
       R"({"forecast_steps": 2, "level": 0.95, "max_iter": 50, "tol": 1e-6})"},
      {{"kalman-forecast"}, "timeseries_kalman_forecast", R"({"alpha": null, "steps": 1})"},
      {{"kalman-simulate", "--t-max", "3"}, "timeseries_kalman_simulate", R"({"seed": 42, "t_max": 3})"},
  };
  int k = 0;
  for (const auto& c : cases) {
    const std::string bundle = path("b" + std::to_string(k++));
    std::vector<std::string> argv = c.args;
    argv.insert(argv.begin(), "timeseries");
    for (const char* w : {"--input", ll.c_str(), "--bundle", bundle.c_str()}) argv.push_back(w);
    const auto r = run_tarvelin(argv);
    ASSERT_EQ(r.exit_code, 0) << c.id << ": " << r.err;
    const auto meta = nlohmann::json::parse(slurp(bundle + "/meta.json"));
    EXPECT_EQ(meta["command"], c.id);
    EXPECT_EQ(meta["args"], nlohmann::json::parse(c.recorded)) << c.id;
    EXPECT_EQ(nlohmann::json::parse(slurp(bundle + "/outputs/result.json")), nlohmann::json::parse(r.out)) << c.id;
    EXPECT_EQ(slurp(bundle + "/inputs/input.json"), kLocalLevel);
  }
}

}  // namespace
