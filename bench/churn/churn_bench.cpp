// Benchmarks of the churn commands, run by hand:
//  - BM_BootstrapHr/1 and /4: `churn bootstrap-hr` work, 1,000 resamples of
//    10,000 generated customers (Cox refits of 4 covariates) at 1 and 4
//    workers; the goal is at least 3 times faster at 4.
//  - A 1,000,000-row customer CSV of 7 columns (written once to the
//    temporary directory): BM_CsvFloor reads the file and splits it into
//    field views and nothing else; BM_CsvTable reads it into a typed record
//    batch; BM_IngestCore adds the column extraction and the data set builder;
//    BM_IngestCommand runs `tarvelin churn ingest` on it, writing the whole
//    document to a file. The goal is the ingest within 3 times the floor.
#include <benchmark/benchmark.h>

#include <oneapi/tbb/global_control.h>

#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "cli/documents/churn_columns.hpp"
#include "cli/documents/csv_batch_reader.hpp"
#include "core/files.hpp"
#include "core/parallel.hpp"
#include "survival/churn/bootstrap_hr.hpp"
#include "survival/churn/churn_data.hpp"

namespace {

using namespace qx;

// Times the churn code at two levels: a resampling run under a worker limit, and a CSV ingest
// measured in layers that each add work to the one before. The ingest benchmarks share one
// generated file, created by the first call that asks for its path and reused afterwards. The
// in-process layers read that file again in every iteration, so file access is part of their
// times. The last layer starts the real program as a child process and checks its exit status.
void BM_BootstrapHr(benchmark::State& state) {
  core::configure_thread_pool(8, false);
  static const auto data = [] {
    survival::churn::SyntheticChurnConfig c;
    c.n_customers = 10000;
    return *survival::churn::generate_churn_data(c);
  }();
  const std::vector<std::string> names{"plan_basic", "plan_premium", "usage_score", "support_tickets"};
  // The limit holds as long as this object lives, so it covers the whole loop; the pool configured
  // above leaves room for either argument.
  tbb::global_control workers(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto r = survival::churn::bootstrap_hazard_ratios(data.times, data.events, data.covariates, names, 1000, 42, 0.95,
                                                      survival::churn::BootstrapCiMethod::Percentile, 0);
    benchmark::DoNotOptimize(r->hr_ci_lower.data());
    state.counters["n_converged"] = static_cast<double>(r->n_converged);
  }
}
// The resampling runs on pool threads, so wall time is reported instead of the main thread's
// processor time. One iteration is enough for work of this length.
BENCHMARK(BM_BootstrapHr)->Arg(1)->Arg(4)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// An existing file of this name is taken as it is, so after a change to the row format the old
// file must be deleted for the change to show.
const std::filesystem::path& csv_path() {
  static const std::filesystem::path path = [] {
    const auto p = std::filesystem::temp_directory_path() / "tarvelin_churn_bench_1m.csv";
    if (!std::filesystem::exists(p)) {
      std::string text = "customer_id,tenure_months,churned,plan,treated,age,monthly_spend\n";
      const char* plans[] = {"free", "basic", "premium", "enterprise"};
      for (long long i = 0; i < 1000000; ++i) {
        char line[160];
        // Row i = 1 becomes cust0000001,7.69,true,premium,0,19,6.31: 7919 % 3600 is 719, giving
        // 0.5 + 7.19, and 131 / 100 is added to 5. The index is a long long because i * i reaches
        // about 10^12.
        std::snprintf(line, sizeof line, "cust%07lld,%.2f,%s,%s,%d,%lld,%.2f\n", i,
                      0.5 + static_cast<double>(i * 7919 % 3600) / 100.0, (i * 31 % 10) < 6 ? "true" : "false",
                      plans[(i * i + i) % 4], i % 3 == 0 ? 1 : 0, 18 + i % 60,
                      5.0 + static_cast<double>(i * 131 % 10000) / 100.0);
        text += line;
      }
      // The temporary stream closes at the end of this statement, so the file is complete before
      // its path is handed out.
      std::ofstream(p, std::ios::binary) << text;
    }
    return p;
  }();
  return path;
}

void BM_CsvFloor(benchmark::State& state) {
  for (auto _ : state) {
    auto bytes = core::read_file_bytes(csv_path());
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      // Splitting on bare separators suffices because the generated fields contain no quotes or
      // embedded commas. The final newline closes the last field, so header and rows give 7 x
      // 1,000,001 = 7,000,007 views.
      if (text[i] == ',' || text[i] == '\n') {
        fields.push_back(text.substr(start, i - start));
        start = i + 1;
      }
    }
    benchmark::DoNotOptimize(fields.data());
  }
}
BENCHMARK(BM_CsvFloor)->Unit(benchmark::kMillisecond);

void BM_CsvTable(benchmark::State& state) {
  for (auto _ : state) {
    auto batches = cli::documents::read_csv_record_batch(csv_path(), ',');
    benchmark::DoNotOptimize(batches->front().num_rows());
  }
}
BENCHMARK(BM_CsvTable)->Unit(benchmark::kMillisecond);

void BM_IngestCore(benchmark::State& state) {
  for (auto _ : state) {
    auto batches = cli::documents::read_csv_record_batch(csv_path(), ',');
    auto times = cli::documents::churn_column_f64(*batches, "tenure_months");
    auto events = cli::documents::churn_column_event_flags(*batches, "churned");
    auto groups = cli::documents::churn_column_strings(*batches, "plan");
    auto treated = cli::documents::churn_column_flags(*batches, "treated");
    auto age = cli::documents::churn_column_f64(*batches, "age");
    auto spend = cli::documents::churn_column_f64(*batches, "monthly_spend");
    std::vector<std::vector<double>> rows(times->size());
    // Covariates are laid out per customer, and their order must match names below. Every column
    // must be as long as times, which sets the row count.
    for (std::size_t r = 0; r < rows.size(); ++r) rows[r] = {(*age)[r], (*spend)[r]};
    const std::vector<std::string> names{"age", "monthly_spend"};
    // The plan column reaches the builder as 64-bit integers, not text. The closing 24.0 equals
    // observation_end in the mapping file of BM_IngestCommand, so both do the same job.
    auto ds = survival::churn::build_churn_dataset(*times, *events, std::span<const std::int64_t>(*groups),
                                                   std::span<const std::uint8_t>(*treated), rows, names, 24.0);
    benchmark::DoNotOptimize(ds->times.data());
  }
}
BENCHMARK(BM_IngestCore)->Unit(benchmark::kMillisecond);

void BM_IngestCommand(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path();
  const std::string mapping = (dir / "tarvelin_churn_bench.yaml").string();
  std::ofstream(mapping) << "time_col: tenure_months\nevent_col: churned\ngroup_col: plan\ntreated_col: treated\n"
                            "covariate_cols: [age, monthly_spend]\nobservation_end: 24\n";
  const std::string out = (dir / "tarvelin_churn_bench_out.json").string();
  std::vector<std::string> words{"tarvelin", "churn", "ingest", "-i", csv_path().string(), "-m", mapping, "-o", out};
  std::vector<char*> argv;
  // argv points into the strings of words, so words must not be changed or destroyed while
  // children are being started.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only the child's error stream is silenced; the document itself goes to the file given with -o.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    pid_t pid = 0;
    // posix_spawn returns an error number directly, zero meaning the child was started.
    if (posix_spawn(&pid, TARVELIN_CLI_BINARY, &actions, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("cannot start tarvelin");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // The exit code is meaningful only after a normal exit, so a child ended by a signal counts as
    // failed too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("ingest failed");
  }
  posix_spawn_file_actions_destroy(&actions);
}
// The work happens in the child while this process waits, so only wall time reflects it.
BENCHMARK(BM_IngestCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
