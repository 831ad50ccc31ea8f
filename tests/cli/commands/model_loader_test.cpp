// The model loaders: format branches, interpolation codes, log lines and
// refusals.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "cli/support/model_loader.hpp"
#include "core/log.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qx::cli::support;
namespace model = qx::model;

// One channel with one bin and two modifiers, the normfactor mu and the normsys n, so a model
// built from it has exactly two parameters; the log check for parameters=2 rests on that.
const char* kWorkspace = R"({"channels":[{"name":"c","samples":[
 {"name":"s","data":[5.0],"modifiers":[{"name":"mu","type":"normfactor","data":null},
   {"name":"n","type":"normsys","data":{"hi":1.1,"lo":0.9}}]}]}],
 "observations":[{"name":"c","data":[5.0]}],
 "measurements":[{"name":"m","config":{"poi":"mu","parameters":[]}}],"version":"1.0.0"})";

// Gives each test a scratch directory and a record of the log lines written while it runs. The
// capture installed in SetUp points at this object, so it has to be removed before the fixture is
// destroyed.
class ModelLoader : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's files. Tests
    // within one process reuse the same path, which works because TearDown deletes it.
    dir_ = fs::temp_directory_path() / ("tarvelin_loader_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    qx::core::log::set_capture([this](qx::core::log::Level, std::string_view, const std::string& line) {
      // Drops everything up to the first space, so checks see the text without its leading word. A
      // line with no space is kept whole: find gives npos, and npos + 1 wraps to 0.
      lines_.push_back(line.substr(line.find(' ') + 1));
    });
  }
  void TearDown() override {
    qx::core::log::set_capture(nullptr);
    fs::remove_all(dir_);
  }
  // The stream is a temporary, closed at the end of its statement, so the contents are on disk
  // before the path is returned. Writing a name again replaces the file.
  fs::path write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name) << text;
    return dir_ / name;
  }
  // Matches a substring of any line since SetUp, so a hit may come from an earlier load in the
  // same test.
  bool logged(const std::string& part) const {
    for (const auto& l : lines_) {
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  }
  fs::path dir_;
  std::vector<std::string> lines_;
};

// Reports the code of the first normsys in channel, sample and modifier order. With none present
// it records a failure and returns Code1 merely to have a value.
model::NormSysInterp normsys_code(const model::HistFactoryModel& m) {
  for (const auto& ch : m.channels()) {
    for (const auto& s : ch.samples) {
      for (const auto& mod : s.modifiers) {
        if (const auto* n = mod.get_if<model::ModelModifier::NormSys>()) return n->interp;
      }
    }
  }
  ADD_FAILURE() << "no normsys";
  return model::NormSysInterp::Code1;
}

TEST_F(ModelLoader, PyhfWorkspaceFollowsTheInterpolationChoice) {
  const auto path = write("ws.json", kWorkspace);
  // The second argument sets parity mode; the third picks Code4 for normsys when true and Code1
  // when false.
  auto root = load_model_from_input(path, false, true);
  ASSERT_TRUE(root) << root.error().message();
  EXPECT_EQ(normsys_code(*root), model::NormSysInterp::Code4);
  auto plain = load_model_from_input(path, false, false);
  ASSERT_TRUE(plain);
  EXPECT_EQ(normsys_code(*plain), model::NormSysInterp::Code1);
  EXPECT_FALSE(plain->parity_mode());
  auto parity = load_model_from_input(path, true, false);
  ASSERT_TRUE(parity);
  EXPECT_TRUE(parity->parity_mode());
  EXPECT_TRUE(logged("loading workspace path=" + path.string()));
  EXPECT_TRUE(logged("workspace loaded parameters=2"));
  auto pair = load_pyhf_model(path, true);
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->first.channels.size(), 1u);
}

// The reader's or builder's own text, under the message naming the file.
std::string own_text(const qx::core::ErrorChain& e) {
  // rfind from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(e.message().rfind("failed to load the model in ", 0), 0u) << e.message();
  // An error without causes yields an empty string, so the caller's comparison fails instead of
  // indexing an empty list.
  return e.causes().empty() ? std::string() : e.causes()[0];
}

TEST_F(ModelLoader, FailuresKeepTheirOwnTexts) {
  lines_.clear();
  auto missing = load_model_from_input(dir_ / "absent.json", false, true);
  ASSERT_FALSE(missing);
  // An unreadable file is reported without the "failed to load the model in" prefix, so the
  // message is compared directly and not through own_text.
  EXPECT_EQ(missing.error().message(),
            "cannot read " + (dir_ / "absent.json").string() + ": No such file or directory (os error 2)");
  EXPECT_FALSE(logged("workspace loaded"));

  auto unknown = load_model_from_input(write("other.json", R"({"a": 1})"), false, true);
  ASSERT_FALSE(unknown);
  EXPECT_NE(own_text(unknown.error()).find("unknown key `a`"), std::string::npos) << unknown.error().render();

  const auto hs3 = write("hs3.json", R"({"distributions": [], "metadata": {"hs3_version": "0.2"}})");
  auto h = load_model_from_input(hs3, false, true);
  ASSERT_FALSE(h);
  EXPECT_EQ(own_text(h.error()).rfind("HS3 loading failed: ", 0), 0u);
  // The format is logged before its loader runs, so the line is there although the load failed.
  EXPECT_TRUE(logged("detected HS3 format"));
  EXPECT_EQ(own_text(load_pyhf_model(hs3, true).error()),
            "`this command` requires pyhf JSON input; HS3 is not supported for this command");

  const auto sl = write("sl.json", R"({"schema_version": "tarvelin_simplified_likelihood_v0"})");
  auto s = load_model_from_input(sl, false, true);
  ASSERT_FALSE(s);
  // Column 55 is the closing brace of this one-line document, where the reader learns that the
  // field is absent.
  EXPECT_EQ(own_text(s.error()), "missing field `metadata` at line 1 column 55");
  EXPECT_TRUE(logged("detected simplified-likelihood format"));
  EXPECT_EQ(own_text(load_pyhf_model(sl, true).error()),
            "`this command` requires pyhf JSON input; simplified-likelihood JSON is not supported for this command");
}

TEST_F(ModelLoader, SimplifiedLikelihoodAlwaysUsesCode1AndCode0) {
  const auto sl = write("doc.json", R"({"schema_version": "tarvelin_simplified_likelihood_v0",
    "metadata": {"experiment": "e", "analysis_id": "a", "source_format": "covariance", "reference": "r"},
    "poi": {"name": "mu", "init": 1, "bounds": [0, 5]}, "bins": [{"channel": "c", "name": "b0"}],
    "observed": [10], "background_nominal": [9], "signal_nominal": [2],
    "uncertainty_model": {"kind": "covariance", "total_covariance": [[4]]}})");
  // Passes true, the choice that gives Code4 for a pyhf normsys, to show that the histosys here
  // stays at Code0 regardless.
  auto m = load_model_from_input(sl, false, true);
  ASSERT_TRUE(m) << m.error().message();
  // One bin with a 1x1 covariance gives one nuisance parameter, sl_cov_000, after the POI.
  EXPECT_EQ(m->parameter_names(), (std::vector<std::string>{"mu", "sl_cov_000"}));
  const auto* h = m->channels()[0].samples[1].modifiers[0].get_if<model::ModelModifier::HistoSys>();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->interp, model::HistoSysInterp::Code0);
  EXPECT_EQ(m->parameters()[0].bounds, (std::pair<double, double>{0.0, 5.0}));
  EXPECT_TRUE(logged("workspace loaded parameters=2"));

  // The bins and yields are empty too, but the expected text names the experiment, so that check
  // must be reported ahead of any about them.
  const auto invalid = write("bad.json", R"({"schema_version": "tarvelin_simplified_likelihood_v0",
    "metadata": {"experiment": "", "analysis_id": "a", "source_format": "basis", "reference": "r"},
    "poi": {"name": "mu", "init": 1, "bounds": [0, 5]}, "bins": [], "observed": [], "background_nominal": [],
    "uncertainty_model": {"kind": "basis"}})");
  EXPECT_EQ(own_text(load_model_from_input(invalid, false, false).error()),
            "Validation error: metadata.experiment must not be empty");
}

}  // namespace
