// Toy calibration and calibration studies; see calibration.hpp.
#include "combination/calibration.hpp"

#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

#include "combination/analytic.hpp"
#include "combination/calibration_toys.hpp"
#include "combination/combine.hpp"
#include "combination/paper.hpp"
#include "combination/profile_result.hpp"
#include "combination/statistics.hpp"
#include "core/parallel_join.hpp"
#include "core/rng/gamma.hpp"
#include "core/rng/seeds.hpp"
#include "core/rng/ziggurat.hpp"

namespace qx::combination {

namespace {

using core::invalid;

// Both comparisons are strict, so 0 and 1 are rejected, and a NaN is rejected too because it fails
// either one.
CoreResult<void> check_ci_level(double ci_level) {
  if (ci_level > 0.0 && ci_level < 1.0) return {};
  return invalid("ci_level must satisfy 0 < ci_level < 1, got=" + message_number(ci_level));
}

// The label goes into each summary, and run_calibration_study compares it across seeds. Every
// solver but Numerical gets the suffix, matching the choice of generation fit in generation_model.
std::string toy_generation_method(CombinationSolver solver) {
  std::string method = "measurement_side_gvm_unbiased_sigma2_star_gamma_quoted_variance_normalized_spec";
  if (solver != CombinationSolver::Numerical) method += "_original_theta";
  return method;
}

// q, sigma and df of a profile solver's fit and interval.
CoreResult<ToyCalibrationStatistics> profile_statistics(const CombinationProblem& p, const GvmProfile& profile,
                                                        double rise, double lower, double upper) {
  // The absolute value keeps sigma non-negative whichever end comes first: an interval from 1.0 to
  // 1.6 gives 0.3.
  const double sigma = std::fabs((upper - lower) * 0.5);
  // The rise is the fit's minimum minus the saturated value of the same objective, so each caller
  // must subtract the saturated value that belongs to its own solver.
  const double q = profile_chi2(rise);
  // With zero degrees of freedom bartlett_diagnostics leaves q_star empty, and this call then
  // returns the missing q_star error instead of statistics.
  return toy_calibration_statistics(p.n, p, profile, sigma, q, gof_degrees_of_freedom(p.n));
}

// The generating model of a run: a generation fit (component for the solver
// numerical, paper otherwise), the unbiased variance estimates at it and the
// square-root factors of the fixed and scaled systematic covariances.
CoreResult<ToyGenerationModel> generation_model(const MeasurementCombinationSpec& spec,
                                                const CombinationHandle& prepared, CombinationSolver solver) {
  // The model keeps shared ownership of this problem through model.problem, so the reference p is
  // only a shorthand inside this function.
  const CombinationProblem& p = *prepared.problem;
  auto fit = [&]() -> CoreResult<GvmFit> {
    if (solver == CombinationSolver::Numerical) {
      GvmObjective objective(prepared);
      return fit_gvm_model(prepared, objective, gvm_parameter_bounds(p));
    }
    PaperGvmObjective objective(prepared);
    return fit_paper_gvm_model(objective, paper_parameter_bounds(objective), nullptr);
  }();
  if (!fit) return core::fail(fit.error());
  // Both kinds of fit hold mu as their first parameter, so the index 0 does not depend on the
  // solver.
  const double mu_gen = fit->optimization.parameters[0];
  ToyGenerationModel model;
  model.problem = prepared.problem;
  // A Numerical run leaves warm_start empty because its toys go through fit_gvm_model, which is
  // given no start. The other solvers may pass it on to fit_toy_numerical_paper.
  if (solver != CombinationSolver::Numerical)
    model.warm_start = paper_warm_start_from_fit(prepared, mu_gen, fit->profile());
  auto blocks = combination_profile_diagnostics(p.n, p, fit->profile());
  if (!blocks) return core::fail(blocks.error());
  // The toys are generated at the bias-corrected variance scales, not at the profiled ones, so
  // s[k] plays the part of the true scale of systematic k from here on.
  const std::vector<double> s = unbiased_variance_estimates(p.gvm_systematics, fit->variance_scales, *blocks);
  model.fixed_factor = psd_square_root_factor(p.fixed_covariance);
  for (std::size_t k = 0; k < p.gvm_systematics.size(); ++k) {
    const GvmSystematic& g = p.gvm_systematics[k];
    // The factor F satisfies F F' = s D C D, with D the diagonal of the magnitudes and C the
    // regularised correlation, so F times independent standard normals has the covariance of the
    // systematic at its true scale. For one measurement with magnitude 2, s = 0.25 and C = 1, F is
    // 2 * 0.5 = 1.
    model.gvm_factors.push_back(g.magnitudes.asDiagonal() * psd_square_root_factor(s[k] * g.corr_regularized));
    model.variance_truths.push_back(s[k]);
    // A gamma variable of shape a has mean a and variance a, so divided by a it has mean 1 and
    // relative spread 1/sqrt(a) = 2 eps. An eps of 0.25 gives a = 4 and a spread of 0.5 on the
    // variance, which is about eps on its square root.
    model.gamma_shapes.push_back(1.0 / (4.0 * g.error_on_error * g.error_on_error));
  }
  model.fixed_shift = Vector::Zero(static_cast<Eigen::Index>(p.n));
  // Entry k of gvm_spec_indices must name the same systematic as entry k of gamma_shapes and
  // variance_truths, which follow p.gvm_systematics. This holds as long as the problem lists its
  // uncertain systematics in the order of the specification; otherwise a toy would rescale the
  // wrong source.
  for (std::size_t i = 0; i < spec.systematics.size(); ++i) {
    const SystematicSource& source = spec.systematics[i];
    if (source.error_on_error > 0.0) {
      model.gvm_spec_indices.push_back(i);
    } else {
      // Shifts of several fixed systematics add up per measurement: an aux_mean of 0.5 with
      // magnitude 2 contributes 1. The sum is the same for each toy, because these magnitudes are
      // not redrawn.
      for (std::size_t j = 0; j < p.n; ++j) model.fixed_shift(static_cast<Eigen::Index>(j)) += source.aux_mean * source.magnitudes[j];
    }
  }
  // The toys share this one constant copy, and each makes its own before it changes magnitudes and
  // values.
  model.spec = std::make_shared<const MeasurementCombinationSpec>(spec);
  model.toy_mean = mu_gen * p.ones;
  return model;
}

// The toy list must not be empty, since the means divide by its size. Both public entry points
// reject n_toys == 0 before they get here.
MeasurementCombinationCalibrationSummary summarise(const std::vector<ToyCalibrationStatistics>& toys, std::uint64_t df,
                                                   CombinationSolver solver) {
  MeasurementCombinationCalibrationSummary s;
  const double n = static_cast<double>(toys.size());
  double sum_q = 0.0, sum_q_star = 0.0, sum_sigma = 0.0, sum_sigma_star = 0.0;
  std::uint64_t wider = 0;
  for (const ToyCalibrationStatistics& t : toys) {
    sum_q += t.q;
    sum_q_star += t.q_star;
    sum_sigma += t.sigma;
    sum_sigma_star += t.sigma_star;
    // A tie counts as wider, so a toy whose correction leaves sigma unchanged raises the fraction.
    if (t.sigma_star >= t.sigma) ++wider;
  }
  s.df = df;
  s.mean_q = sum_q / n;
  s.mean_q_star = sum_q_star / n;
  // The sample variance divides by n - 1, which would be 0 for a single toy, so the deviations
  // then keep their initial values. For q values 1, 2 and 3 the mean is 2, the squares sum to 2,
  // sd_q is 1 and sem_q is about 0.577.
  if (toys.size() > 1) {
    double ss_q = 0.0, ss_q_star = 0.0;
    for (const ToyCalibrationStatistics& t : toys) {
      ss_q += (t.q - s.mean_q) * (t.q - s.mean_q);
      ss_q_star += (t.q_star - s.mean_q_star) * (t.q_star - s.mean_q_star);
    }
    s.sd_q = std::sqrt(ss_q / (n - 1.0));
    s.sd_q_star = std::sqrt(ss_q_star / (n - 1.0));
  }
  s.sem_q = s.sd_q / std::sqrt(n);
  s.sem_q_star = s.sd_q_star / std::sqrt(n);
  s.mean_q_abs_error_to_df = std::fabs(s.mean_q - static_cast<double>(df));
  s.mean_q_star_abs_error_to_df = std::fabs(s.mean_q_star - static_cast<double>(df));
  // The mean of a chi-squared variable is its degrees of freedom, which makes df the target. With
  // df = 3, a mean q of 3.3 and a mean q_star of 2.9, the distances are 0.3 and 0.1 and the flag
  // is true; equal distances also give true.
  s.bartlett_improves_mean_q = s.mean_q_star_abs_error_to_df <= s.mean_q_abs_error_to_df;
  s.mean_sigma = sum_sigma / n;
  s.mean_sigma_star = sum_sigma_star / n;
  // This is the ratio of the two means, not the mean of the per-toy ratios: sigmas 1 and 3 with
  // sigma_stars 1 and 6 give 3.5 / 2 = 1.75, where the per-toy ratios average 1.5. The floor keeps
  // the division finite when the mean sigma is 0.
  s.mean_sigma_star_to_sigma_ratio = s.mean_sigma_star / std::fmax(s.mean_sigma, 1e-12);
  s.sigma_star_ge_sigma_fraction = static_cast<double>(wider) / n;
  s.toy_generation_method = toy_generation_method(solver);
  return s;
}

// Without an uncertain systematic bartlett_diagnostics returns an unsupported record with no
// q_star, so there would be no corrected statistic to calibrate.
CoreResult<void> requires_uncertain_systematic(const MeasurementCombinationResult& reference) {
  if (reference.diagnostics.requested_error_on_error) return {};
  return invalid("toy calibration requires at least one systematic with error_on_error > 0");
}

}  // namespace

// The result has mean zero and covariance factor * factor'. One normal is drawn per column, in
// index order, so the shape of the factor decides how far the generator advances and thereby the
// later draws of the same toy.
Vector sample_correlated_normal(core::rng::ChaCha12& rng, const Matrix& factor) {
  Vector z(factor.cols());
  for (Eigen::Index k = 0; k < z.size(); ++k) z(k) = core::rng::standard_normal(rng);
  return factor * z;
}

// This serves the analytic solvers, whose result already carries its Bartlett record; the profile
// refits compute theirs in profile_statistics.
CoreResult<ToyCalibrationStatistics> toy_statistics_from_result(const MeasurementCombinationResult& result) {
  const BartlettDiagnostics& b = result.diagnostics.bartlett;
  if (!b.q_star) return core::fail(CoreError::computation("missing q_star in toy calibration output"));
  if (!b.sigma_star) return core::fail(CoreError::computation("missing sigma_star in toy calibration output"));
  // A toy's sigma is the half-width of its interval at the calibration's
  // level, as the profile refits give it, and sigma_star that scaled.
  const double half_width = result.confidence_interval.half_width.value_or(std::numeric_limits<double>::quiet_NaN());
  // The record's own sigma_star is only tested for presence above. The returned one is rebuilt
  // from the half-width, so a half-width of 0.4 with a sigma_scale of 1.1 gives 0.44.
  return ToyCalibrationStatistics{result.goodness_of_fit.chi2, *b.q_star, half_width,
                                  half_width * b.sigma_scale.value_or(std::numeric_limits<double>::quiet_NaN())};
}

// One solve supplies both the fit and the interval ends, so q and sigma refer to the same minimum.
CoreResult<ToyCalibrationStatistics> fit_toy_numerical_paper(const CombinationHandle& toy, double ci_level,
                                                             const std::optional<PaperWarmStart>& warm_start) {
  auto solution = solve_numerical_paper(toy, ci_level, warm_start);
  if (!solution) return core::fail(solution.error());
  const CombinationProblem& p = *toy.problem;
  return profile_statistics(p, solution->fit.profile(), solution->fit.optimization.fval - saturated_paper_value(p),
                            solution->lower, solution->upper);
}

// The outcome depends only on the arguments: the generator is built here from seed and t, and no
// state passes between toys, so they can run in any order. The order of the draws inside a toy
// (fixed part, systematics, then gamma scales) is part of what a seed means, and changing it
// changes the results.
CoreResult<ToyCalibrationStatistics> run_calibration_toy(const ToyGenerationModel& model, double ci_level,
                                                         CombinationSolver solver, std::uint64_t seed,
                                                         std::uint64_t t) {
  core::rng::ChaCha12 rng(core::rng::toy_seed(seed, t));
  Vector v = model.toy_mean + sample_correlated_normal(rng, model.fixed_factor);
  for (const Matrix& factor : model.gvm_factors) v += sample_correlated_normal(rng, factor);
  // The quoted sizes of the uncertain systematics, each drawn about its true
  // one: the toy's specification quotes sqrt(g_k) times the magnitudes.
  // Their nuisance parameters are centred at aux_mean in the unit of the
  // quoted size, so the toy's measurements sit aux_mean times the quoted
  // magnitudes away from mu_gen, as the measurements of a fixed systematic
  // sit aux_mean times its magnitudes away.
  MeasurementCombinationSpec quoted = *model.spec;
  for (std::size_t k = 0; k < model.gvm_spec_indices.size(); ++k) {
    const double a = model.gamma_shapes[k];
    // Dividing by the shape makes the expected value of g equal to the true scale. With a = 4, a
    // true scale of 0.8 and a gamma draw of 5, g is 0.8 * 5 / 4 = 1.
    const double g = model.variance_truths[k] * core::rng::standard_gamma(rng, a) / a;
    SystematicSource& source = quoted.systematics[model.gvm_spec_indices[k]];
    for (std::size_t i = 0; i < source.magnitudes.size(); ++i) {
      // The magnitude must be rescaled before the next line uses it for the shift. With g = 4,
      // magnitude 0.5 and aux_mean 1, the quoted magnitude becomes 1 and the measurement moves by
      // 1, not by 0.5.
      source.magnitudes[i] *= std::sqrt(g);
      v(static_cast<Eigen::Index>(i)) += source.aux_mean * source.magnitudes[i];
    }
  }
  if (auto ok = check_ci_level(ci_level); !ok) return core::fail(ok.error());
  for (std::size_t i = 0; i < quoted.measurements.size(); ++i) {
    // The specification's values include the shift of the fixed systematics, while v stays without
    // it and goes into the handle below.
    quoted.measurements[i].value = v(static_cast<Eigen::Index>(i)) + model.fixed_shift(static_cast<Eigen::Index>(i));
  }
  // The problem has to be rebuilt for each toy, because its uncertain magnitudes differ from those
  // of the model's problem.
  auto prepared = combine_covariance_blue(quoted);
  if (!prepared) return core::fail(prepared.error());
  // v is moved from here, so it must not be read after this line. The toy's fits work on these
  // values with the problem prepared from the quoted specification.
  const CombinationHandle toy{std::move(v), prepared->n, prepared->problem};
  const CombinationProblem& p = *toy.problem;

  switch (solver) {
    case CombinationSolver::Numerical: {
      GvmObjective objective(toy);
      const std::vector<inference::Bound> bounds = gvm_parameter_bounds(p);
      auto fit = fit_gvm_model(toy, objective, bounds);
      if (!fit) return core::fail(fit.error());
      // The same minimum serves as the base of the interval's threshold and of q, so the two
      // cannot drift apart.
      const double m = fit->optimization.fval;
      auto interval = numerical_profile_interval(objective, p.sigma_total, bounds, fit->optimization.parameters, m,
                                                 chi2_quantile_one_dof(ci_level));
      if (!interval) return core::fail(interval.error());
      return profile_statistics(p, fit->profile(), m - saturated_gvm_value(p), interval->lower, interval->upper);
    }
    case CombinationSolver::NumericalPaper:
      return fit_toy_numerical_paper(toy, ci_level, model.warm_start);
    case CombinationSolver::AnalyticPerturbative: {
      auto r = combine_analytic_perturbative(toy, ci_level);
      if (!r) return core::fail(r.error());
      return toy_statistics_from_result(*r);
    }
    // Auto leaves the switch and continues with the analytic profile attempt below.
    case CombinationSolver::Auto:
      break;
  }
  auto outcome = combine_analytic_perturbative_profile(toy, ci_level);
  if (!outcome) return core::fail(outcome.error());
  // The analytic result counts only when the outcome reports within; otherwise the toy is refitted
  // numerically, starting from the outcome's own warm start if it has one and from the generation
  // fit's if not.
  if (outcome->within) return toy_statistics_from_result(*outcome->result);
  return fit_toy_numerical_paper(toy, ci_level, outcome->warm_start ? outcome->warm_start : model.warm_start);
}

// The reference is not used to generate toys: it supplies the degrees of freedom and is copied
// into the report, while the generating model comes from a separate fit of the specification.
CoreResult<MeasurementCombinationCalibrationReport> calibrate_with_toys(const MeasurementCombinationSpec& spec,
                                                                        const MeasurementCombinationResult& reference,
                                                                        double ci_level, CombinationSolver solver,
                                                                        std::uint64_t n_toys, std::uint64_t seed) {
  auto prepared = combine_covariance_blue(spec);
  if (!prepared) return core::fail(prepared.error());
  auto model = generation_model(spec, *prepared, solver);
  if (!model) return core::fail(model.error());

  CoreResult<std::vector<ToyCalibrationStatistics>> toys = std::vector<ToyCalibrationStatistics>{};
  try {
    // Where size_t is narrower than 64 bits, the cast below would silently cut the count short.
    // Throwing here gives such a count the same message as a failed allocation.
    if (n_toys > std::numeric_limits<std::size_t>::max()) throw std::length_error("n_toys");
    toys = core::try_collect<ToyCalibrationStatistics>(static_cast<std::size_t>(n_toys), [&](std::size_t t) {
      return run_calibration_toy(*model, ci_level, solver, seed, t);
    });
  } catch (const std::bad_alloc&) {
    return invalid("n_toys=" + std::to_string(n_toys) + " is too large: the toy results do not fit in memory");
  } catch (const std::length_error&) {
    return invalid("n_toys=" + std::to_string(n_toys) + " is too large: the toy results do not fit in memory");
  }
  if (!toys) return core::fail(toys.error());

  MeasurementCombinationCalibrationReport report;
  report.schema_version = std::string(kCalibrationSchemaVersion);
  report.poi = spec.poi;
  report.ci_level = ci_level;
  report.n_toys = n_toys;
  report.seed = seed;
  report.stability = "stable";
  report.reference = reference;
  report.summary = summarise(*toys, reference.goodness_of_fit.df, solver);
  return report;
}

// The cheap check on n_toys comes before the reference fit. The test for an uncertain systematic
// has to follow it, as it reads the reference's diagnostics.
CoreResult<MeasurementCombinationCalibrationReport> calibrate_combination(const MeasurementCombinationSpec& spec,
                                                                          double ci_level, CombinationSolver solver,
                                                                          std::uint64_t n_toys, std::uint64_t seed) {
  if (n_toys == 0) return invalid("n_toys must be >= 1");
  auto reference = combine_measurements(spec, ci_level, solver);
  if (!reference) return core::fail(reference.error());
  if (auto ok = requires_uncertain_systematic(*reference); !ok) return core::fail(ok.error());
  return calibrate_with_toys(spec, *reference, ci_level, solver, n_toys, seed);
}

// The reference is solved once and shared by all seeds, so differences between the runs come from
// the toys alone.
CoreResult<MeasurementCombinationCalibrationStudyReport> run_calibration_study(
    const MeasurementCombinationSpec& spec, double ci_level, CombinationSolver solver, std::uint64_t n_toys,
    const std::vector<std::uint64_t>& seeds) {
  if (seeds.empty()) return invalid("calibration study requires at least one seed");
  if (n_toys == 0) return invalid("n_toys must be >= 1");
  auto reference = combine_measurements(spec, ci_level, solver);
  if (!reference) return core::fail(reference.error());
  if (auto ok = requires_uncertain_systematic(*reference); !ok) return core::fail(ok.error());

  // Each run keeps its own outcome, and the loop below reads them in the order of seeds, so the
  // reported error is that of the first failed seed in the list and not of the first to finish.
  std::vector<CoreResult<MeasurementCombinationCalibrationReport>> runs =
      core::collect_outcomes<MeasurementCombinationCalibrationReport>(seeds.size(), [&](std::size_t i) {
        return calibrate_with_toys(spec, *reference, ci_level, solver, n_toys, seeds[i]);
      });

  MeasurementCombinationCalibrationStudyReport report;
  MeasurementCombinationCalibrationStudySummary& a = report.aggregate;
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // Infinite starting values let the first run's numbers replace them in fmin and fmax. The check
  // for empty seeds ensures that there is a first run.
  a.min_mean_sigma = a.min_mean_sigma_star = a.min_mean_sigma_star_to_sigma_ratio = a.min_sigma_star_ge_sigma_fraction =
      kInf;
  a.max_mean_sigma = a.max_mean_sigma_star = a.max_mean_sigma_star_to_sigma_ratio = a.max_sigma_star_ge_sigma_fraction =
      -kInf;
  const double reference_scale = reference->diagnostics.bartlett.sigma_scale.value_or(1.0);
  std::uint64_t improved = 0;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (!runs[i]) return core::fail(runs[i].error());
    const MeasurementCombinationCalibrationSummary& s = runs[i]->summary;
    if (i == 0) {
      a.toy_generation_method = s.toy_generation_method;
    } else if (s.toy_generation_method != a.toy_generation_method) {
      return core::fail(CoreError::computation("inconsistent toy_generation_method across calibration study seeds"));
    }
    // The four mean_of_mean fields hold running sums until they are divided by count after the
    // loop.
    a.mean_of_mean_q += s.mean_q;
    a.mean_of_mean_q_star += s.mean_q_star;
    a.mean_of_mean_sigma += s.mean_sigma;
    a.mean_of_mean_sigma_star += s.mean_sigma_star;
    a.min_mean_sigma = std::fmin(a.min_mean_sigma, s.mean_sigma);
    a.max_mean_sigma = std::fmax(a.max_mean_sigma, s.mean_sigma);
    a.min_mean_sigma_star = std::fmin(a.min_mean_sigma_star, s.mean_sigma_star);
    a.max_mean_sigma_star = std::fmax(a.max_mean_sigma_star, s.mean_sigma_star);
    a.min_mean_sigma_star_to_sigma_ratio =
        std::fmin(a.min_mean_sigma_star_to_sigma_ratio, s.mean_sigma_star_to_sigma_ratio);
    a.max_mean_sigma_star_to_sigma_ratio =
        std::fmax(a.max_mean_sigma_star_to_sigma_ratio, s.mean_sigma_star_to_sigma_ratio);
    // The largest distance in either direction is kept: against a reference scale of 1.10, ratios
    // of 1.08 and 1.13 give 0.02 and 0.03, and 0.03 remains.
    a.max_abs_mean_sigma_star_to_sigma_ratio_delta_from_reference =
        std::fmax(a.max_abs_mean_sigma_star_to_sigma_ratio_delta_from_reference,
                  std::fabs(s.mean_sigma_star_to_sigma_ratio - reference_scale));
    a.min_sigma_star_ge_sigma_fraction = std::fmin(a.min_sigma_star_ge_sigma_fraction, s.sigma_star_ge_sigma_fraction);
    a.max_sigma_star_ge_sigma_fraction = std::fmax(a.max_sigma_star_ge_sigma_fraction, s.sigma_star_ge_sigma_fraction);
    if (s.bartlett_improves_mean_q) ++improved;
    report.per_seed.push_back(MeasurementCombinationCalibrationSeedRun{seeds[i], s});
  }
  // A seed listed twice is run twice and counts twice here, which gives its toys double weight in
  // the averages.
  const double count = static_cast<double>(seeds.size());
  a.n_runs = seeds.size();
  a.bartlett_improves_mean_q_fraction = static_cast<double>(improved) / count;
  a.mean_of_mean_q /= count;
  a.mean_of_mean_q_star /= count;
  a.mean_of_mean_sigma /= count;
  a.mean_of_mean_sigma_star /= count;

  report.schema_version = std::string(kCalibrationStudySchemaVersion);
  report.poi = spec.poi;
  report.ci_level = ci_level;
  report.n_toys = n_toys;
  report.seeds = seeds;
  report.stability = "stable";
  // The move comes last because the runs copy the reference into their reports and reference_scale
  // is read from it.
  report.reference = std::move(*reference);
  return report;
}

}  // namespace qx::combination
