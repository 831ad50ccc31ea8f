// `import patchset` on the size and the numbers of the patched document:
// a patch that copies the document into itself again and again is refused
// at the size cap (exit 1, the cap named, nothing written) instead of
// exhausting memory; the numbers of the workspace come back bit for bit;
// a `test` operation compares values, not spellings.
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "run_binary.hpp"
#include "scratch_dir.hpp"

namespace qx::cli {
namespace {

namespace fs = std::filesystem;
using testing::run_tarvelin;

constexpr const char* kPatchedDocumentWorkspace = R"({
  "channels": [{"name": "SR", "samples": [
    {"name": "sig", "data": [3.0, 5.0], "modifiers": [{"name": "mu", "type": "normfactor", "data": null}]},
    {"name": "bkg", "data": [20.0, 9.515550644120447], "modifiers": [
      {"name": "bkg_norm", "type": "normsys", "data": {"hi": 1.1, "lo": 0.9}}]}]}],
  "observations": [{"name": "SR", "data": [24.0, 16.0]}],
  "measurements": [{"name": "m", "config": {"poi": "mu", "parameters": []}}],
  "version": "1.0.0"
})";

std::string patchset_of(const nlohmann::json& operations) {
  const nlohmann::json set = {{"metadata", {{"description", "d"}}},
                              {"patches", {{{"metadata", {{"name", "p"}, {"values", {1}}}}, {"patch", operations}}}},
                              {"version", "1.0.0"}};
  return set.dump();
}

std::vector<std::string> import_args(const testing::ScratchDir& dir, const std::string& out) {
  return {"import", "patchset", "--workspace", dir.path("ws.json").string(), "--patchset", dir.path("ps.json").string(),
          "-o",     out};
}

TEST(PatchedDocument, CopyingTheDocumentIntoItselfStopsAtTheSizeCap) {
  testing::ScratchDir dir("qx_patch_cap");
  dir.write("ws.json", kPatchedDocumentWorkspace);
  // Forty copies of the whole document into itself: 2^40 times its size.
  nlohmann::json ops = nlohmann::json::array();
  for (int i = 0; i < 40; ++i) ops.push_back({{"op", "copy"}, {"from", ""}, {"path", "/c" + std::to_string(i)}});
  dir.write("ps.json", patchset_of(ops));
  const std::string out = dir.path("out.json").string();
  const auto r = run_tarvelin(import_args(dir, out));
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("Failed to apply PatchSet patch 'p': operation '/"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("the patched document would pass its size cap of 67108864 bytes in memory"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("panic"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(out));

  // A few copies stay under the cap and are applied.
  ops.erase(ops.begin() + 3, ops.end());
  dir.write("ps.json", patchset_of(ops));
  const auto small = run_tarvelin(import_args(dir, out));
  ASSERT_EQ(small.exit_code, 0) << small.err;
  const auto patched = nlohmann::json::parse(testing::slurp(out));
  EXPECT_EQ(patched["c2"]["c1"]["c0"]["version"], "1.0.0");
}

TEST(PatchedDocument, NumbersComeBackBitForBitAndTestComparesValues) {
  testing::ScratchDir dir("qx_patch_numbers");
  // A workspace holding 20,000 random doubles in shortest round-trip form.
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> mantissa(1.0, 10.0);
  std::uniform_int_distribution<int> exponent(-30, 30);
  std::vector<double> values;
  std::string data = "[";
  for (int i = 0; i < 20000; ++i) {
    const double x = std::ldexp(mantissa(rng), exponent(rng));
    values.push_back(x);
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, x).ptr;
    data += (i ? ", " : "") + std::string(text, end);
  }
  data += "]";
  std::string ws = kPatchedDocumentWorkspace;
  ws.replace(ws.find("[24.0, 16.0]"), 12, data);
  dir.write("ws.json", ws);
  // The `test` value is the workspace's 9.515550644120447 with a trailing zero.
  dir.write("ps.json", patchset_of(nlohmann::json::parse(R"([
      {"op": "test", "path": "/channels/0/samples/1/data/1", "value": 9.5155506441204470},
      {"op": "add", "path": "/patched", "value": true}])")));
  const std::string out = dir.path("out.json").string();
  const auto r = run_tarvelin(import_args(dir, out));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // nlohmann reads with strtod, which rounds correctly.
  const auto patched = nlohmann::json::parse(testing::slurp(out));
  EXPECT_EQ(patched["patched"], true);
  const auto& back = patched["observations"][0]["data"];
  ASSERT_EQ(back.size(), values.size());
  std::size_t changed = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (back[i].get<double>() != values[i]) ++changed;
  }
  EXPECT_EQ(changed, 0u);
}

}  // namespace
}  // namespace qx::cli
