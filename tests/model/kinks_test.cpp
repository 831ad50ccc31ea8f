// The kinks a model declares: the joints at alpha = 0 of the piecewise
// interpolations whose two sides differ (NormSys code1 asymmetric in the
// logarithm, or under the linear fallback of either code; HistoSys code0
// asymmetric in any bin), at the parameter value where alpha is 0 (1 under a
// Gamma constraint), and nothing for the smooth codes; and its two-sided
// parameters: the asymmetric ones under the polynomial codes.
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../translate/workspace_fixture.hpp"
#include "model/model.hpp"
#include "translate/pyhf/model_build.hpp"

namespace qx::model {
namespace {

constexpr const char* kWorkspace = R"({
  "channels": [{"name": "sr", "samples": [
    {"name": "sig", "data": [5.0, 6.0], "modifiers": [
      {"name": "mu", "type": "normfactor", "data": null},
      {"name": "ns_asym", "type": "normsys", "data": {"hi": 1.1, "lo": 0.95}},
      {"name": "ns_sym", "type": "normsys", "data": {"hi": 1.25, "lo": 0.8}},
      {"name": "ns_linear", "type": "normsys", "data": {"hi": 1.2, "lo": -0.1}},
      {"name": "ns_gamma", "type": "normsys", "data": {"hi": 1.1, "lo": 0.8}}]},
    {"name": "bkg", "data": [50.0, 60.0], "modifiers": [
      {"name": "hs_asym", "type": "histosys", "data": {"hi_data": [55.0, 66.0], "lo_data": [45.0, 55.0]}},
      {"name": "hs_sym", "type": "histosys", "data": {"hi_data": [55.0, 66.0], "lo_data": [45.0, 54.0]}},
      {"name": "stat", "type": "staterror", "data": [1.0, 1.0]}]}]}],
  "observations": [{"name": "sr", "data": [55.0, 66.0]}],
  "measurements": [{"name": "m", "config": {"poi": "mu", "parameters": [
    {"name": "ns_gamma", "constraint": {"type": "Gamma", "rel_uncertainty": 0.2}}]}}],
  "version": "1.0.0"})";

std::map<std::string, double> named_sites(NormSysInterp ns, HistoSysInterp hs, bool two_sided) {
  const auto ws = translate::pyhf::testing::workspace_from_json(nlohmann::json::parse(kWorkspace));
  auto m = translate::pyhf::model_from_workspace(ws, ns, hs);
  EXPECT_TRUE(m) << m.error().to_string();
  std::map<std::string, double> out;
  if (!m) return out;
  const auto names = m->parameter_names();
  std::size_t last = 0;
  for (const auto& [index, at] : two_sided ? m->two_sided() : m->kinks()) {
    EXPECT_TRUE(out.empty() || index > last) << "ascending, one per parameter";
    last = index;
    out[names[index]] = at;
  }
  return out;
}

TEST(ModelKinks, PiecewiseCodesDeclareTheirAsymmetricJoints) {
  const std::map<std::string, double> piecewise{
      {"ns_asym", 0.0}, {"ns_linear", 0.0}, {"ns_gamma", 1.0}, {"hs_asym", 0.0}};
  EXPECT_EQ(named_sites(NormSysInterp::Code1, HistoSysInterp::Code0, false), piecewise);
  // The smooth codes keep only the linear fallback's joint.
  const std::map<std::string, double> smooth{{"ns_linear", 0.0}};
  EXPECT_EQ(named_sites(NormSysInterp::Code4, HistoSysInterp::Code4p, false), smooth);
}

// The polynomial codes are smooth at alpha = 0, but asymmetric variations
// give them an even part that can turn the yield back: those parameters are
// two-sided (never the kinked ones, never the symmetric ones).
TEST(ModelKinks, AsymmetricPolynomialCodesAreTwoSided) {
  const std::map<std::string, double> none;
  const std::map<std::string, double> both{{"ns_asym", 0.0}, {"ns_gamma", 1.0}, {"hs_asym", 0.0}};
  const std::map<std::string, double> histosys_only{{"hs_asym", 0.0}};
  const struct {
    NormSysInterp ns;
    HistoSysInterp hs;
    const std::map<std::string, double>& want;
  } cases[] = {{NormSysInterp::Code1, HistoSysInterp::Code0, none},
               {NormSysInterp::Code4, HistoSysInterp::Code4p, both},
               {NormSysInterp::Code1, HistoSysInterp::Code2, histosys_only}};
  for (const auto& c : cases) {
    EXPECT_EQ(named_sites(c.ns, c.hs, true), c.want) << static_cast<int>(c.ns) << " " << static_cast<int>(c.hs);
  }
}

}  // namespace
}  // namespace qx::model
