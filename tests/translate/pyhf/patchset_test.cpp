// Patch sets: reading the document, choosing a patch by name, and applying
// its JSON Patch operations to a copy of a workspace value.
#include "translate/pyhf/patchset.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/json/value_reader.hpp"
#include "test_paths.hpp"
#include "translate/pyhf/json_patch.hpp"
#include "translate/pyhf/workspace_digest.hpp"

namespace qx::translate::pyhf {
namespace {

// A function that returns a value cannot use ASSERT_TRUE, so a failed read is recorded and an
// empty set returned; the caller runs on.
PatchSet read(std::string_view text) {
  auto ps = PatchSet::from_text(text);
  EXPECT_TRUE(ps.has_value()) << ps.error().to_string();
  return ps ? *ps : PatchSet{};
}

// The counterpart of read() for inputs that should fail: "ok" on success, so an input accepted by
// mistake shows up as a plain string mismatch.
std::string read_error(std::string_view text) {
  auto ps = PatchSet::from_text(text);
  return ps ? "ok" : ps.error().payload_text();
}

JsonValue patchset_test_parse(std::string_view text) { return core::json::parse_value(text).value(); }

// Pastes both parts in without escaping. `ops` must be the JSON text of an array, and `name` must
// need no escapes; the file loader test uses this to get a raw byte into a name.
std::string patch(std::string_view name, std::string_view ops) {
  return R"({"metadata":{"name":")" + std::string(name) + R"("},"patch":)" + std::string(ops) + "}";
}

// Shared by the apply tests, whose paths count on this shape: one channel at index 0 with an empty
// sample list, and a version to replace, move or test.
const JsonValue kWorkspace = patchset_test_parse(R"({"channels":[{"name":"SR","samples":[]}],"version":"1.0.0"})");

TEST(PatchSetReader, FieldsDefaultsAndMessages) {
  // The smallest useful set: without metadata the set holds a null value, without version nothing,
  // and without values the patch has an empty list.
  const PatchSet ps = read(R"({"patches":[{"metadata":{"name":"a"},"patch":[]}]})");
  EXPECT_TRUE(ps.metadata.is_null());
  EXPECT_EQ(ps.version, std::nullopt);
  ASSERT_EQ(ps.patches.size(), 1u);
  EXPECT_TRUE(ps.patches[0].metadata.values.empty());

  const PatchSet full = read(R"({"metadata":{"k":[1]},"version":"1.0.0",
      "patches":[{"metadata":{"name":"a","values":[1000, "x"]},"patch":[{"op":"remove","path":"/version"}]}]})");
  EXPECT_EQ(full.metadata, patchset_test_parse(R"({"k":[1]})"));
  EXPECT_EQ(full.version, "1.0.0");
  // A patch's values may mix numbers and strings.
  EXPECT_EQ(full.patches[0].metadata.values.size(), 2u);

  // Column 15 is the closing brace of the document, the first point where the absence is certain.
  EXPECT_EQ(read_error(R"({"metadata":{}})"), "missing field `patches` at line 1 column 15");
  // A key beyond pyhf's schema is refused; a patch's metadata may carry
  // further members, as the schema allows, but not a slip of its own keys.
  EXPECT_EQ(read_error(R"({"patches":[],"extra":1})"),
            "unknown key `extra` (expected one of `metadata`, `patches`, `version`) at line 1 column 21");
  // The cut at 43 characters ends just behind "?)", so the position is not compared. The misspelt
  // key is reported rather than the `patch` that is missing because of it.
  EXPECT_EQ(read_error(R"({"patches":[{"metadata":{"name":"a"},"ptach":[]}]})").substr(0, 43),
            "unknown key `ptach` (did you mean `patch`?)");
  EXPECT_EQ(read_error(R"({"patches":[{"metadata":{"name":"a","description":"d"},"patch":[]}]})"), "ok");
  EXPECT_EQ(read_error(R"({"patches":[{"metadata":{"name":"a","vaules":[1]},"patch":[]}]})").substr(0, 45),
            "unknown key `vaules` (did you mean `values`?)");
  EXPECT_EQ(read_error(R"({"patches":[{"metadata":{"values":[]},"patch":[]}]})").substr(0, 22),
            "missing field `name` a");
  EXPECT_EQ(read_error(R"({"patches":[{}]})").substr(0, 26), "missing field `metadata` a");
  EXPECT_EQ(read_error(R"({"patches":[],"patches":[]})").substr(0, 27), "duplicate field `patches` a");
  // Operations are checked while the set is read, so one bad operation refuses the whole document,
  // even if its patch would never be chosen.
  EXPECT_NE(read_error(R"({"patches":[{"metadata":{"name":"a"},"patch":[{"op":"frobnicate","path":""}]}]})")
                .find("unknown variant"),
            std::string::npos);
  EXPECT_NE(read_error(R"({"patches":[{"metadata":{"name":"a"},"patch":[{"op":"add","path":"/x"}]}]})")
                .find("missing field `value`"),
            std::string::npos);
  // The array form.
  const PatchSet arr = read(R"([null, [[["a"], []]]])");
  // Here the outer array is metadata, patches; the entry is metadata, patch; and the innermost
  // ["a"] is the metadata with its name alone. The trailing version and values are left off and
  // take their defaults.
  ASSERT_EQ(arr.patches.size(), 1u);
  EXPECT_EQ(arr.patches[0].metadata.name, "a");

  // Reads a single entry with no set around it.
  const auto standalone = PatchEntry::deserialize_standalone(patch("solo", "[]"));
  ASSERT_TRUE(standalone.has_value());
  EXPECT_EQ(standalone->metadata.name, "solo");
}

// An "op" that names no operation is quoted in its compact one-line form:
// doubles in shortest round-trip digits, fixed notation up to 15 digits
// before the point and 4 zeros after it, else a signed two-digit exponent.
TEST(PatchSetReader, UnknownOperationIsQuotedCompactly) {
  const struct {
    const char* op;
    const char* quoted;
  } cases[] = {
      {R"("zap\"x")", R"("zap\"x")"},
      {"true", "true"},
      {"-3", "-3"},
      {"1.0", "1.0"},
      {"-0.0", "-0.0"},
      {"0.0001", "0.0001"},
      {"0.00001", "1e-05"},
      {"123.456e-10", "1.23456e-08"},
      {"1e15", "1e+15"},
      {"123456789012345.0", "123456789012345.0"},
      {"12345678901234567890123", "1.2345678901234568e+22"},
      {"1e200", "1e+200"},
      {R"([1.5,{"b":1e16,"a":"\u0001"}])", R"([1.5,{"a":"\u0001","b":1e+16}])"},
  };
  for (const auto& c : cases) {
    // c.op is JSON text, not a string value, so it is pasted in as written and may be a number, a
    // boolean or an array.
    const JsonValue op = patchset_test_parse(std::string(R"({"op":)") + c.op + R"(,"path":""})");
    // 123456789012345.0 has 15 digits before the point and stays in fixed notation; 1e15 would
    // need 16 and turns into 1e+15. The 23-digit integer fits no 64-bit type, so it is read as a
    // double and printed with an exponent. Object members come out sorted by key, "a" before "b".
    EXPECT_EQ(json_patch_operation_problem(op),
              std::string("unknown variant ") + c.quoted +
                  ", expected one of `add`, `remove`, `replace`, `move`, `copy`, `test`")
        << c.op;
  }
}

TEST(PatchSetReader, FileLoaderWrapsParseFailuresOnly) {
  // The process id in the name keeps test processes that run at the same time out of each other's
  // files.
  const auto dir = std::filesystem::temp_directory_path() / ("qx_patchset_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto good = dir / "good.json";
  const auto bad = dir / "bad.json";
  const auto latin1 = dir / "latin1.json";
  // Each stream is a temporary that closes at the end of its statement, so the files are complete
  // before the loader opens them.
  std::ofstream(good) << "{\"patches\":[" << patch("a", "[]") << "]}";
  std::ofstream(bad) << "{\n  \"metadata\": {}\n}";
  // 0xE9 is a letter in Latin-1, but in UTF-8 it opens a three-byte sequence. The quote that
  // follows cannot continue it, so the text is not valid UTF-8.
  std::ofstream(latin1) << "{\"patches\":[" << patch("caf\xE9", "[]") << "]}";

  const auto ok = PatchSet::deserialize(good);
  ASSERT_TRUE(ok.has_value()) << ok.error().render();
  EXPECT_EQ(ok->patches.at(0).metadata.name, "a");

  const auto parse = PatchSet::deserialize(bad);
  ASSERT_FALSE(parse.has_value());
  EXPECT_EQ(parse.error().message(), "failed to parse patchset JSON: " + bad.string());
  // The outer message names the file and the reader's own message becomes the single cause. The
  // position is the closing brace on the third line of bad.json.
  EXPECT_EQ(parse.error().causes(), std::vector<std::string>{"missing field `patches` at line 3 column 1"});
  // The file is read as bytes: text that is not UTF-8 is the reader's fault.
  const auto bytes = PatchSet::deserialize(latin1);
  ASSERT_FALSE(bytes.has_value());
  EXPECT_EQ(bytes.error().message(), "failed to parse patchset JSON: " + latin1.string());
  // Only the number of causes is fixed here, not the wording for bad UTF-8.
  ASSERT_EQ(bytes.error().causes().size(), 1u);

  const auto io = PatchSet::deserialize(dir / "absent.json");
  ASSERT_FALSE(io.has_value());
  EXPECT_EQ(io.error().message(),
            "cannot read " + (dir / "absent.json").string() + ": No such file or directory (os error 2)");
  // A file that cannot be opened is not a parse failure: its message is complete in itself and
  // gets no "failed to parse" wrapper and no cause.
  EXPECT_TRUE(io.error().causes().empty());
  std::filesystem::remove_all(dir);
}

TEST(PatchSetApply, ChoosesByNameAndReportsTheAvailableNames) {
  const PatchSet empty = read(R"({"patches":[]})");
  // The empty set is reported first, so the message is the same with and without a name.
  for (const auto& name : {std::optional<std::string_view>{}, std::optional<std::string_view>{"a"}}) {
    const auto r = empty.apply(kWorkspace, name);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(), "Validation error: PatchSet contains no patches");
  }

  // The names stand in the order b, a, c, b. The two patches called b write different values to
  // /which, so the result tells which of them ran.
  const PatchSet ps = read("{\"patches\":[" + patch("b", R"([{"op":"add","path":"/which","value":"b1"}])") + "," +
                           patch("a", R"([{"op":"add","path":"/which","value":"a"}])") + "," + patch("c", "[]") + "," +
                           patch("b", R"([{"op":"add","path":"/which","value":"b2"}])") + "]}");
  EXPECT_EQ((*ps.apply(kWorkspace, std::nullopt))["which"], "b1");  // no name: the first patch
  EXPECT_EQ((*ps.apply(kWorkspace, "b"))["which"], "b1");           // repeated name: the first of them
  EXPECT_EQ((*ps.apply(kWorkspace, "a"))["which"], "a");
  EXPECT_EQ(*ps.apply(kWorkspace, "c"), kWorkspace);  // empty patch: an unchanged copy
  const auto unknown = ps.apply(kWorkspace, "x");
  ASSERT_FALSE(unknown.has_value());
  // The list of names is sorted, not in document order, and keeps the repeated b.
  EXPECT_EQ(unknown.error().to_string(), "Validation error: Unknown PatchSet patch name 'x'. Available: a, b, b, c");
}

TEST(PatchSetApply, OperationsAndTheirFailures) {
  struct Case {
    const char* ops;
    const char* want;  // the patched document, or the failure text
  };
  // Operation numbers count from 0, so '/2' is the third. In paths, "-" appends to an array, ~1
  // stands for "/" and ~0 for "~", so /a~1b~0c adds the key "a/b~c". An array index past the end,
  // one with a leading zero and a path without its first slash are invalid. A bad "from" is
  // reported under the target path.
  const Case cases[] = {
      {R"([{"op":"add","path":"/channels/0/samples/-","value":{"name":"sig"}}])",
       R"({"channels":[{"name":"SR","samples":[{"name":"sig"}]}],"version":"1.0.0"})"},
      {R"([{"op":"replace","path":"/version","value":"2"},{"op":"copy","from":"/version","path":"/v2"}])",
       R"({"channels":[{"name":"SR","samples":[]}],"version":"2","v2":"2"})"},
      {R"([{"op":"move","from":"/version","path":"/channels/0/v"},{"op":"test","path":"/channels/0/v","value":"1.0.0"}])",
       R"({"channels":[{"name":"SR","samples":[],"v":"1.0.0"}]})"},
      {R"([{"op":"remove","path":"/channels/0"},{"op":"add","path":"/a~1b~0c","value":1}])",
       R"({"channels":[],"version":"1.0.0","a/b~c":1})"},
      {R"([{"op":"add","path":"/x","value":1},{"op":"add","path":"/y","value":2},{"op":"test","path":"/version","value":"9"}])",
       "operation '/2' failed at path '/version': value did not match"},
      {R"([{"op":"remove","path":"/nope"}])", "operation '/0' failed at path '/nope': path is invalid"},
      {R"([{"op":"add","path":"/channels/5","value":1}])",
       "operation '/0' failed at path '/channels/5': path is invalid"},
      {R"([{"op":"add","path":"/channels/01","value":1}])",
       "operation '/0' failed at path '/channels/01': path is invalid"},
      {R"([{"op":"copy","from":"/none","path":"/x"}])", "operation '/0' failed at path '/x': \"from\" path is invalid"},
      {R"([{"op":"move","from":"/channels","path":"/channels/0/x"}])",
       "operation '/0' failed at path '/channels/0/x': cannot move the value inside itself"},
      {R"([{"op":"replace","path":"version","value":1}])", "operation '/0' failed at path 'version': path is invalid"},
  };
  for (const auto& c : cases) {
    const PatchSet ps = read("{\"patches\":[" + patch("p", c.ops) + "]}");
    // A copy is passed in, so that a change to it would show against kWorkspace below.
    const JsonValue before = kWorkspace;
    const auto r = ps.apply(before, "p");
    // This runs for failing patches too: in the case that fails at '/2', two additions have
    // already succeeded, and none of them may reach the caller.
    EXPECT_EQ(before, kWorkspace) << c.ops;  // the caller's value is never changed
    // The first character tells the two kinds of row apart: an expected document starts with a
    // brace, a failure text never does.
    if (c.want[0] == '{') {
      ASSERT_TRUE(r.has_value()) << c.ops << ": " << r.error().to_string();
      // Compared as values, so spacing and key order in `want` do not matter.
      EXPECT_EQ(*r, patchset_test_parse(c.want)) << c.ops;
    } else {
      ASSERT_FALSE(r.has_value()) << c.ops;
      EXPECT_EQ(r.error().to_string(), std::string("Validation error: Failed to apply PatchSet patch 'p': ") + c.want);
    }
  }
}

}  // namespace
}  // namespace qx::translate::pyhf

namespace qx::translate::pyhf {
namespace {

// The canonical text a digest is taken over, against the text Python's
// json.dumps(sort_keys=True) gave for the same document
// (tools/reference/patchset/workspace_digests.py): float forms on both sides
// of the switch to exponents, -0.0, the extremes of the integer types,
// escapes of control, non-ASCII and astral characters, keys in code-point
// order.
TEST(WorkspaceDigest, CanonicalTextIsPythonsSortedDump) {
  // The path is built from a compile-time constant, so the test does not depend on the directory
  // it is run from.
  const auto dir = std::filesystem::path(TARVELIN_SOURCE_DIR) / "tests/cli/fixtures/patchset/digest";
  // Binary mode keeps the bytes as they are on disk, with no newline translation.
  const auto slurp = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const auto value = core::json::parse_value(slurp(dir / "workspace.json"));
  ASSERT_TRUE(value.has_value());
  // A byte-for-byte comparison: an editor that adds a final newline to canonical.txt makes it
  // fail.
  EXPECT_EQ(canonical_workspace_text(*value), slurp(dir / "canonical.txt"));
}

}  // namespace
}  // namespace qx::translate::pyhf
