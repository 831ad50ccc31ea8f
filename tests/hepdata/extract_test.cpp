// Archive extraction: the ZIP and tar guards, archives built with python's
// zipfile and tarfile holding every kind of hostile member (escaping names,
// link chains, hard links, devices and FIFOs, bombs, a million members), and
// nested archives. Each case ends in a clear error or a skipped member, and
// the listing of the destination's surroundings is the same before and after.
#include "hepdata/extract.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../cli/scratch_dir.hpp"
#include "support/archives.hpp"
#include "support/programs.hpp"
#include "support/tree_listing.hpp"

namespace qx::hepdata {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::file_member;
using testing::list_tree;
using testing::read_whole;

// The name is passed on as given, so callers write the trailing separator themselves, as in
// "a/b/".
json dir_member(const std::string& name) { return {{"name", name}, {"type", "dir"}}; }
json link_member(const std::string& name, const std::string& target) {
  return {{"name", name}, {"type", "symlink"}, {"target", target}};
}
json hardlink_member(const std::string& name, const std::string& target) {
  return {{"name", name}, {"type", "hardlink"}, {"target", target}};
}
json special_member(const std::string& name, const std::string& type) { return {{"name", name}, {"type", type}}; }
// Describes the content by its length n, so a test can ask for 64 MiB without carrying the bytes
// in the JSON.
json zeros_member(const std::string& name, std::uint64_t n) { return {{"name", name}, {"type", "file"}, {"zeros", n}}; }

TEST(ExtractGuards, ZipNames) {
  const struct {
    const char* name;
    // An empty optional means the name is refused. Otherwise this is the list of components after
    // "." is dropped and ".." has removed the one before it: "a/b/../../c" goes a, b, back to a,
    // back to nothing, then c. "a/../../x" is refused because its second ".." has nothing left to
    // remove. Backslashes separate components like slashes.
    std::optional<std::vector<std::string>> expected;
  } cases[] = {
      {"a/b.json", {{"a", "b.json"}}}, {"a/../b", {{"b"}}},      {"./a/./b", {{"a", "b"}}},
      {"a\\b\\", {{"a", "b"}}},        {"a/b/../../c", {{"c"}}}, {"../x", std::nullopt},
      {"a/../../x", std::nullopt},     {"/etc/x", std::nullopt}, {"\\\\server\\share\\x", std::nullopt},
      {"C:x", std::nullopt},           {"c:/x", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zip_member_path(c.name), c.expected) << c.name;
  }
}

TEST(ExtractGuards, TarPaths) {
  const struct {
    const char* path;
    // Tar paths are held to a stricter rule than ZIP names: "a/../b" is refused although it would
    // stay inside. The doubled braces for "./" give a present but empty list, meaning the
    // destination itself, which is different from nullopt.
    std::optional<std::vector<std::string>> expected;
  } cases[] = {
      {"./", {{}}},
      {"./BkgOnly.json", {{"BkgOnly.json"}}},
      {"./sub//patchset.json", {{"sub", "patchset.json"}}},
      {"a\\b", {{"a", "b"}}},
      {"a/../b", std::nullopt},
      {"../evil", std::nullopt},
      {"/abs", std::nullopt},
      {"C:x", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = sanitize_tar_member_path(c.path);
    if (c.expected) {
      ASSERT_TRUE(got.has_value()) << c.path;
      EXPECT_EQ(*got, *c.expected) << c.path;
    } else {
      ASSERT_FALSE(got.has_value()) << c.path;
      // The message quotes the path as it was passed in, before any separators are changed.
      EXPECT_EQ(got.error().message(), std::string("refusing to extract path outside destination: ") + c.path);
    }
  }
}

// One archive and what extracting it must leave in D.
struct Case {
  std::string name;
  // Chooses the kind of archive to build and also serves as the file's extension.
  std::string format;
  json members;
  // "{D}" may be used as well and stands for the destination directory. The first occurrence of
  // each placeholder is replaced.
  std::string error;                         // empty: success; "{A}" stands for the archive path
  // Checked for refused archives too, since members written before the offending one stay in
  // place.
  std::map<std::string, std::string> files;  // path below D -> content
  std::vector<std::string> dirs;             // directories below D
  std::map<std::string, std::string> links;  // link below D -> target
  // A dangling link at such a path counts as present, so this also shows that a link was not left
  // behind.
  std::vector<std::string> absent;           // paths below D that must not exist
  // Cases that leave this out run under the default limits; the bomb cases lower them so that
  // small archives are enough to pass them.
  ExtractLimits limits{};
};

class ExtractCases : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::python3()) GTEST_SKIP() << "python3 is not available to build the test archives";
  }

  // Builds the archive in R/arc, extracts into R/P/D and checks D and R.
  void run(const Case& c) {
    SCOPED_TRACE(c.name);
    // Each case has a root of its own, so nothing extracted by one case can hide or cause a
    // failure in another.
    cli::testing::ScratchDir root("qx_extract");
    fs::create_directories(root.path("arc"));
    // D lies two levels below the root, so a member such as "../x" that got out would land in P,
    // where the listing still sees it. D itself is not created here; the extraction has to do
    // that.
    fs::create_directories(root.path("P"));
    const fs::path archive = root.path("arc/" + c.name + "." + c.format);
    ASSERT_TRUE(testing::make_archive(c.format, archive, c.members));
    const fs::path dest = root.path("P/D");
    // Taken after the archive is built and before extraction, so the archive is part of the known
    // state and whatever appears later comes from extract_archive.
    const auto before = list_tree(root.root());

    ExtractBudget budget(c.limits);
    auto result = extract_archive(archive, dest, budget);
    if (c.error.empty()) {
      // The streamed message is evaluated only when the expectation fails, so error() is not
      // called on a successful result.
      EXPECT_TRUE(result.has_value()) << result.error().message();
    } else {
      // A failed ASSERT returns from run() alone. The caller's loop goes on to the next case, and
      // SCOPED_TRACE tells which one failed.
      ASSERT_FALSE(result.has_value());
      std::string expected = c.error;
      if (auto at = expected.find("{A}"); at != std::string::npos) expected.replace(at, 3, archive.string());
      if (auto at = expected.find("{D}"); at != std::string::npos) expected.replace(at, 3, dest.string());
      EXPECT_EQ(result.error().message(), expected);
    }
    // This check runs for successful and refused archives alike, since a refusal must not come
    // after something was already written outside.
    EXPECT_EQ(testing::new_entries_outside(before, list_tree(root.root()), "P/D"),
              (std::map<std::string, std::string>{}));
    for (const auto& [path, content] : c.files) {
      // symlink_status does not follow links, so a link to a file with the right content fails
      // here even though reading through it would succeed.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dest / path))) << path;
      EXPECT_EQ(read_whole(dest / path), content) << path;
    }
    for (const auto& d : c.dirs) EXPECT_TRUE(fs::is_directory(fs::symlink_status(dest / d))) << d;
    for (const auto& [link, target] : c.links) {
      // Has to be an ASSERT, because read_symlink on the next line throws when the path is not a
      // link.
      ASSERT_TRUE(fs::is_symlink(fs::symlink_status(dest / link))) << link;
      EXPECT_EQ(fs::read_symlink(dest / link).string(), target) << link;
    }
    for (const auto& a : c.absent) {
      // fs::exists would follow a link and report a dangling one as missing; symlink_status still
      // sees it.
      EXPECT_EQ(fs::symlink_status(dest / a).type(), fs::file_type::not_found) << a;
    }
  }
};

TEST_F(ExtractCases, ZipMembers) {
  // Members are handled in archive order and a refusal ends the extraction: in zip_dotdot "ok" is
  // already on disk when "../x" is refused, and it stays there. In zip_member_bomb the member has
  // 64 << 20 = 67108864 bytes against a limit of 1 << 20 = 1048576, while the total limit keeps
  // its default, so only the limit for one member can stop it.
  const std::vector<Case> cases = {
      {"zip_dotdot",
       "zip",
       json::array({file_member("ok", "1"), file_member("../x", "evil")}),
       "refusing to extract zip member outside destination: ../x",
       {{"ok", "1"}},
       {},
       {},
       {}},
      {"zip_root",
       "zip",
       json::array({file_member("/x", "evil")}),
       "refusing to extract zip member outside destination: /x",
       {},
       {},
       {},
       {}},
      {"zip_drive",
       "zip",
       json::array({file_member("C:x", "evil")}),
       "refusing to extract zip member outside destination: C:x",
       {},
       {},
       {},
       {"C:x", "x"}},
      {"zip_inner_dotdot", "zip", json::array({file_member("a/../b", "b")}), "", {{"b", "b"}}, {}, {}, {}},
      {"zip_directories",
       "zip",
       json::array({dir_member("a/b/"), dir_member("c\\d\\"), file_member("a/b/f.json", "{}")}),
       "",
       {{"a/b/f.json", "{}"}},
       {"a/b", "c/d"},
       {},
       {}},
      // A link member of a ZIP is written as a file holding the link's text.
      {"zip_link_as_text",
       "zip",
       json::array({link_member("passwd", "/etc/passwd")}),
       "",
       {{"passwd", "/etc/passwd"}},
       {},
       {},
       {}},
      // The ZIP reader knows no FIFO type: such a member reads as an empty file.
      {"zip_special_skipped",
       "zip",
       json::array({special_member("fifo", "fifo"), special_member("dev", "chr"), file_member("ok", "1")}),
       "",
       {{"ok", "1"}, {"fifo", ""}},
       {},
       {},
       {"dev"}},
      {"zip_member_bomb",
       "zip",
       json::array({zeros_member("bomb", std::uint64_t{64} << 20)}),
       "archive member bomb is larger than the 1 MiB limit for one member",
       {},
       {},
       {},
       {},
       ExtractLimits{kMaxArchiveMembers, 1 << 20, kMaxExtractedBytes}},
  };
  for (const auto& c : cases) run(c);
}

TEST_F(ExtractCases, TarMembers) {
  // Refused paths and links name the archive at the end of the message, but errors from the limits
  // do not. For the link made outward later, "b/.." means D while b does not exist; once b points
  // to ".", the same text means the parent of D. In tgz_total_bomb each member has 600 << 10 =
  // 614400 bytes, below the limit of 1048576 for one member, but two of them make 1228800, so the
  // total limit is passed during the second.
  const std::vector<Case> cases = {
      {"tgz_current_dir",
       "tgz",
       json::array(
           {dir_member("./"), file_member("./BkgOnly.json", "{\"a\": 1}"), file_member("./sub/patchset.json", "{}")}),
       "",
       {{"BkgOnly.json", "{\"a\": 1}"}, {"sub/patchset.json", "{}"}},
       {"sub"},
       {},
       {}},
      {"tar_plain",
       "tar",
       json::array({file_member("inputs/BkgOnly.json", "plain")}),
       "",
       {{"inputs/BkgOnly.json", "plain"}},
       {},
       {},
       {}},
      {"tgz_dotdot",
       "tgz",
       json::array({file_member("../evil", "x")}),
       "refusing to extract path outside destination: ../evil (in the tar archive {A})",
       {},
       {},
       {},
       {}},
      {"tgz_absolute",
       "tgz",
       json::array({file_member("/tmp/evil", "x")}),
       "refusing to extract path outside destination: /tmp/evil (in the tar archive {A})",
       {},
       {},
       {},
       {}},
      // d/s -> .. stays inside; t -> d/s/.. leaves D through it, so the
      // archive is refused before t/x can be written through t.
      {"tgz_link_chain",
       "tgz",
       json::array(
           {dir_member("d/"), link_member("d/s", ".."), link_member("t", "d/s/.."), file_member("t/x", "evil")}),
       "refusing to extract path outside destination: t (in the tar archive {A})",
       {},
       {"d"},
       {{"d/s", ".."}},
       {"t"}},
      // Each link resolves inside when it is made, but "b -> ." turns
      // "a -> b/.." into a way out: a is removed once the archive is done.
      {"tgz_link_made_outward_later",
       "tgz",
       json::array({link_member("a", "b/.."), link_member("b", ".")}),
       "",
       {},
       {},
       {{"b", "."}},
       {"a"}},
      {"tgz_link_absolute",
       "tgz",
       json::array({link_member("l", "/etc")}),
       "refusing to extract path outside destination: l (in the tar archive {A})",
       {},
       {},
       {},
       {"l"}},
      {"tgz_link_inside",
       "tgz",
       json::array({file_member("data/f", "1"), link_member("alias", "data/f")}),
       "",
       {{"data/f", "1"}},
       {},
       {{"alias", "data/f"}},
       {}},
      // A link met on the way to a member is never passed through.
      {"tgz_write_through_link",
       "tgz",
       json::array({dir_member("sub/"), link_member("d", "sub"), file_member("d/x", "1")}),
       "refusing to write through symbolic link: {D}/d (in the tar archive {A})",
       {},
       {"sub"},
       {{"d", "sub"}},
       {"sub/x"}},
      // A link in the last place is replaced, not written through.
      {"tgz_replace_link",
       "tgz",
       json::array({link_member("a", "b"), file_member("a", "file")}),
       "",
       {{"a", "file"}},
       {},
       {},
       {"b"}},
      {"tgz_hardlink_inside",
       "tgz",
       json::array({file_member("f", "data"), hardlink_member("h", "f")}),
       "",
       {{"f", "data"}, {"h", "data"}},
       {},
       {},
       {}},
      {"tgz_hardlink_outside",
       "tgz",
       json::array({hardlink_member("h", "../etc/passwd")}),
       "refusing to extract path outside destination: h (in the tar archive {A})",
       {},
       {},
       {},
       {"h"}},
      {"tgz_hardlink_to_link",
       "tgz",
       json::array({link_member("s", "f"), file_member("f", "1"), hardlink_member("h", "s")}),
       "refusing to extract path outside destination: h (in the tar archive {A})",
       {},
       {},
       {},
       {"h"}},
      {"tgz_special_skipped",
       "tgz",
       json::array({special_member("fifo", "fifo"), special_member("chr", "chr"), special_member("blk", "blk"),
                    file_member("ok", "1")}),
       "",
       {{"ok", "1"}},
       {},
       {},
       {"fifo", "chr", "blk"}},
      {"tgz_member_bomb",
       "tgz",
       json::array({zeros_member("bomb", std::uint64_t{64} << 20)}),
       "archive member bomb is larger than the 1 MiB limit for one member",
       {},
       {},
       {},
       {},
       ExtractLimits{kMaxArchiveMembers, 1 << 20, kMaxExtractedBytes}},
      {"tgz_total_bomb",
       "tgz",
       json::array({zeros_member("a", 600 << 10), zeros_member("b", 600 << 10), zeros_member("c", 600 << 10)}),
       "archive contents exceed the 1 MiB limit for one dataset",
       {},
       {},
       {},
       {},
       ExtractLimits{kMaxArchiveMembers, 1 << 20, 1 << 20}},
  };
  for (const auto& c : cases) run(c);
}

// Uses the fixture only for its python3 check; the input files are written directly, without
// make_archive.
TEST_F(ExtractCases, NotAnArchive) {
  cli::testing::ScratchDir root("qx_extract");
  const fs::path archive = root.write("download", "this is not an archive\n");
  ExtractBudget budget;
  // The file is called "download", like the cached file of a real run, so its name gives no hint
  // of the format.
  auto result = extract_archive(archive, root.path("D"), budget);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "unknown archive format: " + archive.string());
  // An empty file is no archive either (a cut download).
  const fs::path empty = root.write("empty", "");
  result = extract_archive(empty, root.path("E"), budget);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "unknown archive format: " + empty.string());
}

// A million members: the count limit (default) stops the extraction with its
// own error instead of filling the disk with entries.
TEST_F(ExtractCases, MillionMembers) {
  cli::testing::ScratchDir root("qx_extract");
  const fs::path archive = root.path("many.tgz");
  // A single JSON entry of type "many" stands for all the members, so the test need not build a
  // million JSON objects.
  ASSERT_TRUE(
      testing::make_archive("tgz", archive, json::array({{{"name", "m"}, {"type", "many"}, {"count", 1000000}}})));
  ExtractBudget budget;
  auto result = extract_archive(archive, root.path("D"), budget);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "archive holds more than 100000 members, the limit for one dataset");
  // The member that passes the limit is counted before it is refused, so the count ends at 100001.
  // That also shows that the extraction stopped there instead of going through the rest of the
  // million.
  EXPECT_EQ(budget.members(), kMaxArchiveMembers + 1);
}

TEST_F(ExtractCases, NestedArchives) {
  cli::testing::ScratchDir root("qx_extract");
  const fs::path parts = root.path("parts");
  fs::create_directories(parts);
  ASSERT_TRUE(
      testing::make_archive("tgz", parts / "bkg.tgz", json::array({file_member("BkgOnly.json", "nested bkg")})));
  ASSERT_TRUE(testing::make_archive("tgz", parts / "x.tgz", json::array({file_member("x", "nested x")})));
  ASSERT_TRUE(testing::make_archive(
      "tgz", parts / "likelihoods.tgz", json::array({file_member("Likelihoods/BkgOnly.json", "packed folder")})));
  ASSERT_TRUE(testing::make_archive("zip", parts / "y.zip", json::array({file_member("y", "nested y")})));
  ASSERT_TRUE(
      testing::make_archive("tgz", parts / "kept.tgz", json::array({file_member("kept.json", "from archive")})));
  ASSERT_TRUE(testing::make_archive("tgz", parts / "deep.tgz", json::array({file_member("deep.json", "level 2")})));
  // Holds another archive as its only member. This gives the second level of nesting that one run
  // must leave packed.
  ASSERT_TRUE(testing::make_archive(
      "tgz", parts / "level1.tgz",
      json::array({{{"name", "deep.json.tgz"}, {"type", "file"}, {"from", (parts / "deep.tgz").string()}}})));
  // Makes a member whose content is the file of that name in parts, which is how a finished
  // archive gets inside the bundle under a name of the test's choice.
  const auto from = [&](const std::string& name, const std::string& file) {
    return json{{"name", name}, {"type", "file"}, {"from", (parts / file).string()}};
  };
  const fs::path archive = root.path("bundle.zip");
  ASSERT_TRUE(testing::make_archive(
      "zip", archive,
      json::array({from("inputs/BkgOnly.json.tgz", "bkg.tgz"), from("x.tgz", "x.tgz"), from("Likelihoods.tar.gz", "likelihoods.tgz"),
                   from("y.zip", "y.zip"), file_member("kept.json", "already here"), from("kept.json.tgz", "kept.tgz"),
                   file_member("corrupt.tgz", "not gzip at all"), from("level1.json.tgz", "level1.tgz")})));
  const fs::path dest = root.path("D");
  ExtractBudget budget;
  ASSERT_TRUE(extract_archive(archive, dest, budget).has_value());
  // A separate step with the same budget: extract_archive leaves inner archives packed, and this
  // call then unpacks them inside the tree that is already there.
  ASSERT_TRUE(extract_nested_archives(dest, budget).has_value());
  // A nested archive unpacks into the directory it lies in, so the content of
  // inputs/BkgOnly.json.tgz ends up in inputs/ and not at the top.
  EXPECT_EQ(read_whole(dest / "inputs/BkgOnly.json"), "nested bkg");
  EXPECT_EQ(read_whole(dest / "x"), "nested x");
  // The folder comes from the member's own path. The archive's name adds no level, so there is no
  // Likelihoods/Likelihoods.
  EXPECT_EQ(read_whole(dest / "Likelihoods/BkgOnly.json"), "packed folder");  // any .tar.gz
  EXPECT_FALSE(fs::exists(dest / "y"));  // .zip is no nested-archive name
  // The outer archive's file wins over the one packed in kept.json.tgz. That archive is not
  // reported as left packed below.
  EXPECT_EQ(read_whole(dest / "kept.json"), "already here");
  // A damaged nested archive does not fail the whole call; its file stays unchanged in the tree.
  EXPECT_EQ(read_whole(dest / "corrupt.tgz"), "not gzip at all");
  // This file exists only because level1.json.tgz was unpacked. Finding it still packed shows that
  // archives produced by the run are not unpacked in the same run.
  EXPECT_TRUE(fs::exists(dest / "deep.json.tgz"));
  EXPECT_FALSE(fs::exists(dest / "deep.json"));  // one level per run
  // What was not looked into is noted: the ZIP, the damaged one, the one
  // nested two levels deep.
  EXPECT_EQ(budget.left_packed(), (std::set<std::string>{"corrupt.tgz", "deep.json.tgz", "y.zip"}));
}

// The limits count nested archives too, and passing one is not ignored as
// a broken nested archive would be.
TEST_F(ExtractCases, NestedArchivesShareTheLimits) {
  cli::testing::ScratchDir root("qx_extract");
  const fs::path inner = root.path("inner.tgz");
  ASSERT_TRUE(testing::make_archive(
      "tgz", inner, json::array({file_member("a", "1"), file_member("b", "2"), file_member("c", "3")})));
  const fs::path archive = root.path("outer.tgz");
  ASSERT_TRUE(testing::make_archive(
      "tgz", archive,
      json::array({file_member("top", "t"), {{"name", "in.tgz"}, {"type", "file"}, {"from", inner.string()}}})));
  // The limit is 4 members in total. The outer archive uses 2 (top and in.tgz), then a and b bring
  // the count to 4, and c would be the fifth. Neither archive passes the limit on its own, so the
  // test depends on both calls sharing this budget.
  ExtractBudget budget(ExtractLimits{4, kMaxMemberBytes, kMaxExtractedBytes});
  const fs::path dest = root.path("D");
  // Must succeed, so that the failure below can only come from the nested archive.
  ASSERT_TRUE(extract_archive(archive, dest, budget).has_value());
  auto nested = extract_nested_archives(dest, budget);
  ASSERT_FALSE(nested.has_value());
  EXPECT_EQ(nested.error().message(), "archive holds more than 4 members, the limit for one dataset");
}

// A nested archive that replaces a link of the outer one cannot leave
// behind a link that now leads out of the tree.
TEST_F(ExtractCases, NestedArchiveCannotTurnALinkOutward) {
  cli::testing::ScratchDir root("qx_extract");
  const fs::path inner = root.path("in.tgz");
  // in.tgz will lie in n/, so its member b lands on n/b, exactly where the outer archive has made
  // a link.
  ASSERT_TRUE(testing::make_archive("tgz", inner, json::array({file_member("b", "now a file")})));
  const fs::path archive = root.path("outer.tgz");
  // With n/b -> c/d, the target of x goes to n/c/d and then up through n/c and n to D, which is
  // still inside. Once n/b is a file, the same text counts from n/b itself: n, then D, then the
  // parent of D. The shorter target of y moves from n/c to n and stays inside in both states.
  ASSERT_TRUE(testing::make_archive("tgz", archive,
                                    json::array({dir_member("n/"),
                                                 link_member("n/b", "c/d"),
                                                 link_member("x", "n/b/../../.."),
                                                 link_member("y", "n/b/.."),
                                                 {{"name", "n/in.tgz"}, {"type", "file"}, {"from", inner.string()}}})));
  const fs::path dest = root.path("P/D");
  ExtractBudget budget;
  ASSERT_TRUE(extract_archive(archive, dest, budget).has_value());
  // The link must be present after the first step, or its absence after the second would prove
  // nothing.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dest / "x")));
  ASSERT_TRUE(extract_nested_archives(dest, budget).has_value());
  EXPECT_EQ(read_whole(dest / "n/b"), "now a file");
  // The links of the outer archive have to be checked again after the nested one is unpacked,
  // since x itself was not touched; only what it passes through has changed.
  EXPECT_EQ(fs::symlink_status(dest / "x").type(), fs::file_type::not_found);
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dest / "y")));  // n/b/.. is n: still inside
}

// The walk lists regular files only: a link to a directory or an archive
// outside the tree is neither entered nor unpacked.
TEST_F(ExtractCases, WalkDoesNotFollowLinks) {
  cli::testing::ScratchDir root("qx_extract");
  const fs::path outside = root.path("outside");
  fs::create_directories(outside);
  ASSERT_TRUE(testing::make_archive("tgz", outside / "evil.tgz", json::array({file_member("evil", "x")})));
  // The tree is made by hand, because extract_archive would refuse links that lead outside like
  // the two below.
  const fs::path dest = root.path("D");
  fs::create_directories(dest / "sub");
  root.write("D/sub/file.json", "{}");
  fs::create_directory_symlink(outside, dest / "out");
  fs::create_symlink(outside / "evil.tgz", dest / "link.tgz");
  std::vector<fs::path> files;
  ASSERT_TRUE(collect_files_recursive(dest, files).has_value());
  // Comparing the whole list shows that the directory sub and both links are left out, not merely
  // that the file is found.
  EXPECT_EQ(files, std::vector<fs::path>{dest / "sub/file.json"});
  ExtractBudget budget;
  ASSERT_TRUE(extract_nested_archives(dest, budget).has_value());
  EXPECT_FALSE(fs::exists(dest / "link"));
  // If the walk entered D/out, evil.tgz would be unpacked beside itself and this file would appear
  // outside the tree.
  EXPECT_FALSE(fs::exists(outside / "evil"));
}

}  // namespace
}  // namespace qx::hepdata
