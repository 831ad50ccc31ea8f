// Whole-process timings of the unbinned commands.
//
// BM_UnbinnedFit: `tarvelin unbinned-fit` on 100k Gauss+Exp events (a
// Parquet event file and a JSON specification), beside BM_PeerFit, the same
// NLL in numpy minimised by scipy's L-BFGS-B (peer_fit.py beside this file,
// run with /usr/bin/python3), also as a whole process; the peer's counter
// "speedup" is its time over ours at one worker. Both fits start from the
// same point within the same bounds and their results are compared once.
//
// BM_FitToys: `tarvelin unbinned-fit-toys --n-toys 1000` on 1200 events at 1,
// 2, 4 and 8 workers. "speedup" is the one-worker time over this one by the
// command's own wall time (its metrics document: the warm-start fit, the
// toys and their summary); "speedup_process" the same by whole-process time,
// which also holds the program's start and the loading of the
// specification, both done once whatever the worker count.
//
// BM_UnbinnedFitLarge: `unbinned-fit` at 3e5, 1e6 and 3e6 events with free
// yields (a background yield near 7e5 at 1e6 events), one worker, by the
// default path and with --opt-smooth-bounds; counters "n_iter" and
// "converged" of the fit.
//
// BM_UnbinnedFitReferenceLarge: `unbinned-fit --config ev1e6b.json
// --threads 1` of the shared reference folder unbinned-large (a million
// events, a peak yield of 1000 mu beside a background yield started at 7e5;
// ../shared/reference/unbinned-large from the source root, skipped when
// absent), by the default path and with --opt-smooth-bounds; counters
// "n_iter", "converged" and "nll".
//
// BM_FixedShapeFit: `unbinned-fit` of 100k events whose two densities (a
// 400-centre kernel density and a histogram) have no free parameter, at 1
// and 4 workers.
//
// Each iteration starts the program afresh and waits for it. Run by hand.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "../workspace_tools/run_process.hpp"
#include "core/rng/chacha.hpp"
#include "core/rng/uniform.hpp"
#include "core/rng/ziggurat.hpp"
#include "unbinned/event_parquet.hpp"
#include "unbinned/event_store.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path kDir = fs::temp_directory_path() / ("tarvelin_unbinned_bench_" + std::to_string(getpid()));

// Gauss+Exp events: one in six from the peak (mean 125, width 2.5).
std::vector<double> events(std::size_t n) {
  constexpr double lo = 100.0, hi = 160.0, slope = -0.03;
  qx::core::rng::ChaCha12 rng(99);
  std::vector<double> x;
  x.reserve(n);
  while (x.size() < n) {
    if (x.size() % 6 == 0) {
      const double v = 125.0 + 2.5 * qx::core::rng::standard_normal(rng);
      if (v >= lo && v <= hi) x.push_back(v);
      continue;
    }
    const double u = qx::core::rng::uniform01(rng);
    x.push_back(
        std::clamp(std::log(std::exp(slope * lo) + u * (std::exp(slope * hi) - std::exp(slope * lo))) / slope, lo, hi));
  }
  return x;
}

// Writes events.parquet, events.f64 (for the peer) and spec.json under a
// directory of its own. The peak's base yield is its expected count, so mu
// is near 1; n_b starts at 90% of the background count.
std::string prepare(const std::string& name, std::size_t n) {
  const fs::path dir = kDir / name;
  if (fs::exists(dir / "spec.json")) return (dir / "spec.json").string();
  fs::create_directories(dir);
  const std::vector<double> x = events(n);
  auto store = qx::unbinned::EventStore::create({qx::unbinned::ObservableSpec::make("x", 100.0, 160.0)}, {{"x", x}},
                                                std::nullopt);
  if (!store || !qx::unbinned::write_events_parquet(*store, (dir / "events.parquet").string())) return {};
  std::ofstream(dir / "events.f64", std::ios::binary)
      .write(reinterpret_cast<const char*>(x.data()), static_cast<std::streamsize>(x.size() * sizeof(double)));
  const double n_b = 0.9 * static_cast<double>(n) * 5.0 / 6.0;
  const nlohmann::json spec = {
      {"schema_version", "tarvelin_unbinned_spec_v0"},
      {"model",
       {{"poi", "mu"},
        {"parameters",
         {{{"name", "mu"}, {"init", 1.0}, {"bounds", {0.0, 5.0}}},
          {{"name", "m0"}, {"init", 124.0}, {"bounds", {115.0, 135.0}}},
          {{"name", "sigma"}, {"init", 3.0}, {"bounds", {0.5, 10.0}}},
          {{"name", "lam"}, {"init", -0.03}, {"bounds", {-0.2, 0.05}}},
          {{"name", "n_b"}, {"init", n_b}, {"bounds", {0.0, 1e7}}}}}}},
      {"channels",
       {{{"name", "sr"},
         {"data", {{"file", "events.parquet"}}},
         {"observables", {{{"name", "x"}, {"bounds", {100.0, 160.0}}}}},
         {"processes",
          {{{"name", "sig"},
            {"pdf", {{"type", "gaussian"}, {"observable", "x"}, {"params", {"m0", "sigma"}}}},
            {"yield", {{"type", "scaled"}, {"base_yield", static_cast<double>(n) / 6.0}, {"scale", "mu"}}}},
           {{"name", "bkg"},
            {"pdf", {{"type", "exponential"}, {"observable", "x"}, {"params", {"lam"}}}},
            {"yield", {{"type", "parameter"}, {"name", "n_b"}}}}}}}}}};
  std::ofstream(dir / "spec.json") << spec.dump(1);
  return (dir / "spec.json").string();
}

int run_program(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  return bench_support::run_quiet(std::move(argv));
}

double seconds_of(const std::string& program, const std::vector<std::string>& args) {
  const auto t0 = std::chrono::steady_clock::now();
  if (run_program(program, args) != 0) return -1.0;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double g_ours_fit_seconds = 0.0;         // one worker, from BM_UnbinnedFit
double g_toys_one_worker = 0.0;          // the command's own wall time at 1 worker
double g_toys_one_worker_process = 0.0;  // the whole process at 1 worker

void BM_UnbinnedFit(benchmark::State& state) {
  const std::string spec = prepare("fit", 100000);
  const std::string threads = std::to_string(state.range(0));
  const std::string result = (fs::path(spec).parent_path() / "ours.json").string();
  if (run_program(TARVELIN_CLI_BINARY, {"unbinned-fit", "--config", spec, "--threads", threads, "-o", result}) != 0) {
    state.SkipWithError("unbinned-fit failed");
    return;
  }
  std::ifstream in(result);
  const auto doc = nlohmann::json::parse(in);
  state.counters["converged"] = doc["converged"].get<bool>() ? 1.0 : 0.0;
  state.counters["n_fev"] = doc["n_fev"].get<double>();
  double total = 0.0;
  for (auto _ : state) {
    const double s = seconds_of(TARVELIN_CLI_BINARY, {"unbinned-fit", "--config", spec, "--threads", threads});
    if (s < 0) {
      state.SkipWithError("unbinned-fit failed");
      break;
    }
    total += s;
  }
  if (state.range(0) == 1 && state.iterations() > 0)
    g_ours_fit_seconds = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_UnbinnedFit)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PeerFit(benchmark::State& state) {
  const std::string spec = prepare("fit", 100000);
  const fs::path dir = fs::path(spec).parent_path();
  const std::string script = (fs::path(TARVELIN_SOURCE_DIR) / "bench/unbinned/peer_fit.py").string();
  const std::string events = (dir / "events.f64").string();
  if (run_program("/usr/bin/python3", {script, spec, events, (dir / "peer.json").string()}) != 0) {
    state.SkipWithError("peer_fit.py failed (needs /usr/bin/python3 with numpy and scipy)");
    return;
  }
  {
    std::ifstream pin(dir / "peer.json"), oin(dir / "ours.json");
    const auto peer = nlohmann::json::parse(pin);
    state.counters["converged"] = peer["converged"].get<bool>() ? 1.0 : 0.0;
    state.counters["n_fev"] = peer["n_fev"].get<double>();
    if (oin) {
      const auto ours = nlohmann::json::parse(oin);
      state.counters["nll_minus_ours"] = peer["nll"].get<double>() - ours["nll"].get<double>();
      state.counters["mu_minus_ours"] = peer["bestfit"][0].get<double>() - ours["bestfit"][0].get<double>();
    }
  }
  double total = 0.0;
  for (auto _ : state) {
    const double s = seconds_of("/usr/bin/python3", {script, spec, events});
    if (s < 0) {
      state.SkipWithError("peer_fit.py failed");
      break;
    }
    total += s;
  }
  if (g_ours_fit_seconds > 0.0 && state.iterations() > 0) {
    state.counters["speedup"] = total / static_cast<double>(state.iterations()) / g_ours_fit_seconds;
  }
}
BENCHMARK(BM_PeerFit)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FitToys(benchmark::State& state) {
  const std::string spec = prepare("toys", 1200);
  const std::string threads = std::to_string(state.range(0));
  const std::string metrics = (fs::path(spec).parent_path() / ("metrics_" + threads + ".json")).string();
  double process = 0.0;
  double command = 0.0;
  for (auto _ : state) {
    const double s =
        seconds_of(TARVELIN_CLI_BINARY, {"unbinned-fit-toys", "--config", spec, "--n-toys", "1000", "--threads",
                                         threads, "-o", "/dev/null", "--json-metrics", metrics});
    if (s < 0) {
      state.SkipWithError("unbinned-fit-toys failed");
      break;
    }
    process += s;
    std::ifstream in(metrics);
    command += nlohmann::json::parse(in)["timing"]["wall_time_s"].get<double>();
  }
  if (state.iterations() == 0) return;
  const double n = static_cast<double>(state.iterations());
  state.counters["command_s"] = command / n;
  if (state.range(0) == 1) {
    g_toys_one_worker = command / n;
    g_toys_one_worker_process = process / n;
  }
  if (g_toys_one_worker > 0.0) {
    state.counters["speedup"] = g_toys_one_worker / (command / n);
    state.counters["speedup_per_worker"] = g_toys_one_worker / (command / n) / static_cast<double>(state.range(0));
    state.counters["speedup_process"] = g_toys_one_worker_process / (process / n);
  }
}
BENCHMARK(BM_FitToys)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// A large fit with free yields: the peak's strength in [0, 1000] over a base
// yield of 1000, the background yield starting at 90% of its count, one
// worker; the default path and (Arg 1) the smooth bounds.
std::string prepare_large(std::size_t n) {
  const std::string name = "large_" + std::to_string(n);
  const fs::path dir = kDir / name;
  const std::string spec = prepare(name, n);
  if (spec.empty()) return spec;
  std::ifstream in(spec);
  auto doc = nlohmann::json::parse(in);
  in.close();
  doc["model"]["parameters"][0] = {{"name", "mu"}, {"init", 1.0}, {"bounds", {0.0, 1000.0}}};
  doc["channels"][0]["processes"][0]["yield"]["base_yield"] = 1000.0;
  std::ofstream(spec) << doc.dump(1);
  return spec;
}

void BM_UnbinnedFitLarge(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::string spec = prepare_large(n);
  std::vector<std::string> args = {"unbinned-fit", "--config", spec, "--threads", "1"};
  if (state.range(1) != 0) args.push_back("--opt-smooth-bounds");
  std::vector<std::string> with_output = args;
  with_output.insert(with_output.end(), {"-o", (fs::path(spec).parent_path() / "ours.json").string()});
  for (auto _ : state) {
    if (seconds_of(TARVELIN_CLI_BINARY, with_output) < 0) {
      state.SkipWithError("unbinned-fit failed");
      return;
    }
  }
  std::ifstream in(fs::path(spec).parent_path() / "ours.json");
  const auto doc = nlohmann::json::parse(in);
  state.counters["converged"] = doc["converged"].get<bool>() ? 1.0 : 0.0;
  state.counters["n_iter"] = doc["n_iter"].get<double>();
  state.counters["nll"] = doc["nll"].get<double>();
}
BENCHMARK(BM_UnbinnedFitLarge)
    ->ArgsProduct({{300000, 1000000, 3000000}, {0, 1}})
    ->ArgNames({"events", "smooth"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// The shared reference folder's million events, read where they are.
void BM_UnbinnedFitReferenceLarge(benchmark::State& state) {
  const fs::path folder = fs::path(TARVELIN_SOURCE_DIR) / ".." / "shared" / "reference" / "unbinned-large";
  if (!fs::exists(folder / "ev1e6b.parquet")) {
    state.SkipWithError("the shared reference folder unbinned-large is absent");
    return;
  }
  // The specification names its events relative to itself: copy it beside a
  // link to them.
  const fs::path dir = kDir / "reference_large";
  fs::create_directories(dir);
  fs::copy_file(folder / "ev1e6b.json", dir / "ev1e6b.json", fs::copy_options::overwrite_existing);
  if (!fs::exists(dir / "ev1e6b.parquet")) fs::create_symlink(fs::absolute(folder / "ev1e6b.parquet"), dir / "ev1e6b.parquet");
  std::vector<std::string> args = {"unbinned-fit", "--config", (dir / "ev1e6b.json").string(), "--threads", "1",
                                   "-o", (dir / "ours.json").string()};
  if (state.range(0) != 0) args.push_back("--opt-smooth-bounds");
  for (auto _ : state) {
    if (seconds_of(TARVELIN_CLI_BINARY, args) < 0) {
      state.SkipWithError("unbinned-fit failed");
      return;
    }
  }
  std::ifstream in(dir / "ours.json");
  const auto doc = nlohmann::json::parse(in);
  state.counters["converged"] = doc["converged"].get<bool>() ? 1.0 : 0.0;
  state.counters["n_iter"] = doc["n_iter"].get<double>();
  state.counters["nll"] = doc["nll"].get<double>();
}
BENCHMARK(BM_UnbinnedFitReferenceLarge)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("smooth")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// 100k events fitted with two densities of no free parameter: a kernel
// density of 400 centres for the peak and a 30-bin histogram for the
// background; only the yields float. At 1 and 4 workers.
std::string prepare_fixed_shapes() {
  const std::string spec = prepare("fixed_shapes", 100000);
  if (spec.empty()) return spec;
  std::ifstream in(spec);
  auto doc = nlohmann::json::parse(in);
  in.close();
  if (doc["channels"][0]["processes"][0]["pdf"]["type"] == "kde") return spec;  // prepared before
  std::vector<double> centers;
  qx::core::rng::ChaCha12 rng(7);
  while (centers.size() < 400) {
    const double v = 125.0 + 2.5 * qx::core::rng::standard_normal(rng);
    if (v >= 100.0 && v <= 160.0) centers.push_back(v);
  }
  std::vector<double> edges, content;
  for (int i = 0; i <= 30; ++i) edges.push_back(100.0 + 2.0 * i);
  for (int i = 0; i < 30; ++i) content.push_back(std::exp(-0.03 * (101.0 + 2.0 * i)));
  doc["model"]["parameters"] = {{{"name", "mu"}, {"init", 1.0}, {"bounds", {0.0, 5.0}}},
                                doc["model"]["parameters"][4]};
  auto& procs = doc["channels"][0]["processes"];
  procs[0]["pdf"] = {{"type", "kde"}, {"observable", "x"}, {"bandwidth", 1.0}, {"centers", centers}};
  procs[1]["pdf"] = {{"type", "histogram"}, {"observable", "x"}, {"bin_edges", edges}, {"bin_content", content}};
  std::ofstream(spec) << doc.dump(1);
  return spec;
}

void BM_FixedShapeFit(benchmark::State& state) {
  const std::string spec = prepare_fixed_shapes();
  const std::string threads = std::to_string(state.range(0));
  const std::string out = (fs::path(spec).parent_path() / ("ours_" + threads + ".json")).string();
  for (auto _ : state) {
    if (seconds_of(TARVELIN_CLI_BINARY, {"unbinned-fit", "--config", spec, "--threads", threads, "-o", out}) < 0) {
      state.SkipWithError("unbinned-fit failed");
      return;
    }
  }
  std::ifstream in(out);
  const auto doc = nlohmann::json::parse(in);
  state.counters["converged"] = doc["converged"].get<bool>() ? 1.0 : 0.0;
  state.counters["n_fev"] = doc["n_fev"].get<double>();
}
BENCHMARK(BM_FixedShapeFit)->Arg(1)->Arg(4)->ArgNames({"threads"})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
