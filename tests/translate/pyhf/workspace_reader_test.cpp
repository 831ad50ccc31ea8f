// Reading workspace documents: the validation workspaces of the
// pyhf-validation reference, the document's reading rules with their
// messages and positions, parameter settings, and modifiers with their
// fallback to Modifier::Unknown.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json/document.hpp"
#include "core/json/value_reader.hpp"
#include "test_paths.hpp"
#include "translate/pyhf/workspace.hpp"
#include "translate/pyhf/workspace_reader.hpp"

namespace qx::translate::pyhf {

// A reference file holds the workspace under "workspace" beside its results.
struct ValidationFile {
  Workspace workspace;
};
// Only "workspace" is declared; the other keys of a reference file are let through with a stated
// reason. The record is a function-local static, built on the first call, so the returned
// reference stays valid.
const core::json::Record<ValidationFile>& json_describe(core::json::Tag<ValidationFile>) {
  static const auto r = core::json::record<ValidationFile>("struct ValidationFile")
                            .field("workspace", &ValidationFile::workspace)
                            .rest_read_elsewhere("the results beside the workspace are the tests' to compare");
  return r;
}

namespace {

// The smallest object that reads: all keys but the optional version. The position test counts on
// its length of 51 bytes.
constexpr const char* kEmpty = R"({"channels":[],"observations":[],"measurements":[]})";

// Binary mode, since the same bytes are later handed to both the text and the byte reader.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives "ok" or the message with its position. The failure must be a JSON error, because the
// result of as_json() is dereferenced without a check.
std::string workspace_reader_error_of(std::string_view text) {
  const auto r = Workspace::deserialize(text);
  if (r) return "ok";
  return r.error().as_json()->to_string();
}

// A workspace document with one sample whose modifier list is `modifiers`.
std::string with_modifiers(const std::string& modifiers) {
  // The text goes in unescaped, so it must be a whole JSON array. The sample is the first of the
  // first channel, where modifiers_of looks for it.
  return R"({"channels":[{"name":"SR","samples":[{"name":"s","data":[1],"modifiers":)" + modifiers +
         R"(}]}],"observations":[],"measurements":[]})";
}

// The error text expected when reading stops just after the first
// occurrence of `after` in a one-line `text`.
std::string at_end_of(const std::string& text, const std::string& after, const std::string& message) {
  // find() counts from 0 and columns from 1, so offset plus length is the column of the last byte
  // of `after`. In {"a":1} the text "a" with its quotes is at offset 1 with length 3, which gives
  // column 4, its closing quote. If `after` also occurs earlier in the document, the column is
  // wrong, so callers choose a text that is first met at the error.
  const std::size_t at = text.find(after);
  EXPECT_NE(at, std::string::npos) << after;
  return message + " at line 1 column " + std::to_string(at + after.size());
}

// Reads the list through a whole document rather than alone, so modifiers pass through the same
// reader as in real use. A failed read gives an empty list besides the recorded failure.
std::vector<Modifier> modifiers_of(const std::string& modifiers) {
  const auto ws = Workspace::deserialize(with_modifiers(modifiers));
  EXPECT_TRUE(ws.has_value()) << modifiers << ": " << (ws ? "" : ws.error().to_string());
  if (!ws) return {};
  return ws->channels.at(0).samples.at(0).modifiers;
}

// Puts the element into a list of its own and expects exactly one modifier back. The default
// modifier returned otherwise only keeps the test from indexing an empty list.
Modifier one_modifier(const std::string& element) {
  const auto mods = modifiers_of("[" + element + "]");
  EXPECT_EQ(mods.size(), 1u) << element;
  return mods.empty() ? Modifier{} : mods[0];
}

// A workspace document with one measurement whose parameter list is `params`.
std::string with_parameters(const std::string& params) {
  // As with the modifiers, the parameter list is pasted in unescaped, here under a measurement
  // with a fixed name and poi.
  return R"({"channels":[],"observations":[],"measurements":[{"name":"m","config":{"poi":"mu","parameters":)" + params +
         "}}]}";
}

TEST(WorkspaceReader, ValidationWorkspacesRead) {
  const std::filesystem::path dir = std::filesystem::path(TARVELIN_REFERENCE_DIR) / "pyhf-validation";
  // A missing reference directory is a failure, not a skip, so a wrong path cannot pass unnoticed.
  if (!std::filesystem::exists(dir)) FAIL() << "pyhf-validation reference not found under " << dir;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".json") continue;
    ++files;
    const std::string text = read_file(entry.path());
    // The workspace is one member of a larger record here, so Workspace::deserialize cannot be
    // used and the reader's options are passed by hand.
    const auto file = core::json::from_json_text<ValidationFile>(text, workspace_reader_options());
    ASSERT_TRUE(file.has_value()) << entry.path() << ": " << file.error().to_string();
    const Workspace& ws = file->workspace;
    // Compare with an independent parse of the same document.
    const auto doc = nlohmann::json::parse(text).at("workspace");
    // The sizes are asserted, not just expected, at each level, since the loops below use one
    // index for both sides.
    ASSERT_EQ(ws.channels.size(), doc.at("channels").size()) << entry.path();
    for (std::size_t c = 0; c < ws.channels.size(); ++c) {
      const auto& jc = doc.at("channels")[c];
      EXPECT_EQ(ws.channels[c].name, jc.at("name").get<std::string>());
      ASSERT_EQ(ws.channels[c].samples.size(), jc.at("samples").size());
      for (std::size_t s = 0; s < ws.channels[c].samples.size(); ++s) {
        const auto& sample = ws.channels[c].samples[s];
        const auto& js = jc.at("samples")[s];
        // Exact equality of doubles: both parsers must round each number to the same value.
        EXPECT_EQ(sample.data, js.at("data").get<std::vector<double>>());
        ASSERT_EQ(sample.modifiers.size(), js.at("modifiers").size());
        for (std::size_t m = 0; m < sample.modifiers.size(); ++m) {
          const auto& jm = js.at("modifiers")[m];
          EXPECT_EQ(sample.modifiers[m].type_text(), jm.at("type").get<std::string>()) << entry.path();
          EXPECT_EQ(sample.modifiers[m].name(), jm.at("name").get<std::string>());
        }
      }
    }
    EXPECT_EQ(ws.observations.size(), doc.at("observations").size());
    ASSERT_EQ(ws.measurements.size(), doc.at("measurements").size());
    // Only the first measurement is compared, so each reference file must have at least one.
    EXPECT_EQ(ws.measurements[0].config.poi, doc.at("measurements")[0].at("config").at("poi").get<std::string>());
    // An absent version counts as an empty string on the comparing side.
    EXPECT_EQ(ws.version, doc.value("version", std::string()));
    // The byte form reads the same.
    const auto bytes = core::json::from_json_bytes<ValidationFile>(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
        workspace_reader_options());
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->workspace, ws);
  }
  // The fixed count guards against a directory that is there but empty or incomplete, where the
  // loop would compare little or nothing. It has to change whenever a reference file is added or
  // removed.
  EXPECT_EQ(files, 8);
}

TEST(WorkspaceReader, DocumentRulesAndPositions) {
  const auto empty = Workspace::deserialize(kEmpty);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, Workspace{});
  // An explicit null version reads the same as no version at all.
  EXPECT_EQ(Workspace::deserialize(R"({"channels":[],"observations":[],"measurements":[],"version":null})").value(),
            Workspace{});
  EXPECT_EQ(Workspace::deserialize(R"({"channels":[],"observations":[],"measurements":[],"version":"1.0.0"})")->version,
            "1.0.0");
  struct Case {
    std::string input;
    std::string error;
  };
  const std::string k51 = kEmpty;
  // The columns below are worked out from this length: behind 51 bytes and a space, the stray x is
  // at column 53.
  ASSERT_EQ(k51.size(), 51u);
  // Columns count bytes from 1, and 0 means that nothing was read. In the array form only the
  // trailing version may be left off, so three lists read while an empty array fails at its first
  // element; a fifth element is refused where it starts, at column 16. A byte order mark is not
  // skipped. White space behind the document is accepted, other text is not.
  const Case cases[] = {
      {R"({"channels":[],"observations":[],"measurements":[],"version":1})",
       "invalid type: integer `1`, expected a string at line 1 column 62"},
      {R"({"channels":[],"observations":[]})", "missing field `measurements` at line 1 column 33"},
      {R"({"channels":[],"channels":[]})", "duplicate field `channels` at line 1 column 25"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {k51 + " x", "trailing characters at line 1 column 53"},
      {k51 + " \n  \r\n", "ok"},
      {R"({"channels":[],})", "trailing comma at line 1 column 16"},
      {"[]", "invalid length 0, expected struct Workspace with 4 elements at line 1 column 2"},
      {"[[],[],[]]", "ok"},
      {"[[],[],[],null,1]", "trailing characters at line 1 column 16"},
      {"\xEF\xBB\xBF" + k51, "expected value at line 1 column 1"},
      {"7", "invalid type: integer `7`, expected struct Workspace at line 1 column 1"},
      {R"({"Channels":[],"observations":[],"measurements":[]})",
       "unknown key `Channels` (did you mean `channels`?) at line 1 column 11"},
      {R"({"channels":[],"observations":[],"measurements":[],"vresion":"1.0.0"})",
       "unknown key `vresion` (did you mean `version`?) at line 1 column 60"},
      {R"({"x":{"deep":[1,{"a":null}]},"channels":[],"observations":[],"measurements":[]})",
       "unknown key `x` (expected one of `channels`, `observations`, `measurements`, `version`) at line 1 column 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(workspace_reader_error_of(c.input), c.error) << c.input;
  // An undeclared key is refused before its value is read, at any depth.
  const std::string deep = R"({"x":)" + std::string(300, '[') + std::string(300, ']') +
                           R"(,"channels":[],"observations":[],"measurements":[]})";
  // The value nests 300 deep, far beyond the reader's limit. That the unknown key is reported, and
  // not the limit, proves that the value was never entered.
  EXPECT_EQ(
      workspace_reader_error_of(deep),
      "unknown key `x` (expected one of `channels`, `observations`, `measurements`, `version`) at line 1 column 4");
  // Read values nest at most 127 deep, the document counting as the first.
  // Six levels lead to the modifier list; its element may nest 121 more.
  const std::string nested = with_modifiers("[" + std::string(130, '[') + std::string(130, ']') + "]");
  // The six levels are document, channels, channel, samples, sample and modifiers. The 121st
  // bracket of the element reaches level 127 and is accepted; the 122nd would be level 128, and
  // reading stops right there. The other brackets are never reached.
  EXPECT_EQ(workspace_reader_error_of(nested),
            at_end_of(nested, "\"modifiers\":[" + std::string(122, '['), "recursion limit exceeded"));
  const std::string fits = with_modifiers("[" + std::string(121, '[') + std::string(121, ']') + "]");
  // One bracket fewer than the failing depth: 6 + 121 = 127 still reads, so the two cases together
  // pin the limit from both sides.
  EXPECT_EQ(workspace_reader_error_of(fits), "ok");
}

TEST(WorkspaceReader, ChannelsSamplesAndObservations) {
  // Object and array forms may be mixed within one list: the first channel is positional, the
  // second has keys.
  const auto ws = Workspace::deserialize(
      R"({"channels":[["SR",[]],{"name":"CR","samples":[{"name":"b","data":[1,2.5,3e2],"modifiers":[]}]}],)"
      R"("observations":[["SR",[4]]],"measurements":[]})");
  ASSERT_TRUE(ws.has_value()) << ws.error().to_string();
  EXPECT_EQ(ws->channels[0], (Channel{"SR", {}}));
  // Integers, decimals and exponents all become doubles, so 3e2 is 300.0.
  EXPECT_EQ(ws->channels[1].samples[0].data, (std::vector<double>{1.0, 2.5, 300.0}));
  EXPECT_EQ(ws->observations[0], (Observation{"SR", {4.0}}));
  const auto sample = [](const std::string& body) {
    return R"({"channels":[{"name":"SR","samples":[)" + body + R"(]}],"observations":[],"measurements":[]})";
  };
  const std::string string_bin = sample(R"({"name":"b","data":["1"],"modifiers":[]})");
  // A quoted number is not converted. The bracket in the marker ties the match to the data list,
  // and the position is behind the closing quote of the string.
  EXPECT_EQ(workspace_reader_error_of(string_bin),
            at_end_of(string_bin, "[\"1\"", "invalid type: string \"1\", expected f64"));
  const std::string null_data = sample(R"({"name":"b","data":null,"modifiers":[]})");
  // Null does not stand for an empty list here.
  EXPECT_EQ(workspace_reader_error_of(null_data),
            at_end_of(null_data, "null", "invalid type: null, expected a sequence"));
  const std::string no_mods = sample(R"({"name":"b","data":[]})");
  // The marker ends at the brace that closes the sample, where the missing field is noticed.
  // Unlike the parameters of a measurement, the modifiers must be given even when there are none.
  EXPECT_EQ(workspace_reader_error_of(no_mods), at_end_of(no_mods, "[]}", "missing field `modifiers`"));
}

TEST(WorkspaceReader, MeasurementsAndParameterSettings) {
  auto ws = Workspace::deserialize(
      R"({"channels":[],"observations":[],"measurements":[{"name":"m","config":{"poi":"mu"}}]})");
  ASSERT_TRUE(ws.has_value());
  // Without "parameters" the list is empty; "poi" has no such default, as the case with an empty
  // config shows.
  EXPECT_EQ(ws->measurements[0], (Measurement{"m", {"mu", {}}}));
  const std::string no_config = R"({"channels":[],"observations":[],"measurements":[{"name":"m"}]})";
  EXPECT_EQ(workspace_reader_error_of(no_config), at_end_of(no_config, "\"m\"}", "missing field `config`"));
  const std::string no_poi = R"({"channels":[],"observations":[],"measurements":[{"name":"m","config":{}}]})";
  EXPECT_EQ(workspace_reader_error_of(no_poi), at_end_of(no_poi, "{}", "missing field `poi`"));

  ws = Workspace::deserialize(with_parameters(R"([{"name":"mu"}])"));
  ASSERT_TRUE(ws.has_value());
  // A name is enough for a parameter; the other settings take the defaults of ParameterConfig.
  EXPECT_EQ(ws->measurements[0].config.parameters[0], ParameterConfig{"mu"});

  ws = Workspace::deserialize(with_parameters(
      R"([{"name":"a","bounds":[[0,10]],"constraint":{"type":"gamma"}},{"name":"b","bounds":[[10,0]],"constraint":null},)"
      R"({"name":"c","constraint":{"type":"LogNormal","rel_uncertainty":0.1}}])"));
  ASSERT_TRUE(ws.has_value()) << ws.error().to_string();
  const auto& params = ws->measurements[0].config.parameters;
  // Bounds are kept as written. The reader does not order them, so [10,0] stays (10.0, 0.0), and
  // code that needs lower before upper must see to it itself.
  EXPECT_EQ(params[0].bounds, (std::vector<std::pair<double, double>>{{0.0, 10.0}}));
  // The constraint type is plain text to the reader and is not matched against a list of kinds;
  // rel_uncertainty may be absent.
  EXPECT_EQ(params[0].constraint, (ConstraintSpec{"gamma", std::nullopt}));
  EXPECT_EQ(params[1].bounds, (std::vector<std::pair<double, double>>{{10.0, 0.0}}));
  // A null constraint is the same as none.
  EXPECT_EQ(params[1].constraint, std::nullopt);
  EXPECT_EQ(params[2].constraint, (ConstraintSpec{"LogNormal", 0.1}));

  // Array forms.
  ws = Workspace::deserialize(with_parameters(R"([["mu",[1],[[0,10]],false,[],[],null],["nu"]])"));
  // The array form follows the field order name, inits, bounds, fixed, auxdata, sigmas,
  // constraint. The first entry gives all seven, the second only the name, and the rest is filled
  // with defaults.
  ASSERT_TRUE(ws.has_value()) << ws.error().to_string();
  ParameterConfig mu;
  mu.name = "mu";
  mu.inits = {1.0};
  mu.bounds = {{0.0, 10.0}};
  // `mu` sets just three members, so this also shows that false, the two empty lists and null
  // equal the defaults.
  EXPECT_EQ(ws->measurements[0].config.parameters[0], mu);
  EXPECT_EQ(ws->measurements[0].config.parameters[1], ParameterConfig{"nu"});

  struct Case {
    std::string params;
    std::string after;  // reading stops just after the first occurrence of this text
    std::string message;
  };
  // Null is refused for "fixed" and "inits", although it is allowed for "constraint". A bound must
  // be a pair: [0] fails at its end as too short, [0,1,2] at its third element. A repeated key
  // fails where the second key ends, even if both values are the same.
  const Case cases[] = {
      {R"([{"name":"p","fixed":1}])", ":1", "invalid type: integer `1`, expected a boolean"},
      {R"([{"name":"p","fixed":null}])", "null", "invalid type: null, expected a boolean"},
      {R"([{"name":"p","bounds":[0,10]}])", "[0", "invalid type: integer `0`, expected an array of length 2"},
      {R"([{"name":"p","bounds":[[0]]}])", "[[0]", "invalid length 1, expected an array of length 2"},
      {R"([{"name":"p","bounds":[[0,1,2]]}])", "[[0,1,2", "trailing characters"},
      {R"([{"name":"p","inits":null}])", "null", "invalid type: null, expected a sequence"},
      {R"([{"name":"p","constraint":{"rel_uncertainty":0.1}}])", "0.1}", "missing field `type`"},
      {R"([{"name":"p","constraint":null,"constraint":null}])", "null,\"constraint\"", "duplicate field `constraint`"},
      {R"([["mu",[1],[[0,10]],false,[],[],null,1]])", "null,1", "trailing characters"},
      {R"([[]])", "[[]", "invalid length 0, expected struct ParameterConfig with 7 elements"},
      {R"([{"name":"a","name":"b"}])", "\"a\",\"name\"", "duplicate field `name`"},
  };
  for (const auto& c : cases) {
    const std::string text = with_parameters(c.params);
    // The marker runs from the "parameters" key up to and including `after`. For the first row it
    // is "parameters":[{"name":"p","fixed":1 and so ties the position to the tested list, where a
    // bare ":1" would take the first match in the document.
    const std::string marker = "\"parameters\":" + c.params.substr(0, c.params.find(c.after)) + c.after;
    EXPECT_EQ(workspace_reader_error_of(text), at_end_of(text, marker, c.message)) << c.params;
  }
}

TEST(WorkspaceReader, ModifiersOfKnownKinds) {
  EXPECT_EQ(one_modifier(R"({"type":"normsys","name":"n","data":{"hi":1.1,"lo":0.9}})"),
            Modifier(Modifier::NormSys{"n", {1.1, 0.9}}));
  // The array form of the data is hi, then lo, and "type" may come last in the element: the kind
  // need not be known before the data is met.
  EXPECT_EQ(one_modifier(R"({"name":"n","data":[1.1,0.9],"type":"normsys"})"),
            Modifier(Modifier::NormSys{"n", {1.1, 0.9}}));
  EXPECT_EQ(one_modifier(R"({"type":"normfactor","name":"mu"})"), Modifier(Modifier::NormFactor{"mu"}));
  // For normfactor, null data and absent data give the same modifier.
  EXPECT_EQ(one_modifier(R"({"type":"normfactor","name":"mu","data":null})"), Modifier(Modifier::NormFactor{"mu"}));
  // Data that a normfactor has no use for is kept as a JSON value, not refused.
  EXPECT_EQ(one_modifier(R"({"type":"normfactor","name":"mu","data":5})"),
            Modifier(Modifier::NormFactor{"mu", JsonValue(5)}));
  // The members are written b, a and expected a, b: objects compare by key, not by order in the
  // text.
  EXPECT_EQ(one_modifier(R"({"type":"lumi","name":"l","data":{"b":1,"a":[2]}})"),
            Modifier(Modifier::Lumi{"l", JsonValue::object({{"a", JsonValue::array({2})}, {"b", 1}})}));
  // An integer type is the variant number counted from 0, so 1 is normsys and its data is read
  // under the rules of that kind.
  EXPECT_EQ(one_modifier(R"({"type":1,"name":"n","data":[1,2]})"), Modifier(Modifier::NormSys{"n", {1.0, 2.0}}));
  EXPECT_EQ(one_modifier(R"({"type":"staterror","name":"st","data":[2,3.5]})"),
            Modifier(Modifier::StatError{"st", {2.0, 3.5}}));
  // The unequal values show which side is which: hi_data is held first, lo_data second.
  EXPECT_EQ(one_modifier(R"({"type":"histosys","name":"h","data":{"hi_data":[2],"lo_data":[1]}})"),
            Modifier(Modifier::HistoSys{"h", {{2.0}, {1.0}}}));
  // Coefficient rows may differ in length, and a row may be empty.
  EXPECT_EQ(one_modifier(R"({"type":"template_morphing","name":"t","data":{"coefficients":[[1,2],[]]}})"),
            Modifier(Modifier::TemplateMorphing{"t", {{{1.0, 2.0}, {}}}}));
  // Type 7 is the last known number. Of the three brackets, the outer one is the data record in
  // array form, the middle one its coefficients list and the inner one a row.
  EXPECT_EQ(one_modifier(R"({"type":7,"name":"t","data":[[[0.5]]]})"),
            Modifier(Modifier::TemplateMorphing{"t", {{{0.5}}}}));
  EXPECT_EQ(one_modifier(R"(["shapesys","s",[1,2]])"), Modifier(Modifier::ShapeSys{"s", {1.0, 2.0}}));
  // For a kind that can do without data, the array may end after the name.
  EXPECT_EQ(one_modifier(R"(["lumi","l"])"), Modifier(Modifier::Lumi{"l"}));
  // An empty name is accepted; only a missing one is an error for the reader.
  EXPECT_EQ(one_modifier(R"({"type":"shapefactor","name":""})"), Modifier(Modifier::ShapeFactor{""}));
}

// A member beside "type", "name" and "data" of an element that names a known
// kind or no kind, or a member of a known kind's data record beyond its
// fields, is a slip that would change the model: the document is refused
// where the member's key ends, the nearest known key named.
TEST(WorkspaceReader, ForeignMembersOfModifiersAreRefused) {
  struct Case {
    std::string element;
    std::string key;  // as written, quotes included: the position is behind it
    std::string message;
  };
  // The rule holds for the element, for its data record, for the array form and for integer types
  // alike. A close known key is suggested, else the known keys are listed: `hj` is near `hi`,
  // while `comment` is near none. The element with "tpye" names no kind and is refused too, where
  // one with a foreign type text would keep its members.
  const Case cases[] = {
      {R"({"type":"staterror","name":"st","data":[2,3.5],"comment":"x"})", R"("comment")",
       "unknown key `comment` (expected one of `type`, `name`, `data`)"},
      {R"({"type":"normfactor","nmae":"mu","data":null})", R"("nmae")", "unknown key `nmae` (did you mean `name`?)"},
      {R"({"tpye":"normsys","name":"n","data":{"hi":1.1,"lo":0.9}})", R"("tpye")",
       "unknown key `tpye` (did you mean `type`?)"},
      {R"({"type":"normsys","name":"n","data":{"hi":1.1,"lo":0.9,"hj":1.2}})", R"("hj")",
       "unknown key `hj` (did you mean `hi`?)"},
      {R"({"type":"histosys","name":"h","data":{"hi_data":[2],"lo_data":[1],"x":0}})", R"("x")",
       "unknown key `x` (expected one of `hi_data`, `lo_data`)"},
      {R"(["normsys","n",{"hi":1.1,"low":0.9}])", R"("low")", "unknown key `low` (did you mean `lo`?)"},
      {R"({"type":7,"name":"t","data":{"coefficient":[[1]]}})", R"("coefficient")",
       "unknown key `coefficient` (did you mean `coefficients`?)"},
  };
  for (const auto& c : cases) {
    // The quotes in c.key matter: they let the search find the whole key, not the same letters
    // inside another word, and put the position behind the closing quote.
    const std::string text = with_modifiers("[" + c.element + "]");
    EXPECT_EQ(workspace_reader_error_of(text), at_end_of(text, c.key, c.message)) << c.element;
  }
}

TEST(WorkspaceReader, MalformedModifiersAreHeldWhole) {
  // Reasons for falling back: a type text in other case or of another kind, the number 1.0 (not an
  // integer), 8 and -1 (out of range), data that does not fit the kind, a name that is no string,
  // an array of the wrong length, and elements that are neither object nor array. A repeated key
  // inside a modifier also leads here, while in the document, in channels or in parameters it is
  // an error.
  const char* unknown[] = {
      R"({"type":"NormSys","name":"n","data":{"hi":1.1,"lo":0.9}})",
      R"({"type":"other","name":"n"})",
      R"({"type":"other","name":"n","weight":[1,2]})",  // another kind keeps its own members
      R"({"type":1.0,"name":"n","data":[1,2]})",
      R"({"type":8,"name":"n","data":[1,2]})",
      R"({"type":-1,"name":"n","data":[1,2]})",
      R"({"type":"staterror","name":"s","data":[1,null]})",
      R"({"type":"shapesys","name":"s"})",
      R"({"type":"normsys","name":"n","data":{"hi":1.1}})",
      R"({"type":"normsys","name":"n","name":"m","data":[1,2]})",
      R"({"type":"normsys","type":"normsys","name":"n","data":[1,2]})",
      R"({"type":"normfactor","name":"n","data":1,"data":2})",
      R"({"type":"normsys","name":7,"data":[1,2]})",
      R"(["normsys","n",[1]])",
      R"(["normsys","n",[1,2],3])",
      R"(3)",
      R"("normsys")",
      R"([])",
      R"({})",
  };
  for (const char* element : unknown) {
    const Modifier m = one_modifier(element);
    // Asserted because the next line dereferences get_if.
    ASSERT_TRUE(m.is<Modifier::Unknown>()) << element;
    // Compared with a separate parse of the same text, so nothing of the element may be dropped or
    // changed.
    EXPECT_EQ(m.get_if<Modifier::Unknown>()->value, core::json::parse_value(element).value()) << element;
  }
  // Integers stay integers inside an unknown element; the last repeated key wins.
  const Modifier m = one_modifier(R"({"type":"normsys","name":"a","name":"b","data":[1,2.5]})");
  // The repeated name makes this normsys fall back, although its data would fit the kind.
  const auto& held = m.get_if<Modifier::Unknown>()->value;
  EXPECT_EQ(held.at("name"), "b");
  // The 1 beside 2.5 must stay an unsigned integer; a detour through a list of doubles would lose
  // that.
  EXPECT_TRUE(held.at("data")[0].is_number_unsigned());
  // Syntax errors and reader limits inside an element still fail the document.
  const std::string comma = with_modifiers(R"([{"type":"lumi","name":"l",}])");
  // The fallback is only for well-formed JSON that does not fit. A trailing comma is reported at
  // the brace behind it.
  EXPECT_EQ(workspace_reader_error_of(comma), at_end_of(comma, "\"l\",}", "trailing comma"));
  const std::string range = with_modifiers(R"([{"type":"lumi","name":"l","data":1e999}])");
  // 1e999 is beyond the range of a double. Lumi would keep any data value as it is, yet the number
  // is still refused.
  EXPECT_EQ(workspace_reader_error_of(range), at_end_of(range, "1e999", "number out of range"));
}

TEST(WorkspaceReader, EveryTruncatedPrefixFailsCleanly) {
  const std::string text = with_modifiers(
      R"([{"type":"normsys","name":"n","data":{"hi":1.1,"lo":0.9}},{"type":"x","v":"\u00e9\ud83d\ude00"}])");
  // The whole text must read, so that each failure below comes from the cut alone.
  ASSERT_TRUE(Workspace::deserialize(text).has_value());
  // Runs from the empty text up to one byte short of the end, so the complete document is not
  // among the prefixes.
  for (std::size_t n = 0; n < text.size(); ++n) {
    const auto r = Workspace::deserialize(std::string_view(text).substr(0, n));
    ASSERT_FALSE(r.has_value()) << n;
    const auto* e = r.error().as_json();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->line, 1u) << n;
    // The error is expected at the end of the input, with all n bytes consumed: column 0 for the
    // empty text, column n for a longer prefix. An error reported earlier would mean that the
    // reader took a good beginning for a fault.
    EXPECT_EQ(e->column, n) << n << ": " << e->description;
  }
}

TEST(WorkspaceReader, CorruptedBytesGiveErrorsNotCrashes) {
  const std::string text = with_modifiers(
      R"([{"type":"normsys","name":"n","data":{"hi":1.1,"lo":0.9}},["lumi","l"],{"type":"x","v":"\u00e9"}])");
  // Bytes chosen to upset the reader: structure, quote and backslash, a byte that UTF-8 never
  // uses, characters that can continue or break a number, and white space, of which the newline
  // also moves the error to another line.
  const char replacements[] = {'"', '[', '{', '}', ']', ',', ':', '\\', '\xFF', '0', '-', 'e', ' ', '\n'};
  for (std::size_t i = 0; i < text.size(); ++i) {
    for (const char c : replacements) {
      // A fresh copy per replacement, so exactly one position differs from the good text in each
      // run.
      std::string damaged = text;
      damaged[i] = c;
      const auto r = Workspace::deserialize_bytes(
          std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(damaged.data()), damaged.size()));
      // Success is allowed, since some replacements leave a valid document, for example a new
      // letter in a name or a byte replaced by itself. What is checked is that a failure is a JSON
      // error with a description.
      if (!r) {
        const auto* e = r.error().as_json();
        ASSERT_NE(e, nullptr) << i;
        EXPECT_FALSE(e->description.empty());
        // A loose bound: the column may lie at most one past the end of the input.
        EXPECT_LE(e->column, damaged.size() + 1);
      }
    }
  }
}

}  // namespace
}  // namespace qx::translate::pyhf
