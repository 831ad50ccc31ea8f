// Construction of the model from a workspace: parameter order and defaults,
// StatError widths, ShapeSys tau, parameter settings, channel order, the
// failure messages in their order, and the two warnings.
#include <cmath>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "model/model.hpp"
#include "translate/pyhf/model_build.hpp"
#include "workspace_fixture.hpp"

namespace qx::translate::pyhf {
namespace {

using model::ConstraintKind;
using model::HistFactoryModel;
using model::HistoSysInterp;
using model::ModelParameter;
using model::NormSysInterp;
using model::select_fit_channels;
using nlohmann::json;

// Goes through the same two steps as a real workspace, reading and then building. The
// interpolation codes are fixed at Code1 and Code0 for the whole file, and errors are handed back
// so that tests can check their text.
core::CoreResult<HistFactoryModel> build(const json& j) {
  return model_from_workspace(testing::workspace_from_json(j), NormSysInterp::Code1, HistoSysInterp::Code0);
}

// The result refers to an entry of the model's parameter list, so the model must stay alive while
// it is used.
const ModelParameter& param(const HistFactoryModel& m, const std::string& name) {
  for (const auto& p : m.parameters())
    if (p.name == name) return p;
  // A wrong name ends the test with a readable exception instead of returning a reference to
  // nothing.
  throw std::runtime_error("no parameter " + name);
}

// The base document for the tests below. It is parsed anew on each call, so an edit made for one
// case does not reach the next. SR has two bins and CR one, SR stands first although its name
// sorts last, and bkg_norm occurs in both channels; several checks depend on these choices.
json sr_cr() {
  return json::parse(R"({
    "channels": [
      {"name": "SR", "samples": [
        {"name": "sig", "data": [10.0, 20.0], "modifiers": [
          {"name": "mu", "type": "normfactor", "data": null},
          {"name": "stat_SR", "type": "staterror", "data": [3.0, 0.0]}]},
        {"name": "bkg", "data": [30.0, 0.0], "modifiers": [
          {"name": "bkg_norm", "type": "normsys", "data": {"hi": 1.1, "lo": 0.9}},
          {"name": "stat_SR", "type": "staterror", "data": [4.0, 0.0]}]}]},
      {"name": "CR", "samples": [
        {"name": "bkg", "data": [100.0], "modifiers": [
          {"name": "bkg_norm", "type": "normsys", "data": {"hi": 1.1, "lo": 0.9}},
          {"name": "sf", "type": "shapefactor", "data": null},
          {"name": "ss", "type": "shapesys", "data": [10.0]}]}]}],
    "observations": [{"name": "SR", "data": [40.0, 21.0]}, {"name": "CR", "data": [101.0]}],
    "measurements": [{"name": "m", "config": {"poi": "mu", "parameters": []}}],
    "version": "1.0.0"})");
}

TEST(ModelBuild, ParameterOrderChannelOrderAndStatErrorWidths) {
  auto m = build(sr_cr());
  ASSERT_TRUE(m) << m.error().to_string();
  // Parameters follow their first appearance in the document, SR before CR. stat_SR gives one
  // parameter per bin, and bkg_norm appears twice but gives only one. The resulting indices run
  // from mu at 0 to ss[0] at 5, and later checks use that 5.
  EXPECT_EQ(m->parameter_names(),
            (std::vector<std::string>{"mu", "stat_SR[0]", "stat_SR[1]", "bkg_norm", "sf[0]", "ss[0]"}));
  // Channels are in name order, unlike the parameters, so channels()[0] is CR and channels()[1] is
  // SR throughout this file.
  EXPECT_EQ(m->channel_names(), (std::vector<std::string>{"CR", "SR"}));
  EXPECT_EQ(m->poi_index(), 0u);
  // yields 10 + 30, uncertainties 3 and 4: 5 / 40.
  const auto& s0 = param(*m, "stat_SR[0]");
  EXPECT_TRUE(s0.constrained);
  // The uncertainties of the samples add in quadrature: sqrt(3*3 + 4*4) = 5, divided by the summed
  // yield of 40.
  EXPECT_DOUBLE_EQ(*s0.constraint_sigma, 0.125);
  EXPECT_EQ(s0.bounds, (std::pair<double, double>{1e-10, 10.0}));
  // Second bin has no uncertainty: pinned at 1.
  const auto& s1 = param(*m, "stat_SR[1]");
  // Equal bounds keep the fit from moving this parameter, and there is no width, so it adds no
  // constraint term.
  EXPECT_FALSE(s1.constrained);
  EXPECT_EQ(s1.bounds, (std::pair<double, double>{1.0, 1.0}));
  EXPECT_FALSE(s1.constraint_sigma);
  // A NormSys parameter counts standard deviations: it starts at 0, may go 5 either way and has
  // width 1.
  const auto& bn = param(*m, "bkg_norm");
  EXPECT_EQ(bn.init, 0.0);
  EXPECT_EQ(bn.bounds, (std::pair<double, double>{-5.0, 5.0}));
  EXPECT_EQ(*bn.constraint_sigma, 1.0);
  // ShapeSys tau = (100 / 10)^2.
  const auto& cr = m->channels()[0];
  ASSERT_EQ(cr.shapesys_aux.size(), 1u);
  EXPECT_EQ(cr.shapesys_aux[0].tau, std::vector<double>{100.0});
  // The position in the sample's modifier list: bkg_norm is 0, sf is 1 and ss is 2.
  EXPECT_EQ(cr.shapesys_aux[0].modifier_idx, 2u);
  // Looked up by parameter index, where 5 is ss[0]. The relative width is 10 / 100 = 0.1, which is
  // also 1 / sqrt(tau).
  EXPECT_EQ(m->shapesys_gamma_sigmas().at(5), 0.1);
}

// Two fallbacks at once: without a measurement the POI is called mu, and without channels no
// modifier is left to introduce a parameter, yet the POI still exists.
TEST(ModelBuild, NoMeasurementGivesMuAndNoChannelsGivesOnlyThePoi) {
  json j = sr_cr();
  j.erase("measurements");
  // The observations stay in the document; entries without a matching channel do not make the
  // build fail.
  j["channels"] = json::array();
  auto m = build(j);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->parameter_names(), std::vector<std::string>{"mu"});
  EXPECT_EQ(m->parameters()[0].bounds, (std::pair<double, double>{0.0, 10.0}));
  EXPECT_TRUE(m->channels().empty());
  // The point needs one value for the single parameter. The result holds an empty list, not an
  // error.
  EXPECT_TRUE(m->expected_data(std::vector<double>{1.0})->empty());
  // The POI is in the parameter list, but no sample depends on it.
  EXPECT_FALSE(m->poi_is_used());
}

// Each case damages one thing in a fresh copy and expects the complete message. Some edits break
// more than one rule, so the table also fixes which fault is reported first.
TEST(ModelBuild, FailuresNameTheFaultInOrder) {
  struct Case {
    const char* what;
    // A plain function pointer: the lambdas in the table convert to it only because they capture
    // nothing.
    void (*edit)(json&);
    const char* message;
  };
  const Case cases[] = {
      {"missing observation", [](json& j) { j["observations"].erase(1); },
       "Workspace missing observations for channel 'CR'"},
      {"no bins", [](json& j) { j["channels"][1]["samples"][0]["data"] = json::array(); },
       "Channel 'CR' has no bins (empty sample data)"},
      {"observation length", [](json& j) { j["observations"][0]["data"] = {1.0}; },
       "Channel 'SR' observations length mismatch: expected 2 (the bins of its samples), got 1"},
      {"sample length",
       [](json& j) {
         // A braced list of numbers becomes a JSON array. The sample now has 3 bins against 2
         // observations, and its stat_SR still has 2 values, but the sample length is the fault
         // that is reported.
         j["channels"][0]["samples"][1]["data"] = {1.0, 2.0, 3.0};
       },
       "Channel 'SR' sample 'bkg' bin length mismatch: expected 2 (the channel's observations), got 3"},
      {"first sample short",
       [](json& j) {
         // Only the first sample is short, while bkg and the observations agree on 2 bins. The
         // message must blame the sample and not take its length as the channel's. In the
         // observation length case both samples agree on 2, and there the observations are blamed.
         j["channels"][0]["samples"][0]["data"] = {1.0};
       },
       "Channel 'SR' sample 'sig' bin length mismatch: expected 2 (the channel's observations), got 1"},
      {"histosys length",
       [](json& j) {
         // A braced list of pairs that start with a string becomes a JSON object. The hi template
         // fits the 2 bins and lo does not; the message gives both lengths.
         j["channels"][0]["samples"][1]["modifiers"].push_back(
             {{"name", "h"}, {"type", "histosys"}, {"data", {{"hi_data", {1.0, 2.0}}, {"lo_data", {1.0}}}}});
       },
       "Channel 'SR' sample 'bkg' HistoSys 'h' template length mismatch: expected 2, got hi=2, lo=1"},
      {"shapesys length",
       [](json& j) {
         // CR has a single bin, so two uncertainties cannot be matched to it.
         j["channels"][1]["samples"][0]["modifiers"][2]["data"] = {1.0, 2.0};
       },
       "Channel 'CR' sample 'bkg' ShapeSys 'ss' bin length mismatch: expected 1, got 2"},
      {"staterror sums",
       [](json& j) {
         // The sample sig gives 2 values for stat_SR and bkg now gives 3, so they cannot be added
         // bin by bin. This message names the modifier but no channel or sample.
         j["channels"][0]["samples"][1]["modifiers"][1]["data"] = {1.0, 2.0, 3.0};
       },
       "StatError modifier 'stat_SR' bin length mismatch: 2 != 3"},
      {"modifier of unknown type",
       [](json& j) {
         // A misspelt type is refused with the list of known types; it is not dropped with the
         // rest of the model kept.
         j["channels"][1]["samples"][0]["modifiers"].push_back({{"name", "x"}, {"type", "normsyst"}});
       },
       "channel 'CR', sample 'bkg', modifier 'x': unknown modifier type 'normsyst'; the known types are normfactor, "
       "normsys, histosys, shapesys, shapefactor, staterror, lumi, template_morphing"},
      {"unknown modifier without a text type or name",
       [](json& j) {
         // Neither name nor type is given, so a question mark stands for each of them in the
         // message.
         j["channels"][0]["samples"][0]["modifiers"].push_back({{"data", nullptr}});
       },
       "channel 'SR', sample 'sig', modifier '?': unknown modifier type '?'; the known types are normfactor, "
       "normsys, histosys, shapesys, shapefactor, staterror, lumi, template_morphing"},
      {"negative observed count", [](json& j) { j["observations"][1]["data"] = {-1.0}; },
       "Channel 'CR' bin 0: observed count -1 is not a finite number >= 0"},
  };
  for (const auto& c : cases) {
    json j = sr_cr();
    c.edit(j);
    auto m = build(j);
    ASSERT_FALSE(m) << c.what;
    // The common start of the message is added here, so the table holds only the part that
    // differs.
    EXPECT_EQ(m.error().to_string(), std::string("Validation error: ") + c.message) << c.what;
  }
}

// Both conditions allow the build to succeed, so the log is the one place where they show.
TEST(ModelBuild, WarningsForSeveralMeasurementsAndNonPositiveNormSys) {
  std::vector<std::string> lines;
  // The callback holds a reference to lines, so it must be removed before that vector goes away.
  // This is done straight after the build, ahead of the ASSERTs, which could leave the test early.
  core::log::set_capture([&](core::log::Level, std::string_view target, const std::string& line) {
    // Only lines from the model builder are kept; a message from elsewhere would upset the count
    // of two.
    if (target == "qx_translate::pyhf::model") lines.push_back(line);
  });
  json j = sr_cr();
  // The second measurement names another POI, so choosing the wrong one would show in the
  // parameter order checked below.
  j["measurements"].push_back({{"name", "other"}, {"config", {{"poi", "bkg_norm"}, {"parameters", json::array()}}}});
  // A factor of 0 has no logarithm, so exponential interpolation cannot be used for it. The value
  // lo = 0.5 would be fine by itself.
  j["channels"][0]["samples"][0]["modifiers"].push_back(
      {{"name", "z"}, {"type", "normsys"}, {"data", {{"hi", 0.0}, {"lo", 0.5}}}});
  auto m = build(j);
  core::log::set_capture(nullptr);
  ASSERT_TRUE(m);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("the workspace holds 2 measurements and none was chosen; using the first, 'm' (POI 'mu')"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("NormSys 'z': non-positive factor (hi=0, lo=0.5), will use linear fallback"),
            std::string::npos)
      << lines[1];
  EXPECT_EQ(m->parameter_names().front(), "mu");
  // Index 1 is SR, and its first sample sig had two modifiers before the NormSys was added.
  EXPECT_EQ(m->channels()[1].samples[0].modifiers.size(), 3u);  // the normsys is kept
}

TEST(ModelBuild, ParameterSettingsTable) {
  struct Case {
    const char* setting;
    // The parameter to look at. It can differ from the name in the setting: a setting for sf or
    // stat_SR reaches the per-bin parameters sf[0] and stat_SR[0].
    const char* target;
    double init;
    // A fixed parameter shows as two equal bounds at its initial value, for example 2 and 2 for mu
    // with inits 2.0.
    std::pair<double, double> bounds;
    bool constrained;
    // To be read together with constrained: free parameters such as mu and sf[0] also report
    // Gaussian here.
    ConstraintKind::Tag kind;
  };
  // The gamma case has blanks and a capital in its type, which are accepted. It moves the start of
  // bkg_norm from 0 to 1 and the lower bound from -5 to 1e-10, while the upper bound stays 5. The
  // nosys case removes the constraint and pins the parameter at 0. The last two cases show that a
  // setting may name the whole modifier or one of its bins.
  const Case cases[] = {
      {R"({"name": "sf", "inits": [0.5]})", "sf[0]", 0.5, {0.0, 10.0}, false, ConstraintKind::Tag::Gaussian},
      {R"({"name": "bkg_norm", "constraint": {"type": "nosys"}})",
       "bkg_norm",
       0.0,
       {0.0, 0.0},
       false,
       ConstraintKind::Tag::Fixed},
      {R"({"name": "mu", "fixed": true, "inits": [2.0]})", "mu", 2.0, {2.0, 2.0}, false, ConstraintKind::Tag::Gaussian},
      {R"({"name": "bkg_norm", "constraint": {"type": " Gamma ", "rel_uncertainty": 0.1}})",
       "bkg_norm",
       1.0,
       {1e-10, 5.0},
       true,
       ConstraintKind::Tag::Gamma},
      {R"({"name": "stat_SR", "inits": [0.9, 0.8], "bounds": [[0.5, 1.5]]})",
       "stat_SR[0]",
       0.9,
       {0.5, 1.5},
       true,
       ConstraintKind::Tag::Gaussian},
      {R"({"name": "stat_SR[0]", "inits": [0.9]})",
       "stat_SR[0]",
       0.9,
       {1e-10, 10.0},
       true,
       ConstraintKind::Tag::Gaussian},
  };
  for (const auto& c : cases) {
    json j = sr_cr();
    // The parameters list of the base document is empty, so this setting is the only one in force.
    j["measurements"][0]["config"]["parameters"].push_back(json::parse(c.setting));
    auto m = build(j);
    ASSERT_TRUE(m) << c.setting;
    const auto& p = param(*m, c.target);
    // Compared exactly, since the values are taken over from the setting or the defaults without
    // arithmetic.
    EXPECT_EQ(p.init, c.init) << c.setting;
    EXPECT_EQ(p.bounds, c.bounds) << c.setting;
    EXPECT_EQ(p.constrained, c.constrained) << c.setting;
    EXPECT_EQ(p.constraint_kind.tag, c.kind) << c.setting;
  }
  // Settings that cannot be applied as written are refused.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"name": "bkg_norm", "constraint": {"type": "gamma"}})", "a gamma constraint needs a rel_uncertainty"},
      {R"({"name": "mu", "auxdata": [1.0]})", "\"auxdata\" is given without \"sigmas\" for 'mu'"},
      {R"({"name": "stat_SR", "inits": [0.9, 0.8, 0.7]})", "\"inits\" holds 3 values; the setting applies to 2"},
      {R"({"name": "stat_SR[0]", "inits": [0.9, 0.8]})", "\"inits\" holds 2 values; the setting applies to 1"},
  };
  // The counts follow from the name: stat_SR covers two bins, so three inits are too many, while
  // stat_SR[0] covers one, so two are too many.
  for (const auto& [setting, message] : refused) {
    json j = sr_cr();
    j["measurements"][0]["config"]["parameters"].push_back(json::parse(setting));
    auto m = build(j);
    ASSERT_FALSE(m) << setting;
    // Only part of the message is searched for, so the text around it may change freely.
    EXPECT_NE(m.error().to_string().find(message), std::string::npos) << setting << ": " << m.error().to_string();
  }
}

TEST(ModelVariants, SelectionObservedDataAuxdataAndAsimovAux) {
  auto m = build(sr_cr());
  ASSERT_TRUE(m);
  // Naming the fit channels takes the others out of the fit, so CR is out and SR stays.
  auto fit = select_fit_channels(*m, std::vector<std::string>{"SR"}, std::nullopt);
  ASSERT_TRUE(fit);
  EXPECT_FALSE(fit->channels()[0].in_fit);
  EXPECT_TRUE(fit->channels()[1].in_fit);
  // Naming only validation channels works the other way round: CR leaves the fit and the rest
  // remain, with the same flags as above.
  auto val = select_fit_channels(*m, std::nullopt, std::vector<std::string>{"CR"});
  EXPECT_FALSE(val->channels()[0].in_fit);
  EXPECT_TRUE(val->channels()[1].in_fit);
  // An empty name is refused, not passed over; the white space around a
  // name is cut.
  EXPECT_EQ(select_fit_channels(*fit, std::vector<std::string>{"SR", "  "}, std::nullopt).error().to_string(),
            "Validation error: fit regions: entry 2 of 2 is an empty channel name (given: `SR`, ``); name the "
            "channels joined by commas, without empty entries (`SR`)");
  EXPECT_EQ(select_fit_channels(*m, std::nullopt, std::vector<std::string>{""}).error().to_string(),
            "Validation error: validation regions: entry 1 of 1 is an empty channel name (given: ``); name the "
            "channels joined by commas, without empty entries");
  auto spaced = select_fit_channels(*m, std::vector<std::string>{" SR "}, std::nullopt);
  ASSERT_TRUE(spaced);
  EXPECT_TRUE(spaced->channels()[1].in_fit);
  // The same channel in both lists is a contradiction and is refused; neither list wins.
  EXPECT_EQ(select_fit_channels(*m, std::vector<std::string>{"SR"}, std::vector<std::string>{"SR"}).error().to_string(),
            "Validation error: channel cannot be both fit and validation: SR");
  // The unknown names are listed sorted, with capitals before small letters, not in the order
  // given. Only the one that resembles a real channel gets a suggestion.
  EXPECT_EQ(select_fit_channels(*m, std::vector<std::string>{"zz", "aa", "S R"}, std::nullopt).error().to_string(),
            "Validation error: unknown channel(s) in fit/validation selection: S R (did you mean `SR`?), aa, zz; the "
            "model's channels are CR, SR");

  // The flat list is cut up in the model's channel order, not the document's: CR takes the first
  // value and SR the next two.
  auto obs = m->with_observed_data(std::vector<double>{1.0, 2.0, 3.0});
  ASSERT_TRUE(obs);
  EXPECT_EQ(obs->observed_data_by_channel()[0].second, std::vector<double>{1.0});
  EXPECT_EQ(obs->observed_data_by_channel()[1].second, (std::vector<double>{2.0, 3.0}));
  EXPECT_EQ(m->with_observed_data(std::vector<double>{1.0}).error().to_string(),
            "Validation error: Observed main data length mismatch: expected 3, got 1");

  // One value is passed for each parameter, but only constrained ones take it as their centre. The
  // free mu and the pinned stat_SR[1] stay without one.
  auto aux = m->with_auxdata(std::vector<double>(m->dim(), 0.5));
  EXPECT_EQ(*param(*aux, "bkg_norm").constraint_center, 0.5);
  EXPECT_FALSE(param(*aux, "mu").constraint_center);
  EXPECT_FALSE(param(*aux, "stat_SR[1]").constraint_center);

  std::vector<double> x = m->parameter_init();
  // Index 5 is ss[0]. The expected auxiliary count is the parameter times tau, 1.2 * 100 = 120.
  x[5] = 1.2;
  auto asimov = m->with_asimov_shapesys_aux(x);
  EXPECT_DOUBLE_EQ(asimov->channels()[0].shapesys_aux[0].observed[0], 120.0);
  // There are two channels, so index 2 is out of range and gives an empty list instead of an
  // error.
  EXPECT_EQ(m->sample_names(2), std::vector<std::string>{});
  // Samples keep the order of the document; unlike channels they are not sorted.
  EXPECT_EQ(m->sample_names(1), (std::vector<std::string>{"sig", "bkg"}));
  EXPECT_TRUE(m->poi_is_used());
}

}  // namespace
}  // namespace qx::translate::pyhf
