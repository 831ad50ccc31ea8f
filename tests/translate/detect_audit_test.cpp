// Input-format detection and the pyhf workspace audit.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core/json/value_reader.hpp"
#include "translate/detect/detect.hpp"
#include "translate/pyhf/audit.hpp"

namespace {

using qx::translate::detect_workspace_format;
using qx::translate::WorkspaceFormat;

TEST(DetectWorkspaceFormat, MarkersAndFullParse) {
  struct Case {
    std::string text;
    WorkspaceFormat expected;
  };
  const std::string big_data = "[" + std::string(2100, ' ') + "1]";
  const Case cases[] = {
      {"", WorkspaceFormat::Unknown},
      {R"({"channels": [], "measurements": []})", WorkspaceFormat::Pyhf},
      {R"({"distributions": [], "metadata": {"hs3_version": "0.2"}, "channels": 1, "measurements": 2})",
       WorkspaceFormat::Hs3},
      {R"({"channels": 1, "measurements": 2, "s": "tarvelin_simplified_likelihood_v0"})", WorkspaceFormat::Pyhf},
      {R"({"schema_version": "tarvelin_simplified_likelihood_v0"})", WorkspaceFormat::SimplifiedLikelihood},
      // Markers beyond the window: decided by the top-level keys.
      {R"({"channels": )" + big_data + R"(, "measurements": []})", WorkspaceFormat::Pyhf},
      // hs3_version outside "metadata", no pyhf pair: nothing.
      {R"({"x": {"hs3_version": 1}, "pad": )" + big_data + R"(, "distributions": []})", WorkspaceFormat::Unknown},
      {R"({"schema_version": "other"})", WorkspaceFormat::Unknown},
      {R"({"a": 1} trailing)", WorkspaceFormat::Unknown},
      {"[1, 2]", WorkspaceFormat::Unknown},
      {"{}", WorkspaceFormat::Unknown},
      // Past the window: a repeated key counts with its last value; a broken
      // document is Unknown unless the HS3 keys were already seen.
      {R"({"pad": )" + big_data + R"(, "schema_version": "tarvelin_simplified_likelihood_v0", "schema_version": 1})",
       WorkspaceFormat::Unknown},
      {R"({"pad": )" + big_data + R"(, "channels": [], "measurements": [)", WorkspaceFormat::Unknown},
      {R"({"pad": )" + big_data + R"(, "metadata": {"hs3_version": 1}, "distributions": [], "rest": [)",
       WorkspaceFormat::Hs3},
      {R"({"pad": )" + big_data + R"(, "metadata": [], "distributions": [], "x": {"hs3_version": 1}})",
       WorkspaceFormat::Unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(detect_workspace_format(c.text), c.expected) << c.text.substr(0, 80);
}

TEST(DetectWorkspaceFormat, WindowNeverSplitsACharacter) {
  // Byte 2000 falls inside a two-byte character; the window stops before it.
  std::string text = "{\"pad\": \"" + std::string(1990, 'x');
  while (text.size() < 1999) text += 'x';
  text += "\xC3\xA9\", \"channels\": [], \"measurements\": []}";
  EXPECT_EQ(detect_workspace_format(text), WorkspaceFormat::Pyhf);
}

TEST(PyhfAudit, CountsFindingsAndShapes) {
  using qx::translate::pyhf::audit_pyhf_workspace_value;
  const auto a = audit_pyhf_workspace_value(qx::core::json::Value::array());
  EXPECT_EQ(a.channel_count, 0u);
  EXPECT_EQ(a.unsupported_features,
            (std::vector<std::string>{"no measurements block found", "no observations block found"}));

  const auto ws = qx::core::json::parse_value(R"({
    "channels": [{"name": "c", "samples": [
      {"name": "s", "modifiers": [{"name": "mu", "type": "normfactor"}, {"name": "tm", "type": "template_morphing"},
                                  {"name": "tm", "type": "template_morphing"}, {"name": "x"}, 5],
       "data": null},
      {"name": "b", "data": [1, 2, 3], "modifiers": [{"name": "mu", "type": "normfactor"}]}]}],
    "measurements": [{"name": "m1", "config": {"poi": "mu", "parameters": [{"fixed": true}, {"fixed": "yes"}]}},
                     {"config": {}}],
    "observations": []})");
  ASSERT_TRUE(ws.has_value());
  const auto b = audit_pyhf_workspace_value(*ws);
  EXPECT_EQ(b.channel_count, 1u);
  EXPECT_EQ(b.total_bins, 0u);  // only the first sample's data counts
  EXPECT_EQ(b.total_samples, 2u);
  EXPECT_EQ(b.total_modifiers, 6u);
  EXPECT_EQ(b.modifier_types_used.at("unknown"), 2u);
  EXPECT_EQ(b.parameter_count_estimate, 4u);  // mu, tm, x, unnamed
  ASSERT_EQ(b.measurements.size(), 2u);
  EXPECT_EQ(b.measurements[0].n_fixed_params, 1u);
  EXPECT_EQ(b.measurements[1].name, "unnamed");
  EXPECT_EQ(b.measurements[1].poi, "");
  // template_morphing is a kind the model builds; without data it is a
  // damaged modifier of that kind.
  const std::vector<std::string> findings{"damaged modifier: channel 'c', sample 's', modifier 'tm' of type "
                                          "'template_morphing': field 'data' is missing",
                                          "unsupported modifier type: \"unknown\" (name: \"x\")",
                                          "unsupported modifier type: \"unknown\" (name: \"unnamed\")",
                                          "multiple measurements (2) \u2014 only the first is used by default"};
  EXPECT_EQ(b.unsupported_features, findings);
}

}  // namespace

// Deciding a large document past the window keeps no tree of it: detection
// of a 64 MB workspace runs in a child whose address space may grow by only
// 128 MB beyond what it holds already (a parsed tree of that text needs
// several times its size).
TEST(DetectWorkspaceFormat, LargeDocumentsAreDecidedWithoutATree) {
  std::string text = R"({"channels": [{"name": "c", "samples": [{"name": "s", "data": [)";
  text.reserve(70u << 20);
  while (text.size() < (64u << 20)) text += "1.5, 2.25, 3.125, 4.0625, ";
  text += R"(0]}]}], "measurements": []})";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (128u << 20);
    const rlimit rl{limit, limit};
    if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(3);
    try {
      _exit(detect_workspace_format(text) == WorkspaceFormat::Pyhf ? 0 : 1);
    } catch (...) {
      _exit(2);
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: wrong verdict, 2: out of memory, 3: no limit";
}
