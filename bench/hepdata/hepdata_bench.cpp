// The HEPData import on a 200 MB gzip-compressed tar (about 450 MB of
// workspace-like number text in 24 files, made once with GNU tar), each step
// beside the standard tool on the same file:
//   extraction      extract_archive          vs  tar -xzf
//   download        download_hepdata_archive vs  curl -o   (plain http, loopback)
//   digest          hepdata_file_sha256      vs  sha256sum
// Goals: extraction within 1.2x of tar, download and digest within 1.1x.
// Wall-clock times; the download uses the step's own download_s.
// The files live under $TMPDIR and are removed at the end.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "hepdata/download.hpp"
#include "hepdata/extract.hpp"
#include "hepdata/support/loopback_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qx::hepdata;

constexpr int kFiles = 24;
// A lower bound of 19 MiB per file, which makes 24 files about 478 million bytes before
// compression.
constexpr std::size_t kFileBytes = std::size_t{19} << 20;

struct Fixture {
  fs::path dir;
  fs::path archive;
  std::unique_ptr<testing::LoopbackServer> server;

  Fixture() {
    // The process id keeps two runs at the same time from sharing a directory.
    dir = fs::temp_directory_path() / ("qx_hepdata_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir / "src/bundle");
    fs::create_directories(dir / "www");
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(0.0, 1000.0);
    for (int f = 0; f < kFiles; ++f) {
      std::ofstream out(dir / "src/bundle" / ("part_" + std::to_string(f) + ".json"));
      std::string text = "[";
      char number[32];
      while (text.size() < kFileBytes) {
        // Each number brings its own comma and space, so the array is left open for one more
        // element, which the closing "0]" supplies. The loop stops at the first number that
        // reaches kFileBytes, so a file ends a few bytes above it.
        std::snprintf(number, sizeof number, "%.6f, ", u(rng));
        text += number;
      }
      text += "0]";
      // The stream closes at the end of this loop pass, so each file is fully written before tar
      // reads it.
      out << text;
    }
    archive = dir / "www/bundle.tar.gz";
    // Changing into src first makes the member names start with bundle/ and not with the temporary
    // path.
    testing::run_program({"/usr/bin/tar", "-czf", archive.string(), "-C", (dir / "src").string(), "bundle"});
    fs::remove_all(dir / "src");
    server = std::make_unique<testing::LoopbackServer>(dir / "www", std::nullopt);
  }
  ~Fixture() {
    // The server is stopped before the directory it serves is deleted.
    server.reset();
    fs::remove_all(dir);
  }
};

Fixture& fixture() {
  // Built at the first call, so a run that selects none of these benchmarks creates no files. The
  // destructor runs at normal program exit and removes the directory.
  static Fixture f;
  return f;
}

void report_size(benchmark::State& state) {
  state.counters["archive_MB"] = static_cast<double>(fs::file_size(fixture().archive)) / 1e6;
}

void BM_Extract(benchmark::State& state) {
  // Asking for the path here also builds the fixture, if it does not exist yet, before the timed
  // loop starts.
  const fs::path out = fixture().dir / "extracted";
  for (auto _ : state) {
    ExtractBudget budget;
    auto ok = extract_archive(fixture().archive, out, budget);
    if (!ok) state.SkipWithError(ok.error().message().c_str());
    // Deleting the output is kept out of the timing, and it lets each extraction start without a
    // destination directory.
    state.PauseTiming();
    fs::remove_all(out);
    state.ResumeTiming();
  }
  report_size(state);
}
// Wall-clock time is what makes the pair comparable: the tar run does its work in a child process,
// whose CPU time is not counted for this one. Five fixed iterations bound the length of the run.
BENCHMARK(BM_Extract)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_ExtractGnuTar(benchmark::State& state) {
  const fs::path out = fixture().dir / "extracted";
  for (auto _ : state) {
    // tar -C needs an existing directory, so it is made anew after each removal. This and the
    // start of the process count in the measured time.
    fs::create_directories(out);
    testing::run_program({"/usr/bin/tar", "-xzf", fixture().archive.string(), "-C", out.string()});
    state.PauseTiming();
    fs::remove_all(out);
    state.ResumeTiming();
  }
  report_size(state);
}
BENCHMARK(BM_ExtractGnuTar)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_Download(benchmark::State& state) {
  if (!fixture().server->running()) return state.SkipWithError("python3 is needed for the loopback server");
  const auto fetcher = make_http_fetcher();
  ManifestDataset d;
  d.id = "bench";
  // The doi field carries a loopback URL here, so the download is served from this machine.
  d.doi = fixture().server->url("/file/bundle.tar.gz");
  const fs::path cache = fixture().dir / "cache";
  for (auto _ : state) {
    auto prepared = download_hepdata_archive(d, cache, false, *fetcher);
    if (!prepared) return state.SkipWithError(prepared.error().message().c_str());
    // With UseManualTime the reported time is this value alone, so other work in the call and the
    // removal of the cache below do not count, and no pause is needed.
    state.SetIterationTime(prepared->timings.download_s);
    // Without this the next iteration would find the archive of the previous one in the cache
    // directory.
    fs::remove_all(cache);
  }
  report_size(state);
}
BENCHMARK(BM_Download)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_DownloadCurl(benchmark::State& state) {
  if (!fixture().server->running()) return state.SkipWithError("python3 is needed for the loopback server");
  const fs::path out = fixture().dir / "curl.download";
  for (auto _ : state) {
    testing::run_program({"/usr/bin/curl", "-s", "-o", out.string(), fixture().server->url("/file/bundle.tar.gz")});
    // The removal is untimed, and curl writes to a new file each time.
    state.PauseTiming();
    fs::remove(out);
    state.ResumeTiming();
  }
  report_size(state);
}
BENCHMARK(BM_DownloadCurl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_Sha256(benchmark::State& state) {
  for (auto _ : state) {
    auto digest = hepdata_file_sha256(fixture().archive);
    benchmark::DoNotOptimize(digest);
  }
  report_size(state);
}
BENCHMARK(BM_Sha256)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_Sha256sum(benchmark::State& state) {
  for (auto _ : state) {
    // The measured time includes starting the process, a cost that the in-process digest above
    // does not have.
    testing::run_program({"/usr/bin/sha256sum", fixture().archive.string()});
  }
  report_size(state);
}
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
