// HS3 documents as the input of a binned command, through the built
// program: the reference export fits (whatever --interp-defaults says), and
// documents that break a reading rule, do not resolve, carry a modifier of an
// unknown type or a negative observed count fail with exit code 1, the
// import's message and no output.
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../run_binary.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using qx::cli::testing::model_load_error;
using qx::cli::testing::run_tarvelin;

const fs::path kReference = fs::path(TARVELIN_REFERENCE_DIR) / "hs3";

// A one-channel document whose sample carries `modifiers`.
std::string hs3_document(const std::string& modifiers, const std::string& analyses,
                         const std::string& observed = "[11,13]") {
  return R"({"distributions":[{"name":"c","type":"histfactory_dist","axes":[{"name":"x"}],"samples":[
    {"name":"s","data":{"contents":[10,12]},"modifiers":)" +
         modifiers + R"(}]}],
  "data":[{"name":"obs","type":"binned","contents":)" +
         observed + R"(}],"domains":[],
  "parameter_points":[{"name":"default_values","parameters":[]}],
  "analyses":)" +
         analyses + R"(,
  "likelihoods":[{"name":"lh","distributions":["c"],"data":["obs"]}],
  "metadata":{"hs3_version":"0.2"}})";
}

const std::string kAnalysis = R"([{"name":"a","likelihood":"lh","parameters_of_interest":["mu"],"domains":[]}])";

class Hs3Input : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tarvelin_hs3_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& text) {
    const fs::path p = dir_ / name;
    std::ofstream(p) << text;
    return p.string();
  }
  fs::path dir_;
};

TEST_F(Hs3Input, ReferenceExportFitsAlikeUnderEitherInterpolationChoice) {
  if (!fs::is_directory(kReference)) FAIL() << "reference hs3 not found at " << kReference;
  const std::string input = (kReference / "simplemodel_uncorrelated-background_hs3.json").string();
  const auto root = run_tarvelin({"fit", "--input", input});
  ASSERT_EQ(root.exit_code, 0) << root.err;
  const auto pyhf = run_tarvelin({"--interp-defaults", "pyhf", "fit", "--input", input});
  ASSERT_EQ(pyhf.exit_code, 0) << pyhf.err;
  EXPECT_EQ(root.out, pyhf.out);
  const auto doc = nlohmann::json::parse(root.out);
  EXPECT_EQ(doc["parameter_names"][1], "Lumi");
  EXPECT_EQ(doc["bestfit"][1], 1.0);
  EXPECT_TRUE(doc["converged"].get<bool>());
  // pyhf's twice NLL at its best fit of the same model (expected/).
  EXPECT_NEAR(doc["twice_nll"].get<double>(), 24.983935200342614, 1e-7);
}

// The export whose histosys gives its constraint by kind alone
// ("constraint": "Gauss", no constraint term in the document) is the model
// of its pyhf workspace: pyhf's best fit and twice NLL (expected/), with the
// nuisance parameter held by its unit Gaussian.
TEST_F(Hs3Input, AHistosysGivenItsConstraintByKindFitsAsPyhfDoes) {
  if (!fs::is_directory(kReference)) FAIL() << "reference hs3 not found at " << kReference;
  const auto r = run_tarvelin({"fit", "--input", (kReference / "simplemodel_correlated-background_hs3.json").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::ifstream in(kReference / "expected" / "simplemodel_correlated-background.json");
  const nlohmann::json pyhf = nlohmann::json::parse(in)["pyhf"];
  const auto doc = nlohmann::json::parse(r.out);
  ASSERT_EQ(doc["parameter_names"][2], "alpha_correlated_bkg_uncertainty");
  EXPECT_NEAR(doc["bestfit"][2].get<double>(), pyhf["bestfit"][0].get<double>(), 1e-5);
  EXPECT_NEAR(doc["bestfit"][0].get<double>(), pyhf["bestfit"][1].get<double>(), 1e-6);
  EXPECT_NEAR(doc["twice_nll"].get<double>(), pyhf["twice_nll"].get<double>(), 1e-7);
}

TEST_F(Hs3Input, BrokenDocumentsFailWithoutOutput) {
  struct Case {
    const char* label;
    std::string input;
    std::string error;
  };
  const std::string shapesys_without_parameters =
      write("shapesys.json", hs3_document(R"([{"type":"shapesys","name":"u","data":{"vals":[1,2]}}])", kAnalysis));
  const std::string no_analysis = write("none.json", hs3_document("[]", "[]"));
  const std::string mismatch = write("bins.json", hs3_document("[]", kAnalysis, "[11]"));
  // A type the model has no kind for (a typo of normsys) would leave the
  // systematic out of the fit.
  const std::string unknown_type =
      write("unknown.json",
            hs3_document(R"([{"type":"normfactor","name":"mu","parameter":"mu"},{"type":"normsyst","name":"eff"}])",
                         kAnalysis));
  const std::string negative = write("negative.json", hs3_document("[]", kAnalysis, "[11,-2]"));
  std::vector<Case> cases = {
      {"shapesys without parameters", shapesys_without_parameters,
       "HS3 loading failed: JSON parse error: missing field `parameters` at line 2 column 114"},
      {"no analysis", no_analysis, "HS3 loading failed: HS3 resolve error: analysis not found: (empty)"},
      {"bin counts", mismatch,
       "HS3 loading failed: HS3 resolve error: bin count mismatch in channel c: observed has 1 bins but "
       "sample s has 2"},
      {"modifier of unknown type", unknown_type,
       "HS3 loading failed: HS3 resolve error: channel 'c', sample 's', modifier 'eff': unknown modifier type "
       "'normsyst'; the known types are normfactor, normsys, histosys, shapesys, shapefactor, staterror, lumi"},
      {"negative observed count", negative,
       "HS3 loading failed: HS3 resolve error: channel 'c' bin 1: observed count -2 is not a finite number "
       ">= 0"},
  };
  // A histosys that neither names its constraint term nor gives its kind.
  cases.push_back(
      {"histosys without constraint_name or constraint",
       write("histosys.json",
             hs3_document(R"([{"type":"histosys","name":"h","parameter":"a","data":{"hi":{"contents":[11,13]},)"
                          R"("lo":{"contents":[9,11]}}}])",
                          kAnalysis)),
       "HS3 loading failed: JSON parse error: missing field `constraint_name` at line 2 column 168"});
  for (const Case& c : cases) {
    const std::string out = (dir_ / "fit.json").string();
    const auto r = run_tarvelin({"fit", "--input", c.input, "--output", out});
    EXPECT_EQ(r.exit_code, 1) << c.label;
    EXPECT_EQ(r.err, model_load_error(c.input, c.error)) << c.label;
    EXPECT_EQ(r.out, "") << c.label;
    EXPECT_FALSE(fs::exists(out)) << c.label;
  }
}

// The reference export with one slip each: fitted, each would answer with a
// number for another likelihood than the one written.
TEST_F(Hs3Input, SlipsInTheReferenceExportAreRefused) {
  if (!fs::is_directory(kReference)) FAIL() << "reference hs3 not found at " << kReference;
  std::ifstream in(kReference / "simplemodel_uncorrelated-background_hs3.json");
  const nlohmann::json reference = nlohmann::json::parse(in);
  const auto at = [](nlohmann::json& doc, const char* pointer) -> nlohmann::json& {
    return doc[nlohmann::json::json_pointer(pointer)];
  };
  struct Case {
    const char* label;
    std::function<void(nlohmann::json&)> slip;
    std::string error;
  };
  const std::string prefix = "HS3 loading failed: HS3 resolve error: ";
  const std::vector<Case> cases = {
      // Passed over, it left the fit to the other analysis's Asimov data.
      {"likelihood of no definition", [&](nlohmann::json& d) { at(d, "/analyses/1/likelihood") = "simPdf_obsDat"; },
       "likelihood not found: simPdf_obsDat (the likelihood of analysis 'simPdf_obsData')"},
      {"POI domain with min above max",
       [&](nlohmann::json& d) {
         at(d, "/domains/3/axes/0/min") = 10;
         at(d, "/domains/3/axes/0/max") = 0;
       },
       "domain 'simPdf_obsData_parameters_of_interest', axis 'mu': min 10 is above max 0 (analysis "
       "'simPdf_obsData')"},
      {"shapesys vals one short",
       [&](nlohmann::json& d) { at(d, "/distributions/0/samples/0/modifiers/1/data/vals").erase(1); },
       "channel 'model_singlechannel', sample 'background', modifier 'uncorr_bkguncrt' (shapesys): data.vals has 1 "
       "entry but the channel has 2 bins"},
      {"parameters one short",
       [&](nlohmann::json& d) { at(d, "/distributions/0/samples/0/modifiers/1/parameters").erase(1); },
       "channel 'model_singlechannel', sample 'background', modifier 'uncorr_bkguncrt' (shapesys): parameters has 1 "
       "entry but the channel has 2 bins"},
      {"channel axis nbins", [&](nlohmann::json& d) { at(d, "/distributions/0/axes/0/nbins") = 3; },
       "channel 'model_singlechannel': the axis 'obs_x_singlechannel' describes 3 bins but the contents hold 2"},
      {"data axis nbins", [&](nlohmann::json& d) { at(d, "/data/1/axes/0/nbins") = 1; },
       "data 'obsData_singlechannel': the axis 'obs_x_singlechannel' describes 1 bin but the contents hold 2"},
  };
  for (const Case& c : cases) {
    nlohmann::json doc = reference;
    c.slip(doc);
    const std::string input = write("slip.json", doc.dump());
    const std::string out = (dir_ / "fit.json").string();
    const auto r = run_tarvelin({"fit", "--input", input, "--output", out});
    EXPECT_EQ(r.exit_code, 1) << c.label;
    EXPECT_EQ(r.err, model_load_error(input, prefix + c.error)) << c.label;
    EXPECT_FALSE(fs::exists(out)) << c.label;
  }
}

}  // namespace
