// The one entry from a document's text to its binned model: the format
// branches, the callers' settings (refusals, the HS3 prefix, the channel
// rule) and the pyhf-only entries. The interpolation codes each format takes
// are checked through the command layer's loader (tests/cli).
#include "translate/load/binned_model.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/files.hpp"
#include "test_paths.hpp"

namespace qx::translate {
namespace {

// One channel with one bin, whose observed count equals the nominal 5. It is valid as it stands,
// so it serves both the model loader and the workspace loader.
const char* kWorkspace = R"({"channels":[{"name":"c","samples":[
 {"name":"s","data":[5.0],"modifiers":[{"name":"mu","type":"normfactor","data":null},
   {"name":"n","type":"normsys","data":{"hi":1.1,"lo":0.9}}]}]}],
 "observations":[{"name":"c","data":[5.0]}],
 "measurements":[{"name":"m","config":{"poi":"mu","parameters":[]}}],"version":"1.0.0"})";

// Only the channels and observations are empty; the measurement is still valid. That leaves
// require_channels as the one thing that decides between success and refusal.
const char* kNoChannels = R"({"channels":[],"observations":[],
 "measurements":[{"name":"m","config":{"poi":"mu","parameters":[]}}],"version":"1.0.0"})";

// A complete document with a single bin, so each per-bin list has one entry and the covariance is
// a 1 by 1 matrix. The refusal cases use it too, which shows that the refusal does not depend on a
// damaged document.
const char* kSimplified = R"({"schema_version": "tarvelin_simplified_likelihood_v0",
  "metadata": {"experiment": "e", "analysis_id": "a", "source_format": "covariance", "reference": "r"},
  "poi": {"name": "mu", "init": 1, "bounds": [0, 5]}, "bins": [{"channel": "c", "name": "b0"}],
  "observed": [10], "background_nominal": [9], "signal_nominal": [2],
  "uncertainty_model": {"kind": "covariance", "total_covariance": [[4]]}})";

// Recognised as HS3 but without any distribution, so loading fails after the format has been
// chosen. That makes it fit for testing the prefix as well as the pyhf-only refusal.
const char* kBrokenHs3 = R"({"distributions": [], "metadata": {"hs3_version": "0.2"}})";

// Folds success and failure into one string, so a table can compare both outcomes in the same way.
// The template also accepts the results of the pyhf-only functions, whatever value they carry.
template <class T>
std::string message_of(const LoadResult<T>& r) {
  return r ? std::string("<ok>") : r.error().message();
}

// Each caller's settings change only what they name; every other failure
// keeps the text of the step that failed.
TEST(LoadBinnedModel, SettingsAndFailureTexts) {
  // Left at the defaults as the baseline. The other two change only the fields set below, so a
  // different outcome for the same text comes from those fields.
  BinnedModelSettings plain;
  BinnedModelSettings command;
  command.hs3_failure_prefix = "HS3 loading failed: ";
  command.require_channels = true;
  BinnedModelSettings report;
  report.simplified_refusal = "simplified-likelihood JSON is not supported by validation-report model loading yet";

  // The settings are held by reference, so the three objects above must outlive the table. The
  // expected columns count from 1: in {"channels": 3} the digit is column 14, in {"a": 1} column 4
  // is the closing quote of the key, and column 55 of the last text is its closing brace, where
  // the missing field is noticed.
  const struct {
    const char* name;
    const char* text;
    const BinnedModelSettings& settings;
    std::string message;  // "<ok>" when the model builds
  } cases[] = {
      {"pyhf", kWorkspace, command, "<ok>"},
      {"no channels, allowed", kNoChannels, plain, "<ok>"},
      {"no channels, refused", kNoChannels, command,
       "Validation error: the model has no channels: there are no bins to fit"},
      {"unreadable workspace", R"({"channels": 3})", plain,
       "invalid type: integer `3`, expected a sequence at line 1 column 14"},
      {"no format at all", R"({"a": 1})", plain,
       "unknown key `a` (expected one of `channels`, `observations`, `measurements`, `version`) at line 1 column 4"},
      {"simplified, taken", kSimplified, plain, "<ok>"},
      {"simplified, refused", kSimplified, report,
       "simplified-likelihood JSON is not supported by validation-report model loading yet"},
      {"simplified, unreadable", R"({"schema_version": "tarvelin_simplified_likelihood_v0"})", command,
       "missing field `metadata` at line 1 column 55"},
  };
  // The texts are compared whole, so a change of wording or of a reported position fails here.
  for (const auto& c : cases) EXPECT_EQ(message_of(load_binned_model(c.text, c.settings)), c.message) << c.name;

  // The same broken text goes through settings with and without the prefix; report sets only the
  // simplified refusal.
  const std::string with_prefix = message_of(load_binned_model(kBrokenHs3, command));
  const std::string without = message_of(load_binned_model(kBrokenHs3, report));
  // Confirms that the document really is refused before the two messages are compared.
  EXPECT_NE(without, "<ok>");
  EXPECT_EQ(with_prefix, "HS3 loading failed: " + without);
}

TEST(LoadBinnedModel, Hs3ReferenceDocument) {
  const std::filesystem::path hs3 =
      std::filesystem::path(TARVELIN_REFERENCE_DIR) / "hs3" / "simplemodel_uncorrelated-background_hs3.json";
  // Here a missing reference file is a failure, not a skip. FAIL also leaves the test, so the read
  // below is not reached.
  if (!std::filesystem::exists(hs3)) FAIL() << "reference data not found: " << hs3;
  auto text = core::read_file_text(hs3);
  ASSERT_TRUE(text);
  BinnedModelSettings settings;
  // Unpacks the pair in order, the NormSys code first and the HistoSys code second.
  std::tie(settings.normsys, settings.histosys) = pyhf_interp_codes(true);
  auto model = load_binned_model(*text, settings);
  ASSERT_TRUE(model) << model.error().message();
  EXPECT_GT(model->parameters().size(), 0u);
}

TEST(LoadPyhfWorkspace, OtherFormatsAreRefused) {
  // The command name is placed in backticks at the start of both messages, which are then checked
  // word for word.
  const PyhfOnlyRefusals refusals = pyhf_only_refusals("export histfactory");
  EXPECT_EQ(refusals.hs3, "`export histfactory` requires pyhf JSON input; HS3 is not supported for this command");
  EXPECT_EQ(refusals.simplified,
            "`export histfactory` requires pyhf JSON input; simplified-likelihood JSON is not supported for this "
            "command");
  // The refusal must come back unchanged, with nothing put before or after it.
  EXPECT_EQ(message_of(require_pyhf_format(kBrokenHs3, refusals)), refusals.hs3);
  EXPECT_EQ(message_of(require_pyhf_format(kSimplified, refusals)), refusals.simplified);
  // Whether an unrecognised text is a workspace is for the reader to say.
  EXPECT_TRUE(require_pyhf_format(R"({"a": 1})", refusals));
  // The format check lets this text pass, and the workspace reader then names the bad key. The
  // message is the same as the one from load_binned_model for the same text.
  EXPECT_EQ(
      message_of(load_pyhf_workspace(R"({"a": 1})", refusals)),
      "unknown key `a` (expected one of `channels`, `observations`, `measurements`, `version`) at line 1 column 4");
  auto ws = load_pyhf_workspace(kWorkspace, refusals);
  ASSERT_TRUE(ws) << ws.error().message();
  EXPECT_EQ(ws->channels.size(), 1u);
}

}  // namespace
}  // namespace qx::translate
