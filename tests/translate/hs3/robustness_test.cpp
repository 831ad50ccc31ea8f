// Damaged HS3 documents: every truncated prefix, byte mutations and deep
// nesting give an error or a model, never a crash. Whatever model comes out
// is evaluated once, so that inconsistent lengths reach the likelihood code.
// Also built with AddressSanitizer (hs3_asan_tests).
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "translate/hs3/convert.hpp"
#include "test_paths.hpp"

namespace qx::translate::hs3 {
namespace {

namespace fs = std::filesystem;

// A document with every kind of distribution and every modifier kind the
// model builds (one of another type is refused: resolve_test.cpp and the
// command tests).
const char* kFull = R"({
 "distributions": [
  {"name": "SR", "type": "histfactory_dist", "axes": [{"name": "x", "min": 0, "max": 3, "nbins": 3}],
   "samples": [
    {"name": "sig", "data": {"contents": [5, 8, 3], "errors": [1, 1.5, 0.5]},
     "modifiers": [{"type": "normfactor", "name": "mu", "parameter": "mu"},
                   {"type": "staterror", "name": "st", "parameters": ["g0", "g1", "g2"], "constraint_type": "Gauss"},
                   {"type": "lumi", "name": "L", "parameter": "Lumi", "constraint_name": "lumiConstraint"}]},
    {"name": "bkg", "data": {"contents": [50, 40, 20], "errors": [3, 2, 2]},
     "modifiers": [{"type": "normsys", "name": "n", "parameter": "alpha_n", "constraint_name": "g_n",
                    "data": {"hi": 1.1, "lo": 0.9}},
                   {"type": "histosys", "name": "h", "parameter": "alpha_h", "constraint_name": "g_h",
                    "data": {"hi": {"contents": [52, 41, 19]}, "lo": {"contents": [48, 39, 21]}}},
                   {"type": "staterror", "name": "st", "parameters": ["g0", "g1", "g2"], "constraint_type": "Gauss"},
                   {"type": "shapesys", "name": "u", "parameters": ["u0", "u1", "u2"], "data": {"vals": [5, 4, 0]}},
                   {"type": "shapefactor", "name": "sf", "parameters": ["f0", "f1", "f2"]}]}]},
  {"name": "g_n", "type": "gaussian_dist", "x": "alpha_n", "mean": "nom_n", "sigma": 1},
  {"name": "g_h", "type": "gaussian_dist", "x": "alpha_h", "mean": "nom_h", "sigma": 1},
  {"name": "p_u", "type": "poisson_dist", "x": "u0", "mean": "tau_u0"},
  {"name": "lumiConstraint", "type": "gaussian_dist", "x": "Lumi", "mean": "nominalLumi", "sigma": 0.02},
  {"name": "ub", "type": "tarvelin_unbinned_dist", "observables": [{"name": "m", "min": 0, "max": 1}],
   "processes": [{"name": "p", "pdf": {"type": "gauss", "params": ["a"], "components": [{"type": "c"}]},
                  "yield": {"type": "fixed", "value": 3}}], "data_source": {"file": "f.parquet"}}
 ],
 "data": [{"name": "obs", "type": "binned", "axes": [{"name": "x", "edges": [0, 1, 2, 3]}], "contents": [55, 49, 22]}],
 "domains": [{"name": "nps", "type": "product_domain", "axes": [{"name": "alpha_n", "min": -5, "max": 5},
              {"name": "mu", "min": 0}]},
             {"name": "global_observables", "type": "product_domain", "axes": [{"name": "nom_n", "min": -5, "max": 5}]}],
 "parameter_points": [{"name": "default_values", "parameters": [{"name": "mu", "value": 1},
                       {"name": "nom_n", "value": 0.1}, {"name": "nom_h", "value": 0}, {"name": "Lumi", "value": 1, "const": true}, {"name": "nominalLumi", "value": 1},
                       {"name": "binWidth_x_0", "value": 1}]}],
 "analyses": [{"name": "ana", "likelihood": "lh", "parameters_of_interest": ["mu"], "domains": ["nps", "global_observables"]}],
 "likelihoods": [{"name": "lh", "distributions": ["SR", "g_n", "ub"], "data": ["obs", "x", "y"]}],
 "metadata": {"hs3_version": "0.2", "packages": [{"name": "ROOT", "version": "6.30"}]},
 "misc": {"note": [true, false, null, -0.0, 1e300]}
})";

// Converts `text`; a model that comes out is evaluated at its initial point.
// Returns whether the conversion succeeded.
bool convert_and_evaluate(const std::string& text) {
  // Both calls through this helper and the nesting test use the same entry point; here the
  // interpolation codes are Code4 and Code4p, there Code1 and Code0. On success the result is used
  // directly as a model below.
  auto model =
      hs3_to_workspace(text, std::nullopt, std::nullopt, model::NormSysInterp::Code4, model::HistoSysInterp::Code4p);
  if (!model) {
    // A refusal must also carry some text. EXPECT is used because the ASSERT macros return without
    // a value and do not compile in a function returning bool.
    EXPECT_FALSE(model.error().to_string().empty());
    return false;
  }
  // The point is taken from the model itself, so its length agrees with the model's own
  // parameters. The results of the three calls below are dropped on purpose: a returned error is
  // acceptable there, and only a crash or a sanitizer report counts.
  const auto init = model->parameter_init();
  (void)model->nll(init);
  (void)model->grad_nll(init);
  (void)model->expected_data(init);
  // True says that the conversion worked, not that the evaluations gave usable numbers.
  return true;
}

// The built-in document comes first, so the list holds at least one entry. The reference file is
// added only if it exists; without it the tests still run, on one document instead of two.
std::vector<std::string> documents() {
  std::vector<std::string> docs{kFull};
  const fs::path ref = fs::path(TARVELIN_REFERENCE_DIR) / "hs3" / "simplemodel_uncorrelated-background_hs3.json";
  if (fs::exists(ref)) {
    // Binary mode keeps the bytes as they are on disk, so the prefix lengths and mutation
    // positions below count real file bytes.
    std::ifstream in(ref, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    docs.push_back(s.str());
  }
  return docs;
}

// Dropped ShapeSys modifiers write a warning line each; keep them off the
// test output.
class Hs3Robustness : public ::testing::Test {
 protected:
  // GoogleTest allows one stderr capture at a time, so the capture started here must be ended by
  // the matching TearDown before the next test begins. TearDown also runs after a failed ASSERT.
  // The captured text is thrown away.
  void SetUp() override { ::testing::internal::CaptureStderr(); }
  void TearDown() override { ::testing::internal::GetCapturedStderr(); }
};

// The cost grows with the square of the document length, since each prefix is copied and parsed
// from its start. Keep added documents small.
TEST_F(Hs3Robustness, EveryTruncatedPrefixFails) {
  for (const std::string& doc : documents()) {
    // The whole text has to convert first. Otherwise the prefixes could fail for a reason that has
    // nothing to do with being cut short.
    ASSERT_TRUE(convert_and_evaluate(doc));
    // Stop before the closing brace and the whitespace around it.
    const std::size_t end = doc.find_last_of('}');
    // Starts with the empty text. A prefix that held the outer closing brace would be a complete
    // document and would convert, so the loop must end before it.
    for (std::size_t n = 0; n < end; ++n) {
      EXPECT_FALSE(convert_and_evaluate(doc.substr(0, n))) << "prefix of " << n << " bytes";
    }
  }
}

// There is no expected outcome for a single mutated text: it may convert or be refused. The test
// fails on a crash, on a refusal with empty text, or when nothing converts at all.
TEST_F(Hs3Robustness, MutatedDocumentsNeverCrash) {
  // Replacement bytes that change structure, kinds and numbers.
  const std::string alphabet = "{}[]\":,0-9.enul tf\\e+x";
  // A fixed seed makes a failure repeatable with the same standard library; the distributions may
  // map the same random bits differently in another one. The generator is shared by the documents,
  // so the edits of the second depend on the draws made for the first.
  std::mt19937_64 rng(20240611);
  for (const std::string& doc : documents()) {
    // Both limits of this distribution are inclusive, hence the minus one. An empty document would
    // wrap the upper limit to a huge index.
    std::uniform_int_distribution<std::size_t> where(0, doc.size() - 1);
    std::uniform_int_distribution<std::size_t> what(0, alphabet.size() - 1);
    // Counted per document, so that each one proves that some mutated texts get past the parser
    // and reach the evaluation.
    std::size_t converted = 0;
    for (int round = 0; round < 3000; ++round) {
      std::string mutated = doc;
      // Cycles through 1, 2 and 3 edits: round 0 makes one, round 2 three, round 3 one again.
      const int edits = 1 + round % 3;
      // Bytes are overwritten, so the length stays the same. A position can be drawn twice, and
      // the new byte can equal the old one, so a round may change fewer bytes than it has edits.
      for (int e = 0; e < edits; ++e) mutated[where(rng)] = alphabet[what(rng)];
      if (convert_and_evaluate(mutated)) ++converted;
    }
    // Some mutations only change numbers or skipped text and still convert.
    EXPECT_GT(converted, 0u);
  }
}

TEST_F(Hs3Robustness, DeepNestingIsRefused) {
  const std::string doc = kFull;
  // nested(3) gives [[[]]]. The brackets balance, so the text is valid JSON and only its depth can
  // be the reason for a refusal.
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // nested_objects(2) gives {"a":{"a":1}}, the same check for objects instead of arrays.
  auto nested_objects = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "{\"a\":";
    s += "1";
    return s + std::string(depth, '}');
  };
  // misc is the last member of kFull, so the text before it ends after a comma and can take one
  // more member and the closing brace. If the key were renamed, find would give npos and the whole
  // document would be kept, which spoils the texts built below.
  const std::size_t misc = doc.find("\"misc\":");
  const std::string before_misc = doc.substr(0, misc);
  // 200 levels are already past the limit; 100000 would exhaust the stack of a parser that
  // recursed without one.
  for (const int depth : {200, 100000}) {
    for (const std::string& deep : {nested(depth), nested_objects(depth)}) {
      // The deep value is put in a top-level member, in the functions array and inside a
      // distribution. The same parse error is expected in all three places.
      for (const std::string& text :
           {before_misc + "\"misc\": " + deep + "}", before_misc + "\"functions\": [" + deep + "]}",
            std::string(R"({"distributions": [{"type": "x", "v": )") + deep + "}]}"}) {
        auto r = hs3_to_workspace(text, std::nullopt, std::nullopt, model::NormSysInterp::Code1,
                                  model::HistoSysInterp::Code0);
        ASSERT_FALSE(r);
        // rfind with start position 0 can match only at the beginning, so this tests a prefix and
        // leaves the rest of the message free.
        EXPECT_EQ(r.error().to_string().rfind("JSON parse error: recursion limit exceeded", 0), 0u)
            << r.error().to_string();
      }
    }
  }
  // Densities nested in densities, 200 deep.
  std::string pdf = R"({"type":"leaf"})";
  // Each round adds an object and an array around the previous density, so 200 rounds give about
  // 400 levels of JSON nesting.
  for (int i = 0; i < 200; ++i) pdf = R"({"type":"sum","components":[)" + pdf + "]}";
  // Has the shape of the ub entry in kFull. The five closing characters after the density end the
  // process, the processes, the distribution, the distributions and the document.
  const std::string text = R"({"distributions":[{"name":"u","type":"tarvelin_unbinned_dist","observables":[],)"
                           R"("processes":[{"name":"p","yield":{"type":"f"},"pdf":)" +
                           pdf + "}]}]}";
  auto r =
      hs3_to_workspace(text, std::nullopt, std::nullopt, model::NormSysInterp::Code1, model::HistoSysInterp::Code0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string().rfind("JSON parse error: recursion limit exceeded", 0), 0u);
}

}  // namespace
}  // namespace qx::translate::hs3
