// The NTUP import of tests/translate/trex/fixtures/hzz_ntuple.config over the
// HZZ sample tree (nominal and weight variations, flat, jagged and computed
// index variables, a data file) against its floor: the very same fills, read
// from the builder the import assembles, done by the histogram filler alone
// on one file opened per run, with the expressions compiled beforehand.
//
//   trex_bench --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "root/file.hpp"
#include "root/fill/tree_fill.hpp"
#include "translate/trex/assembly.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qx;

const fs::path kRootFiles = fs::path(TARVELIN_REFERENCE_DIR) / "root-files";

std::string config_text() {
  std::ifstream in(fs::path(TARVELIN_SOURCE_DIR) / "tests/translate/trex/fixtures/hzz_ntuple.config");
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

root::expr::CompiledExpr compile(const std::string& text) { return *root::expr::CompiledExpr::compile(text); }

root::fill::HistogramFillSpec spec(const translate::ntuple::NtupleChannel& c, const std::optional<std::string>& w) {
  root::fill::HistogramFillSpec s;
  s.name = "nominal";
  s.variable = compile(c.variable);
  s.bin_edges = c.edges;
  if (w) s.weight = compile(*w);
  if (c.selection) s.selection = compile(*c.selection);
  return s;
}

// Every fill of the import, one spec each, in the import's order.
std::vector<root::fill::HistogramFillSpec> import_fills() {
  const std::string text = config_text();
  auto doc = translate::trex::tokenize_trex_config(text);
  auto config = translate::trex::TrexConfig::from_entries(doc->globals, doc->blocks);
  auto builder = translate::trex::build_trex_ntuple_builder(*doc, *config, kRootFiles.string());
  std::vector<root::fill::HistogramFillSpec> specs;
  for (const auto& c : builder->channels) {
    for (const auto& s : c.samples) {
      specs.push_back(spec(c, s.weight));
      for (const auto& m : s.modifiers) {
        if (const auto* v = std::get_if<translate::ntuple::VariationRequest>(&m)) {
          for (const auto* side : {&v->up, &v->down}) {
            if (*side) specs.push_back(spec(c, (*side)->weight));
          }
        }
      }
    }
    if (!c.data_files.empty()) specs.push_back(spec(c, std::nullopt));
  }
  return specs;
}

void BM_TrexNtupleImport(benchmark::State& state) {
  const std::string text = config_text();
  for (auto _ : state) {
    auto ws = translate::trex::trex_config_to_workspace(text, kRootFiles.string());
    if (!ws) {
      state.SkipWithError(ws.error().to_string().c_str());
      return;
    }
    benchmark::DoNotOptimize(ws);
  }
}

void BM_FillerAloneFloor(benchmark::State& state) {
  const auto specs = import_fills();
  state.counters["fills"] = static_cast<double>(specs.size());
  for (auto _ : state) {
    // Opened anew like the import's per-call cache, so that both decompress
    // the baskets they read.
    const auto file = root::RootFile::open((kRootFiles / "uproot-HZZ.root").string());
    const auto tree = file->get_tree("events");
    for (const auto& s : specs) {
      auto h = root::fill::fill_histograms_from_tree(*file, *tree, {s});
      benchmark::DoNotOptimize(h);
    }
  }
}

BENCHMARK(BM_TrexNtupleImport)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FillerAloneFloor)->Unit(benchmark::kMicrosecond);

}  // namespace
