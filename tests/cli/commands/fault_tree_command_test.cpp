// `fault-tree-mc` end to end: the specification forms it reads, the result
// it writes (standard output with a line feed, a file without), the device
// check after reading, and failures that leave nothing written.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../run_binary.hpp"
#include "cli/documents/fault_tree.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using qx::cli::testing::run_tarvelin;
using qx::cli::testing::slurp;

// The smallest tree with a gate: nodes 0 and 1 stand for the two components and node 2, the Or
// gate, is the top event. Each node is reached and each component is named once, so the program
// runs it with no warning. The warnings test uses it as its quiet case, so a change that adds a
// repeated or unreached part breaks that case.
const char* kOrTree =
    R"({"components":[{"Bernoulli":{"p":0.01}},{"WeibullMission":{"k":1.5,"lambda":1000,"mission_time":100}}],
 "nodes":[{"Component":0},{"Component":1},{"Gate":{"gate":"Or","children":[0,1]}}],"top_event":2})";

// Gives each test a folder of its own for specifications and results. Tests pass its paths to the
// program as arguments, and check there that a refused run left no output.
class FaultTreeCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side apart, and the test name does the
    // same for tests within one process.
    dir_ = fs::temp_directory_path() / ("tarvelin_ft_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A process that was killed never reached TearDown, and its id can come round again, so
    // whatever lies under this name is cleared first.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  // GoogleTest calls this after a failed ASSERT in the test body too, so the folder goes either
  // way.
  void TearDown() override { fs::remove_all(dir_); }
  // Returns the path as a string, ready to be an argument. The stream is a temporary, closed at
  // the end of its statement, so the text is on disk before the program is started. Writing a name
  // again replaces the earlier text, which the loops below rely on.
  std::string write(const std::string& name, const std::string& text) {
    const fs::path p = dir_ / name;
    std::ofstream(p) << text;
    return p.string();
  }
  fs::path dir_;
};

TEST_F(FaultTreeCommand, WritesResultToStdoutAndToFile) {
  const auto spec = write("tree.json", kOrTree);
  // 20000 is no multiple of 3000: six full chunks leave a last one of 2000. The later runs in this
  // test leave --chunk-size out and must still count the same failures.
  const auto r = run_tarvelin({"fault-tree-mc", "-c", spec, "--n-scenarios", "20000", "--chunk-size", "3000"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.back(), '\n');
  // Twenty characters reach exactly to the first digit of 20000: brace, line feed, two spaces, the
  // quoted key of 13, colon, space, digit. This pins the indentation as well as the first key.
  EXPECT_EQ(r.out.substr(0, 20), "{\n  \"n_scenarios\": 2");
  const auto doc = nlohmann::json::parse(r.out);
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  // nlohmann sorts; the order on the page is checked through the text.
  const std::string order[] = {"n_scenarios", "n_top_failures",    "p_failure",           "se", "ci_lower", "ci_upper",
                               "wall_time_s", "scenarios_per_sec", "component_importance"};
  // Zero is a valid start for the strict comparison below, since the first key's quote stands at
  // offset 4, after the brace, the line feed and two spaces.
  std::size_t at = 0;
  for (const auto& k : order) {
    // The quotes belong to the search: without them `se` would also be found inside longer words.
    const auto pos = r.out.find("\"" + k + "\"");
    // This has to come before the comparison: npos is the largest size_t, so a missing key would
    // pass as lying after the previous one.
    ASSERT_NE(pos, std::string::npos) << k;
    EXPECT_GT(pos, at) << k;
    at = pos;
  }
  EXPECT_EQ(doc["n_scenarios"], 20000);
  EXPECT_EQ(doc["component_importance"].size(), 2u);

  const auto out = (dir_ / "result.json").string();
  const auto f = run_tarvelin({"fault-tree-mc", "--config", spec, "--n-scenarios", "20000", "-o", out});
  ASSERT_EQ(f.exit_code, 0) << f.err;
  EXPECT_EQ(f.out, "");
  const std::string text = slurp(out);
  EXPECT_EQ(text.back(), '}');
  // No run in this test passes --seed, so equal counts need a default seed that is the same from
  // run to run.
  EXPECT_EQ(nlohmann::json::parse(text)["n_top_failures"], doc["n_top_failures"]);
  // "-" is standard output, with its line feed, as without --output.
  const auto dash = run_tarvelin({"fault-tree-mc", "--config", spec, "--n-scenarios", "20000", "-o", "-"});
  ASSERT_EQ(dash.exit_code, 0) << dash.err;
  EXPECT_EQ(dash.out.substr(dash.out.size() - 2), "}\n");
  EXPECT_EQ(nlohmann::json::parse(dash.out)["n_top_failures"], doc["n_top_failures"]);
  // The path is relative, so this looks in the test's working directory, where a program taking
  // the dash for a file name would have put its result.
  EXPECT_FALSE(fs::exists("-"));
}

TEST_F(FaultTreeCommand, FailuresExitOneAndWriteNothing) {
  const auto spec = write("tree.json", kOrTree);
  const auto missing = (dir_ / "missing.json").string();
  const auto out = (dir_ / "out.json").string();
  // The third case is wrong twice, in its device and in its file, and the file error must win,
  // which shows the order of the checks. In the last one node 0 has child 1 and node 1 has child
  // 0, so neither can be evaluated first. The specifications are written while this array is
  // built, before the loop starts.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--device", "cuda", "-c", spec}, "Error: unsupported device: 'cuda'\n"},
      {{"--device", "CPU", "-c", spec}, "Error: unsupported device: 'CPU'\n"},
      {{"--device", "cuda", "-c", missing}, "Error: cannot read " + missing + ": No such file or directory (os error 2)\n"},
      {{"-c", write("empty.json", R"({"components":[],"nodes":[],"top_event":0})")},
       "Error: Validation error: nodes must be non-empty\n"},
      {{"-c", write("cycle.json", R"({"components":[{"Bernoulli":[0.5]}],
        "nodes":[{"Gate":{"gate":"And","children":[1]}},{"Gate":["Or",[0]]}],"top_event":0})")},
       "Error: Validation error: node 1 references child 0 which depends on it (cycle)\n"},
  };
  for (const auto& c : cases) {
    // The cases share one output path, so a file left by one of them would also fail those after
    // it.
    std::vector<std::string> args{"fault-tree-mc", "--n-scenarios", "100", "-o", out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = run_tarvelin(args);
    EXPECT_EQ(r.exit_code, 1) << c.message;
    // Compared whole, so a warning or a second line on standard error fails the case too.
    EXPECT_EQ(r.err, c.message);
    EXPECT_FALSE(fs::exists(out)) << c.message;
  }
}

// A tree that is valid but holds what cannot be meant is run, and each such
// part is named: a child listed twice (a vote counts it twice), a node the
// top event does not reach, a component used by no node it reaches, and a
// component that several nodes name.
TEST_F(FaultTreeCommand, UnreachableUnusedAndRepeatedPartsAreNamed) {
  // In the second tree the top event 2 lists nodes 0, 0 and 1. Node 4 lists node 3, but is itself
  // not reached, so both are named. Component 2 is named by node 3 alone and component 3 by no
  // node, so both count as unused. The expected order is repeated children, then unreached nodes,
  // then unused components.
  struct Case {
    std::string tree;
    std::vector<std::string> warnings;  // in order; none: nothing on standard error
  } cases[] = {
      {kOrTree, {}},
      {R"({"components":[{"Bernoulli":[0.1]},{"Bernoulli":[0.2]},{"Bernoulli":[0.3]},{"Bernoulli":[0.4]}],
          "nodes":[{"Component":0},{"Component":1},{"Gate":[{"Voting":[2]},[0,0,1]]},{"Component":2},
                   {"Gate":["Or",[3]]}],"top_event":2})",
       {"node 2 lists child 0 twice: the gate counts it as often as it is listed",
        "node 3 is not reached from the top event 2: no gate under it lists it, so it never counts",
        "node 4 is not reached from the top event 2: no gate under it lists it, so it never counts",
        "component 2 is used by no node reached from the top event 2: its failures never count",
        "component 3 is used by no node reached from the top event 2: its failures never count"}},
      {R"({"components":[{"Bernoulli":[0.1]}],"nodes":[{"Component":0},{"Gate":["And",[0,0,0]]}],"top_event":1})",
       {"node 1 lists child 0 3 times: the gate counts it as often as it is listed"}},
      // Nodes of one component are one event: they fail together.
      {R"({"components":[{"Bernoulli":[0.1]},{"Bernoulli":[0.2]}],
          "nodes":[{"Component":0},{"Component":1},{"Component":0},{"Component":1},{"Component":0},
                   {"Gate":[{"Voting":[2]},[0,1,2,3,4]]}],"top_event":5})",
       {"component 0 is named by nodes 0, 2 and 4: they fail together in every scenario, as one event (give each node "
        "a component of its own to model components alike that fail apart)",
        "component 1 is named by nodes 1 and 3: they fail together in every scenario, as one event (give each node a "
        "component of its own to model components alike that fail apart)"}},
  };
  for (const auto& c : cases) {
    const auto spec = write("tree.json", c.tree);
    const auto r =
        run_tarvelin({"fault-tree-mc", "-c", spec, "--n-scenarios", "1000", "-o", (dir_ / "o.json").string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::size_t at = 0;
    for (const auto& w : c.warnings) {
      // Searching from the previous hit makes the order count: a warning printed before its
      // predecessor is not found. After a miss `at` stays where it was, so the remaining warnings
      // are still looked for.
      const auto found = r.err.find(" WARN " + spec + ": " + w, at);
      EXPECT_NE(found, std::string::npos) << w << "\n-> " << r.err;
      at = found == std::string::npos ? at : found;
    }
    // One line feed per expected warning rules out further messages, and for the first tree it
    // means no line at all.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), static_cast<std::ptrdiff_t>(c.warnings.size())) << r.err;
  }
}

// The 95% interval was p +- 1.96 se: [0, 0] with no top event in 1e7
// scenarios, and [6.2e-8, 9.4e-7] for 5 events, which excludes a true 1e-6.
// Now it is the exact binomial interval of scipy's Beta quantiles
// (tools/reference/fault_tree/clopper_pearson_reference.json), here for 0
// and 5 events in 1e7 scenarios (seed 2 draws 5 at p = 5e-7), 3 in 1000
// and every scenario failing.
TEST_F(FaultTreeCommand, IntervalIsTheExactBinomialOne) {
  const auto ref = nlohmann::json::parse(
      slurp(std::string(TARVELIN_SOURCE_DIR) + "/tools/reference/fault_tree/clopper_pearson_reference.json"));
  // The top event is the single component itself, so the number of failures is binomial with
  // probability p. `p` stays text so that a value such as 5e-7 enters the JSON exactly as written.
  auto tree = [&](const char* p) {
    return write("p.json", std::string(R"({"components":[{"Bernoulli":{"p":)") + p +
                               R"(}}],"nodes":[{"Component":0}],"top_event":0})");
  };
  const struct {
    const char* p;
    const char* n;
    const char* seed;
    // The failure count the seed has to give. For p of 0 and 1 it is certain; the other two cases
    // expect 1e7 * 5e-7 = 5 and 1000 * 0.003 = 3 on average, and their seeds hit those numbers.
    std::uint64_t k;
  } cases[] = {
      {"0", "10000000", "1", 0}, {"5e-7", "10000000", "2", 5}, {"0.003", "1000", "2", 3}, {"1", "1000", "1", 1000}};
  for (const auto& c : cases) {
    const auto r = run_tarvelin({"fault-tree-mc", "-c", tree(c.p), "--n-scenarios", c.n, "--seed", c.seed});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto doc = nlohmann::json::parse(r.out);
    // The interval depends on this count, so a change in the random draws stops the test here,
    // before the bounds are compared with a reference for another k. New seeds would then be
    // needed.
    ASSERT_EQ(doc["n_top_failures"].get<std::uint64_t>(), c.k) << c.p;
    const std::uint64_t n = std::stoull(c.n);
    // Points into `ref`, which outlives the loop; it stays null when the reference has no entry
    // for this k and n.
    const nlohmann::json* want = nullptr;
    for (const auto& i : ref["intervals"]) {
      if (i["k"] == c.k && i["n"] == n) want = &i;
    }
    ASSERT_NE(want, nullptr) << c.k << " of " << n;
    const double lower = (*want)["lower"], upper = (*want)["upper"];
    // The tolerance is relative, because the bounds range from about 1e-7 to 1. With no failures
    // the exact interval starts at 0, the tolerance is 0 as well, and the result must be exactly
    // 0.
    EXPECT_NEAR(doc["ci_lower"].get<double>(), lower, 1e-9 * lower) << c.k << " of " << n;
    EXPECT_NEAR(doc["ci_upper"].get<double>(), upper, 1e-9 * upper) << c.k << " of " << n;
  }
}

// Failure probabilities and times outside their ranges used to be
// simulated (a p of 1.5 gave p_failure 1, a Weibull shape 0 gave 0.628);
// each is refused before any scenario, naming the component and the field.
TEST_F(FaultTreeCommand, ImpossibleComponentsAreRefused) {
  const auto out = (dir_ / "out.json").string();
  const struct {
    const char* component;
    const char* message;
  } cases[] = {
      {R"({"Bernoulli":{"p":1.5}})", "component 1 (Bernoulli): p must be a probability in [0, 1], got 1.5"},
      {R"({"Bernoulli":{"p":-0.5}})", "component 1 (Bernoulli): p must be a probability in [0, 1], got -0.5"},
      {R"({"BernoulliUncertain":{"mu":-2,"sigma":-0.1}})",
       "component 1 (BernoulliUncertain): sigma must be finite and >= 0, got -0.1"},
      {R"({"WeibullMission":{"k":0,"lambda":1000,"mission_time":100}})",
       "component 1 (WeibullMission): k must be finite and > 0, got 0"},
      {R"({"WeibullMission":{"k":1.5,"lambda":-1000,"mission_time":100}})",
       "component 1 (WeibullMission): lambda must be finite and > 0, got -1000"},
      {R"({"WeibullMission":{"k":1.5,"lambda":1000,"mission_time":-100}})",
       "component 1 (WeibullMission): mission_time must be finite and >= 0, got -100"},
  };
  for (const auto& c : cases) {
    // The component under test comes second, after a valid one, so the `component 1` in the
    // messages shows that the index counts from 0 and names the offender.
    const auto spec = write("bad.json", std::string(R"({"components":[{"Bernoulli":{"p":0.01}},)") + c.component +
                                            R"(],"nodes":[{"Component":0},{"Component":1},
                                            {"Gate":{"gate":"Or","children":[0,1]}}],"top_event":2})");
    const auto r = run_tarvelin({"fault-tree-mc", "-c", spec, "--n-scenarios", "100", "-o", out});
    EXPECT_EQ(r.exit_code, 1) << c.message;
    EXPECT_EQ(r.err, std::string("Error: Validation error: ") + c.message + "\n");
    EXPECT_FALSE(fs::exists(out)) << c.message;
  }
  // The ends of the ranges are models: a certain or impossible failure, no
  // spread, a mission of length 0.
  const auto edge =
      write("edge.json", R"({"components":[{"Bernoulli":{"p":1}},{"BernoulliUncertain":{"mu":0,"sigma":0}},
    {"WeibullMission":{"k":2,"lambda":10,"mission_time":0}}],
    "nodes":[{"Component":0},{"Component":1},{"Component":2},{"Gate":{"gate":"And","children":[0,2]}}],"top_event":3})");
  const auto r = run_tarvelin({"fault-tree-mc", "-c", edge, "--n-scenarios", "1000"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The And gate joins component 0, which fails in each scenario, with component 2, whose mission
  // of length 0 gives 1 - exp(-(0/10)^2) = 0, so the top event cannot happen. Component 1 is not
  // under the gate: its zero spread is tested for being accepted, not for its effect on the count.
  EXPECT_EQ(nlohmann::json::parse(r.out)["n_top_failures"], 0);
}

// Calls the reader directly, without the program, so the parsed values themselves can be checked.
TEST(FaultTreeDocument, ReadsEveryForm) {
  using qx::cli::documents::fault_tree_spec_from_json;
  // Keys in any order, array forms of records and variants.
  auto spec = fault_tree_spec_from_json(R"({"top_event": 3,
    "nodes": [{"Component": 0}, {"Component": 1}, {"Component": 2},
              {"Gate": [{"Voting": [2]}, [0, 1, 2]]}],
    "components": [{"Bernoulli": [1]}, {"BernoulliUncertain": {"sigma": 0.5, "mu": -1}},
                   {"WeibullMission": [1.5, 1000, 100]}]})");
  ASSERT_TRUE(spec) << spec.error().to_string();
  EXPECT_EQ(spec->top_event, 3u);
  // std::get throws if the component was read as another kind, so these lines check the variant as
  // well as the value.
  EXPECT_EQ(std::get<qx::survival::Bernoulli>(spec->components[0]).p, 1.0);
  // The text gives sigma before mu, so 0.5 here shows that fields of an object are matched by key,
  // not by place.
  EXPECT_EQ(std::get<qx::survival::BernoulliUncertain>(spec->components[1]).sigma, 0.5);
  const auto& g = std::get<qx::survival::GateNode>(spec->nodes[3]);
  EXPECT_EQ(std::get<qx::survival::GateVoting>(g.gate).k, 2u);
  EXPECT_EQ(g.children, (std::vector<std::uint64_t>{0, 1, 2}));
  // The whole document may be an array too: components, nodes, top event. A gate without
  // parameters may be an object holding null. Node 0 lists itself as its child and is still
  // accepted, since the reader checks the form; cycles are refused later, when the command
  // validates the tree.
  auto null_unit = fault_tree_spec_from_json(R"([[], [{"Gate": {"gate": {"Inhibit": null}, "children": [0]}}], 0])");
  ASSERT_TRUE(null_unit) << null_unit.error().to_string();
}

TEST(FaultTreeDocument, ReaderErrorsNameFieldAndPosition) {
  using qx::cli::documents::fault_tree_spec_from_json;
  // Columns count from 1. A missing field is reported at the closing brace, as in the first text,
  // which is 31 characters long, and a bad number at its last character: `-1` fills columns 46 and
  // 47. The second text lacks two fields, and the first of them, `components`, is the one named.
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"components": [], "nodes": []})", "missing field `top_event` at line 1 column 31"},
      {R"({"top_event": 0})", "missing field `components` at line 1 column 16"},
      {R"({"components": [], "nodes": [], "top_event": 0, "note": 1})",
       "unknown key `note` (did you mean `nodes`?) at line 1 column 54"},
      {R"({"components": [], "nodes": [{"Gate": {"gate": "Voting", "children": [0]}}], "top_event": 0})",
       "invalid type: unit variant, expected struct variant at line 1 column 55"},
      {R"({"components": [], "nodes": [{"Gate": {"gate": {"Voting": {}}, "children": [0]}}], "top_event": 0})",
       "missing field `k` at line 1 column 60"},
      {R"({"components": [], "nodes": ["Component"], "top_event": 0})",
       "invalid type: unit variant, expected newtype variant at line 1 column 40"},
      {R"({"components": [{"Weibull": [1]}], "nodes": [], "top_event": 0})",
       "unknown variant `Weibull`, expected one of `Bernoulli`, `BernoulliUncertain`, `WeibullMission` at line 1 "
       "column 27"},
      {R"({"components": [{"WeibullMission": [1, 2]}], "nodes": [], "top_event": 0})",
       "invalid length 2, expected struct variant FailureMode::WeibullMission with 3 elements at line 1 column 41"},
      {R"({"components": [], "nodes": [], "top_event": -1})",
       "invalid value: integer `-1`, expected usize at line 1 column 47"},
      {R"({"components": [], "nodes": [], "top_event": 1.0})",
       "invalid type: floating point `1.0`, expected usize at line 1 column 48"},
      {R"({"components": [{"Bernoulli": {"p": "x"}}], "nodes": [], "top_event": 0})",
       "invalid type: string \"x\", expected f64 at line 1 column 39"},
      {R"({"components": [], "nodes": [], "top_event": 0, "top_event": 1})",
       "duplicate field `top_event` at line 1 column 59"},
      {R"([[], []])", "invalid length 2, expected struct FaultTreeSpec with 3 elements at line 1 column 8"},
  };
  for (const auto& c : cases) {
    auto r = fault_tree_spec_from_json(c.text);
    // The error may be read only if there is one, so an accepted text ends the test here.
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().payload_text(), c.message) << c.text;
  }
}

}  // namespace
