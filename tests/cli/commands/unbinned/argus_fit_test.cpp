// ARGUS fits through the built program against an exact normaliser: 10,037
// events drawn with c = -20, p = 0.3 on [0, 1]
// (tools/reference/unbinned/argus_normaliser_reference.json, from
// argus_normaliser_reference.py: mpmath's tanh-sinh quadrature at 50 digits,
// scipy's quad for the reference fit). The 64-point Gauss-Legendre
// normaliser missed the endpoint behaviour (1 - x)^p of p < 1 and put this
// NLL off by +3.65 at p = 0.15, +2.75 at 0.3 and +1.11 at 0.5 (exact only
// from p = 1 on), which moved the fitted p; the closed form is exact, and the
// fit with c and p free is at scipy's minimum.
#include "test_paths.hpp"
#include "unbinned_fixture.hpp"

namespace qx::cli::testing {
namespace {

const nlohmann::json& argus_reference() {
  static const nlohmann::json doc = load_json(std::filesystem::path(TARVELIN_SOURCE_DIR) /
                                              "tools/reference/unbinned/argus_normaliser_reference.json");
  return doc;
}

nlohmann::json argus_spec(const std::string& data_file, std::pair<double, double> c, std::pair<double, double> p) {
  const nlohmann::json params = {
      {{"name", "c"}, {"init", c.first == c.second ? c.first : -15.0}, {"bounds", {c.first, c.second}}},
      {{"name", "p"}, {"init", p.first == p.second ? p.first : 0.6}, {"bounds", {p.first, p.second}}},
      {{"name", "nu"}, {"init", 9000.0}, {"bounds", {1.0, 30000.0}}}};
  const nlohmann::json process = {{"name", "bkg"},
                                  {"pdf", {{"type", "argus"}, {"observable", "x"}, {"params", {"c", "p"}}}},
                                  {"yield", {{"type", "parameter"}, {"name", "nu"}}}};
  return {{"schema_version", "tarvelin_unbinned_spec_v0"},
          {"model", {{"parameters", params}}},
          {"channels",
           {{{"name", "sr"},
             {"data", {{"file", data_file}}},
             {"observables", {{{"name", "x"}, {"bounds", {0.0, 1.0}}}}},
             {"processes", {process}}}}}};
}

class ArgusFit : public UnbinnedDir {};

TEST_F(ArgusFit, NllIsExactAndTheFitAtTheMinimum) {
  const auto& ref = argus_reference();
  write_events("argus.parquet", ref["events"].get<std::vector<double>>(), 0.0, 1.0);
  const double n = static_cast<double>(ref["events"].size());
  for (const auto& held : ref["held"]) {
    const double c = held["c"], p = held["p"];
    const std::string spec = write_spec("held.json", argus_spec("argus.parquet", {c, c}, {p, p}));
    const auto r = run_tarvelin({"unbinned-fit", "--config", spec, "--threads", "1", "-o", path("held_fit.json")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto doc = read("held_fit.json");
    EXPECT_NEAR(doc["bestfit"][2].get<double>(), n, 1e-2) << "p=" << p;  // its uncertainty is 100
    // NLL about -1e5: 1e-6 is ten digits.
    EXPECT_NEAR(doc["nll"].get<double>(), held["nll"].get<double>(), 1e-6) << "p=" << p;
  }

  const auto& want = ref["fit"];
  const std::string spec = write_spec("free.json", argus_spec("argus.parquet", {-60.0, -1.0}, {0.0, 3.0}));
  const auto r = run_tarvelin({"unbinned-fit", "--config", spec, "--threads", "1", "-o", path("free_fit.json")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto doc = read("free_fit.json");
  EXPECT_TRUE(doc["converged"].get<bool>());
  EXPECT_EQ(doc["parameter_names"], nlohmann::json({"c", "p", "nu"}));
  // At the minimum: the NLL within 1e-7 of scipy's (and never below it by
  // more), the parameters within a thousandth of their uncertainties.
  EXPECT_NEAR(doc["nll"].get<double>(), want["nll"].get<double>(), 1e-7);
  const char* names[] = {"c", "p", "nu"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(doc["bestfit"][i].get<double>(), want[names[i]].get<double>(),
                1e-3 * doc["uncertainties"][i].get<double>())
        << names[i];
  }
}

}  // namespace
}  // namespace qx::cli::testing
