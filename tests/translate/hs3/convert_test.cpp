// Building the binned model from an HS3 document: parameter order and
// defaults, constraint terms, StatError widths, ShapeSys auxiliary
// measurements, interpolation codes, constant parameters, and the errors of
// hs3_to_workspace.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hs3_documents.hpp"
#include "translate/hs3/convert.hpp"

namespace qx::translate::hs3 {
namespace {

using model::HistFactoryModel;
using model::ModelModifier;
using model::ModelParameter;
using testing::analysis_parts;
using testing::channel;
using testing::data_entry;
using testing::document;
using testing::DocumentParts;
using testing::sample;

// Converts a document that is expected to be valid. A failure is recorded and an empty model
// returned, because ASSERT cannot be used in a function that returns a value. The error text is
// only evaluated when the check fails, so error() is not called on a good result.
HistFactoryModel build(const std::string& text, model::NormSysInterp normsys = model::NormSysInterp::Code1,
                       model::HistoSysInterp histosys = model::HistoSysInterp::Code0) {
  auto m = hs3_to_workspace(text, std::nullopt, std::nullopt, normsys, histosys);
  EXPECT_TRUE(m) << m.error().to_string();
  return m ? std::move(*m) : HistFactoryModel{};
}

// Looks a parameter up by name, so that tests do not depend on its position. A missing name
// records a failure and gives a static default object, which keeps the reference valid. The result
// must not be used after the model is gone.
const ModelParameter& param(const HistFactoryModel& m, std::string_view name) {
  for (const auto& p : m.parameters()) {
    if (p.name == name) return p;
  }
  ADD_FAILURE() << "no parameter " << name;
  static const ModelParameter none;
  return none;
}

// One channel with the given samples (array text) and data contents.
DocumentParts channel_doc(const std::string& samples, const std::string& observed,
                          const std::string& pois = R"(["mu"])") {
  // The channel is named "c" and its data "obs" throughout. All arguments are JSON text, so each
  // caller has to pass whole arrays, brackets included.
  return analysis_parts("[" + channel("c", samples) + "]", R"(["c"])", "[" + data_entry("obs", observed) + "]",
                        R"(["obs"])", pois);
}

// Parameters are numbered with the parameters of interest first, in their listed order, and then
// by first use, going through the samples and their modifiers. A later use of a known name adds no
// new entry.
TEST(Hs3Model, ParameterOrderAndDefaults) {
  // Sample "t" uses g0 again through its Lumi, and mu, which is already a parameter of interest.
  // Neither may appear twice in the list of names.
  const std::string samples =
      "[" +
      sample("s", "[1,2]",
             R"([{"type":"normfactor","name":"k","parameter":"k"},)"
             R"({"type":"histosys","name":"h","parameter":"alpha_a","constraint":"Gauss",)"
             R"("data":{"hi":{"contents":[2,3]},"lo":{"contents":[0.5,1]}}},)"
             R"({"type":"staterror","name":"st","parameters":["g0","g1"],"constraint_type":"Gauss"}])",
             R"(,"errors":[0.1,0.2])") +
      "," +
      sample("t", "[1,1]",
             R"([{"type":"normsys","name":"n","parameter":"alpha_x","data":{"hi":1.1,"lo":0.9}},)"
             R"({"type":"normsys","name":"n2","parameter":"alpha_y","data":{"hi":1.2,"lo":0.8}},)"
             R"({"type":"lumi","name":"L","parameter":"g0","constraint_name":"gl"},)"
             R"({"type":"normfactor","name":"mu","parameter":"mu"}])") +
      "]";
  DocumentParts p = channel_doc(samples, "[2,3]", R"(["mu","unused"])");
  // distributions is the text of a JSON array. Its closing bracket is taken off so that more
  // entries can follow, and the last appended piece has to put it back.
  p.distributions.pop_back();
  p.distributions += R"(,{"name":"gx","type":"gaussian_dist","x":"alpha_x","mean":"nom_x","sigma":1},)"
                     R"({"name":"gmu","type":"gaussian_dist","x":"mu","mean":"nom_mu","sigma":1},)"
                     R"({"name":"gl","type":"gaussian_dist","x":"g0","mean":"nom_g0","sigma":0.1}])";
  // alpha_y has no constraint term: held constant, it needs none.
  p.parameter_points = R"([{"name":"default_values","parameters":[{"name":"alpha_y","value":0.5,"const":true},)"
                       R"({"name":"nom_x","value":0},{"name":"nom_mu","value":0.5},{"name":"nom_g0","value":1}]}])";
  // The codes differ from the defaults of build, so the checks further down cannot pass by chance.
  const HistFactoryModel m = build(document(p), model::NormSysInterp::Code4, model::HistoSysInterp::Code4p);

  // mu and unused come from the list of interest, k, alpha_a, g0 and g1 from sample "s", and
  // alpha_x and alpha_y from sample "t". "unused" keeps its place although no modifier refers to
  // it.
  EXPECT_EQ(m.parameter_names(),
            (std::vector<std::string>{"mu", "unused", "k", "alpha_a", "g0", "g1", "alpha_x", "alpha_y"}));
  // With two parameters of interest listed, the index is that of the first.
  EXPECT_EQ(m.poi_index(), 0u);
  // The parameter of interest keeps its constraint term, with the defaults
  // of a constrained parameter.
  const ModelParameter& mu = param(m, "mu");
  EXPECT_TRUE(mu.constrained);
  // The centre is not in the term itself: gmu names nom_mu as its mean, and the value 0.5 comes
  // from the parameter points. The start stays at 0, so it does not follow the centre.
  EXPECT_EQ(mu.constraint_center, 0.5);
  EXPECT_EQ(mu.bounds, (std::pair{-5.0, 5.0}));
  EXPECT_EQ(mu.init, 0.0);
  // No modifier and no term touches this one, so it shows the defaults of a free parameter.
  EXPECT_EQ(param(m, "unused").bounds, (std::pair{0.0, 10.0}));
  // With a Gaussian term: centre 0, sigma 1, (-5, 5), start 0. Without: free.
  const ModelParameter& ax = param(m, "alpha_x");
  EXPECT_TRUE(ax.constrained);
  EXPECT_EQ(ax.constraint_center, 0.0);
  EXPECT_EQ(ax.constraint_sigma, 1.0);
  EXPECT_EQ(ax.bounds, (std::pair{-5.0, 5.0}));
  EXPECT_EQ(ax.init, 0.0);
  const ModelParameter& ay = param(m, "alpha_y");
  EXPECT_FALSE(ay.constrained);
  EXPECT_FALSE(ay.constraint_sigma);
  // Holding constant is expressed through the bounds: both ends equal the given value, 0.5, and so
  // does the start.
  EXPECT_EQ(ay.bounds, (std::pair{0.5, 0.5}));
  EXPECT_EQ(ay.init, 0.5);
  // g0 was first used by the StatError: bin-wise defaults stay when the Lumi
  // uses it again.
  EXPECT_EQ(param(m, "g0").bounds, (std::pair{0.0, 10.0}));

  // The codes passed in reach every NormSys and HistoSys.
  const auto& ch = m.channels().at(0);
  EXPECT_EQ(ch.samples[0].modifiers[1].get_if<ModelModifier::HistoSys>()->interp, model::HistoSysInterp::Code4p);
  EXPECT_EQ(ch.samples[1].modifiers[0].get_if<ModelModifier::NormSys>()->interp, model::NormSysInterp::Code4);
  // Index 4 is the place of g0 in the order above, counting from 0: mu, unused, k, alpha_a, g0.
  // The Lumi must point at the existing entry.
  EXPECT_EQ(ch.samples[1].modifiers[2].get_if<ModelModifier::Lumi>()->param_index, 4u);

  // No parameter of interest: none in the model.
  EXPECT_FALSE(build(document(channel_doc("[" + sample("s", "[1]", "[]") + "]", "[1]", "[]"))).poi_index());
}

// The width of a bin is the root of the summed squared errors over the summed yields of the
// samples that share its parameter. Below, bin 0 gives sqrt(9 + 16) / (10 + 30) = 0.125 and bin 1
// gives sqrt(1 + 4) / (0 + 5).
TEST(Hs3Model, StatErrorWidths) {
  // Both samples use this same text and so the same g0 and g1, which is what makes their yields
  // and errors add up.
  const std::string stat = R"([{"type":"staterror","name":"st","parameters":["g0","g1"],"constraint_type":"Gauss"}])";
  DocumentParts p = channel_doc("[" + sample("a", "[10,0]", stat, R"(,"errors":[3,1])") + "," +
                                    sample("b", "[30,5]", stat, R"(,"errors":[4,2])") + "]",
                                "[40,5]");
  const HistFactoryModel m = build(document(p));
  struct Case {
    const char* name;
    double sigma;
  };
  for (const Case& c : {Case{"g0", 0.125}, Case{"g1", std::sqrt(5.0) / 5.0}}) {
    const ModelParameter& g = param(m, c.name);
    EXPECT_TRUE(g.constrained) << c.name;
    EXPECT_EQ(g.constraint_center, 1.0) << c.name;
    EXPECT_DOUBLE_EQ(*g.constraint_sigma, c.sigma) << c.name;
    EXPECT_EQ(g.bounds, (std::pair{0.0, 10.0})) << c.name;
    EXPECT_EQ(g.init, 1.0) << c.name;
  }
  // The summing affects only the width of the parameter. The modifier of sample "b" keeps that
  // sample's own absolute errors, 4 and 2, and not relative or combined ones.
  const auto* se = m.channels()[0].samples[1].modifiers[0].get_if<ModelModifier::StatError>();
  EXPECT_EQ(se->uncertainties, (std::vector<double>{4, 2}));

  // A bin whose yields sum to 0, or whose errors do, is held at 1; a start
  // of 0 becomes 1 for a constrained bin.
  p = channel_doc("[" + sample("a", "[0,5]", stat, R"(,"errors":[1,0])") + "]", "[1,1]");
  p.parameter_points = R"([{"name":"default_values","parameters":[{"name":"g0","value":0},{"name":"g1","value":0}]}])";
  // Bin 0 has an error of 1 on a yield of 0, where a relative width would divide by zero. Bin 1
  // has a yield of 5 without error, where the width would be 0. Both are fixed instead of
  // constrained.
  const HistFactoryModel held = build(document(p));
  for (const char* name : {"g0", "g1"}) {
    EXPECT_FALSE(param(held, name).constrained) << name;
    EXPECT_EQ(param(held, name).bounds, (std::pair{1.0, 1.0})) << name;
    EXPECT_EQ(param(held, name).init, 1.0) << name;
  }
  // Both sums are above 0 here, so g0 is constrained with 1 / 2 = 0.5, and the start of 0 from the
  // parameter points is the only thing replaced.
  p = channel_doc("[" + sample("a", "[2,5]", stat, R"(,"errors":[1,1])") + "]", "[1,1]");
  p.parameter_points = R"([{"name":"default_values","parameters":[{"name":"g0","value":0}]}])";
  EXPECT_EQ(param(build(document(p)), "g0").init, 1.0);

  // A Poisson staterror: each bin's Poisson term of the relative width r,
  // its parameter kept above 0.
  const std::string poisson =
      R"([{"type":"staterror","name":"st","parameters":["g0","g1"],"constraint_type":"Poisson"}])";
  p = channel_doc("[" + sample("a", "[10,5]", poisson, R"(,"errors":[2,1])") + "]", "[1,1]");
  const HistFactoryModel gamma = build(document(p));
  // The relative width is 2 / 10 = 0.2 for bin 0. The kind of constraint carries it, while the
  // centre stays at 1 as for a Gaussian bin.
  EXPECT_EQ(param(gamma, "g0").constraint_kind, model::ConstraintKind::gamma(0.2));
  EXPECT_EQ(param(gamma, "g0").constraint_center, 1.0);
  EXPECT_EQ(param(gamma, "g0").bounds, (std::pair{1e-10, 10.0}));
}

// Two StatError sets in one channel: each sum constrains only its own
// modifiers, whatever the order of the sets.
TEST(Hs3Model, StatErrorSetsStayApart) {
  // Both sets carry the modifier name "st", so only the parameter names tell them apart. Grouping
  // by modifier name would merge them.
  auto stat = [](const char* a, const char* b) {
    return std::string(R"([{"type":"staterror","name":"st","parameters":[")") + a + R"(",")" + b +
           R"("],"constraint_type":"Gauss"}])";
  };
  // The second pass puts sample "b" first, to show that the widths do not depend on which set is
  // met first.
  for (const bool swapped : {false, true}) {
    const std::string s1 = sample("a", "[10,10]", stat("x0", "x1"), R"(,"errors":[1,2])");
    const std::string s2 = sample("b", "[40,20]", stat("w0", "w1"), R"(,"errors":[2,2])");
    const HistFactoryModel m =
        build(document(channel_doc("[" + (swapped ? s2 + "," + s1 : s1 + "," + s2) + "]", "[50,30]")));
    // Each width uses its own sample alone: 1 / 10, 2 / 10, 2 / 40 and 2 / 20. Had the sets been
    // added together, x0 would get sqrt(1 + 4) / 50, about 0.045.
    EXPECT_DOUBLE_EQ(*param(m, "x0").constraint_sigma, 0.1) << swapped;
    EXPECT_DOUBLE_EQ(*param(m, "x1").constraint_sigma, 0.2) << swapped;
    EXPECT_DOUBLE_EQ(*param(m, "w0").constraint_sigma, 0.05) << swapped;
    EXPECT_DOUBLE_EQ(*param(m, "w1").constraint_sigma, 0.1) << swapped;
  }
}

TEST(Hs3Model, ShapeSysAuxiliaryMeasurement) {
  // The first shapesys has only zero uncertainties, so it constrains nothing and is left out of
  // the model. It stands first on purpose, so that the positions of the modifiers after it shift.
  const std::string mods = R"([{"type":"shapesys","name":"dropped","parameters":["z"],"data":{"vals":[0,0,0]}},)"
                           R"({"type":"normfactor","name":"n","parameter":"k"},)"
                           R"({"type":"shapesys","name":"u","parameters":["g0","g1","g2"],"data":{"vals":[10,5,0]}}])";
  ::testing::internal::CaptureStderr();
  // Standard error is captured around the build to keep anything printed there out of the test
  // output. The captured text is not checked.
  const HistFactoryModel m = build(document(
      channel_doc("[" + sample("first", "[1,1,1]", "[]") + "," + sample("s", "[100,0,50]", mods) + "]", "[1,1,1]")));
  ::testing::internal::GetCapturedStderr();
  const auto& ch = m.channels().at(0);
  ASSERT_EQ(ch.shapesys_aux.size(), 1u);
  const auto& aux = ch.shapesys_aux[0];
  // tau is the square of nominal over uncertainty: (100 / 10) squared is 100 in bin 0. A bin with
  // a nominal or an uncertainty of 0 gets 0, which marks it as having no auxiliary measurement.
  EXPECT_EQ(aux.tau, (std::vector<double>{100, 0, 0}));
  EXPECT_EQ(aux.observed, aux.tau);
  // The auxiliary entry finds its modifier by two positions, sample and modifier. Sample "first"
  // has no modifiers but still counts, so "s" is 1.
  EXPECT_EQ(aux.sample_idx, 1u);
  EXPECT_EQ(aux.modifier_idx, 1u);  // the dropped ShapeSys takes no place
  const auto& s = ch.samples[1];
  ASSERT_EQ(s.modifiers.size(), 2u);
  EXPECT_NE(s.modifiers[0].get_if<ModelModifier::NormFactor>(), nullptr);
  const auto* sys = s.modifiers[1].get_if<ModelModifier::ShapeSys>();
  // The modifier keeps the full inputs, also for the bins whose tau is 0, so its vectors stay
  // aligned with the bins of the channel.
  EXPECT_EQ(sys->nominal, (std::vector<double>{100, 0, 50}));
  EXPECT_EQ(sys->uncertainties, (std::vector<double>{10, 5, 0}));
  EXPECT_EQ(param(m, "g0").bounds, (std::pair{0.0, 10.0}));
  // The constraint of g0 comes from the auxiliary entry above. Marking the parameter itself as
  // constrained would describe a second term.
  EXPECT_FALSE(param(m, "g0").constrained);
  // The bins without an auxiliary measurement are held at 1.
  EXPECT_EQ(param(m, "g1").bounds, (std::pair{1.0, 1.0}));
  EXPECT_EQ(param(m, "g2").bounds, (std::pair{1.0, 1.0}));
}

TEST(Hs3Model, PoissonTermAddsNothing) {
  // The x of a Poisson term, a shapesys parameter, is constrained with
  // sigma 0, which the model evaluates as no term at all: the shapesys
  // builds its Poisson term.
  const std::string samples =
      "[" + sample("s", "[5,6]", R"([{"type":"shapesys","name":"u","parameters":["k0","k1"],"data":{"vals":[1,2]}}])") +
      "]";
  DocumentParts with_term = channel_doc(samples, "[4,7]");
  // The closing bracket of the array text is removed here and put back by the appended entry.
  with_term.distributions.pop_back();
  with_term.distributions += R"(,{"name":"pk","type":"poisson_dist","x":"k0","mean":"tau_k0"}])";
  const HistFactoryModel a = build(document(with_term));
  const HistFactoryModel b = build(document(channel_doc(samples, "[4,7]")));
  EXPECT_TRUE(param(a, "k0").constrained);
  EXPECT_EQ(param(a, "k0").constraint_sigma, 0.0);
  // The values follow the parameter order mu, k0, k1. k0 is moved to 1.3, away from its nominal 1,
  // so that an extra term on it would show in the result.
  const std::vector<double> x{1.0, 1.3, 0.9};
  // The comparison is exact and not within a tolerance: the term must leave the sum untouched, so
  // both models have to give the same double.
  EXPECT_EQ(*a.nll(x), *b.nll(x));
}

TEST(Hs3Model, ConstantParametersAndRepeatedPoi) {
  const std::string samples = "[" +
                              sample("s", "[5,6]",
                                     R"([{"type":"normfactor","name":"L","parameter":"Lumi"},)"
                                     R"({"type":"normfactor","name":"mu","parameter":"mu"}])") +
                              "]";
  // mu is listed twice as a parameter of interest and must still take one place in the parameter
  // list.
  DocumentParts p = channel_doc(samples, "[4,7]", R"(["mu","mu"])");
  p.parameter_points = R"([{"name":"default_values","parameters":[{"name":"Lumi","value":1.5,"const":true},)"
                       R"({"name":"mu","value":2,"const":false}]}])";
  const HistFactoryModel m = build(document(p));
  // Lumi is used by the first modifier, yet mu comes first, because parameters of interest are
  // numbered before the modifiers are read.
  EXPECT_EQ(m.parameter_names(), (std::vector<std::string>{"mu", "Lumi"}));
  EXPECT_EQ(param(m, "Lumi").bounds, (std::pair{1.5, 1.5}));
  EXPECT_EQ(param(m, "Lumi").init, 1.5);
  // A value that is not constant changes only the start: mu begins at 2 and keeps the default
  // bounds. For the constant Lumi, 1.5 fixes both.
  EXPECT_EQ(param(m, "mu").bounds, (std::pair{0.0, 10.0}));
  EXPECT_EQ(param(m, "mu").init, 2.0);
}

TEST(Hs3Model, FailuresCarryTheirKind) {
  // The label only marks the failing row in the test output. The message is compared whole,
  // including the prefix that tells a JSON error from a resolve error.
  struct Case {
    const char* label;
    std::string text;
    std::string message;
  };
  DocumentParts empty;
  // The missing list is noticed when the object closes, hence column 20, the final brace of that
  // text. The last row is readable but holds no analysis, and as none was asked for, the message
  // says "(empty)" in place of a name.
  const Case cases[] = {
      {"unreadable", "{", "JSON parse error: EOF while parsing an object at line 1 column 1"},
      {"missing list", R"({"distributions":[]})", "JSON parse error: missing field `data` at line 1 column 20"},
      {"no analysis", document(empty), "HS3 resolve error: analysis not found: (empty)"},
  };
  for (const Case& c : cases) {
    auto r =
        hs3_to_workspace(c.text, std::nullopt, std::nullopt, model::NormSysInterp::Code1, model::HistoSysInterp::Code0);
    ASSERT_FALSE(r) << c.label;
    EXPECT_EQ(r.error().to_string(), c.message) << c.label;
  }
  // The document is valid and has an analysis, but not one called "x". Asking for a name that is
  // absent must fail and not fall back to the one that is there.
  auto named = hs3_to_workspace(document(channel_doc("[" + sample("s", "[1]", "[]") + "]", "[1]")), "x", std::nullopt,
                                model::NormSysInterp::Code1, model::HistoSysInterp::Code0);
  ASSERT_FALSE(named);
  // The kind is checked besides the text, since callers can branch on it without reading the
  // message.
  EXPECT_EQ(named.error().kind(), Hs3Error::Kind::Resolve);
  EXPECT_EQ(named.error().to_string(), "HS3 resolve error: analysis not found: x");
}

}  // namespace
}  // namespace qx::translate::hs3
