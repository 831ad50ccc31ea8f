// Keys a document does not declare, through every reader that takes a
// file's raw bytes (fit results given with --fit, Kalman inputs, the M15
// configuration) and one that takes it as text (a fault-tree
// specification): each is refused where the key ends, naming it, whatever
// its value, with exit code 1 and nothing written; a key whose bytes are
// not UTF-8 is refused as such bytes are anywhere else in the file.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../hostile/fixture.hpp"
#include "../run_binary.hpp"
#include "../scratch_dir.hpp"
#include "test_paths.hpp"

namespace qx::cli::testing {
namespace {

namespace fs = std::filesystem;

// `document` (a JSON object) with one more member before its closing brace.
std::string with_member(std::string document, const std::string& member) {
  const auto close = document.find_last_of('}');
  return document.substr(0, close) + ", " + member + document.substr(close);
}

TEST(UndeclaredValues, UndeclaredKeysAreRefusedByEveryReader) {
  ScratchDir dir("qx_undeclared");
  const std::string ws = dir.write("ws.json", kSmallWorkspace).string();
  const auto fit = run_tarvelin({"fit", "-i", ws, "-o", dir.path("fit.json").string()});
  ASSERT_EQ(fit.exit_code, 0) << fit.err;
  const std::string m15 =
      slurp((fs::path(TARVELIN_SOURCE_DIR) / "tests/cli/fixtures/m15/m15_config.json").string());
  struct Reader {
    const char* name;
    std::string document;
    std::vector<std::string> args;  // "{doc}" stands for the document's path
    std::string not_utf8;           // what a stray byte gives
  };
  const std::string unicode = "invalid unicode code point at line ";
  const Reader readers[] = {
      {"viz pulls --fit", slurp(dir.path("fit.json").string()), {"viz", "pulls", "-i", ws, "--fit", "{doc}"}, unicode},
      {"viz corr --fit", slurp(dir.path("fit.json").string()), {"viz", "corr", "-i", ws, "--fit", "{doc}"}, unicode},
      {"kalman-fit", R"({"local_level": {"q": 1, "r": 1}, "ys": [[1.0], [1.5], [0.5]]})",
       {"timeseries", "kalman-fit", "--input", "{doc}"}, unicode},
      {"kalman-smooth", R"({"local_level": {"q": 1, "r": 1}, "ys": [[1.0], [1.5], [0.5]]})",
       {"timeseries", "kalman-smooth", "--input", "{doc}"}, unicode},
      {"m15 profile-diff --config", m15, {"m15", "profile-diff", "--config", "{doc}"}, unicode},
      {"fault-tree-mc (text)",
       R"({"components":[{"Bernoulli":{"p":0.01}}],"nodes":[{"Component":0}],"top_event":0})",
       {"fault-tree-mc", "-c", "{doc}", "--n-scenarios", "1000"}, "stream did not contain valid UTF-8"},
  };
  for (const auto& reader : readers) {
    SCOPED_TRACE(reader.name);
    const auto run_on = [&](const std::string& name, const std::string& text) {
      const std::string path = dir.write(name, text).string();
      std::vector<std::string> args;
      for (const auto& a : reader.args) args.push_back(a == "{doc}" ? path : a);
      return run_tarvelin(args);
    };
    const auto base = run_on("base.json", reader.document);
    ASSERT_EQ(base.exit_code, 0) << base.err;

    for (const std::string value : {"1", "1e400", "\"caf\xE9\"", "{\"deep\": [-1e400, {\"k\": null}]}"}) {
      const auto r = run_on("extra.json", with_member(reader.document, "\"zz_undeclared\": " + value));
      EXPECT_EQ(r.exit_code, 1) << value;
      if (reader.not_utf8 == unicode || value.find('\xE9') == std::string::npos) {
        EXPECT_NE(r.err.find("unknown key `zz_undeclared`"), std::string::npos) << value << ": " << r.err;
      }
      EXPECT_TRUE(r.out.empty()) << value;
    }
    const auto stray = run_on("bad.json", with_member(reader.document, "\"\xFF\": 1"));
    EXPECT_EQ(stray.exit_code, 1);
    EXPECT_NE(stray.err.find(reader.not_utf8), std::string::npos) << stray.err;
    EXPECT_TRUE(stray.out.empty());
  }
}

}  // namespace
}  // namespace qx::cli::testing
