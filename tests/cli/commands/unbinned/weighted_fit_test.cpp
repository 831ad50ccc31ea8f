// Unbinned fits over weighted events through the program, against
// tools/reference/weighted_unbinned/weighted_fit_reference.py (its JSON
// beside it): a Gaussian peak over an exponential background whose events
// carry efficiency-like weights (uniform on [0.2, 1.8]), a quarter each, or
// 1 each. The inverse Hessian of a weighted likelihood is right only for
// unit weights; the reference's sandwich H^-1 C H^-1 agrees with a Poisson
// bootstrap of the events. The events and weights are drawn here as the
// script draws them (peak_events.hpp), bit for bit.
//
// Tolerances: best fit within 2e-3 of each uncertainty; uncertainties and
// covariance within 2e-3 relative (the Hessians' steps differ), in the
// units 1e-6, 1 and 1e6 of the observable; the bootstrap, of 1000 replicas,
// within 8% (its own spread is about 2.2%), which the inverse Hessian of the
// efficiency weights (9.5% narrow) misses.
#include <algorithm>
#include <cmath>

#include "peak_events.hpp"

namespace qx::cli::testing {
namespace {

const nlohmann::json& weighted_golden() {
  static const nlohmann::json doc = load_json(std::filesystem::path(TARVELIN_SOURCE_DIR) /
                                              "tools/reference/weighted_unbinned/weighted_fit_reference.json");
  return doc;
}

const nlohmann::json& golden_case(const std::string& name) { return weighted_golden()["cases"][name]; }

// Parameter i (mu, m0, sigma, lam, n_b) in the unit s of the observable is
// parameter i at unit 1 times s to this power.
constexpr int kUnitPower[] = {0, 1, 1, -1, 0};

// The events of a case and their weights, drawn as the script draws them.
std::pair<std::vector<double>, std::vector<double>> case_events(const nlohmann::json& c) {
  const auto& gen = weighted_golden()["generator"];
  SplitMix64 rng(c["seed"].get<std::uint64_t>());
  std::vector<double> x;
  draw_peak(rng, c["n_signal"].get<std::size_t>(), x, gen["peak"].get<double>(), gen["width"].get<double>());
  draw_background(rng, c["n_background"].get<std::size_t>(), x, gen["slope"].get<double>());
  std::vector<double> w(x.size(), 1.0);
  const std::string kind = c["weights"];
  for (double& v : w) v = kind == "uniform" ? 0.2 + 1.6 * rng.uniform() : kind == "quarter" ? 0.25 : 1.0;
  return {std::move(x), std::move(w)};
}

class WeightedFit : public UnbinnedDir {
 protected:
  // The events of case `c`, in the unit `unit` of the observable.
  void write_weighted(const std::string& name, const nlohmann::json& c, double unit = 1.0) {
    auto [x, w] = case_events(c);
    for (double& v : x) v *= unit;
    auto store = unbinned::EventStore::create({unbinned::ObservableSpec::make("x", 100.0 * unit, 160.0 * unit)},
                                              {{"x", std::move(x)}}, std::move(w));
    ASSERT_TRUE(store);
    ASSERT_TRUE(unbinned::write_events_parquet(*store, path(name)));
  }

  // The reference's parameters of case `c` (its start, held values and
  // constraints) in the unit `unit` of the observable (kUnitPower), `extra`
  // appended; the peak's yield is base * mu, with `modifiers` on it.
  static nlohmann::json spec_of(const nlohmann::json& c, const std::string& data, double base,
                                const nlohmann::json& extra = nlohmann::json::array(),
                                const nlohmann::json& modifiers = nlohmann::json::array(), double unit = 1.0) {
    const auto& g = weighted_golden();
    nlohmann::json params = nlohmann::json::array();
    for (std::size_t i = 0; i < 5; ++i) {
      const std::string name = g["parameter_names"][i];
      const double f = std::pow(unit, kUnitPower[i]);
      const double a = g["bounds"][i][0].get<double>() * f, b = g["bounds"][i][1].get<double>() * f;
      nlohmann::json p = {
          {"name", name}, {"init", c["init"][i].get<double>() * f}, {"bounds", {std::min(a, b), std::max(a, b)}}};
      if (c.contains("held") && c["held"].contains(name)) {
        const double v = c["held"][name].get<double>() * f;
        p["init"] = v;
        p["bounds"] = {v, v};
      }
      if (c.contains("constraints") && c["constraints"].contains(name)) {
        p["constraint"] = {{"type", "gaussian"},
                           {"mean", c["constraints"][name][0].get<double>() * f},
                           {"sigma", c["constraints"][name][1].get<double>() * f}};
      }
      params.push_back(p);
    }
    for (const auto& p : extra) params.push_back(p);
    nlohmann::json yield = {{"type", "scaled"}, {"base_yield", base}, {"scale", "mu"}};
    if (!modifiers.empty()) yield["modifiers"] = modifiers;
    return {{"schema_version", "tarvelin_unbinned_spec_v0"},
            {"model", {{"parameters", params}, {"poi", "mu"}}},
            {"channels",
             {{{"name", "sr"},
               {"data", {{"file", data}}},
               {"observables", {{{"name", "x"}, {"bounds", {100.0 * unit, 160.0 * unit}}}}},
               {"processes",
                {{{"name", "sig"},
                  {"pdf", {{"type", "gaussian"}, {"observable", "x"}, {"params", {"m0", "sigma"}}}},
                  {"yield", yield}},
                 {{"name", "bkg"},
                  {"pdf", {{"type", "exponential"}, {"observable", "x"}, {"params", {"lam"}}}},
                  {"yield", {{"type", "parameter"}, {"name", "n_b"}}}}}}}}}};
  }

  // The fit of case `name` through the program, in the unit `unit` of the
  // observable, its values brought back to unit 1.
  nlohmann::json fit_case(const std::string& name, double unit = 1.0) {
    const auto& c = golden_case(name);
    write_weighted(name + ".parquet", c, unit);
    const std::string spec = write_spec(
        name + ".json", spec_of(c, name + ".parquet", 1500.0, nlohmann::json::array(), nlohmann::json::array(), unit));
    const auto r = run_tarvelin({"unbinned-fit", "--config", spec, "--threads", "1", "-o", path(name + "_fit.json")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    nlohmann::json fit = read(name + "_fit.json");
    const std::size_t n = fit["bestfit"].size();
    for (std::size_t i = 0; i < n; ++i) {
      const double f = std::pow(unit, kUnitPower[i]);
      fit["bestfit"][i] = fit["bestfit"][i].get<double>() / f;
      fit["uncertainties"][i] = fit["uncertainties"][i].get<double>() / std::fabs(f);
      for (std::size_t j = 0; j < n && fit["covariance"].is_array(); ++j) {
        fit["covariance"][i * n + j] = fit["covariance"][i * n + j].get<double>() / (f * std::pow(unit, kUnitPower[j]));
      }
    }
    return fit;
  }
};

// The fit's moved parameters against a reference record's `free` list,
// uncertainties of the kind `kind`.
void expect_fit(const nlohmann::json& fit, const nlohmann::json& ref, const std::string& kind, double tol = 2e-3) {
  const auto names = fit["parameter_names"].get<std::vector<std::string>>();
  for (std::size_t a = 0; a < ref["free"].size(); ++a) {
    const std::string name = ref["free"][a];
    const auto i = static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
    ASSERT_LT(i, names.size()) << name;
    const double sigma = ref[kind][a];
    EXPECT_NEAR(fit["bestfit"][i].get<double>(), ref["bestfit"][i].get<double>(), 2e-3 * sigma) << name;
    EXPECT_NEAR(fit["uncertainties"][i].get<double>() / sigma, 1.0, tol) << name << " " << kind;
  }
}

TEST_F(WeightedFit, EfficiencyWeightsGiveTheSandwichWhichTheBootstrapConfirms) {
  const auto& ref = golden_case("efficiency");
  // The same in every unit of the observable.
  for (const double unit : {1e-6, 1e6}) {
    SCOPED_TRACE(unit);
    const auto scaled = fit_case("efficiency", unit);
    EXPECT_EQ(scaled["covariance_estimate"], "sandwich");
    expect_fit(scaled, ref, "sandwich_uncertainties");
  }
  const auto fit = fit_case("efficiency");
  EXPECT_EQ(fit["covariance_estimate"], "sandwich");
  expect_fit(fit, ref, "sandwich_uncertainties");
  const std::size_t n = 5;
  ASSERT_EQ(fit["covariance"].size(), n * n);
  for (std::size_t a = 0; a < n; ++a) {
    for (std::size_t b = 0; b < n; ++b) {
      const double scale =
          std::sqrt(ref["sandwich_covariance"][a][a].get<double>() * ref["sandwich_covariance"][b][b].get<double>());
      EXPECT_NEAR(fit["covariance"][a * n + b].get<double>() / scale,
                  ref["sandwich_covariance"][a][b].get<double>() / scale, 2e-3)
          << a << "," << b;
    }
  }
  // The bootstrap agrees with the sandwich; the inverse Hessian, which the
  // program gave before, is 9.5% narrow for the signal strength.
  for (std::size_t a = 0; a < n; ++a) {
    EXPECT_NEAR(fit["uncertainties"][a].get<double>() / ref["bootstrap_uncertainties"][a].get<double>(), 1.0, 0.08)
        << a;
  }
  EXPECT_GT(std::fabs(ref["inverse_hessian_uncertainties"][0].get<double>() /
                          ref["bootstrap_uncertainties"][0].get<double>() -
                      1.0),
            0.08);
}

// Every weight a quarter: the sandwich is half the inverse Hessian's width;
// every weight 1: the inverse Hessian, said so.
TEST_F(WeightedFit, ScaledAndUnitWeights) {
  const auto quarter = fit_case("quarter");
  EXPECT_EQ(quarter["covariance_estimate"], "sandwich");
  expect_fit(quarter, golden_case("quarter"), "sandwich_uncertainties");
  EXPECT_NEAR(quarter["uncertainties"][0].get<double>() /
                  golden_case("quarter")["inverse_hessian_uncertainties"][0].get<double>(),
              0.5, 2e-3);
  const auto unit = fit_case("unit");
  EXPECT_EQ(unit["covariance_estimate"], "inverse_hessian");
  expect_fit(unit, golden_case("unit"), "inverse_hessian_uncertainties");
}

// A Gaussian constraint is an auxiliary measurement of weight 1: its
// curvature is in H and, as the variance of its score, in C (without it m0
// would be 27% narrow); a held parameter takes no part.
TEST_F(WeightedFit, ConstrainedAndHeldParameters) {
  const auto& ref = golden_case("constrained");
  const auto fit = fit_case("constrained");
  EXPECT_EQ(fit["covariance_estimate"], "sandwich");
  expect_fit(fit, ref, "sandwich_uncertainties");
  EXPECT_EQ(fit["uncertainties"][2].get<double>(), 0.0);  // sigma, held
  for (std::size_t a = 0; a < 5; ++a) EXPECT_EQ(fit["covariance"][2 * 5 + a].get<double>(), 0.0);
  const double m0 = fit["uncertainties"][1].get<double>();
  EXPECT_NEAR(m0 / ref["bootstrap_uncertainties"][1].get<double>(), 1.0, 0.08);
  EXPECT_GT(m0 / ref["sandwich_constraint_fixed_uncertainties"][1].get<double>(), 1.2);
}

// The ranking holds m0 at its best fit -+ its sandwich uncertainty, and its
// document says which estimate that is.
TEST_F(WeightedFit, RankingHoldsAtTheSandwich) {
  const auto& ref = golden_case("constrained");
  write_weighted("constrained.parquet", ref);
  const std::string spec = write_spec("constrained.json", spec_of(ref, "constrained.parquet", 1500.0));
  const auto r = run_tarvelin({"unbinned-ranking", "--config", spec, "--threads", "1", "-o", path("rank.json")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto doc = read("rank.json");
  EXPECT_EQ(doc["covariance_estimate"], "sandwich");
  ASSERT_EQ(doc["points"].size(), 1u);
  const auto& m0 = doc["points"][0];
  EXPECT_EQ(m0["name"], "m0");
  const double sigma = ref["sandwich_uncertainties"][1];
  EXPECT_NEAR((m0["val_up"].get<double>() - m0["theta_hat"].get<double>()) / sigma, 1.0, 2e-3);
  EXPECT_NEAR(m0["constraint"].get<double>() / (sigma / ref["constraints"]["m0"][1].get<double>()), 1.0, 2e-3);
}

// mu ends on its bound 0 with the NLL falling beyond it: the others'
// sandwich is the one with mu held there, and mu's one-sided uncertainty the
// distance at which the profile of the sandwich's scale rises by 1/2.
TEST_F(WeightedFit, ParameterHeldOnItsBound) {
  const auto& ref = golden_case("held");
  write_weighted("held.parquet", ref);
  nlohmann::json c = ref;
  c["init"] = weighted_golden()["init"];
  c["init"][0] = 0.05;
  c["init"][4] = 3000.0;
  const std::string spec = write_spec("held.json", spec_of(c, "held.parquet", 1500.0));
  const auto r = run_tarvelin({"unbinned-fit", "--config", spec, "--threads", "1", "-o", path("held_fit.json")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("parameter 'mu' ends on its lower bound 0"), std::string::npos) << r.err;
  const auto fit = read("held_fit.json");
  EXPECT_EQ(fit["covariance_estimate"], "sandwich");
  EXPECT_EQ(fit["bestfit"][0].get<double>(), 0.0);
  expect_fit(fit, ref, "sandwich_uncertainties");
  EXPECT_NEAR(fit["uncertainties"][0].get<double>() / ref["mu_one_sided"].get<double>(), 1.0, 2e-3);
  // The profile itself, refitted, agrees to its third order.
  EXPECT_NEAR(fit["uncertainties"][0].get<double>() / ref["profile_crossing"].get<double>(), 1.0, 5e-3);
}

// The profile of a weighted likelihood: 2 delta NLL times the POI's
// inverse-Hessian variance over its sandwich variance, said in `q_scale`.
TEST_F(WeightedFit, ScanAndHypotestScaleTheProfile) {
  const auto& ref = golden_case("efficiency");
  write_weighted("events_w.parquet", ref);
  const std::string spec = write_spec("w.json", spec_of(ref, "events_w.parquet", 1500.0));
  const auto& profile = ref["profile"];
  const double q_scale = profile["q_scale"];
  auto s = run_tarvelin({"unbinned-scan", "--config", spec, "--start", "0.85", "--stop", "1.1", "--points", "6",
                         "--threads", "1", "-o", path("scan.json")});
  ASSERT_EQ(s.exit_code, 0) << s.err;
  const auto scan = read("scan.json");
  EXPECT_NEAR(scan["q_scale"].get<double>() / q_scale, 1.0, 2e-3);
  ASSERT_EQ(scan["points"].size(), 6u);
  for (std::size_t k = 0; k < 6; ++k) {
    const double want = profile["points"][k]["q_mu"];
    EXPECT_NEAR(scan["points"][k]["q_mu"].get<double>(), want, 2e-3 * std::max(1.0, want)) << k;
    EXPECT_NEAR(scan["points"][k]["nll_mu"].get<double>(), profile["points"][k]["nll_mu"].get<double>(), 1e-6) << k;
  }
  auto h = run_tarvelin({"--log-level", "info", "unbinned-hypotest", "--config", spec, "--mu", "1.0", "--threads", "1",
                         "-o", path("h.json")});
  ASSERT_EQ(h.exit_code, 0) << h.err;
  EXPECT_NE(h.err.find("the events carry weights: q_mu and q0 are 2 delta NLL times q_scale"), std::string::npos);
  const auto test = read("h.json");
  EXPECT_NEAR(test["q_scale"].get<double>() / q_scale, 1.0, 2e-3);
  EXPECT_NEAR(test["q_mu"].get<double>(), profile["points"][3]["q_mu"].get<double>(), 2e-3 * 5.2);
  EXPECT_NEAR(test["q0"].get<double>() / profile["q0"].get<double>(), 1.0, 2e-3);
  // Unit weights: the statistics are 2 delta NLL as they stand.
  write_weighted("events_1.parquet", golden_case("unit"));
  const std::string unit = write_spec("u.json", spec_of(golden_case("unit"), "events_1.parquet", 1500.0));
  ASSERT_EQ(run_tarvelin({"unbinned-hypotest", "--config", unit, "--mu", "1.0", "-o", path("h1.json")}).exit_code, 0);
  const auto plain = read("h1.json");
  EXPECT_EQ(plain["q_scale"].get<double>(), 1.0);
  EXPECT_NEAR(plain["q_mu"].get<double>(), 2.0 * (plain["nll_mu"].get<double>() - plain["nll_hat"].get<double>()),
              1e-9);
}

// The toy-based test sets its observed statistic against toys of unweighted
// events: q_obs is scaled as unbinned-hypotest scales q_mu (unscaled it was
// 6.27 where the reference's profile gives 5.22).
TEST_F(WeightedFit, HypotestToysScaleTheObservedStatistic) {
  const auto& ref = golden_case("efficiency");
  write_weighted("events_w.parquet", ref);
  const std::string spec = write_spec("w.json", spec_of(ref, "events_w.parquet", 1500.0));
  const auto r = run_tarvelin({"--log-level", "info", "unbinned-hypotest-toys", "--config", spec, "--mu", "1.0",
                               "--n-toys", "40", "--seed", "5", "--threads", "2", "-o", path("t.json")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("the events carry weights: q_obs is 2 delta NLL times q_scale"), std::string::npos) << r.err;
  const auto t = read("t.json");
  const auto& profile = ref["profile"];
  EXPECT_NEAR(t["q_scale"].get<double>() / profile["q_scale"].get<double>(), 1.0, 2e-3);
  EXPECT_NEAR(t["q_obs"].get<double>(), profile["points"][3]["q_mu"].get<double>(), 2e-3 * 5.2);
  // Unit weights: q_obs as it stands.
  write_weighted("events_1.parquet", golden_case("unit"));
  const std::string unit = write_spec("u.json", spec_of(golden_case("unit"), "events_1.parquet", 1500.0));
  ASSERT_EQ(run_tarvelin({"unbinned-hypotest-toys", "--config", unit, "--mu", "1.0", "--n-toys", "20", "--seed", "5",
                          "--threads", "2", "-o", path("t1.json")})
                .exit_code,
            0);
  EXPECT_EQ(read("t1.json")["q_scale"].get<double>(), 1.0);
}

// Weights of 0 and 1 only select events: the fit is that of the events of
// weight 1 (as a selection gives it), its covariance the inverse Hessian,
// where the sandwich of the 0/1 weights differed from it by up to 20% on
// this sample (its own noise, and the model's misfit, which no weight asks
// it to carry).
TEST_F(WeightedFit, WeightsOfZeroAndOneSelectEvents) {
  auto [x, w] = case_events(golden_case("unit"));
  std::vector<double> kept;
  for (std::size_t i = 0; i < x.size(); ++i) {
    w[i] = i % 5 == 3 ? 0.0 : 1.0;
    if (w[i] == 1.0) kept.push_back(x[i]);
  }
  auto store = unbinned::EventStore::create({unbinned::ObservableSpec::make("x", 100.0, 160.0)}, {{"x", x}}, w);
  ASSERT_TRUE(store);
  ASSERT_TRUE(unbinned::write_events_parquet(*store, path("zero_one.parquet")));
  write_events("kept.parquet", kept);
  nlohmann::json c = golden_case("unit");
  c["init"][4] = 3600.0;
  std::vector<nlohmann::json> fits;
  for (const std::string data : {"zero_one", "kept"}) {
    const std::string spec = write_spec(data + ".json", spec_of(c, data + ".parquet", 1200.0));
    const auto r = run_tarvelin({"unbinned-fit", "--config", spec, "--threads", "1", "-o", path(data + "_fit.json")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    fits.push_back(read(data + "_fit.json"));
  }
  EXPECT_EQ(fits[0]["covariance_estimate"], "inverse_hessian");
  EXPECT_EQ(fits[1]["covariance_estimate"], "inverse_hessian");
  for (std::size_t i = 0; i < 5; ++i) {
    const double sigma = fits[1]["uncertainties"][i].get<double>();
    EXPECT_NEAR(fits[0]["bestfit"][i].get<double>(), fits[1]["bestfit"][i].get<double>(), 1e-6 * sigma) << i;
    EXPECT_NEAR(fits[0]["uncertainties"][i].get<double>() / sigma, 1.0, 1e-6) << i;
  }
}

// A background slope that ends on its bound 0 (a flat background), against
// tools/reference/weighted_unbinned/near_flat_bound_reference.py: the
// others' uncertainties with it held there, and its one-sided uncertainty
// from the profile, the same in the units 1e-6, 1 and 1e6 of the
// observable. The exponential's normaliser and mean near lambda = 0 lost
// their digits where lambda (hi - lo) was small: at 1e-6 the bound went
// unseen (lam +- 4e-8) over weighted events, and over unit weights the
// one-sided uncertainty came out at 0.0017 against 0.0039.
TEST_F(WeightedFit, SlopeOnItsBoundZeroInEveryUnit) {
  static const nlohmann::json g = load_json(std::filesystem::path(TARVELIN_SOURCE_DIR) /
                                            "tools/reference/weighted_unbinned/near_flat_bound_reference.json");
  const auto& gen = g["generator"];
  const double lo = gen["lo"], hi = gen["hi"];
  SplitMix64 rng(gen["seed"].get<std::uint64_t>());
  std::vector<double> x;
  draw_peak(rng, gen["n_signal"].get<std::size_t>(), x, gen["peak"].get<double>(), gen["width"].get<double>());
  for (std::size_t i = 0; i < gen["n_background"].get<std::size_t>(); ++i) x.push_back(lo + (hi - lo) * rng.uniform());
  std::vector<double> w(x.size());
  for (double& v : w) v = 0.5 + rng.uniform();
  for (const std::string kind : {"weighted", "unit"}) {
    const auto& ref = g["cases"][kind];
    for (const double unit : {1e-6, 1.0, 1e6}) {
      SCOPED_TRACE(kind + " " + std::to_string(unit));
      std::vector<double> xs = x;
      for (double& v : xs) v *= unit;
      const std::string data = kind + std::to_string(unit) + ".parquet";
      auto store = unbinned::EventStore::create({unbinned::ObservableSpec::make("x", lo * unit, hi * unit)},
                                                {{"x", std::move(xs)}},
                                                kind == "weighted" ? std::optional(w) : std::nullopt);
      ASSERT_TRUE(store);
      ASSERT_TRUE(unbinned::write_events_parquet(*store, path(data)));
      nlohmann::json c = {{"init", g["init"]}};
      nlohmann::json spec = spec_of(c, data, gen["base"].get<double>(), nlohmann::json::array(),
                                    nlohmann::json::array(), unit);
      for (std::size_t i = 0; i < 5; ++i) {
        const double f = std::pow(unit, kUnitPower[i]);
        const double a = g["bounds"][i][0].get<double>() * f, b = g["bounds"][i][1].get<double>() * f;
        spec["model"]["parameters"][i]["bounds"] = {std::min(a, b), std::max(a, b)};
      }
      spec["channels"][0]["observables"][0]["bounds"] = {lo * unit, hi * unit};
      const std::string file = write_spec(kind + ".json", spec);
      const auto r = run_tarvelin({"unbinned-fit", "--config", file, "--threads", "1", "-o", path("nf.json")});
      ASSERT_EQ(r.exit_code, 0) << r.err;
      EXPECT_NE(r.err.find("parameter 'lam' ends on its upper bound 0 with the likelihood still falling beyond it"),
                std::string::npos)
          << r.err;
      const auto fit = read("nf.json");
      EXPECT_EQ(fit["covariance_estimate"], kind == "weighted" ? "sandwich" : "inverse_hessian");
      EXPECT_EQ(fit["bestfit"][3].get<double>(), 0.0);
      const std::size_t others[] = {0, 1, 2, 4};
      for (std::size_t a = 0; a < 4; ++a) {
        const std::size_t i = others[a];
        const double f = std::pow(unit, kUnitPower[i]);
        const double sigma = ref["others_uncertainties"][a].get<double>();
        EXPECT_NEAR(fit["bestfit"][i].get<double>() / f, ref["bestfit"][i].get<double>(), 2e-3 * sigma) << i;
        EXPECT_NEAR(fit["uncertainties"][i].get<double>() / f / sigma, 1.0, 2e-3) << i;
      }
      // The second-order profile model against the refitted profile.
      EXPECT_NEAR(fit["uncertainties"][3].get<double>() * unit / ref["lam_one_sided"].get<double>(), 1.0, 1e-2);
    }
  }
}

// The hybrid of the reference: a two-bin counting channel whose background
// carries the NormSys alpha, beside the peak whose yield 300 mu carries
// alpha too; mu and alpha are shared, alpha constrained N(0, 1) in both
// parts.
class WeightedHybrid : public WeightedFit {
 protected:
  std::string binned_workspace() {
    const auto& b = weighted_golden()["binned"];
    const double hi = b["normsys_hi"];
    const nlohmann::json ws = {
        {"channels",
         {{{"name", "cr"},
           {"samples",
            {{{"name", "signal"},
              {"data", b["signal"]},
              {"modifiers", {{{"name", "mu"}, {"type", "normfactor"}, {"data", nullptr}}}}},
             {{"name", "background"},
              {"data", b["background"]},
              {"modifiers", {{{"name", "alpha"}, {"type", "normsys"}, {"data", {{"hi", hi}, {"lo", 1.0 / hi}}}}}}}}}}}},
        {"observations", {{{"name", "cr"}, {"data", b["observed"]}}}},
        {"measurements", {{{"name", "meas"}, {"config", {{"poi", "mu"}, {"parameters", nlohmann::json::array()}}}}}},
        {"version", "1.0.0"}};
    return write("binned.json", ws.dump());
  }
  // The unbinned part of case `name`, alpha's constraint of width `sigma`.
  std::string unbinned_part(const std::string& name, double sigma = 1.0) {
    nlohmann::json c = golden_case(name);
    write_weighted(name + ".parquet", c);
    c["init"] = {1.0, 124.0, 3.0, -0.02, 900.0};
    const nlohmann::json alpha = {{"name", "alpha"},
                                  {"init", 0.0},
                                  {"bounds", {-5.0, 5.0}},
                                  {"constraint", {{"type", "gaussian"}, {"mean", 0.0}, {"sigma", sigma}}}};
    const double hi = weighted_golden()["binned"]["normsys_hi"];
    const nlohmann::json normsys = {{{"type", "normsys"}, {"param", "alpha"}, {"lo", 1.0 / hi}, {"hi", hi}}};
    return write_spec(name + ".json",
                      spec_of(c, name + ".parquet", weighted_golden()["generator"]["base_signal_hybrid"].get<double>(),
                              nlohmann::json::array({alpha}), normsys));
  }
  RunResult hybrid(const std::string& spec, const std::string& out) {
    return run_tarvelin({"--interp-defaults", "pyhf", "hybrid-fit", "--binned", binned_workspace(), "--unbinned", spec,
                         "-o", path(out)});
  }
};

// The hybrid's order: mu, alpha (binned), then m0, sigma, lam, n_b.
void expect_hybrid(const nlohmann::json& fit, const nlohmann::json& ref, const std::string& kind) {
  const std::vector<std::string> order = {"mu", "m0", "sigma", "lam", "n_b", "alpha"};
  const auto names = fit["parameter_names"].get<std::vector<std::string>>();
  ASSERT_EQ(names, (std::vector<std::string>{"mu", "alpha", "m0", "sigma", "lam", "n_b"}));
  for (std::size_t a = 0; a < order.size(); ++a) {
    const auto i = static_cast<std::size_t>(std::find(names.begin(), names.end(), order[a]) - names.begin());
    const double sigma = ref[kind][a];
    EXPECT_NEAR(fit["bestfit"][i].get<double>(), ref["bestfit"][a].get<double>(), 2e-3 * sigma) << order[a];
    EXPECT_NEAR(fit["uncertainties"][i].get<double>() / sigma, 1.0, 2e-3) << order[a] << " " << kind;
  }
}

// A parameter shared and constrained the same in both parts has its
// constraint once: alpha 0.183 +- 0.701, where the two constraints gave
// 0.122 +- 0.576.
TEST_F(WeightedHybrid, SharedConstraintAppliedOnce) {
  const auto& ref = golden_case("hybrid");
  const auto r = hybrid(unbinned_part("hybrid"), "h.json");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(
      r.err.find("shared parameter 'alpha' carries the same constraint in both parts, Gaussian (mean 0, sigma 1): "
                 "it is applied once, as the binned workspace's"),
      std::string::npos)
      << r.err;
  const auto fit = read("h.json");
  EXPECT_EQ(fit["covariance_estimate"], "inverse_hessian");
  EXPECT_EQ(fit["n_shared"], 2);
  expect_hybrid(fit, ref["once"], "inverse_hessian_uncertainties");
  EXPECT_GT(fit["uncertainties"][1].get<double>() / ref["twice"]["inverse_hessian_uncertainties"][5].get<double>(),
            1.2);
  // Two constraints that differ are refused, naming both.
  const auto d = hybrid(unbinned_part("hybrid", 0.5), "d.json");
  EXPECT_EQ(d.exit_code, 1);
  EXPECT_NE(d.err.find("Error: Validation error: shared parameter 'alpha' is constrained differently in the two parts: "
                       "Gaussian (mean 0, sigma 1) in the binned workspace, Gaussian (mean 0, sigma 0.5) in the "
                       "unbinned specification"),
            std::string::npos)
      << d.err;
  EXPECT_FALSE(std::filesystem::exists(path("d.json")));
}

// Weighted events in the unbinned part: the sandwich, with the binned
// counts and alpha's constraint in C by their curvature.
TEST_F(WeightedHybrid, WeightedEventsGiveTheSandwich) {
  const auto& ref = golden_case("hybrid_weighted")["once"];
  const auto r = hybrid(unbinned_part("hybrid_weighted"), "h.json");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto fit = read("h.json");
  EXPECT_EQ(fit["covariance_estimate"], "sandwich");
  expect_hybrid(fit, ref, "sandwich_uncertainties");
  for (std::size_t a = 0; a < 6; ++a) {
    EXPECT_NEAR(ref["sandwich_uncertainties"][a].get<double>() / ref["bootstrap_uncertainties"][a].get<double>(), 1.0,
                0.08)
        << a;
  }
}

}  // namespace
}  // namespace qx::cli::testing
