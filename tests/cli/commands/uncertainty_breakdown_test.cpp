// The uncertainty breakdown of `report` on ws_21
// (tests/reference/pyhf-synthetic, --interp-defaults pyhf): the total is
// the fit's uncertainty of mu (0.725 here; the quadrature sum of the ranked
// groups was shown as the total before, 0.2805), and the components that
// split it are checked against fits of their own through the built program:
// - "data statistics": the uncertainty of mu with every other parameter
//   held at its best-fit value;
// - "free parameters, constrained ones fixed": added in
//   quadrature to the data statistics, the uncertainty of mu with only the
//   constrained parameters (normsys, histosys, lumi, staterror, shapesys)
//   held;
// - "constrained parameters, combined": the rest of the total, so the three
//   add up to it in quadrature.
// Parameters are held through the measurement's parameter settings (inits
// at the best-fit values, fixed).
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../run_binary.hpp"
#include "../scratch_dir.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qx::cli::testing::run_tarvelin;
using qx::cli::testing::ScratchDir;
using qx::cli::testing::slurp;

const fs::path kBreakdownWs21 = fs::path(TARVELIN_REFERENCE_DIR) / "pyhf-synthetic/ws_21_6x15x5.json";

// The workspace with every parameter whose modifier name `hold` accepts
// fixed at the fit's best-fit values (all bins of a per-bin modifier).
template <class Hold>
json held_workspace(const json& ws, const json& fit, Hold hold) {
  std::map<std::string, std::vector<double>> values;  // modifier name -> best fit per bin
  for (std::size_t i = 0; i < fit["parameter_names"].size(); ++i) {
    const std::string name = fit["parameter_names"][i];
    values[name.substr(0, name.find('['))].push_back(fit["bestfit"][i].get<double>());
  }
  json out = ws;
  json& params = out["measurements"][0]["config"]["parameters"];
  if (!params.is_array()) params = json::array();
  for (const auto& [name, inits] : values) {
    if (!hold(name)) continue;
    json* entry = nullptr;
    for (auto& p : params) {
      if (p["name"] == name) entry = &p;
    }
    if (entry == nullptr) {
      params.push_back({{"name", name}});
      entry = &params.back();
    }
    (*entry)["inits"] = inits;
    (*entry)["fixed"] = true;
  }
  return out;
}

double sigma_mu(const json& fit) { return fit["uncertainties"][fit["poi_index"].get<std::size_t>()]; }

TEST(UncertaintyBreakdown, TotalIsTheFitsAndComponentsMatchHeldFits) {
  if (!fs::exists(kBreakdownWs21)) FAIL() << "reference absent: " << kBreakdownWs21;
  const ScratchDir dir("qx_breakdown");
  const auto p = [&](const std::string& rel) { return dir.path(rel).string(); };
  ASSERT_EQ(run_tarvelin({"export", "histfactory", "-i", kBreakdownWs21.string(), "--out-dir", p("xml")}).exit_code, 0);
  const auto r = run_tarvelin({"--interp-defaults", "pyhf", "report", "-i", kBreakdownWs21.string(), "--histfactory-xml",
                               p("xml/combination.xml"), "--out-dir", p("out")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const json fit = json::parse(slurp(p("out/fit.json")));
  const json u = json::parse(slurp(p("out/uncertainty.json")));
  const double total = u["total"].get<double>();
  EXPECT_NEAR(total, sigma_mu(fit), 1e-6 * total);
  EXPECT_NEAR(total, 0.725, 0.001);

  std::map<std::string, double> component;
  double sum_sq = 0.0;
  for (const auto& c : u["components"]) {
    component[c["name"]] = c["impact"].get<double>();
    sum_sq += c["impact"].get<double>() * c["impact"].get<double>();
  }
  ASSERT_EQ(component.size(), 3u) << u.dump();
  EXPECT_NEAR(std::sqrt(sum_sq), total, 1e-9 * total);
  double groups_sq = 0.0;
  for (const auto& g : u["groups"]) groups_sq += g["impact"].get<double>() * g["impact"].get<double>();
  EXPECT_NEAR(std::sqrt(groups_sq), 0.2805, 0.001);  // the ranked groups are unchanged

  const json ws = json::parse(slurp(kBreakdownWs21.string()));
  std::set<std::string> constrained;
  for (const auto& ch : ws["channels"]) {
    for (const auto& s : ch["samples"]) {
      for (const auto& m : s["modifiers"]) {
        const std::string type = m["type"];
        if (type != "normfactor" && type != "shapefactor") constrained.insert(m["name"]);
      }
    }
  }
  const std::string poi = ws["measurements"][0]["config"]["poi"];
  const auto held_fit = [&](const std::string& tag, const json& held) {
    dir.write(tag + ".json", held.dump());
    const auto f = run_tarvelin({"--interp-defaults", "pyhf", "fit", "-i", p(tag + ".json")});
    EXPECT_EQ(f.exit_code, 0) << f.err;
    return sigma_mu(json::parse(f.out));
  };
  const double stat = held_fit("all_held", held_workspace(ws, fit, [&](const std::string& n) { return n != poi; }));
  const double stat_free =
      held_fit("constrained_held", held_workspace(ws, fit, [&](const std::string& n) { return constrained.contains(n); }));
  EXPECT_NEAR(component.at("data statistics"), stat, 1e-4 * stat);
  const double free = component.at("free parameters, constrained ones fixed");
  EXPECT_NEAR(std::hypot(component.at("data statistics"), free), stat_free, 1e-4 * stat_free);
  EXPECT_GT(free, 0.1);  // 3 background normalisations and 15 shape factors

  // The plot shows the components below the groups and labels the total as
  // the fit's; an artifact without components keeps the plain "Total" of
  // the groups' quadrature sum.
  json plain = u;
  plain.erase("components");
  plain["total"] = std::sqrt(groups_sq);
  dir.write("plain.json", plain.dump());
  for (const auto& [input, labels, absent] :
       {std::tuple<std::string, std::vector<std::string>, std::string>{
            "out/uncertainty.json",
            {">data statistics<", ">free parameters, constrained ones fixed<",
             ">constrained parameters, combined<",
             ">Total (fit)<", ">0.7254<"},
            ">Total<"},
        {"plain.json", {">Total<", ">0.2805<"}, "data statistics"}}) {
    const auto drawn = run_tarvelin({"viz", "render", "--kind", "uncertainty", "-i", p(input), "-o", p("u.svg")});
    ASSERT_EQ(drawn.exit_code, 0) << drawn.err;
    const std::string svg = slurp(p("u.svg"));
    for (const auto& label : labels) EXPECT_NE(svg.find(label), std::string::npos) << input << " " << label;
    EXPECT_EQ(svg.find(absent), std::string::npos) << input << " " << absent;
  }
}

}  // namespace
