// Expected data: the per-sample yields, the channel-name order of
// expected_data_by_channel on a model whose channels are not sorted, the
// template-morphing base, index errors in modifier order, and agreement of
// the vector kernels with the forced scalar path on a whole model.
#include <cmath>

#include <gtest/gtest.h>

#include "compute/cpu_features.hpp"
#include "model/model.hpp"
#include "model/nll.hpp"

namespace qx::model {
namespace {

ModelParameter par(const char* name, double init) {
  ModelParameter p;
  p.name = name;
  p.init = init;
  p.bounds = {-5.0, 5.0};
  return p;
}

ModelChannel channel(const char* name, std::vector<ModelSample> samples) {
  ModelChannel ch;
  ch.name = name;
  ch.observed.assign(samples.front().nominal.size(), 1.0);
  ch.samples = std::move(samples);
  return ch;
}

TEST(ExpectedData, BySampleByChannelAndMorphing) {
  using M = ModelModifier;
  // Channel "b" first: expected_data keeps model order, by_channel sorts.
  ModelSample morph{
      "m", {9.0, 9.0}, {M{M::TemplateMorphing{1, {{1.0, 2.0, 3.0}}}}, M{M::TemplateMorphing{0, {{5.0}}}}}};
  ModelSample flat{"f", {1.0, 2.0}, {M{M::NormFactor{0}}}};
  ModelSample other{"o", {4.0}, {M{M::HistoSys{2, {6.0}, {3.0}, HistoSysInterp::Code2}}}};
  HistFactoryModel m(0, {par("mu", 2.0), par("t", 2.0), par("h", 2.0)},
                     {channel("b", {morph, flat}), channel("a", {other})});
  const auto x = m.parameter_init();
  auto flatdata = m.expected_data(x);
  ASSERT_TRUE(flatdata);
  // Only the first morphing modifier counts: 1 + 2*2 + 3*4 = 17; bin 1 has
  // no coefficient list: 0. Then + mu * nominal of "f".
  EXPECT_EQ(*flatdata, (std::vector<double>{17.0 + 2.0, 0.0 + 4.0, 4.0 + ((4.5 - 4.0) * 3.0 + 1.5 * 2.0)}));
  auto by_channel = m.expected_data_by_channel(x);
  EXPECT_EQ(*by_channel, (std::vector<double>{(*flatdata)[2], (*flatdata)[0], (*flatdata)[1]}));
  auto by_sample = m.expected_data_by_sample(x);
  ASSERT_TRUE(by_sample);
  ASSERT_EQ(by_sample->size(), 2u);
  EXPECT_EQ((*by_sample)[0].samples[0].yields, (std::vector<double>{17.0, 0.0}));
  EXPECT_EQ((*by_sample)[0].samples[1].yields, (std::vector<double>{2.0, 4.0}));
  EXPECT_EQ((*by_sample)[0].total, (std::vector<double>{19.0, 4.0}));
}

TEST(ExpectedData, IndexErrorsNameTheKindAndComeInModifierOrder) {
  using M = ModelModifier;
  struct Case {
    M first;
    const char* message;
  } cases[] = {
      {M{M::NormFactor{7}}, "NormFactor param index out of range: idx=7 len=1"},
      {M{M::Lumi{7}}, "Lumi param index out of range: idx=7 len=1"},
      {M{M::NormSys{7, 1.1, 0.9}}, "NormSys param index out of range: idx=7 len=1"},
      {M{M::HistoSys{7, {1.0}, {1.0}}}, "HistoSys param index out of range: idx=7 len=1"},
      {M{M::ShapeSys{{7}, {}, {}}}, "ShapeSys gamma index out of range: idx=7 len=1"},
      {M{M::ShapeFactor{{7}}}, "ShapeFactor gamma index out of range: idx=7 len=1"},
      {M{M::StatError{{7}, {}}}, "StatError gamma index out of range: idx=7 len=1"},
  };
  for (const auto& c : cases) {
    ModelSample s{"s", {1.0}, {c.first, M{M::NormFactor{9}}}};
    HistFactoryModel m(0, {par("mu", 1.0)}, {channel("c", {s})});
    auto r = m.expected_data(std::vector<double>{1.0});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), std::string("Validation error: ") + c.message);
    // The value and gradient pass applies the modifiers on its own route.
    auto vg = m.nll_and_grad(std::vector<double>{1.0});
    ASSERT_FALSE(vg);
    EXPECT_EQ(vg.error().to_string(), std::string("Validation error: ") + c.message);
  }
  // TemplateMorphing is checked before the modifiers listed ahead of it.
  ModelSample s{"s", {1.0}, {M{M::NormFactor{9}}, M{M::TemplateMorphing{8, {}}}}};
  HistFactoryModel m(0, {par("mu", 1.0)}, {channel("c", {s})});
  EXPECT_EQ(m.expected_data(std::vector<double>{1.0}).error().to_string(),
            "Validation error: TemplateMorphing param index out of range: idx=8 len=1");
  // A per-bin list longer than the sample ignores its extra entries.
  ModelSample longer{"s", {1.0}, {M{M::ShapeSys{{0, 99}, {}, {}}}}};
  HistFactoryModel ok(0, {par("mu", 3.0)}, {channel("c", {longer})});
  EXPECT_EQ(*ok.expected_data(std::vector<double>{3.0}), std::vector<double>{3.0});
}

TEST(ExpectedData, VectorAndForcedScalarPathsAgreeOnAWholeModel) {
  using M = ModelModifier;
  std::vector<double> nom(11), hi(11), lo(11);
  for (int i = 0; i < 11; ++i) {
    nom[i] = 10.0 + i;
    hi[i] = nom[i] * 1.1;
    lo[i] = nom[i] * 0.93;
  }
  for (auto code : {HistoSysInterp::Code0, HistoSysInterp::Code2, HistoSysInterp::Code4p}) {
    ModelSample s{"s", nom, {M{M::NormSys{0, 1.2, 0.8, NormSysInterp::Code4}}, M{M::HistoSys{1, hi, lo, code}}}};
    HistFactoryModel m(0, {par("a", 0.3), par("b", -0.7)}, {channel("c", {s})});
    const auto x = m.parameter_init();
    auto fast = m.expected_data(x);
    HistFactoryNll st(m);
    const double v = *st.nll(x);
    compute::testing::force_scalar(true);
    auto slow = m.expected_data(x);
    const double vs = *st.nll(x);
    compute::testing::force_scalar(false);
    EXPECT_EQ(*fast, *slow) << int(code);                  // element-wise kernels: identical
    EXPECT_NEAR(v, vs, 1e-12 * std::abs(v)) << int(code);  // summation order may differ
  }
}

TEST(ExpectedData, PoiUsedOnlyOutsideTheFitStillCounts) {
  using M = ModelModifier;
  ModelSample a{"a", {1.0}, {M{M::NormFactor{1}}}};
  ModelSample b{"b", {1.0}, {M{M::NormFactor{0}}}};
  HistFactoryModel m(0, {par("mu", 1.0), par("k", 1.0)}, {channel("c", {a}), channel("d", {b})});
  auto sel = select_fit_channels(m, std::vector<std::string>{"c"}, std::nullopt);
  EXPECT_TRUE(sel->poi_is_used());
  HistFactoryModel unused(0, {par("mu", 1.0), par("k", 1.0)}, {channel("c", {a})});
  EXPECT_FALSE(unused.poi_is_used());
}

}  // namespace
}  // namespace qx::model
