// The plot configuration document: its reading rules as one table of
// documents and their outcomes (messages with key path and position byte
// for byte), and the values that the accepted documents give.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json/writer.hpp"
#include "viz/config/load_viz_config.hpp"
#include "viz/config/viz_config_json.hpp"

namespace qx::viz {
namespace {

// Feeds small YAML and JSON texts to load_viz_config and pins what comes back: either a
// configuration or one exact failure text. Most cases are rows of a single table, whose loop
// reduces the load result to a string, compares it, and then lets the row inspect the loaded
// record. The remaining tests cover what a table of texts cannot: an absent text, a caller's base
// that fills missing keys, and a round trip in which viz_config_to_value writes a record and the
// reader must restore it. Without a base, missing keys take their values from
// VizConfig::defaults(), so several expectations depend on those defaults.
struct VizConfigReaderCase {
  // Streamed into both assertions of the loop, as it is the only label that tells a reader which
  // row failed.
  const char* name;
  // An owning string, because one row builds its document by concatenation and a pointer into that
  // temporary would dangle.
  std::string text;
  // Compared whole, so a change in wording, key path, suggestion or position breaks the row.
  std::string outcome;  // "ok" or the failure text
  // Looks at the loaded record once the load has succeeded. Rows that expect a failure leave it
  // null, and the loop tests for that before calling it.
  std::function<bool(const VizConfig&)> check = nullptr;
};

TEST(VizConfigReader, DocumentsTable) {
  // Declared before the table because the lambdas capture it by reference; it has to outlive every
  // call of a check.
  const VizConfig d = VizConfig::defaults();
  // A list nested 200 levels deep, used as the value of the unknown key `x`. That row expects the
  // complaint about `colours`, the first unknown key, so neither the nesting in its value nor the
  // depth under `x` may change which message is reported.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  // Rows often come in pairs around a limit. For dpi, 4294967295 is the largest 32-bit value and
  // loads, while 4294967296 is refused as an invalid value; a quoted '220' is refused as an
  // invalid type, since a quoted scalar stays text. An absent value depends on the field: `top_n:`
  // gives no count, `channels:` an empty map and `font:` the default section, but `width:` is an
  // error. When adding a row, count the columns in the text after its escapes are resolved.
  const VizConfigReaderCase cases[] = {
      // empty documents: the built-in configuration, key for key
      {"empty", "", "ok", [&](const VizConfig& c) { return c == d; }},
      {"comments only", "# a comment\n   \n", "ok", [&](const VizConfig& c) { return c == d; }},
      {"document start only", "---\n", "ok", [&](const VizConfig& c) { return c == d; }},
      {"null document", "null\n", "invalid type: unit value, expected struct VizConfig"},
      {"tilde document", "~", "invalid type: unit value, expected struct VizConfig"},
      {"sequence document", "- a\n", "invalid type: sequence, expected struct VizConfig"},
      {"second document", "theme: tarvelin2026\n---\ntheme: tarvelin2026\n",
       "deserializing from YAML containing more than one document is not supported"},
      {"empty second document", "theme: tarvelin2026\n---\n",
       "deserializing from YAML containing more than one document is not supported"},
      // sections
      {"section without a value", "font:\n", "ok", [&](const VizConfig& c) { return c.font == d.font; }},
      {"section in part", "font:\n  size: 12\n", "ok",
       [](const VizConfig& c) { return c.font.size == 12.0 && c.font.label_size == 11.0 && c.font.tick_size == 8.5; }},
      {"section null", "font: null\n", "font: invalid type: unit value, expected struct FontConfig at line 1 column 7"},
      {"duplicate at the top", "theme: tarvelin2026\ntheme: tarvelin2026\n", "duplicate field `theme`"},
      {"duplicate in a section", "font:\n  size: 1\n  size: 2\n", "font: duplicate field `size` at line 2 column 3"},
      // a key no section has: refused at its own place, with the nearest name
      {"key in another case", "Theme: x\n", "Theme: unknown key `Theme` (did you mean `theme`?)"},
      {"unknown deep value", "theme: tarvelin2026\ncolours:\n  a: {b: [1, {c: d}]}\nx: " + deep + "\n",
       "colours: unknown key `colours` (did you mean `colors`?) at line 2 column 1"},
      {"unknown top key, none near", "theme: tarvelin2026\nlumi: 1\n",
       "lumi: unknown key `lumi` (expected one of `theme`, `figure`, `font`, `axes`, `grid`, `experiment`, `colors`, "
       "`palette`, `sample_colors`, `channels`, `output`, `distributions`, `ranking`, `pulls`, `corr`) at line 2 "
       "column 1"},
      {"misspelt section key", "experiment: {sqrt_s_tev: 13.6, lumi_fbinv: 62.3}\n",
       "experiment.lumi_fbinv: unknown key `lumi_fbinv` (did you mean `lumi_fb_inv`?) at line 1 column 32"},
      {"misspelt blinding key", "channels: {SR: {blind: true}}\n",
       "channels.SR.blind: unknown key `blind` (did you mean `blinded`?) at line 1 column 17"},
      {"anchor holder key", "base: &b {blinded: true}\nchannels: {SR: *b}\n",
       "base: unknown key `base` (expected one of `theme`, `figure`, `font`, `axes`, `grid`, `experiment`, `colors`, "
       "`palette`, `sample_colors`, `channels`, `output`, `distributions`, `ranking`, `pulls`, `corr`)"},
      {"key that is a mapping", "? {a: 1}\n: 2\n", "invalid type: map, expected field identifier at line 1 column 3"},
      // whole numbers
      {"dpi max", "output:\n  dpi: 4294967295\n", "ok", [](const VizConfig& c) { return c.output.dpi == 4294967295u; }},
      {"dpi above u32", "output:\n  dpi: 4294967296\n",
       "output.dpi: invalid value: integer `4294967296`, expected u32 at line 2 column 8"},
      {"dpi in hex", "output: {dpi: 0x100}\n", "ok", [](const VizConfig& c) { return c.output.dpi == 256u; }},
      {"dpi quoted", "output:\n  dpi: '220'\n",
       "output.dpi: invalid type: string \"220\", expected u32 at line 2 column 8"},
      {"dpi negative", "output:\n  dpi: -1\n",
       "output.dpi: invalid value: integer `-1`, expected u32 at line 2 column 8"},
      {"dpi leading zero", "output:\n  dpi: 0123\n",
       "output.dpi: invalid type: string \"0123\", expected u32 at line 2 column 8"},
      // numbers
      {"whole number as f64", "figure:\n  width: 12\n", "ok",
       [](const VizConfig& c) { return c.figure.width == 12.0; }},
      {"quoted number", "figure:\n  width: \"12\"\n",
       "figure.width: invalid type: string \"12\", expected f64 at line 2 column 10"},
      // .inf reads as a number, and is then refused as a canvas width.
      {"infinity", "figure:\n  width: .inf\n",
       "figure.width: invalid value: inf, expected a finite number in (0, 10000] at line 2 column 10"},
      {"empty number", "figure:\n  width:\n",
       "figure.width: invalid type: unit value, expected f64 at line 2 column 9"},
      {"overflowing number", "grid:\n  alpha: 1e999\n",
       "grid.alpha: invalid type: string \"1e999\", expected f64 at line 2 column 10"},
      // booleans
      {"yes is no boolean", "axes:\n  show_top_ticks: yes\n",
       "axes.show_top_ticks: invalid type: string \"yes\", expected a boolean at line 2 column 19"},
      {"TRUE", "axes:\n  show_top_ticks: TRUE\n", "ok", [](const VizConfig& c) { return c.axes.show_top_ticks; }},
      {"one is no boolean", "channels:\n  SR:\n    blinded: 1\n",
       "channels.SR.blinded: invalid type: integer `1`, expected a boolean at line 3 column 14"},
      // optional counts
      {"top_n tilde", "ranking:\n  top_n: ~\n", "ok", [](const VizConfig& c) { return !c.ranking.top_n; }},
      {"top_n null", "ranking:\n  top_n: null\n", "ok", [](const VizConfig& c) { return !c.ranking.top_n; }},
      {"top_n empty", "ranking:\n  top_n:\n", "ok", [](const VizConfig& c) { return !c.ranking.top_n; }},
      {"top_n zero", "ranking:\n  top_n: 0\n", "ok", [](const VizConfig& c) { return c.ranking.top_n == 0u; }},
      {"max_nps text", "pulls:\n  max_nps: many\n",
       "pulls.max_nps: invalid type: string \"many\", expected usize at line 2 column 12"},
      // the ratio range
      {"range of one", "distributions:\n  ratio_y_range: [1]\n",
       "distributions.ratio_y_range: invalid length 1, expected an array of length 2 at line 2 column 18"},
      {"range of three", "distributions:\n  ratio_y_range: [1, 2, 3]\n",
       "distributions.ratio_y_range: invalid length 3, expected sequence of 2 elements at line 2 column 18"},
      {"range empty", "distributions:\n  ratio_y_range:\n",
       "distributions.ratio_y_range: invalid length 0, expected an array of length 2 at line 2 column 17"},
      {"range scalar", "distributions:\n  ratio_y_range: 1\n",
       "distributions.ratio_y_range: invalid type: integer `1`, expected an array of length 2 at line 2 column 18"},
      {"range element", "distributions:\n  ratio_y_range: [a, 2]\n",
       "distributions.ratio_y_range[0]: invalid type: string \"a\", expected f64 at line 2 column 19"},
      {"range flow", "distributions: {ratio_y_range: [0.8, 1.2]}\n", "ok",
       [](const VizConfig& c) {
         // Exact equality is intended: the text 0.8 has to give the same double as the literal
         // 0.8, so no tolerance is needed.
         return c.distributions.ratio_y_range == std::pair{0.8, 1.2};
       }},
      {"range block", "distributions:\n  ratio_y_range:\n    - 0\n    - 2\n", "ok",
       [](const VizConfig& c) {
         // The list items are whole numbers, yet the range holds doubles, so this also covers the
         // conversion of 0 and 2. The literals need their decimal points, or the pair would be
         // deduced as one of ints.
         return c.distributions.ratio_y_range == std::pair{0.0, 2.0};
       }},
      // texts
      // names of the few the renderer draws: another is refused, not drawn as the default
      {"tick direction outward", "axes:\n  tick_direction: out\n", "ok",
       [](const VizConfig& c) { return c.axes.tick_direction == "out"; }},
      {"tick direction in capitals", "axes:\n  tick_direction: IN\n",
       "axes.tick_direction: unknown tick direction `IN` (did you mean `in`?) at line 2 column 19"},
      {"palette misspelt", "palette: tablaeu10\n",
       "palette: unknown palette `tablaeu10` (did you mean `tableau10`?) at line 1 column 10"},
      {"palette of another tool", "palette: viridis\n",
       "palette: unknown palette `viridis` (expected one of `hep2026`, `tableau10`, `atlas_wong`, `cms_petroff6`) at "
       "line 1 column 10"},
      {"theme not built in", "theme: dark\n",
       "theme: unknown theme `dark` (expected one of `tarvelin2026`) at line 1 column 8"},
      {"correlation order not drawn", "corr: {order: alphabetical}\n",
       "corr.order: unknown correlation order `alphabetical` (expected one of `group_base`) at line 1 column 15"},
      {"dpi zero", "output: {dpi: 0}\n",
       "output.dpi: invalid value: integer `0`, expected a resolution of at least 1 at line 1 column 15"},
      {"status digits", "experiment:\n  status: 2026\n  name:\n", "ok",
       [](const VizConfig& c) { return c.experiment.status == "2026" && c.experiment.name.empty(); }},
      {"text from a list", "theme: [a]\n", "theme: invalid type: sequence, expected a string at line 1 column 8"},
      // colours
      {"colours in both cases and without #", "colors:\n  observed: '#aabbcc'\n  expected: \"AABBCC\"\n", "ok",
       [](const VizConfig& c) { return c.colors.observed == c.colors.expected && c.colors.observed.r == 0xAA; }},
      // A text that is no colour would be drawn black (or opaque).
      {"GG is no digit", "grid:\n  color: '#GG0000'\n",
       "grid.color: invalid value: string \"#GG0000\", expected a colour of six hexadecimal digits such as "
       "\"#1D4ED8\" (colours must be quoted: an unquoted # starts a comment) at line 2 column 10"},
      {"eight digits", "colors:\n  signal: '#11223344'\n",
       "colors.signal: invalid value: string \"#11223344\", expected a colour of six hexadecimal digits such as "
       "\"#1D4ED8\" (colours must be quoted: an unquoted # starts a comment) at line 2 column 11"},
      {"unquoted colour is a comment", "colors:\n  observed: #111827\n",
       "colors.observed: invalid value: string \"\", expected a colour of six hexadecimal digits such as "
       "\"#1D4ED8\" (colours must be quoted: an unquoted # starts a comment) at line 2 column 12"},
      {"short colour", "sample_colors:\n  bkg: '#abc'\n",
       "sample_colors.bkg: invalid value: string \"#abc\", expected a colour of six hexadecimal digits such as "
       "\"#1D4ED8\" (colours must be quoted: an unquoted # starts a comment) at line 2 column 8"},
      {"non-ASCII colour",
       "grid:\n  color: \"#ab\xC3\xA9"
       "cd\"\n",
       "grid.color: invalid value: string \"#ab\xC3\xA9"
       "cd\", expected a colour of six hexadecimal digits such as "
       "\"#1D4ED8\" (colours must be quoted: an unquoted # starts a comment) at line 2 column 10"},
      // maps
      // a name given twice: the later would win, a second `SR` unblinding the first
      {"repeated sample", "sample_colors:\n  bkg: '#000001'\n  bkg: '#000002'\n",
       "sample_colors: duplicate entry `bkg` at line 2 column 3"},
      {"repeated channel", "channels: {SR: {blinded: true}, SR: {blinded: false}}\n",
       "channels: duplicate entry `SR` at line 1 column 11"},
      {"map as a list", "channels: [a]\n", "channels: invalid type: sequence, expected a map at line 1 column 11"},
      {"empty map", "channels:\n", "ok", [](const VizConfig& c) { return c.channels.empty(); }},
      {"shared anchored channel", "channels:\n  SR: &b {blinded: true}\n  VR: *b\n", "ok",
       [](const VizConfig& c) { return c.channels.at("SR").blinded && c.channels.at("VR").blinded; }},
      {"merge key is refused", "font: {<<: {size: 20}, tick_size: 7}\n",
       "font.<<: unknown key `<<` (expected one of `size`, `label_size`, `tick_size`) at line 1 column 8"},
      {"json text", R"({"theme": "tarvelin2026", "font": {"size": 9}, "output": {"dpi": 300}})", "ok",
       [](const VizConfig& c) { return c.theme == "tarvelin2026" && c.font.size == 9.0 && c.output.dpi == 300u; }},
  };
  // The assertions in this loop are of the EXPECT kind, so one wrong row does not hide the ones
  // after it.
  for (const VizConfigReaderCase& c : cases) {
    // No base is passed here, which is why a row such as `font: {size: 12}` can expect the default
    // label size of 11.
    auto r = load_viz_config(c.text);
    // Acceptance and failure become one string, so a single comparison covers both directions: a
    // document refused against expectation prints its error, and one accepted against expectation
    // prints `ok`.
    const std::string outcome = r ? "ok" : r.error().to_string();
    EXPECT_EQ(outcome, c.outcome) << c.name;
    // Both conditions matter. Reading the record after a failed load is not allowed, and calling
    // an empty std::function throws; the latter would happen if a row that expects a failure were
    // accepted.
    if (r && c.check) {
      EXPECT_TRUE(c.check(*r)) << c.name;
    }
  }
}

// Separates having no text at all from having a text that cannot be parsed: the first is a normal
// case and loads, the second has to fail.
TEST(VizConfigReader, NoTextAndSyntaxErrors) {
  // An absent optional, unlike the empty string in the table, though both end in the default
  // configuration.
  auto none = load_viz_config(std::nullopt);
  // Has to stop the test on failure, because the next line dereferences the result.
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, VizConfig::defaults());
  // A syntax error in the first document fails the load even after a
  // complete record; the parser's own text and position.
  auto broken = load_viz_config("theme: a\nfont: [1, 2\n");
  // The list opened on the second line is never closed. The assertion stops the test here if the
  // load succeeds, since there would be no error to read below.
  ASSERT_FALSE(broken);
  // Only the word `line` is required, not a full message; the whole text is streamed so that a
  // failure shows it.
  EXPECT_NE(broken.error().to_string().find("line"), std::string::npos) << broken.error().to_string();
}

// Keys the document leaves out come from the base.
TEST(VizConfigReader, BaseFillsTheKeysLeftOut) {
  // The base differs from the defaults in its status, which is `Internal` there, so a reader that
  // fell back on the defaults instead of the base would be noticed.
  VizConfig base = VizConfig::defaults();
  base.experiment.status = "Preliminary";
  base.distributions.show_stat_band = true;
  // The document opens the same two sections that the base changed but names other keys in them.
  // Filling therefore has to work key by key: replacing a whole section as soon as it appears
  // would lose the status and the band switch.
  auto r = load_viz_config("experiment: {sqrt_s_tev: 13.6}\ndistributions: {x_label: m}\n", base);
  ASSERT_TRUE(r) << r.error().to_string();
  // The document wins where it does name a key; the base still carries the default energy of 0.0.
  EXPECT_EQ(r->experiment.sqrt_s_tev, 13.6);
  EXPECT_EQ(r->experiment.status, "Preliminary");
  EXPECT_TRUE(r->distributions.show_stat_band);
  // Compared with a filled optional, so a label that was not read at all fails as well as a wrong
  // one.
  EXPECT_EQ(r->distributions.x_label, std::optional<std::string>("m"));
}

// The JSON form of a configuration reads back to the same record, with and
// without the optional values.
TEST(VizConfigReader, JsonFormReadsBackToTheSameRecord) {
  // Starts from the defaults and moves fields away from them, because a value that the writer
  // dropped would silently come back as its default and go unnoticed if it equalled it.
  VizConfig changed = VizConfig::defaults();
  // One text is empty on purpose. The defaults for name and status are not empty, so an empty text
  // left out on writing would return as the default and break the equality.
  changed.experiment = ExperimentConfig{"X", "", 13.6, 62.3};
  // Components below 16 need a leading zero, as in 010203; without it the text would have fewer
  // than six digits and be refused. The alpha stays 1.0 because six digits carry no other.
  changed.grid.color = Color{1, 2, 3, 1.0};
  changed.sample_colors["ttbar"] = Color{0xAB, 0xCD, 0xEF, 1.0};
  // Indexing creates the channel with its default settings before the flag is set.
  changed.channels["SR"].blinded = true;
  changed.output.page_size = std::pair{612.0, 792.0};
  changed.distributions.x_label = "m_{jj} [GeV]";
  // The default is 20, so the missing count has to be written as an explicit null: a key left out
  // would read back as 20.
  changed.ranking.top_n = std::nullopt;
  // The opposite case to the one above, an optional that is empty by default and now holds a
  // number.
  changed.pulls.max_nps = 7;
  for (const VizConfig& c : {VizConfig::defaults(), changed}) {
    // The record becomes a JSON value, then indented text, and goes through the same reader as a
    // hand-written document.
    auto back = load_viz_config(core::json::json_to_string_pretty(viz_config_to_value(c)));
    ASSERT_TRUE(back) << back.error().to_string();
    // Compares whole records, so a new field that takes part in the equality is covered once it is
    // given a changed value above.
    EXPECT_EQ(*back, c);
  }
}

}  // namespace
}  // namespace qx::viz
