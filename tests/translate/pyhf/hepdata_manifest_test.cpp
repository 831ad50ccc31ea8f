// HEPData manifests: the two defaults of "bkgonly", optional names, unknown
// and repeated keys, the array forms; and the written timings record.
#include "translate/pyhf/hepdata_manifest.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json/writer.hpp"

namespace qx::translate::pyhf {
namespace {

// Folds both outcomes into one string: "ok" for a document that reads, else the error's payload
// text, which holds message and position.
std::string error_of(std::string_view text) {
  const auto r = ManifestFile::deserialize(text);
  return r ? "ok" : r.error().payload_text();
}

TEST(HepdataManifest, DefaultsAndMessages) {
  // Four ways to give a dataset: no name and no materialize, a null name with an empty materialize
  // object, everything spelled out, and the array form.
  const auto m = ManifestFile::deserialize(R"({"datasets":[
      {"id":"a","doi":"https://doi.org/x"},
      {"id":"b","name":null,"doi":"d","materialize":{}},
      {"id":"c","name":"C","doi":"d","materialize":{"bkgonly":false,"patches":[{}, {"id":"p","patch_name":null}],
        "bkgonly_filename":"BkgOnly.json","patchset_filename":null}},
      ["d", null, "doi-d"]]})");
  ASSERT_TRUE(m.has_value()) << m.error().to_string();
  const auto& ds = m->datasets;
  ASSERT_EQ(ds.size(), 4u);
  EXPECT_FALSE(ds[0].materialize.bkgonly);  // no materialize object: nothing requested
  EXPECT_TRUE(ds[0].materialize.patches.empty());
  EXPECT_EQ(ds[1].name, std::nullopt);
  EXPECT_TRUE(ds[1].materialize.bkgonly);  // an object without bkgonly: requested
  EXPECT_EQ(ds[2].name, "C");
  EXPECT_FALSE(ds[2].materialize.bkgonly);
  ASSERT_EQ(ds[2].materialize.patches.size(), 2u);
  EXPECT_EQ(ds[2].materialize.patches[0].id, std::nullopt);
  EXPECT_EQ(ds[2].materialize.patches[1].id, "p");
  EXPECT_EQ(ds[2].materialize.patches[1].patch_name, std::nullopt);
  EXPECT_EQ(ds[2].materialize.bkgonly_filename, "BkgOnly.json");
  // The array form goes by position: id, name, doi. Materialize is left off here, which gives the
  // same false bkgonly as an absent key in the object form.
  EXPECT_EQ(ds[3].id, "d");
  EXPECT_FALSE(ds[3].materialize.bkgonly);

  EXPECT_EQ(ManifestFile::deserialize(R"({"datasets":[]})")->datasets.size(), 0u);
  // Column 2 is the closing brace, because a field can only be known to be missing once the object
  // ends.
  EXPECT_EQ(error_of("{}"), "missing field `datasets` at line 1 column 2");
  // The cut after 21 characters keeps the message and the "a" of "at", so the test does not depend
  // on the position.
  EXPECT_EQ(error_of(R"({"datasets":[{"id":"a"}]})").substr(0, 21), "missing field `doi` a");
  EXPECT_EQ(error_of(R"({"datasets":[{}]})").substr(0, 20), "missing field `id` a");
  EXPECT_EQ(error_of(R"({"datasets":[{"id":"a","id":"b","doi":"d"}]})").substr(0, 22), "duplicate field `id` a");
  // A null is accepted for name but refused for id.
  EXPECT_NE(error_of(R"({"datasets":[{"id":null,"doi":"d"}]})").find("invalid type: null"), std::string::npos);
  EXPECT_NE(error_of("[]").find("struct ManifestFile with 1 element"), std::string::npos) << error_of("[]");
}

TEST(HepdataManifest, TimingsAreWrittenWithSortedKeysAndNonFiniteAsNull) {
  HepdataImportTimings t;
  t.total_s = 1.5;
  // JSON has no NaN, so the writer must put null and still keep the key.
  t.download_s = std::numeric_limits<double>::quiet_NaN();
  const std::string text = core::json::json_to_string_pretty(t.to_value());
  // total_s is set first yet printed last, which shows the sorting; timings never set print as
  // 0.0.
  EXPECT_EQ(text,
            "{\n  \"archive_prepare_s\": 0.0,\n  \"download_s\": null,\n  \"extract_archive_s\": 0.0,\n"
            "  \"extract_nested_archives_s\": 0.0,\n  \"inspect_inputs_s\": 0.0,\n  \"materialize_bkgonly_s\": 0.0,\n"
            "  \"materialize_patches_s\": 0.0,\n  \"materialize_total_s\": 0.0,\n  \"total_s\": 1.5\n}");
}

}  // namespace
}  // namespace qx::translate::pyhf
