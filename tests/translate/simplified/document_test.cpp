// The simplified-likelihood document and its nested records: what the reader
// refuses and with which message, the object and array forms it accepts, and
// the written form (all keys, nulls, sorted keys) as golden bytes.
#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "nlohmann_bridge.hpp"
#include "core/json/writer.hpp"
#include "sl_fixture.hpp"

namespace qx::translate::simplified {
namespace {

using json = nlohmann::json;
using testing::basis_document;
using testing::derived_document;
using testing::read_document;
using testing::read_message;

// The basis document with one member replaced (a JSON pointer and a value).
std::string with(const std::string& pointer, const json& value) {
  // The starting point is the derived document, whose derivation and diagnostics records give
  // pointers into those sections something to change.
  json d = derived_document();
  // Assigning through a pointer also creates a key that does not exist yet; the unknown-key cases
  // use this to add members such as `/note`.
  d[json::json_pointer(pointer)] = value;
  return d.dump();
}
std::string without(const std::string& pointer) {
  json d = derived_document();
  const json::json_pointer p(pointer);
  // Erasing by key works on objects only, so the pointer must name an object member and not an
  // array element.
  d[p.parent_pointer()].erase(p.back());
  return d.dump();
}

TEST(SimplifiedDocumentReading, RefusalsNameTheRuleAndTheField) {
  const json cov = {{"kind", "covariance"}, {"total_covariance", {{1.0}}}};
  // For records written as arrays, the length in a message is the position of the first required
  // element that is missing, not the size of the array. The workspace with six entries reports 7:
  // position 6 is the optional `signal_nominal`, which may be left out, and position 7 is the
  // required `uncertainty_model`. With five entries the required `background_nominal` at position
  // 5 is missing, so it reports 5. In the array form of the uncertainty model the tag is not
  // counted, which gives length 0 for a lone "covariance".
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {without("/poi"), "missing field `poi`"},
      {[] {
         // Two required members are removed at once to fix which one is reported: `metadata`,
         // which comes before `poi` in the field order.
         json d = basis_document();
         d.erase("metadata");
         d.erase("poi");
         return d.dump();
       }(),
       "missing field `metadata`"},
      {R"({"bins": [], "bins": []})", "duplicate field `bins`"},
      {with("/poi/bounds", {0}), "invalid length 1, expected an array of length 2"},
      {with("/poi/bounds", json::object()), "invalid type: map, expected an array of length 2"},
      {with("/metadata", {"a", "b", "c"}),
       "invalid length 3, expected struct SimplifiedLikelihoodMetadata with 5 elements"},
      {with("/bins/0", {"SR"}), "invalid length 1, expected struct SimplifiedLikelihoodBin with 2 elements"},
      {with("/observed/1", nullptr), "invalid type: null, expected f64"},
      {R"(["tarvelin_simplified_likelihood_v0", ["e", "a", "s", "r"], ["mu", 1, [0, 1]], [], [], []])",
       "invalid length 7, expected struct SimplifiedLikelihoodWorkspace with 10 elements"},
      {R"(["tarvelin_simplified_likelihood_v0", ["e", "a", "s", "r"], ["mu", 1, [0, 1]], [], []])",
       "invalid length 5, expected struct SimplifiedLikelihoodWorkspace with 10 elements"},
      {"7", "invalid type: integer `7`, expected struct SimplifiedLikelihoodWorkspace"},
      // The uncertainty model.
      {with("/uncertainty_model/kind", "Basis"), "unknown variant `Basis`, expected `basis` or `covariance`"},
      {with("/uncertainty_model/kind", 3), "invalid type: integer `3`, expected variant identifier"},
      {without("/uncertainty_model/kind"), "missing field `kind`"},
      {R"({"uncertainty_model": {"kind": "basis", "kind": "basis"}})", "duplicate field `kind`"},
      {with("/uncertainty_model", "basis"),
       "invalid type: string \"basis\", expected internally tagged enum SimplifiedUncertaintyModel"},
      {with("/uncertainty_model", json::array()), "missing field `kind`"},
      {with("/uncertainty_model", {"covariance"}),
       "invalid length 0, expected struct variant SimplifiedUncertaintyModel::Covariance with 2 elements"},
      {with("/uncertainty_model", {{"kind", "covariance"}, {"stat_covariance", nullptr}}),
       "missing field `total_covariance`"},
      {R"({"uncertainty_model": {"total_covariance": [], "kind": "covariance", "total_covariance": []}})",
       "duplicate field `total_covariance`"},
      {with("/uncertainty_model/components/0", {"n", {1.0}}),
       "invalid length 2, expected struct SimplifiedBasisComponent with 3 elements"},
      {without("/uncertainty_model/components/0/lo"), "missing field `lo`"},
      // Keys the document does not have.
      {with("/note", "anything"),
       "unknown key `note` (expected one of `schema_version`, `metadata`, `poi`, `bins`, `observed`, "
       "`background_nominal`, `signal_nominal`, `uncertainty_model`, `derivation`, `diagnostics`)"},
      {with("/uncertainty_model/components/0/label", "x"), "unknown key `label` (expected one of `name`, `hi`, `lo`)"},
      {with("/uncertainty_model", {{"kind", "covariance"}, {"total_covariance", {{1.0}}}, {"stat_covarance", nullptr}}),
       "unknown key `stat_covarance` (did you mean `stat_covariance`?)"},
      // The derivation record.
      {without("/derivation/explained_variance_target"), "missing field `explained_variance_target`"},
      {R"({"derivation": {"jacobian_method": "a", "jacobian_method": "b"}})", "duplicate field `jacobian_method`"},
      {with("/derivation", {"pyhf", nullptr}),
       "invalid length 3, expected struct SimplifiedLikelihoodDerivation with 10 elements"},
      // The diagnostics records.
      {without("/diagnostics/factorization/frobenius_residual"), "missing field `frobenius_residual`"},
      {[] {
         // The same rule holds in a nested record: with `method` and `original_rank` both gone,
         // the earlier field is named.
         json d = derived_document();
         d["diagnostics"]["factorization"].erase("method");
         d["diagnostics"]["factorization"].erase("original_rank");
         return d.dump();
       }(),
       "missing field `method`"},
      {with("/diagnostics/factorization/original_rank", 3.0), "invalid type: floating point `3.0`, expected u64"},
      {with("/diagnostics/factorization/original_rank", -1), "invalid value: integer `-1`, expected u64"},
      {with("/diagnostics/factorization/input_trace", nullptr), "invalid type: null, expected f64"},
      {with("/diagnostics/factorization", {"m", 1, 1, 1.0}),
       "invalid length 4, expected struct SimplifiedFactorizationDiagnostics with 11 elements"},
      {R"({"diagnostics": {"fidelity": {}, "fidelity": {}}})", "duplicate field `fidelity`"},
      {with("/diagnostics", 5), "invalid type: integer `5`, expected struct SimplifiedDiagnostics"},
      {derived_document().dump() + " x", "trailing characters"},
  };
  // The input text is streamed on a mismatch, since the table rows carry no names of their own.
  for (const auto& c : cases) EXPECT_EQ(read_message(c.text), c.message) << c.text;
  // Messages carry the position where reading stopped.
  auto ws = SimplifiedLikelihoodWorkspace::from_json("{\n  \"bins\": 1\n}");
  ASSERT_FALSE(ws);
  // Lines and columns count from 1. In the second line two spaces, the quoted key, the colon and a
  // space take up ten characters, so the offending 1 sits in column 11.
  EXPECT_EQ(ws.error().to_string(), "JSON error: invalid type: integer `1`, expected a sequence at line 2 column 11");
}

TEST(SimplifiedDocumentReading, AcceptedFormsAndDefaults) {
  // Each row pairs a text with its own check. The checks return void, so they may use ASSERT
  // macros, but a failing one leaves just that lambda and the loop carries on with the next row.
  const struct {
    std::string text;
    std::function<void(const SimplifiedLikelihoodWorkspace&)> check;
  } cases[] = {
      {[] {
         json d = basis_document();
         return d.dump();
       }(),
       [](const auto& ws) { EXPECT_EQ(ws, read_document(basis_document())); }},
      // "kind" after the fields reads the same as before them.
      {R"({"schema_version": "s", "metadata": ["e", "a", "s", "r"], "poi": ["mu", 1, [0, 5]], "bins": [["c", "b"]],
          "observed": [1], "background_nominal": [2],
          "uncertainty_model": {"components": [["n", [3], [1]]], "kind": "basis"}})",
       [](const auto& ws) {
         // The tag comes last here, so the reader has to hold the other members until it knows
         // which variant they belong to.
         ASSERT_TRUE(ws.uncertainty_model.basis());
         // A component given as an array is read in the order name, hi, lo, so [3] is the upward
         // variation.
         EXPECT_EQ(ws.uncertainty_model.basis()->components.at(0).hi, std::vector<double>{3.0});
         EXPECT_FALSE(ws.metadata.description);
         EXPECT_EQ(ws.bins.at(0).channel, "c");
         // Whole numbers are accepted where doubles are expected: the bounds [0, 5] read as 0.0
         // and 5.0.
         EXPECT_EQ(ws.poi.bounds, (std::pair<double, double>{0.0, 5.0}));
         EXPECT_FALSE(ws.signal_nominal || ws.derivation || ws.diagnostics);
       }},
      {with("/uncertainty_model", {"covariance", {{1.0}}}),
       [](const auto& ws) {
         // In the array form the tag takes the first place and the variant's fields follow, so the
         // matrix is `total_covariance` and the omitted second field stays empty.
         ASSERT_TRUE(ws.uncertainty_model.covariance());
         EXPECT_EQ(ws.uncertainty_model.covariance()->total_covariance, (Rows{{1.0}}));
         EXPECT_FALSE(ws.uncertainty_model.covariance()->stat_covariance);
       }},
      {with("/uncertainty_model", {{"stat_covariance", nullptr}, {"kind", "covariance"}, {"total_covariance", {{2}}}}),
       [](const auto& ws) { EXPECT_FALSE(ws.uncertainty_model.covariance()->stat_covariance); }},
      {with("/uncertainty_model", {{"kind", "basis"}}),
       [](const auto& ws) { EXPECT_TRUE(ws.uncertainty_model.basis()->components.empty()); }},
      {with("/derivation", {{"source_workspace_format", "pyhf"},
                            {"selected_channels", {"SR"}},
                            {"basis_method", "eigen"},
                            {"explained_variance_target", 1},
                            {"constraint_covariance_source", "c"},
                            {"jacobian_method", "j"},
                            {"selected_bins", nullptr}}),
       [](const auto& ws) {
         const auto& d = *ws.derivation;
         // Two of these members are left out and `selected_bins` is an explicit null; both
         // spellings end as an empty optional.
         EXPECT_FALSE(d.source_workspace_schema_version || d.fit_result_schema_version || d.selected_bins);
         EXPECT_FALSE(d.split_stat_covariance);
         EXPECT_EQ(d.explained_variance_target, 1.0);
       }},
      {with("/derivation", {"pyhf", nullptr, "fit", {"SR"}, json::array(), "eigen", 0.5, "c", "j"}),
       [](const auto& ws) {
         // An empty array is not the same as null: the optional holds an empty list. Nine of ten
         // elements are given, so the trailing `split_stat_covariance` takes its default, false.
         EXPECT_EQ(ws.derivation->selected_bins, std::vector<std::string>{});
         EXPECT_FALSE(ws.derivation->split_stat_covariance);
       }},
      {with("/diagnostics", {{"factorization",
                              {{"method", "m"},
                               {"original_rank", 3},
                               {"retained_rank", 2},
                               {"explained_variance_fraction", 1},
                               {"frobenius_residual", 0.5},
                               {"input_trace", 5},
                               {"stat_covariance_trace", nullptr}}},
                             {"fidelity", json::object()}}),
       [](const auto& ws) {
         const auto& f = *ws.diagnostics->factorization;
         EXPECT_EQ(f.input_trace, 5.0);
         // A count that is left out becomes zero, whereas an optional trace that is left out or
         // null stays empty.
         EXPECT_EQ(f.clipped_negative_eigenvalues, 0u);
         EXPECT_FALSE(f.stat_covariance_trace || f.shared_systematic_trace);
         // An empty object still creates the fidelity record, with default members; a null in the
         // same place means there is no record.
         EXPECT_EQ(*ws.diagnostics->fidelity, SimplifiedFidelityDiagnostics{});
       }},
      {with("/diagnostics", {{"symmetric_eigendecomposition", 3, 2, 0.95, 0.1}, nullptr}),
       [](const auto& ws) {
         // Five elements suffice, as the remaining members of the factorization record have
         // defaults. The null in second place leaves fidelity empty. Likewise, [null, null] gives
         // a diagnostics record with nothing in it, while a bare null gives no record.
         EXPECT_EQ(ws.diagnostics->factorization->retained_rank, 2u);
         EXPECT_FALSE(ws.diagnostics->fidelity);
       }},
      {with("/diagnostics", {nullptr, nullptr}),
       [](const auto& ws) { EXPECT_EQ(*ws.diagnostics, SimplifiedDiagnostics{}); }},
      {with("/diagnostics", nullptr), [](const auto& ws) { EXPECT_FALSE(ws.diagnostics); }},
      {with("/signal_nominal", nullptr), [](const auto& ws) { EXPECT_FALSE(ws.signal_nominal); }},
  };
  for (const auto& c : cases) {
    auto ws = SimplifiedLikelihoodWorkspace::from_json(c.text);
    // The streamed part is evaluated only when the assertion fails, so `error()` is not called on
    // a successful result.
    ASSERT_TRUE(ws) << c.text << "\n" << ws.error().to_string();
    c.check(*ws);
  }
}

TEST(SimplifiedDocumentWriting, AllKeysSortedWithNullsGolden) {
  // Absent optional members, a covariance model without statistical part and
  // a non-finite yield, written with every key.
  json d = derived_document();
  d["metadata"].erase("source_format");
  d["metadata"]["source_format"] = "covariance";
  // The matrix is 3x3 to match the three bins of the document.
  d["uncertainty_model"] = {{"kind", "covariance"}, {"total_covariance", {{1, 0.5, 0}, {0.5, 2, 0}, {0, 0, 3}}}};
  d["derivation"].erase("fit_result_schema_version");
  // Setting a single member shows how the rest of a partly filled fidelity record is written.
  d["diagnostics"]["fidelity"] = {{"bins_count", 3}};
  d["diagnostics"]["factorization"]["stat_covariance_trace"] = 1.5;
  SimplifiedLikelihoodWorkspace ws = read_document(d);
  // Set on the record after reading, because JSON has no literal for NaN. That rules out a round
  // trip for this value, so it is checked against the golden file alone.
  ws.background_nominal[1] = std::numeric_limits<double>::quiet_NaN();
  // Comparing the pretty-printed text also pins key order, indentation and number format, which a
  // comparison of parsed values would miss.
  testing::expect_golden("translate/golden/simplified/document.json",
                         core::json::json_to_string_pretty(ws.to_json_value()));

  // Without signal, derivation and diagnostics: the three keys hold null.
  json plain = basis_document();
  plain.erase("signal_nominal");
  const json written = core::json::to_nlohmann(read_document(plain).to_json_value());
  // `at` throws on a missing key, so this distinguishes a key written with null from one that was
  // left out.
  EXPECT_TRUE(written.at("signal_nominal").is_null() && written.at("derivation").is_null() &&
              written.at("diagnostics").is_null() && written.at("metadata").at("description").is_null());
  // Yields that happen to be whole are still written with a decimal part, which keeps them
  // floating point for a reader.
  EXPECT_EQ(written.at("observed").dump(), "[12.0,7.0,30.0]");
  // nlohmann::json sorts object keys by itself, so this shows content and nesting; the order
  // produced by the writer is covered by the golden files.
  EXPECT_EQ(written.at("uncertainty_model").dump(),
            R"({"components":[{"hi":[11.0,5.5,29.0],"lo":[9.0,4.5,27.0],"name":"np_a"}],"kind":"basis"})");
  // Reading the explicit nulls must give the same record as reading the text in which those
  // members were absent.
  EXPECT_EQ(read_document(written), read_document(plain));

  // A written document reads back equal.
  const auto derived = read_document(derived_document());
  // Equality covers the whole record, including derivation and diagnostics, so a member that the
  // writer drops or the reader ignores shows up here if it differs from its default.
  EXPECT_EQ(read_document(core::json::to_nlohmann(derived.to_json_value())), derived);
}

// Three states of the diagnostics go into one golden array: both records absent, fidelity alone,
// and both present with a number that JSON cannot express.
TEST(SimplifiedDocumentWriting, DiagnosticsNullFormsGolden) {
  SimplifiedDiagnostics none;
  SimplifiedDiagnostics counts_only;
  // `emplace` creates the record with its defaults and returns a reference to it, so the count can
  // be set in the same statement. Factorization stays absent.
  counts_only.fidelity.emplace().bins_count = 4;
  SimplifiedDiagnostics nan_residual;
  nan_residual.factorization.emplace().method = "symmetric_eigendecomposition";
  // Relies on the `emplace` in the statement before it, since `->` on an empty optional is
  // undefined.
  nan_residual.factorization->frobenius_residual = std::nan("");
  // Creates a fidelity record without setting any member, in contrast to the first form, where the
  // record itself is absent.
  nan_residual.fidelity.emplace();
  const core::json::Value forms =
      core::json::Value::array({none.to_json_value(), counts_only.to_json_value(), nan_residual.to_json_value()});
  testing::expect_golden("translate/golden/simplified/diagnostics_null_forms.json",
                         core::json::json_to_string_pretty(forms));
}

}  // namespace
}  // namespace qx::translate::simplified
