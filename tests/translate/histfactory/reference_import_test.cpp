// The HistFactory import against the histfactory-xml reference: for every
// combination with an expected workspace, the imported workspace describes
// the same model as the one the reference importer produced from the same
// files: channels, samples, observations, bin contents and modifier data
// (numbers to 1e-9 relative), parameter settings by name.
//
// Where this importer's conventions differ from the reference importer, the
// comparison allows for it:
//   - names are compared ignoring case (the luminosity is "lumi" on both
//     sides; a name's case is the export's own elsewhere);
//   - Poisson-constrained statistical errors add a "Gamma" setting for each
//     per-bin parameter, which the reference does not record;
//   - ConstraintTerm elements become settings with that constraint, which the
//     reference drops;
//   - a histogram stored in several cycles is read at its highest cycle; the
//     reference importer read cycle 1 of the two-cycle nominals of
//     xmlimport_input3, so those samples are compared with the highest cycle
//     as dumped by the independent reader of the root-files reference;
//   - modifiers are sorted by kind and name, samples keep document order;
//   - a combination with a <Function> (example_Expression) is refused, where
//     the reference importer drops the Function.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "translate/histfactory/import.hpp"
#include "translate/pyhf/workspace.hpp"
#include "translate/pyhf/workspace_writer.hpp"
#include "test_paths.hpp"

namespace qx::translate::histfactory {
namespace {

namespace fs = std::filesystem;
using pyhf::Modifier;
using pyhf::Workspace;

fs::path reference_dir() { return fs::path(TARVELIN_REFERENCE_DIR) / "histfactory-xml"; }

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void expect_close(const std::vector<double>& got, const std::vector<double>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t k = 0; k < got.size(); ++k) {
    EXPECT_LE(std::abs(got[k] - want[k]), 1e-9 * std::max(1.0, std::abs(want[k]))) << what << " bin " << k;
  }
}

void expect_same_modifier(const Modifier& got, const Modifier& want, const std::string& what) {
  ASSERT_EQ(got.kind(), want.kind()) << what;
  if (const auto* g = got.get_if<Modifier::NormSys>()) {
    const auto* w = want.get_if<Modifier::NormSys>();
    expect_close({g->data.hi, g->data.lo}, {w->data.hi, w->data.lo}, what);
  } else if (const auto* g = got.get_if<Modifier::HistoSys>()) {
    const auto* w = want.get_if<Modifier::HistoSys>();
    expect_close(g->data.hi_data, w->data.hi_data, what + " hi_data");
    expect_close(g->data.lo_data, w->data.lo_data, what + " lo_data");
  } else if (const auto* g = got.get_if<Modifier::ShapeSys>()) {
    expect_close(g->data, want.get_if<Modifier::ShapeSys>()->data, what);
  } else if (const auto* g = got.get_if<Modifier::StatError>()) {
    expect_close(g->data, want.get_if<Modifier::StatError>()->data, what);
  }
}

void expect_same_model(const Workspace& got, const Workspace& want) {
  ASSERT_EQ(got.channels.size(), want.channels.size());
  for (const auto& wc : want.channels) {
    const auto gc =
        std::find_if(got.channels.begin(), got.channels.end(), [&](const auto& c) { return c.name == wc.name; });
    ASSERT_NE(gc, got.channels.end()) << "channel " << wc.name;
    ASSERT_EQ(gc->samples.size(), wc.samples.size()) << wc.name;
    for (const auto& ws : wc.samples) {
      const auto gs =
          std::find_if(gc->samples.begin(), gc->samples.end(), [&](const auto& s) { return s.name == ws.name; });
      ASSERT_NE(gs, gc->samples.end()) << wc.name << "/" << ws.name;
      const std::string where = wc.name + "/" + ws.name;
      expect_close(gs->data, ws.data, where + " data");
      // Modifiers as a set keyed by kind and lower-cased name.
      std::map<std::pair<std::string, std::string>, const Modifier*> got_mods, want_mods;
      for (const auto& m : gs->modifiers) got_mods[{std::string(m.type_text()), lower(std::string(m.name()))}] = &m;
      for (const auto& m : ws.modifiers) want_mods[{std::string(m.type_text()), lower(std::string(m.name()))}] = &m;
      ASSERT_EQ(got_mods.size(), gs->modifiers.size()) << where;
      ASSERT_EQ(got_mods.size(), want_mods.size()) << where;
      for (const auto& [key, m] : want_mods) {
        const auto it = got_mods.find(key);
        ASSERT_NE(it, got_mods.end()) << where << " " << key.first << " " << key.second;
        expect_same_modifier(*it->second, *m, where + " " + key.first + " " + key.second);
      }
    }
  }
  ASSERT_EQ(got.observations.size(), want.observations.size());
  for (const auto& wo : want.observations) {
    const auto* go = got.find_observation(wo.name);
    ASSERT_NE(go, nullptr) << wo.name;
    expect_close(go->data, wo.data, "observation " + wo.name);
  }
  ASSERT_EQ(got.measurements.size(), want.measurements.size());
  for (const auto& wm : want.measurements) {
    const auto* gm = got.find_measurement(wm.name);
    ASSERT_NE(gm, nullptr) << wm.name;
    EXPECT_EQ(gm->config.poi, wm.config.poi);
    for (const auto& wp : wm.config.parameters) {
      const auto gp = std::find_if(gm->config.parameters.begin(), gm->config.parameters.end(), [&](const auto& p) {
        return lower(p.name) == lower(wp.name) || p.name == "alpha_" + wp.name;
      });
      ASSERT_NE(gp, gm->config.parameters.end()) << wm.name << " parameter " << wp.name;
      const std::string where = wm.name + " " + wp.name;
      EXPECT_EQ(gp->fixed, wp.fixed) << where;
      expect_close(gp->inits, wp.inits, where + " inits");
      expect_close(gp->auxdata, wp.auxdata, where + " auxdata");
      expect_close(gp->sigmas, wp.sigmas, where + " sigmas");
      ASSERT_EQ(gp->bounds.size(), wp.bounds.size()) << where;
      for (std::size_t i = 0; i < wp.bounds.size(); ++i) {
        expect_close({gp->bounds[i].first, gp->bounds[i].second}, {wp.bounds[i].first, wp.bounds[i].second},
                     where + " bounds");
      }
    }
    // Settings the reference does not have: only constraints (per-bin
    // statistical errors, ConstraintTerm entries).
    for (const auto& gp : gm->config.parameters) {
      const bool in_reference = std::any_of(
          wm.config.parameters.begin(), wm.config.parameters.end(),
          [&](const auto& wp) { return lower(gp.name) == lower(wp.name) || gp.name == "alpha_" + wp.name; });
      if (in_reference) continue;
      EXPECT_TRUE(gp.constraint && gp.inits.empty() && gp.bounds.empty() && !gp.fixed)
          << wm.name << " extra parameter " << gp.name;
    }
  }
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The highest-cycle contents of each histogram in a root-files dump.
std::map<std::string, std::vector<double>> highest_cycles(const fs::path& dump) {
  std::map<std::string, std::pair<int, std::vector<double>>> best;
  const auto doc = nlohmann::json::parse(read_text(dump));
  for (const auto& h : doc["th1"]) {
    const int cycle = h.value("cycle", 1);
    auto& slot = best[h["path"].get<std::string>()];
    if (slot.second.empty() || cycle > slot.first) slot = {cycle, h["contents"].get<std::vector<double>>()};
  }
  std::map<std::string, std::vector<double>> out;
  for (auto& [name, entry] : best) out[name] = entry.second;
  return out;
}

// xmlimport_input3: nominals at their highest cycle, shapesys made absolute
// with them (its ShapeSys histograms hold relative errors).
void use_highest_cycles(Workspace& want) {
  const auto h =
      highest_cycles(fs::path(TARVELIN_REFERENCE_DIR) / "root-files/expected/xmlimport_input3__ShapeSys.root.json");
  for (auto& sample : want.channels.at(0).samples) {
    if (sample.name != "background1" && sample.name != "background2") continue;
    sample.data = h.at(sample.name);
    const std::string rel = sample.name == "background1" ? "bkg1ShapeError" : "bkg2ShapeError";
    for (auto& m : sample.modifiers) {
      if (auto* shape = m.get_if<Modifier::ShapeSys>()) {
        for (std::size_t k = 0; k < shape->data.size(); ++k) shape->data[k] = h.at(rel)[k] * sample.data[k];
      }
    }
  }
}

TEST(HistFactoryReference, ImportedWorkspacesDescribeTheReferenceModels) {
  if (!fs::exists(reference_dir())) FAIL() << "histfactory-xml reference not found at " << reference_dir();
  int compared = 0;
  for (const auto& entry : fs::recursive_directory_iterator(reference_dir())) {
    if (entry.path().extension() != ".json" || entry.path().parent_path().filename() != "expected") continue;
    const auto expected = nlohmann::json::parse(read_text(entry.path()));
    if (!expected.contains("workspace") || expected["workspace"].is_null()) continue;
    SCOPED_TRACE(entry.path().string());
    auto want = Workspace::deserialize(expected["workspace"].dump());
    ASSERT_TRUE(want.has_value()) << want.error().to_string();
    if (expected["config"] == "xmlimport_input3/config/examples/example_ShapeSys.xml") use_highest_cycles(*want);
    const fs::path config = reference_dir() / expected["config"].get<std::string>();
    const fs::path rootdir = reference_dir() / expected["rootdir"].get<std::string>();
    const auto got = histfactory_xml_to_workspace(config, rootdir);
    // A parameter defined by a <Function> is refused (the reference importer
    // drops the Function, and with it what the file defines).
    if (read_text(config).find("<Function") != std::string::npos) {
      ASSERT_FALSE(got.has_value());
      EXPECT_NE(got.error().to_string().find("Function `rootPOI`"), std::string::npos) << got.error().to_string();
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().to_string();
    expect_same_model(*got, *want);
    EXPECT_EQ(got->version, "1.0.0");
    // What is written reads back as the same workspace.
    const auto back = Workspace::deserialize(pyhf::workspace_to_pretty_text(*got));
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    EXPECT_EQ(*back, *got);
    ++compared;
  }
  EXPECT_GE(compared, 12);
}

}  // namespace
}  // namespace qx::translate::histfactory
