// Counts a user gives, through the built program under an address-space
// limit and a time limit: a count above its cap (the largest 64-bit value,
// or a step count whose values would not fit in memory) is refused before
// any work with a validation error naming the option, the value and the
// cap, exit code 1 and nothing written; a count at the cap still runs.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../commands/unbinned/unbinned_fixture.hpp"
#include "fixture.hpp"
#include "hostile_run.hpp"

namespace qx::cli::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kTwoGiB = std::size_t{2} << 30;
constexpr const char* kMax = "18446744073709551615";

// One local-level model (one state, one observation) and two observations.
constexpr const char* kLocalLevel = R"({"local_level": {"q": 1, "r": 1}, "ys": [[1.0], [1.5]]})";

class HostileCounts : public UnbinnedDir {};

TEST_F(HostileCounts, AboveTheCapRefusedBeforeAnyWork) {
  const std::string spec = write_spec("spec.json", gauss_exp_spec(path("events.parquet")));
  write("ll.json", kLocalLevel);
  write("ws.json", kSmallWorkspace);
  write("derive.yaml", derive_config("4611686018427387904"));
  const auto fit = run_hostile({{"fit", "-i", path("ws.json"), "-o", path("fit.json")}});
  ASSERT_EQ(fit.exit_code, 0) << fit.err;
  const auto before = snapshot(dir_);

  const std::string out = "{dir}/out.json";
  const std::string above = std::string(", got ") + kMax + "\n";
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string error;  // the whole standard error, with {dir}
  } cases[] = {
      {"unbinned_fit_toys",
       {"unbinned-fit-toys", "--config", "{dir}/spec.json", "--n-toys", kMax, "-o", out},
       "Error: Validation error: --n-toys must be <= 10000000" + above},
      {"unbinned_fit_toys_bootstrap",
       {"unbinned-fit-toys", "--config", "{dir}/spec.json", "--n-toys", "10", "--summary-ci-method", "percentile",
        "--summary-ci-bootstrap", kMax, "-o", out},
       "Error: Validation error: --summary-ci-bootstrap must be <= 100000" + above},
      {"unbinned_fit_lbfgs_memory",
       {"unbinned-fit", "--config", "{dir}/spec.json", "--opt-m", kMax, "-o", out},
       "Error: Validation error: --opt-m must be <= 1000" + above},
      {"unbinned_hypotest_toys",
       {"unbinned-hypotest-toys", "--config", "{dir}/spec.json", "--mu", "1", "--n-toys", kMax, "-o", out},
       "Error: Validation error: --n-toys must be <= 10000000" + above},
      {"unbinned_scan",
       {"unbinned-scan", "--config", "{dir}/spec.json", "--start", "0", "--stop", "2", "--points", kMax, "-o", out},
       "Error: Validation error: --points must be <= 1000000" + above},
      {"hypotest_toys",
       {"hypotest-toys", "-i", "{dir}/ws.json", "--mu", "1", "--n-toys", kMax, "-o", out},
       "Error: Validation error: --n-toys must be <= 10000000" + above},
      {"churn_bootstrap_hr",
       {"churn", "bootstrap-hr", "--input", "{dir}/customers.json", "--n-bootstrap", kMax, "-o", out},
       "Error: Validation error: --n-bootstrap must be <= 100000" + above},
      {"churn_generate_data",
       {"churn", "generate-data", "--n-customers", kMax, "-o", out},
       "Error: Validation error: --n-customers must be <= 10000000" + above},
      // fault-tree-mc has no thread option: it runs on every processor, so a
      // run without a cap would also hold the whole machine.
      {"fault_tree_mc",
       {"fault-tree-mc", "--config", "{dir}/tree.json", "--n-scenarios", kMax, "-o", out},
       "Error: Validation error: --n-scenarios must be <= 10000000000" + above},
      {"kalman_simulate_by_memory",
       {"timeseries", "kalman-simulate", "--input", "{dir}/ll.json", "--t-max", "100000000", "--output", out},
       "Error: Validation error: --t-max must be <= 4000000 for this model (2 values per step, 8000000 values at "
       "most), got 100000000\n"},
      {"kalman_forecast_by_memory",
       {"timeseries", "kalman-forecast", "--input", "{dir}/ll.json", "--steps", kMax, "--output", out},
       "Error: Validation error: --steps must be <= 1333333 for this model (6 values per step, 8000000 values at "
       "most)" +
           above},
      {"kalman_fit_forecast_by_memory",
       {"timeseries", "kalman-fit", "--input", "{dir}/ll.json", "--forecast-steps", "4611686018427387904", "--output",
        out},
       "Error: Validation error: --forecast-steps must be <= 1333333 for this model (6 values per step, 8000000 "
       "values at most), got 4611686018427387904\n"},
      {"simplified_random_draws",
       {"simplify", "workspace", "-i", "{dir}/ws.json", "--fit", "{dir}/fit.json", "--derive-config",
        "{dir}/derive.yaml", "--experiment", "e", "--analysis-id", "a", "--reference", "r", "-o", out},
       "Error: Validation error: fidelity_smoke.random_draws must be <= 1000000, got 4611686018427387904\n"},
  };
  for (const auto& c : cases) {
    const auto r = run_hostile({with_dir(c.args, dir_), "/dev/null", kTwoGiB, 60});
    EXPECT_EQ(r.exit_code, 1) << c.name << "\n" << r.err;
    EXPECT_EQ(r.err, with_dir(c.error, dir_)) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(tree_changes(before, snapshot(dir_)), "") << c.name;
  }
}

TEST_F(HostileCounts, AtTheCapTheRunFitsInMemory) {
  // The largest simulation the cap allows for a one-state model runs within
  // the same 2 GiB limit. It writes ~300 MB, about half a minute on an idle
  // core: the time limit only stops a runaway, so it leaves room for a busy
  // machine.
  write("ll.json", kLocalLevel);
  const auto r = run_hostile({{"timeseries", "kalman-simulate", "--input", path("ll.json"), "--t-max", "4000000",
                               "--output", path("sim.json")},
                              "/dev/null",
                              kTwoGiB,
                              600});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_GT(fs::file_size(path("sim.json")), std::uintmax_t{8000000});
}

}  // namespace
}  // namespace qx::cli::testing
