// A cabinetry analysis over real ntuples (reference/trex/test/inputs/Ntuple,
// tree nominal_Loose; configuration fixtures/ntuple.yml). The histogram files
// the import needs are built here the way cabinetry builds them (region and
// sample filters joined, a template's weight in place of the sample's,
// sqrt(sum of w^2) as statistical uncertainty), with the ROOT reader and
// histogram filler; the workspace's yields must equal those of
// fixtures/ntuple_reference.json, filled independently with jsroot by
// tools/reference/cabinetry/ntuple_reference.mjs.
#include <cmath>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../histfactory/temp_dir.hpp"
#include "root/file.hpp"
#include "root/fill/tree_fill.hpp"
#include "translate/cabinetry/convert.hpp"
#include "translate/cabinetry/histogram_files.hpp"
#include "test_paths.hpp"

namespace qx::translate::cabinetry {
namespace {

namespace fs = std::filesystem;
using V = std::vector<double>;

const fs::path kFixtures = fs::path(TARVELIN_SOURCE_DIR) / "tests/translate/cabinetry/fixtures";
const fs::path kNtuples = fs::path(TARVELIN_REFERENCE_DIR) / "trex/test/inputs/Ntuple";

root::expr::CompiledExpr compile(const std::string& text) {
  auto e = root::expr::CompiledExpr::compile(text);
  EXPECT_TRUE(e.has_value()) << text;
  return e ? *e : root::expr::CompiledExpr{};
}

// Each filter gets its own parentheses, since && binds tighter than ||: "a || b" and "c" give "(a
// || b) && (c)", where plain joining would read as a || (b && c). A filter that is not set is left
// out, and with neither set the empty result means no selection.
std::string joined_filter(const RegionBlock& region, const SampleBlock& sample) {
  std::string out;
  for (const auto* f : {&region.filter, &sample.filter}) {
    if (!*f) continue;
    out += (out.empty() ? "(" : " && (") + **f + ")";
  }
  return out;
}

// One histogram per weight (empty: unit weight) over the region's binning.
std::vector<root::fill::FilledHistogram> fill(const RegionBlock& region, const SampleBlock& sample,
                                              const std::vector<std::optional<std::string>>& weights) {
  // Needs a sample whose path is a single string, since std::get throws std::bad_variant_access
  // for another alternative. The sample's tree and the region's variable and binning must be set
  // as well, because they are dereferenced below.
  const std::string file_name = std::get<std::string>(sample.sample_path->value);
  auto file = root::RootFile::open((kNtuples / file_name).string());
  EXPECT_TRUE(file.has_value()) << file_name;
  auto tree = file->get_tree(*sample.tree);
  EXPECT_TRUE(tree.has_value());
  std::vector<root::fill::HistogramFillSpec> specs;
  const std::string filter = joined_filter(region, sample);
  // One spec per weight, all with the same variable, edges and selection, in the order of weights.
  // build_histogram_files reads the results by position, so this order must hold.
  for (const auto& w : weights) {
    root::fill::HistogramFillSpec spec;
    spec.name = region.name + "_" + sample.name;
    spec.variable = compile(*region.variable);
    spec.bin_edges = *region.binning;
    if (w) spec.weight = compile(*w);
    if (!filter.empty()) spec.selection = compile(filter);
    specs.push_back(std::move(spec));
  }
  auto filled = root::fill::fill_histograms_from_tree(*file, *tree, specs);
  EXPECT_TRUE(filled.has_value()) << (filled ? "" : filled.error().to_string());
  return filled ? *filled : std::vector<root::fill::FilledHistogram>{};
}

// The histogram files of every region and sample, written into `dir`.
void build_histogram_files(const CabinetryConfig& config, const fs::path& dir) {
  for (const auto& region : config.regions) {
    for (const auto& sample : config.samples) {
      // Slot 0 is the nominal weight, and each systematic that is kept adds an up and a down
      // weight after it. Systematic k is thus found at 1 + 2k and 2 + 2k: with two of them there
      // are five weights, the second systematic at 3 and 4.
      std::vector<std::optional<std::string>> weights = {sample.weight};
      std::vector<std::string> names;
      for (const auto& s : config.systematics) {
        if (s.type != SystematicType::NormPlusShape || !filter_matches(s.samples, sample.name) ||
            !filter_matches(s.regions, region.name)) {
          continue;
        }
        names.push_back(s.modifier_name.value_or(s.name));
        // A side without a weight of its own is filled with the sample's, so its template equals
        // the nominal.
        weights.push_back(s.up.weight ? s.up.weight : sample.weight);
        weights.push_back(s.down.weight ? s.down.weight : sample.weight);
      }
      const auto h = fill(region, sample, weights);
      // A fatal assertion leaves only this helper, not the test that called it; it guards the
      // indexing of h below.
      ASSERT_EQ(h.size(), weights.size());
      nlohmann::json doc = {{"nominal", h[0].sumw}};
      if (!sample.data) {
        V stat;
        for (double s2 : h[0].sumw2) stat.push_back(std::sqrt(s2));
        doc["stat_uncertainties"] = stat;
        doc["systematics"] = nlohmann::json::object();
        for (std::size_t k = 0; k < names.size(); ++k) {
          doc["systematics"][names[k]] = {{"up", h[1 + 2 * k].sumw}, {"down", h[2 + 2 * k].sumw}};
        }
      }
      // The stream is a temporary, closed and flushed at the end of this statement, so the file is
      // complete before load_histogram_files reads it.
      std::ofstream(dir / (region.name + "_" + sample.name + ".json")) << doc.dump();
    }
  }
}

void expect_close(const V& got, const nlohmann::json& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) {
    const double w = want[i].get<double>();
    // The tolerance is relative above 1 and absolute below: a yield of 5000 may differ by 5e-9,
    // one of 0.01 by 1e-12.
    EXPECT_NEAR(got[i], w, 1e-12 * std::max(1.0, std::abs(w))) << what << " bin " << i;
  }
}

TEST(CabinetryNtupleRun, YieldsMatchJsrootFill) {
  // Absent ntuples fail the test rather than skip it, so a setup without them cannot pass as a
  // success.
  if (!fs::exists(kNtuples / "tt_PP8.root")) FAIL() << "reference/trex ntuples are absent";
  std::ifstream yaml_in(kFixtures / "ntuple.yml");
  // The extra parentheses around the first iterator keep the line from being read as the
  // declaration of a function.
  const std::string text((std::istreambuf_iterator<char>(yaml_in)), std::istreambuf_iterator<char>());
  auto config = CabinetryConfig::from_yaml_str(text);
  ASSERT_TRUE(config) << config.error().to_string();
  std::ifstream ref_in(kFixtures / "ntuple_reference.json");
  const auto reference = nlohmann::json::parse(ref_in);

  histfactory::testing::TempDir dir;
  build_histogram_files(*config, dir.path());
  auto loaded = load_histogram_files(*config, dir.path());
  ASSERT_TRUE(loaded) << loaded.error();
  auto ws = cabinetry_to_workspace(*config, loaded->histograms, loaded->observations);
  ASSERT_TRUE(ws) << ws.error().to_string();

  ASSERT_EQ(ws->channels.size(), 2u);
  for (const auto& channel : ws->channels) {
    const auto& ref = reference["regions"][channel.name];
    ASSERT_EQ(channel.samples.size(), 3u) << channel.name;
    for (const auto& sample : channel.samples) {
      const std::string what = channel.name + "/" + sample.name;
      const auto& r = ref["samples"][sample.name];
      expect_close(sample.data, r["nominal"], what + " nominal");
      // Each shape systematic as cabinetry builds it from the filled
      // templates: their sums over the nominal's, and the templates scaled
      // to the nominal's sum.
      const auto sum = [](const nlohmann::json& values) {
        double total = 0.0;
        for (const auto& v : values) total += v.get<double>();
        return total;
      };
      const auto shape = [&](const nlohmann::json& values) {
        nlohmann::json out = nlohmann::json::array();
        // With nominal [10, 30] and a template [30, 50] the sums are 40 and 80: the shape becomes
        // [15, 25], and the factor 2 goes to the normalisation. The template's sum must not be
        // zero.
        for (const auto& v : values) out.push_back(v.get<double>() * sum(r["nominal"]) / sum(values));
        return out;
      };
      std::size_t histosys = 0;
      std::size_t normsys = 0;
      for (const auto& m : sample.modifiers) {
        if (const auto* st = m.get_if<pyhf::Modifier::StatError>()) {
          V want;
          for (const auto& s2 : r["sumw2"]) want.push_back(std::sqrt(s2.get<double>()));
          expect_close(st->data, want, what + " staterror");
        } else if (const auto* h = m.get_if<pyhf::Modifier::HistoSys>()) {
          ++histosys;
          const auto& t = r["systematics"][h->name];
          expect_close(h->data.hi_data, shape(t["up"]), what + " " + h->name + " up");
          expect_close(h->data.lo_data, shape(t["down"]), what + " " + h->name + " down");
        } else if (const auto* n = m.get_if<pyhf::Modifier::NormSys>();
                   n != nullptr && r["systematics"].contains(n->name)) {
          // Only a normsys named like one of the templates counts here, because the condition
          // passes over those that have no entry in the reference.
          ++normsys;
          const auto& t = r["systematics"][n->name];
          expect_close({n->data.hi, n->data.lo}, {sum(t["up"]) / sum(r["nominal"]), sum(t["down"]) / sum(r["nominal"])},
                       what + " " + n->name + " normalisation");
        }
      }
      // The loop above checks just the modifiers it meets, so a missing one would go unnoticed
      // without these counts. Each templated systematic is split into a histosys and a normsys,
      // hence the same number for both.
      EXPECT_EQ(histosys, r["systematics"].size()) << what;
      EXPECT_EQ(normsys, r["systematics"].size()) << what;
    }
    const pyhf::Observation* obs = ws->find_observation(channel.name);
    ASSERT_NE(obs, nullptr) << channel.name;
    expect_close(obs->data, ref["data"], channel.name + " data");
  }
}

}  // namespace
}  // namespace qx::translate::cabinetry
