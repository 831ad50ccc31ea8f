// The unbinned model's validating constructor, the yield expressions with
// their derivative terms and rate modifiers, and the engine interface.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/format_message.hpp"
#include "inference/mle.hpp"
#include "inference/toys.hpp"
#include "model_test_support.hpp"

namespace qx::unbinned {
namespace {

using testing::param;
using testing::process;
using testing::shared_store;

// Drives model creation and yield evaluation through tables, so a new case is a new row, and ends
// with one real fit. The creation table pairs parameters, channels and a POI index with the
// expected message. The two evaluation tables, one of successes and one of failures, call eval,
// which returns the yield and appends derivative terms to a vector the caller owns. The fit then
// passes the same model type to the engine's minimiser.
constexpr double kModelInf = std::numeric_limits<double>::infinity();
constexpr double kModelNaN = std::numeric_limits<double>::quiet_NaN();

// The shape indices point into the model's parameter list. The default 0 and 1 supply the two
// shape parameters a Gaussian needs, so a caller that sets only the yield gets a channel with a
// valid shape part.
UnbinnedChannel gauss_channel(YieldExpr yield, std::vector<std::uint64_t> shape = {0, 1}) {
  UnbinnedChannel ch;
  ch.name = "sr";
  ch.data = shared_store("x", 0.0, 10.0, {1.0, 2.0});
  ch.processes.push_back(process("sig", testing::make_pdf("gaussian", "x"), std::move(shape), std::move(yield)));
  return ch;
}

TEST(UnbinnedModelCreate, Messages) {
  struct Row {
    const char* name;
    std::vector<UnbinnedParameter> params;
    std::vector<UnbinnedChannel> channels;
    std::optional<std::uint64_t> poi;
    const char* message;  // nullptr: builds
  };
  const std::vector<UnbinnedParameter> ok = {param("mu", 1.0, 0.0, 10.0), param("sigma", 1.0, 0.1, 5.0)};
  // Swaps parameter 0 in a copy of the valid pair. The list keeps its length of two, so the
  // indices stay in range and a failure can come only from the swapped parameter.
  auto with = [&](UnbinnedParameter p) {
    auto v = ok;
    v[0] = std::move(p);
    return v;
  };
  // The row without parameters also has shape indices that refer to nothing, yet expects the
  // parameter message, so emptiness is checked before indices. Init and bounds are printed
  // differently, as in 11 against 10.0. A sigma of 1e-320 builds because a subnormal is still
  // above zero, while -0.0 is refused.
  const std::vector<Row> rows = {
      {"builds", ok, {gauss_channel(YieldExpr::fixed(1.0))}, 0, nullptr},
      {"fixed parameter", with(param("mu", 5.0, 5.0, 5.0)), {gauss_channel(YieldExpr::fixed(1.0))}, 0, nullptr},
      {"no parameters",
       {},
       {gauss_channel(YieldExpr::fixed(1.0))},
       {},
       "UnbinnedModel requires at least one parameter"},
      {"no channels", ok, {}, {}, "UnbinnedModel requires at least one channel"},
      {"poi", ok, {gauss_channel(YieldExpr::fixed(1.0))}, 2, "poi_index out of range: 2 >= 2"},
      {"init",
       with(param("mu", kModelNaN, 0.0, 10.0)),
       {gauss_channel(YieldExpr::fixed(1.0))},
       {},
       "parameter 'mu' init is not finite"},
      {"nan bound",
       with(param("mu", 1.0, 0.0, kModelNaN)),
       {gauss_channel(YieldExpr::fixed(1.0))},
       {},
       "parameter 'mu' has invalid bounds (0.0, NaN)"},
      {"reversed",
       with(param("mu", 1.0, 2.0, 1.0)),
       {gauss_channel(YieldExpr::fixed(1.0))},
       {},
       "parameter 'mu' has invalid bounds (2.0, 1.0)"},
      {"outside",
       with(param("mu", 11.0, 0.0, 10.0)),
       {gauss_channel(YieldExpr::fixed(1.0))},
       {},
       "parameter 'mu' init 11 outside bounds (0.0, 10.0)"},
      {"exponent bounds",
       with(param("mu", -1.0, 1e-5, 1e16)),
       {gauss_channel(YieldExpr::fixed(1.0))},
       {},
       "parameter 'mu' init -1 outside bounds (1e-5, 1e16)"},
      {"sigma zero",
       with(param("mu", 1.0, 0.0, 10.0, GaussianConstraint{0.0, -0.0})),
       {gauss_channel(YieldExpr::fixed(1.0))},
       {},
       "parameter 'mu' has invalid Gaussian constraint sigma -0"},
      {"sigma subnormal",
       with(param("mu", 1.0, 0.0, 10.0, GaussianConstraint{0.0, 1e-320})),
       {gauss_channel(YieldExpr::fixed(1.0))},
       {},
       nullptr},
      {"shape length",
       ok,
       {gauss_channel(YieldExpr::fixed(1.0), {0})},
       {},
       "process 'sig' shape_param_indices length 1 != pdf.n_params() 2"},
      {"shape index",
       ok,
       {gauss_channel(YieldExpr::fixed(1.0), {0, 7})},
       {},
       "process 'sig' references out-of-range shape parameter index 7"},
      {"yield index", ok, {gauss_channel(YieldExpr::parameter(2))}, {}, "yield parameter index out of range: 2 >= 2"},
      {"scale index", ok, {gauss_channel(YieldExpr::scaled(1.0, 9))}, {}, "yield scale_index out of range: 9 >= 2"},
      {"modifier index",
       ok,
       {gauss_channel(YieldExpr::modified(YieldExpr::fixed(1.0), {RateModifier::norm_sys(3, 0.9, 1.1)}))},
       {},
       "rate modifier alpha_index out of range: 3 >= 2"},
  };
  for (const Row& row : rows) {
    auto m = UnbinnedModel::create(row.params, row.channels, row.poi);
    if (row.message == nullptr) {
      EXPECT_TRUE(m) << row.name << ": " << (m ? "" : m.error().to_string());
    } else {
      ASSERT_FALSE(m) << row.name;
      EXPECT_EQ(m.error().to_string(), std::string("Validation error: ") + row.message) << row.name;
    }
  }
}

// One evaluation case: nu is the yield expected at p, and terms holds, in the order eval appends
// them, a parameter index with the derivative of nu by that parameter.
struct YieldRow {
  const char* name;
  YieldExpr yield;
  std::vector<double> p;
  double nu;
  std::vector<DerivativeTerm> terms;
};

// A modifier scales the terms of its base and then adds its own. In the last row 4 * 1.25 gives 5;
// the base term 1 becomes 1.25, and ln(1.25) * 5 follows for parameter 1.
TEST(YieldExprEval, ValuesAndTerms) {
  const double ln11 = std::log(1.1);
  // NormSys multiplies by hi^alpha above zero and lo^-alpha below, so its term is ln(hi) nu or
  // -ln(lo) nu; hi = 1 makes that zero and no term is added. WeightSys interpolates around 1:
  // code0 at -0.5 gives 1 - 0.5 * 0.1 = 0.95. With lo = 0.1 at alpha = -3 the line reaches 1 - 2.7
  // = -1.7, so the factor is held at the smallest normal double and, being constant there, adds no
  // term.
  const std::vector<YieldRow> rows = {
      {"fixed", YieldExpr::fixed(3.0), {}, 3.0, {}},
      {"parameter", YieldExpr::parameter(1), {9.0, 4.0}, 4.0, {{1, 1.0}}},
      {"scaled", YieldExpr::scaled(100.0, 0), {0.5}, 50.0, {{0, 100.0}}},
      {"normsys up",
       YieldExpr::modified(YieldExpr::fixed(10.0), {RateModifier::norm_sys(0, 0.9, 1.1)}),
       {1.0},
       11.0,
       {{0, ln11 * 11.0}}},
      {"normsys down",
       YieldExpr::modified(YieldExpr::fixed(10.0), {RateModifier::norm_sys(0, 0.9, 1.1)}),
       {-1.0},
       9.0,
       {{0, -std::log(0.9) * 9.0}}},
      {"normsys half",
       YieldExpr::modified(YieldExpr::fixed(1.0), {RateModifier::norm_sys(0, 0.9, 1.1)}),
       {0.5},
       std::sqrt(1.1),
       {{0, ln11 * std::sqrt(1.1)}}},
      {"normsys flat up",
       YieldExpr::modified(YieldExpr::fixed(2.0), {RateModifier::norm_sys(0, 0.9, 1.0)}),
       {0.7},
       2.0,
       {}},
      {"weightsys code4p at 0",
       YieldExpr::modified(YieldExpr::fixed(1.0), {RateModifier::weight_sys(0, 0.9, 1.1, InterpCode::Code4p)}),
       {0.0},
       1.0,
       {{0, 0.1}}},
      {"weightsys code4p at 2",
       YieldExpr::modified(YieldExpr::fixed(1.0), {RateModifier::weight_sys(0, 0.9, 1.1, InterpCode::Code4p)}),
       {2.0},
       1.2,
       {{0, 0.1 / 1.2 * 1.2}}},
      {"weightsys code0 at -0.5",
       YieldExpr::modified(YieldExpr::fixed(1.0), {RateModifier::weight_sys(0, 0.9, 1.1, InterpCode::Code0)}),
       {-0.5},
       0.95,
       {{0, 0.1 / 0.95 * 0.95}}},
      {"weightsys floored",
       YieldExpr::modified(YieldExpr::fixed(1.0), {RateModifier::weight_sys(0, 0.1, 0.2, InterpCode::Code0)}),
       {-3.0},
       2.2250738585072014e-308,
       {}},
      {"inner terms first",
       YieldExpr::modified(YieldExpr::parameter(0), {RateModifier::norm_sys(1, 0.8, 1.25)}),
       {4.0, 1.0},
       5.0,
       {{0, 1.25}, {1, std::log(1.25) * 5.0}}},
  };
  for (const YieldRow& row : rows) {
    std::vector<DerivativeTerm> terms = {{99, 0.0}};  // kept: eval appends
    auto nu = row.yield.eval(row.p, terms);
    ASSERT_TRUE(nu) << row.name << ": " << nu.error().to_string();
    // The tolerance is relative above 1 and absolute below it: for nu = 50 it is 5e-14.
    EXPECT_NEAR(*nu, row.nu, 1e-15 * std::max(1.0, row.nu)) << row.name;
    ASSERT_EQ(terms.size(), row.terms.size() + 1) << row.name;
    for (std::size_t k = 0; k < row.terms.size(); ++k) {
      EXPECT_EQ(terms[k + 1].first, row.terms[k].first) << row.name;
      EXPECT_NEAR(terms[k + 1].second, row.terms[k].second, 1e-14) << row.name;
    }
  }
}

// Rows with two faults fix the order of the checks: scaled(-2, 5) on one parameter reports the
// base yield rather than the index, and norm(0, 1.1, 3) reports lo and hi first.
TEST(YieldExprEval, Failures) {
  struct Row {
    YieldExpr yield;
    std::vector<double> p;
    std::string message;
  };
  auto norm = [](double lo, double hi, std::uint64_t i = 0) {
    return YieldExpr::modified(YieldExpr::fixed(1.0), {RateModifier::norm_sys(i, lo, hi)});
  };
  auto weight = [](double lo, double hi, std::uint64_t i = 0) {
    return YieldExpr::modified(YieldExpr::fixed(1.0), {RateModifier::weight_sys(i, lo, hi, InterpCode::Code0)});
  };
  // Overflow is caught at two stages. 1e10 to the power 100 and 1e10 * 1e308 already overflow as
  // factors; in the last row the factor, near 1e20, is finite and only its product with 1e300 is
  // infinite. That factor is computed as exp(2 ln(1e10)) because rounding may move it off 1e20 and
  // the text must match digit for digit.
  const std::vector<Row> rows = {
      {YieldExpr::fixed(-1.0), {}, "fixed yield must be finite and >=0, got -1"},
      {YieldExpr::parameter(2), {1.0}, "yield parameter index out of range: 2"},
      {YieldExpr::parameter(0), {kModelNaN}, "yield parameter must be finite and >=0, got NaN at index 0"},
      {YieldExpr::scaled(-2.0, 5), {1.0}, "base_yield must be finite and >=0, got -2"},
      {YieldExpr::scaled(2.0, 5), {1.0}, "scale_index out of range: 5"},
      {YieldExpr::scaled(100.0, 0), {-1.0}, "scale parameter must be finite and >=0, got -1 at index 0"},
      {norm(0.0, 1.1, 3), {1.0}, "NormSys requires finite lo/hi > 0, got lo=0, hi=1.1"},
      {norm(0.9, 1.1, 3), {1.0}, "NormSys alpha_index out of range: 3"},
      {norm(0.9, 1.1), {kModelInf}, "NormSys requires finite alpha, got inf at index 0"},
      {norm(0.9, 1e10), {100.0}, "NormSys factor overflow/NaN: alpha=100, lo=0.9, hi=10000000000"},
      {weight(0.9, kModelInf), {1.0}, "WeightSys requires finite lo/hi > 0, got lo=0.9, hi=inf"},
      {weight(0.9, 1.1, 1), {1.0}, "WeightSys alpha_index out of range: 1"},
      {weight(0.9, 1.1), {kModelNaN}, "WeightSys requires finite alpha, got NaN at index 0"},
      {weight(0.9, 1e308),
       {1e10},
       core::format_message("WeightSys factor overflow/NaN: alpha=10000000000, lo=0.9, hi={}", 1e308)},
      {YieldExpr::modified(YieldExpr::fixed(1e300), {RateModifier::norm_sys(0, 0.9, 1e10)}),
       {2.0},
       core::format_message("modified yield is not finite / negative: base={}, factor={} => nu=inf", 1e300,
                            std::exp(2.0 * std::log(1e10)))},
  };
  for (const Row& row : rows) {
    std::vector<DerivativeTerm> terms;
    auto nu = row.yield.eval(row.p, terms);
    ASSERT_FALSE(nu) << row.message;
    EXPECT_EQ(nu.error().to_string(), "Validation error: " + row.message);
    // The vector started empty, so this shows that a failed eval leaves no terms behind.
    EXPECT_TRUE(terms.empty()) << row.message;
  }
}

// The engine sees the model through LikelihoodModel: the fit of a
// one-Gaussian channel recovers the sample mean and the yield the event count.
TEST(UnbinnedModelEngine, FitsThroughTheEngine) {
  // Both asserts act at compile time: a model type that no longer meets either concept stops the
  // build.
  static_assert(inference::LikelihoodModel<UnbinnedModel>);
  static_assert(inference::ToyGeneratingModel<UnbinnedModel>);
  std::vector<double> x;
  // A fixed formula instead of random draws makes the fit repeatable; the values stay between
  // about 3.5 and 6.56.
  for (int i = 0; i < 400; ++i) x.push_back(5.0 + 1.5 * std::sin(0.37 * i) + 0.01 * (i % 7));
  double mean = 0.0;
  for (double v : x) mean += v;
  mean /= static_cast<double>(x.size());
  UnbinnedChannel ch;
  ch.name = "c";
  // The window ends more than 90 away from any event, so cutting the Gaussian off there has no
  // visible effect and the best mu is the plain sample mean.
  ch.data = shared_store("x", -100.0, 100.0, x);
  ch.processes.push_back(process("p", testing::make_pdf("gaussian", "x"), {0, 1}, YieldExpr::parameter(2)));
  auto m = testing::value_or_throw(UnbinnedModel::create(
      {param("mu", 4.0, 0.0, 10.0), param("sigma", 2.0, 0.1, 10.0), param("nu", 300.0, 0.0, 1000.0)}, {ch}, 0));
  auto fit = inference::mle_fit(inference::OptimizerConfig{}, m);
  ASSERT_TRUE(fit) << fit.error().to_string();
  EXPECT_TRUE(fit->converged);
  EXPECT_NEAR(fit->parameters[0], mean, 1e-4);
  EXPECT_NEAR(fit->parameters[2], 400.0, 1e-2);
  // The NLL contains nu - N ln(nu), whose second derivative at nu = N is 1 / N, so N = 400 gives a
  // variance of 400.
  EXPECT_NEAR(fit->uncertainties[2], 20.0, 0.05);  // sqrt(N) for a free yield
}

}  // namespace
}  // namespace qx::unbinned
