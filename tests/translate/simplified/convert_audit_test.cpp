// Conversion of simplified-likelihood documents into pyhf-style workspaces
// (and the models built from them), and the facts of the workspace audit.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "model/model.hpp"
#include "sl_fixture.hpp"
#include "translate/pyhf/model_build.hpp"
#include "translate/simplified/audit.hpp"
#include "translate/simplified/convert.hpp"

namespace qx::translate::simplified {
namespace {

using nlohmann::json;
using testing::basis_document;
using testing::read_document;

// Bins of channels A, B, A with two components x and y.
SimplifiedLikelihoodWorkspace interleaved() {
  // Channel A comes back after B, so its bins are not adjacent, and all three bins share the name
  // "b". Each per-bin list below follows this document order: entries 0 and 2 belong to A, entry 1
  // to B.
  json d = basis_document();
  d["bins"] = {{{"channel", "A"}, {"name", "b"}}, {{"channel", "B"}, {"name", "b"}}, {{"channel", "A"}, {"name", "b"}}};
  d["observed"] = {5, 50, 3};
  d["uncertainty_model"]["components"] = {{{"name", "x"}, {"hi", {11, 6, 29}}, {"lo", {9, 4, 27}}},
                                          {{"name", "y"}, {"hi", {10.5, 5, 28}}, {"lo", {9.5, 5, 28}}}};
  return read_document(d);
}

// The converter has to regroup every per-bin list by channel while keeping document order within a
// channel. The expected numbers for A are therefore always entries 0 and 2 of the input lists.
TEST(SimplifiedConversion, ChannelsInOrderOfFirstAppearance) {
  auto ws = simplified_to_workspace(interleaved());
  ASSERT_TRUE(ws) << ws.error().to_string();
  ASSERT_EQ(ws->channels.size(), 2u);
  const auto& a = ws->channels[0];
  EXPECT_EQ(a.name, "A");
  EXPECT_EQ(ws->channels[1].name, "B");
  // Observed {5, 50, 3} splits into {5, 3} for A and {50} for B. Observations follow the same
  // order as the channels.
  EXPECT_EQ(ws->observations[0].data, (std::vector<double>{5, 3}));
  EXPECT_EQ(ws->observations[1].data, (std::vector<double>{50}));
  ASSERT_EQ(a.samples.size(), 2u);
  EXPECT_EQ(a.samples[0].name, "signal");
  EXPECT_EQ(a.samples[0].data, (std::vector<double>{2.0, 0.0}));
  ASSERT_EQ(a.samples[0].modifiers.size(), 1u);
  // The signal scales with the parameter of interest through a norm factor that carries no data.
  EXPECT_EQ(a.samples[0].modifiers[0], pyhf::Modifier(pyhf::Modifier::NormFactor{"mu", std::nullopt}));
  const auto& bkg = a.samples[1];
  EXPECT_EQ(bkg.name, "total_background");
  EXPECT_EQ(bkg.data, (std::vector<double>{10.0, 28.0}));
  ASSERT_EQ(bkg.modifiers.size(), 2u);
  // Each component becomes a histosys on the background, with its hi and lo lists cut down to the
  // channel's bins. For x, hi {11, 6, 29} gives {11, 29} and lo {9, 4, 27} gives {9, 27}.
  EXPECT_EQ(bkg.modifiers[0], pyhf::Modifier(pyhf::Modifier::HistoSys{"x", {{11, 29}, {9, 27}}}));
  EXPECT_EQ(bkg.modifiers[1].name(), "y");
  ASSERT_EQ(ws->measurements.size(), 1u);
  const auto& m = ws->measurements[0];
  EXPECT_EQ(m.name, "SimplifiedLikelihood");
  EXPECT_EQ(m.config.poi, "mu");
  ASSERT_EQ(m.config.parameters.size(), 1u);
  EXPECT_EQ(m.config.parameters[0].inits, std::vector<double>{1.0});
  EXPECT_EQ(m.config.parameters[0].bounds, (std::vector<std::pair<double, double>>{{0.0, 10.0}}));
  EXPECT_FALSE(m.config.parameters[0].fixed || m.config.parameters[0].constraint);
  EXPECT_EQ(ws->version, "tarvelin_simplified_likelihood_v0");

  // In the model each component is one nuisance parameter shared by both channels.
  auto model =
      qx::translate::pyhf::model_from_workspace(*ws, model::NormSysInterp::Code1, model::HistoSysInterp::Code0);
  ASSERT_TRUE(model);
  // Both components appear in A and in B, yet each is listed once: histosys modifiers of the same
  // name share one parameter across channels.
  EXPECT_EQ(model->parameter_names(), (std::vector<std::string>{"mu", "x", "y"}));
  EXPECT_EQ(model->parameters()[0].init, 1.0);
}

TEST(SimplifiedConversion, WithoutSignalOrComponentsAndFromACovariance) {
  SimplifiedLikelihoodWorkspace doc = interleaved();
  // Without signal yields no signal sample is written, and the empty basis adds no modifiers. Each
  // channel is left with a single bare background sample.
  doc.signal_nominal.reset();
  doc.uncertainty_model = SimplifiedBasisModel{};
  auto ws = simplified_to_workspace(doc);
  ASSERT_TRUE(ws);
  for (const auto& ch : ws->channels) {
    ASSERT_EQ(ch.samples.size(), 1u);
    EXPECT_TRUE(ch.samples[0].modifiers.empty());
  }
  auto model =
      qx::translate::pyhf::model_from_workspace(*ws, model::NormSysInterp::Code1, model::HistoSysInterp::Code0);
  ASSERT_TRUE(model);
  // The measurement still names "mu", so the model keeps it as a parameter, but no sample carries
  // its norm factor any more. Code that fits the parameter of interest can tell the two cases
  // apart through poi_is_used.
  EXPECT_EQ(model->parameter_names(), std::vector<std::string>{"mu"});
  EXPECT_FALSE(model->poi_is_used());

  // A rank-2 covariance of three bins gives two directions; its statistical
  // part does not change the workspace.
  doc.uncertainty_model = SimplifiedCovarianceModel{{{2.0, 1.0, 1.0}, {1.0, 2.0, 1.0}, {1.0, 1.0, 2.0}}, std::nullopt};
  // Bins 0 and 1 are fully correlated, and their block has eigenvalues 2 and 0. Bin 2 stands alone
  // with 4. Of the eigenvalues 4, 2 and 0 only the two non-zero ones give a direction.
  std::get<SimplifiedCovarianceModel>(doc.uncertainty_model.value).total_covariance = {
      {1.0, 1.0, 0.0}, {1.0, 1.0, 0.0}, {0.0, 0.0, 4.0}};
  doc.metadata.source_format = "covariance";
  auto from_cov = simplified_to_workspace(doc);
  ASSERT_TRUE(from_cov) << from_cov.error().to_string();
  const auto& mods = from_cov->channels[0].samples[0].modifiers;
  // Channel A holds bins 0 and 2, so both directions reach it: one runs along bins 0 and 1, the
  // other along bin 2. Their names are generated from a zero-padded index.
  ASSERT_EQ(mods.size(), 2u);
  EXPECT_EQ(mods[0].name(), "sl_cov_000");
  EXPECT_EQ(mods[1].name(), "sl_cov_001");
  std::get<SimplifiedCovarianceModel>(doc.uncertainty_model.value).stat_covariance =
      Rows{{0.5, 0.5, 0.0}, {0.5, 0.5, 0.0}, {0.0, 0.0, 1.0}};
  EXPECT_EQ(*simplified_to_workspace(doc), *from_cov);

  // Two bins of one channel with the same name stay two bins; an invalid
  // document gives its validation error and no workspace.
  doc = read_document(basis_document());
  // Bins are told apart by position, not by name. Merging them by name would leave one entry
  // instead of two.
  doc.bins[1].name = doc.bins[0].name;
  EXPECT_EQ(simplified_to_workspace(doc)->channels[0].samples[0].data.size(), 2u);
  doc.poi.name = "";
  // The document was edited in memory after it had been read, so this error shows that the
  // conversion validates its input itself and does not rely on the reader having done so.
  EXPECT_EQ(simplified_to_workspace(doc).error().to_string(), "Validation error: poi.name must not be empty");
}

TEST(SimplifiedAudit, FactsOfADocument) {
  json d = basis_document();
  // Four bins spread over A, B, A and C count as three channels, listed by first appearance.
  d["bins"] = {{{"channel", "A"}, {"name", "b"}},
               {{"channel", "B"}, {"name", "b"}},
               {{"channel", "A"}, {"name", "b"}},
               {{"channel", "C"}, {"name", "b"}}};
  // The fractional last entry shows that the observed total is a sum of doubles: 1 + 2 + 3 + 4.5 =
  // 10.5.
  d["observed"] = {1, 2, 3, 4.5};
  d["background_nominal"] = {1, 1, 1, 1};
  // A signal of all zeros is still a signal: has_signal depends on the list being present, not on
  // its sum, and the total is reported as 0.0.
  d["signal_nominal"] = {0, 0, 0, 0};
  // The components do not move any bin, since hi equals lo, but all three are counted. The
  // parameter estimate of 4 adds the parameter of interest to them.
  d["uncertainty_model"] = {{"kind", "basis"},
                            {"components",
                             {{{"name", "a"}, {"hi", {1, 1, 1, 1}}, {"lo", {1, 1, 1, 1}}},
                              {{"name", "b"}, {"hi", {1, 1, 1, 1}}, {"lo", {1, 1, 1, 1}}},
                              {{"name", "c"}, {"hi", {1, 1, 1, 1}}, {"lo", {1, 1, 1, 1}}}}}};
  d["diagnostics"] = {{"fidelity", {{"bins_count", 4}}}};
  auto audit = audit_workspace_json(d.dump());
  ASSERT_TRUE(audit) << audit.error().to_string();
  // The pointer refers to data inside audit, so it must be fetched again after audit is assigned a
  // new result, as happens further down.
  const SimplifiedLikelihoodAudit* a = audit->simplified();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->schema_version, "tarvelin_simplified_likelihood_audit_v0");
  EXPECT_EQ(a->channel_names, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(a->channel_count, 3u);
  EXPECT_EQ(a->total_bins, 4u);
  EXPECT_TRUE(a->has_signal);
  EXPECT_EQ(a->total_signal_yield, 0.0);
  EXPECT_EQ(a->total_observed_yield, 10.5);
  EXPECT_EQ(a->reduced_nuisance_count, 3u);
  EXPECT_EQ(a->parameter_count_estimate, 4u);
  EXPECT_FALSE(a->input_has_factorization_diagnostics);
  EXPECT_TRUE(a->input_has_fidelity_diagnostics);
  EXPECT_FALSE(a->diagnostics.factorization);
  EXPECT_EQ(a->diagnostics.fidelity->bins_count, 4u);

  // A covariance model reports its own fresh factorisation, whatever the
  // document carries; without signal the signal total is absent.
  d.erase("signal_nominal");
  d["metadata"]["source_format"] = "covariance";
  // The diagonal 4, 0, 0, 0.25 gives the eigenvalues directly. The two zeros are dropped, leaving
  // two nuisances and a retained trace of 4 + 0.25 = 4.25.
  d["uncertainty_model"] = {{"kind", "covariance"},
                            {"total_covariance", {{4, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0.25}}}};
  d["observed"] = {10, 10, 10, 10};
  d["background_nominal"] = {10, 10, 10, 10};
  // The factorization is given as a positional array, which the reader accepts. Assigning the
  // whole object also removes the earlier fidelity entry, so the audit has no fidelity to report
  // at the end.
  d["diagnostics"] = {{"factorization", {"stale", 9, 9, 0.5, 7.0}}};
  audit = audit_workspace_json(d.dump());
  ASSERT_TRUE(audit) << audit.error().to_string();
  a = audit->simplified();
  // An absent signal leaves the total unset, which keeps it distinct from the 0.0 of an all-zero
  // signal.
  EXPECT_FALSE(a->has_signal || a->total_signal_yield);
  EXPECT_EQ(a->uncertainty_model_kind, "covariance");
  EXPECT_EQ(a->reduced_nuisance_count, 2u);
  EXPECT_TRUE(a->input_has_factorization_diagnostics);
  // The method name differs from the "stale" in the input, so the reported values come from a new
  // computation, while the input flag still records that the document brought its own.
  EXPECT_EQ(a->diagnostics.factorization->method, "symmetric_eigendecomposition");
  EXPECT_EQ(a->diagnostics.factorization->retained_trace, 4.25);
  EXPECT_FALSE(a->diagnostics.fidelity);
}

// The format is detected from the content. HS3 is recognised and refused with NotImplemented
// instead of being audited as something else.
TEST(SimplifiedAudit, FormatsAndFailures) {
  auto hs3 = audit_workspace_json(R"({"distributions": [], "metadata": {"hs3_version": "0.2"}})");
  ASSERT_FALSE(hs3);
  EXPECT_EQ(hs3.error().kind(), core::CoreError::Kind::NotImplemented);
  EXPECT_NE(hs3.error().payload_text().find("HS3"), std::string::npos);

  // JSON that matches neither of the other formats is audited as pyhf, even an array or an object
  // without any channels, and the audit still succeeds.
  for (const char* text : {"[1, 2]", R"({"something": "else"})"}) {
    auto pyhf = audit_workspace_json(text);
    ASSERT_TRUE(pyhf) << text;
    EXPECT_NE(pyhf->pyhf(), nullptr) << text;
  }
  EXPECT_EQ(audit_workspace_json("not json").error().kind(), core::CoreError::Kind::Json);

  json missing = basis_document();
  // A document without "bins" is still recognised as a simplified likelihood. Were it not, it
  // would fall through to pyhf and succeed like the texts above. A missing member gives the same
  // error kind as broken JSON syntax.
  missing.erase("bins");
  EXPECT_EQ(audit_workspace_json(missing.dump()).error().kind(), core::CoreError::Kind::Json);
  json invalid = basis_document();
  // An empty name reads without trouble and is rejected only by validation, which is why the
  // message differs in kind from that of the missing member.
  invalid["poi"]["name"] = "";
  EXPECT_EQ(audit_workspace_json(invalid.dump()).error().to_string(), "Validation error: poi.name must not be empty");
}

}  // namespace
}  // namespace qx::translate::simplified
