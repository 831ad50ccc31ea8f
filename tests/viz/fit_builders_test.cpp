// The builders of the pulls, correlation and gammas artifacts on small
// parameter tables, with the worked values of their rules.
#include <cmath>

#include <gtest/gtest.h>

#include "inference/mle.hpp"
#include "viz/fit_builders.hpp"
#include "viz_fixture.hpp"

namespace qx::viz {
namespace {

using testing::parameter;
using testing::plain_model;

// Fills only the three fields these tests pass and checks no lengths, so a test can hand over
// lists that disagree. Leaving out the last argument means no covariance at all, which is not the
// same as an empty list: CorrBuilder refuses the first and accepts the second for a model without
// parameters.
inference::FitResult fit_of(std::vector<double> values, std::vector<double> sigmas,
                            std::optional<std::vector<double>> covariance = std::nullopt) {
  inference::FitResult f;
  f.parameters = std::move(values);
  f.uncertainties = std::move(sigmas);
  f.covariance = std::move(covariance);
  return f;
}

// Takes any result type and returns the full text with its "Validation error: " prefix, so the
// length and covariance tests compare whole messages.
std::string error_of(const auto& result) { return result ? "ok" : result.error().to_string(); }

TEST(PullsBuilder, LengthChecksInOrder) {
  const auto five = plain_model({}, {parameter("a"), parameter("b"), parameter("c"), parameter("d"), parameter("e")});
  // Both lists are wrong here, 4 values for 5 parameters and 3 widths for 4 values. Only the
  // parameter message comes back, which pins that check as the first.
  EXPECT_EQ(error_of(build_pulls_artifact(five, fit_of({1, 2, 3, 4}, {1, 2, 3}), 1)),
            "Validation error: fit/model parameter length mismatch: fit=4 model=5");
  const auto four = plain_model({}, {parameter("a"), parameter("b"), parameter("c"), parameter("d")});
  // The values now match the model, so the check of the uncertainties is reached; 4 is the model's
  // parameter count.
  EXPECT_EQ(error_of(build_pulls_artifact(four, fit_of({1, 2, 3, 4}, {1, 2, 3}), 1)),
            "Validation error: fit uncertainties length mismatch: got=3 expected=4");
}

TEST(PullsBuilder, EntriesAndOrder) {
  // b: centre 0, width 1 at 0.5 +- 0.75; a_2: centre 1, width 0.25 at
  // 1.5 +- 0.125; a: unconstrained POI at 1.3 +- 0.2; Z: constrained
  // (upper case sorts first); free: a free normalisation, not listed.
  const auto model = plain_model({},
                                 {parameter("b", 0.0, 1.0), parameter("a_2", 1.0, 0.25), parameter("free"),
                                  parameter("a"), parameter("Z", 0.0, 2.0)},
                                 3);
  // Values and widths pair with the parameters by position, before any sorting: 0.5 +- 0.75
  // belongs to b and 1.3 +- 0.2 to a, the parameter at POI index 3.
  auto art = build_pulls_artifact(model, fit_of({0.5, 1.5, 3.0, 1.3, 1.0}, {0.75, 0.125, 0.1, 0.2, 1.0}), 0);
  ASSERT_TRUE(art) << art.error().to_string();
  // Five parameters give four entries, because free has no constraint and is not the POI.
  ASSERT_EQ(art->entries.size(), 4u);
  // Plain character order: "Z" comes before "a", and "a" before the longer "a_2".
  const char* order[] = {"Z", "a", "a_2", "b"};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(art->entries[i].name, order[i]);
  const PullEntry& poi = art->entries[1];
  EXPECT_EQ(poi.kind, "poi");
  EXPECT_EQ(poi.group, "poi");
  EXPECT_FALSE(poi.prefit_center || poi.prefit_sigma);
  EXPECT_EQ(poi.postfit_center, 1.3);
  EXPECT_EQ(poi.postfit_sigma, 0.2);
  // There is no prefit width to divide by, so the unconstrained POI gets the fixed values pull 0
  // and constraint 1.
  EXPECT_EQ(poi.pull, 0.0);
  EXPECT_EQ(poi.constraint, 1.0);
  // Pull is (1.5 - 1) / 0.25 = 2 and constraint is 0.125 / 0.25 = 0.5. These numbers are exact in
  // binary, so equality holds.
  EXPECT_EQ(art->entries[2].pull, 2.0);
  EXPECT_EQ(art->entries[2].constraint, 0.5);
  EXPECT_EQ(art->entries[3].pull, 0.5);
  EXPECT_EQ(art->entries[3].constraint, 0.75);
  EXPECT_EQ(art->entries[3].kind, "nuisance");
  EXPECT_FALSE(art->entries[3].group.has_value());
  // The builder was called with 0 as its last argument, and the meta block records 1.
  EXPECT_EQ(art->meta.parity_mode.threads, 1u);
  EXPECT_TRUE(art->meta.parity_mode.stable_ordering);
  EXPECT_EQ(art->ordering_policy, "name_lex");
  EXPECT_EQ(art->schema_version, "trex_report_pulls_v0");
}

TEST(PullsBuilder, ConstrainedPoiAndZeroWidth) {
  // mu is both the POI and constrained; w has a constraint whose width is zero.
  const auto model = plain_model({}, {parameter("mu", 1.0, 0.5), parameter("w", 0.0, 0.0)}, 0);
  auto art = build_pulls_artifact(model, fit_of({2.0, 0.5}, {0.25, 0.1}), 3);
  ASSERT_TRUE(art);
  EXPECT_EQ(art->entries[0].kind, "poi");
  // Unlike the free POI of the test above, a constrained POI gets no group, though its kind is
  // still "poi".
  EXPECT_FALSE(art->entries[0].group.has_value());
  // With a constraint present the POI follows the nuisance rule: (2 - 1) / 0.5 = 2, and 0.25 / 0.5
  // = 0.5 for the constraint.
  EXPECT_EQ(art->entries[0].pull, 2.0);
  EXPECT_EQ(art->entries[0].constraint, 0.5);
  // (0.5 - 0) / 0 is infinite. The entry stays in the list and the build still succeeds.
  EXPECT_TRUE(std::isinf(art->entries[1].pull));  // written as null
  // Without a POI index: only the constrained parameters, all nuisance.
  const auto no_poi = plain_model({}, {parameter("mu"), parameter("n", 0.0, 1.0)});
  auto bare = build_pulls_artifact(no_poi, fit_of({1, 0}, {1, 1}), 1);
  ASSERT_TRUE(bare);
  ASSERT_EQ(bare->entries.size(), 1u);
  EXPECT_EQ(bare->entries[0].kind, "nuisance");
}

TEST(CorrBuilder, WorkedMatrices) {
  struct Row {
    std::vector<double> sigmas;
    std::vector<double> cov;
    std::vector<std::vector<double>> corr;
  };
  // Each element is cov / (sigma_i * sigma_j). In the first row 3 / (2 * 3) = 0.5, 4 / (2 * 2) = 1
  // and 9 / (3 * 3) = 1; in the second 4 / (1 * 1) = 4. A zero sigma gives 0 even on the diagonal,
  // and a NaN covariance gives 0.
  const Row rows[] = {
      {{2, 3}, {4, 3, 3, 9}, {{1, 0.5}, {0.5, 1}}},
      {{1}, {4}, {{4}}},  // neither clipped nor forced to 1
      {{2, 0}, {4, 0, 0, 0}, {{1, 0}, {0, 0}}},
      {{1, 1}, {1, NAN, NAN, 1}, {{1, 0}, {0, 1}}},
  };
  for (const Row& r : rows) {
    std::vector<model::ModelParameter> params;
    for (std::size_t i = 0; i < r.sigmas.size(); ++i) params.push_back(parameter("p" + std::to_string(i)));
    auto art = build_corr_artifact(plain_model({}, params),
                                   fit_of(std::vector<double>(r.sigmas.size(), 0.0), r.sigmas, r.cov), 1, true);
    ASSERT_TRUE(art) << art.error().to_string();
    // NaN never equals itself, so the last row passes only if its NaN elements really became 0.
    EXPECT_EQ(art->corr, r.corr);
    ASSERT_TRUE(art->covariance);
    // Only the first element is compared; a comparison of the whole matrix would fail on the NaN
    // elements of the last row.
    EXPECT_EQ((*art->covariance)[0][0], r.cov[0]);
  }
}

TEST(CorrBuilder, ChecksAndCovarianceSwitch) {
  const auto three = plain_model({}, {parameter("a"), parameter("b"), parameter("c")});
  // The covariance is needed even when the switch that writes it out is false, since the
  // correlations are computed from it.
  EXPECT_EQ(error_of(build_corr_artifact(three, fit_of({0, 0, 0}, {1, 1, 1}), 1, false)),
            "Validation error: fit result covariance is required for correlation artifact");
  // The expected length is the square of the parameter count, 3 * 3 = 9.
  EXPECT_EQ(error_of(build_corr_artifact(three, fit_of({0, 0, 0}, {1, 1, 1}, std::vector<double>(8, 0.0)), 1, true)),
            "Validation error: covariance length mismatch: got=8 expected=9");
  EXPECT_EQ(error_of(build_corr_artifact(three, fit_of({0, 0}, {1, 1}, std::vector<double>(9, 0.0)), 1, true)),
            "Validation error: fit/model parameter length mismatch: fit=2 model=3");
  EXPECT_EQ(error_of(build_corr_artifact(three, fit_of({0, 0, 0}, {1, 1}, std::vector<double>(9, 0.0)), 1, true)),
            "Validation error: fit uncertainties length mismatch: got=2 expected=3");
  auto without = build_corr_artifact(three, fit_of({0, 0, 0}, {1, 1, 1}, std::vector<double>(9, 0.0)), 0, false);
  ASSERT_TRUE(without);
  // With the switch off the key is left out of the written object altogether, not written as null.
  EXPECT_FALSE(without->to_value()->contains("covariance"));
  EXPECT_EQ(without->parameter_names, (std::vector<std::string>{"a", "b", "c"}));
  // Zero parameters need 0 * 0 = 0 elements, so a covariance that is present but empty passes.
  auto empty = build_corr_artifact(plain_model({}), fit_of({}, {}, std::vector<double>{}), 1, true);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->corr.empty() && empty->covariance->empty());
}

TEST(GammaNames, ParsingTable) {
  struct Row {
    const char* name;
    // No channel and an empty channel differ: "gamma__bin_5" gives an empty text, "gammaStatSR"
    // gives none.
    std::optional<std::string> channel;
    std::optional<std::uint64_t> bin;
  };
  // The prefix goes first, then a "_bin_" part or a closed bracket. A bin that is no number is
  // dropped but the channel is still cut there. A bare number at the end counts only after
  // "staterror_" in these rows. 2^64 - 1 is the largest bin; 2^64 gives none.
  const Row rows[] = {
      {"gamma_stat_SR_bin_3", "stat_SR", 3},
      {"gammaStat_SR_bin_0", "SR", 0},
      {"staterror_SR[2]", "SR", 2},
      {"staterror_SR_2", "SR", 2},
      {"gamma_SR_bin_x", "SR", std::nullopt},
      {"staterror_SR[]", "SR", std::nullopt},
      {"gamma_SR_x", "SR_x", std::nullopt},
      {"gamma_SR", "SR", std::nullopt},
      {"staterror_SR[1", "SR[1", std::nullopt},
      {"gamma__bin_5", "", 5},
      {"gammaStatSR", std::nullopt, std::nullopt},
      {"gamma_SR_bin_+7", "SR", 7},
      {"gamma_SR_bin_-7", "SR", std::nullopt},
      {"gamma_SR_bin_18446744073709551616", "SR", std::nullopt},
      {"gamma_SR_bin_18446744073709551615", "SR", 18446744073709551615ull},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(parse_gamma_name(r.name), (GammaNameParts{r.channel, r.bin})) << r.name;
  }
}

TEST(GammasBuilder, PrefitWidthsValuesAndOrder) {
  // A ShapeSys gamma with tau = (10 / 5)^2 = 4 (width 0.5) that is also
  // given a Gaussian width; the map wins.
  auto model = inference::testing::model_from_json_text(R"({
    "channels": [{"name": "SR", "samples": [
      {"name": "sig", "data": [1.0], "modifiers": [{"name": "mu", "type": "normfactor", "data": null}]},
      {"name": "bkg", "data": [10.0], "modifiers": [{"name": "gamma_shape", "type": "shapesys", "data": [5.0]}]}]}],
    "observations": [{"name": "SR", "data": [10.0]}],
    "measurements": [{"name": "m", "config": {"poi": "mu", "parameters": []}}],
    "version": "1.0.0"})");
  auto& params = model.mutable_parameters();
  ASSERT_EQ(params.size(), 2u);
  ASSERT_EQ(params[1].name, "gamma_shape[0]");
  params[1].constraint_sigma = 0.3;
  params.push_back(parameter("staterror_SR[10]", 1.0, 0.05, 1.2));
  // No constraint width is given here, and the prefit width comes out as 0 below.
  params.push_back(parameter("staterror_SR[2]", 1.0, std::nullopt, 1.0));
  params.push_back(parameter("gamma_SR_bin_1", 1.0, 0.1));
  params.push_back(parameter("gammaStatSR"));
  // This and the next name have a width but are not listed: the prefix must match in full and in
  // case.
  params.push_back(parameter("gamm_SR", 1.0, 0.1));
  params.push_back(parameter("Gamma_SR", 1.0, 0.1));
  auto art =
      build_gammas_artifact(model, fit_of({1.0, 1.1, 0.9, 1.0, 1.0, 1.0, 1.0, 1.0}, {0.1, 0.4, 0.04, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(art) << art.error().to_string();
  std::vector<std::string> names;
  for (const auto& e : art->entries) names.push_back(e.name);
  // Bins in index order: [2] before [10].
  EXPECT_EQ(names, (std::vector<std::string>{"gammaStatSR", "gamma_SR_bin_1", "gamma_shape[0]", "staterror_SR[2]",
                                             "staterror_SR[10]"}));
  EXPECT_EQ(art->meta.n_gamma_params, 5u);
  // The width is 1 / sqrt(tau) = 1 / sqrt(4) = 0.5, not the 0.3 set above.
  EXPECT_EQ(art->entries[2].prefit_sigma, 0.5);
  EXPECT_EQ(art->entries[2].postfit_value, 1.1);
  EXPECT_EQ(art->entries[4].prefit_sigma, 0.05);
  // The prefit value is the fourth argument given to parameter, 1.2, not the constraint centre
  // 1.0.
  EXPECT_EQ(art->entries[4].prefit_value, 1.2);
  EXPECT_EQ(art->entries[4].postfit_value, 0.9);
  EXPECT_EQ(art->entries[3].prefit_sigma, 0.0);
  // A name that parses to neither channel nor bin is still listed.
  EXPECT_FALSE(art->entries[0].channel || art->entries[0].bin_index);
  EXPECT_EQ(art->entries[2].channel, "shape");
  EXPECT_EQ(art->entries[2].bin_index, 0u);
  EXPECT_EQ(error_of(build_gammas_artifact(model, fit_of({1, 1, 1, 1}, {1, 1, 1, 1}))),
            "Validation error: fit/model parameter length mismatch: fit=4 model=8");
  // A model without gammas gives an empty artifact, not an error.
  auto none = build_gammas_artifact(plain_model({}, {parameter("mu")}), fit_of({1}, {1}));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->entries.empty());
  EXPECT_EQ(none->meta.n_gamma_params, 0u);
}

}  // namespace
}  // namespace qx::viz
