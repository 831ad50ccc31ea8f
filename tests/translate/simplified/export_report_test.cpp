// The export report: its golden bytes, the digest of the document text, the
// summary counts and ratio, the boundaries, and the builder's refusals.
#include <gtest/gtest.h>

#include "core/json/value_reader.hpp"
#include "core/json/writer.hpp"
#include "core/sha256.hpp"
#include "sl_fixture.hpp"
#include "translate/simplified/export_report.hpp"

namespace qx::translate::simplified {
namespace {

// Starts from the fixture's complete derived document and sets the full nuisance count beside it.
// The builder takes the ratio's denominator from this field, not from the fidelity block, which is
// why tests below change the field alone. The 4 agrees with nuisance_count_full in the document.
DerivedSimplifiedWorkspace derived_result() {
  DerivedSimplifiedWorkspace d;
  d.workspace = testing::read_document(testing::derived_document());
  d.nuisance_count_full = 4;
  return d;
}

const SimplifiedMetadataOptions kMeta{"EXP", "ANA-1", "ref", std::nullopt};

TEST(SimplifiedExportReport, GoldenBytesAndDigest) {
  auto config = testing::derive_config({"SR", "CR"});
  // Replaces the fixture's aligned_fit_covariance so that the golden text covers this constraint
  // source. The next test keeps the fixture's value and expects three boundaries without a
  // constraint statement.
  config.reduction.constraint_covariance_source = "source_model_constraints";
  config.unsupported_semantics = {"shape correlations across channels are linearised"};
  const DerivedSimplifiedWorkspace derived = derived_result();
  auto report = build_simplified_export_report(config, kMeta, derived);
  ASSERT_TRUE(report) << report.error().to_string();
  testing::expect_golden("translate/golden/simplified/export_report.json",
                         core::json::json_to_string_pretty(report->to_json_value()));

  // The digest and size are those of the document as the command writes it.
  const std::string text = core::json::json_to_string_pretty(derived.workspace.to_json_value());
  // Ties the text built here to the canonical text, so the size and digest checks that follow
  // speak of the same bytes.
  EXPECT_EQ(text, canonical_document_text(derived.workspace));
  EXPECT_EQ(report->output.json_bytes, text.size());
  EXPECT_EQ(report->output.json_sha256, core::sha256_hex(text));
  // Only the workspace differs between the two reports; configuration and metadata options are
  // shared. A changed digest therefore shows that it covers the document's own metadata.
  DerivedSimplifiedWorkspace changed = derived;
  changed.workspace.metadata.reference = "ref2";
  EXPECT_NE(build_simplified_export_report(config, kMeta, changed)->output.json_sha256, report->output.json_sha256);
}

TEST(SimplifiedExportReport, CountsBoundariesAndSources) {
  const auto config = testing::derive_config({"SR", "CR"});
  DerivedSimplifiedWorkspace derived = derived_result();
  auto& components = std::get<SimplifiedBasisModel>(derived.workspace.uncertainty_model.value).components;
  // Three copies of one component are enough, since the reduced count is the number of components
  // and does not look for distinct names.
  components.resize(3, components.front());
  derived.nuisance_count_full = 12;
  auto report = build_simplified_export_report(config, kMeta, derived);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->output.reduced_nuisance_count, 3u);
  // 3 kept out of 12 gives 0.25, which a double holds exactly, so plain equality works.
  EXPECT_EQ(report->output.reduction_ratio, 0.25);
  EXPECT_EQ(report->explicit_boundaries.size(), 3u);  // aligned_fit_covariance: no constraint statement
  EXPECT_TRUE(report->unsupported_semantics.empty());
  derived.nuisance_count_full = 0;
  // With no nuisances in the full model the ratio is defined as 0.0 instead of dividing 3 by zero.
  EXPECT_EQ(build_simplified_export_report(config, kMeta, derived)->output.reduction_ratio, 0.0);

  // Source schema versions come from the provenance record, the fit's
  // falling back on the configuration's.
  derived.workspace.derivation->fit_result_schema_version.reset();
  derived.workspace.derivation->source_workspace_schema_version.reset();
  const core::json::Value value = build_simplified_export_report(config, kMeta, derived)->to_json_value();
  EXPECT_EQ(value["source"]["fit_result_schema_version"], "tarvelin_fit_result_v0");
  EXPECT_TRUE(value["source"]["workspace_schema_version"].is_null());
  EXPECT_TRUE(value["selection"]["bins"].is_null() && value["reduction"]["max_components"].is_null() &&
              value["metadata"]["description"].is_null());

  // A covariance document counts the rows of its total covariance.
  derived.workspace.uncertainty_model = SimplifiedCovarianceModel{{{1.0, 0.0}, {0.0, 1.0}}, std::nullopt};
  // The matrix has two rows while the document still has three bins, so a result of 2 can only
  // come from the matrix.
  EXPECT_EQ(build_simplified_export_report(config, kMeta, derived)->output.reduced_nuisance_count, 2u);
}

// The first three refusals remove parts cumulatively. When both fidelity and factorization are
// missing the message names factorization, which fixes the order of those checks. The document is
// then rebuilt so that provenance is the only thing missing.
TEST(SimplifiedExportReport, RefusesIncompleteDocuments) {
  const auto config = testing::derive_config();
  const std::string tail = " before export report generation";
  DerivedSimplifiedWorkspace d = derived_result();
  d.workspace.diagnostics->fidelity.reset();
  EXPECT_EQ(build_simplified_export_report(config, kMeta, d).error().to_string(),
            "Validation error: derived simplified-likelihood workspace must include fidelity diagnostics" + tail);
  d.workspace.diagnostics->factorization.reset();
  EXPECT_EQ(build_simplified_export_report(config, kMeta, d).error().payload_text(),
            "derived simplified-likelihood workspace must include factorization diagnostics" + tail);
  d.workspace.diagnostics.reset();
  EXPECT_EQ(build_simplified_export_report(config, kMeta, d).error().payload_text(),
            "derived simplified-likelihood workspace must include diagnostics" + tail);
  d = derived_result();
  d.workspace.derivation.reset();
  EXPECT_EQ(build_simplified_export_report(config, kMeta, d).error().payload_text(),
            "derived simplified-likelihood workspace must include derivation provenance" + tail);
}

TEST(SimplifiedExportReport, CanonicalCopySortsEveryLevel) {
  const core::json::Value v =
      core::json::parse_value(R"({"b": [{"z": 1, "a": 2}], "a": {"y": null, "x": true}, "ab": 1})").value();
  // Keys are sorted inside the array's object too, and "a" comes before "ab" because a prefix
  // sorts first.
  EXPECT_EQ(core::json::value_to_reader_text(v), R"({"a":{"x":true,"y":null},"ab":1,"b":[{"a":2,"z":1}]})");
}

}  // namespace
}  // namespace qx::translate::simplified
