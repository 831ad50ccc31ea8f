// Loading a binned model from an HS3 document (read, resolve, build) beside
// loading the same model from its pyhf-style workspace (read, build), the
// floor the HS3 path is measured against. The generated model has 50
// channels of 20 bins and 5 samples and uses every modifier kind: a
// normfactor, normsys and histosys on every sample, staterror over all
// samples, a shapesys, a shapefactor and the luminosity. Both documents are
// written in the indented layout of exporters.
//
//   hs3_bench --benchmark_min_time=2
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "translate/hs3/convert.hpp"
#include "translate/hs3/reader.hpp"
#include "translate/pyhf/model_build.hpp"
#include "translate/pyhf/workspace.hpp"

namespace {

using qx::model::HistoSysInterp;
using qx::model::NormSysInterp;

constexpr int kChannels = 50;
// The axes in make_hs3 spell out 20 bins as literal text, so a change here must be made there too,
// or the arrays no longer fit the axes.
constexpr int kBins = 20;
constexpr int kSamples = 5;

// Twelve significant digits keep the yields from being short round numbers: the first one reads
// 100.123456789. Both documents go through this function, so equal values get equal text.
std::string number(double x) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.12g", x);
  return buf;
}

// Deterministic yields: sample s, channel c, bin b, variation v.
double yield(int c, int s, int b, double v = 1.0) { return v * (100.0 / (s + 1) + 3.7 * b + 0.61 * c + 0.123456789); }

// The factor v scales the whole histogram: 1.0 is the nominal yield, 1.03 and 0.97 are the up and
// down shapes, and 2.1 on sample 0 stands in for the observed counts.
std::string list(int c, int s, double v) {
  std::string out = "[";
  for (int b = 0; b < kBins; ++b) out += (b ? ", " : "") + number(yield(c, s, b, v));
  return out + "]";
}

// Five percent of the yield plus 0.01 per bin index. For channel 0, sample 0, bin 1 that is 0.05 *
// 103.823456789 + 0.01 = 5.20117283945.
std::string errors(int c, int s) {
  std::string out = "[";
  for (int b = 0; b < kBins; ++b) out += (b ? ", " : "") + number(0.05 * yield(c, s, b) + 0.01 * b);
  return out + "]";
}

// Lists one parameter name per bin: the stem gamma_stat_ch0 gives gamma_stat_ch0_0 to
// gamma_stat_ch0_19.
std::string bin_names(const std::string& stem) {
  std::string out = "[";
  for (int b = 0; b < kBins; ++b) out += (b ? ", \"" : "\"") + stem + "_" + std::to_string(b) + "\"";
  return out + "]";
}

std::string channel_name(int c) { return "ch" + std::to_string(c); }
std::string sample_name(int s) { return "sample" + std::to_string(s); }

// The parts of the document refer to each other by name: modifiers to constraint distributions,
// the likelihood to distributions and data, the analysis to the likelihood and the domain. A name
// changed in one place must be changed wherever it is repeated. Numbers come from the same helpers
// as in make_pyhf, so the two models stay comparable.
std::string make_hs3() {
  std::string d = "{\n  \"distributions\": [\n";
  for (int c = 0; c < kChannels; ++c) {
    d += "    {\n      \"name\": \"model_" + channel_name(c) + "\",\n      \"type\": \"histfactory_dist\",\n";
    d += "      \"axes\": [{\"name\": \"obs_x_" + channel_name(c) +
         "\", \"min\": 0.0, \"max\": 20.0, \"nbins\": 20}],\n";
    d += "      \"samples\": [\n";
    for (int s = 0; s < kSamples; ++s) {
      const std::string sn = sample_name(s);
      d += "        {\n          \"name\": \"" + sn + "\",\n";
      // The errors stand beside the contents because the staterror modifier below lists parameters
      // but no values of its own.
      d += "          \"data\": {\"contents\": " + list(c, s, 1.0) + ", \"errors\": " + errors(c, s) + "},\n";
      d += "          \"modifiers\": [\n";
      // The name holds the sample but not the channel, so one normalisation factor acts on this
      // sample in all 50 channels.
      d += "            {\"type\": \"normfactor\", \"name\": \"k_" + sn + "\", \"parameter\": \"k_" + sn + "\"},\n";
      // The constraint named here is written after the channel loop. The parameter name,
      // alpha_sys_sample0 for the first sample, is also the modifier name in make_pyhf.
      d += "            {\"type\": \"normsys\", \"name\": \"sys_" + sn + "\", \"parameter\": \"alpha_sys_" + sn +
           "\", \"constraint_name\": \"alpha_sys_" + sn + "Constraint\", \"data\": {\"hi\": 1.05, \"lo\": 0.95}},\n";
      d += "            {\"type\": \"histosys\", \"name\": \"shape_" + sn + "\", \"parameter\": \"alpha_shape_" + sn +
           "\", \"constraint_name\": \"alpha_shape_" + sn +
           "Constraint\", \"data\": {\"hi\": {\"contents\": " + list(c, s, 1.03) +
           "}, \"lo\": {\"contents\": " + list(c, s, 0.97) + "}}},\n";
      // These names hold the channel but not the sample, so the five samples of a channel share
      // one set of 20 parameters.
      d += "            {\"type\": \"staterror\", \"name\": \"stat_" + channel_name(c) +
           "\", \"parameters\": " + bin_names("gamma_stat_" + channel_name(c)) + ", \"constraint_type\": \"Gauss\"},\n";
      // Limited to one sample per channel, as is the shapefactor below on sample 2, so each kind
      // adds 20 parameters per channel.
      if (s == 1) {
        d += "            {\"type\": \"shapesys\", \"name\": \"uncorr_" + channel_name(c) +
             "\", \"parameters\": " + bin_names("gamma_uncorr_" + channel_name(c)) +
             ", \"constraint_type\": \"Poisson\", \"data\": {\"vals\": " + errors(c, s) + "}},\n";
      }
      if (s == 2) {
        d += "            {\"type\": \"shapefactor\", \"name\": \"free_" + channel_name(c) +
             "\", \"parameters\": " + bin_names("gamma_free_" + channel_name(c)) + "},\n";
      }
      // Present on each sample and last in the list, without a comma. The optional modifiers above
      // can therefore end in a comma whether or not they are written.
      d += "            {\"type\": \"lumi\", \"name\": \"Lumi\", \"parameter\": \"Lumi\", \"constraint_name\": "
           "\"lumiConstraint\"}\n";
      d += "          ]\n        }" + std::string(s + 1 < kSamples ? "," : "") + "\n";
    }
    // The comma is unconditional because the constraint distributions follow in the same array.
    d += "      ]\n    },\n";
  }
  for (int s = 0; s < kSamples; ++s) {
    // Declaring kind as std::string turns the literals into strings. The two loops write ten
    // constraints, each a Gaussian of width 1 around its own nom_ parameter.
    for (const std::string kind : {"sys", "shape"}) {
      const std::string p = "alpha_" + kind + "_" + sample_name(s);
      d += "    {\"name\": \"" + p + "Constraint\", \"type\": \"gaussian_dist\", \"x\": \"" + p +
           "\", \"mean\": \"nom_" + p + "\", \"sigma\": 1.0},\n";
    }
  }
  // Closes the distributions array, hence no trailing comma. The mean nominalLumi gets its value
  // 1.0 in parameter_points, and together with the width 0.02 this matches the auxdata and sigmas
  // in make_pyhf.
  d += "    {\"name\": \"lumiConstraint\", \"type\": \"gaussian_dist\", \"x\": \"Lumi\", \"mean\": \"nominalLumi\", "
       "\"sigma\": 0.02}\n  ],\n";
  d += "  \"data\": [\n";
  for (int c = 0; c < kChannels; ++c) {
    // Observed counts are 2.1 times the yield of sample 0, so channel 0, bin 0 holds
    // 210.259259257. make_pyhf uses the same call for its observations.
    d += "    {\"name\": \"obsData_" + channel_name(c) + "\", \"type\": \"binned\", \"axes\": [{\"name\": \"obs_x_" +
         channel_name(c) + "\", \"min\": 0.0, \"max\": 20.0, \"nbins\": 20}], \"contents\": " + list(c, 0, 2.1) + "}" +
         (c + 1 < kChannels ? "," : "") + "\n";
  }
  d += "  ],\n  \"domains\": [{\"name\": \"default_domain\", \"type\": \"product_domain\", \"axes\": [{\"name\": "
       "\"mu\", "
       "\"min\": 0.0, \"max\": 10.0}]}],\n";
  d += "  \"parameter_points\": [{\"name\": \"default_values\", \"parameters\": [{\"name\": \"mu\", \"value\": 1.0}, "
       "{\"name\": \"nominalLumi\", \"value\": 1.0}]}],\n";
  // The parameter of interest is the factor on sample 0, the same choice as the poi in make_pyhf.
  d +=
      "  \"analyses\": [{\"name\": \"simPdf_obsData\", \"likelihood\": \"simPdf_obsData\", \"parameters_of_interest\": "
      "[\"k_sample0\"], \"domains\": [\"default_domain\"]}],\n";
  std::string dists = "[", data = "[";
  for (int c = 0; c < kChannels; ++c) {
    // Distributions and data are paired by position in the likelihood, so both lists are filled in
    // one loop, in the same channel order.
    dists += std::string(c ? ", " : "") + "\"model_" + channel_name(c) + "\"";
    data += std::string(c ? ", " : "") + "\"obsData_" + channel_name(c) + "\"";
  }
  d += "  \"likelihoods\": [{\"name\": \"simPdf_obsData\", \"distributions\": " + dists + "], \"data\": " + data +
       "]}],\n";
  d += "  \"metadata\": {\"hs3_version\": \"0.2\", \"packages\": [{\"name\": \"ROOT\", \"version\": \"6.30\"}]}\n}\n";
  return d;
}

// Describes the same channels, samples and modifiers more compactly: in this format the modifier
// type implies the constraint, so no constraint distributions are written, and a modifier's name
// also names its parameter.
std::string make_pyhf() {
  std::string d = "{\n  \"channels\": [\n";
  for (int c = 0; c < kChannels; ++c) {
    d += "    {\n      \"name\": \"" + channel_name(c) + "\",\n      \"samples\": [\n";
    for (int s = 0; s < kSamples; ++s) {
      const std::string sn = sample_name(s);
      d += "        {\n          \"name\": \"" + sn + "\",\n          \"data\": " + list(c, s, 1.0) + ",\n";
      d += "          \"modifiers\": [\n";
      d += "            {\"name\": \"k_" + sn + "\", \"type\": \"normfactor\", \"data\": null},\n";
      d += "            {\"name\": \"alpha_sys_" + sn +
           "\", \"type\": \"normsys\", \"data\": {\"hi\": 1.05, \"lo\": 0.95}},\n";
      d += "            {\"name\": \"alpha_shape_" + sn +
           "\", \"type\": \"histosys\", \"data\": {\"hi_data\": " + list(c, s, 1.03) +
           ", \"lo_data\": " + list(c, s, 0.97) + "}},\n";
      // The uncertainties travel inside the modifier here, while the HS3 text keeps them with the
      // sample data. The values are the same.
      d += "            {\"name\": \"stat_" + channel_name(c) +
           "\", \"type\": \"staterror\", \"data\": " + errors(c, s) + "},\n";
      if (s == 1) {
        d += "            {\"name\": \"uncorr_" + channel_name(c) +
             "\", \"type\": \"shapesys\", \"data\": " + errors(c, s) + "},\n";
      }
      if (s == 2)
        d += "            {\"name\": \"free_" + channel_name(c) + "\", \"type\": \"shapefactor\", \"data\": null},\n";
      d += "            {\"name\": \"Lumi\", \"type\": \"lumi\", \"data\": null}\n";
      d += "          ]\n        }" + std::string(s + 1 < kSamples ? "," : "") + "\n";
    }
    // Unlike in make_hs3, nothing follows the last channel in this array, so its comma must be
    // left out.
    d += "      ]\n    }" + std::string(c + 1 < kChannels ? "," : "") + "\n";
  }
  d += "  ],\n  \"observations\": [\n";
  for (int c = 0; c < kChannels; ++c) {
    d += "    {\"name\": \"" + channel_name(c) + "\", \"data\": " + list(c, 0, 2.1) + "}" +
         (c + 1 < kChannels ? "," : "") + "\n";
  }
  // The central value 1.0 and width 0.02 of the luminosity belong to the measurement, since the
  // lumi modifier itself carries null data.
  d += "  ],\n  \"measurements\": [{\"name\": \"meas\", \"config\": {\"poi\": \"k_sample0\", \"parameters\": "
       "[{\"name\": \"Lumi\", \"auxdata\": [1.0], \"sigmas\": [0.02]}]}}],\n  \"version\": \"1.0.0\"\n}\n";
  return d;
}

void BM_LoadHs3(benchmark::State& state) {
  const std::string text = make_hs3();
  for (auto _ : state) {
    // The interpolation codes are the same as in BM_LoadPyhfWorkspace. Changing them in one place
    // would make the two benchmarks build different models.
    auto model = qx::translate::hs3::hs3_to_workspace(text, std::nullopt, std::nullopt, NormSysInterp::Code1,
                                                      HistoSysInterp::Code0);
    if (!model) state.SkipWithError(model.error().to_string().c_str());
    benchmark::DoNotOptimize(model);
  }
  // The two documents differ in length, so time per iteration, not bytes per second, is the figure
  // to compare between the HS3 and the pyhf load.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LoadHs3)->Unit(benchmark::kMillisecond);

void BM_ReadHs3DocumentOnly(benchmark::State& state) {
  const std::string text = make_hs3();
  // Stops after reading, on the same text as BM_LoadHs3. The difference between the two times is
  // roughly the cost of resolving and building.
  for (auto _ : state) {
    auto doc = qx::translate::hs3::read_hs3_document(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadHs3DocumentOnly)->Unit(benchmark::kMillisecond);

void BM_LoadPyhfWorkspace(benchmark::State& state) {
  const std::string text = make_pyhf();
  for (auto _ : state) {
    // Reading and building are separate calls here, but both lie in the timed loop, so the result
    // compares with the single call in BM_LoadHs3.
    auto ws = qx::translate::pyhf::Workspace::deserialize(text);
    if (!ws) state.SkipWithError(ws.error().to_string().c_str());
    auto model = qx::translate::pyhf::model_from_workspace(*ws, NormSysInterp::Code1, HistoSysInterp::Code0);
    if (!model) state.SkipWithError(model.error().to_string().c_str());
    benchmark::DoNotOptimize(model);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LoadPyhfWorkspace)->Unit(benchmark::kMillisecond);

}  // namespace
