// Resolution of an HS3 analysis: the choice of analysis and point set, the
// name tables (last entry wins), bounds and global observables, channels in
// likelihood order, dropped modifiers, constant parameters, and the errors.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "hs3_documents.hpp"
#include "translate/hs3/reader.hpp"
#include "translate/hs3/resolve.hpp"

namespace qx::translate::hs3 {
namespace {

using testing::analysis_parts;
using testing::channel;
using testing::data_entry;
using testing::document;
using testing::DocumentParts;
using testing::sample;

// A parse failure is recorded without stopping the test, and the message is streamed only then, so
// r.error() is not touched on success. Every document given to resolve() must therefore parse,
// even those meant to be refused: their faults have to surface in resolution.
Hs3Workspace read(const std::string& text) {
  auto r = read_hs3_document(text);
  EXPECT_TRUE(r) << r.error().to_string();
  // On failure the caller gets an empty workspace, so resolution still runs and the test goes on
  // to report its own mismatch as well.
  return r ? std::move(*r) : Hs3Workspace{};
}

// Parses the text and resolves it in one step. The workspace is a temporary that dies with the
// return statement, so the result and its error must own what they hold and not refer into it.
std::expected<Hs3ResolvedAnalysis, Hs3ResolveError> resolve(const std::string& text,
                                                            std::optional<std::string_view> analysis = std::nullopt,
                                                            std::optional<std::string_view> points = std::nullopt) {
  // An empty optional leaves the choice of analysis or point set to the resolver, while a value
  // asks for one by name.
  return resolve_hs3_analysis(read(text), analysis, points);
}

// Flattens the outcome to a string, so that a table row can compare it with one EXPECT_EQ. A
// document that resolves although it should fail shows up as "ok" against the expected message,
// and error() is never read from a result that holds a value.
std::string resolve_error_of(const std::string& text, std::optional<std::string_view> analysis = std::nullopt,
                             std::optional<std::string_view> points = std::nullopt) {
  auto r = resolve(text, analysis, points);
  return r ? "ok" : r.error().to_string();
}

// One channel "c" of one sample with `contents`, fitted to data "obs".
DocumentParts one_channel(const std::string& contents = "[1,2]", const std::string& modifiers = "[]",
                          const std::string& observed = "[3,4]") {
  // The pieces must agree by name: the likelihood lists "c" and "obs", the names given to the
  // channel and the data entry. Two bins on both sides by default keep the bin counts equal, so a
  // test that passes a list of another length has to change the matching one too.
  return analysis_parts("[" + channel("c", "[" + sample("s", contents, modifiers) + "]") + "]", R"(["c"])",
                        "[" + data_entry("obs", observed) + "]", R"(["obs"])");
}

// Each row starts from the document of one_channel(), which has nothing to refuse, and spoils it
// in one respect, so the message can come only from that change. Whole messages are compared,
// which pins their wording, the quoted names and the paths into the document.
TEST(Hs3Resolve, Errors) {
  // The label serves only to identify a failing row. The text is the finished document, and
  // analysis and points are the names asked for, if any.
  struct Case {
    const char* label;
    std::string text;
    std::optional<std::string_view> analysis;
    std::optional<std::string_view> points;
    std::string message;
  };
  // With no analysis in the document and none asked for, the message prints "(empty)" where an
  // asked name would stand.
  DocumentParts no_analyses = one_channel();
  no_analyses.analyses = "[]";
  // Used by two rows. With no set asked for, the error names default_values, the set looked for by
  // default. With "mine" asked for, it names that instead.
  DocumentParts no_points = one_channel();
  no_points.parameter_points = "[]";
  DocumentParts no_likelihood = one_channel();
  no_likelihood.likelihoods = "[]";
  DocumentParts missing_dist = one_channel();
  // The likelihood keeps its valid data name, so the lookup of "nope" is the only thing that can
  // fail. The error gives both the position in the document and the likelihood's name.
  missing_dist.likelihoods = R"([{"name":"lh","distributions":["nope"],"data":["obs"]}])";
  // A distribution of a kind the program does not build, wherever it stands.
  DocumentParts nameless_unknown = one_channel();
  // The name is a number and the likelihood's "c" is now undefined, yet the expected error is
  // about the type. The kind must therefore be checked before the name is needed and before the
  // likelihood's distributions are looked up.
  nameless_unknown.distributions = R"([{"type":"weird","name":7}])";
  DocumentParts missing_data = one_channel();
  missing_data.likelihoods = R"([{"name":"lh","distributions":["c"],"data":["absent"]}])";
  DocumentParts mismatch = one_channel();
  // Sample s1 agrees with the two observed bins and s2 does not, so the message has to name s2 and
  // its count of 3.
  mismatch.distributions =
      "[" + channel("c", "[" + sample("s1", "[1,2]", "[]") + "," + sample("s2", "[1,2,3]", "[]") + "]") + "]";
  // The reader must let an unknown modifier type through, since it is resolution that refuses it
  // and can add the channel and sample to the message.
  const DocumentParts unknown_modifier = one_channel("[1,2]", R"([{"type":"normsyst","name":"xsec"}])");
  DocumentParts negative_count = one_channel();
  // The bad count is the second of two and is reported as bin 1, because bins are numbered from 0.
  negative_count.data = "[" + data_entry("obs", "[3,-1]") + "]";
  // Names the document does not define, and lists that do not pair up.
  DocumentParts undefined_domain = one_channel();
  undefined_domain.analyses = R"([{"name":"ana","likelihood":"lh","parameters_of_interest":["mu"],)"
                              R"("domains":["nope"]}])";
  DocumentParts reversed_domain = one_channel();
  // Domains and analysis are replaced together: the analysis has to list "pois" for its axis to be
  // examined, as bounds are taken from listed domains only.
  reversed_domain.domains = R"([{"name":"pois","type":"product_domain","axes":[{"name":"mu","min":10,"max":0}]}])";
  reversed_domain.analyses = R"([{"name":"ana","likelihood":"lh","parameters_of_interest":["mu"],)"
                             R"("domains":["pois"]}])";
  DocumentParts surplus_data = one_channel();
  // Distributions and data pair up by position. Here position 1 has data but no distribution, so
  // the second "obs" is left over.
  surplus_data.likelihoods = R"([{"name":"lh","distributions":["c"],"data":["obs","obs"]}])";
  DocumentParts channel_without_data = one_channel();
  // The reverse case: the second "c" at position 1 has no data name. This is an error for a
  // channel, whereas a constraint term in that place needs none, as ChannelsFollowTheLikelihood
  // shows.
  channel_without_data.likelihoods = R"([{"name":"lh","distributions":["c","c"],"data":["obs"]}])";
  // Per-bin lists and axes of another length than the channel's bins.
  const auto with_modifier = [](const std::string& modifier) { return document(one_channel("[1,2]", "[" + modifier + "]")); };
  DocumentParts short_errors = one_channel();
  // The extra argument begins with a comma because it is spliced in after other JSON members. The
  // expected message places it at data.errors.
  short_errors.distributions = "[" + channel("c", "[" + sample("s", "[1,2]", "[]", R"(,"errors":[1])") + "]") + "]";
  DocumentParts axis_bins = one_channel();
  // The channel is written out by hand to control its axis: nbins says 3 while the sample has 2
  // contents. Observed data also has 2 bins, so only the axis disagrees.
  axis_bins.distributions = R"([{"name":"c","type":"histfactory_dist","axes":[{"name":"x","nbins":3}],"samples":[)" +
                            sample("s", "[1,2]", "[]") + "]}]";
  DocumentParts data_edges = one_channel();
  // Two bins need three edges. The edges [0,1] bound a single bin, so the axis contradicts itself
  // before it is compared with the contents.
  data_edges.data = R"([{"name":"obs","type":"binned","axes":[{"name":"x","nbins":2,"edges":[0,1]}],)"
                    R"("contents":[3,4]}])";

  const Case cases[] = {
      {"no analyses", document(no_analyses), std::nullopt, std::nullopt, "analysis not found: (empty)"},
      {"unknown analysis", document(one_channel()), "other", std::nullopt, "analysis not found: other"},
      {"no point sets", document(no_points), std::nullopt, std::nullopt,
       "parameter point set not found: default_values"},
      {"no point sets, one asked for", document(no_points), std::nullopt, "mine",
       "parameter point set not found: mine"},
      {"likelihood missing", document(no_likelihood), std::nullopt, std::nullopt,
       "likelihood not found: lh (the likelihood of analysis 'ana')"},
      {"distribution missing", document(missing_dist), std::nullopt, std::nullopt,
       "distribution not found: nope (likelihoods[0].distributions[0], in likelihood 'lh')"},
      {"distribution of an unknown kind", document(nameless_unknown), std::nullopt, std::nullopt,
       "distributions[0].type: distribution is of type 'weird', which this program does not build: it builds "
       "binned channels (histfactory_dist) with their constraint terms (gaussian_dist, and poisson_dist on shapesys "
       "parameters) and its own unbinned channels (tarvelin_unbinned_dist)"},
      {"data missing", document(missing_data), std::nullopt, std::nullopt,
       "data not found: absent (likelihoods[0].data[0], in likelihood 'lh')"},
      {"bin count mismatch", document(mismatch), std::nullopt, std::nullopt,
       "bin count mismatch in channel c: observed has 2 bins but sample s2 has 3"},
      {"modifier of unknown type", document(unknown_modifier), std::nullopt, std::nullopt,
       "channel 'c', sample 's', modifier 'xsec': unknown modifier type 'normsyst'; the known types are normfactor, "
       "normsys, histosys, shapesys, shapefactor, staterror, lumi"},
      {"negative observed count", document(negative_count), std::nullopt, std::nullopt,
       "channel 'c' bin 1: observed count -1 is not a finite number >= 0"},
      {"domain not defined", document(undefined_domain), std::nullopt, std::nullopt,
       "domain not found: nope (analyses[0].domains[0], listed by analysis 'ana')"},
      {"domain min above max", document(reversed_domain), std::nullopt, std::nullopt,
       "domain 'pois', axis 'mu': min 10 is above max 0 (analysis 'ana')"},
      {"data set of no distribution", document(surplus_data), std::nullopt, std::nullopt,
       "likelihood 'lh' lists 2 data sets for 1 distribution: data set 'obs' belongs to no distribution"},
      {"channel without a data set", document(channel_without_data), std::nullopt, std::nullopt,
       "likelihood 'lh' lists 2 distributions but 1 data set: channel 'c' has no data set"},
      {"shapesys values one short",
       with_modifier(R"({"type":"shapesys","name":"u","parameters":["u0","u1"],"data":{"vals":[3]}})"), std::nullopt,
       std::nullopt,
       "channel 'c', sample 's', modifier 'u' (shapesys): data.vals has 1 entry but the channel has 2 bins"},
      {"shapesys parameters one short",
       with_modifier(R"({"type":"shapesys","name":"u","parameters":["u0"],"data":{"vals":[3,7]}})"), std::nullopt,
       std::nullopt,
       "channel 'c', sample 's', modifier 'u' (shapesys): parameters has 1 entry but the channel has 2 bins"},
      {"staterror parameters one long",
       with_modifier(R"({"type":"staterror","name":"st","parameters":["g0","g1","g2"],"constraint_type":"Poisson"})"),
       std::nullopt, std::nullopt,
       "channel 'c', sample 's', modifier 'st' (staterror): parameters has 3 entries but the channel has 2 bins"},
      {"shapefactor without parameters", with_modifier(R"({"type":"shapefactor","name":"sf"})"), std::nullopt,
       std::nullopt,
       "channel 'c', sample 's', modifier 'sf' (shapefactor): parameters has 0 entries but the channel has 2 bins"},
      {"histosys template one short",
       with_modifier(R"({"type":"histosys","name":"h","parameter":"a","constraint":"Gauss",)"
                     R"("data":{"hi":{"contents":[1,2]},"lo":{"contents":[1]}}})"),
       std::nullopt, std::nullopt,
       "channel 'c', sample 's', modifier 'h' (histosys): data.lo.contents has 1 entry but the channel has 2 bins"},
      {"sample errors one short", document(short_errors), std::nullopt, std::nullopt,
       "channel 'c', sample 's': data.errors has 1 entry but the channel has 2 bins"},
      {"channel axis of another bin count", document(axis_bins), std::nullopt, std::nullopt,
       "channel 'c': the axis 'x' describes 3 bins but the contents hold 2"},
      {"data axis whose nbins and edges disagree", document(data_edges), std::nullopt, std::nullopt,
       "data 'obs': axis 'x' has nbins 2 but 2 edges"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the label says
  // which row failed.
  for (const Case& c : cases) EXPECT_EQ(resolve_error_of(c.text, c.analysis, c.points), c.message) << c.label;
}

// The two analyses have different parameters of interest, "a" and "b", so that value shows which
// one was taken. Asimov data comes first in the document, so simply taking the first analysis
// would fail the opening checks.
TEST(Hs3Resolve, AnalysisChoiceAvoidsAsimovData) {
  DocumentParts p = one_channel();
  p.data = "[" + data_entry("asimovData_c", "[1,2]") + "," + data_entry("obsData_c", "[3,4]") + "]";
  p.likelihoods = R"([{"name":"lh_asimov","distributions":["c"],"data":["asimovData_c"]},)"
                  R"({"name":"lh_obs","distributions":["c"],"data":["obsData_c"]}])";
  p.analyses = R"([{"name":"asimov","likelihood":"lh_asimov","parameters_of_interest":["a"],"domains":[]},)"
               R"({"name":"obs","likelihood":"lh_obs","parameters_of_interest":["b"],"domains":[]}])";
  std::vector<std::string> lines;
  // The capture holds a reference to the local vector, so it must be removed before that vector
  // goes out of scope. It is removed straight after the call, ahead of any ASSERT that could leave
  // the test early.
  core::log::set_capture([&](core::log::Level, std::string_view, const std::string& line) { lines.push_back(line); });
  auto r = resolve(document(p));
  core::log::set_capture(nullptr);
  ASSERT_TRUE(r);
  // The counts 3 and 4 belong to obsData_c. Choosing the Asimov analysis would give 1 and 2.
  EXPECT_EQ(r->channels.at(0).observed, (std::vector<double>{3, 4}));
  EXPECT_EQ(r->parameters_of_interest, std::vector<std::string>{"b"});
  // Exactly one line is logged for the choice. The next check searches within it, so text before
  // or after the names may vary.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("using HS3 analysis analysis=obs likelihood=lh_obs data=obsData_c"), std::string::npos)
      << lines[0];

  // An analysis whose likelihood is not defined is refused, not passed over
  // for the other analysis's Asimov data.
  {
    // A copy is spoiled, since p is still needed intact by the checks that follow.
    DocumentParts broken = p;
    broken.analyses = R"([{"name":"asimov","likelihood":"lh_asimov","parameters_of_interest":["a"],"domains":[]},)"
                      R"({"name":"obs","likelihood":"lh_obsx","parameters_of_interest":["b"],"domains":[]}])";
    EXPECT_EQ(resolve_error_of(document(broken)), "likelihood not found: lh_obsx (the likelihood of analysis 'obs')");
    EXPECT_EQ(resolve_error_of(document(broken), "obs"), "likelihood not found: lh_obsx (the likelihood of analysis 'obs')");
  }

  // Named: taken as asked. All on Asimov data: the first.
  EXPECT_EQ(resolve(document(p), "asimov")->parameters_of_interest, std::vector<std::string>{"a"});
  // Both likelihoods now use asimovData_c, so no ordinary analysis is left to prefer and the order
  // in the document decides.
  p.likelihoods = R"([{"name":"lh_asimov","distributions":["c"],"data":["asimovData_c"]},)"
                  R"({"name":"lh_obs","distributions":["c"],"data":["asimovData_c"]}])";
  EXPECT_EQ(resolve(document(p))->parameters_of_interest, std::vector<std::string>{"a"});
  // Two ordinary analyses: the first.
  p.likelihoods = R"([{"name":"lh_asimov","distributions":["c"],"data":["obsData_c"]},)"
                  R"({"name":"lh_obs","distributions":["c"],"data":["obsData_c"]}])";
  // The first analysis and its likelihood still have "asimov" in their names but now use
  // obsData_c. Getting "a" shows that the data name decides, not the other two.
  EXPECT_EQ(resolve(document(p))->parameters_of_interest, std::vector<std::string>{"a"});
}

TEST(Hs3Resolve, BoundsPointsAndGlobalObservables) {
  // Three ways to state a constraint meet here: "a" points to the distribution "g" by name, "b"
  // and "c" give only the kind Gauss, and the shapesys parameter k0 is the variable of a Poisson
  // term added below.
  const std::string modifiers =
      R"([{"type":"normsys","name":"n","parameter":"a","constraint_name":"g","data":{"hi":1.1,"lo":0.9}},)"
      R"({"type":"histosys","name":"h","parameter":"b","constraint":"Gauss",)"
      R"("data":{"hi":{"contents":[2,3]},"lo":{"contents":[0,1]}}},)"
      R"({"type":"histosys","name":"h2","parameter":"c","constraint":"Gauss",)"
      R"("data":{"hi":{"contents":[2,3]},"lo":{"contents":[0,1]}}},)"
      R"({"type":"shapesys","name":"u","parameters":["k0","k1"],"data":{"vals":[1,1]}},)"
      R"({"type":"normfactor","name":"L","parameter":"Lumi"},{"type":"normfactor","name":"kk","parameter":"k"}])";
  DocumentParts p = one_channel("[1,2]", modifiers);
  // Four cases of bounds: "a" has a range of one point, "b" has a minimum but no maximum, "c"
  // appears in two domains with the same range, and "k" appears only in a domain that the analysis
  // leaves out.
  p.domains =
      R"([{"name":"nps","type":"product_domain","axes":[{"name":"a","min":5,"max":5},{"name":"b","min":0},)"
      R"({"name":"c","min":1,"max":2}]},)"
      R"({"name":"late","type":"product_domain","axes":[{"name":"c","min":1,"max":2}]},)"
      R"({"name":"my_global_observables_x","type":"product_domain","axes":[{"name":"nom_a","min":-5,"max":5}]},)"
      R"({"name":"unused","type":"product_domain","axes":[{"name":"k","min":0,"max":1}]}])";
  p.analyses = R"([{"name":"ana","likelihood":"lh","parameters_of_interest":["mu"],)"
               R"("domains":["nps","late","my_global_observables_x"]}])";
  // Removes the closing bracket of the JSON array so that the constraint terms can be appended.
  // The last fragment below puts it back, and this works only while the string ends in that
  // bracket.
  p.distributions.pop_back();
  // The mean of "g" is a name, nom_a, so its centre has to be looked up in the point set, while
  // its sigma of 3 is a plain number.
  p.distributions += R"(,{"name":"g","type":"gaussian_dist","x":"a","mean":"nom_a","sigma":3})"
                     R"(,{"name":"pc","type":"poisson_dist","x":"k0","mean":"tau_k0"}])";
  // The set "other" stands first with mu at 9, so the later check for 2.5 proves that
  // default_values is chosen by name and not by position.
  p.parameter_points = R"([{"name":"other","parameters":[{"name":"mu","value":9}]},)"
                       R"({"name":"default_values","parameters":[{"name":"nom_a","value":0.3},)"
                       R"({"name":"nom_b","value":-0.2},)"
                       R"({"name":"binWidth_obs_x_c_0","value":0.5},{"name":"x","value":2},)"
                       R"({"name":"mu","value":2.5},)"
                       R"({"name":"Lumi","value":1,"const":true},{"name":"k","value":4,"const":false}]}])";
  auto r = resolve(document(p));
  ASSERT_TRUE(r) << r.error().to_string();
  using Bounds = std::pair<double, double>;
  EXPECT_EQ(r->bounds.at("a"), (Bounds{5, 5}));  // a range of one point holds its parameter there
  // The axis of "b" gives only a minimum of 0, and the missing maximum becomes 10 here.
  EXPECT_EQ(r->bounds.at("b"), (Bounds{0, 10}));
  EXPECT_EQ(r->bounds.at("c"), (Bounds{1, 2}));       // two domains of one range for it
  EXPECT_FALSE(r->bounds.contains("k"));              // a domain the analysis does not list
  EXPECT_EQ(r->bounds.at("nom_a"), (Bounds{-5, 5}));  // global observables keep their bounds

  // The global observable's value centres the Gaussian on "a", whatever
  // domain lists it, and is no initial value when a global-observable
  // domain lists it. A term given by kind alone is centred at the value of
  // nom_<parameter>, else at 0. The Poisson term keeps its fixed centre.
  EXPECT_EQ(r->constraints.at("a").aux, 0.3);
  // The width comes from the distribution "g" itself, which is why the modifier must be followed
  // to its named term.
  EXPECT_EQ(r->constraints.at("a").sigma, 3.0);
  // No distribution describes "b", so its centre is found through the name nom_b in the point set.
  EXPECT_EQ(r->constraints.at("b").aux, -0.2);
  // The point set has no nom_c, so the centre falls back to 0.
  EXPECT_EQ(r->constraints.at("c").aux, 0.0);
  // The point set gives tau_k0 no value, yet the document resolves and the centre is 1 with a
  // sigma of 0.
  EXPECT_EQ(r->constraints.at("k0").aux, 1.0);
  EXPECT_EQ(r->constraints.at("k0").sigma, 0.0);
  EXPECT_FALSE(r->initial_values.contains("nom_a"));

  // The point set lists this bin width beside ordinary parameters, but it is not carried over as
  // an initial value, unlike "x" on the next line.
  EXPECT_FALSE(r->initial_values.contains("binWidth_obs_x_c_0"));
  EXPECT_EQ(r->initial_values.at("x"), 2.0);  // the channel's observable
  EXPECT_EQ(r->initial_values.at("mu"), 2.5);
  // "const" holds a parameter; false does not.
  EXPECT_EQ(r->fixed_values.at("Lumi"), 1.0);
  EXPECT_FALSE(r->fixed_values.contains("k"));

  // Without a default_values set the first set is taken; an asked set too.
  p.parameter_points = R"([{"name":"other","parameters":[{"name":"mu","value":9},{"name":"nom_a","value":0}]}])";
  // Asserted first because the next lines use -> on the result, which is valid only if it holds a
  // value.
  ASSERT_TRUE(resolve(document(p)));
  EXPECT_EQ(resolve(document(p))->initial_values.at("mu"), 9.0);
  // An asked name that is absent also falls back to the first set, so mu is 9 again. The not-found
  // error in the Errors table arises when the list of sets is empty.
  EXPECT_EQ(resolve(document(p), std::nullopt, "missing")->initial_values.at("mu"), 9.0);
}

TEST(Hs3Resolve, ChannelsFollowTheLikelihood) {
  DocumentParts p = one_channel();
  const std::string normsys =
      R"([{"type":"normsys","name":"n","parameter":"a","constraint_name":"g","data":{"hi":1.1,"lo":0.9}}])";
  // The document lists c1 before c2, the likelihood the other way round. Their bin counts differ,
  // 1 and 2, so pairing a channel with the wrong data set would end in a bin count mismatch.
  p.distributions = "[" + channel("c1", "[" + sample("s", "[1]", normsys) + "]") + "," +
                    channel("c2", "[" + sample("s", "[1,2]", "[]") + "]") +
                    R"(,{"name":"g","type":"gaussian_dist","x":"a","mean":"m","sigma":1})"
                    R"(,{"name":"u","type":"tarvelin_unbinned_dist","observables":[],"processes":[]}])";
  p.parameter_points = R"([{"name":"default_values","parameters":[{"name":"m","value":0}]}])";
  p.data = "[" + data_entry("d1", "[5]") + "," + data_entry("d2", "[6,7]") + "]";
  // The data name paired with the constraint term is never looked up.
  p.likelihoods = R"([{"name":"lh","distributions":["c2","g","u","c1"],)"
                  R"("data":["d2","nothing","nothing","d1"]}])";
  auto r = resolve(document(p));
  ASSERT_TRUE(r) << r.error().to_string();
  // The likelihood lists four distributions, but the constraint term "g" and the unbinned "u" do
  // not appear among these channels.
  ASSERT_EQ(r->channels.size(), 2u);
  EXPECT_EQ(r->channels[0].name, "c2");
  EXPECT_EQ(r->channels[0].n_bins, 2u);
  // c1 stands at position 3 of the likelihood and so gets d1. Skipped entries must still count as
  // positions, or the pairing would shift.
  EXPECT_EQ(r->channels[1].observed, std::vector<double>{5});

  // Constraint terms beyond the data names need none.
  p.likelihoods = R"([{"name":"lh","distributions":["c1","c2","g"],"data":["d1","d2"]}])";
  // Three distributions face two data names here. It is accepted because the one left over, "g",
  // is no channel.
  EXPECT_EQ(resolve(document(p))->channels.size(), 2u);
}

TEST(Hs3Resolve, ModifiersAndDroppedShapeSys) {
  // One bin: a shapefactor's single "parameter" is its list.
  const std::string modifiers = R"([{"type":"shapesys","name":"z","parameters":["g0","g1"],"data":{"vals":[0,-0.0]}},)"
                                R"({"type":"normfactor","name":"n","parameter":"k"},)"
                                R"({"type":"shapesys","name":"nodata","parameters":["h"]},)"
                                R"({"type":"shapefactor","name":"sf1","parameters":["p0"],"parameter":"q"},)"
                                R"({"type":"shapefactor","name":"sf2","parameter":"q"},)"
                                R"({"type":"histosys","name":"h","parameter":"a","constraint":"Gauss",)"
                                R"("data":{"hi":{"contents":[3]},"lo":{"contents":[0]}}}])";
  ::testing::internal::CaptureStderr();
  // The channel has one bin while "z" has two parameters and two values. It is still dropped with
  // a warning and not refused for its length, so the test for zeros must come before the length
  // check.
  auto r = resolve(document(one_channel("[1]", modifiers, "[3]")));
  // Fetching the text also ends the capture, so it comes before the ASSERT, which could otherwise
  // leave stderr redirected.
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error().to_string();
  // One line per dropped shapesys.
  const std::string line = std::string(kZeroShapeSysWarning) + "\n";
  // Equality, not a search: "z" with its zeros, one of them negative, and "nodata" without values
  // give one line each, and nothing else may be written.
  EXPECT_EQ(err, line + line);

  const auto& mods = r->channels.at(0).samples.at(0).modifiers;
  // Six modifiers less the two dropped ones leave four, in document order. The assertion also
  // guards the indexing below.
  ASSERT_EQ(mods.size(), 4u);
  EXPECT_EQ(mods[0].get_if<Hs3ResolvedModifier::NormFactor>()->parameter, "k");
  // sf1 has both a list and a single "parameter", and the list wins: p0, not q.
  EXPECT_EQ(mods[1].get_if<Hs3ResolvedModifier::ShapeFactor>()->parameters, std::vector<std::string>{"p0"});
  // sf2 has only the single "parameter", which becomes a list of one and so matches the single
  // bin.
  EXPECT_EQ(mods[2].get_if<Hs3ResolvedModifier::ShapeFactor>()->parameters, std::vector<std::string>{"q"});
  EXPECT_EQ(mods[3].get_if<Hs3ResolvedModifier::HistoSys>()->lo, std::vector<double>{0});

  // A NaN uncertainty is no size of one (built in memory, JSON has no NaN).
  Hs3Workspace ws = read(document(one_channel()));
  // A reference into the workspace, so the modifier added through it is part of what is resolved
  // below.
  auto& s = std::get<Hs3HistFactoryDist>(ws.distributions[0].value).samples[0];
  // Both lists have two entries for the two bins, so nothing but the NaN can be refused. The 0.0
  // before it checks that such a modifier is not taken for an all-zero one and dropped.
  s.modifiers.push_back({Hs3Modifier::ShapeSys{"nan",
                                               {"g0", "g1"},
                                               std::nullopt,
                                               Hs3ShapeSysData{{0.0, std::numeric_limits<double>::quiet_NaN()}},
                                               std::nullopt}});
  auto refused = resolve_hs3_analysis(ws, std::nullopt, std::nullopt);
  ASSERT_FALSE(refused);
  // Unlike the dropped cases this is an error, and its path leads to the exact entry, vals[1].
  EXPECT_EQ(refused.error().to_string(),
            "distributions[0].samples[0].modifiers[0].data.vals[1]: channel 'c', sample 's', modifier 'nan' "
            "(shapesys): uncertainty NaN is not a finite number >= 0");
}

TEST(Hs3Resolve, WarningsBeforeAFailureStayWritten) {
  // An empty list of values also counts as having no uncertainty, so "z" is dropped with the
  // warning and not refused for having 0 entries in a channel of 2 bins.
  DocumentParts p = one_channel("[1,2]", R"([{"type":"shapesys","name":"z","parameters":["g"],"data":{"vals":[]}}])");
  p.distributions.pop_back();
  // The second channel has one bin but is paired with the two-bin "obs", so resolution fails after
  // the first channel has already given its warning.
  p.distributions += "," + channel("c2", "[" + sample("s", "[1]", "[]") + "]") + "]";
  p.likelihoods = R"([{"name":"lh","distributions":["c","c2"],"data":["obs","obs"]}])";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(resolve_error_of(document(p)), "bin count mismatch in channel c2: observed has 2 bins but sample s has 1");
  // The warning has to go out while channels are being resolved. If it were kept with the result,
  // the failure would lose it and this text would be empty.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string(kZeroShapeSysWarning) + "\n");
}

}  // namespace
}  // namespace qx::translate::hs3
