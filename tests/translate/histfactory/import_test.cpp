// Building workspaces from HistFactory documents over histograms held in
// memory: histogram fallbacks, modifier conversion, statistical-error
// pruning and Poisson constraints, normalisation-factor consistency,
// measurement settings, canonical order, and the failures.
#include "translate/histfactory/import.hpp"

#include <cmath>
#include <map>
#include <tuple>

#include <gtest/gtest.h>

namespace qx::translate::histfactory {
namespace {

using pyhf::Modifier;

// Histograms keyed by (file, directory, name) exactly as the documents name
// them after the fallbacks; a miss fails like a missing ROOT object.
class FakeSource final : public HistogramSource {
 public:
  // Files one histogram under its exact (file, directory, name) triple. The bin count is taken
  // from the contents, so it cannot disagree with them. Leaving out sumw2 stores a histogram
  // without squared weights, the case in which the importer has to derive uncertainties from the
  // yields.
  void add(std::string file, std::string dir, std::string name, std::vector<double> contents,
           std::optional<std::vector<double>> sumw2 = std::nullopt) {
    root::RootHistogram h;
    // The name is copied here, not moved, because it is still needed below as the last part of the
    // map key.
    h.name = name;
    h.bin_contents = std::move(contents);
    h.sumw2 = std::move(sumw2);
    h.n_bins = h.bin_contents.size();
    histograms_[{std::move(file), std::move(dir), std::move(name)}] = std::move(h);
  }
  // A missing file is reported as an XML error before any lookup, while a file whose key is absent
  // gives a ROOT file error. The tests match both texts exactly, so changing the wording here
  // breaks them.
  core::CoreResult<root::RootHistogram> load(const std::string& name, const std::optional<std::string>& histo_path,
                                             const std::optional<std::string>& input_file) override {
    ++loads;
    if (!input_file) return core::fail(core::CoreError::xml("no InputFile specified for histogram '" + name + "'"));
    // An absent directory and an empty one form the same key, so a histogram added with "" is
    // found either way.
    const auto it = histograms_.find({*input_file, histo_path.value_or(""), name});
    if (it == histograms_.end()) {
      return core::fail(
          core::CoreError::root_file("reading histogram '" + name + "' from " + *input_file + ": key not found"));
    }
    // Returns a copy, so several samples can load the same key, as the tests do with "n".
    return it->second;
  }
  int loads = 0;

 private:
  std::map<std::tuple<std::string, std::string, std::string>, root::RootHistogram> histograms_;
};

// The channel supplies f.root as the file for everything below it and names its observed histogram
// "data". A test that expects success must therefore register "data" in the source as well as the
// nominal histograms.
XmlChannel channel(std::string name, std::vector<XmlSample> samples) {
  XmlChannel ch;
  ch.name = std::move(name);
  ch.input_file = "f.root";
  ch.data.histo_name = "data";
  ch.samples = std::move(samples);
  return ch;
}

// Leaves the sample's own file and directory unset, so its histograms are looked up with the
// channel's settings unless a test fills them in.
XmlSample sample(std::string name, std::string histo, std::vector<XmlModifier> modifiers) {
  XmlSample s;
  s.name = std::move(name);
  s.histo_name = std::move(histo);
  s.modifiers = std::move(modifiers);
  return s;
}

// Builds a combination with the single measurement "meas". The default relative luminosity error
// of 0 keeps luminosity out of the workspace, so tests that do not concern it see no extra
// modifier or parameter.
XmlCombination combination(double lumi_rel_err = 0.0) {
  XmlCombination c;
  c.inputs = {"x.xml"};
  XmlMeasurement m;
  m.name = "meas";
  m.lumi_rel_err = lumi_rel_err;
  c.measurements.push_back(m);
  return c;
}

// Returns a pointer into the measurement, or null when no parameter has that name; tests use the
// null to prove that an entry was not written. The pointer is good only as long as the workspace
// that holds the measurement is neither replaced nor destroyed.
const pyhf::ParameterConfig* find_param(const pyhf::Measurement& m, std::string_view name) {
  for (const auto& p : m.config.parameters) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

// Picks the sample's modifier of type Alt. The loop does not stop at a match, so with several the
// last would be returned; pass a sample that holds exactly one. The reference points into the
// sample and shares its lifetime.
template <class Alt>
const Alt& only(const pyhf::Sample& s) {
  const Alt* found = nullptr;
  for (const auto& m : s.modifiers) {
    if (const auto* a = m.get_if<Alt>()) found = a;
  }
  EXPECT_NE(found, nullptr) << s.name;
  return *found;
}

TEST(HistFactoryImport, HistogramsFallBackFromModifierToSampleToChannel) {
  FakeSource src;
  // Each histogram exists under one triple only, so a wrong fallback ends in a failed load instead
  // of passing with other numbers.
  src.add("f.root", "", "data", {5, 6});
  src.add("g.root", "", "nom", {1, 2});
  src.add("g.root", "sys", "up", {1.5, 2.5});
  src.add("h.root", "", "down", {0.5, 1.5});
  // The up variation gives its directory "sys" but no file, so it takes g.root from the sample.
  // The down variation gives h.root but no directory, so it takes the sample's empty one.
  XmlSample s = sample("s", "nom", {XmlHistoSys{"hs", "up", "down", "sys", std::nullopt, std::nullopt, "h.root"}});
  s.input_file = "g.root";
  XmlChannel ch = channel("SR", {s});
  ch.histo_path = "sys";  // the data element's own empty HistoPath wins over it
  ch.data.histo_path = "";
  // Without this the sample would inherit "sys" from the channel, and "nom" and "down" would be
  // searched for in a directory that does not hold them. It is set on ch.samples[0] because the
  // channel holds its own copy of s.
  ch.samples[0].histo_path = "";
  const auto ws = build_histfactory_workspace(combination(), {ch}, src);
  ASSERT_TRUE(ws.has_value()) << ws.error().to_string();
  EXPECT_EQ(ws->observations[0].data, (std::vector<double>{5, 6}));
  const auto& hs = only<Modifier::HistoSys>(ws->channels[0].samples[0]);
  EXPECT_EQ(hs.data.hi_data, (std::vector<double>{1.5, 2.5}));
  EXPECT_EQ(hs.data.lo_data, (std::vector<double>{0.5, 1.5}));
  EXPECT_EQ(ws->version, "1.0.0");
}

TEST(HistFactoryImport, DefaultStatErrorsArePrunedBelowFivePercentAndGetGammaConstraints) {
  FakeSource src;
  src.add("f.root", "", "data", {0, 0, 0});
  // Relative errors sqrt(sum w2)/sum yields: 3%, 10%, and a bin without yield.
  src.add("f.root", "", "a", {100, 100, 0}, std::vector<double>{9, 100, 4});
  XmlChannel ch = channel("SR", {sample("a", "a", {XmlStatError{}})});
  auto ws = build_histfactory_workspace(combination(), {ch}, src);
  ASSERT_TRUE(ws.has_value()) << ws.error().to_string();
  const auto& stat = only<Modifier::StatError>(ws->channels[0].samples[0]);
  EXPECT_EQ(stat.name, "staterror_SR");
  // The errors are sqrt(9) = 3, sqrt(100) = 10 and sqrt(4) = 2. The first is 3/100, under the
  // threshold, and becomes 0. The last bin has no yield to divide by and keeps its 2, but gets no
  // gamma parameter.
  EXPECT_EQ(stat.data, (std::vector<double>{0.0, 10.0, 2.0}));
  const auto& m = ws->measurements[0];
  EXPECT_EQ(find_param(m, "staterror_SR[0]"), nullptr);  // pruned
  const auto* g1 = find_param(m, "staterror_SR[1]");
  ASSERT_NE(g1, nullptr);
  EXPECT_EQ(g1->constraint->type, "Gamma");
  // The gamma's relative uncertainty is the bin's error over its yield, 10/100.
  EXPECT_DOUBLE_EQ(*g1->constraint->rel_uncertainty, 0.1);
  EXPECT_EQ(find_param(m, "staterror_SR[2]"), nullptr);  // no yield

  // Threshold 0 keeps every value; a Gaussian constraint records no gammas.
  ch.stat_error_config = XmlStatErrorConfig{0.0, "Gaussian"};
  // Assigning to ws replaces the workspace that stat, m and g1 refer to, so from here on
  // everything is looked up afresh.
  ws = build_histfactory_workspace(combination(), {ch}, src);
  ASSERT_TRUE(ws.has_value());
  EXPECT_EQ(only<Modifier::StatError>(ws->channels[0].samples[0]).data, (std::vector<double>{3.0, 10.0, 2.0}));
  EXPECT_TRUE(ws->measurements[0].config.parameters.empty());
  // With no threshold given and the constraint type in capitals, the 10% bin still gets its gamma,
  // so this spelling counts as Poisson.
  ch.stat_error_config = XmlStatErrorConfig{std::nullopt, "POISSON"};
  ws = build_histfactory_workspace(combination(), {ch}, src);
  EXPECT_NE(find_param(ws->measurements[0], "staterror_SR[1]"), nullptr);
}

TEST(HistFactoryImport, StatErrorAndShapeSysData) {
  FakeSource src;
  src.add("f.root", "", "data", {0, 0, 0});
  src.add("f.root", "", "n", {4, 9, 16});
  src.add("f.root", "", "w", {4, 9, 16}, std::vector<double>{1, -4, 9});
  src.add("f.root", "", "rel", {0.1, 0.1, 0.1});
  src.add("f.root", "", "short", {0.1, 0.1});
  // A threshold of -1 lies below every relative error, even the 0 that comes from the negative
  // squared weight, so the data checked below is never altered by pruning. The channel is taken by
  // value and the changed copy returned.
  auto threshold_off = [](XmlChannel ch) {
    ch.stat_error_config = XmlStatErrorConfig{-1.0, "Poisson"};
    return ch;
  };
  const auto ws = build_histfactory_workspace(
      combination(),
      {threshold_off(channel(
          "A", {sample("plain", "n", {XmlShapeSys{"s1", std::nullopt, std::nullopt, std::nullopt}, XmlStatError{}}),
                sample("sumw2", "w", {XmlStatError{}}),
                sample("relative", "n",
                       {XmlShapeSys{"s2", "rel", std::nullopt, std::nullopt},
                        XmlStatError{"rel", std::nullopt, std::nullopt}})}))},
      src);
  ASSERT_TRUE(ws.has_value()) << ws.error().to_string();
  const auto& samples = ws->channels[0].samples;
  // With neither an uncertainty histogram nor squared weights, both modifiers fall back to the
  // square root of the nominal: 4, 9, 16 give 2, 3, 4.
  EXPECT_EQ(only<Modifier::ShapeSys>(samples[0]).data, (std::vector<double>{2, 3, 4}));
  EXPECT_EQ(only<Modifier::StatError>(samples[0]).data, (std::vector<double>{2, 3, 4}));
  EXPECT_EQ(only<Modifier::StatError>(samples[1]).data, (std::vector<double>{1, 0, 3}));  // negative w2 as 0
  // An uncertainty histogram holds relative errors, which are multiplied by the nominal: 0.1 times
  // 4, 9 and 16. The products may be off by rounding, hence the comparison with EXPECT_DOUBLE_EQ.
  const std::vector<double> relative{0.4, 0.9, 1.6};
  for (const auto* data : {&only<Modifier::ShapeSys>(samples[2]).data, &only<Modifier::StatError>(samples[2]).data}) {
    ASSERT_EQ(data->size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ((*data)[k], relative[k]);
  }

  // The nominal has three bins and "short" two. Each modifier is imported alone, so each error can
  // only come from its own check.
  for (const auto& [element, message] : std::vector<std::pair<XmlModifier, std::string>>{
           {XmlShapeSys{"s", "short", std::nullopt, std::nullopt},
            "XML error: ShapeSys histogram 'short' bin count mismatch: got=2 expected=3 (channel=B)"},
           {XmlStatError{"short", std::nullopt, std::nullopt},
            "XML error: StatError histogram 'short' bin count mismatch: got=2 expected=3 (channel=B)"}}) {
    const auto bad = build_histfactory_workspace(combination(), {channel("B", {sample("s", "n", {element})})}, src);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().to_string(), message);
  }
}

// A negative nominal has no square root; its NaN would be written as a null
// that no reader accepts, so the import stops and names the bin.
TEST(HistFactoryImport, NegativeNominalWithoutUncertaintyHistogramFails) {
  FakeSource src;
  src.add("f.root", "", "data", {0, 0});
  // Bin 0 is valid, so the reported bin 1 must be the index of the offending bin and not merely
  // the first one. No sumw2 is given, which forces the square root of the yield for both
  // modifiers.
  src.add("f.root", "", "n", {4, -1});
  for (const XmlModifier& element :
       {XmlModifier{XmlShapeSys{"shape", std::nullopt, std::nullopt, std::nullopt}}, XmlModifier{XmlStatError{}}}) {
    const auto ws = build_histfactory_workspace(combination(), {channel("SR", {sample("bkg", "n", {element})})}, src);
    ASSERT_FALSE(ws.has_value());
    const std::string text = ws.error().to_string();
    EXPECT_TRUE(text.starts_with("Validation error: ")) << text;
    EXPECT_NE(text.find("sample 'bkg'"), std::string::npos) << text;
    EXPECT_NE(text.find("channel 'SR'"), std::string::npos) << text;
    EXPECT_NE(text.find("bin 1"), std::string::npos) << text;
    EXPECT_NE(text.find("-1"), std::string::npos) << text;
  }
}

TEST(HistFactoryImport, NormFactorsMustAgreeAcrossSamples) {
  FakeSource src;
  src.add("f.root", "", "data", {1});
  src.add("f.root", "", "n", {1});
  // Two samples share the factor "mu" and differ only in the upper bound of the second, so that
  // bound alone decides whether the build succeeds.
  auto build = [&](double high) {
    return build_histfactory_workspace(combination(),
                                       {channel("SR", {sample("a", "n", {XmlNormFactor{"mu", 1, 0, 10}}),
                                                       sample("b", "n", {XmlNormFactor{"mu", 1, 0, high}})})},
                                       src);
  };
  ASSERT_TRUE(build(10).has_value());
  // A difference of 1e-13 passes as equal, and the bounds stay exactly those of the first sample,
  // 0 and 10. An upper bound of 5 is a real conflict, reported with the first sample's values as
  // the existing ones.
  const auto close = build(10 + 1e-13);
  ASSERT_TRUE(close.has_value());
  EXPECT_EQ(find_param(close->measurements[0], "mu")->bounds, (std::vector<std::pair<double, double>>{{0, 10}}));
  const auto bad = build(5);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().to_string(),
            "Validation error: NormFactor 'mu' has inconsistent settings across channels/samples "
            "(existing val/lo/hi = 1/0/10; new = 1/0/5)");
}

TEST(HistFactoryImport, LuminosityAndParameterSettings) {
  FakeSource src;
  src.add("f.root", "", "data", {1});
  src.add("f.root", "", "n", {1});
  XmlSample theory = sample("sig", "n", {XmlNormFactor{"mu", 1, 0, 10}, XmlOverallSys{"sys", 0.9, 1.1}});
  // Marks the sample as one that receives a lumi modifier once some measurement has a positive
  // luminosity error.
  theory.normalize_by_theory = true;

  // No positive LumiRelErr anywhere: no lumi modifier.
  auto ws = build_histfactory_workspace(combination(0.0), {channel("SR", {theory})}, src);
  ASSERT_TRUE(ws.has_value());
  for (const auto& m : ws->channels[0].samples[0].modifiers) EXPECT_NE(m.kind(), Modifier::Kind::Lumi);

  // Only "meas" has a luminosity error, but the channels are shared by both measurements, so the
  // lumi modifier appears for "a_other" too and that measurement has to deal with it.
  XmlCombination comb = combination(0.02);
  XmlMeasurement other;
  other.name = "a_other";
  // Only the constant flag of this setting shows up in the result: mu becomes fixed, while its
  // initial value stays the 1 of the NormFactor and not the 1.5 given here.
  other.param_settings.push_back({{"mu"}, 1.5, true});
  // The blanks around the type are trimmed. One term covers several names, and "new" gets a
  // parameter entry although no modifier in the channel uses it.
  other.constraint_terms.push_back({" LogNormal ", 0.3, {"sys", "new"}});
  comb.measurements.push_back(other);
  ws = build_histfactory_workspace(comb, {channel("SR", {theory})}, src);
  ASSERT_TRUE(ws.has_value()) << ws.error().to_string();
  const auto& mods = ws->channels[0].samples[0].modifiers;
  ASSERT_EQ(mods.size(), 3u);
  EXPECT_EQ(mods[0].kind(), Modifier::Kind::Lumi);
  EXPECT_EQ(mods[0].name(), "lumi");
  EXPECT_EQ(mods[1].kind(), Modifier::Kind::NormFactor);
  // The element was written as 0.9, 1.1 and the converted data holds the two factors the other way
  // round.
  EXPECT_EQ(mods[2].get_if<Modifier::NormSys>()->data, (pyhf::NormSysData{1.1, 0.9}));

  // Measurements in document order, not by name: the first one written is
  // the one the commands fit.
  ASSERT_EQ(ws->measurements.size(), 2u);
  const auto& a = ws->measurements[1];
  EXPECT_EQ(a.name, "a_other");
  // Its own LumiRelErr is 0: the luminosity is held at its nominal there.
  const auto* held_lumi = find_param(a, "lumi");
  ASSERT_NE(held_lumi, nullptr);
  EXPECT_EQ(held_lumi->inits, (std::vector<double>{1}));
  EXPECT_TRUE(held_lumi->fixed);
  EXPECT_TRUE(held_lumi->sigmas.empty());
  const auto* mu = find_param(a, "mu");
  EXPECT_EQ(mu->inits, (std::vector<double>{1}));
  EXPECT_EQ(mu->bounds, (std::vector<std::pair<double, double>>{{0, 10}}));
  EXPECT_TRUE(mu->fixed);
  EXPECT_EQ(find_param(a, "sys")->constraint, (pyhf::ConstraintSpec{"LogNormal", 0.3}));
  EXPECT_EQ(find_param(a, "new")->constraint, (pyhf::ConstraintSpec{"LogNormal", 0.3}));
  const auto& meas = ws->measurements[0];
  EXPECT_EQ(meas.name, "meas");
  const auto* lumi = find_param(meas, "lumi");
  ASSERT_NE(lumi, nullptr);
  EXPECT_EQ(lumi->inits, (std::vector<double>{1}));
  EXPECT_EQ(lumi->auxdata, (std::vector<double>{1}));
  EXPECT_EQ(lumi->sigmas, (std::vector<double>{0.02}));
  // The bounds are five relative errors either side of 1, here 0.9 to 1.1. They are written as
  // expressions because the vectors are compared exactly and a rounded literal could differ in the
  // last bit.
  EXPECT_EQ(lumi->bounds, (std::vector<std::pair<double, double>>{{1 - 5 * 0.02, 1 + 5 * 0.02}}));
  EXPECT_FALSE(lumi->fixed);
  // Parameters in name order.
  EXPECT_EQ(meas.config.parameters[0].name, "lumi");
  // This measurement has no setting for mu; the NormFactor alone is enough to give it a parameter
  // entry.
  EXPECT_EQ(meas.config.parameters[1].name, "mu");
}

TEST(HistFactoryImport, AlphaNamesBindToTheirSystematics) {
  // ROOT names the parameter of an OverallSys or HistoSys X "alpha_X";
  // measurement entries written that way bind to X unless a parameter
  // "alpha_X" exists itself. Other names stay as written.
  FakeSource src;
  src.add("f.root", "", "data", {1});
  src.add("f.root", "", "n", {1});
  // Both "own" and "alpha_own" exist as systematics, which makes the entry "alpha_own" ambiguous:
  // it could mean the one with that exact name or the parameter of "own".
  XmlSample s = sample(
      "sig", "n",
      {XmlOverallSys{"syst1", 0.9, 1.1}, XmlOverallSys{"alpha_own", 0.9, 1.1}, XmlOverallSys{"own", 0.95, 1.05}});
  XmlCombination comb = combination(0.0);
  // The three names take different routes: "alpha_syst1" loses its prefix, "alpha_own" matches
  // exactly, and "alpha_nothing" matches no systematic and is kept as written.
  comb.measurements[0].param_settings.push_back({{"alpha_syst1", "alpha_own", "alpha_nothing"}, std::nullopt, true});
  comb.measurements[0].constraint_terms.push_back({"Gamma", 0.3, {"alpha_syst1"}});
  auto ws = build_histfactory_workspace(comb, {channel("SR", {s})}, src);
  ASSERT_TRUE(ws.has_value()) << ws.error().to_string();
  const auto& m = ws->measurements[0];
  const auto* syst1 = find_param(m, "syst1");
  ASSERT_NE(syst1, nullptr);
  EXPECT_TRUE(syst1->fixed);
  // The setting and the constraint term both named "alpha_syst1", and both end up in the one entry
  // for "syst1".
  EXPECT_EQ(syst1->constraint, (pyhf::ConstraintSpec{"Gamma", 0.3}));
  EXPECT_EQ(find_param(m, "alpha_syst1"), nullptr);
  ASSERT_NE(find_param(m, "alpha_own"), nullptr);  // a parameter of that name exists
  EXPECT_TRUE(find_param(m, "alpha_own")->fixed);
  // The exact match took the setting, so the systematic "own" must not receive an entry as well.
  EXPECT_EQ(find_param(m, "own"), nullptr);
  EXPECT_NE(find_param(m, "alpha_nothing"), nullptr);  // no systematic "nothing"
}

TEST(HistFactoryImport, CanonicalOrderAndFirstFailure) {
  FakeSource src;
  src.add("f.root", "", "data", {1});
  src.add("f.root", "", "n", {1});
  src.add("f.root", "", "u", {1});
  // The input is deliberately out of order: mu stands before the HistoSys, sample z before y, and
  // channel b is passed before a. The import reorders the modifiers and channels but leaves the
  // samples alone.
  const XmlChannel b =
      channel("b", {sample("z", "n", {XmlNormFactor{"mu", 1, 0, 10}, XmlHistoSys{"h", "u", "u", {}, {}, {}, {}}}),
                    sample("y", "n", {})});
  const XmlChannel a = channel("a", {sample("s", "n", {})});
  auto ws = build_histfactory_workspace(combination(), {b, a}, src);
  ASSERT_TRUE(ws.has_value());
  EXPECT_EQ(ws->channels[0].name, "a");
  EXPECT_EQ(ws->channels[1].name, "b");
  EXPECT_EQ(ws->observations[0].name, "a");
  EXPECT_EQ(ws->channels[1].samples[0].name, "z");  // samples as written
  EXPECT_EQ(ws->channels[1].samples[0].modifiers[0].kind(), Modifier::Kind::HistoSys);

  // The observed data loads, so the failure comes from the sample's nominal histogram. The
  // importer puts the sample and channel in front of the source's own message.
  XmlChannel broken = channel("c", {sample("s", "missing", {})});
  const auto failed = build_histfactory_workspace(combination(), {a, broken}, src);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().to_string(),
            "ROOT file error: sample 's' in channel 'c': reading histogram 'missing' from f.root: key not found");

  // With no samples, the observed data is the only histogram to load. Once the channel's file is
  // removed nothing supplies one, and the source's error comes through without a sample or channel
  // in front.
  XmlChannel no_file = channel("d", {});
  no_file.input_file.reset();
  const auto no_input = build_histfactory_workspace(combination(), {no_file}, src);
  ASSERT_FALSE(no_input.has_value());
  EXPECT_EQ(no_input.error().to_string(), "XML error: no InputFile specified for histogram 'data'");
}

}  // namespace
}  // namespace qx::translate::histfactory
