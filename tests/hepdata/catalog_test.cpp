// Manifests: the built-in catalog text and what it reads as, the manifest
// reading rules, dataset selection, the direct DOI flags and the staged
// manifest files a bundle records.
#include "hepdata/catalog.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "../cli/scratch_dir.hpp"
#include "hepdata/direct_doi.hpp"
#include "support/programs.hpp"
#include "test_paths.hpp"

namespace qx::hepdata {
namespace {

namespace fs = std::filesystem;
using testing::read_whole;

// Calls the manifest functions in-process rather than running the program. Manifest text or direct
// DOI flags become ManifestDataset values, selection picks among those by id, and staging writes a
// manifest back to disk. Results hold either a value or an error with a message and a list of
// causes, so tests assert which one they got before reading it. The tests share just this
// read-only golden directory and can run in any order.
const fs::path kGolden = fs::path(TARVELIN_SOURCE_DIR) / "tests/hepdata/golden";

TEST(EmbeddedCatalog, TextAndContent) {
  const std::string_view text = embedded_catalog_text();
  int lines = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    // Counted before the check, so a failure names the line by its 1-based number.
    ++lines;
    ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "line " << lines << " does not end in CRLF";
  }
  EXPECT_EQ(lines, 34);
  // The text ends with a line break, so the count of line feeds above is also the count of lines.
  EXPECT_TRUE(text.ends_with("}\r\n"));

  auto manifest = parse_manifest(text);
  ASSERT_TRUE(manifest.has_value());
  // Fatal on a mismatch, because the code below indexes both entries.
  ASSERT_EQ(manifest->datasets.size(), 2u);
  const auto& a = manifest->datasets[0];
  EXPECT_EQ(a.id, "hepdata.90607.v3.r3");
  EXPECT_EQ(a.name, "ATLAS 1Lbb (HEPData 90607 v3 r3)");
  EXPECT_TRUE(a.doi.starts_with("https://"));
  EXPECT_TRUE(a.doi.ends_with("/10.17182/hepdata.90607.v3/r3"));
  EXPECT_TRUE(a.materialize.bkgonly);
  ASSERT_EQ(a.materialize.patches.size(), 1u);
  EXPECT_EQ(a.materialize.patches[0].id, "first_patch");
  // An absent patch_name is kept as absent rather than filled in from the id; the import takes it
  // to mean the patch set's first patch.
  EXPECT_EQ(a.materialize.patches[0].patch_name, std::nullopt);
  EXPECT_EQ(a.materialize.bkgonly_filename, std::nullopt);
  const auto& b = manifest->datasets[1];
  EXPECT_EQ(b.id, "hepdata.116034.v1.r34");
  EXPECT_EQ(b.name, "ATLAS 2L2J (HEPData 116034 v1 r34)");
  EXPECT_TRUE(b.doi.starts_with("https://"));
  EXPECT_TRUE(b.doi.ends_with("/10.17182/hepdata.116034.v1/r34"));
  EXPECT_EQ(b.materialize.bkgonly_filename, "ewk_discovery_bkgonly.json");
  EXPECT_EQ(b.materialize.patchset_filename, "ewk_discovery_patchset.json");
  ASSERT_EQ(b.materialize.patches.size(), 1u);
  EXPECT_EQ(b.materialize.patches[0].id, "DR_Int_EWK");
  EXPECT_EQ(b.materialize.patches[0].patch_name, "DR_Int_EWK");
}

TEST(ManifestReading, Rules) {
  // Columns are 1-based and point at the last character read: in the `extra` case, column 45 is
  // the closing quote of the key, and a missing field is reported at the closing brace, column 25
  // for `doi`. Objects may also be written as arrays with fields in declared order, so `["x",
  // null, "d"]` gives id, name and doi, with the trailing `materialize` left out. An empty outer
  // array still fails, since `datasets` is required.
  const struct {
    const char* text;
    const char* cause;  // empty: reads
  } cases[] = {
      {R"({"datasets": []})", ""},
      {R"({"datasets": [{"id": "x", "doi": "d", "extra": [1, {"y": 2}]}]})",
       "unknown key `extra` (expected one of `id`, `name`, `doi`, `materialize`) at line 1 column 45"},
      {R"({"datasets": [], "other": 1})", "unknown key `other` (expected one of `datasets`) at line 1 column 24"},
      {R"([[["x", null, "d"]]])", ""},
      {R"({"datasets": [{"id": "x"}]})", "missing field `doi` at line 1 column 25"},
      {R"({"datasets": [{"id": "x", "id": "y", "doi": "d"}]})", "duplicate field `id` at line 1 column 30"},
      {R"({})", "missing field `datasets` at line 1 column 2"},
      {R"([])", "invalid length 0, expected struct ManifestFile with 1 element at line 1 column 2"},
      {"{\"datasets\": []} x", "trailing characters at line 1 column 18"},
  };
  for (const auto& c : cases) {
    auto m = parse_manifest(c.text);
    if (*c.cause == '\0') {
      // The streamed text is evaluated just when the expectation fails, so error() is not called
      // on a result that holds a value.
      EXPECT_TRUE(m.has_value()) << c.text << ": " << m.error().render();
    } else {
      ASSERT_FALSE(m.has_value()) << c.text;
      // Text parsed from memory has no file name to report; when the command reads a manifest
      // file, the same message ends with its path.
      EXPECT_EQ(m.error().message(), "failed to parse HEPData manifest JSON");
      EXPECT_EQ(m.error().causes(), std::vector<std::string>{c.cause}) << c.text;
    }
  }
}

TEST(ManifestReading, MaterializeDefaults) {
  auto m = parse_manifest(R"({"datasets": [
    {"id": "none", "doi": "d"},
    {"id": "empty", "name": null, "doi": "d", "materialize": {}},
    {"id": "patch", "name": "N", "doi": "d", "materialize": {"bkgonly": false, "patches": [{}, {"id": null}]}}]})");
  ASSERT_TRUE(m.has_value()) << m.error().render();
  const auto& d = m->datasets;
  // Leaving out `materialize` asks for nothing, while an empty object, as in the next dataset,
  // turns the background-only copy on.
  EXPECT_FALSE(d[0].materialize.bkgonly);
  EXPECT_TRUE(d[0].materialize.patches.empty());
  EXPECT_TRUE(d[1].materialize.bkgonly);
  // A null name counts as absent, so the id is displayed.
  EXPECT_EQ(display_name(d[1]), "empty");
  EXPECT_EQ(display_name(d[2]), "N");
  ASSERT_EQ(d[2].materialize.patches.size(), 2u);
  // A null id falls back to "patch". Parsing accepts two patches that both end up with this id;
  // the import command refuses the clash later, as they would share an output file.
  EXPECT_EQ(patch_id(d[2].materialize.patches[1]), "patch");
}

TEST(ManifestReading, FileErrors) {
  cli::testing::ScratchDir dir("qx_catalog");
  auto missing = read_manifest_file(dir.path("nope.json"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "failed to read HEPData manifest: " + dir.path("nope.json").string());
  EXPECT_EQ(missing.error().causes(),
            std::vector<std::string>{"cannot read " + dir.path("nope.json").string() +
                                     ": No such file or directory (os error 2)"});
}

TEST(DatasetSelection, OrderRepeatsAndUnknownIds) {
  std::vector<ManifestDataset> all(3);
  all[0].id = "a";
  all[1].id = "b";
  all[2].id = "a";  // ids need not be unique
  const auto ids = [](const std::vector<ManifestDataset>& v) {
    std::vector<std::string> out;
    for (const auto& d : v) out.push_back(d.id);
    return out;
  };
  // An empty request selects the whole manifest.
  EXPECT_EQ(ids(select_datasets(all, {}).value()), (std::vector<std::string>{"a", "b", "a"}));
  const std::vector<std::string> requested = {"b", "a", "b"};
  // Manifest order wins over request order. Asking for "b" twice yields it once, while "a" matches
  // both entries that carry it, giving a, b, a.
  EXPECT_EQ(ids(select_datasets(all, requested).value()), (std::vector<std::string>{"a", "b", "a"}));
  const std::vector<std::string> unknown = {"x", "a", "y", "x"};
  auto r = select_datasets(all, unknown);
  ASSERT_FALSE(r.has_value());
  // One unknown id fails the whole selection, even though "a" exists. The unknown ids are listed
  // in request order with repeats kept.
  EXPECT_EQ(r.error().message(), "unknown HEPData dataset id(s): x, y, x");
}

TEST(DirectDoi, FirstBrokenRuleIsReported) {
  // Builds flags that pass on their own apart from the patches given, so each case below breaks a
  // chosen rule.
  const auto flags = [](std::vector<std::string> patches) {
    DirectDoiFlags f;
    f.doi = "https://doi.org/x";
    f.dataset_id = "ds";
    f.patch = std::move(patches);
    return f;
  };
  DirectDoiFlags no_doi;
  // Also blank, and the dataset id is unset too, yet the missing DOI must be the error reported.
  no_doi.display_name = " ";
  DirectDoiFlags blank_doi = flags({});
  blank_doi.doi = " \t";
  DirectDoiFlags no_id = flags({});
  no_id.dataset_id.reset();
  DirectDoiFlags blank_name = flags({});
  // U+3000 is the ideographic space: blankness is judged by Unicode white space, not just ASCII.
  blank_name.display_name = "\u3000";
  DirectDoiFlags blank_bkg = flags({});
  blank_bkg.bkgonly_filename = "";
  DirectDoiFlags blank_patchset = flags({});
  blank_patchset.patchset_filename = " ";
  // Patch values are checked in list order, so 'bad id' is reported before the later duplicate of
  // x. Duplicates are compared by trimmed id alone: "x =B" clashes with "x=A", and "x=DR" with a
  // plain "x".
  const struct {
    DirectDoiFlags f;
    const char* message;
  } cases[] = {
      {no_doi, "--doi is required when using direct DOI import mode"},
      {blank_doi, "--doi must be non-empty"},
      {no_id, "--dataset-id is required when using direct DOI import mode"},
      {blank_name, "--display-name must be non-empty when provided"},
      {blank_bkg, "--bkgonly-filename must be non-empty when provided"},
      {blank_patchset, "--patchset-filename must be non-empty when provided"},
      {flags({" "}), "--patch values must be non-empty"},
      {flags({"=x"}), "--patch id must be non-empty"},
      {flags({"x="}), "--patch patch-name must be non-empty when using <id>=<patch_name>"},
      {flags({"a b=x"}), "--patch id 'a b' contains unsupported characters; use only [A-Za-z0-9._-]"},
      {flags({"d/x"}), "--patch id 'd/x' contains unsupported characters; use only [A-Za-z0-9._-]"},
      {flags({"caf\u00e9"}), "--patch id 'caf\u00e9' contains unsupported characters; use only [A-Za-z0-9._-]"},
      {flags({"x", "x=DR"}), "duplicate --patch id: x"},
      {flags({"x=A", "x =B"}), "duplicate --patch id: x"},
      {flags({"bad id", "x=A", "x=B"}), "--patch id 'bad id' contains unsupported characters; use only [A-Za-z0-9._-]"},
  };
  for (const auto& c : cases) {
    auto r = direct_doi_dataset(c.f);
    ASSERT_FALSE(r.has_value()) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_TRUE(r.error().causes().empty());
  }
}

TEST(DirectDoi, Dataset) {
  DirectDoiFlags f;
  f.doi = "  https://doi.org/10.17182/hepdata.1.v1/r1 ";
  f.dataset_id = " ds ";
  // Each value is split at its first '=' and both halves are trimmed, so "a=b=c" gives id "a" and
  // patch name "b=c". Without an '=' the patch name stays absent.
  f.patch = {" sig = DR_Int ", "a=b=c", "plain"};
  auto d = direct_doi_dataset(f);
  ASSERT_TRUE(d.has_value()) << d.error().render();
  EXPECT_EQ(d->id, "ds");
  // With no display name given, the trimmed dataset id serves as the name.
  EXPECT_EQ(d->name, "ds");
  EXPECT_EQ(d->doi, "https://doi.org/10.17182/hepdata.1.v1/r1");
  // Direct mode asks for the background-only copy without any flag for it.
  EXPECT_TRUE(d->materialize.bkgonly);
  EXPECT_EQ(d->materialize.bkgonly_filename, std::nullopt);
  ASSERT_EQ(d->materialize.patches.size(), 3u);
  EXPECT_EQ(d->materialize.patches[0].id, "sig");
  EXPECT_EQ(d->materialize.patches[0].patch_name, "DR_Int");
  EXPECT_EQ(d->materialize.patches[1].id, "a");
  EXPECT_EQ(d->materialize.patches[1].patch_name, "b=c");
  EXPECT_EQ(d->materialize.patches[2].id, "plain");
  EXPECT_EQ(d->materialize.patches[2].patch_name, std::nullopt);
  // A bare DOI passes here; it fails in the client.
  f.doi = "10.17182/hepdata.1.v1/r1";
  f.display_name = " Name ";
  // Patches are optional in direct mode; an empty list is accepted.
  f.patch.clear();
  d = direct_doi_dataset(f);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->doi, "10.17182/hepdata.1.v1/r1");
  EXPECT_EQ(d->name, "Name");
  EXPECT_TRUE(d->materialize.patches.empty());
}

TEST(StagedManifests, DirectEmbeddedAndGiven) {
  cli::testing::ScratchDir dir("qx_catalog");
  DirectDoiFlags f;
  f.doi = "https://example.org/record";
  f.dataset_id = "ds/1";
  f.bkgonly_filename = "ewk_bkg.json";
  f.patch = {"a", "b=B=2"};
  const auto d = direct_doi_dataset(f).value();
  const std::vector<ManifestDataset> datasets = {d};

  // Nothing here has created out/new, so staging must make the directory, parents included, before
  // writing.
  auto direct = stage_bundle_manifest(std::nullopt, true, dir.path("out/new"), datasets);
  ASSERT_TRUE(direct.has_value()) << direct.error().render();
  EXPECT_EQ(*direct, dir.path("out/new/.hepdata_manifest.direct.json"));
  // Compared byte for byte, so a change in key order, spacing or which absent fields are written
  // needs a new golden file.
  EXPECT_EQ(read_whole(*direct), read_whole(kGolden / "staged_direct_manifest.json"));
  // The staged file reads back as the same dataset.
  auto again = read_manifest_file(*direct);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->datasets[0].materialize.patches[1].patch_name, "B=2");

  // Without a manifest path and outside direct mode, the built-in text is written as it stands,
  // CRLF endings included; the datasets passed in do not affect it.
  auto embedded = stage_bundle_manifest(std::nullopt, false, dir.path("out/new"), datasets);
  ASSERT_TRUE(embedded.has_value());
  EXPECT_EQ(*embedded, dir.path("out/new/.hepdata_manifest.embedded.json"));
  EXPECT_EQ(read_whole(*embedded), embedded_catalog_text());

  const fs::path given = dir.path("mine.json");
  // A manifest the user named is returned as is. The file need not exist, and neither it nor the
  // output directory is created.
  EXPECT_EQ(stage_bundle_manifest(given, false, dir.path("elsewhere"), datasets).value(), given);
  EXPECT_FALSE(fs::exists(given));
  EXPECT_FALSE(fs::exists(dir.path("elsewhere")));
}

TEST(StagedManifests, CatalogInTheTemporaryDirectory) {
  auto staged = stage_catalog_in_temp_dir();
  ASSERT_TRUE(staged.has_value()) << staged.error().render();
  EXPECT_EQ(staged->parent_path(), fs::temp_directory_path());
  const std::string name = staged->filename().string();
  // The process id keeps concurrent processes apart. The part after it is left unchecked here
  // because it can differ between calls.
  EXPECT_TRUE(name.starts_with("tarvelin_hepdata_manifest_" + std::to_string(::getpid()) + "_")) << name;
  EXPECT_TRUE(name.ends_with(".json"));
  EXPECT_EQ(read_whole(*staged), embedded_catalog_text());
  // This file lies in the shared temporary directory, outside any ScratchDir, so the test removes
  // it itself.
  fs::remove(*staged);
}

}  // namespace
}  // namespace qx::hepdata
