// The fidelity smoke test of derived simplified likelihoods: its Box-Muller
// draws against the reference ChaCha12 words, the square-root factor and the
// covariance comparisons, the whole test on a one-bin source against the
// closed forms of Cowan, Cranmer, Gross and Vitells (arXiv:1007.1727), and
// the refusals of its bin map.
#include <cmath>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../translate/simplified/sl_fixture.hpp"
#include "fidelity/covariance_draws.hpp"
#include "fidelity/fidelity_smoke.hpp"
#include "inference/histfactory.hpp"
#include "translate/pyhf/model_build.hpp"
#include "translate/pyhf/workspace.hpp"
#include "test_paths.hpp"

namespace qx::fidelity {
namespace {

namespace sl = translate::simplified;
using inference::HistFactoryCLsContext;
using inference::OptimizerConfig;
using inference::qmu_tilde;
using model::HistFactoryModel;

struct Source {
  translate::pyhf::Workspace workspace;
  HistFactoryModel model;
};

Source source_of(const nlohmann::json& j) {
  auto ws = translate::pyhf::Workspace::deserialize(j.dump());
  if (!ws) throw std::runtime_error(ws.error().to_string());
  auto model =
      qx::translate::pyhf::model_from_workspace(*ws, model::NormSysInterp::Code1, model::HistoSysInterp::Code0);
  if (!model) throw std::runtime_error(model.error().to_string());
  return {std::move(*ws), std::move(*model)};
}

const nlohmann::json& reference() {
  // Held for the whole run: callers iterate over members of the document, so
  // a temporary would dangle inside their range-for.
  static const nlohmann::json doc = [] {
    std::ifstream in(std::string(TARVELIN_SOURCE_DIR) + "/tools/reference/simplified/simplified_reference.json");
    EXPECT_TRUE(in.good());
    return nlohmann::json::parse(in);
  }();
  EXPECT_FALSE(doc.empty());
  return doc;
}

// Box-Muller over the ChaCha12 words of tests/reference/rng (key bytes
// 0x00..0x1f), computed by tools/reference/simplified with Python's libm.
TEST(FidelityDraws, BoxMullerMatchesTheReferenceWords) {
  const auto ref = reference()["box_muller"];
  std::string hex;
  for (const std::uint8_t b : kFidelitySeed) {
    static constexpr char kDigits[] = "0123456789abcdef";
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  EXPECT_EQ(hex, ref["seed_bytes_hex"]);
  auto rng = core::rng::ChaCha12::from_key_bytes(kFidelitySeed);
  const auto expected = ref["normals"].get<std::vector<double>>();
  std::vector<double> z(expected.size());
  fill_box_muller_normals(rng, z);
  for (std::size_t i = 0; i < z.size(); ++i)
    EXPECT_NEAR(z[i], expected[i], 1e-14 * std::max(1.0, std::fabs(expected[i]))) << i;

  // Three values take two pairs: four 64-bit words, the last sine unused.
  auto fresh = core::rng::ChaCha12::from_key_bytes(kFidelitySeed);
  std::vector<double> three(3);
  fill_box_muller_normals(fresh, three);
  EXPECT_EQ(fresh.word_pos(), 8u);
  EXPECT_EQ(three[2], z[2]);
}

TEST(FidelityDraws, FactorsResidualsAndDrawDeltas) {
  for (const auto& c : reference()["factorization"]) {
    if (c["name"] != "target_cut" && c["name"] != "rank_deficient") continue;
    const auto m = c["total_covariance"].get<Rows>();
    auto s = psd_sqrt_factor(m);
    ASSERT_TRUE(s);
    const std::size_t n = m.size();
    const std::size_t k = s->front().size();
    EXPECT_EQ(k, c["name"] == "rank_deficient" ? 2u : n);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < n; ++j) {
        double sum = 0.0;
        for (std::size_t a = 0; a < k; ++a) sum += (*s)[i][a] * (*s)[j][a];
        EXPECT_NEAR(sum, m[i][j], 1e-12 * c["input_trace"].get<double>());
      }
    }
  }
  EXPECT_EQ(*psd_sqrt_factor({}), Rows{});
  EXPECT_EQ(psd_sqrt_factor({{0.0, 0.0}, {0.0, 1e-13}})->front().size(), 0u);
  EXPECT_EQ(psd_sqrt_factor({{1.0}, {1.0, 2.0}}).error().payload_text(), "matrix rows must have equal length");

  const Rows id = {{1.0, 0.0}, {0.0, 1.0}};
  const Rows zero = {{0.0, 0.0}, {0.0, 0.0}};
  EXPECT_EQ(*relative_frobenius_residual(id, zero), 1.0);
  EXPECT_EQ(*relative_frobenius_residual(zero, zero), 0.0);
  EXPECT_EQ(*relative_frobenius_residual(id, id), 0.0);

  EXPECT_EQ(max_random_draw_delta(id, id, 0).error().payload_text(), "fidelity_smoke.random_draws must be >= 1");
  EXPECT_EQ(*max_random_draw_delta(zero, zero, 5), 0.0);
  EXPECT_EQ(*max_random_draw_delta(id, id, 5), 0.0);
  // One direction of variance 4 against none: |2 z| over three draws, each
  // draw one Box-Muller pair of which only the cosine is used.
  const auto normals = reference()["box_muller"]["normals"].get<std::vector<double>>();
  const double expected = 2.0 * std::max({std::fabs(normals[0]), std::fabs(normals[2]), std::fabs(normals[4])});
  EXPECT_NEAR(*max_random_draw_delta({{4.0}}, {{0.0}}, 3), expected, 1e-13);
}

// A one-bin source without nuisance parameters (tools/reference/simplified):
// the simplified likelihood is the source itself, so q and the limit agree
// exactly, and both agree with the closed forms.
TEST(FidelitySmoke, OneBinSourceMatchesClosedForms) {
  const auto ref = reference()["closed_forms"];
  const double s = ref["signal"], b = ref["background"], n = ref["observed"];
  nlohmann::json ws_json = {
      {"channels",
       {{{"name", "SR"},
         {"samples",
          {{{"name", "signal"},
            {"data", {s}},
            {"modifiers", {{{"name", "mu"}, {"type", "normfactor"}, {"data", nullptr}}}}},
           {{"name", "background"}, {"data", {b}}, {"modifiers", nlohmann::json::array()}}}}}}},
      {"observations", {{{"name", "SR"}, {"data", {n}}}}},
      {"measurements", {{{"name", "m"}, {"config", {{"poi", "mu"}, {"parameters", nlohmann::json::array()}}}}}},
      {"version", "1.0.0"}};
  const Source src = source_of(ws_json);
  const auto* source = &src.workspace;
  const auto* model = &src.model;
  auto config = sl::testing::derive_config({"SR"});
  config.fidelity_smoke = {16, ref["qmu_test_mu"].get<double>(), ref["upper_limit_cl"].get<double>()};
  const sl::AlignedFitResult fit{{(n - b) / s}, {0.1}, "tarvelin_fit_result_v0"};
  auto derived = sl::derive_simplified_workspace(*source, *model, fit, config, {"E", "A", "R", std::nullopt});
  ASSERT_TRUE(derived) << derived.error().to_string();
  EXPECT_TRUE(derived->workspace.uncertainty_model.basis()->components.empty());

  auto f = compute_fidelity_smoke(*model, fit.bestfit, config, *derived);
  ASSERT_TRUE(f) << f.error().to_string();
  EXPECT_EQ(f->nuisance_count_full, 0u);
  EXPECT_EQ(f->nuisance_count_reduced, 0u);
  EXPECT_EQ(f->bins_count, 1u);
  EXPECT_EQ(f->qmu_delta_smoke, 0.0);
  EXPECT_EQ(f->upper_limit_ratio_smoke, 1.0);
  EXPECT_EQ(f->max_abs_expected_delta_at_nominal, 0.0);
  EXPECT_EQ(f->max_abs_expected_delta_random_draws, 0.0);
  EXPECT_EQ(f->relative_background_cov_residual, 0.0);
  EXPECT_EQ(f->max_abs_yield_delta, 0.0);
  EXPECT_EQ(f->max_rel_yield_delta, 0.0);

  // The source's own values against the closed forms.
  const OptimizerConfig optimizer{1000, 1e-6, 0, false};
  auto q = qmu_tilde(optimizer, *model, ref["qmu_test_mu"].get<double>());
  ASSERT_TRUE(q);
  EXPECT_NEAR(*q, ref["q_tilde"].get<double>(), 1e-6);
  auto ctx = HistFactoryCLsContext::create(optimizer, *model);
  ASSERT_TRUE(ctx);
  auto limit = ctx->upper_limit(optimizer, 1.0 - ref["upper_limit_cl"].get<double>(), 0.0, 10.0, 0.001, 80);
  ASSERT_TRUE(limit);
  EXPECT_NEAR(*limit, ref["upper_limit"].get<double>(), 2e-3 * ref["upper_limit"].get<double>());

  // The bin map: names and channels a derived document may carry.
  const struct {
    sl::SimplifiedLikelihoodBin bin;
    std::string message;  // empty: accepted
  } bins[] = {
      {{"SR", "bin+0"}, ""},
      {{"XX", "Bin0"}, "derived bins reference unknown source channel 'XX'"},
      {{"SR", "Bin0"}, "derived bin name 'Bin0' must use 'bin<index>' notation"},
      {{"SR", "b0"}, "derived bin name 'b0' must use 'bin<index>' notation"},
      {{"SR", "bin"}, "derived bin name 'bin' must use numeric 'bin<index>' notation"},
      {{"SR", "bin+"}, "derived bin name 'bin+' must use numeric 'bin<index>' notation"},
      {{"SR", "bin-1"}, "derived bin name 'bin-1' must use numeric 'bin<index>' notation"},
      {{"SR", "bin 0"}, "derived bin name 'bin 0' must use numeric 'bin<index>' notation"},
      {{"SR", "bin0x"}, "derived bin name 'bin0x' must use numeric 'bin<index>' notation"},
      {{"SR", "bin99999999999999999999"},
       "derived bin name 'bin99999999999999999999' must use numeric 'bin<index>' notation"},
      {{"SR", "bin1"}, "derived bin 'bin1' is out of range for channel 'SR'"},
  };
  for (const auto& c : bins) {
    sl::DerivedSimplifiedWorkspace changed = *derived;
    changed.workspace.bins[0] = c.bin;
    auto r = compute_fidelity_smoke(*model, fit.bestfit, config, changed);
    if (c.message.empty()) {
      EXPECT_TRUE(r) << c.bin.name << ": " << r.error().to_string();
    } else {
      ASSERT_FALSE(r) << c.message;
      EXPECT_EQ(r.error().payload_text(), c.message);
    }
  }
}

// Derived bins follow the order of selection.channels, the simplified model
// orders its channels by name: each derived bin is compared with the
// simplified model's yield of the same channel and bin, not with the yield
// that happens to stand at its position.
TEST(FidelitySmoke, ComparesYieldsBinByBinWhateverTheChannelOrder) {
  const nlohmann::json ws_json = nlohmann::json::parse(R"({
    "channels": [
      {"name": "sr", "samples": [
        {"name": "sig", "data": [4.0], "modifiers": [{"name": "mu", "type": "normfactor", "data": null}]},
        {"name": "bkg", "data": [20.0], "modifiers": []}]},
      {"name": "cr", "samples": [{"name": "bkg", "data": [100.0], "modifiers": []}]}],
    "observations": [{"name": "sr", "data": [25]}, {"name": "cr", "data": [98]}],
    "measurements": [{"name": "m", "config": {"poi": "mu", "parameters": []}}]})");
  const Source src = source_of(ws_json);
  const auto* source = &src.workspace;
  const auto* model = &src.model;
  const auto config = sl::testing::derive_config({"sr", "cr"});
  const sl::AlignedFitResult fit{{1.0}, {0.1}, "tarvelin_fit_result_v0"};
  auto derived = sl::derive_simplified_workspace(*source, *model, fit, config, {"E", "A", "R", std::nullopt});
  ASSERT_TRUE(derived) << derived.error().to_string();
  ASSERT_EQ(derived->workspace.bins.front().channel, "sr");
  auto f = compute_fidelity_smoke(*model, fit.bestfit, config, *derived);
  ASSERT_TRUE(f) << f.error().to_string();
  EXPECT_EQ(f->max_abs_expected_delta_at_nominal, 0.0);
  EXPECT_EQ(f->qmu_delta_smoke, 0.0);
}

}  // namespace
}  // namespace qx::fidelity
