// The conversion of a cabinetry configuration into a workspace: filters,
// modifiers in their order, the staterror fallback and its refusal of a
// negative yield, the measurement with fixed parameters, and the missing
// histogram and shape templates.
#include "translate/cabinetry/convert.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace qx::translate::cabinetry {
namespace {

using pyhf::Modifier;

// The fixed text stops inside the General block. A body that starts with two spaces adds keys to
// General, and one that starts in the first column opens the next section.
CabinetryConfig config(const std::string& body) {
  auto c =
      CabinetryConfig::from_yaml_str("General:\n  Measurement: meas\n  InputPath: i\n  HistogramFolder: h\n" + body);
  EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().to_string());
  return c ? *c : CabinetryConfig{};
}

// Records a failed conversion without stopping the test and returns an empty workspace, so the
// tests check sizes with ASSERT before they index channels. Cases that expect a refusal call
// cabinetry_to_workspace directly.
pyhf::Workspace convert(const CabinetryConfig& c, const std::vector<PrebuiltHistograms>& h,
                        const std::vector<pyhf::Observation>& obs = {}) {
  auto ws = cabinetry_to_workspace(c, h, obs);
  EXPECT_TRUE(ws.has_value()) << (ws ? "" : ws.error().to_string());
  return ws ? *ws : pyhf::Workspace{};
}

// Writes each modifier as "type:name" in its stored order, so one comparison of vectors checks the
// kinds, the names and the order together.
std::vector<std::string> modifier_names(const pyhf::Sample& s) {
  std::vector<std::string> out;
  for (const auto& m : s.modifiers) out.push_back(std::string(m.type_text()) + ":" + std::string(m.name()));
  return out;
}

TEST(CabinetryConvert, ChannelsSamplesAndModifierOrder) {
  const CabinetryConfig c = config(
      "Regions:\n  - Name: SR\n  - Name: CR\n  - Name: Empty\n"
      "Samples:\n  - Name: data\n    Data: true\n  - Name: sig\n    Regions: CR\n  - Name: bkg\n    Regions: [SR, CR]\n"
      "NormFactors:\n  - Name: mu\n    Samples: sig\n  - Name: unused\n    Samples: []\n  - Name: k\n    Regions: SR\n"
      "Systematics:\n"
      "  - Name: lumi\n    Type: Normalization\n    Up: {Normalization: 0.05}\n    Down: {Normalization: -0.05}\n"
      "  - Name: shape\n    Type: NormPlusShape\n    ModifierName: jes\n    Samples: bkg\n    Regions: SR\n    Up: "
      "{}\n    Down: {}\n"
      "  - Name: fallback\n    Type: NormPlusShape\n    Up: {Normalization: 0.1}\n    Down: {Normalization: -0.1}\n");
  // The entry for SR and bkg holds two variations on purpose. The systematic is named shape but
  // has the ModifierName jes, and the lookup goes by the latter; picking `shape` would give the
  // factors 2/13 and 4/13 instead of 15/13 and 11/13.
  const std::vector<PrebuiltHistograms> h = {
      {"SR", "bkg", {4, 9}, {}, {{"shape", {1, 1}, {2, 2}}, {"jes", {5, 10}, {3, 8}}}},
      {"CR", "sig", {1}, {0.5}, {}},
      {"CR", "bkg", {2}, {0.7}, {}},
      {"SR", "data", {100, 100}, {}, {}},  // a data sample's entry is never used
  };
  const pyhf::Workspace ws = convert(c, h, {{"SR", {5, 6}}, {"nowhere", {1}}});
  ASSERT_EQ(ws.channels.size(), 3u);
  // A region to which no sample belongs still becomes a channel, with an empty sample list.
  EXPECT_EQ(ws.channels[2].name, "Empty");
  EXPECT_TRUE(ws.channels[2].samples.empty());
  // SR: sig is restricted to CR and needs no entry there.
  ASSERT_EQ(ws.channels[0].samples.size(), 1u);
  const pyhf::Sample& bkg = ws.channels[0].samples[0];
  EXPECT_EQ(bkg.data, (std::vector<double>{4, 9}));
  // The factors come first, then the systematics in the configuration's order with normsys before
  // histosys for a shape, and staterror last. mu is limited to sig and `unused` to no sample, so
  // neither appears. No variation is named fallback, so that systematic becomes a lone normsys
  // made from its two Normalization values.
  EXPECT_EQ(modifier_names(bkg),
            (std::vector<std::string>{"normfactor:k", "normsys:lumi", "normsys:jes", "histosys:jes", "normsys:fallback",
                                      "staterror:staterror_SR"}));
  // The configuration gives relative shifts and the workspace holds factors: 1 + 0.05 = 1.05 and 1
  // - 0.05 = 0.95.
  EXPECT_EQ(bkg.modifiers[1].get_if<Modifier::NormSys>()->data, (pyhf::NormSysData{1.05, 0.95}));
  // The templates' sums over the nominal's (15 and 11 over 13), and the
  // templates scaled to the nominal's sum.
  EXPECT_EQ(bkg.modifiers[2].get_if<Modifier::NormSys>()->data, (pyhf::NormSysData{15.0 / 13.0, 11.0 / 13.0}));
  // The up template {5, 10} sums to 15 and is divided by 15/13, giving about {4.33, 8.67} with the
  // sum 13. The expected values repeat that division literally, because the comparison is exact
  // and a rearranged formula could differ in the last bit.
  EXPECT_EQ(bkg.modifiers[3].get_if<Modifier::HistoSys>()->data,
            (pyhf::HistoSysData{{5 / (15.0 / 13.0), 10 / (15.0 / 13.0)}, {3 / (11.0 / 13.0), 8 / (11.0 / 13.0)}}));
  EXPECT_EQ(bkg.modifiers[4].get_if<Modifier::NormSys>()->data, (pyhf::NormSysData{1.1, 0.9}));
  // No uncertainties were given for this entry, so they are the square roots of the yields 4 and
  // 9.
  EXPECT_EQ(bkg.modifiers[5].get_if<Modifier::StatError>()->data, (std::vector<double>{2, 3}));

  ASSERT_EQ(ws.channels[1].samples.size(), 2u);
  EXPECT_EQ(modifier_names(ws.channels[1].samples[0]),
            (std::vector<std::string>{"normfactor:mu", "normsys:lumi", "normsys:fallback", "staterror:staterror_CR"}));
  // Here the entry brings its own uncertainty, and 0.5 is used in place of the square root of the
  // yield, which would be 1.
  EXPECT_EQ(ws.channels[1].samples[0].modifiers[3].get_if<Modifier::StatError>()->data, (std::vector<double>{0.5}));

  ASSERT_EQ(ws.observations.size(), 2u);  // copied as given, not matched to channels
  EXPECT_EQ(ws.observations[1].name, "nowhere");
  EXPECT_EQ(ws.version, "1.0.0");
  ASSERT_EQ(ws.measurements.size(), 1u);
  EXPECT_EQ(ws.measurements[0].name, "meas");
  EXPECT_EQ(ws.measurements[0].config.poi, "mu");  // first normfactor when Poi is empty
  // Every factor gets a parameter, including `unused`, which is attached to no sample.
  ASSERT_EQ(ws.measurements[0].config.parameters.size(), 3u);
  EXPECT_EQ(ws.measurements[0].config.parameters[1].name, "unused");
}

TEST(CabinetryConvert, DisabledStaterrorAndDuplicateNames) {
  const CabinetryConfig c = config(
      "Regions:\n  - Name: SR\n  - Name: SR\n"
      "Samples:\n  - Name: a\n    DisableStaterror: true\n  - Name: b\n"
      "NormFactors:\n  - Name: n\n  - Name: n\n");
  // Both SR channels are filled from the same two entries; the histograms need not be given twice.
  const pyhf::Workspace ws = convert(c, {{"SR", "a", {1}, {}, {}}, {"SR", "b", {1}, {}, {}}});
  ASSERT_EQ(ws.channels.size(), 2u);  // repeated regions give repeated channels
  // The repeated factor is kept twice, and DisableStaterror drops only the last modifier that
  // sample b still has.
  EXPECT_EQ(modifier_names(ws.channels[0].samples[0]), (std::vector<std::string>{"normfactor:n", "normfactor:n"}));
  EXPECT_EQ(modifier_names(ws.channels[0].samples[1]),
            (std::vector<std::string>{"normfactor:n", "normfactor:n", "staterror:staterror_SR"}));
  EXPECT_EQ(ws.measurements[0].config.parameters.size(), 2u);
}

TEST(CabinetryConvert, MeasurementPoiAndFixedParameters) {
  const CabinetryConfig c = config(
      "  Poi: k\n  Fixed:\n    - {Name: mu, Value: 2}\n    - {Name: alpha_x, Value: -1}\n"
      "Regions: []\nSamples: []\n"
      "NormFactors:\n  - Name: mu\n    Nominal: 1\n    Bounds: [0, 10]\n    Samples: []\n  - Name: k\n    Samples: []\n"
      "Systematics:\n  - {Name: alpha_x, Type: Normalization, Samples: [], Up: {Normalization: 0.1},\n"
      "     Down: {Normalization: -0.1}}\n");
  // Poi and Fixed above continue the General block that config() opens;
  // `Samples: []` keeps each block off every sample on purpose.
  const pyhf::Workspace ws = convert(c, {}, {{"SR", {3}}});
  EXPECT_TRUE(ws.channels.empty());
  EXPECT_EQ(ws.observations.size(), 1u);
  const auto& m = ws.measurements.at(0).config;
  EXPECT_EQ(m.poi, "k");
  // The two factors come first, in their order. Fixing mu marks its existing parameter, while
  // alpha_x is no factor and so gets a new one at the end.
  ASSERT_EQ(m.parameters.size(), 3u);
  EXPECT_EQ(m.parameters[0].name, "mu");
  EXPECT_TRUE(m.parameters[0].fixed);
  // The fixed value 2 replaces the Nominal of 1; the bounds stay as configured.
  EXPECT_EQ(m.parameters[0].inits, (std::vector<double>{2}));
  EXPECT_EQ(m.parameters[0].bounds, (std::vector<std::pair<double, double>>{{0, 10}}));
  EXPECT_FALSE(m.parameters[1].fixed);
  // Without a Nominal or Bounds the lists stay empty, and no default is written in their place.
  EXPECT_TRUE(m.parameters[1].inits.empty());
  EXPECT_TRUE(m.parameters[1].bounds.empty());
  EXPECT_EQ(m.parameters[2].name, "alpha_x");
  EXPECT_TRUE(m.parameters[2].fixed);
  EXPECT_EQ(m.parameters[2].inits, (std::vector<double>{-1}));
  EXPECT_FALSE(m.parameters[2].constraint);

  // With neither a Poi nor a factor to fall back on, the name stays empty and the conversion still
  // succeeds.
  EXPECT_EQ(convert(config("Regions: []\nSamples: []\nNormFactors: []\n"), {}).measurements[0].config.poi, "");
}

TEST(CabinetryConvert, Failures) {
  const CabinetryConfig c =
      config("Regions:\n  - Name: SR\n  - Name: CR\nSamples:\n  - Name: a\n  - Name: b\nNormFactors: []\n");
  auto missing = cabinetry_to_workspace(c, {{"SR", "a", {1}, {}, {}}, {"SR", "b", {1}, {}, {}}}, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), CabinetryError::Kind::MissingHistogram);
  // Region CR has no entry at all; sample a is named because it is the first one looked up there.
  EXPECT_EQ(missing.error().to_string(), "missing histogram for region 'CR', sample 'a'");

  // A negative yield without statistical uncertainties has no square root.
  auto negative = cabinetry_to_workspace(
      c, {{"SR", "a", {1}, {}, {}}, {"SR", "b", {4, -2.5}, {}, {}}, {"CR", "a", {1}, {}, {}}}, {});
  // The entry for CR and b is missing as well, but SR comes before CR, so the negative yield is
  // met first. Bins count from 0, which makes -2.5 bin 1.
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().kind(), CabinetryError::Kind::NegativeNominal);
  EXPECT_TRUE(negative.error().to_string().starts_with(
      "staterror of sample 'b' in region 'SR': bin 1 has the negative nominal yield -2.5"))
      << negative.error().to_string();
  // Given uncertainties, or no staterror at all, a negative yield passes.
  EXPECT_TRUE(cabinetry_to_workspace(
      c, {{"SR", "a", {1}, {}, {}}, {"SR", "b", {-1}, {0.3}, {}}, {"CR", "a", {1}, {}, {}}, {"CR", "b", {1}, {}, {}}},
      {}));

  // A shape systematic with neither its templates nor both normalisations
  // would leave the sample without a word.
  const CabinetryConfig shape = config(
      "Regions:\n  - Name: SR\nSamples:\n  - Name: a\nNormFactors: []\nSystematics:\n"
      "  - Name: up_only\n    Type: NormPlusShape\n    ModifierName: jes\n    Up: {Normalization: 0.1}\n    Down: {}\n");
  // The variation is stored under the systematic's own name, but ModifierName makes jes the name
  // looked up, so it is not found. The fallback needs both shifts and Down gives none, so the
  // conversion is refused.
  auto no_templates = cabinetry_to_workspace(shape, {{"SR", "a", {1}, {}, {{"up_only", {1}, {1}}}}}, {});
  ASSERT_FALSE(no_templates);
  EXPECT_EQ(no_templates.error().kind(), CabinetryError::Kind::MissingVariation);
  EXPECT_EQ(no_templates.error().to_string(),
            "systematic 'up_only' (NormPlusShape) applies to sample 'a' in region 'SR', whose histograms hold no "
            "variation 'jes', and Up and Down do not both give a Normalization to fall back on");
}

}  // namespace
}  // namespace qx::translate::cabinetry
