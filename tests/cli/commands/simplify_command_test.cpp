// Simplified likelihoods through the built program: documents as inputs of
// `fit` and `hypotest` against ROOT's CLs and pyhf's best fit
// (tests/reference/pyhf-validation/2bin_histosys), the covariance form
// against its basis form, `simplify workspace` end to end with the digest of
// what it writes and its refusals, and both forms of `audit` as golden text.
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../run_binary.hpp"
#include "core/sha256.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qx::cli::testing::model_load_error;
using qx::cli::testing::run_tarvelin;
using qx::cli::testing::slurp;

const fs::path kSimplifyReference = fs::path(TARVELIN_REFERENCE_DIR) / "pyhf-validation" / "2bin_histosys.json";

// pyhf's correlated-background example (2bin_histosys) as a document.
json histosys_document() {
  return json::parse(R"({
    "schema_version": "tarvelin_simplified_likelihood_v0",
    "metadata": {"experiment": "validation", "analysis_id": "2bin_histosys", "source_format": "basis",
                 "reference": "pyhf validation suite"},
    "poi": {"name": "mu", "init": 1, "bounds": [0, 10]},
    "bins": [{"channel": "singlechannel", "name": "bin0"}, {"channel": "singlechannel", "name": "bin1"}],
    "observed": [120, 180], "background_nominal": [100, 150], "signal_nominal": [30, 95],
    "uncertainty_model": {"kind": "basis",
                          "components": [{"name": "bkg_norm", "hi": [102, 190], "lo": [98, 100]}]}})");
}

const char* kDeriveConfig = R"(schema_version: tarvelin_simplified_likelihood_derive_v0
source_workspace: {format: pyhf, poi_name: mu}
fit_result: {schema_version: tarvelin_fit_result_v0, background_state: postfit_background}
selection: {channels: [singlechannel]}
reduction:
  output_uncertainty_model: basis
  basis_method: eigen
  explained_variance_target: 1.0
  constraint_covariance_source: aligned_fit_covariance
jacobian: {method: finite_difference, relative_step: 1.0e-4, absolute_step_floor: 1.0e-6}
fidelity_smoke: {random_draws: 16, qmu_test_mu: 1.0, upper_limit_cl: 0.95}
output_contract:
  schema_version: tarvelin_simplified_likelihood_v0
  require_factorization_diagnostics: true
  require_fidelity_diagnostics: true
)";

class SimplifiedCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tarvelin_sl_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name) << text;
    return path(name);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  json run_json(const std::vector<std::string>& args) {
    const auto r = run_tarvelin(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.exit_code == 0 ? json::parse(r.out) : json();
  }
  // The reference workspace, its fit with the pyhf codes and the derive
  // configuration, written into the test directory. Callers skip first when
  // the reference is absent (REQUIRE_REFERENCE): a skip here would only end
  // this helper, not the test.
  void write_source() {
    std::ifstream in(kSimplifyReference);
    write("ws.json", json::parse(in)["workspace"].dump());
    const auto r = run_tarvelin({"--interp-defaults", "pyhf", "fit", "-i", path("ws.json"), "-o", path("fit.json")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    write("derive.yaml", kDeriveConfig);
  }
  std::vector<std::string> simplify_args() const {
    return {"--interp-defaults",
            "pyhf",
            "simplify",
            "workspace",
            "-i",
            path("ws.json"),
            "--fit",
            path("fit.json"),
            "--derive-config",
            path("derive.yaml"),
            "--experiment",
            "validation",
            "--analysis-id",
            "A-1",
            "--reference",
            "pyhf validation suite"};
  }
  fs::path dir_;
};

#define REQUIRE_REFERENCE() \
  if (!fs::exists(kSimplifyReference)) FAIL() << "reference absent: " << kSimplifyReference

void simplify_command_expect_rel(double actual, double expected, double rel, const std::string& what) {
  EXPECT_LE(std::fabs(actual - expected), rel * std::fabs(expected)) << what << ": " << actual << " vs " << expected;
}

TEST_F(SimplifiedCommands, DocumentFitsLikeTheReferenceWorkspace) {
  REQUIRE_REFERENCE();
  std::ifstream in(kSimplifyReference);
  const json ref = json::parse(in);
  const auto doc = write("sl.json", histosys_document().dump());
  // A simplified likelihood is built with code1/code0 whatever --interp-defaults says.
  for (const char* interp : {"root", "pyhf"}) {
    const json fit = run_json({"--interp-defaults", interp, "fit", "-i", doc});
    ASSERT_EQ(fit["parameter_names"], json({"mu", "bkg_norm"}));
    EXPECT_NEAR(fit["bestfit"][0].get<double>(), ref["peer"]["bestfit"][1].get<double>(), 1e-4) << interp;
    EXPECT_NEAR(fit["bestfit"][1].get<double>(), ref["peer"]["bestfit"][0].get<double>(), 1e-4) << interp;
    simplify_command_expect_rel(fit["twice_nll"].get<double>(), ref["peer"]["twice_nll"].get<double>(), 1e-8,
                                "twice_nll");
    const json h = run_json({"--interp-defaults", interp, "hypotest", "-i", doc, "--mu", "1", "--expected-set"});
    const json& root = ref["root_reference_q_mu1"];
    simplify_command_expect_rel(h["cls"].get<double>(), root["obs"].get<double>(), 2e-5, "observed CLs against ROOT");
    for (std::size_t i = 0; i < 5; ++i) {
      // Our band runs +2 .. -2 sigma, ROOT's list ascends in CLs: the same order.
      simplify_command_expect_rel(h["expected_set"]["cls"][i].get<double>(), root["exp"][i].get<double>(), 2e-4,
                                  "expected CLs");
    }
  }
}

TEST_F(SimplifiedCommands, CovarianceFormFitsLikeItsBasis) {
  // s s^T with s = [2, 45] is one direction: the background +- s.
  json cov = histosys_document();
  cov["metadata"]["source_format"] = "covariance";
  cov["uncertainty_model"] = {{"kind", "covariance"}, {"total_covariance", {{4, 90}, {90, 2025}}}};
  json basis = histosys_document();
  basis["uncertainty_model"]["components"] = {{{"name", "s"}, {"hi", {102, 195}}, {"lo", {98, 105}}}};
  const json a = run_json({"fit", "-i", write("cov.json", cov.dump())});
  const json b = run_json({"fit", "-i", write("basis.json", basis.dump())});
  ASSERT_EQ(a["parameter_names"], json({"mu", "sl_cov_000"}));
  EXPECT_NEAR(a["nll"].get<double>(), b["nll"].get<double>(), 1e-8);
  EXPECT_NEAR(a["bestfit"][0].get<double>(), b["bestfit"][0].get<double>(), 1e-5);
  EXPECT_NEAR(std::fabs(a["bestfit"][1].get<double>()), std::fabs(b["bestfit"][1].get<double>()), 1e-5);
  EXPECT_TRUE(a["converged"].get<bool>());
}

TEST_F(SimplifiedCommands, SimplifyWorkspaceWritesReportThenDocument) {
  REQUIRE_REFERENCE();
  write_source();
  auto args = simplify_args();
  args.insert(args.end(), {"--output", path("sl.json"), "--report", path("report.json"), "--description", "d"});
  const auto r = run_tarvelin(args);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  const std::string text = slurp(path("sl.json"));
  const json report = json::parse(slurp(path("report.json")));
  EXPECT_EQ(report["output"]["json_bytes"].get<std::size_t>(), fs::file_size(path("sl.json")));
  EXPECT_EQ(report["output"]["json_sha256"], *qx::core::sha256_file_hex(path("sl.json")));
  EXPECT_EQ(report["status"], "ok");
  EXPECT_EQ(report["metadata"]["description"], "d");

  const json doc = json::parse(text);
  EXPECT_EQ(doc["metadata"]["source_format"], "derived_from_workspace");
  EXPECT_EQ(doc["uncertainty_model"]["components"][0]["name"], "sl_np_000");
  const json& fidelity = doc["diagnostics"]["fidelity"];
  ASSERT_EQ(fidelity.size(), 10u);
  for (const auto& [key, value] : fidelity.items()) EXPECT_FALSE(value.is_null()) << key;
  // One linear direction reproduces the covariance and the yields at the fit point.
  EXPECT_LT(fidelity["relative_background_cov_residual"].get<double>(), 1e-12);
  EXPECT_LT(fidelity["max_abs_expected_delta_at_nominal"].get<double>(), 1e-9);
  EXPECT_GT(fidelity["upper_limit_ratio_smoke"].get<double>(), 0.5);

  // The derived document is itself an input of the binned commands.
  const json fit = run_json({"fit", "-i", path("sl.json")});
  EXPECT_TRUE(fit["converged"].get<bool>());

  // Without --output the document goes to standard output, the same bytes
  // followed by one line feed.
  args = simplify_args();
  args.insert(args.end(), {"--description", "d"});
  const auto to_stdout = run_tarvelin(args);
  ASSERT_EQ(to_stdout.exit_code, 0) << to_stdout.err;
  EXPECT_EQ(to_stdout.out, text + "\n");
}

TEST_F(SimplifiedCommands, SimplifyWorkspaceRefusalsWriteNothing) {
  REQUIRE_REFERENCE();
  write_source();
  json fit = json::parse(slurp(path("fit.json")));
  const struct {
    std::string what;
    std::function<void()> prepare;
    std::string error;
  } cases[] = {
      {"reader error", [&] { write("derive.yaml", std::string(kDeriveConfig) + "source_workspace: {}\n"); },
       "Error: failed to parse derive config " + path("derive.yaml") +
           "\n\nCaused by:\n    duplicate field `source_workspace`\n"},
      {"format hs3",
       [&] {
         std::string c = kDeriveConfig;
         c.replace(c.find("format: pyhf"), 12, "format: hs3");
         write("derive.yaml", c);
       },
       "Error: simplify workspace currently supports source_workspace.format = 'pyhf' only\n"},
      {"value check",
       [&] {
         std::string c = kDeriveConfig;
         c.replace(c.find("random_draws: 16"), 16, "random_draws: 0");
         write("derive.yaml", c);
       },
       "Error: Validation error: fidelity_smoke.random_draws must be >= 1\n"},
      {"no covariance",
       [&] {
         json f = fit;
         f.erase("covariance");
         write("fit.json", f.dump());
       },
       "Error: fit result missing `covariance` (required for simplified-likelihood derive/export)\n"},
      {"covariance length",
       [&] {
         json f = fit;
         f["covariance"].push_back(0.0);
         write("fit.json", f.dump());
       },
       "Error: fit result covariance length mismatch: got 5 expected 4\n"},
      {"missing parameter",
       [&] {
         json f = fit;
         f["parameter_names"][1] = "other";
         write("fit.json", f.dump());
       },
       "Error: fit result missing parameter: bkg_norm\n"},
      // A fit of a larger model holds every parameter of this one; its
      // covariance would carry the other model's correlations.
      {"another model's fit",
       [&] {
         json f = fit;
         const std::size_t n = f["parameter_names"].size();
         f["parameter_names"].push_back("alpha_other");
         f["bestfit"].push_back(0.0);
         f["uncertainties"].push_back(1.0);
         json cov = json::array();
         for (std::size_t i = 0; i <= n; ++i) {
           for (std::size_t j = 0; j <= n; ++j) {
             cov.push_back(i < n && j < n ? f["covariance"][i * n + j] : json(i == j ? 1.0 : 0.0));
           }
         }
         f["covariance"] = cov;
         write("fit.json", f.dump());
       },
       "Error: fit result has parameters the model does not have: alpha_other (a fit of another model?)\n"},
      {"schema of the fit",
       [&] {
         json f = fit;
         f["schema_version"] = "fit_v9";
         write("fit.json", f.dump());
       },
       "Error: Validation error: fit result schema mismatch: config='tarvelin_fit_result_v0' fit='fit_v9'\n"},
      {"simplified input", [&] { write("ws.json", histosys_document().dump()); },
       model_load_error(path("ws.json"),
                        "`this command` requires pyhf JSON input; simplified-likelihood JSON is not supported for "
                        "this command")},
  };
  for (const auto& c : cases) {
    write_source();
    fit = json::parse(slurp(path("fit.json")));
    c.prepare();
    auto args = simplify_args();
    args.insert(args.end(), {"-o", path("sl.json"), "--report", path("report.json")});
    const auto r = run_tarvelin(args);
    EXPECT_EQ(r.exit_code, 1) << c.what;
    EXPECT_EQ(r.err, c.error) << c.what;
    EXPECT_FALSE(fs::exists(path("sl.json")) || fs::exists(path("report.json"))) << c.what;
  }

  // A modifier of a kind the model does not build is refused: a simplified
  // likelihood published as the workspace's would describe another
  // likelihood.
  write_source();
  {
    std::ifstream in(kSimplifyReference);
    json ws = json::parse(in)["workspace"];
    ws["channels"][0]["samples"][1]["modifiers"].push_back({{"name", "eff"}, {"type", "custom_kind"}});
    write("ws.json", ws.dump());
    auto args = simplify_args();
    args.insert(args.end(), {"-o", path("sl.json"), "--report", path("report.json")});
    const auto r = run_tarvelin(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("Caused by:\n    Validation error: channel 'singlechannel', sample 'background', "
                         "modifier 'eff': "
                         "unknown modifier type 'custom_kind'; the known types are "),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(path("sl.json")) || fs::exists(path("report.json")));
  }

  // A report that cannot be written leaves no document either.
  write_source();
  auto args = simplify_args();
  args.insert(args.end(), {"-o", path("sl.json"), "--report", path("no/such/dir/report.json")});
  const auto r = run_tarvelin(args);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
  EXPECT_FALSE(fs::exists(path("sl.json")));
}

// Compares with tests/cli/golden/simplified/<name>; TARVELIN_UPDATE_FIXTURES=1 rewrites it.
void expect_golden(const std::string& name, const std::string& text) {
  const fs::path file = fs::path(TARVELIN_SOURCE_DIR) / "tests/cli/golden/simplified" / name;
  if (const char* u = std::getenv("TARVELIN_UPDATE_FIXTURES"); u && std::string(u) == "1") {
    std::ofstream(file, std::ios::binary) << text;
    return;
  }
  EXPECT_EQ(text, slurp(file.string())) << file;
}

TEST_F(SimplifiedCommands, AuditBothFormsGolden) {
  json derived = histosys_document();
  derived["metadata"]["source_format"] = "derived_from_workspace";
  derived["derivation"] = {{"source_workspace_format", "pyhf"},
                           {"selected_channels", {"singlechannel"}},
                           {"basis_method", "eigen"},
                           {"explained_variance_target", 1.0},
                           {"constraint_covariance_source", "aligned_fit_covariance"},
                           {"jacobian_method", "finite_difference"}};
  derived["diagnostics"] = json::parse(R"({
    "factorization": {"method": "symmetric_eigendecomposition", "original_rank": 1, "retained_rank": 1,
      "explained_variance_fraction": 1.0, "frobenius_residual": 2.5e-13, "clipped_negative_eigenvalues": 0,
      "max_clipped_negative_eigenvalue_magnitude": 0.0, "input_trace": 2504.0, "retained_trace": 2504.0},
    "fidelity": {"nuisance_count_full": 1, "nuisance_count_reduced": 1, "bins_count": 2,
      "relative_background_cov_residual": 1e-16, "max_abs_expected_delta_at_nominal": 0.0,
      "max_abs_expected_delta_random_draws": 1.5e-14, "qmu_delta_smoke": 0.6221849611748809,
      "upper_limit_ratio_smoke": 1.0794125645906992}})");
  json cov = histosys_document();
  cov.erase("signal_nominal");
  cov["metadata"]["source_format"] = "covariance";
  cov["bins"][1]["channel"] = "control";
  cov["uncertainty_model"] = {{"kind", "covariance"}, {"total_covariance", {{4, 0}, {0, 9}}}};
  for (const auto& [name, doc] : {std::pair{"derived", derived}, std::pair{"covariance", cov}}) {
    const auto input = write(std::string(name) + ".json", doc.dump());
    const auto text = run_tarvelin({"audit", "-i", input});
    ASSERT_EQ(text.exit_code, 0) << text.err;
    std::string shown = text.out;
    shown.replace(shown.find(input), input.size(), "<input>");
    expect_golden(std::string("audit_") + name + ".txt", shown);
    const auto as_json = run_tarvelin({"audit", "-i", input, "--format", "json", "-o", path("audit.json")});
    ASSERT_EQ(as_json.exit_code, 0) << as_json.err;
    expect_golden(std::string("audit_") + name + ".json", slurp(path("audit.json")));
    EXPECT_EQ(run_tarvelin({"audit", "-i", input, "--format", "json"}).out, slurp(path("audit.json")));
  }
  json invalid = histosys_document();
  invalid["observed"][1] = -1;
  const auto bad = run_tarvelin({"audit", "-i", write("bad.json", invalid.dump())});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.err, model_load_error(path("bad.json"), "Validation error: observed[1] must be >= 0, got -1"));
}

}  // namespace
