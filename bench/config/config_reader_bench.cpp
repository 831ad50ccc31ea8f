// Reading a generated 5 MB analysis specification with a TREx YAML input
// block (hundreds of regions, samples and systematics) into records, beside
// the floor: libyaml's event loop over the same text, building nothing.
// The goal is to stay within three times the floor.
#include <yaml.h>

#include <string>

#include <benchmark/benchmark.h>

#include "config/analysis_spec.hpp"
#include "core/yaml/loader.hpp"
#include "core/yaml/reader.hpp"

namespace {

// Assembles the text by plain appending, so the nesting rests on the hand-written indentation:
// regions, samples and systematics sit four spaces deep under trex_config_yaml, their list items
// at six and the keys of an item at eight. A changed indent moves a key to another mapping or
// breaks the parse.
std::string large_spec() {
  std::string s =
      "schema_version: trex_analysis_spec_v0\n"
      "analysis: {name: bench, description: generated, tags: [bench]}\n"
      "inputs:\n"
      "  mode: trex_config_yaml\n"
      "  trex_config_yaml:\n"
      "    read_from: NTUP\n"
      "    tree_name: events\n"
      "    regions:\n";
  for (int r = 0; r < 800; ++r) {
    s += "      - name: region_" + std::to_string(r) + "\n";
    s += "        variable: \"m_jj / 1000.0\"\n";
    s += "        selection: \"n_jets >= 2 && lep_pt > 27 && region_id == " + std::to_string(r) + "\"\n";
    s += "        binning_edges: [";
    // Writes 61 edges, which bound 60 bins, from 0 to 750 in steps of 12.5. std::to_string gives
    // six decimals, so e = 1 is written as 12.500000. The separator goes before each edge but the
    // first.
    for (int e = 0; e <= 60; ++e) s += (e ? ", " : "") + std::to_string(e * 12.5);
    s += "]\n";
  }
  s += "    samples:\n";
  for (int i = 0; i < 1700; ++i) {
    s += "      - name: sample_" + std::to_string(i) + "\n";
    // The std::string wrapper is needed because two character pointers cannot be added. Sample 0
    // is the data sample and the other 1699 are mc.
    s += std::string("        kind: ") + (i == 0 ? "data" : "mc") + "\n";
    s += "        file: ntuples/sample_" + std::to_string(i) + ".root\n";
    s += "        weight: \"weight_mc * weight_pileup * weight_lepton_sf\"\n";
    s += "        regions: [";
    // Picks 40 regions in steps of 7, wrapped at the region count so that each name exists. The
    // largest step is 39 * 7 = 273, below 800, so no region repeats within a sample. Sample 799
    // starts with region_799 and goes on with region_6.
    for (int r = 0; r < 40; ++r) s += (r ? ", region_" : "region_") + std::to_string((i + r * 7) % 800);
    s += "]\n";
    s += "        norm_factors: [mu_" + std::to_string(i % 10) + "]\n";
    s += "        norm_sys:\n";
    for (int n = 0; n < 6; ++n) {
      // The digit n is pasted behind a fixed prefix: n = 3 gives lo 0.93 and hi 1.03. This works
      // as two decimals while n stays a single digit.
      s += "          - {name: xsec_" + std::to_string(n) + ", lo: 0.9" + std::to_string(n) + ", hi: 1.0" +
           std::to_string(n) + "}\n";
    }
    s += "        stat_error: true\n";
  }
  s += "    systematics:\n";
  for (int i = 0; i < 3000; ++i) {
    s += "      - name: syst_" + std::to_string(i) + "\n";
    s += "        type: weight\n";
    s += "        samples: [";
    // The same stepping with 60 names: the largest step is 59 * 11 = 649, below 1500, so the names
    // in one list differ. Wrapping at 1500 keeps them inside the 1700 samples written above.
    for (int k = 0; k < 60; ++k) s += (k ? ", sample_" : "sample_") + std::to_string((i + k * 11) % 1500);
    s += "]\n";
    s += "        weight_up: \"weight_syst_" + std::to_string(i) + "_up\"\n";
    s += "        weight_down: \"weight_syst_" + std::to_string(i) + "_down\"\n";
  }
  // Starting at column zero closes the inputs mapping, which makes execution and gates its
  // siblings.
  s += "execution:\n"
       "  determinism: {threads: 1}\n"
       "  import: {enabled: true, output_json: out/workspace.json}\n"
       "  fit: {enabled: true, output_json: out/fit.json}\n"
       "  profile_scan: {enabled: false, start: 0, stop: 2, points: 21, output_json: out/scan.json}\n"
       "  report:\n"
       "    enabled: false\n"
       "    out_dir: out/report\n"
       "    overwrite: true\n"
       "    include_covariance: false\n"
       "    render: {enabled: false}\n"
       "    skip_uncertainty: true\n"
       "    uncertainty_grouping: prefix_1\n"
       "gates:\n"
       "  baseline_compare: {enabled: false, baseline_dir: b, require_same_host: false, max_slowdown: 1.5}\n";
  return s;
}

const std::string& text() {
  // Built at the first call and then shared, so the benchmarks here measure the same bytes. Each
  // takes the reference before its loop, which keeps the generation out of the timing.
  static const std::string s = large_spec();
  return s;
}

void BM_LibyamlEventLoop(benchmark::State& state) {
  const std::string& t = text();
  for (auto _ : state) {
    yaml_parser_t parser;
    yaml_parser_initialize(&parser);
    // The parser reads straight from this buffer without copying it, so the text must outlive the
    // parser. The static string does.
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(t.data()), t.size());
    std::size_t events = 0;
    for (bool done = false; !done;) {
      yaml_event_t e;
      if (!yaml_parser_parse(&parser, &e)) break;
      // The type has to be read before yaml_event_delete, which clears the event.
      done = e.type == YAML_STREAM_END_EVENT;
      ++events;
      yaml_event_delete(&e);
    }
    yaml_parser_delete(&parser);
    benchmark::DoNotOptimize(events);
  }
  // Total bytes over all iterations, from which the library derives bytes per second, the figure
  // that compares directly across the three benchmarks.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
  state.counters["MB"] = static_cast<double>(t.size()) / 1e6;
}
BENCHMARK(BM_LibyamlEventLoop)->Unit(benchmark::kMillisecond);

// The loading stage alone: the as-written tree of the configuration readers.
void BM_LoadTree(benchmark::State& state) {
  const std::string& t = text();
  for (auto _ : state) {
    // The document is destroyed at the end of each iteration, so freeing the tree is part of the
    // measured time.
    auto doc = qx::core::yaml::load_yaml_document(t, qx::core::yaml::config_load_options());
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_LoadTree)->Unit(benchmark::kMillisecond);

void BM_ReadAnalysisSpec(benchmark::State& state) {
  const std::string& t = text();
  for (auto _ : state) {
    // Takes the same raw text as the two benchmarks above, so this time covers the whole way from
    // text to records.
    auto spec = qx::config::AnalysisSpecV0::from_yaml(t);
    if (!spec) state.SkipWithError(spec.error().to_string().c_str());
    benchmark::DoNotOptimize(spec);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_ReadAnalysisSpec)->Unit(benchmark::kMillisecond);

}  // namespace
