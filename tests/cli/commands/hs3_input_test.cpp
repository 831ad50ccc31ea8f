// HS3 documents as the input of a binned command, through the built
// program: the reference export fits (whatever --interp-defaults says), and
// documents that break a reading rule, do not resolve, carry a modifier of an
// unknown type or a negative observed count fail with exit code 1, the
// import's message and no output.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../run_binary.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using qx::cli::testing::model_load_error;
using qx::cli::testing::run_tarvelin;

// Root of the reference exports, with the recorded pyhf and ROOT results in its "expected" folder.
// The tests that check for it use FAIL and not a skip, so an incomplete checkout turns up as a red
// test and cannot pass for a good run.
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

// Names the likelihood "lh" that hs3_document defines, so the analysis itself resolves and the
// fault under test is the one reported. Passing "[]" in its place gives a document without an
// analysis.
const std::string kAnalysis = R"([{"name":"a","likelihood":"lh","parameters_of_interest":["mu"],"domains":[]}])";

// Gives each test its own temporary directory and the two steps the tests share: writing an input
// document, and checking that a fit of a broken one is refused. The program runs as a separate
// process, so documents reach it as files and results come back as exit code, stdout, stderr or an
// output file.
class Hs3Input : public ::testing::Test {
 protected:
  // The process id keeps test processes that run side by side apart, and the test name keeps the
  // tests of one process apart.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tarvelin_hs3_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was killed never reached TearDown, and process ids are reused, so a directory of
    // this name can already exist. An old fit.json left in it would make the checks for no output
    // fail.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  // GoogleTest calls this after a failed ASSERT in the test body too, so the directory goes even
  // when a test stops half way.
  void TearDown() override { fs::remove_all(dir_); }
  // Returns the full path, which the tests need twice: as the argument of the program and inside
  // the expected message. Writing the same name again replaces the file, and the loops over cases
  // rely on that to reuse one name.
  std::string write(const std::string& name, const std::string& text) {
    const fs::path p = dir_ / name;
    // The stream is a temporary, destroyed at the end of this statement, so the text is flushed
    // and the file closed before the program is started on it. A named stream would still hold
    // buffered text at that point unless closed by hand.
    std::ofstream(p) << text;
    return p.string();
  }
  // A fit of `doc` fails with exit code 1, the import's `cause` and no output.
  void expect_refused(const nlohmann::json& doc, const std::string& cause, const char* label) {
    // The path is kept because model_load_error takes it together with the cause to form the
    // expected stderr.
    const std::string input = write("slip.json", doc.dump());
    const std::string out = (dir_ / "fit.json").string();
    const auto r = run_tarvelin({"fit", "--input", input, "--output", out});
    // These checks are EXPECT and not ASSERT, so a loop over many slips goes on after a failure
    // and the label tells which cases broke.
    EXPECT_EQ(r.exit_code, 1) << label;
    // The whole of stderr is compared, so an extra warning or a changed word fails as well as a
    // wrong cause. A reworded import message has to be changed here in the same step.
    EXPECT_EQ(r.err, model_load_error(input, cause)) << label;
    // Nothing removes fit.json between the cases of one test, so a case that does write it makes
    // the cases after it fail here too. Look at the first label reported.
    EXPECT_FALSE(fs::exists(out)) << label;
  }
  // Set in SetUp and removed in TearDown; paths under it are valid only while the test runs.
  fs::path dir_;
};

// The first run leaves the interpolation option out and the second asks for pyhf's. A choice that
// leaked into the reading of an HS3 document would show as a difference between the two outputs.
TEST_F(Hs3Input, ReferenceExportFitsAlikeUnderEitherInterpolationChoice) {
  if (!fs::is_directory(kReference)) FAIL() << "reference hs3 not found at " << kReference;
  const std::string input = (kReference / "simplemodel_uncorrelated-background_hs3.json").string();
  const auto root = run_tarvelin({"fit", "--input", input});
  ASSERT_EQ(root.exit_code, 0) << root.err;
  const auto pyhf = run_tarvelin({"--interp-defaults", "pyhf", "fit", "--input", input});
  ASSERT_EQ(pyhf.exit_code, 0) << pyhf.err;
  // Compares the printed text, not parsed numbers, so a difference in the last digit of any value
  // fails.
  EXPECT_EQ(root.out, pyhf.out);
  const auto doc = nlohmann::json::parse(root.out);
  // The checks below use positions in the list, so the name at position 1 is checked first. Its
  // best fit is compared exactly, without a tolerance: Lumi has to stay on 1, and a minimiser that
  // moved it even by rounding would fail.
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
  // No interpolation option is passed, so the document and the program's defaults for HS3 input
  // decide how the histosys is interpolated.
  const auto r = run_tarvelin({"fit", "--input", (kReference / "simplemodel_correlated-background_hs3.json").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::ifstream in(kReference / "expected" / "simplemodel_correlated-background.json");
  const nlohmann::json pyhf = nlohmann::json::parse(in)["pyhf"];
  const auto doc = nlohmann::json::parse(r.out);
  // An ASSERT, because the comparisons below address parameters by position. The program lists the
  // nuisance parameter third and the parameter of interest first, while the recorded pyhf result
  // has them at 0 and 1, hence the crossed indices: 2 against 0 and 0 against 1.
  ASSERT_EQ(doc["parameter_names"][2], "alpha_correlated_bkg_uncertainty");
  EXPECT_NEAR(doc["bestfit"][2].get<double>(), pyhf["bestfit"][0].get<double>(), 1e-5);
  EXPECT_NEAR(doc["bestfit"][0].get<double>(), pyhf["bestfit"][1].get<double>(), 1e-6);
  // The likelihood can be held to a tighter tolerance than the parameters because it is flat at
  // its minimum: a parameter off by 1e-5 changes it by something of order 1e-10, so 1e-7 here is
  // loose for the minimiser and still strict on the model.
  EXPECT_NEAR(doc["twice_nll"].get<double>(), pyhf["twice_nll"].get<double>(), 1e-7);

  // The same likelihood with the nuisance parameter as the parameter of
  // interest: it keeps its constraint term (free, the fit would be another
  // likelihood's, 2 NLL 11.53).
  std::ifstream in_doc(kReference / "simplemodel_correlated-background_hs3.json");
  // Parsed again from the file and not taken from the fit, since the edit has to be made on the
  // input document.
  nlohmann::json poi = nlohmann::json::parse(in_doc);
  // A braced list with one string becomes a JSON array of one element, which is the shape the key
  // needs. The analysis at index 1 is the one edited, and the ASSERT on the first parameter name
  // below shows that it is the one the program fits.
  poi["analyses"][1]["parameters_of_interest"] = {"alpha_correlated_bkg_uncertainty"};
  const std::string input = write("poi.json", poi.dump());
  const auto r2 = run_tarvelin({"fit", "--input", input});
  ASSERT_EQ(r2.exit_code, 0) << r2.err;
  const auto doc2 = nlohmann::json::parse(r2.out);
  // The parameter of interest is listed first, so the nuisance parameter has moved from position 2
  // to 0. Its expected value is unchanged, because choosing another parameter of interest does not
  // alter the likelihood.
  ASSERT_EQ(doc2["parameter_names"][0], "alpha_correlated_bkg_uncertainty");
  EXPECT_NEAR(doc2["bestfit"][0].get<double>(), pyhf["bestfit"][0].get<double>(), 1e-5);
  EXPECT_NEAR(doc2["twice_nll"].get<double>(), pyhf["twice_nll"].get<double>(), 1e-7);
}

// Per-bin constraints the reference export does not carry, written into
// it: a shapesys or staterror bin without an uncertainty is held at 1 (as
// pyhf and ROOT hold it; free, it fitted its bin's count exactly), a
// staterror of constraint type "Poisson" has ROOT's Poisson terms, and a
// range of one point holds the parameter of interest there. The numbers of
// tools/reference/hs3_bin_constraints (numpy/scipy): best fit and
// 2 (nll(best) - nll(start)).
TEST_F(Hs3Input, BinConstraintsFitAsTheirReference) {
  if (!fs::is_directory(kReference)) FAIL() << "reference hs3 not found at " << kReference;
  std::ifstream in(kReference / "simplemodel_uncorrelated-background_hs3.json");
  const nlohmann::json reference = nlohmann::json::parse(in);
  // Replaces the shapesys of the background sample by a staterror on the same two parameters.
  // Reusing the names keeps the parameter list, and with it the positions read in the loop, the
  // same for each case.
  const auto staterror = [](nlohmann::json& d, const char* type) {
    d["/distributions/0/samples/0/modifiers/1"_json_pointer] = {
        {"type", "staterror"},
        {"name", "stat"},
        {"parameters", {"uncorr_bkguncrt_0", "uncorr_bkguncrt_1"}},
        {"constraint_type", type}};
  };
  // Each case edits a copy of the reference document and holds the expected best fit: `mu`, then
  // `g0` and `g1` for the two per-bin parameters.
  struct Case {
    const char* label;
    std::function<void(nlohmann::json&)> change;
    // The last value is a difference of two likelihoods of the same model, so terms that do not
    // depend on the parameters cancel and the reference need not share the program's
    // normalisation. It is negative where the fit improves on its start, as in each case here.
    double mu, g0, g1, twice_delta_nll;
  };
  const Case cases[] = {
      {"shapesys bin without an uncertainty",
       [](nlohmann::json& d) {
         // The 0 belongs to the second bin, so g1 is expected at exactly 1 while g0 still moves,
         // to 1.00305.
         d["/distributions/0/samples/0/modifiers/1/data/vals"_json_pointer] = {3.0, 0.0};
       },
       0.0, 1.0030508440, 1.0, -5.6401502789},
      {"Poisson staterror", [&](nlohmann::json& d) { staterror(d, "Poisson"); }, 0.0, 1.0098989793, 0.9615977285,
       -5.8025830807},
      {"staterror bin without an uncertainty",
       [&](nlohmann::json& d) {
         // The Gaussian staterror draws its widths from the sample's errors, so this case needs
         // two edits: the modifier, then the errors. The 0 stands in the first bin, hence g0 = 1
         // and a free g1 of 0.96083, the mirror image of the shapesys case above.
         staterror(d, "Gauss");
         d["/distributions/0/samples/0/data/errors"_json_pointer] = {0.0, 7.2};
       },
       0.0, 1.0, 0.9608293748, -5.7948059292},
      {"a range of one point",
       [](nlohmann::json& d) {
         // The whole axis is replaced, so no other member of the old one survives. With min and
         // max both 1 the fit cannot lower mu to 0, where the other three cases end, and the two
         // per-bin parameters fall to 0.972 and 0.876 to make up for the signal.
         d["/domains/3/axes/0"_json_pointer] = {{"name", "mu"}, {"min", 1}, {"max", 1}};
       },
       1.0, 0.9722465529, 0.8755358276, -1.8530742126},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that the edits do not add up.
    nlohmann::json doc = reference;
    c.change(doc);
    const std::string input = write("bins.json", doc.dump());
    const auto r = run_tarvelin({"fit", "--input", input});
    // Stops the test on a failed fit, since parsing its output as JSON would throw and hide the
    // program's own message.
    ASSERT_EQ(r.exit_code, 0) << c.label << ": " << r.err;
    const auto f = nlohmann::json::parse(r.out);
    // Compares names, order and length in one go, which makes the fixed positions 0, 2 and 3 below
    // valid. Position 1 is Lumi, whose value is not compared here.
    ASSERT_EQ(f["parameter_names"], nlohmann::json({"mu", "Lumi", "uncorr_bkguncrt_0", "uncorr_bkguncrt_1"}))
        << c.label;
    EXPECT_NEAR(f["bestfit"][0].get<double>(), c.mu, 1e-6) << c.label;
    EXPECT_NEAR(f["bestfit"][2].get<double>(), c.g0, 1e-6) << c.label;
    EXPECT_NEAR(f["bestfit"][3].get<double>(), c.g1, 1e-6) << c.label;
    // Both values come from one output document. Twice their difference is the reference's
    // quantity, for example -5.6401502789 for the shapesys bin without an uncertainty.
    EXPECT_NEAR(2 * (f["nll"].get<double>() - f["initial_nll"].get<double>()), c.twice_delta_nll, 1e-7) << c.label;
  }
}

// Unlike the slip tests further down, which edit a complete document, these documents are built
// from text, because two of the messages give a line and a column. The inputs are written first
// and then fitted one by one under the same output path.
TEST_F(Hs3Input, BrokenDocumentsFailWithoutOutput) {
  struct Case {
    const char* label;
    std::string input;
    std::string error;
  };
  // The reader notices the missing field at the bracket that closes the list of distributions, not
  // at the modifier. The text before the modifiers takes 56 columns, this modifier list 54, and
  // the closing brackets of the sample, the sample list, the distribution and the distribution
  // list end at 56 + 54 + 4 = 114. The histosys case below works the same way: 56 + 108 + 4 = 168.
  const std::string shapesys_without_parameters =
      write("shapesys.json", hs3_document(R"([{"type":"shapesys","name":"u","data":{"vals":[1,2]}}])", kAnalysis));
  // An empty list parses well and fails later, when the analysis to fit is looked up; no name was
  // asked for, so the message says "(empty)".
  const std::string no_analysis = write("none.json", hs3_document("[]", "[]"));
  // One observed count against the two contents of sample s, with no modifier that could be blamed
  // first.
  const std::string mismatch = write("bins.json", hs3_document("[]", kAnalysis, "[11]"));
  // A type the model has no kind for (a typo of normsys) would leave the
  // systematic out of the fit.
  const std::string unknown_type =
      write("unknown.json",
            hs3_document(R"([{"type":"normfactor","name":"mu","parameter":"mu"},{"type":"normsyst","name":"eff"}])",
                         kAnalysis));
  // The bad count is the second one; bins are numbered from 0 in the message, so it reads "bin 1".
  const std::string negative = write("negative.json", hs3_document("[]", kAnalysis, "[11,-2]"));
  // Not const, because the histosys case is appended below.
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
  // The same checks as expect_refused, plus one on stdout, for inputs that are already on disk.
  for (const Case& c : cases) {
    const std::string out = (dir_ / "fit.json").string();
    const auto r = run_tarvelin({"fit", "--input", c.input, "--output", out});
    EXPECT_EQ(r.exit_code, 1) << c.label;
    EXPECT_EQ(r.err, model_load_error(c.input, c.error)) << c.label;
    // A refused document must not leave part of a result on stdout, where a caller who pipes the
    // output would read it.
    EXPECT_EQ(r.out, "") << c.label;
    EXPECT_FALSE(fs::exists(out)) << c.label;
  }
}

// A syntax fault of an export whose format markers come after the fault
// (its keys in sorted order put "metadata" last) is told where it is, as
// the fault of an HS3 document, not as a workspace's unknown key.
TEST_F(Hs3Input, ASyntaxFaultBeforeTheFormatMarkersIsNamed) {
  if (!fs::is_directory(kReference)) FAIL() << "reference hs3 not found at " << kReference;
  std::ifstream in(kReference / "simplemodel_uncorrelated-background_hs3.json");
  // The extra parentheses around the first iterator are needed: without them the line declares a
  // function named `text` and no string is read. The export is handled as text because a trailing
  // comma cannot be expressed in a parsed document.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t at = text.find("\"nbins\": 2");
  // Guards the insertion below: with the pattern absent, `at` is the largest size_t and `at + 10`
  // wraps round to 9, so the comma would land near the start of the file. The pattern includes the
  // blank after the colon and so depends on the export's layout.
  ASSERT_NE(at, std::string::npos);
  text.insert(at + 10, ",");  // a trailing comma after the first axis's last member
  const std::string input = write("comma.json", text);
  const auto r = run_tarvelin({"fit", "--input", input});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, model_load_error(input, "HS3 loading failed: JSON parse error: trailing comma at line 34 column 9"));
}

// The reference export with one slip each: fitted, each would answer with a
// number for another likelihood than the one written.
TEST_F(Hs3Input, SlipsInTheReferenceExportAreRefused) {
  if (!fs::is_directory(kReference)) FAIL() << "reference hs3 not found at " << kReference;
  std::ifstream in(kReference / "simplemodel_uncorrelated-background_hs3.json");
  const nlohmann::json reference = nlohmann::json::parse(in);
  // The return type has to be spelled out. With a deduced type the lambda would return a copy and
  // the slips would edit that copy, leaving the document whole. On a non-const document this
  // lookup creates a missing member instead of failing, so a mistyped path adds a key and the case
  // then fails on its message.
  const auto at = [](nlohmann::json& doc, const char* pointer) -> nlohmann::json& {
    return doc[nlohmann::json::json_pointer(pointer)];
  };
  struct Case {
    const char* label;
    std::function<void(nlohmann::json&)> slip;
    std::string error;
  };
  // Common to the messages of this table, which all come from resolving the document and not from
  // parsing its JSON; the cases list only what follows it.
  const std::string prefix = "HS3 loading failed: HS3 resolve error: ";
  const std::vector<Case> cases = {
      // Passed over, it left the fit to the other analysis's Asimov data.
      {"likelihood of no definition", [&](nlohmann::json& d) { at(d, "/analyses/1/likelihood") = "simPdf_obsDat"; },
       "likelihood not found: simPdf_obsDat (the likelihood of analysis 'simPdf_obsData')"},
      {"POI domain with min above max",
       [&](nlohmann::json& d) {
         // Both ends are set, so the case does not depend on the range the export happens to give
         // mu.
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
       [&](nlohmann::json& d) {
         // The parameter leaves the modifier's list, and the steps after it take the same
         // parameter out of the domains and the point sets. Otherwise the leftover entries would
         // name something the document no longer has, which is a fault of its own (see "a range of
         // no parameter"), and the document would hold more than one slip.
         at(d, "/distributions/0/samples/0/modifiers/1/parameters").erase(1);
         // the ranges and values of the parameter left out
         for (const int i : {0, 2}) at(d, "/domains").at(i).at("axes").erase(1);
         // This domain lists the parameter at index 2, not 1, so it cannot share the loop above.
         at(d, "/domains/4/axes").erase(2);
         for (const int i : {0, 1}) at(d, "/parameter_points").at(i).at("parameters").erase(2);
       },
       "channel 'model_singlechannel', sample 'background', modifier 'uncorr_bkguncrt' (shapesys): parameters has 1 "
       "entry but the channel has 2 bins"},
      {"channel axis nbins", [&](nlohmann::json& d) { at(d, "/distributions/0/axes/0/nbins") = 3; },
       "channel 'model_singlechannel': the axis 'obs_x_singlechannel' describes 3 bins but the contents hold 2"},
      {"data axis nbins", [&](nlohmann::json& d) { at(d, "/data/1/axes/0/nbins") = 1; },
       "data 'obsData_singlechannel': the axis 'obs_x_singlechannel' describes 1 bin but the contents hold 2"},
      // Slips in what the chosen analysis does not use are slips still.
      {"a domain of the other analysis",
       [&](nlohmann::json& d) { at(d, "/analyses/0/domains/0") = "simPdf_asimovData_nuisance_parameter"; },
       "domain not found: simPdf_asimovData_nuisance_parameter (analyses[0].domains[0], listed by analysis "
       "'simPdf_asimovData')"},
      {"a channel of the other likelihood",
       [&](nlohmann::json& d) { at(d, "/likelihoods/0/distributions/0") = "model_singlechanel"; },
       "distribution not found: model_singlechanel (likelihoods[0].distributions[0], in likelihood "
       "'simPdf_asimovData')"},
      {"a value of the other point set",
       [&](nlohmann::json& d) { at(d, "/parameter_points/1/parameters/2/name") = "uncorr_bkguncrt1"; },
       "parameter_points[1].parameters[2].name: parameter point set 'NominalParamValues' gives a value to "
       "'uncorr_bkguncrt1', which names no parameter, global observable or observable of the document (did you "
       "mean `uncorr_bkguncrt_1`?)"},
      // A range whose parameter the document does not have was lost, and
      // with it the bound.
      {"a range of no parameter", [&](nlohmann::json& d) { at(d, "/domains/2/axes/0/name") = "uncorr_bkguncrt0"; },
       "domains[2].axes[0].name: domain 'simPdf_obsData_nuisance_parameters' gives a range to 'uncorr_bkguncrt0', "
       "which names no parameter, global observable or observable of the document (did you mean "
       "`uncorr_bkguncrt_0`?)"},
      {"a negative uncertainty",
       [&](nlohmann::json& d) { at(d, "/distributions/0/samples/0/modifiers/1/data/vals/0") = -3.0; },
       "distributions[0].samples[0].modifiers[1].data.vals[0]: channel 'model_singlechannel', sample 'background', "
       "modifier 'uncorr_bkguncrt' (shapesys): uncertainty -3 is not a finite number >= 0"},
      // A staterror takes its widths from the samples' errors.
      {"a staterror without errors",
       [&](nlohmann::json& d) {
         // Puts a well-formed staterror on the signal sample, with existing parameters and a
         // constraint type that is built, so that the errors removed in the next step are what is
         // missing.
         at(d, "/distributions/0/samples/1/modifiers/1") = nlohmann::json::parse(
             R"({"type":"staterror","name":"st","parameters":["uncorr_bkguncrt_0","uncorr_bkguncrt_1"],)"
             R"("constraint_type":"Gauss"})");
         at(d, "/distributions/0/samples/1/data").erase("errors");
       },
       "distributions[0].samples[1].data.errors: channel 'model_singlechannel', sample 'signal', modifier 'st' "
       "(staterror) takes its widths from the sample's errors, which the sample does not give"},
      {"an unconstrained staterror",
       [&](nlohmann::json& d) {
         // The sample's data are left as they are; the slip is the constraint type alone.
         at(d, "/distributions/0/samples/1/modifiers/1") = nlohmann::json::parse(
             R"({"type":"staterror","name":"st","parameters":["uncorr_bkguncrt_0","uncorr_bkguncrt_1"],)"
             R"("constraint_type":"Const"})");
       },
       "distributions[0].samples[1].modifiers[1].constraint_type: channel 'model_singlechannel', sample 'signal', "
       "modifier 'st' (staterror): 'Const' asks for no constraint, which this program does not build for a "
       "staterror (it builds \"Gauss\", \"Poisson\")"},
      // One misspelt name of a staterror's list summed its bin into another
      // set.
      {"staterror lists that share a name",
       [&](nlohmann::json& d) {
         // Builds the same staterror apart from the first name of its list, so the two samples
         // differ in that name and nothing else.
         const auto st = [](const char* first) {
           return nlohmann::json::parse(std::string(R"({"type":"staterror","name":"st","parameters":[")") + first +
                                        R"(","uncorr_bkguncrt_1"],"constraint_type":"Gauss"})");
         };
         // The two lists agree on uncorr_bkguncrt_1 and differ on the first name by one
         // underscore. Lists may not overlap in part, and the message is reported on the later
         // sample, with both lists quoted.
         at(d, "/distributions/0/samples/0/modifiers/1") = st("uncorr_bkguncrt_0");
         at(d, "/distributions/0/samples/1/modifiers/1") = st("uncorr_bkguncrt0");
       },
       "distributions[0].samples[1].modifiers[1]: channel 'model_singlechannel', staterror 'st' of sample 'signal' "
       "lists the parameters [uncorr_bkguncrt0,uncorr_bkguncrt_1] and staterror 'st' of sample 'background' lists "
       "[uncorr_bkguncrt_0,uncorr_bkguncrt_1]: they share 'uncorr_bkguncrt_1' but not all their parameters"},
  };
  for (const Case& c : cases) {
    // Each slip is made on its own copy, so a document holds one case's edits and no others.
    nlohmann::json doc = reference;
    c.slip(doc);
    expect_refused(doc, prefix + c.error, c.label);
  }
}

// A channel whose background carries a normsys alpha_n with its Gaussian
// constraint term, centred at the global observable nom_alpha_n (the model of
// tools/reference/hs3_global_observables/global_observable_fit.py).
nlohmann::json constrained_document(double global_observable) {
  // Small enough to check by hand: at mu = 1 and alpha_n = 0 the expectation is 5 + 50 = 55 and 10
  // + 40 = 50 against observed counts of 62 and 47. At alpha_n = 1 the background is scaled by
  // 1.1, which gives 60 and 54.
  nlohmann::json doc = nlohmann::json::parse(R"({
 "distributions":[
  {"name":"c","type":"histfactory_dist","axes":[{"name":"x","min":0,"max":2,"nbins":2}],"samples":[
   {"name":"signal","data":{"contents":[5,10]},"modifiers":[{"type":"normfactor","name":"mu","parameter":"mu"}]},
   {"name":"background","data":{"contents":[50,40]},"modifiers":[
    {"type":"normsys","name":"n","parameter":"alpha_n","constraint_name":"alpha_nConstraint",
     "data":{"hi":1.1,"lo":0.9}}]}]},
  {"name":"alpha_nConstraint","type":"gaussian_dist","x":"alpha_n","mean":"nom_alpha_n","sigma":1}],
 "data":[{"name":"obs","type":"binned","axes":[{"name":"x","min":0,"max":2,"nbins":2}],"contents":[62,47]}],
 "domains":[{"name":"default_domain","type":"product_domain","axes":[{"name":"mu","min":0,"max":10},
  {"name":"alpha_n","min":-5,"max":5}]}],
 "parameter_points":[{"name":"default_values","parameters":[{"name":"mu","value":1},
  {"name":"alpha_n","value":0},{"name":"nom_alpha_n","value":0,"const":true}]}],
 "analyses":[{"name":"a","likelihood":"lh","parameters_of_interest":["mu"],"domains":["default_domain"]}],
 "likelihoods":[{"name":"lh","distributions":["c"],"data":["obs"]}],
 "metadata":{"hs3_version":"0.2"}})");
  // Index 2 is nom_alpha_n in the literal above. The order of that list matters here and in the
  // cases that erase or append entries, so new values belong at its end, with the indices in the
  // messages adjusted.
  doc["parameter_points"][0]["parameters"][2]["value"] = global_observable;
  return doc;
}

// The constraint term is centred at the global observable's value the
// parameter point set gives: the lowest minimum of the same likelihood
// written independently, with the auxiliary datum at that value
// (tools/reference/hs3_global_observables, numpy/scipy).
TEST_F(Hs3Input, AGlobalObservableCentresItsConstraintTerm) {
  // Moving the centre from 0 to 0.6 draws alpha_n from 0.326 up to 0.865. The larger background
  // leaves less room for signal, so mu falls from 0.849 to 0.566. A program that ignored the value
  // would give the first row twice.
  struct Case {
    double global_observable, twice_nll, mu, alpha_n;
  };
  for (const Case& c :
       {Case{0.0, 14.4181905732, 0.8488519180, 0.3263368165}, Case{0.6, 14.0626402524, 0.5657378012, 0.8649594357}}) {
    const std::string input = write("glob.json", constrained_document(c.global_observable).dump());
    const auto r = run_tarvelin({"fit", "--input", input});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto doc = nlohmann::json::parse(r.out);
    // The parameter of interest comes first. The list has two entries, so the global observable
    // must not turn up as a parameter of the fit.
    ASSERT_EQ(doc["parameter_names"], nlohmann::json({"mu", "alpha_n"}));
    EXPECT_NEAR(doc["bestfit"][0].get<double>(), c.mu, 1e-5) << c.global_observable;
    EXPECT_NEAR(doc["bestfit"][1].get<double>(), c.alpha_n, 1e-5) << c.global_observable;
    EXPECT_NEAR(doc["twice_nll"].get<double>(), c.twice_nll, 1e-7) << c.global_observable;
  }
}

// Every reference the model depends on resolves, or the document is refused
// with its path: each slip below would otherwise drop a channel or a
// constraint term, or fit another model than the one written.
TEST_F(Hs3Input, ReferencesThatDoNotResolveAreRefused) {
  using nlohmann::json;
  struct Case {
    const char* label;
    std::function<void(json&)> slip;
    std::string error;
  };
  // Returns a reference into the document, so that assigning, erasing and appending through it
  // change the document itself.
  const auto at = [](json& doc, const char* pointer) -> json& { return doc[json::json_pointer(pointer)]; };
  // The closing words of the two messages that reject a distribution by its type: the added
  // mixture and the log-normal constraint term.
  const std::string builds =
      "it builds binned channels (histfactory_dist) with their constraint terms (gaussian_dist, and poisson_dist on "
      "shapesys parameters) and its own unbinned channels (tarvelin_unbinned_dist)";
  // How the messages about this modifier's constraint term name it; three of the cases share it.
  const std::string normsys = "normsys 'n' (channel 'c', sample 'background')";
  const std::vector<Case> cases = {
      {"misspelt channel type", [&](json& d) { at(d, "/distributions/0/type") = "histfactory_dsit"; },
       "distributions[0].type: unknown distribution type `histfactory_dsit` (did you mean `histfactory_dist`?)"},
      {"general HS3 distribution",
       [&](json& d) {
         // Appended as a third distribution that no likelihood refers to. It is refused all the
         // same, which shows that the check covers the whole document and not just what the
         // analysis reaches.
         d["distributions"].push_back(
             json::parse(R"({"name":"mix","type":"mixture_dist","summands":["g1","g2"],"coefficients":["f"]})"));
       },
       "distributions[2].type: distribution 'mix' is of type 'mixture_dist', which this program does not build: " +
           builds},
      // A valid HS3 document of the general kind: a mixture of two Gaussian
      // densities of an observable, with unbinned data.
      {"general HS3 document",
       [&](json& d) {
         // Replaces the whole document, so nothing of the binned model remains. More than one of
         // its distributions cannot be built; the message is about the first, whose sigma is a
         // name.
         d = json::parse(R"({"distributions":[
           {"name":"px","type":"gaussian_dist","x":"x","mean":"mu","sigma":"sigma"},
           {"name":"py","type":"gaussian_dist","x":"x","mean":"mu2","sigma":"sigma2"},
           {"name":"model","type":"mixture_dist","summands":["px","py"],"coefficients":["f"],"extended":false}],
          "data":[{"name":"data","type":"unbinned","entries":[[1.0],[2.0]],"axes":[{"name":"x","min":-5,"max":5}]}],
          "domains":[{"name":"d","type":"product_domain","axes":[{"name":"mu","min":-1,"max":1}]}],
          "parameter_points":[{"name":"default_values","parameters":[{"name":"mu","value":0}]}],
          "analyses":[{"name":"a","likelihood":"L","parameters_of_interest":["mu"],"domains":["d"]}],
          "likelihoods":[{"name":"L","distributions":["model"],"data":["data"]}],
          "metadata":{"hs3_version":"0.2"}})");
       },
       "distributions[0].sigma: gaussian_dist 'px' takes its sigma from 'sigma'; this program builds a gaussian_dist "
       "only as a constraint term of a fixed width (a number)"},
      {"gaussian with a named sigma", [&](json& d) { at(d, "/distributions/1/sigma") = "sigma"; },
       "distributions[1].sigma: gaussian_dist 'alpha_nConstraint' takes its sigma from 'sigma'; this program builds "
       "a gaussian_dist only as a constraint term of a fixed width (a number)"},
      {"gaussian with a number mean", [&](json& d) { at(d, "/distributions/1/mean") = 0; },
       "distributions[1].mean: gaussian_dist 'alpha_nConstraint' gives its mean as the number 0; this program builds "
       "a gaussian_dist only as a constraint term centred at the global observable its mean names"},
      {"gaussian centred at a parameter", [&](json& d) { at(d, "/distributions/1/mean") = "mu"; },
       "distributions[1].mean: constraint term 'alpha_nConstraint' is centred at 'mu', a parameter of the model: "
       "this program builds a gaussian_dist only as a constraint term centred at a global observable"},
      {"log-normal constraint term", [&](json& d) { at(d, "/distributions/1/type") = "lognormal_dist"; },
       "distributions[1].type: lognormal_dist 'alpha_nConstraint' is a constraint term this program does not "
       "build: " +
           builds},
      {"constraint term on no parameter", [&](json& d) { at(d, "/distributions/1/x") = "alpha_nn"; },
       "distributions[1].x: constraint term 'alpha_nConstraint' constrains 'alpha_nn', which no modifier of the "
       "document uses: this program builds a constraint term only on a parameter of its binned channels"},
      {"width 0", [&](json& d) { at(d, "/distributions/1/sigma") = 0; },
       "distributions[1].sigma: constraint term 'alpha_nConstraint' has sigma 0; a width is a finite number above 0"},
      {"negative width", [&](json& d) { at(d, "/distributions/1/sigma") = -1; },
       "distributions[1].sigma: constraint term 'alpha_nConstraint' has sigma -1; a width is a finite number above "
       "0"},
      {"two constraint terms",
       [&](json& d) {
         // The first term stays in place and is valid, so the fault is placed on the second one,
         // at index 2, and the message names both.
         d["distributions"].push_back(
             json::parse(R"({"name":"g2","type":"gaussian_dist","x":"alpha_n","mean":"nom_alpha_n","sigma":2})"));
       },
       "distributions[2].x: parameter 'alpha_n' has two constraint terms, 'alpha_nConstraint' and 'g2'"},
      {"poisson term on a normfactor",
       [&](json& d) {
         // Here mu belongs to a normfactor, and "tau" is defined nowhere; the message is about the
         // first of these.
         d["distributions"].push_back(json::parse(R"({"name":"p","type":"poisson_dist","x":"mu","mean":"tau"})"));
       },
       "distributions[2].x: poisson_dist 'p' constrains 'mu', which is no shapesys parameter: this program builds "
       "Poisson constraint terms only as the auxiliary measurements of shapesys modifiers"},
      {"constraint name of no distribution",
       [&](json& d) { at(d, "/distributions/0/samples/1/modifiers/0/constraint_name") = "alpha_nConstrain"; },
       "distributions[0].samples[1].modifiers[0].constraint_name: " + normsys +
           " names the constraint term 'alpha_nConstrain', which no distribution bears"},
      {"constraint name of a channel",
       [&](json& d) { at(d, "/distributions/0/samples/1/modifiers/0/constraint_name") = "c"; },
       "distributions[0].samples[1].modifiers[0].constraint_name: " + normsys +
           " names 'c', a distribution that is no constraint term"},
      {"constraint missing",
       [&](json& d) {
         // Three edits make one clean case. A constraint_name left behind would be a reference to
         // nothing, and a value left for nom_alpha_n would belong to no name in the document; each
         // has a message of its own in this table.
         d["distributions"].erase(1);
         at(d, "/distributions/0/samples/1/modifiers/0").erase("constraint_name");
         at(d, "/parameter_points/0/parameters").erase(2);
       },
       "distributions[0].samples[1].modifiers[0]: " + normsys +
           " has no constraint term for its parameter 'alpha_n': name one (constraint_name), give its kind "
           "(\"constraint\": \"Gauss\") or hold the parameter constant in the parameter point set"},
      {"binned data without contents", [&](json& d) { at(d, "/data/0").erase("contents"); },
       "data 'obs' of binned channel 'c' has no contents"},
      {"binned data with an uncertainty",
       [&](json& d) {
         // Two widths for two bins, so the length is right and the refusal is about the
         // uncertainty itself.
         at(d, "/data/0/uncertainty") = json::parse(R"({"type":"gaussian_uncorrelated","sigma":[8,7]})");
       },
       "data 'obs' of binned channel 'c' gives its contents an uncertainty, which this program does not build: its "
       "binned channels fit Poisson counts"},
      {"point value of no parameter",
       [&](json& d) {
         // The literal has three values, so the new one is number 3 in the message, counted from
         // 0. The name is one letter away from alpha_n, which brings out the suggestion.
         d["parameter_points"][0]["parameters"].push_back(json::parse(R"({"name":"alpha_m","value":1,"const":true})"));
       },
       "parameter_points[0].parameters[3].name: parameter point set 'default_values' gives a value to 'alpha_m', "
       "which names no parameter, global observable or observable of the document (did you mean `alpha_n`?)"},
      {"misspelt domain type", [&](json& d) { at(d, "/domains/0/type") = "product_domian"; },
       "domains[0].type: domain 'default_domain': unknown domain type `product_domian` (did you mean "
       "`product_domain`?)"},
      {"range given twice",
       [&](json& d) { at(d, "/domains/0/axes").push_back(json::parse(R"({"name":"mu","min":-5,"max":5})")); },
       "domains[0].axes[2].name: domain 'default_domain' gives 'mu' a second range (first at axes[0]); each name "
       "takes one range"},
      {"two ranges in one analysis",
       [&](json& d) {
         // The new domain gives mu the range 0 to 5 where default_domain gives 0 to 10. Either is
         // valid alone; the conflict arises when one analysis uses both.
         d["domains"].push_back(
             json::parse(R"({"name":"pois","type":"product_domain","axes":[{"name":"mu","min":0,"max":5}]})"));
         // Without this step the new domain would be defined but not used by the analysis, and the
         // two ranges would not meet.
         at(d, "/analyses/0/domains").push_back("pois");
       },
       "analysis 'a': domains 'default_domain' and 'pois' give 'mu' different ranges; an analysis ranges each name "
       "once"},
      {"value given twice",
       [&](json& d) { d["parameter_points"][0]["parameters"].push_back(json::parse(R"({"name":"mu","value":2})")); },
       "parameter_points[0].parameters[3].name: parameter point set 'default_values' gives 'mu' a second value "
       "(first at parameters[0]); each name takes one value"},
      // Centred at 0 without a word, a luminosity's term would pull it to 0.
      {"global observable without a value", [&](json& d) { at(d, "/parameter_points/0/parameters").erase(2); },
       "distributions[1].mean: constraint term 'alpha_nConstraint' is centred at the global observable "
       "'nom_alpha_n', which parameter point set 'default_values' gives no value"},
      {"misspelt global observable", [&](json& d) { at(d, "/distributions/1/mean") = "nom_alpha_m"; },
       "distributions[1].mean: constraint term 'alpha_nConstraint' is centred at the global observable "
       "'nom_alpha_m', which parameter point set 'default_values' gives no value"},
      {"start of no point set", [&](json& d) { at(d, "/analyses/0/init") = "default_value"; },
       "parameter point set not found: default_value (analyses[0].init, the start of analysis 'a')"},
      {"listed constraint term of no distribution",
       [&](json& d) { at(d, "/likelihoods/0/aux_distributions") = {"alpha_nConstrain"}; },
       "likelihoods[0].aux_distributions[0]: likelihood 'lh' lists the constraint term 'alpha_nConstrain', which no "
       "distribution bears"},
      {"listed constraint term that is a channel", [&](json& d) { at(d, "/likelihoods/0/aux_distributions") = {"c"}; },
       "likelihoods[0].aux_distributions[0]: likelihood 'lh' lists 'c' among its constraint terms, a distribution "
       "that is no constraint term"},
      {"misspelt constraint kind",
       [&](json& d) { at(d, "/distributions/0/samples/1/modifiers/0/constraint") = "Gaus"; },
       "distributions[0].samples[1].modifiers[0].constraint: channel 'c', sample 'background', modifier 'n' "
       "(normsys): unknown constraint type `Gaus` (did you mean `Gauss`?)"},
      {"constraint kind not built",
       [&](json& d) {
         // The constraint is to be given by kind alone, so the name of the term goes first, and
         // the term and the value of its global observable go below. With them left in, the
         // document would describe a constraint and ask for none at the same time.
         at(d, "/distributions/0/samples/1/modifiers/0").erase("constraint_name");
         at(d, "/distributions/0/samples/1/modifiers/0/constraint") = "Const";
         d["distributions"].erase(1);
         at(d, "/parameter_points/0/parameters").erase(2);
       },
       "distributions[0].samples[1].modifiers[0].constraint: channel 'c', sample 'background', modifier 'n' "
       "(normsys): 'Const' asks for no constraint, which this program does not build for a normsys (it builds "
       "\"Gauss\"); to leave the parameter unconstrained, hold it constant in the parameter point set"},
      {"interpolation code not built",
       [&](json& d) { at(d, "/distributions/0/samples/1/modifiers/0/interpolation") = 2; },
       "distributions[0].samples[1].modifiers[0].interpolation: channel 'c', sample 'background', modifier 'n' "
       "(normsys) names the interpolation 2, which this program does not build for a normsys; it builds the codes 1 "
       "and 4 (or \"code1\" and \"code4\")"},
      {"interpolation of the other kind",
       [&](json& d) { at(d, "/distributions/0/samples/1/modifiers/0/interpolation") = "code4p"; },
       "distributions[0].samples[1].modifiers[0].interpolation: channel 'c', sample 'background', modifier 'n' "
       "(normsys) names the interpolation 'code4p', which this program does not build for a normsys; it builds the "
       "codes 1 and 4 (or \"code1\" and \"code4\")"},
  };
  const std::string prefix = "HS3 loading failed: HS3 resolve error: ";
  for (const Case& c : cases) {
    // Built anew for each case, with the global observable at 0, so a slip cannot carry over to
    // the next one.
    json doc = constrained_document(0.0);
    c.slip(doc);
    expect_refused(doc, prefix + c.error, c.label);
  }
}

// A histosys that names its interpolation code is built with it: with
// ROOT's code 4 (code4p) the correlated-background pair gives ROOT's
// recorded fit and CLs (expected/); without the key it keeps code0, whose
// CLs the independent likelihood of tools/reference/joint_minima gives
// (histfactory_minima.py on the pair's workspace, --codes pyhf --mu 1:
// 0.02272772). The fit document names the codes.
TEST_F(Hs3Input, AnInterpolationKeyBuildsItsCode) {
  std::ifstream in(kReference / "simplemodel_correlated-background_hs3.json");
  const nlohmann::json reference = nlohmann::json::parse(in);
  std::ifstream expected_in(kReference / "expected" / "simplemodel_correlated-background.json");
  // ROOT's recorded results and not pyhf's, since ROOT's interpolation code is the one asked for
  // by the first two cases.
  const nlohmann::json root = nlohmann::json::parse(expected_in)["root"];
  struct Case {
    const char* label;
    // Empty means that the key is left out of the document. A JSON null would be a key with a
    // value, which is another input.
    std::optional<nlohmann::json> interpolation;
    std::string code;
    double cls;
  };
  const double root_cls = root["cls_qtilde_mu1"]["obs"].get<double>();
  // ROOT's number and the code's name must lead to the same code and the same CLs; the third case
  // shows that the key has an effect, since without it the code and the CLs differ.
  for (const Case& c : {Case{"ROOT's number", nlohmann::json(4), "code4p", root_cls},
                        Case{"the code's name", nlohmann::json("code4p"), "code4p", root_cls},
                        Case{"none", std::nullopt, "code0", 0.02272772}}) {
    nlohmann::json doc = reference;
    // Sample 1, modifier 1 is the histosys in this export; the edit adds one member and leaves its
    // templates and constraint alone.
    if (c.interpolation) doc["/distributions/0/samples/1/modifiers/1/interpolation"_json_pointer] = *c.interpolation;
    const std::string input = write("interp.json", doc.dump());
    const auto fit = run_tarvelin({"fit", "--input", input});
    ASSERT_EQ(fit.exit_code, 0) << c.label << ": " << fit.err;
    const auto f = nlohmann::json::parse(fit.out);
    // The codes are listed by modifier kind. The model has no normsys, so that list is present and
    // empty; it is written as json::array() because empty braces would give a JSON null.
    EXPECT_EQ(f["interpolation_codes"],
              nlohmann::json({{"histosys", nlohmann::json::array({c.code})}, {"normsys", nlohmann::json::array()}}))
        << c.label;
    // The recorded best fit and likelihood belong to code 4, so they are compared for that code;
    // the code0 case has its own CLs as reference.
    if (c.code == "code4p") {
      ASSERT_EQ(f["parameter_names"][2], "alpha_correlated_bkg_uncertainty");
      // Position 2 in the program's list and 0 in the recorded one are the same parameter; the
      // ASSERT above checks the program's side.
      EXPECT_NEAR(f["bestfit"][2].get<double>(), root["bestfit"][0].get<double>(), 1e-5) << c.label;
      EXPECT_NEAR(f["twice_nll"].get<double>(), root["twice_nll"].get<double>(), 1e-7) << c.label;
    }
    // A separate run on the same file, again without an interpolation option, so the document's
    // key has to reach the hypothesis test as well as the fit.
    const auto test = run_tarvelin({"hypotest", "--input", input, "--mu", "1"});
    ASSERT_EQ(test.exit_code, 0) << c.label << ": " << test.err;
    // The tolerance of 2e-6 is far above the rounding of the eight-decimal reference 0.02272772,
    // which is at most 5e-9.
    EXPECT_NEAR(nlohmann::json::parse(test.out)["cls"].get<double>(), c.cls, 2e-6) << c.label;
  }
}

}  // namespace
