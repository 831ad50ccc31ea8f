// Model objectives, minimum searches and maximum-likelihood fits.
#include "inference/mle.hpp"

#include <dlfcn.h>
#include <link.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>

#include "core/log.hpp"
#include "counting_model.hpp"
#include "inference/hessian.hpp"
#include "inference/likelihood_model.hpp"

namespace qx::inference {
namespace {

using testing::CountingModel;
constexpr double kMleNaN = std::numeric_limits<double>::quiet_NaN();

CountingModel coupled_model() { return CountingModel({5.0}, {10.0}, {15.0}, 0.5); }

TEST(ModelObjective, CacheWithoutFusedKeepsOnlyWhatWasComputed) {
  const CountingModel m = coupled_model();
  ModelObjective<CountingModel> obj(m, false);
  const std::vector<double> x{1.0, 0.2};
  ASSERT_TRUE(obj.value(x));
  ASSERT_TRUE(obj.value(x));
  ASSERT_TRUE(obj.gradient(x));
  ASSERT_TRUE(obj.gradient(x));
  EXPECT_EQ(m.nll_calls, 1);
  EXPECT_EQ(m.grad_calls, 1);
  ASSERT_TRUE(obj.value(x));  // the gradient replaced the entry
  EXPECT_EQ(m.nll_calls, 2);
}

TEST(ModelObjective, FusedComputesBothInOnePass) {
  const CountingModel m = coupled_model();
  ModelObjective<CountingModel> obj(m, true);
  const std::vector<double> x{1.0, 0.2};
  ASSERT_TRUE(obj.value(x));
  ASSERT_TRUE(obj.gradient(x));
  EXPECT_EQ(m.nll_calls, 1);
  EXPECT_EQ(m.grad_calls, 1);
}

TEST(ModelObjective, NaNNeverHitsSignedZerosDoAndFailuresKeepEntry) {
  const CountingModel m = coupled_model();
  ModelObjective<CountingModel> obj(m, false);
  const std::vector<double> with_nan{1.0, kMleNaN};
  ASSERT_TRUE(obj.value(with_nan));
  ASSERT_TRUE(obj.value(with_nan));
  EXPECT_EQ(m.nll_calls, 2);

  const std::vector<double> pos{1.0, 0.0}, neg{1.0, -0.0};
  ASSERT_TRUE(obj.value(pos));
  ASSERT_TRUE(obj.value(neg));
  EXPECT_EQ(m.nll_calls, 3);

  const std::vector<double> bad{1.0, 0.0, 0.0};
  EXPECT_FALSE(obj.value(bad));
  ASSERT_TRUE(obj.value(pos));
  EXPECT_EQ(m.nll_calls, 4);  // the failed call counted, the repeat was a hit
}

TEST(FitMinimum, InitialLengthMismatchEvaluatesNothing) {
  const CountingModel m = coupled_model();
  const std::vector<double> init{1.0, 0.0, 0.0};
  auto r = fit_minimum_from(OptimizerConfig{}, m, init);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().payload_text(), "fit_minimum_from: initial_params length 3 != model.dim() 2");
  EXPECT_EQ(m.nll_calls, 0);
}

TEST(MleFit, UncertaintiesMatchAnalyticHessian) {
  const CountingModel m = coupled_model();
  auto fit = mle_fit(OptimizerConfig{}, m);
  ASSERT_TRUE(fit) << fit.error().to_string();
  EXPECT_TRUE(fit->converged);
  EXPECT_TRUE(fit->warnings.empty());
  ASSERT_TRUE(fit->covariance);
  // Analytic Hessian at the fit point.
  const double mu = fit->parameters[0], th = fit->parameters[1];
  const double s = 5, b = 10, n = 15, k = 0.5;
  const double nu = mu * s + b * (1 + k * th);
  const double h00 = n * s * s / (nu * nu), h01 = n * s * b * k / (nu * nu), h11 = n * b * b * k * k / (nu * nu) + 1;
  const double det = h00 * h11 - h01 * h01;
  const std::vector<double> cov{h11 / det, -h01 / det, -h01 / det, h00 / det};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR((*fit->covariance)[i], cov[i], 1e-3 * std::fabs(cov[i])) << i;
  EXPECT_NEAR(fit->uncertainties[0], std::sqrt(cov[0]), 1e-3 * std::sqrt(cov[0]));
  EXPECT_NEAR(nu, n, 1e-5);  // the saturated bin
  EXPECT_EQ(fit->termination_reason, "Solver converged");
  EXPECT_TRUE(std::isnan(fit->edm));
  EXPECT_GE(fit->initial_nll, fit->nll);
}

// A parameter with equal bounds is held: no Hessian row, uncertainty 0,
// covariance entries 0; mu alone moves, so at the saturated bin
// sigma(mu)^2 = n / s^2.
TEST(MleFit, HeldParameterTakesNoPartInTheUncertainties) {
  CountingModel m = coupled_model();
  m.mutable_parameters()[1].bounds = {0.3, 0.3};
  m.mutable_parameters()[1].init = 0.3;
  auto fit = mle_fit(OptimizerConfig{}, m);
  ASSERT_TRUE(fit);
  EXPECT_EQ(fit->parameters[1], 0.3);
  EXPECT_NEAR(fit->uncertainties[0], std::sqrt(15.0 / 25.0), 1e-4);
  EXPECT_EQ(fit->uncertainties[1], 0.0);
  ASSERT_TRUE(fit->covariance);
  EXPECT_NEAR((*fit->covariance)[0], 15.0 / 25.0, 1e-4);
  EXPECT_EQ((*fit->covariance)[1], 0.0);
  EXPECT_EQ((*fit->covariance)[2], 0.0);
  EXPECT_EQ((*fit->covariance)[3], 0.0);
  EXPECT_TRUE(fit->warnings.empty());
  EXPECT_EQ(fit->n_active_bounds, 1u);

  // Every parameter held: nothing to differentiate, nothing to invert.
  m.mutable_parameters()[0].bounds = {1.0, 1.0};
  fit = mle_fit(OptimizerConfig{}, m);
  ASSERT_TRUE(fit);
  EXPECT_EQ(fit->uncertainties, (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(fit->covariance, (std::vector<double>(4, 0.0)));
  EXPECT_EQ(fit->n_active_bounds, 2u);
}

// The uncertainty step of too many parameters is refused before anything is
// allocated or evaluated, never ended by the allocator.
TEST(MleFit, HessianBeyondTheMemoryBudgetIsRefusedFirst) {
  EXPECT_TRUE(check_hessian_budget(8192));
  const std::string refusal =
      "the uncertainties of 1000001 parameters need a dense 1000001 x 1000001 Hessian of 7629409.8 MiB, above the 512 "
      "MiB limit (at most 8192 parameters)";
  EXPECT_EQ(check_hessian_budget(1000001).error().payload_text(), refusal);

  int gradient_calls = 0;
  const GradientFn gradient = [&](std::span<const double> x) -> CoreResult<std::vector<double>> {
    ++gradient_calls;
    return std::vector<double>(x.size(), 0.0);
  };
  const std::vector<double> x(8193, 0.0);
  auto h = numerical_hessian_from(gradient, x);
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().payload_text().rfind("the uncertainties of 8193 parameters need a dense 8193 x 8193 Hessian", 0),
            0u);
  EXPECT_EQ(gradient_calls, 0);

  const CountingModel m = coupled_model();
  auto fit = mle_fit_from(OptimizerConfig{}, m, std::vector<double>(1000001, 0.0));
  ASSERT_FALSE(fit);
  EXPECT_EQ(fit.error().payload_text(), refusal);
  EXPECT_EQ(m.nll_calls, 0);
}

TEST(InvertHessian, CholeskyRidgeAndLuPaths) {
  Eigen::MatrixXd pd(2, 2);
  pd << 4, 1, 1, 3;
  auto inv = invert_hessian(pd, 2);
  ASSERT_TRUE(inv);
  EXPECT_NEAR((*inv)(0, 0), 3.0 / 11.0, 1e-15);
  EXPECT_NEAR((*inv)(0, 1), -1.0 / 11.0, 1e-15);

  Eigen::MatrixXd indefinite(2, 2);
  indefinite << -5, 0, 0, 10;
  EXPECT_FALSE(invert_hessian(indefinite, 2));

  // Slightly indefinite (two parameters correlated to 1 + 1e-10): a small
  // ridge rescues it, and it is the same inverse with the parameters in
  // units of 1e-3 and 1e6 (H -> D H D, H^-1 -> D^-1 H^-1 D^-1). A ridge of
  // one scale for all (1e-9 max(1, max |H_ii|)) would be a thousand times
  // the first parameter's own curvature in those units.
  Eigen::MatrixXd near(2, 2);
  near << 1, 1 + 1e-10, 1 + 1e-10, 1;
  auto ridged = invert_hessian(near, 2);
  ASSERT_TRUE(ridged);
  EXPECT_GT((*ridged)(1, 1), 0.0);
  const Eigen::Vector2d units(1e-3, 1e6);
  const Eigen::MatrixXd in_units = units.asDiagonal() * near * units.asDiagonal();
  auto ridged_in_units = invert_hessian(in_units, 2);
  ASSERT_TRUE(ridged_in_units);
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) {
      const double want = (*ridged)(i, j) / (units(i) * units(j));
      EXPECT_NEAR((*ridged_in_units)(i, j), want, 1e-6 * std::fabs(want)) << i << j;
    }
  }
  // A negative curvature is one in every unit: no ridge below a tenth of
  // the entry rescues it.
  Eigen::MatrixXd negative(2, 2);
  negative << 1, 0, 0, -1e-10;
  EXPECT_FALSE(invert_hessian(negative, 2));

  auto empty = invert_hessian(Eigen::MatrixXd(0, 0), 0);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 0);
}

// The serial OpenBLAS, at the path the program opens it from, is among the
// loaded objects of this process and has the factorisation the inverse
// takes from it.
bool serial_openblas_loaded() {
  std::error_code ec;
  const std::filesystem::path wanted = std::filesystem::canonical(TARVELIN_OPENBLAS_SERIAL_LIBRARY, ec);
  if (ec) return false;
  struct Search {
    std::filesystem::path wanted;
    bool found = false;
  } search{wanted};
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        std::error_code e;
        if (info->dlpi_name != nullptr && *info->dlpi_name != '\0' &&
            std::filesystem::canonical(info->dlpi_name, e) == s->wanted) {
          s->found = true;
        }
        return 0;
      },
      &search);
  if (!search.found) return false;
  void* handle = dlopen(TARVELIN_OPENBLAS_SERIAL_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
  const bool has_factor = handle != nullptr && dlsym(handle, "dpotrf_") != nullptr;
  if (handle != nullptr) dlclose(handle);
  return has_factor;
}

// Below 256 parameters Eigen factorises, from there the serial OpenBLAS
// the program loads on first use (on a machine that has it, the large side
// must have loaded it, and the small side must not); both give the
// inverse, symmetric to the bit, and a matrix that is not positive definite
// on either side of the size goes on to the ridges.
TEST(InvertHessian, BothSidesOfTheLibrarySizeAgree) {
  const bool library_present = std::filesystem::exists(TARVELIN_OPENBLAS_SERIAL_LIBRARY);
  const bool loaded_before = serial_openblas_loaded();
  for (const Eigen::Index n : {Eigen::Index{255}, Eigen::Index{300}}) {
    Eigen::MatrixXd a(n, n);
    for (Eigen::Index j = 0; j < n; ++j) {
      for (Eigen::Index i = 0; i < n; ++i) a(i, j) = std::sin(0.37 * static_cast<double>(i * n + j));
    }
    Eigen::MatrixXd h = a.transpose() * a / static_cast<double>(n);
    h.diagonal().array() += 1.0;
    std::vector<double> c;
    const HessianInversion status = invert_hessian_into(h, static_cast<std::size_t>(n), c);
    ASSERT_TRUE(status.inverted) << n;
    EXPECT_EQ(status.ridge, 0.0) << n;
    if (n < 256 && !loaded_before) {
      EXPECT_FALSE(serial_openblas_loaded()) << "a Hessian of " << n << " parameters loaded the library";
    }
    if (n >= 256 && library_present) {
      EXPECT_TRUE(serial_openblas_loaded())
          << "a Hessian of " << n << " parameters was not inverted by " << TARVELIN_OPENBLAS_SERIAL_LIBRARY;
    }
    const Eigen::Map<const Eigen::MatrixXd> inverse(c.data(), n, n);
    EXPECT_EQ(inverse, inverse.transpose()) << n;
    EXPECT_LT((h * inverse - Eigen::MatrixXd::Identity(n, n)).cwiseAbs().maxCoeff(), 1e-10) << n;
    // Indefinite by one entry: inverted only with a ridge or by LU.
    h(0, 0) = -1.0;
    const HessianInversion ridged = invert_hessian_into(h, static_cast<std::size_t>(n), c);
    EXPECT_TRUE(!ridged.inverted || ridged.ridge > 0.0) << n;
  }
}

TEST(MleFit, InversionFailureFallsBackToDiagonal) {
  std::vector<std::string> lines;
  core::log::set_capture([&](core::log::Level, std::string_view target, const std::string& line) {
    if (target == "qx_inference::mle") lines.push_back(line);
  });
  OptimizationResult min;
  min.parameters = {0.0, 0.0};
  min.fval = 1.0;
  const std::vector<Bound> bounds{{-1.0, 1.0}, {-1.0, 1.0}};
  const std::vector<std::string> names{"a", "b"};
  auto fit = assemble_fit(
      min, bounds,
      [](std::span<const double> x) -> CoreResult<std::vector<double>> {
        return std::vector<double>{-5.0 * x[0], 10.0 * x[1]};
      },
      &names);
  core::log::set_capture(nullptr);
  ASSERT_TRUE(fit);
  EXPECT_FALSE(fit->covariance);
  EXPECT_NEAR(fit->uncertainties[0], 1 / std::sqrt(5.0), 1e-9);
  EXPECT_NEAR(fit->uncertainties[1], 1 / std::sqrt(10.0), 1e-9);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Hessian inversion failed, using diagonal approximation"), std::string::npos);
  EXPECT_TRUE(std::isnan(fit->final_grad_norm));
}

TEST(MleFit, WarningsFromTheFitMatchTheSpectrumOfItsHessian) {
  // The fit takes the spectrum check from its inverse when that settles it;
  // the warnings must be those of the singular values of the Hessian scaled
  // to unit diagonal all the same, whatever the parameters' units. The
  // gradient is H x, so the numerical Hessian is H: two parameters of
  // correlation r, in units whose spreads are s0 and s1 (a diagonal H is
  // perfectly conditioned in any units).
  struct Case {
    double r, s0, s1;
    std::vector<std::string> warnings;
  };
  const double r_15 = 1.0 - 2.0 / (1.5e8 + 1.0);  // condition number 1.5e8
  const std::vector<Case> cases{
      {0.0, 1.0, 1e-3, {}},
      {0.5, 1.0, 1.0, {}},
      {1.0 - 2.0 / (6e7 + 1.0), 1.0, 1.0, {}},
      {r_15, 1.0, 1.0, {"Hessian condition number = 1.5e8: model may be poorly identified"}},
      {r_15, 1e-6, 1e6, {"Hessian condition number = 1.5e8: model may be poorly identified"}},
  };
  const std::vector<Bound> bounds{{-1e9, 1e9}, {-1e9, 1e9}};
  const std::vector<std::string> names{"a", "b"};
  OptimizationResult min;
  min.parameters = {0.0, 0.0};
  for (const Case& c : cases) {
    const double h00 = 1.0 / (c.s0 * c.s0), h11 = 1.0 / (c.s1 * c.s1), h01 = c.r / (c.s0 * c.s1);
    auto fit = assemble_fit(
        min, bounds,
        [&](std::span<const double> x) -> CoreResult<std::vector<double>> {
          return std::vector<double>{h00 * x[0] + h01 * x[1], h01 * x[0] + h11 * x[1]};
        },
        &names);
    ASSERT_TRUE(fit) << c.r;
    EXPECT_EQ(fit->warnings, c.warnings) << c.r << " " << c.s0;
    const double sigma0 = c.s0 / std::sqrt(1.0 - c.r * c.r);
    EXPECT_NEAR(fit->uncertainties[0], sigma0, 1e-4 * sigma0) << c.r;
  }
}

TEST(FitWarnings, ConditionSingularAndNonFinite) {
  const std::vector<std::string> names{"a", "b"};
  const std::vector<double> ok{1.0, 1.0};
  Eigen::MatrixXd h(2, 2);
  // Axes of very different curvature are no ill-conditioning: units.
  h << 1.5e8, 0, 0, 1;
  EXPECT_TRUE(collect_fit_warnings(h, 2, names, ok).empty());
  // A correlation of 1 - 1.33e-8: condition number 1.5e8, in any units.
  const double r = 1.0 - 2.0 / (1.5e8 + 1.0);
  for (const double unit : {1.0, 1e-6, 1e6}) {
    h << unit * unit, r * unit, r * unit, 1;
    EXPECT_EQ(collect_fit_warnings(h, 2, names, ok),
              (std::vector<std::string>{"Hessian condition number = 1.5e8: model may be poorly identified"}))
        << unit;
  }
  h << 1, 0, 0, 0;
  const std::vector<double> with_nan{1.0, kMleNaN};
  EXPECT_EQ(
      collect_fit_warnings(h, 2, names, with_nan),
      (std::vector<std::string>{"Hessian is singular: model is not identifiable", "Parameter 'b': uncertainty is NaN",
                                "Parameter 'b': near-zero Hessian diagonal \u2014 not identifiable"}));
  h << kMleNaN, 0, 0, 1;  // non-finite: no spectrum check, no diagonal warning for NaN
  EXPECT_TRUE(collect_fit_warnings(h, 2, names, ok).empty());
}

TEST(FitDiagnosticsTest, ActiveBoundsAndGradientNorm) {
  OptimizationResult r;
  r.parameters = {1e-11, 1e-9, 2.0, 5.0};
  r.final_gradient = std::vector<double>{3.0, 4.0, 0.0, 0.0};
  r.message = "m";
  r.initial_fval = 7.0;
  r.edm = kMleNaN;
  const std::vector<Bound> b{{0.0, 1.0}, {0.0, 1.0}, {2.0, 2.0}, {0.0, 10.0}};
  const FitDiagnostics d = fit_diagnostics(r, b);
  EXPECT_EQ(d.n_active_bounds, 2u);
  EXPECT_EQ(d.final_grad_norm, 5.0);
  EXPECT_EQ(d.termination_reason, "m");
  EXPECT_EQ(d.initial_nll, 7.0);
  r.final_gradient.reset();
  EXPECT_TRUE(std::isnan(fit_diagnostics(r, b).final_grad_norm));
}

TEST(DiagonalUncertainties, NaNAndZero) {
  Eigen::MatrixXd h(3, 3);
  h.setZero();
  h(0, 0) = 4.0;
  h(1, 1) = kMleNaN;
  const auto u = diagonal_uncertainties(h, 3);
  EXPECT_EQ(u[0], 0.5);
  EXPECT_NEAR(u[1], 1e6, 1e-3);
  EXPECT_NEAR(u[2], 1e6, 1e-3);
}

}  // namespace
}  // namespace qx::inference
