// Benchmarks of the measurement-combination studies.
//
// Post-processing: a generated campaign of 1,000 scenarios is written as
// text; the digest step (read the campaign, summarise, write the digest), the
// brief step (read four such digests, build, write) and the portfolio step
// (read four family matrices of 40 families each, build, write) are timed
// against reading the same texts into the generic JSON value alone (the
// floor). Goal: each step within twice its floor.
//
// Scenario study: 16 scenarios over the 15-measurement fixture shaped like the
// top-quark mass combinations (tests/combination/fixtures.hpp).
// Goal: at least three times faster on four workers than on one:
//
//   TARVELIN_BENCH_THREADS=1 build/bench/combination_studies/combination_studies_bench --benchmark_filter=Study
//   TARVELIN_BENCH_THREADS=4 build/bench/combination_studies/combination_studies_bench --benchmark_filter=Study
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "combination/fixtures.hpp"
#include "combination_studies/campaign_brief.hpp"
#include "combination_studies/campaign_digest.hpp"
#include "combination_studies/family_matrix.hpp"
#include "combination_studies/portfolio.hpp"
#include "combination_studies/records/documents.hpp"
#include "combination_studies/scenario_study.hpp"
#include "core/json/document.hpp"
#include "core/json/writer.hpp"
#include "core/parallel.hpp"

namespace {

using namespace qx::combination_studies;
namespace comb = qx::combination;
namespace json = qx::core::json;

// Fills one result from fixed values so that only the central value and the interval depend on the
// arguments. No fit runs here, which keeps building a thousand scenarios cheap; the texts still
// carry populated diagnostics for the readers to parse.
comb::MeasurementCombinationResult sample_result(double mu, double sigma) {
  comb::MeasurementCombinationResult r;
  r.schema_version = "tarvelin_measurement_combination_result_v0";
  r.poi = "mu";
  r.mu_hat = mu;
  // The interval is symmetric about mu: for mu 172.5 and sigma 0.5 it holds 172.0 and 173.0, then
  // the half-width 0.5 again as sigma.
  r.confidence_interval = {0.68, mu - sigma, mu + sigma, sigma};
  r.goodness_of_fit = {1.25, 14, 0.5, "analytic_perturbative_profile"};
  r.converged = true;
  r.stability = "stable";
  r.optimizer = {"analytic_perturbative_order_eps2", 1, 0, 0, "perturbative profile in original theta basis"};
  auto& d = r.diagnostics;
  d.input_schema_version = "tarvelin_measurement_combination_v0";
  d.n_measurements = 15;
  d.n_systematics = 20;
  d.requested_error_on_error = true;
  // The list lengths have to agree with each other: 20 entries match n_systematics above, while
  // the lists of 6 go with the sources s0 to s5 named below.
  d.corr_regularization_deltas.assign(20, 0.0);
  d.profiled_variance_scales.assign(6, 1.0625);
  d.theta_l2_norms.assign(6, 0.375);
  d.perturbative_validity = {
      1.0, {"s0", "s1", "s2", "s3", "s4", "s5"}, std::vector<double>(6, 0.25), std::vector<bool>(6, true)};
  d.bartlett.supported = true;
  d.bartlett.method = "lawley_order_eps2_general";
  d.bartlett.supported_systematics = {"s0", "s1", "s2", "s3", "s4", "s5"};
  d.bartlett.q_star = 1.125;
  d.bartlett.sigma2_unbiased_estimates.assign(6, 1.5);
  return r;
}

// Builds a campaign of n scenarios by formula, with no random numbers, so each run of the
// benchmark reads the same text. The sine and cosine terms make the numbers differ from one
// scenario to the next, giving the summary something to range over.
MeasurementCombinationCalibrationCampaignReport generated_campaign(std::size_t n) {
  MeasurementCombinationCalibrationCampaignReport c;
  c.schema_version = "tarvelin_measurement_combination_calibration_campaign_v0";
  c.poi = "mu";
  c.ci_level = 0.68;
  c.n_toys = 200;
  c.seeds = {1, 2, 3, 4};
  c.stability = "research-grade";
  c.baseline = sample_result(172.5, 0.5);
  for (std::size_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i);
    // The name carries the index and so is unique within the campaign. The s0 assignment grows
    // with it, from 0.1 at index 0 to 1.099 at index 999.
    MeasurementCombinationCalibrationCampaignScenario s;
    s.name = "scenario_" + std::to_string(i);
    s.assignments = {{"s0", 0.1 + 0.001 * x}, {"s1", 0.2}};
    // The squared cosine keeps sigma between 0.5 and 0.6, never below the baseline's. Index 0
    // gives mu 172.5 and sigma 0.6.
    s.fit = sample_result(172.5 + 0.01 * std::sin(x), 0.5 + 0.1 * std::cos(x) * std::cos(x));
    s.calibration.n_runs = 4;
    s.calibration.min_mean_sigma_star_to_sigma_ratio = 1.0 + 0.01 * std::sin(0.3 * x);
    s.calibration.max_mean_sigma_star_to_sigma_ratio = 1.02 + 0.01 * std::sin(0.3 * x);
    s.calibration.min_sigma_star_ge_sigma_fraction = 0.98;
    s.calibration.toy_generation_method = "measurement_side_gvm_unbiased_sigma2_star_normalized_spec_original_theta";
    // The divisor 0.5 is the sigma given to the baseline above, so the two must be changed
    // together. The ratios lie between 1.0 and 1.2; index 0 gives 0.6 / 0.5 = 1.2.
    s.comparison = {s.fit.confidence_interval.sigma / 0.5,
                    s.fit.confidence_interval.sigma / 0.5,
                    s.calibration.min_mean_sigma_star_to_sigma_ratio,
                    s.calibration.max_mean_sigma_star_to_sigma_ratio,
                    0.01,
                    0.98,
                    0.75};
    c.scenarios.push_back(std::move(s));
  }
  // The aggregate is computed from the finished list, so this has to follow the loop.
  c.aggregate = summarize_campaign_scenarios(n, c.scenarios);
  return c;
}

std::string text_of(const json::Value& v) { return json::json_to_string_pretty(v); }

// The input texts of the three post-processing steps, held in memory so that no disk access enters
// the timings. Each floor reads the same strings as the step it is compared with.
struct Inputs {
  std::string campaign;
  std::vector<std::string> digests;
  std::vector<std::string> matrices;
};

// Built on the first call and shared by all later ones. The stages run in order, campaign to
// digest to brief to family report to matrix, each made from the one before.
const Inputs& inputs() {
  static const Inputs in = [] {
    Inputs i;
    const auto campaign = generated_campaign(1000);
    i.campaign = text_of(records::to_value(campaign));
    const auto digest = summarize_calibration_campaign(campaign).value();
    // The four texts are identical, since what the brief step needs from them is the volume of
    // four digests.
    for (int k = 0; k < 4; ++k) i.digests.push_back(text_of(records::to_value(digest)));
    std::vector<LabelledDigest> labelled;
    for (int k = 0; k < 4; ++k) labelled.emplace_back("d" + std::to_string(k), digest);
    const auto brief = build_calibration_campaign_brief(labelled).value();
    std::vector<LabelledBrief> briefs;
    for (int k = 0; k < 40; ++k) {
      auto b = brief;
      // Each family is a copy of one brief with its first entry's ratio raised by 0.01 per index,
      // so family_0 keeps the original value and family_39 lies 0.39 above it. The brief must have
      // at least one entry.
      b.entries[0].max_fit_sigma_ratio_to_baseline += 0.01 * k;
      briefs.emplace_back("family_" + std::to_string(k), std::move(b));
    }
    const auto report = build_calibration_campaign_family_report(briefs).value();
    const auto matrix = build_calibration_campaign_family_matrix(report).value();
    for (int k = 0; k < 4; ++k) i.matrices.push_back(text_of(records::to_value(matrix)));
    return i;
  }();
  return in;
}

// The floor: parses each text into the generic value and drops it, with no typed record built and
// nothing written.
void read_values(benchmark::State& state, const std::vector<std::string>& texts) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& t : texts) {
      auto v = json::from_json_text<json::Value>(t);
      benchmark::DoNotOptimize(v);
    }
  }
  // One pass over the texts is summed outside the timed loop, then multiplied by the iteration
  // count to give the throughput.
  for (const auto& t : texts) bytes += t.size();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_DigestFloor(benchmark::State& state) { read_values(state, {inputs().campaign}); }
// Times the whole chain from text to text: typed read, summary, conversion to a value, printing.
void BM_Digest(benchmark::State& state) {
  for (auto _ : state) {
    auto campaign = records::calibration_campaign_report_from_json(inputs().campaign);
    auto digest = summarize_calibration_campaign(*campaign);
    auto text = text_of(records::to_value(*digest));
    benchmark::DoNotOptimize(text);
  }
}

void BM_BriefFloor(benchmark::State& state) { read_values(state, inputs().digests); }
void BM_Brief(benchmark::State& state) {
  for (auto _ : state) {
    // The list is rebuilt in each iteration so that reading all four digests is part of the
    // measured time, as it is in the floor.
    std::vector<LabelledDigest> digests;
    for (const auto& t : inputs().digests)
      digests.emplace_back("d", *records::calibration_campaign_digest_from_json(t));
    auto brief = build_calibration_campaign_brief(digests);
    auto text = text_of(records::to_value(*brief));
    benchmark::DoNotOptimize(text);
  }
}

void BM_PortfolioFloor(benchmark::State& state) { read_values(state, inputs().matrices); }
// Four matrices of 40 families each put 160 family rows through the portfolio builder per
// iteration.
void BM_Portfolio(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<LabelledFamilyMatrix> matrices;
    for (const auto& t : inputs().matrices) {
      matrices.emplace_back("m", *records::calibration_campaign_family_matrix_from_json(t));
    }
    auto portfolio = build_calibration_campaign_portfolio(matrices);
    auto text = text_of(records::to_value(*portfolio));
    benchmark::DoNotOptimize(text);
  }
}

void BM_ScenarioStudy16(benchmark::State& state) {
  const auto spec = comb::testing::top_mass_like_spec(0.2, 6);
  MeasurementCombinationScenarioStudySpec doc;
  doc.schema_version = "tarvelin_measurement_combination_scenarios_v0";
  for (int i = 0; i < 16; ++i) {
    comb::MeasurementCombinationScenarioSpec s;
    s.name = "s" + std::to_string(i);
    // The source names are taken from the spec itself so that the overrides refer to sources it
    // has. All six get the same value within a scenario, from 0.05 in s0 to 0.35 in s15.
    for (int k = 0; k < 6; ++k) s.error_on_error.push_back({spec.systematics[k].name, 0.05 + 0.02 * i});
    doc.scenarios.push_back(std::move(s));
  }
  for (auto _ : state) {
    auto r = run_scenario_study(spec, doc, 0.68, comb::CombinationSolver::NumericalPaper);
    if (!r) {
      state.SkipWithError(r.error().to_string().c_str());
      break;
    }
    benchmark::DoNotOptimize(r->aggregate);
  }
  // Recorded with the result so that runs at different worker counts can be told apart.
  state.counters["threads"] = qx::core::pool_size();
}

BENCHMARK(BM_DigestFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Digest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BriefFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Brief)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PortfolioFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Portfolio)->Unit(benchmark::kMillisecond);
// Wall-clock time is needed here: the default is the CPU time of the main thread, which would
// leave out work done on the pool's threads.
BENCHMARK(BM_ScenarioStudy16)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The pool is configured before any benchmark runs; with the variable unset it is left as it is.
  if (const char* t = std::getenv("TARVELIN_BENCH_THREADS")) {
    qx::core::configure_thread_pool(static_cast<unsigned>(std::atoi(t)), false);
  }
  benchmark::Initialize(&argc, argv);
  // Initialize removes the flags it knows from argv, so whatever remains is a mistyped or
  // unsupported argument, and the program stops with 1 before measuring.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
