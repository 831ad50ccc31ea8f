// Derivation of a simplified likelihood: bin selection, the finite-difference
// Jacobian and J C J^T against analytic NormSys (code1) derivatives, the
// nuisance covariances and the derived document.
#include <cmath>
#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sl_fixture.hpp"
#include "translate/pyhf/model_build.hpp"
#include "translate/simplified/derive.hpp"
#include "translate/simplified/validate.hpp"

namespace qx::translate::simplified {
namespace {

using model::HistFactoryModel;
using nlohmann::json;

// A rejected document throws, so the running test fails with the reader's own error text instead
// of going on with an empty result. `*ws` is an lvalue, hence the explicit move to avoid copying
// the workspace.
pyhf::Workspace workspace_of(const json& j) {
  auto ws = pyhf::Workspace::deserialize(j.dump());
  if (!ws) throw std::runtime_error(ws.error().to_string());
  return std::move(*ws);
}

HistFactoryModel model_of(const pyhf::Workspace& ws) {
  // Code0 makes the histosys effect piecewise linear, which is what lets the Jacobian tests expect
  // exact slopes on either side of zero. Code1 is the exponential normsys form that the analytic
  // reference matrices assume.
  auto m = qx::translate::pyhf::model_from_workspace(ws, model::NormSysInterp::Code1, model::HistoSysInterp::Code0);
  if (!m) throw std::runtime_error(m.error().to_string());
  return std::move(*m);
}

// Channels "sr" (3 bins) and "cr" (2 bins); the model orders them cr, sr.
// A histosys with slope 2 above zero and 1 below, a staterror and a shapesys.
json two_channel_workspace() {
  // This yields seven parameters: `mu`, `h`, three `st` gammas and two `ss` gammas. The tests rely
  // on several details: the negative signal of -2 in sr/bin1, the staterror ratio of 0.1 in each
  // sr bin (2 / 20, for example), and the asymmetric `h` shifts in sr against symmetric ones in
  // cr. Changing a number here changes expected values further down.
  return json::parse(R"({
    "channels": [
      {"name": "sr", "samples": [
        {"name": "sig", "data": [5.0, -2.0, 1.0], "modifiers": [{"name": "mu", "type": "normfactor", "data": null}]},
        {"name": "bkg", "data": [10.0, 20.0, 30.0], "modifiers": [
          {"name": "h", "type": "histosys", "data": {"hi_data": [12.0, 24.0, 36.0], "lo_data": [9.0, 18.0, 27.0]}},
          {"name": "st", "type": "staterror", "data": [1.0, 2.0, 3.0]}]}]},
      {"name": "cr", "samples": [
        {"name": "bkg", "data": [50.0, 60.0], "modifiers": [
          {"name": "h", "type": "histosys", "data": {"hi_data": [55.0, 66.0], "lo_data": [45.0, 54.0]}},
          {"name": "ss", "type": "shapesys", "data": [5.0, 6.0]}]}]}],
    "observations": [{"name": "sr", "data": [16, 19, 31]}, {"name": "cr", "data": [52, 61]}],
    "measurements": [{"name": "m", "config": {"poi": "mu", "parameters": []}}],
    "version": "1.0.0"})");
}

TEST(SimplifiedBinSelection, OrderOffsetsAndRefusals) {
  const HistFactoryModel model = model_of(workspace_of(two_channel_workspace()));
  // Without a bin list, each named channel contributes its full range of bins, in the order the
  // caller names the channels. The flat indices still refer to the model's own order, where cr
  // holds 0 and 1 and sr holds 2 to 4, so asking for sr first gives 2, 3, 4, 0, 1.
  auto all = resolve_bin_selection(model.channels(), {"sr", "cr"}, std::nullopt);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->flat_indices, (std::vector<std::size_t>{2, 3, 4, 0, 1}));
  EXPECT_EQ(all->bins.front(), (SimplifiedLikelihoodBin{"sr", "bin0"}));
  EXPECT_EQ(all->bins.back(), (SimplifiedLikelihoodBin{"cr", "bin1"}));
  // Entries may come in any order and the index may carry a plus sign: `sr/bin+2` is listed first,
  // yet the result is still in ascending bin order.
  auto listed =
      resolve_bin_selection(model.channels(), {"sr"}, std::vector<std::string>{"sr/bin+2", "sr/bin0", "sr/bin1"});
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->flat_indices, (std::vector<std::size_t>{2, 3, 4}));

  // Several rows fix which problem is reported and how. `bin01` parses to the same index as
  // `bin1`, so duplicates are found by value, and the message quotes the later spelling. With both
  // bin3 and bin9 out of range, the first listed is named. Channels outside the selection are
  // reported once each and sorted, so zz, cr, cr becomes "cr, zz".
  const struct {
    std::vector<std::string> channels;
    std::vector<std::string> bins;
    std::string message;
  } cases[] = {
      {{"sr"}, {"sr/bin"}, "selection.bins entry 'sr/bin' must use numeric bin suffixes like 'channel/bin0'"},
      {{"sr"}, {"sr/bin-1"}, "selection.bins entry 'sr/bin-1' must use numeric bin suffixes like 'channel/bin0'"},
      {{"sr"}, {"sr/binx"}, "selection.bins entry 'sr/binx' must use numeric bin suffixes like 'channel/bin0'"},
      {{"sr"},
       {"sr/bin99999999999999999999"},
       "selection.bins entry 'sr/bin99999999999999999999' must use numeric bin suffixes like 'channel/bin0'"},
      {{"sr"}, {"sr/Bin0"}, "selection.bins entry 'sr/Bin0' must be '<channel>/bin<index>'"},
      {{"sr"}, {"sr/x/bin0"}, "selection.bins entry 'sr/x/bin0' must be '<channel>/bin<index>'"},
      {{"sr"}, {" /bin0"}, "selection.bins entry ' /bin0' must be '<channel>/bin<index>'"},
      {{"sr"}, {"sr-bin0"}, "selection.bins entry 'sr-bin0' must be '<channel>/bin<index>'"},
      {{"sr"}, {"sr/bin1", "sr/bin01"}, "selection.bins contains duplicate entry 'sr/bin01'"},
      {{"sr", "sr"}, {}, "selection.channels contains duplicate channel 'sr'"},
      {{"SR"}, {}, "selection.channels references unknown channel 'SR'"},
      {{"sr"}, {"sr/bin0", "sr/bin3", "sr/bin9"}, "selection.bins references out-of-range bin 'sr/bin3'"},
      {{"sr"}, {"sr/bin0", "sr/bin2"}, "partial-bin selection is not supported yet for channel 'sr': got 2 of 3 bins"},
      {{"sr"},
       {"zz/bin0", "cr/bin0", "cr/bin1"},
       "selection.bins references channel(s) outside selection.channels: cr, zz"},
  };
  for (const auto& c : cases) {
    // An empty list in the table stands for "no bin list given", which reaches the function as
    // `nullopt`; the rows about channels depend on this.
    std::optional<std::vector<std::string>> bins;
    if (!c.bins.empty()) bins = c.bins;
    auto r = resolve_bin_selection(model.channels(), c.channels, bins);
    // The assertion has to come first, because reading `error()` makes sense only once the call is
    // known to have failed.
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().payload_text(), c.message);
  }
}

TEST(SimplifiedJacobian, OneSidedAtBoundsZeroWithoutRoom) {
  json j = two_channel_workspace();
  HistFactoryModel model = model_of(workspace_of(j));
  const auto names = model.parameter_names();
  // The position of `h` in the name list serves both as index into the parameter vector and as the
  // nuisance index handed to the Jacobian, so these two orders must agree.
  const std::size_t h = std::find(names.begin(), names.end(), "h") - names.begin();
  std::vector<double> point = model.parameter_init();
  // Histosys slope of bin sr/bin0: +2 above zero (code0), +1 below.
  const std::vector<std::size_t> flat = {2};
  // Evaluates the derivative of one yield with respect to `h` at `x`, under the given bounds.
  // `point` is captured by reference and keeps the last `x`, while the bounds are changed on a
  // copy, so one call's limits do not carry over to the next.
  const auto slope_at = [&](double x, double lo, double hi) {
    HistFactoryModel copy = model;
    copy.mutable_parameters()[h].bounds = {lo, hi};
    point[h] = x;
    // With a relative step of 1e-3 and a floor of 0.1, the floor decides for the values of `x`
    // used here: at x = 1 the relative step would be just 0.001.
    auto jac = finite_difference_jacobian(copy, point, {h}, flat, 1e-3, 0.1);
    // ASSERT macros return void and cannot be used in a lambda that returns a double. A failed
    // call is recorded here, and the NAN returned next makes the caller's comparison fail too.
    EXPECT_TRUE(jac);
    return jac ? (*jac)[0][0] : NAN;
  };
  EXPECT_NEAR(slope_at(1.0, -5.0, 5.0), 2.0, 1e-12);                               // central, floor step 0.1
  EXPECT_NEAR(slope_at(5.0, -5.0, 5.0), 2.0, 1e-12);                               // at the upper bound: backward
  EXPECT_NEAR(slope_at(-5.0, -5.0, 5.0), 1.0, 1e-12);                              // at the lower bound: forward
  // The upper point stops at the bound 0.1 and the lower one lies a full step down at -0.05. The
  // background yield goes from 9.95 to 10.2, so 0.25 / 0.15 gives about 1.667, a mix of the two
  // slopes. Dividing by the nominal width of 0.2 instead would give 1.25.
  EXPECT_NEAR(slope_at(0.05, -5.0, 0.1), (2.0 * 0.1 + 1.0 * 0.05) / 0.15, 1e-12);  // forward cut to the room
  // Compared exactly: a fixed parameter must give a plain zero and not the result of dividing by a
  // zero width.
  EXPECT_EQ(slope_at(0.5, 0.5, 0.5), 0.0);                                         // equal bounds: no room at all

  auto bad = finite_difference_jacobian(model, point, {99}, flat, 1e-3, 0.1);
  EXPECT_EQ(bad.error().payload_text(), "nuisance parameter index 99 is out of range");
}

TEST(SimplifiedJacobian, PropagationAndCovarianceSources) {
  // One row with two columns calls for a 2x2 covariance, so the expected size comes from the width
  // of the Jacobian.
  EXPECT_EQ(propagate_covariance({{1.0, 2.0}}, {{1.0}}).error().payload_text(),
            "nuisance covariance dimension mismatch: expected 2x2");
  EXPECT_EQ(*propagate_covariance({}, {}), Rows{});
  // Here J C is {{2, 4.5}, {1.5, 6}}. Multiplying by J^T gives 2 * 1 + 4.5 * 2 = 11, 4.5 * 3 =
  // 13.5 and 6 * 3 = 18. These values are exact in binary, so plain equality is enough.
  EXPECT_EQ(*propagate_covariance({{1.0, 2.0}, {0.0, 3.0}}, {{1.0, 0.5}, {0.5, 2.0}}),
            (Rows{{11.0, 13.5}, {13.5, 18.0}}));
  // Two bins without a single nuisance still give a 2x2 result, filled with zeros: the output size
  // follows the number of rows, not the number of parameters.
  EXPECT_EQ(*propagate_covariance({{}, {}}, {}), (Rows{{0.0, 0.0}, {0.0, 0.0}}));
  EXPECT_EQ(nuisance_covariance_from_fit({1, 2, 3}, 2, {1}).error().payload_text(),
            "covariance length mismatch: got 3 expected 4");
  // The flat covariance is a square matrix of dimension 2. Selecting parameter 1 keeps its row and
  // column, which leaves the last element, 4.
  EXPECT_EQ(*nuisance_covariance_from_fit({1, 2, 3, 4}, 2, {1}), (Rows{{4.0}}));

  const HistFactoryModel model = model_of(workspace_of(two_channel_workspace()));
  const auto& params = model.parameters();
  // Falls back to `params.size()` for an unknown name. The results are used as subscripts without
  // a check, so the names passed in must exist in the workspace above.
  const auto index_of = [&](const std::string& name) {
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (params[i].name == name) return i;
    }
    return params.size();
  };
  const std::string source = "reduction.constraint_covariance_source='source_model_constraints'";
  EXPECT_EQ(nuisance_covariance_from_constraints(params, {index_of("ss[0]")}).error().payload_text(),
            source + " requires Gaussian-constrained nuisance parameters; 'ss[0]' is unconstrained");
  std::vector<model::ModelParameter> changed = params;
  // A constraint that exists but is not Gaussian gets its own message, distinct from the one for a
  // parameter without a constraint.
  changed[index_of("h")].constraint_kind = model::ConstraintKind::log_normal(0.1);
  EXPECT_EQ(nuisance_covariance_from_constraints(changed, {index_of("h")}).error().payload_text(),
            source +
                " currently supports only Gaussian-constrained nuisances; 'h' uses a non-Gaussian or unsupported "
                "source constraint");
  // Starting again from `params` restores the Gaussian kind. Otherwise the log-normal constraint
  // set above would be refused before the missing width is looked at.
  changed = params;
  changed[index_of("h")].constraint_sigma.reset();
  EXPECT_EQ(nuisance_covariance_from_constraints(changed, {index_of("h")}).error().payload_text(),
            source + " requires finite Gaussian widths; 'h' is missing constraint_width");
  // A width that is present but zero is a separate refusal from an absent one, and its message
  // quotes the value.
  changed[index_of("h")].constraint_sigma = 0.0;
  EXPECT_EQ(nuisance_covariance_from_constraints(changed, {index_of("h")}).error().payload_text(),
            "Gaussian constraint width for 'h' must be finite and > 0, got 0");
  // The rows follow the requested index order, so entry 0 belongs to `h`, with unit width, and
  // entry 1 to `st[1]`. The diagonal holds squared widths.
  auto widths = nuisance_covariance_from_constraints(params, {index_of("h"), index_of("st[1]")});
  ASSERT_TRUE(widths);
  EXPECT_EQ((*widths)[0][0], 1.0);
  EXPECT_DOUBLE_EQ((*widths)[1][1], 0.1 * 0.1);  // staterror: 2 / 20

  // The per-bin gammas of ShapeSys and StatError, as positions in the list.
  std::vector<std::size_t> nuisances;
  // Collects the parameters other than the POI in model order, the list that the positions
  // returned below refer to.
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (i != *model.poi_index()) nuisances.push_back(i);
  }
  std::vector<std::string> stat_names;
  for (const std::size_t pos : stat_nuisance_positions(model, nuisances))
    stat_names.push_back(params[nuisances[pos]].name);
  // Sorted so that the comparison does not depend on the model's parameter order. `h` is missing
  // from the expected names because a histosys is not a per-bin gamma.
  std::sort(stat_names.begin(), stat_names.end());
  EXPECT_EQ(stat_names, (std::vector<std::string>{"ss[0]", "ss[1]", "st[0]", "st[1]", "st[2]"}));
}

// The toy workspace of tools/reference/simplified: analytic code1 Jacobian.
TEST(SimplifiedDerivation, MatchesAnalyticJacobianAndPropagation) {
  const json ref = testing::simplified_reference()["jacobian"];
  const pyhf::Workspace source = workspace_of(ref["workspace"]);
  const HistFactoryModel model = model_of(source);
  // Align the fit document by name.
  const auto fit_names = ref["fit_parameter_names"].get<std::vector<std::string>>();
  // The best fit and the covariance use the order of `fit_parameter_names`, whereas the derivation
  // expects the model's order, hence the permutation that follows.
  const auto fit_best = ref["fit_bestfit"].get<std::vector<double>>();
  const auto fit_cov = ref["fit_covariance"].get<std::vector<double>>();
  const std::size_t n = fit_names.size();
  AlignedFitResult fit;
  fit.schema_version = "tarvelin_fit_result_v0";
  // Entry i is the place of model parameter i in the fit document. A name absent from the fit
  // would map to `n`, one past the end, so the reference must list each model parameter.
  std::vector<std::size_t> at;
  for (const auto& name : model.parameter_names())
    at.push_back(std::find(fit_names.begin(), fit_names.end(), name) - fit_names.begin());
  for (const std::size_t i : at) fit.bestfit.push_back(fit_best[i]);
  // Rows and columns go through the same map, or variances would end up beside the wrong
  // parameters. If `at` were {2, 0, 1}, entry (0, 1) would be read from fit_cov[2 * 3 + 0], which
  // is element 6.
  for (const std::size_t i : at) {
    for (const std::size_t k : at) fit.covariance.push_back(fit_cov[i * n + k]);
  }

  for (const char* covariance_source : {"aligned_fit_covariance", "source_model_constraints"}) {
    auto config = testing::derive_config(ref["selection_channels"].get<std::vector<std::string>>());
    config.reduction.constraint_covariance_source = covariance_source;
    const SimplifiedMetadataOptions meta{"EXP", "ANA", "REF", "desc"};
    auto derived = derive_simplified_workspace(source, model, fit, config, meta);
    ASSERT_TRUE(derived) << derived.error().to_string();
    const auto& ws = derived->workspace;
    // The source name is turned into a std::string because `==` on two char pointers would compare
    // addresses, not text.
    const Rows expected = testing::rows_of(
        ref[std::string(covariance_source) == "aligned_fit_covariance" ? "propagated_fit_covariance"
                                                                       : "propagated_constraint_covariance"]);
    ASSERT_EQ(derived->total_covariance.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      for (std::size_t k = 0; k < expected.size(); ++k) {
        // The tolerance scales with the diagonal of the row, leaving room for the error of finite
        // differences against analytic derivatives. The added 1 keeps it above zero where a
        // variance vanishes: a variance of 24 allows 2.5e-6.
        EXPECT_NEAR(derived->total_covariance[i][k], expected[i][k], 1e-7 * std::fabs(expected[i][i] + 1.0))
            << covariance_source << " (" << i << ", " << k << ")";
      }
    }
    const auto background = ref["background_nominal"].get<std::vector<double>>();
    for (std::size_t i = 0; i < background.size(); ++i)
      EXPECT_NEAR(ws.background_nominal[i], background[i], 1e-12 * background[i]);
    EXPECT_EQ(ws.observed, ref["observed"].get<std::vector<double>>());
    const auto signal = ref["signal_nominal"].get<std::vector<double>>();
    for (std::size_t i = 0; i < signal.size(); ++i) EXPECT_NEAR((*ws.signal_nominal)[i], signal[i], 1e-12);
    // The first and last labels show that the bins keep the channel order of the configuration.
    EXPECT_EQ(ws.bins.front(), (SimplifiedLikelihoodBin{"SR", "bin0"}));
    EXPECT_EQ(ws.bins.back(), (SimplifiedLikelihoodBin{"CR", "bin1"}));
    EXPECT_EQ(derived->nuisance_count_full, 3u);
    EXPECT_EQ(ws.poi, (SimplifiedLikelihoodPoi{"mu", 1.0, {0.0, 10.0}}));
    EXPECT_EQ(ws.metadata, (SimplifiedLikelihoodMetadata{"EXP", "ANA", "derived_from_workspace", "REF", "desc"}));
    const auto& components = ws.uncertainty_model.basis()->components;
    // One component per nuisance remains, so nothing was truncated. Names are numbered from zero
    // and padded to three digits.
    ASSERT_EQ(components.size(), 3u);
    EXPECT_EQ(components[2].name, "sl_np_002");
    const auto& d = *ws.derivation;
    EXPECT_EQ(d.source_workspace_schema_version, "pyhf_workspace_v1_0_0");
    EXPECT_EQ(d.fit_result_schema_version, "tarvelin_fit_result_v0");
    EXPECT_EQ(d.selected_channels, (std::vector<std::string>{"SR", "CR"}));
    EXPECT_EQ(d.constraint_covariance_source, covariance_source);
    EXPECT_TRUE(ws.diagnostics->factorization && !ws.diagnostics->fidelity);
    // With the full set of components kept, the factors must rebuild the input matrix up to
    // rounding, measured relative to its trace.
    EXPECT_LT(ws.diagnostics->factorization->frobenius_residual, 1e-9 * ws.diagnostics->factorization->input_trace);
  }
}

TEST(SimplifiedDerivation, InputChecksSignalFloorAndProvenance) {
  pyhf::Workspace source = workspace_of(two_channel_workspace());
  const HistFactoryModel model = model_of(source);
  const std::size_t n = model.dim();
  AlignedFitResult fit{model.parameter_init(), std::vector<double>(n * n, 0.0), "tarvelin_fit_result_v0"};
  for (std::size_t i = 0; i < n; ++i) fit.covariance[i * n + i] = 0.01;
  const SimplifiedMetadataOptions meta{"e", "a", "r", std::nullopt};
  // Each call edits fresh copies of the configuration, fit and model, so cases stay independent.
  // `source` is captured by reference instead, which the schema checks at the end of the test use
  // to vary the version.
  const auto derive = [&](const std::function<void(config::SimplifiedLikelihoodDeriveConfig&, AlignedFitResult&,
                                                   HistFactoryModel&)>& edit) {
    auto config = testing::derive_config({"sr", "cr"});
    AlignedFitResult f = fit;
    HistFactoryModel m = model;
    edit(config, f, m);
    return derive_simplified_workspace(source, m, f, config, meta);
  };
  // Each edit disturbs one input and leaves the rest valid, so the message can be tied to that
  // input. The POI name is compared untrimmed, which is why " mu " does not match.
  const struct {
    std::function<void(config::SimplifiedLikelihoodDeriveConfig&, AlignedFitResult&, HistFactoryModel&)> edit;
    std::string message;
  } cases[] = {
      {[](auto& c, auto&, auto&) { c.jacobian.relative_step = 0.0; },
       "jacobian.relative_step must be finite and > 0, got 0"},
      {[](auto&, auto&, auto& m) { m.set_poi_index(std::nullopt); }, "source workspace must define a POI"},
      {[](auto&, auto&, auto& m) { m.set_poi_index(99); }, "POI index 99 is out of range for model parameters"},
      {[](auto& c, auto&, auto&) { c.source_workspace.poi_name = " mu "; },
       "source_workspace.poi_name mismatch: config=' mu ' model='mu'"},
      {[](auto&, auto& f, auto&) { f.schema_version = "other"; },
       "fit result schema mismatch: config='tarvelin_fit_result_v0' fit='other'"},
      {[](auto&, auto& f, auto&) { f.bestfit.pop_back(); }, "aligned fit parameter length mismatch: got 6 expected 7"},
      {[](auto&, auto& f, auto&) { f.covariance.pop_back(); },
       "aligned fit covariance length mismatch: got 48 expected 49"},
      {[](auto& c, auto&, auto&) { c.selection.channels = {"xx"}; },
       "selection.channels references unknown channel 'xx'"},
      {[](auto& c, auto&, auto&) { c.reduction.constraint_covariance_source = "source_model_constraints"; },
       "reduction.constraint_covariance_source='source_model_constraints' requires Gaussian-constrained nuisance "
       "parameters; 'ss[0]' is unconstrained"},
  };
  // The lengths quoted in the table depend on this count: 6 against 7 best-fit values, and 48
  // against 7 * 7 = 49 covariance entries.
  ASSERT_EQ(n, 7u);
  for (const auto& c : cases) {
    auto r = derive(c.edit);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().to_string(), "Validation error: " + c.message);
  }

  // The signal is never negative where the POI lowers a yield; the background
  // is taken at POI 0 whatever the fit says, the signal at POI 1.
  auto plain = derive([](auto&, auto& f, auto&) { f.bestfit[0] = 3.0; });
  // In sr/bin1 the yield is 20 - 2 = 18 at POI 1 against 20 at POI 0, so the signal of -2 is
  // stored as 0. The cr bins have no signal sample and get 0 as well.
  ASSERT_TRUE(plain) << plain.error().to_string();
  EXPECT_EQ(*plain->workspace.signal_nominal, (std::vector<double>{5.0, 0.0, 1.0, 0.0, 0.0}));
  EXPECT_EQ(plain->workspace.background_nominal, (std::vector<double>{10.0, 20.0, 30.0, 50.0, 60.0}));
  EXPECT_FALSE(plain->workspace.diagnostics->factorization->stat_covariance_trace);

  // The statistical part, when split, reaches the factorisation's traces.
  auto split = derive([](auto& c, auto&, auto&) { c.reduction.split_stat_covariance = true; });
  ASSERT_TRUE(split);
  const auto& f = *split->workspace.diagnostics->factorization;
  // Both traces have to be present before they are dereferenced below.
  ASSERT_TRUE(f.stat_covariance_trace && f.shared_systematic_trace);
  EXPECT_GT(*f.stat_covariance_trace, 0.0);
  // The trace is additive, so the statistical and shared parts must sum to that of the full
  // covariance; a nuisance counted twice or dropped would break this.
  EXPECT_NEAR(*f.stat_covariance_trace + *f.shared_systematic_trace, f.input_trace, 1e-9 * f.input_trace);

  // The source schema version: configured, else built from the version text.
  const auto schema = [&](std::optional<std::string> version, std::optional<std::string> configured) {
    // Changes the shared `source`, so each call sets the version anew, including to `nullopt`.
    source.version = std::move(version);
    auto r = derive([&](auto& c, auto&, auto&) { c.source_workspace.schema_version = configured; });
    // An absent schema version is a legitimate result, so a failed derivation returns a marker
    // text that cannot be confused with it.
    return r ? r->workspace.derivation->source_workspace_schema_version : std::optional<std::string>("(failed)");
  };
  // Dots become underscores in "1.0.0", while "v2.1" is appended unchanged after the prefix, which
  // explains the doubled v in the next expectation.
  EXPECT_EQ(schema("1.0.0", std::nullopt), "pyhf_workspace_v1_0_0");
  EXPECT_EQ(schema("v2.1", std::nullopt), "pyhf_workspace_vv2.1");
  EXPECT_EQ(schema(std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(schema("1.0.0", "mine"), "mine");
}

}  // namespace
}  // namespace qx::translate::simplified
