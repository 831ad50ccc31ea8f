// The distributions builder: data errors and ratios, blinding, the order of
// its checks, the bands against hand-computed central differences of a
// one-bin model, and the totals against pyhf's expected data on the binned
// reference cases (reference pyhf-validation).
#include <cmath>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../translate/workspace_fixture.hpp"
#include "model/model.hpp"
#include "translate/pyhf/model_build.hpp"
#include "viz/distributions.hpp"
#include "viz_fixture.hpp"

namespace qx::viz {
namespace {

using testing::parameter;
using testing::plain_model;

// NaN marks an undefined ratio here and an unset parameter in the reference test. It is unequal
// even to itself, so expectations that may hold it go through same() or std::isnan, not EXPECT_EQ.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Passes empty prefit and postfit points, so it only succeeds for models without parameters; the
// last check of BlindingAndChecks uses it on a model with one parameter to get the length error. A
// null blinded pointer hides no channel.
core::CoreResult<DistributionsArtifact> build_plain(const model::HistFactoryModel& model, const ChannelValues& observed,
                                                    const ChannelValues& edges, const ChannelNames* blinded = nullptr) {
  return build_distributions_artifact(model, observed, edges, {}, {}, std::nullopt, std::nullopt, 0, blinded);
}

// Exact equality, with two NaNs counted as equal; there is no tolerance, so the expected value
// must be computed by the same division as in the builder.
bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

TEST(DistributionsData, ErrorsRatiosAndErrorModel) {
  // Totals per bin: 1, 2, 0, NaN-free negative -4, 8.
  const auto model = plain_model({{"A", {{"s", {1, 2, 0, -4, 8}}}, {}}});
  // The field model is the expected data_error_model label of the channel, not a model to build.
  struct Row {
    const char* name;
    std::vector<double> observed;
    const char* model;
  };
  // The label describes the whole channel: one fractional or negative entry is enough for
  // sqrt_y_fallback. The count 2.0000000001 still passes as whole, so the test for whole numbers
  // has a small tolerance, and an empty list counts as whole. The last row has 7 entries against 5
  // model bins.
  const Row rows[] = {
      {"whole counts", {0, 1, 10, 3, 2.0000000001}, "garwood_poisson_68"},
      {"fraction", {3, 0, 2.5}, "sqrt_y_fallback"},
      {"negative", {-1}, "sqrt_y_fallback"},
      {"empty", {}, "garwood_poisson_68"},
      {"longer than the total", {1, 1, 1, 1, 1, 1, 1}, "garwood_poisson_68"},
  };
  for (const Row& r : rows) {
    // The edges stay at six values for each row, although the observed lists have 0 to 7 entries:
    // a length mismatch is not an error.
    auto art = build_plain(model, {{"A", r.observed}}, {{"A", {0, 1, 2, 3, 4, 5}}});
    ASSERT_TRUE(art) << r.name << ": " << art.error().to_string();
    const auto& c = art->channels[0];
    EXPECT_EQ(c.data_error_model, r.model) << r.name;
    EXPECT_EQ(c.data_y, r.observed) << r.name;  // not rounded
    ASSERT_EQ(c.ratio_y.size(), r.observed.size());
    const std::vector<double> total{1, 2, 0, -4, 8};
    for (std::size_t j = 0; j < r.observed.size(); ++j) {
      // Observed bins beyond the end of the total have nothing to divide by and must give NaN
      // rather than a read past the end.
      const double t = j < total.size() ? total[j] : kNaN;
      // Only a zero or missing total leaves the ratio undefined. A negative one divides with its
      // sign: in the first row bin 3 gives 3 / -4 = -0.75, and its error turns negative as well.
      const bool defined = std::isfinite(t) && t != 0.0;
      EXPECT_TRUE(same(c.ratio_y[j], defined ? r.observed[j] / t : kNaN)) << r.name << " bin " << j;
      EXPECT_TRUE(same(c.ratio_yerr_hi[j], defined ? c.data_yerr_hi[j] / t : kNaN)) << r.name << " bin " << j;
    }
  }
  // The edges entry for A must exist, but its list may be empty.
  auto whole = build_plain(model, {{"A", {0, 1, 10}}}, {{"A", {}}});
  const auto& w = whole->channels[0];
  EXPECT_EQ(w.data_yerr_lo[0], 0.0);
  // These are the central 68% Garwood limits with a tail of 0.158655 on each side. For 0 events
  // the upper limit is -ln(0.158655) = 1.841; for 1 event the lower limit is -ln(1 - 0.158655) =
  // 0.172753, so the error downwards is 1 - 0.172753 = 0.827247.
  EXPECT_NEAR(w.data_yerr_hi[0], 1.841023, 1e-6);
  EXPECT_NEAR(w.data_yerr_lo[1], 0.827247, 1e-6);
  EXPECT_NEAR(w.data_yerr_hi[1], 2.299529, 1e-6);
  EXPECT_NEAR(w.data_yerr_lo[2], 3.108697, 1e-6);
  EXPECT_NEAR(w.data_yerr_hi[2], 4.266954, 1e-6);
  // The errors are chosen bin by bin, unlike the label: 3 and 0 are whole, 2.5 takes its square
  // root, and -1 has no real root and gives NaN.
  auto mixed = build_plain(model, {{"A", {3, 0, 2.5, -1}}}, {{"A", {}}});
  const auto& m = mixed->channels[0];
  EXPECT_EQ(m.data_yerr_lo[1], 0.0);  // whole counts keep their Garwood errors
  EXPECT_EQ(m.data_yerr_lo[2], std::sqrt(2.5));
  EXPECT_TRUE(std::isnan(m.data_yerr_lo[3]));
}

TEST(DistributionsData, BlindingAndChecks) {
  const auto model = plain_model({{"A", {{"s", {1, 2, 3}}}, {}}, {"B", {{"s", {4}}}, {}}});
  const ChannelNames blinded{"A"};
  auto art = build_plain(model, {{"A", {9, 9, 9}}, {"B", {4}}}, {{"A", {0, 1, 2, 3}}, {"B", {0, 1}}}, &blinded);
  ASSERT_TRUE(art) << art.error().to_string();
  const auto& a = art->channels[0];
  // The flag is only set on hidden channels. An open channel leaves it empty instead of false, as
  // the check on channel B below shows.
  EXPECT_EQ(a.data_is_blinded, true);
  EXPECT_FALSE(a.data_error_model.has_value());
  // No number stands in for a hidden count: NaN, written as null.
  for (const auto* list :
       {&a.data_y, &a.data_yerr_lo, &a.data_yerr_hi, &a.ratio_y, &a.ratio_yerr_lo, &a.ratio_yerr_hi}) {
    ASSERT_EQ(list->size(), 3u);
    for (const double v : *list) EXPECT_TRUE(std::isnan(v));
  }
  // Blinding hides the data and what is derived from it; the model's totals and bands stay filled.
  EXPECT_EQ(a.total_postfit_y, (std::vector<double>{1, 2, 3}));
  EXPECT_TRUE(a.mc_band_prefit && a.mc_band_postfit && a.mc_band_postfit_stat && a.ratio_band && a.ratio_band_stat);
  EXPECT_FALSE(art->channels[1].data_is_blinded.has_value());
  EXPECT_FALSE(a.stack_order.has_value());
  EXPECT_EQ(a.ratio_policy.denominator, "mc_total_postfit");

  // An empty set of names must act like a null pointer: nothing is hidden.
  const ChannelNames empty;
  auto open = build_plain(model, {{"A", {9, 9, 9}}, {"B", {4}}}, {{"A", {0, 1, 2, 3}}, {"B", {0, 1}}}, &empty);
  EXPECT_FALSE(open->channels[0].data_is_blinded.has_value());

  // The three lookups run in order for every channel, blinded or not.
  auto no_edges = build_plain(model, {{"A", {1, 1, 1}}, {"B", {4}}}, {{"A", {0, 1, 2, 3}}}, &blinded);
  EXPECT_EQ(no_edges.error().to_string(), "Validation error: bin edges missing for channel: B");
  // A lacks both its data and its edges here, and the error names the data, which fixes the order
  // of these two lookups.
  auto no_data = build_plain(model, {{"B", {4}}}, {}, &blinded);
  EXPECT_EQ(no_data.error().to_string(), "Validation error: data missing for channel: A");
  // This model has no channels, so the length error cannot come from a channel lookup.
  const auto short_model = plain_model({}, {parameter("mu")});
  auto bad_point = build_plain(short_model, {}, {});
  EXPECT_EQ(bad_point.error().to_string(), "Validation error: Parameter length mismatch: expected 1, got 0");
}

TEST(DistributionsData, McStatisticalNames) {
  // The match ignores case. Comparing the two lists shows what counts: GAMMA_x matches but gammax
  // does not, so the underscore is needed, and StatError matches while stat_error does not.
  for (const char* yes :
       {"gamma_stat_SR_bin_0", "GAMMA_x", "Gamma_x", "my_StatError_1", "STATERROR", "mcstat_x", "x_MCStat"}) {
    EXPECT_TRUE(is_mc_stat_parameter(yes)) << yes;
  }
  for (const char* no : {"gammaStat", "gammax", "alpha_JES", "lumi", "mu", "stat_error"}) {
    EXPECT_FALSE(is_mc_stat_parameter(no)) << no;
  }
}

// One bin: 100 x NormSys(1.1, 0.9; exponential interpolation) + 10 x mu.
model::HistFactoryModel normsys_model() {
  return testing::model_from_json_text(R"({
    "channels": [{"name": "SR", "samples": [
      {"name": "sig", "data": [10.0], "modifiers": [{"name": "mu", "type": "normfactor", "data": null}]},
      {"name": "bkg", "data": [100.0], "modifiers": [{"name": "alpha", "type": "normsys", "data": {"hi": 1.1, "lo": 0.9}}]}]}],
    "observations": [{"name": "SR", "data": [115.0]}],
    "measurements": [{"name": "m", "config": {"poi": "mu", "parameters": []}}],
    "version": "1.0.0"})");
}

// Hand-written total of normsys_model(), independent of the builder. The factor switches base at
// alpha = 0: alpha = -1 gives 100 x 0.9 = 90, and total_at(1.2, 0.5) is 12 + 104.88 = 116.88.
double total_at(double mu, double alpha) {
  const double f = alpha >= 0 ? std::pow(1.1, alpha) : std::pow(0.9, -alpha);
  return 10.0 * mu + 100.0 * f;
}

TEST(DistributionsBands, CentralDifferencesOfOneBin) {
  const auto model = normsys_model();
  // The points, uncertainties and covariance below are positional, with mu first and alpha second;
  // another order would silently swap them.
  ASSERT_EQ(model.parameters()[0].name, "mu");
  const ChannelValues observed{{"SR", {115}}}, edges{{"SR", {0, 1}}};
  const std::vector<double> prefit{1.0, 0.0}, postfit{1.2, 0.5};
  const double t_pre = total_at(1.0, 0.0), t_post = total_at(1.2, 0.5);

  // Prefit: only alpha has a Gaussian width (1): (T(+1) - T(-1)) / 2.
  const double w_pre = (total_at(1.0, 1.0) - total_at(1.0, -1.0)) / 2.0;
  // Postfit with uncertainties 0.1 (mu) and 0.8 (alpha).
  const double j_mu = (total_at(1.3, 0.5) - total_at(1.1, 0.5)) / 0.2;
  // The step is the parameter's own uncertainty: 0.5 + 0.8 = 1.3 and 0.5 - 0.8 = -0.3, divided by
  // 1.6. It crosses alpha = 0 and so uses both bases, which means that a smaller step would give a
  // different width.
  const double j_alpha = (total_at(1.2, 1.3) - total_at(1.2, -0.3)) / 1.6;
  // Uncorrelated parameters add in quadrature: about 10 x 0.1 = 1 from mu and 10.19 x 0.8 = 8.15
  // from alpha give 8.21.
  const double w_diag = std::sqrt(std::pow(j_mu * 0.1, 2) + std::pow(j_alpha * 0.8, 2));
  // Row by row, with the squares of 0.1 and 0.8 on the diagonal. The off-diagonal 0.02 is a
  // correlation of 0.25 and widens the band from about 8.21 to 8.46, enough to tell the two
  // sources apart.
  const std::vector<double> cov{0.01, 0.02, 0.02, 0.64};
  const double w_cov = std::sqrt(j_mu * (0.01 * j_mu + 0.02 * j_alpha) + j_alpha * (0.02 * j_mu + 0.64 * j_alpha));
  // Without uncertainties: the prefit widths as steps, at the postfit point.
  const double w_noun = (total_at(1.2, 1.5) - total_at(1.2, -0.5)) / 2.0;

  const std::vector<double> unc{0.1, 0.8};
  // Two parameters need 4 entries. With 3 the builder does not fail but falls back to the
  // uncorrelated uncertainties.
  const std::vector<double> wrong_cov{1.0, 2.0, 3.0};
  struct Row {
    const char* name;
    std::optional<std::span<const double>> uncertainties;
    std::optional<std::span<const double>> covariance;
    double postfit_width;
    const char* source;  // what the artifact says the band was made of
  };
  const Row rows[] = {
      {"diagonal", unc, std::nullopt, w_diag, "fit_uncertainties_uncorrelated"},
      {"covariance", unc, cov, w_cov, "fit_covariance"},
      {"covariance of the wrong length", unc, wrong_cov, w_diag, "fit_uncertainties_uncorrelated"},
      {"no uncertainties", std::nullopt, std::nullopt, w_noun, "prefit_constraint_widths"},
  };
  for (const Row& r : rows) {
    auto art = build_distributions_artifact(model, observed, edges, prefit, postfit, r.uncertainties, r.covariance, 1,
                                            nullptr);
    ASSERT_TRUE(art) << r.name << ": " << art.error().to_string();
    EXPECT_EQ(art->postfit_band_source, r.source) << r.name;
    const auto& c = art->channels[0];
    // The prefit band must be the same in each row, since fit uncertainties and covariance only
    // enter the postfit band. Its width is (120 - 100) / 2 = 10.
    EXPECT_NEAR(c.mc_band_prefit->hi[0], t_pre + w_pre, 1e-9) << r.name;
    EXPECT_NEAR(c.mc_band_prefit->lo[0], t_pre - w_pre, 1e-9) << r.name;
    EXPECT_NEAR(c.mc_band_postfit->hi[0] - t_post, r.postfit_width, 1e-7) << r.name;
    EXPECT_NEAR(t_post - c.mc_band_postfit->lo[0], r.postfit_width, 1e-7) << r.name;
    EXPECT_NEAR(c.ratio_band->hi[0], (t_post + r.postfit_width) / t_post, 1e-9) << r.name;
    // Neither parameter is MC-statistical: the stat bands have no width.
    EXPECT_EQ(c.mc_band_postfit_stat->lo[0], c.total_postfit_y[0]);
    EXPECT_NEAR(c.total_postfit_y[0], t_post, 1e-12);
    EXPECT_EQ(c.ratio_band_stat->hi[0], 1.0);
  }
}

TEST(DistributionsBands, EnvelopesClampAndNaN) {
  // A staterror gamma is MC-statistical; widths wider than the total clamp
  // at zero; zero and negative totals give NaN ratio bands.
  const auto model = testing::model_from_json_text(R"({
    "channels": [{"name": "SR", "samples": [
      {"name": "bkg", "data": [1.0, 0.0, 4.0], "modifiers": [{"name": "mu", "type": "normfactor", "data": null},
        {"name": "staterror_SR", "type": "staterror", "data": [2.0, 0.0, 1.0]}]}]}],
    "observations": [{"name": "SR", "data": [1, 0, 4]}],
    "measurements": [{"name": "m", "config": {"poi": "mu", "parameters": []}}],
    "version": "1.0.0"})");
  // With no uncertainties given, the constraint widths drive both bands. The gammas have relative
  // widths 2 / 1 = 2 in bin 0 and 1 / 4 = 0.25 in bin 2; mu is free and adds nothing.
  auto init = model.parameter_init();
  auto art = build_distributions_artifact(model, {{"SR", {1, 0, 4}}}, {{"SR", {0, 1, 2, 3}}}, init, init, std::nullopt,
                                          std::nullopt, 1, nullptr);
  ASSERT_TRUE(art) << art.error().to_string();
  const auto& c = art->channels[0];
  EXPECT_EQ(c.mc_band_postfit_stat->lo[0], 0.0);  // 1 - 2 clamps at 0
  EXPECT_NEAR(c.mc_band_postfit_stat->hi[0], 3.0, 1e-9);
  // An empty bin has a band of zero width at 0, but its ratios are NaN because they would divide
  // by zero.
  EXPECT_EQ(c.mc_band_prefit->lo[1], 0.0);
  EXPECT_EQ(c.mc_band_prefit->hi[1], 0.0);
  EXPECT_TRUE(std::isnan(c.ratio_band->lo[1]));
  EXPECT_TRUE(std::isnan(c.ratio_y[1]));
  // Bin 2 has total 4 and error 1, so the upper edge of the ratio is 5 / 4.
  EXPECT_NEAR(c.ratio_band_stat->hi[2], 1.25, 1e-9);

  // No Gaussian widths at all: every prefit width is 0.
  const auto plain = plain_model({{"A", {{"s", {1, -2}}}, {}}});
  auto flat = build_plain(plain, {{"A", {1, 1}}}, {{"A", {}}});
  EXPECT_EQ(flat->channels[0].mc_band_prefit->hi, (std::vector<double>{1, -2}));
  // Only the lower edge is clamped: the total -2 with width 0 keeps -2 as its upper edge and gets
  // 0 as its lower one.
  EXPECT_EQ(flat->channels[0].mc_band_prefit->lo, (std::vector<double>{1, 0}));
  EXPECT_EQ(flat->channels[0].ratio_y[1], -0.5);  // a negative total still divides
  // The ratio band needs a positive total, whereas ratio_y only needs a nonzero one.
  EXPECT_TRUE(std::isnan(flat->channels[0].ratio_band->hi[1]));
}

TEST(DistributionsReference, TotalsEqualPyhfExpectedData) {
  const auto dir = testing::reference_dir("pyhf-validation");
  if (!std::filesystem::is_directory(dir)) FAIL() << "reference pyhf-validation not found at " << dir;
  int points = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".json") continue;
    std::ifstream in(entry.path());
    const auto doc = nlohmann::json::parse(in);
    const auto ws = translate::pyhf::testing::workspace_from_json(doc["workspace"]);
    auto model = translate::pyhf::model_from_workspace(ws, model::NormSysInterp::Code1, model::HistoSysInterp::Code0);
    ASSERT_TRUE(model) << entry.path();
    ChannelValues observed, edges;
    for (const auto& o : doc["workspace"]["observations"]) {
      const auto data = o["data"].get<std::vector<double>>();
      observed[o["name"]] = data;
      // Unit-width bins: n counts need n + 1 edges. The totals compared below do not depend on
      // these values.
      std::vector<double> e(data.size() + 1);
      for (std::size_t i = 0; i < e.size(); ++i) e[i] = static_cast<double>(i);
      edges[o["name"]] = e;
    }
    const auto names = doc["parameter_names"].get<std::vector<std::string>>();
    for (const auto& point : doc["points"]) {
      const auto values = point["parameters"].get<std::vector<double>>();
      // Starts from NaN, so that a parameter the reference does not name spoils the totals it
      // enters instead of passing with a default.
      std::vector<double> theta(model->dim(), kNaN);
      for (std::size_t k = 0; k < names.size(); ++k) {
        // Values are matched by name, because the model's parameter order need not be that of the
        // reference.
        std::size_t i = 0;
        while (i < model->dim() && model->parameters()[i].name != names[k]) ++i;
        ASSERT_LT(i, model->dim()) << names[k];
        theta[i] = values[k];
      }
      auto art =
          build_distributions_artifact(*model, observed, edges, theta, theta, std::nullopt, std::nullopt, 1, nullptr);
      ASSERT_TRUE(art) << entry.path() << ": " << art.error().to_string();
      // pyhf's expected actual data: channels in ascending name order.
      std::map<std::string, const DistributionsChannelArtifact*> by_name;
      // The map sorts the channels by name; its pointers refer into art and are valid only while
      // art lives.
      for (const auto& c : art->channels) by_name[c.channel_name] = &c;
      std::vector<double> totals;
      for (const auto& [name, c] : by_name) {
        // The same theta is passed as prefit and postfit point, so both totals must agree exactly.
        EXPECT_EQ(c->total_prefit_y, c->total_postfit_y);
        totals.insert(totals.end(), c->total_postfit_y.begin(), c->total_postfit_y.end());
      }
      const auto want = point["expected_actualdata"].get<std::vector<double>>();
      ASSERT_EQ(totals.size(), want.size()) << entry.path();
      for (std::size_t b = 0; b < want.size(); ++b) {
        // The tolerance is relative, so an expected value of 0 must be met exactly.
        EXPECT_NEAR(totals[b], want[b], 1e-9 * std::fabs(want[b])) << entry.path() << " bin " << b;
      }
      ++points;
    }
  }
  // Guards against a loop that compared too little, for instance because the directory held no
  // reference files.
  EXPECT_EQ(points, 32);
}

}  // namespace
}  // namespace qx::viz
