// The measurement-combination manifest: its JSON reader, its YAML reading,
// the checks, the path resolution and the reading of the tables.
#include "combination/manifest.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace qx::combination {
namespace {

namespace fs = std::filesystem;

// One row of the JSON table. The name only labels a failing check, the text is the document to
// read, and the error is the whole expected message, position included, so a change in wording or
// in column counting fails the test.
struct JsonCase {
  const char* name;
  const char* text;
  const char* error;  // nullptr: accepted
};

// An accepted row must also give the poi mu and leave both optional tables unset, because the loop
// checks this for each of them. A new accepted row with another poi or with a systematics path
// would therefore fail.
TEST(ManifestJson, ObjectAndArrayForms) {
  // Columns count from 1 and point at the last character read. In the row with poi twice, the
  // second key ends at column 18. Array errors follow the first required element that is absent:
  // one element reports length 2, not 1, because poi at index 1 has a default and the measurements
  // table at index 2 is the first that has none. The seventh element and the second document are
  // both reported as trailing characters, at the column where they begin.
  const JsonCase cases[] = {
      {"required fields only", R"({"schema_version": "v", "measurements_table": "m", "stat_covariance_table": "c"})",
       nullptr},
      {"an unknown member",
       R"({"stat_covariance_table": "c", "measurements_table": "m", "schema_version": "v", "note": 1})",
       "unknown key `note` (expected one of `schema_version`, `poi`, `measurements_table`, `stat_covariance_table`, "
       "`systematics_table`, `correlations_table`) at line 1 column 87"},
      {"null systematics table", R"({"schema_version": "v", "measurements_table": "m", "stat_covariance_table": "c",
           "systematics_table": null})",
       nullptr},
      {"null poi", R"({"schema_version": "v", "poi": null, "measurements_table": "m", "stat_covariance_table": "c"})",
       "invalid type: null, expected a string at line 1 column 35"},
      {"poi twice", R"({"poi": "a", "poi": "a"})", "duplicate field `poi` at line 1 column 18"},
      {"missing tables", R"({"schema_version": "v"})", "missing field `measurements_table` at line 1 column 23"},
      {"six elements", R"(["v", "mu", "m", "c", null, null])", nullptr},
      {"empty array", "[]",
       "invalid length 0, expected struct MeasurementCombinationManifest with 6 elements at line 1 column 2"},
      {"one element", R"(["v"])",
       "invalid length 2, expected struct MeasurementCombinationManifest with 6 elements at line 1 column 5"},
      {"three elements", R"(["v", "mu", "m"])",
       "invalid length 3, expected struct MeasurementCombinationManifest with 6 elements at line 1 column 16"},
      {"seven elements", R"(["v", "mu", "m", "c", null, null, 1])", "trailing characters at line 1 column 35"},
      {"trailing white space",
       "{\"schema_version\": \"v\", \"measurements_table\": \"m\", \"stat_covariance_table\": \"c\"}\n \r\n", nullptr},
      {"second document", R"(["v", "mu", "m", "c"] [])", "trailing characters at line 1 column 23"},
      {"a number", "3", "invalid type: integer `3`, expected struct MeasurementCombinationManifest at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto m = MeasurementCombinationManifest::from_json(c.text);
    if (c.error == nullptr) {
      // The assertion has to end the test here, since the next lines read through the result.
      ASSERT_TRUE(m) << c.name << ": " << m.error().to_string();
      // This covers the default, when the document leaves poi out, as well as the value given as
      // the second array element.
      EXPECT_EQ(m->poi, "mu") << c.name;
      EXPECT_FALSE(m->systematics_table.has_value()) << c.name;
      EXPECT_FALSE(m->correlations_table.has_value()) << c.name;
    } else {
      ASSERT_FALSE(m) << c.name;
      EXPECT_EQ(m.error().kind(), CoreError::Kind::Json) << c.name;
      EXPECT_EQ(m.error().payload_text(), c.error) << c.name;
    }
  }
}

// The base manifest passes, and each row then breaks one rule, so the expected message can only
// come from that rule.
TEST(ManifestChecks, RulesInOrder) {
  MeasurementCombinationManifest m;
  // The space in front and the tab behind must not matter, as the schema name is compared without
  // surrounding white space. The poi is not set at all, so the base also shows that its default is
  // not blank.
  m.schema_version = " tarvelin_measurement_combination_manifest_v0\t";
  m.measurements_table = "m.csv";
  m.stat_covariance_table = "c.csv";
  EXPECT_TRUE(validate_combination_manifest(m));
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*edit)(MeasurementCombinationManifest&);
    const char* message;
  } cases[] = {
      {"spec version", [](auto& x) { x.schema_version = "tarvelin_measurement_combination_v0"; },
       "schema_version must be 'tarvelin_measurement_combination_manifest_v0'"},
      {"blank poi", [](auto& x) { x.poi = "  "; }, "poi must be non-empty"},
      {"blank measurements", [](auto& x) { x.measurements_table = ""; }, "measurements_table must be non-empty"},
      {"blank covariance", [](auto& x) { x.stat_covariance_table = " "; }, "stat_covariance_table must be non-empty"},
      {"blank systematics", [](auto& x) { x.systematics_table = " "; },
       "systematics_table must be non-empty when provided"},
      {"blank correlations", [](auto& x) { x.correlations_table = ""; },
       "correlations_table must be non-empty when provided"},
  };
  for (const auto& c : cases) {
    // Each edit works on its own copy. Otherwise the wrong schema of the first row would still be
    // there for the later rows and hide their messages.
    MeasurementCombinationManifest copy = m;
    c.edit(copy);
    auto r = validate_combination_manifest(copy);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().payload_text(), c.message) << c.name;
  }
}

// Gives each test a folder with three small tables that agree with each other: measurements a and
// b, a two by two covariance, and one systematic j with a magnitude for both. Manifests are
// written next to the tables folder, so relative paths such as tables/cov.csv resolve from there.
class ManifestFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run at the same time out of each other's folder.
    // Tests within one process share the path and rely on the removal in between.
    dir_ = fs::path(::testing::TempDir()) / ("manifest_" + std::to_string(::getpid()));
    // This must come before the writes, since opening a file does not create its folder.
    fs::create_directories(dir_ / "tables");
    write("tables/measurements.csv", "name,value\na,1\nb,2\n");
    write("tables/cov.csv", ",a,b\na,1,0\nb,0,1\n");
    write("tables/syst.csv", "systematic,measurement,magnitude\nj,a,0.5\nj,b,0.5\n");
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path write(const std::string& name, const std::string& text) {
    const fs::path p = dir_ / name;
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before its path is returned. Binary mode keeps the line ends as given.
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  fs::path dir_;
};

TEST_F(ManifestFiles, ReadsByExtensionAndResolvesAgainstTheManifestFolder) {
  // The three paths take different forms: relative, relative with spaces inside the quotes, and
  // absolute. The read succeeds only if the spaces are trimmed and the absolute path is not joined
  // to the manifest folder.
  const std::string yaml =
      "schema_version: tarvelin_measurement_combination_manifest_v0\n"
      "measurements_table: tables/measurements.csv\n"
      "stat_covariance_table: \" tables/cov.csv \"\n"
      "systematics_table: " +
      (dir_ / "tables/syst.csv").string() + "\n";
  const fs::path cwd = fs::current_path();
  fs::current_path(fs::temp_directory_path());  // the working directory plays no part
  auto spec = build_spec_from_manifest(write("manifest.yaml", yaml));
  // The working directory belongs to the whole process, so it is restored before the first
  // assertion that could leave the test early.
  fs::current_path(cwd);
  ASSERT_TRUE(spec) << spec.error().to_string();
  EXPECT_EQ(spec->poi, "mu");
  EXPECT_EQ(spec->measurements.size(), 2u);
  // The table has two rows, but both name j, so they form one systematic.
  EXPECT_EQ(spec->systematics.size(), 1u);

  // A JSON object is a YAML mapping; a JSON array is read by the JSON reader.
  const std::string object = R"({"schema_version": "tarvelin_measurement_combination_manifest_v0", "poi": "mt",
      "measurements_table": "tables/measurements.csv", "stat_covariance_table": "tables/cov.csv"})";
  auto from_object = build_spec_from_manifest(write("object.txt", object));
  ASSERT_TRUE(from_object) << from_object.error().to_string();
  EXPECT_EQ(from_object->poi, "mt");
  auto from_array = build_spec_from_manifest(
      write("array.yaml",
            R"(["tarvelin_measurement_combination_manifest_v0", "mu", "tables/measurements.csv", "tables/cov.csv"])"));
  ASSERT_TRUE(from_array) << from_array.error().to_string();
  // A file name without an extension is read in the same way as the .txt file above.
  auto same = build_spec_from_manifest(write("noext", object));
  ASSERT_TRUE(same);
}

TEST_F(ManifestFiles, FailuresNameTheFileAndTheReader) {
  // The text is valid YAML, so an error at column 1 shows that the extension, in capitals too,
  // selects the JSON reader alone, without a second try as YAML.
  const fs::path upper = write("manifest.JSON", "schema_version: x\n");
  auto json_only = build_spec_from_manifest(upper);
  ASSERT_FALSE(json_only);
  EXPECT_EQ(json_only.error().payload_text(), "invalid measurement-combination manifest JSON '" + upper.string() +
                                                  "': expected value at line 1 column 1");

  // This text is neither valid YAML nor valid JSON. The message then carries both reasons, the
  // YAML one first. Searching backwards from position 0 can only match at the start, which makes
  // the check a prefix test.
  const fs::path neither = write("bad.yaml", "- [\n");
  auto both = build_spec_from_manifest(neither);
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().payload_text().rfind(
                "invalid measurement-combination manifest '" + neither.string() + "': yaml=", 0),
            0u);
  EXPECT_NE(both.error().payload_text().find("; json="), std::string::npos);

  // YAML refuses a repeated key as JSON does. Only the inner part of the message is compared.
  const fs::path duplicate = write("dup.yaml", "schema_version: a\nschema_version: b\n");
  EXPECT_NE(build_spec_from_manifest(duplicate).error().payload_text().find("duplicate field `schema_version`"),
            std::string::npos);

  auto missing = build_spec_from_manifest(dir_ / "absent.yaml");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().payload_text(), "failed to read measurement-combination manifest '" +
                                                (dir_ / "absent.yaml").string() + "': cannot read " +
                                                (dir_ / "absent.yaml").string() + ": No such file or directory (os error 2)");

  // The schema is checked before any table is touched.
  auto wrong_schema = build_spec_from_manifest(write("w.yaml",
                                                     "schema_version: v1\nmeasurements_table: none.csv\n"
                                                     "stat_covariance_table: none.csv\n"));
  EXPECT_EQ(wrong_schema.error().payload_text(),
            "schema_version must be 'tarvelin_measurement_combination_manifest_v0'");

  // Tables are read in order; the missing correlations table fails last.
  auto no_correlations = build_spec_from_manifest(write(
      "c.yaml",
      "schema_version: tarvelin_measurement_combination_manifest_v0\nmeasurements_table: tables/measurements.csv\n"
      "stat_covariance_table: tables/cov.csv\nsystematics_table: tables/syst.csv\ncorrelations_table: "
      "tables/corr.csv\n"));
  ASSERT_FALSE(no_correlations);
  EXPECT_EQ(no_correlations.error().payload_text(), "failed to read manifest correlations table '" +
                                                        (dir_ / "tables/corr.csv").string() + "': cannot read " +
                                                        (dir_ / "tables/corr.csv").string() + ": No such file or directory (os error 2)");
  // The tilde is the YAML null. It counts as a table that was not given, unlike a blank path,
  // which the checks refuse.
  auto null_table = build_spec_from_manifest(write(
      "n.yaml",
      "schema_version: tarvelin_measurement_combination_manifest_v0\nmeasurements_table: tables/measurements.csv\n"
      "stat_covariance_table: tables/cov.csv\nsystematics_table: ~\n"));
  ASSERT_TRUE(null_table);
  EXPECT_TRUE(null_table->systematics.empty());
}

}  // namespace
}  // namespace qx::combination
