// The legacy run configuration: YAML and JSON readers with the same keys and
// defaults, the JSON array form, and the choice of reader by extension.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "config/run_config.hpp"

namespace qx::config {
namespace {

void expect_defaults(const RunConfig& c) {
  EXPECT_EQ(c.histfactory_xml, "export/combination.xml");
  EXPECT_EQ(c.out_dir, "out");
  EXPECT_FALSE(c.overwrite || c.deterministic || c.include_covariance || c.skip_uncertainty || c.render);
  EXPECT_EQ(c.threads, 1u);
  EXPECT_EQ(c.uncertainty_grouping, "prefix_1");
  EXPECT_FALSE(c.pdf || c.svg_dir || c.python);
  EXPECT_EQ(c.label_status, "Internal");
  EXPECT_FALSE(c.sqrt_s_tev.has_value());  // the pages state no energy
  EXPECT_TRUE(c.show_mc_band && c.show_stat_band);
  EXPECT_EQ(c.band_hatch, "////");
  EXPECT_EQ(c.palette, "hep2026");
}

std::string yaml_error(const std::string& text) {
  auto c = RunConfig::from_yaml(text);
  return c ? "(read)" : c.error().to_string();
}

std::string json_error(const std::string& text) {
  auto c = RunConfig::from_json(text);
  return c ? "(read)" : c.error().payload_text();
}

constexpr const char* kMinimal = "histfactory_xml: export/combination.xml\nout_dir: out\n";

TEST(RunConfigYaml, DefaultsAndValues) {
  auto minimal = RunConfig::from_yaml(kMinimal);
  ASSERT_TRUE(minimal.has_value()) << minimal.error().to_string();
  expect_defaults(*minimal);

  auto full = RunConfig::from_yaml(std::string(kMinimal) +
                                   "overwrite: TRUE\nthreads: 0x10\ndeterministic: true\nsqrt_s_tev: 13\n"
                                   "pdf: ~\nsvg_dir: ''\npython: 'null'\npalette: tableau10\nrender: True\n");
  ASSERT_TRUE(full.has_value()) << full.error().to_string();
  EXPECT_TRUE(full->overwrite && full->deterministic && full->render);
  EXPECT_EQ(full->threads, 16u);
  EXPECT_EQ(full->sqrt_s_tev, 13.0);
  EXPECT_FALSE(full->pdf.has_value());
  EXPECT_EQ(full->svg_dir, std::optional<std::filesystem::path>(""));
  EXPECT_EQ(full->python, std::optional<std::filesystem::path>("null"));
  EXPECT_EQ(full->palette, "tableau10");

  auto lax = RunConfig::from_yaml("histfactory_xml: x\nout_dir: null\nthreads: 0\npdf:\n");
  ASSERT_TRUE(lax.has_value());
  EXPECT_EQ(lax->out_dir, "null");  // a path takes the plain text null as written
  EXPECT_EQ(lax->threads, 0u);
  EXPECT_FALSE(lax->pdf.has_value());
}

TEST(RunConfigYaml, Failures) {
  const struct {
    std::string text;
    const char* message;
  } rows[] = {
      {"", "missing field `histfactory_xml`"},
      {"# nothing but a comment\n", "missing field `histfactory_xml`"},
      {"palette: x\n", "missing field `histfactory_xml`"},
      {"histfactory_xml: x\n", "missing field `out_dir`"},
      // A key the configuration does not have: another letter case, a foreign
      // schema_version, anything else.
      {"HistFactory_XML: x\nout_dir: y\n", "HistFactory_XML: unknown key `HistFactory_XML` (did you mean `histfactory_xml`?)"},
      {std::string(kMinimal) + "Threads: 8\n", "Threads: unknown key `Threads` (did you mean `threads`?) at line 3 column 1"},
      {std::string(kMinimal) + "schema_version: v9\n",
       "schema_version: unknown key `schema_version` (expected one of `histfactory_xml`, `out_dir`, `overwrite`, "
       "`threads`, `deterministic`, `include_covariance`, `skip_uncertainty`, `uncertainty_grouping`, `render`, "
       "`pdf`, `svg_dir`, `python`, `label_status`, `sqrt_s_tev`, `show_mc_band`, `show_stat_band`, `band_hatch`, "
       "`palette`) at line 3 column 1"},
      {"- export/combination.xml\n- out\n", "invalid type: sequence, expected struct RunConfig"},
      {"~\n", "invalid type: unit value, expected struct RunConfig"},
      {"''\n", "invalid type: string \"\", expected struct RunConfig"},
      {std::string(kMinimal) + "threads: '4'\n",
       "threads: invalid type: string \"4\", expected usize at line 3 column 10"},
      {std::string(kMinimal) + "threads: 4.0\n",
       "threads: invalid type: floating point `4.0`, expected usize at line 3 column 10"},
      {std::string(kMinimal) + "threads: -1\n",
       "threads: invalid type: integer `-1`, expected usize at line 3 column 10"},
      {std::string(kMinimal) + "sqrt_s_tev: '13'\n",
       "sqrt_s_tev: invalid type: string \"13\", expected f64 at line 3 column 13"},
      {std::string(kMinimal) + "render: yes\n",
       "render: invalid type: string \"yes\", expected a boolean at line 3 column 9"},
      {std::string(kMinimal) + "out_dir: again\n", "duplicate field `out_dir`"},
      {"out_dir: [a]\n", "out_dir: invalid type: sequence, expected path string at line 1 column 10"},
      {std::string(kMinimal) + "---\n" + kMinimal,
       "deserializing from YAML containing more than one document is not supported"},
  };
  for (const auto& row : rows) EXPECT_EQ(yaml_error(row.text), row.message) << row.text;
}

TEST(RunConfigJson, ObjectAndArrayForms) {
  auto object = RunConfig::from_json(R"({"histfactory_xml": "export/combination.xml", "out_dir": "out"})");
  ASSERT_TRUE(object.has_value()) << object.error().to_string();
  expect_defaults(*object);
  // A key the configuration does not have is refused, its nearest key named.
  auto slip = RunConfig::from_json(R"({"histfactory_xml": "export/combination.xml", "out_dir": "out", "thread": 4})");
  ASSERT_FALSE(slip.has_value());
  EXPECT_NE(slip.error().to_string().find("unknown key `thread` (did you mean `threads`?)"), std::string::npos)
      << slip.error().to_string();
  auto array = RunConfig::from_json(R"(["export/combination.xml", "out"])");
  ASSERT_TRUE(array.has_value()) << array.error().to_string();
  expect_defaults(*array);
  auto full = RunConfig::from_json(R"(["h.xml", "o", true, 4, true, true, true, "category_v1", true, null, "svg",
                                      "py", "Public", 13, false, false, "xx", "tableau10"])");
  ASSERT_TRUE(full.has_value()) << full.error().to_string();
  EXPECT_EQ(full->threads, 4u);
  EXPECT_EQ(full->sqrt_s_tev, 13.0);
  EXPECT_FALSE(full->pdf.has_value());
  EXPECT_EQ(full->svg_dir, std::optional<std::filesystem::path>("svg"));
  EXPECT_FALSE(full->show_stat_band);
  EXPECT_EQ(full->palette, "tableau10");
}

TEST(RunConfigJson, Failures) {
  std::string nineteen = R"(["h", "o", false, 1, false, false, false, "p", false, null, null, null, "I", 13.0, true,
                             true, "/", "hep2026", 1])";
  const struct {
    std::string text;
    const char* message;
  } rows[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[]", "invalid length 0, expected struct RunConfig with 18 elements at line 1 column 2"},
      {R"(["h"])", "invalid length 1, expected struct RunConfig with 18 elements at line 1 column 5"},
      {nineteen, "trailing characters at line 2 column 52"},
      {R"({"out_dir": "o"})", "missing field `histfactory_xml` at line 1 column 16"},
      {R"({"histfactory_xml": "h"})", "missing field `out_dir` at line 1 column 24"},
      {R"({"histfactory_xml": "h", "out_dir": null})", "invalid type: null, expected path string at line 1 column 40"},
      {R"({"histfactory_xml": "h", "out_dir": "o", "threads": -1})",
       "invalid value: integer `-1`, expected usize at line 1 column 54"},
      {R"({"histfactory_xml": "h", "out_dir": "o", "threads": 4.0})",
       "invalid type: floating point `4.0`, expected usize at line 1 column 55"},
      {R"({"histfactory_xml": "h", "out_dir": "o", "sqrt_s_tev": "13"})",
       "invalid type: string \"13\", expected f64 at line 1 column 59"},
      {R"({"histfactory_xml": "h", "out_dir": "o", "out_dir": "p"})", "duplicate field `out_dir` at line 1 column 50"},
      {"\"h\"", "invalid type: string \"h\", expected struct RunConfig at line 1 column 3"},
      {"{\"histfactory_xml\": \"h\", \"out_dir\": \"o\"}\n# a YAML comment\n",
       "trailing characters at line 2 column 1"},
  };
  for (const auto& row : rows) EXPECT_EQ(json_error(row.text), row.message) << row.text;
}

TEST(RunConfigFile, ExtensionChoosesTheReader) {
  const struct {
    const char* path;
    bool json;
  } rows[] = {
      {"run.json", true},   {"run.JSON", true},       {"run.Json", true}, {"dir/run.yaml.json", true},
      {"a..json", true},    {"run.json.yaml", false}, {".json", false},   {"dir/.json", false},
      {"run.", false},      {"run", false},           {"..", false},      {"dir/", false},
      {"run.jsonx", false}, {"run.js\xffn", false},
  };
  for (const auto& row : rows) EXPECT_EQ(has_json_extension(row.path), row.json) << row.path;
}

TEST(RunConfigFile, ReadsTheFileByItsExtension) {
  const auto dir = std::filesystem::path(testing::TempDir()) / "run_config_file";
  std::filesystem::create_directories(dir);
  auto write = [&](const char* name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
    return dir / name;
  };
  const std::string array = R"(["export/combination.xml", "out"])";
  // The array form is a JSON configuration, and a YAML sequence that is none.
  auto as_json = read_run_config(write("run.JSON", array));
  ASSERT_TRUE(as_json.has_value()) << as_json.error().to_string();
  expect_defaults(*as_json);
  auto as_yaml = read_run_config(write("run.json.yaml", array));
  ASSERT_FALSE(as_yaml.has_value());
  EXPECT_EQ(as_yaml.error().kind(), ConfigError::Kind::Yaml);
  EXPECT_EQ(as_yaml.error().to_string(), "invalid type: sequence, expected struct RunConfig");
  auto yaml = read_run_config(write("run.yaml", kMinimal));
  ASSERT_TRUE(yaml.has_value());
  expect_defaults(*yaml);
  auto bad_json = read_run_config(write("bad.json", "{\"out_dir\": \"o\"}"));
  ASSERT_FALSE(bad_json.has_value());
  EXPECT_EQ(bad_json.error().kind(), ConfigError::Kind::Json);
  EXPECT_EQ(bad_json.error().to_string(), "missing field `histfactory_xml` at line 1 column 16");
  auto missing = read_run_config(dir / "absent.yaml");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), ConfigError::Kind::Io);
  EXPECT_EQ(missing.error().to_string(),
            "cannot read " + (dir / "absent.yaml").string() + ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace qx::config
