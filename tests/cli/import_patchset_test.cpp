// `import patchset` end to end: every JSON Patch operation, nested and
// escaped paths and the choice of a patch by name, compared as JSON values
// with results of Debian's python3-jsonpatch (tests/cli/fixtures/patchset,
// made by tools/reference/patchset/apply_with_jsonpatch.py); pyhf's own patch
// set files and results (reference/patchset); the failures; and the bundle.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "run_binary.hpp"
#include "scratch_dir.hpp"
#include "test_paths.hpp"

namespace qx::cli {
namespace {

namespace fs = std::filesystem;
using testing::run_tarvelin;

const fs::path kImportPatchsetFixtures = fs::path(TARVELIN_SOURCE_DIR) / "tests/cli/fixtures/patchset";
const fs::path kPyhf = fs::path(TARVELIN_REFERENCE_DIR) / "patchset";

nlohmann::json read_json(const fs::path& p) {
  std::ifstream in(p);
  return nlohmann::json::parse(in);
}

// Whether every object in the text lists its keys in ascending byte order.
bool keys_ascending(const nlohmann::ordered_json& v) {
  if (v.is_object()) {
    std::string previous;
    bool first = true;
    for (const auto& [key, value] : v.items()) {
      if (!first && !(previous < key)) return false;
      first = false;
      previous = key;
      if (!keys_ascending(value)) return false;
    }
  } else if (v.is_array()) {
    for (const auto& e : v) {
      if (!keys_ascending(e)) return false;
    }
  }
  return true;
}

TEST(ImportPatchset, MatchesPythonJsonPatch) {
  const auto cases = read_json(kImportPatchsetFixtures / "cases.json");
  testing::ScratchDir dir("qx_patchset");
  for (const auto& c : cases) {
    const std::string name = c["case"];
    std::vector<std::string> args = {"import",      "patchset",
                                     "--workspace", (kImportPatchsetFixtures / c["workspace"]).string(),
                                     "--patchset",  (kImportPatchsetFixtures / c["patchset"]).string()};
    if (!c["patch_name"].is_null()) {
      args.push_back("--patch-name");
      args.push_back(c["patch_name"]);
    }
    const fs::path out = dir.path(name + ".json");
    args.push_back("-o");
    args.push_back(out.string());
    const auto r = run_tarvelin(args);
    if (fs::exists(kImportPatchsetFixtures / "expected" / (name + ".error"))) {
      EXPECT_EQ(r.exit_code, 1) << name;
      EXPECT_TRUE(r.err.starts_with("Error: Validation error: Failed to apply PatchSet patch '" +
                                    c["patch_name"].get<std::string>() + "': "))
          << name << ": " << r.err;
      EXPECT_FALSE(fs::exists(out)) << name;
      continue;
    }
    ASSERT_EQ(r.exit_code, 0) << name << ": " << r.err;
    const std::string text = testing::slurp(out.string());
    EXPECT_FALSE(text.ends_with("\n")) << name;
    EXPECT_EQ(nlohmann::json::parse(text), read_json(kImportPatchsetFixtures / "expected" / (name + ".json"))) << name;
    EXPECT_TRUE(keys_ascending(nlohmann::ordered_json::parse(text))) << name;
  }
}

TEST(ImportPatchset, StdoutLogAndBundle) {
  testing::ScratchDir dir("qx_patchset");
  const std::string ws = (kImportPatchsetFixtures / "workspace.json").string();
  const std::string ps = (kImportPatchsetFixtures / "every_op.json").string();
  const auto r = run_tarvelin(
      {"--log-level", "info", "import", "patchset", "--workspace", ws, "--patchset", ps, "--patch-name", "add_signal"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("}\n"));
  EXPECT_EQ(nlohmann::json::parse(r.out), read_json(kImportPatchsetFixtures / "expected/add_signal.json"));
  EXPECT_NE(r.err.find("applying pyhf PatchSet"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("patch_name=add_signal"), std::string::npos) << r.err;

  const fs::path bundle = dir.path("bundle");
  const auto b = run_tarvelin({"--bundle", bundle.string(), "import", "patchset", "--workspace", ws, "--patchset", ps,
                               "--patch-name", "move_copy", "-o", dir.path("out.json").string()});
  ASSERT_EQ(b.exit_code, 0) << b.err;
  const auto meta = read_json(bundle / "meta.json");
  EXPECT_EQ(meta["command"], "import_patchset") << meta.dump();
  EXPECT_EQ(meta["args"], (nlohmann::json{{"patch_name", "move_copy"}, {"patchset", ps}})) << meta.dump();
  EXPECT_EQ(read_json(bundle / "outputs/result.json"), read_json(kImportPatchsetFixtures / "expected/move_copy.json"));
  EXPECT_EQ(testing::slurp((bundle / "inputs/input.json").string()), testing::slurp(ws));
}

TEST(ImportPatchset, Failures) {
  testing::ScratchDir dir("qx_patchset");
  const std::string ws = (kImportPatchsetFixtures / "workspace.json").string();
  const std::string ps = (kImportPatchsetFixtures / "every_op.json").string();
  const fs::path out = dir.path("out.json");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const fs::path empty = dir.write("empty.json", R"({"patches": []})");
  const fs::path no_patches = dir.write("no_patches.json", "{\n  \"metadata\": {}\n}");
  const fs::path no_meta = dir.write("no_meta.json", R"({"patches": [{"patch": []}]})");
  const fs::path trailing = dir.write("trailing.json", R"({"patches": []} x)");
  const fs::path other_version = dir.write("other_version.json", R"({"patches": [], "version": "2.0.0"})");
  const fs::path bad_op =
      dir.write("bad_op.json", R"({"patches": [{"metadata": {"name": "a"}, "patch": [{"op": "jump", "path": ""}]}]})");
  // The start of a refusal of the patch set's text.
  const auto in_patch_set = [](const fs::path& p) {
    return "Error: failed to parse patch set " + p.string() + "\n\nCaused by:\n    ";
  };
  const std::vector<Case> cases = {
      {{"--patchset", ps, "--patch-name", "nope"},
       "Error: Validation error: Unknown PatchSet patch name 'nope'. Available: add_signal, failing_test, "
       "missing_path, move_copy, remove_replace, shared, shared, whole_document\n"},
      // Without a name, the first of several patches would be applied to
      // every point of a signal grid alike.
      {{"--patchset", ps},
       "Error: the PatchSet " + ps +
           " holds 8 patches and no --patch-name was given; choose one. Available: "
           "add_signal, failing_test, missing_path, move_copy, remove_replace, shared, shared, whole_document\n"},
      {{"--patchset", empty.string()}, "Error: Validation error: PatchSet contains no patches\n"},
      {{"--patchset", empty.string(), "--patch-name", "x"}, "Error: Validation error: PatchSet contains no patches\n"},
      {{"--patchset", no_patches.string()},
       testing::document_error("patch set", no_patches.string(), "missing field `patches` at line 3 column 1")},
      {{"--patchset", no_meta.string()}, in_patch_set(no_meta) + "missing field `metadata`"},
      {{"--patchset", trailing.string()}, in_patch_set(trailing) + "trailing characters"},
      {{"--patchset", other_version.string()},
       testing::document_error("patch set", other_version.string(),
                               "patch set version \"2.0.0\" is not one this reader knows (expected \"1.0.0\") at line "
                               "1 column 34")},
      {{"--patchset", bad_op.string()}, in_patch_set(bad_op) + "unknown variant"},
      {{"--patchset", dir.path("absent.json").string()},
       "Error: cannot read " + dir.path("absent.json").string() + ": No such file or directory (os error 2)\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"import", "patchset", "--workspace", ws, "-o", out.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = run_tarvelin(args);
    EXPECT_EQ(r.exit_code, 1) << c.err;
    EXPECT_TRUE(r.err.starts_with(c.err)) << c.err << " -> " << r.err;
    EXPECT_FALSE(fs::exists(out)) << c.err;
  }
  // Any JSON document is patched, schema or not.
  const fs::path odd = dir.write("odd.json", R"({"b": 1, "a": {"y": 2, "x": 1}})");
  const fs::path one = dir.write("one.json", R"({"patches": [{"metadata": {"name": "p", "description": "ignored"},
      "patch": [{"op": "add", "path": "/c", "value": [1]}]}]})");
  const auto r = run_tarvelin({"import", "patchset", "--workspace", odd.string(), "--patchset", one.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"a\": {\n    \"x\": 1,\n    \"y\": 2\n  },\n  \"b\": 1,\n  \"c\": [\n    1\n  ]\n}\n");
}

// A patch whose value holds a slip gives a document that no later command
// reads as a workspace: it is written as patched, and the slip is named on
// standard error with its place in the written text. A patch that keeps the
// document a workspace says nothing.
TEST(ImportPatchset, APatchedDocumentThatIsNoWorkspaceIsNamed) {
  if (!fs::exists(kPyhf)) FAIL() << "reference patchset not found at " << kPyhf;
  testing::ScratchDir dir("qx_patchset");
  const std::string ws = (kPyhf / "example_bkgonly.json").string();
  const auto patchset = [&](const std::string& type_key) {
    return dir
        .write("slip.json", R"({"patches": [{"metadata": {"name": "p", "values": [1]}, "patch": [{"op": "add",
      "path": "/channels/0/samples/-", "value": {"name": "signal", "data": [1.5, 2.25],
      "modifiers": [{"name": "mu", ")" +
                                type_key + R"(": "normfactor", "data": null}]}}]}]})")
        .string();
  };
  const fs::path out = dir.path("out.json");
  const auto slip =
      run_tarvelin({"import", "patchset", "--workspace", ws, "--patchset", patchset("ytpe"), "-o", out.string()});
  ASSERT_EQ(slip.exit_code, 0) << slip.err;
  EXPECT_NE(slip.err.find("WARN the document patched by PatchSet patch 'p' does not read as a workspace: unknown key "
                          "`ytpe` (did you mean `type`?) at line "),
            std::string::npos)
      << slip.err;
  EXPECT_TRUE(fs::exists(out));
  const auto sound =
      run_tarvelin({"import", "patchset", "--workspace", ws, "--patchset", patchset("type"), "-o", out.string()});
  ASSERT_EQ(sound.exit_code, 0) << sound.err;
  EXPECT_EQ(sound.err, "");
}

// Names and paths from the patch set are cut and escaped in errors: a long
// operation path, a patch set of 100,000 names and a name holding a line
// break each give one short line.
TEST(ImportPatchset, ErrorsCutAndEscapeWhatTheFileHolds) {
  testing::ScratchDir dir("qx_patchset");
  const std::string ws = dir.write("ws.json", R"({"channels": []})").string();
  const std::string long_path = "/" + std::string(200000, 'a');
  nlohmann::json long_op = {{"patches", {{{"metadata", {{"name", "p"}}},
                                          {"patch", {{{"op", "remove"}, {"path", long_path}}}}}}}};
  nlohmann::json many = {{"patches", nlohmann::json::array()}};
  for (int i = 0; i < 100000; ++i) {
    many["patches"].push_back({{"metadata", {{"name", "patch_" + std::to_string(100000 + i)}}},
                               {"patch", nlohmann::json::array()}});
  }
  nlohmann::json broken = {{"patches", {{{"metadata", {{"name", "two\nlines"}}},
                                         {"patch", {{{"op", "remove"}, {"path", "/x\ny"}}}}}}}};
  struct Case {
    std::string name;
    nlohmann::json set;
    std::vector<std::string> extra;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"long path", long_op, {},
       "Error: Validation error: Failed to apply PatchSet patch 'p': operation '/0' failed at path \"/" +
           std::string(79, 'a') + "...\" (200001 bytes): path is invalid\n"},
      {"many names", many, {"--patch-name", "nope"},
       "Error: Validation error: Unknown PatchSet patch name 'nope'. Available: patch_100000, patch_100001, "
       "patch_100002, patch_100003, patch_100004, patch_100005, patch_100006, patch_100007, patch_100008, "
       "patch_100009, patch_100010, patch_100011, patch_100012, patch_100013, patch_100014, patch_100015, "
       "patch_100016, patch_100017, patch_100018, patch_100019, ... (100000 names in all)\n"},
      {"line break in a name", broken, {},
       "Error: Validation error: Failed to apply PatchSet patch \"two\\nlines\": operation '/0' failed at path "
       "\"/x\\ny\": path is invalid\n"},
      {"line break in the list", broken, {"--patch-name", "a\nb"},
       "Error: Validation error: Unknown PatchSet patch name \"a\\nb\". Available: \"two\\nlines\"\n"},
  };
  for (const auto& c : cases) {
    const fs::path set = dir.write("set.json", c.set.dump());
    std::vector<std::string> args = {"import", "patchset", "--workspace", ws, "--patchset", set.string()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto r = run_tarvelin(args);
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}

// The integer -0 is 0, in the workspace as in the patch's values, as
// Python's json reads it; the float -0.0 stays what it is.
TEST(ImportPatchset, IntegerMinusZeroIsZero) {
  testing::ScratchDir dir("qx_patchset");
  const fs::path ws = dir.write("ws.json", R"({"a": -0, "b": [-0, -0.0, 0]})");
  const fs::path set = dir.write("set.json", R"({"patches": [{"metadata": {"name": "p"},
      "patch": [{"op": "add", "path": "/c", "value": -0}, {"op": "test", "path": "/a", "value": 0}]}]})");
  const auto r = run_tarvelin({"import", "patchset", "--workspace", ws.string(), "--patchset", set.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"a\": 0,\n  \"b\": [\n    0,\n    -0.0,\n    0\n  ],\n  \"c\": 0\n}\n");
}

TEST(ImportPatchset, PyhfReferencePatchSets) {
  if (!fs::exists(kPyhf / "example_patchset.json")) FAIL() << "reference/patchset is absent";
  // pyhf's applied result of its example patch set.
  const auto r =
      run_tarvelin({"import", "patchset", "--workspace", (kPyhf / "example_bkgonly.json").string(), "--patchset",
                    (kPyhf / "example_patchset.json").string(), "--patch-name", "patch_channel1_signal_syst1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out), read_json(kPyhf / "expected/example_patch_channel1_signal_syst1.json"));

  // pyhf accepts the _good sets and refuses the _bad ones on its own rules
  // (unique names and values, value counts and types). The reader here
  // checks the document's form only: every set reads, an unknown name lists
  // the names found, and of two patches sharing a name the first is applied.
  const std::vector<std::pair<std::string, std::string>> sets = {
      {"patchset_good_2_patches.json", "Gtt_2100_5000_800, Gtt_2200_5000_800"},
      {"patchset_good_stringvalues.json", "Gbb_2200_5000_800, Gtt_2100_5000_800"},
      {"patchset_bad_duplicate_patch_name.json", "Gtt_2100_5000_800, Gtt_2100_5000_800"},
      {"patchset_bad_duplicate_patch_values.json", "Gtt_2100_5000_800, Gtt_2200_5000_800"},
      {"patchset_bad_wrong_values_multiplicity.json", "Gtt_2100_5000_800, Gtt_2200_5000_800"},
      {"patchset_bad_wrong_valuetype.json", "Gtt_2100_5000_800, Gtt_2200_5000_800"},
  };
  for (const auto& [file, names] : sets) {
    const auto u = run_tarvelin({"import", "patchset", "--workspace", (kPyhf / "example_bkgonly.json").string(),
                                 "--patchset", (kPyhf / file).string(), "--patch-name", "?"});
    EXPECT_EQ(u.err, "Error: Validation error: Unknown PatchSet patch name '?'. Available: " + names + "\n") << file;
    // They record an md5 digest of another workspace (md5 of "test"), so
    // they are refused for this one before any operation runs, as pyhf
    // refuses them.
    const auto a = run_tarvelin({"import", "patchset", "--workspace", (kPyhf / "example_bkgonly.json").string(),
                                 "--patchset", (kPyhf / file).string(), "--patch-name", names.substr(0, names.find(','))});
    EXPECT_EQ(a.exit_code, 1) << file;
    EXPECT_TRUE(a.err.starts_with("Error: Validation error: PatchSet digest verification failed: the workspace's md5 "
                                  "digest is "))
        << file << ": " << a.err;
    EXPECT_TRUE(a.err.ends_with(", the patch set records 098f6bcd4621d373cade4e832627b4f6\n")) << file << ": " << a.err;
  }
}

// A patch set records digests of the background-only workspace it was made
// for; tests/cli/fixtures/patchset/digest holds a workspace of values whose
// canonical text is easy to get wrong and patch sets whose digests Python's
// hashlib gave (tools/reference/patchset/workspace_digests.py).
TEST(ImportPatchset, WorkspaceDigestsRecordedByThePatchSetAreChecked) {
  const fs::path d = kImportPatchsetFixtures / "digest";
  const std::string ws = (d / "workspace.json").string();
  const std::string sha256 = "1b91467ba007301c33421b334d817dd7ecec74a231e7cd7e6d6889793a1b9f00";
  const std::string md5 = "3aa6efe935b7b3cb11b4bdcd963eb3c4";
  struct Case {
    std::string patchset;
    std::string err;  // empty: applied
  };
  const std::vector<Case> cases = {
      {"sha256.json", ""},
      {"md5_sha1_sha512.json", ""},
      {"sha3_blake2.json", ""},
      {"upper_case.json", ""},
      {"no_digests.json", ""},
      {"wrong_sha256.json", "Error: Validation error: PatchSet digest verification failed: the workspace's sha256 "
                            "digest is " + sha256 + ", the patch set records " + std::string(64, '0') + "\n"},
      {"wrong_md5.json", "Error: Validation error: PatchSet digest verification failed: the workspace's md5 digest is " +
                             md5 + ", the patch set records 098f6bcd4621d373cade4e832627b4f6\n"},
      {"unknown_algorithm.json",
       "Error: Validation error: PatchSet digest verification failed: unsupported digest algorithm 'whirlpool' "
       "(supported: md5, sha1, sha224, sha256, sha384, sha512, sha3_224, sha3_256, sha3_384, sha3_512, blake2b, "
       "blake2s)\n"},
  };
  testing::ScratchDir dir("qx_patchset");
  for (const auto& c : cases) {
    const fs::path out = dir.path(c.patchset);
    const auto r = run_tarvelin(
        {"import", "patchset", "--workspace", ws, "--patchset", (d / c.patchset).string(), "-o", out.string()});
    if (c.err.empty()) {
      ASSERT_EQ(r.exit_code, 0) << c.patchset << ": " << r.err;
      EXPECT_EQ(read_json(out)["channels"][0]["samples"][1]["name"], "sig") << c.patchset;
    } else {
      EXPECT_EQ(r.exit_code, 1) << c.patchset;
      EXPECT_EQ(r.err, c.err) << c.patchset;
      EXPECT_FALSE(fs::exists(out)) << c.patchset;
    }
  }
  // The same workspace laid out differently on disk has the same digest; one
  // changed value does not.
  const fs::path compact = dir.write("compact.json", read_json(d / "workspace.json").dump());
  EXPECT_EQ(run_tarvelin({"import", "patchset", "--workspace", compact.string(), "--patchset",
                          (d / "sha256.json").string()})
                .exit_code,
            0);
  auto changed = read_json(d / "workspace.json");
  changed["observations"][0]["data"][0] = 52;
  const fs::path other = dir.write("changed.json", changed.dump(2));
  const auto r = run_tarvelin(
      {"import", "patchset", "--workspace", other.string(), "--patchset", (d / "sha256.json").string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("the patch set records " + sha256), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty());
}

// Small workspaces, each kept as its exact text, with the sha256 and sha3_256
// digests pyhf's formula gives them (tests/cli/fixtures/patchset/digest/
// cases.json, printed by tools/reference/patchset/workspace_digests.py):
// non-ASCII names and keys, U+007F, control characters, keys ordered by code
// point, integers beyond 64 bits, -0 and -0.0, float forms. Each patch set
// recording them is accepted, and the patched output keeps integers beyond
// 64 bits as written, those of the workspace and those of the patch.
TEST(ImportPatchset, DigestsMatchPythonsForEveryCase) {
  const auto cases = read_json(kImportPatchsetFixtures / "digest/cases.json");
  ASSERT_GE(cases.size(), 10u);
  testing::ScratchDir dir("qx_patchset_cases");
  for (const auto& c : cases) {
    const std::string name = c["name"];
    const fs::path ws = dir.write(name + ".json", c["workspace"].get<std::string>());
    // The patch's own value holds an integer beyond 64 bits too.
    const std::string set = R"({"metadata": {"digests": {"sha256": ")" + c["sha256"].get<std::string>() +
                            R"(", "sha3_256": ")" + c["sha3_256"].get<std::string>() +
                            R"("}}, "patches": [{"metadata": {"name": "p", "values": []}, "patch": [)"
                            R"({"op": "add", "path": "/added", "value": [true, 98765432109876543210]}]}]})";
    const fs::path ps = dir.write(name + ".patchset.json", set);
    const fs::path out = dir.path(name + ".out.json");
    const auto r = run_tarvelin({"import", "patchset", "--workspace", ws.string(), "--patchset", ps.string(), "-o",
                                 out.string()});
    ASSERT_EQ(r.exit_code, 0) << name << ": " << r.err;
    std::ifstream in(out, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(nlohmann::json::parse(text)["added"][0], true) << name;
    EXPECT_NE(text.find("\"added\": [\n    true,\n    98765432109876543210\n  ]"), std::string::npos) << text;
    const std::string keeps = c["keeps"];
    if (!keeps.empty()) {
      EXPECT_NE(text.find("    " + keeps), std::string::npos) << name << ": " << text;
    }
  }
}

// Recorded digests whose form is wrong are refused, not skipped: digests
// that are not an object, metadata that is not an object, a digest that is
// not a text. A recorded value is quoted short and escaped, so the refusal
// is one line however long the value and whatever it holds.
TEST(ImportPatchset, MalformedDigestsAreRefusedOnOneShortLine) {
  testing::ScratchDir dir("qx_patchset_digest_forms");
  const fs::path ws = dir.write("ws.json", R"({"channels": []})");
  const std::string patches =
      R"("patches": [{"metadata": {"name": "p", "values": []}, "patch": [{"op": "add", "path": "/x", "value": 1}]}])";
  const std::string prefix = "Error: Validation error: PatchSet digest verification failed: ";
  const std::string digests_rule =
      "\"digests\" in the patch set's metadata must be an object of algorithm names and digests, not ";
  const std::string long_value(10 << 20, 'a');
  struct Case {
    std::string metadata;
    std::string err;
  };
  const std::vector<Case> cases = {
      {R"({"digests": "sha256:0123"})", digests_rule + "a string"},
      {R"({"digests": ["sha256", "0123"]})", digests_rule + "an array"},
      {R"({"digests": null})", digests_rule + "null"},
      {R"({"digests": 7})", digests_rule + "a number"},
      {R"([{"digests": {"sha256": "0"}}])", "the patch set's \"metadata\" must be an object, not an array"},
      {R"("sha256")", "the patch set's \"metadata\" must be an object, not a string"},
      {R"({"digests": {"sha256": 5}})", "the 'sha256' digest the patch set records must be a string, not a number"},
      {R"({"digests": {"sha256": "0123\nError: forged line"}})",
       "the workspace's sha256 digest is ae143d130ed80f04827f0f56cc1c98c33011baf187b4cf55a0dc2cfa97743e7c, the patch "
       "set records \"0123\\nError: forged line\""},
      {R"({"digests": {"sha256": ")" + long_value + R"("}})",
       "the workspace's sha256 digest is ae143d130ed80f04827f0f56cc1c98c33011baf187b4cf55a0dc2cfa97743e7c, the patch "
       "set records \"" + std::string(80, 'a') + "...\" (10485760 bytes)"},
      {R"({"digests": {"sha\n256": "00"}})",
       "unsupported digest algorithm \"sha\\n256\" (supported: md5, sha1, sha224, sha256, sha384, sha512, sha3_224, "
       "sha3_256, sha3_384, sha3_512, blake2b, blake2s)"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const fs::path ps = dir.write("ps" + std::to_string(i) + ".json", "{\"metadata\": " + c.metadata + ", " + patches + "}");
    const fs::path out = dir.path("out" + std::to_string(i) + ".json");
    const auto r = run_tarvelin(
        {"import", "patchset", "--workspace", ws.string(), "--patchset", ps.string(), "-o", out.string()});
    EXPECT_EQ(r.exit_code, 1) << c.metadata.substr(0, 60);
    EXPECT_EQ(r.err, prefix + c.err + "\n") << c.metadata.substr(0, 60);
    EXPECT_FALSE(fs::exists(out)) << c.metadata.substr(0, 60);
  }
  // Absent metadata, metadata without digests and empty digests check nothing.
  for (const std::string metadata : {"null", "{}", R"({"digests": {}})"}) {
    const fs::path ps = dir.write("ok.json", "{\"metadata\": " + metadata + ", " + patches + "}");
    EXPECT_EQ(run_tarvelin({"import", "patchset", "--workspace", ws.string(), "--patchset", ps.string()}).exit_code, 0)
        << metadata;
  }
}

}  // namespace
}  // namespace qx::cli
