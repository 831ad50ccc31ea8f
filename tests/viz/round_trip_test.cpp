// Every artifact the builders make, written by its writer and read back by
// its reader, gives the same record: the same JSON value, numbers equal to
// the last bits the document number reader keeps (it is not a correctly
// rounding parser). Non-finite values come back as NaN from null.
// Also: a clock before 1970 fails every builder with a meta block.
#include <cmath>

#include <gtest/gtest.h>

#include "inference/histfactory.hpp"
#include "viz/composition.hpp"
#include "viz/distributions.hpp"
#include "viz/fit_builders.hpp"
#include "viz/scan_curves.hpp"
#include "viz/uncertainty.hpp"
#include "viz/yields.hpp"
#include "viz_fixture.hpp"

namespace qx::viz {
namespace {

using core::json::Value;

// Walks both values together and builds the path as it goes, so a failure names the exact member,
// such as yields.channels[0]. A failed ASSERT leaves only the current call, so siblings of a bad
// member are still compared.
void expect_same_value(const Value& a, const Value& b, const std::string& path) {
  // This test comes before the kind check on purpose: a number held as a float on one side and as
  // an integer on the other is compared by value and does not fail on kind.
  if (a.is_number_float() || b.is_number_float()) {
    ASSERT_TRUE(a.is_number() && b.is_number()) << path;
    const double x = a.get<double>(), y = b.get<double>();
    // The tolerance is relative to the larger magnitude. Near 1.0 it allows one step of a double
    // (about 2.2e-16) but not two, and for two zeros it is 0, which still passes. A NaN on either
    // side would fail here, so non-finite numbers must already be null in the value.
    EXPECT_NEAR(x, y, 4e-16 * std::max(std::fabs(x), std::fabs(y))) << path;
    return;
  }
  ASSERT_EQ(a.kind(), b.kind()) << path;
  if (a.is_object()) {
    ASSERT_EQ(a.size(), b.size()) << path;
    // With the sizes equal, finding each key of one side in the other is enough to show that the
    // key sets match.
    for (const auto& [key, member] : a.items()) {
      ASSERT_TRUE(b.contains(key)) << path << "." << key;
      expect_same_value(member, b.at(key), path + "." + key);
    }
  } else if (a.is_array()) {
    ASSERT_EQ(a.size(), b.size()) << path;
    for (std::size_t i = 0; i < a.size(); ++i) expect_same_value(a[i], b[i], path + "[" + std::to_string(i) + "]");
  } else {
    EXPECT_EQ(a, b) << path;
  }
}

// This overload and the template below let round_trip take records whose to_value gives a plain
// value as well as those whose to_value can fail.
Value written_value(const Value& v) { return v; }
template <class T>
Value written_value(const core::CoreResult<T>& v) {
  EXPECT_TRUE(v) << v.error().to_string();
  return *v;
}

// Writes the record, reads the text back and writes again.
template <class A>
void round_trip(const A& artifact, const char* kind) {
  // The first value is the reference. The comparison is between JSON values and not between texts,
  // so layout and member order play no part.
  const Value first = written_value(artifact.to_value());
  auto back = A::deserialize(testing::pretty(first));
  ASSERT_TRUE(back) << kind << ": " << back.error().to_string();
  expect_same_value(first, written_value(back->to_value()), kind);
}

TEST(RoundTrip, EveryBuiltArtifact) {
  const auto model = inference::testing::small_model();
  const inference::OptimizerConfig config;
  auto fit = inference::mle_fit(config, model);
  ASSERT_TRUE(fit && fit->converged);
  const auto init = model.parameter_init();
  ChannelValues observed, edges;
  for (const auto& [name, counts] : model.observed_data_by_channel()) {
    observed[name] = counts;
    // One more edge than counts, as a histogram needs. The edge values themselves do not matter to
    // a round trip.
    edges[name] = std::vector<double>(counts.size() + 1, 1.0);
  }
  // This has to follow the loop: the edges are already sized, so SR ends up with one more observed
  // count than its edges and the model's total cover.
  observed["SR"].push_back(3.5);  // one count past the total: NaN ratios, sqrt fallback

  auto dist = build_distributions_artifact(model, observed, edges, init, fit->parameters, fit->uncertainties,
                                           fit->covariance, 2, nullptr);
  ASSERT_TRUE(dist) << dist.error().to_string();
  round_trip(*dist, "distributions");
  // Blinding one channel puts a hidden data count, and its flag, through the writer and reader as
  // well.
  const ChannelNames blind{"CR"};
  round_trip(*build_yields_artifact(model, init, fit->parameters, 2, &blind), "yields");
  round_trip(*build_pulls_artifact(model, *fit, 2), "pulls");
  round_trip(*build_corr_artifact(model, *fit, 2, true), "corr");
  round_trip(*build_gammas_artifact(model, *fit), "gammas");
  auto ranking = inference::rank_from_fit(config, model, *fit);
  ASSERT_TRUE(ranking) << ranking.error().to_string();
  // The column form is kept because the uncertainty builder below takes it as its input, not the
  // list of entries.
  const RankingArtifact columns = RankingArtifact::from_entries(*ranking);
  round_trip(columns, "ranking");
  round_trip(*build_uncertainty_artifact(columns, "category_v1", 2), "uncertainty");
  round_trip(*build_pie_artifact(model, fit->parameters), "pie");
  // The second entry has NaN for its value and uncertainty and is not converged, so nulls are read
  // back next to ordinary numbers.
  round_trip(*build_summary_artifact("mu", {{"a", fit->parameters[0], fit->uncertainties[0], fit->nll, true},
                                            {"b", std::nan(""), std::nan(""), 3.0, false}}),
             "summary");
  round_trip(*build_separation_artifact(model, init, {"sig"}, edges), "separation");
  const std::vector<double> grid{0.0, 1.0, 2.0};
  auto scan = inference::profile_likelihood_scan(config, model, grid);
  ASSERT_TRUE(scan);
  round_trip(build_profile_curve_artifact(*scan), "profile");
  auto ctx = inference::HistFactoryCLsContext::create(config, model);
  ASSERT_TRUE(ctx);
  auto cls = build_cls_curve_artifact(*ctx, config, 0.05, grid);
  ASSERT_TRUE(cls) << cls.error().to_string();
  round_trip(*cls, "cls");

  // The NaN ratio past the total's end survives as NaN.
  auto back = DistributionsArtifact::deserialize(testing::pretty(*dist->to_value()));
  ASSERT_TRUE(back);
  const auto& sr = back->channels[1];
  // The channel is picked by position, so its name is checked before the values below are trusted
  // to belong to SR.
  ASSERT_EQ(sr.channel_name, "SR");
  // The last ratio belongs to the extra count pushed onto SR above, which has no total to be
  // divided by.
  EXPECT_TRUE(std::isnan(sr.ratio_y.back()));
  EXPECT_EQ(sr.data_error_model, "sqrt_y_fallback");
}

TEST(RoundTrip, ClockBeforeTheEpochFailsTheMetaBuilders) {
  // One millisecond before the epoch is the nearest whole millisecond that must be refused. The
  // clock has to be set before any builder runs.
  testing::FixedClock before(testing::at_ms(-1));
  // One channel, one bin and one parameter, with every vector below sized to match, so that no
  // length check can fail first and hide the clock error.
  const auto model = testing::plain_model({{"A", {{"s", {1}}}, {1}}}, {testing::parameter("p", 0.0, 1.0)});
  inference::FitResult fit;
  fit.parameters = {0.0};
  fit.uncertainties = {1.0};
  fit.covariance = std::vector<double>{1.0};
  const std::vector<double> point{0.0};
  const std::string message = "Computation error: system time error: second time provided was later than self";
  EXPECT_EQ(build_distributions_artifact(model, {{"A", {1}}}, {{"A", {0, 1}}}, point, point, std::nullopt, std::nullopt,
                                         1, nullptr)
                .error()
                .to_string(),
            message);
  EXPECT_EQ(build_yields_artifact(model, point, point, 1, nullptr).error().to_string(), message);
  EXPECT_EQ(build_pulls_artifact(model, fit, 1).error().to_string(), message);
  EXPECT_EQ(build_corr_artifact(model, fit, 1, false).error().to_string(), message);
  EXPECT_EQ(build_gammas_artifact(model, fit).error().to_string(), message);
  // An empty ranking is valid input for this builder, so the error can only come from the clock.
  EXPECT_EQ(build_uncertainty_artifact(RankingArtifact{}, "prefix_1", 1).error().to_string(), message);
  EXPECT_EQ(build_summary_artifact("mu", {}).error().to_string(), message);
  // Builders without a meta block do not read the clock.
  EXPECT_TRUE(build_pie_artifact(model, point));
}

TEST(RoundTrip, CreationTimeIsTruncatedMilliseconds) {
  using namespace std::chrono;
  // The part below a second is 123.999999 ms, which gives 123; rounding would give 124. Building
  // the time point from nanoseconds compiles only where the system clock ticks at least that
  // finely.
  EXPECT_EQ(*unix_time_ms_at(system_clock::time_point(nanoseconds(1'700'000'000'123'999'999))), 1'700'000'000'123u);
  // The epoch itself is accepted as 0, the other side of the limit that the test above checks with
  // -1.
  EXPECT_EQ(*unix_time_ms_at(system_clock::time_point()), 0u);
  testing::FixedClock fixed(testing::at_ms(42));
  EXPECT_EQ(build_summary_artifact("mu", {})->meta.created_unix_ms, 42u);
}

}  // namespace
}  // namespace qx::viz
