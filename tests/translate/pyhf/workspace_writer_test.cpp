// Writing workspaces: the sorted-key document tree, the declared-order text,
// the omission and null rules, Modifier::Unknown written back as held, and
// the round trip through the reader.
#include "translate/pyhf/workspace_writer.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json/value_reader.hpp"
#include "core/json/writer.hpp"
#include "translate/pyhf/workspace.hpp"

namespace qx::translate::pyhf {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Calling value() takes for granted that the text parses, so pass only literals known to be valid
// JSON.
JsonValue workspace_writer_test_parse(std::string_view text) { return core::json::parse_value(text).value(); }

// This goes through the document tree, whose keys come out sorted. workspace_to_pretty_text gives
// the declared order instead, so the two texts of one workspace differ in layout but not in
// content.
std::string sorted_text(const Workspace& ws) {
  auto value = ws.to_value();
  EXPECT_TRUE(value.has_value());
  return core::json::json_to_string_pretty(*value);
}

// The observation always has two bins, so a caller that replaces the default data should pass two
// values as well. The vectors are taken by value and moved into the sample.
Workspace one_sample(std::vector<Modifier> modifiers, std::vector<double> data = {10.0, 2.5}) {
  Workspace ws;
  ws.channels.push_back({"SR", {{"sig", std::move(data), std::move(modifiers)}}});
  ws.observations.push_back({"SR", {12.0, 3.0}});
  ws.version = "1.0.0";
  return ws;
}

// Empty lists are written as [] and an unset version as null, so no top-level key goes missing.
// The two texts differ only in where "measurements" stands: before "observations" when sorted,
// after it in declared order.
TEST(WorkspaceWriter, EmptyWorkspaceHasThreeEmptyListsAndNullVersion) {
  const Workspace ws;
  EXPECT_EQ(sorted_text(ws),
            "{\n  \"channels\": [],\n  \"measurements\": [],\n  \"observations\": [],\n"
            "  \"version\": null\n}");
  EXPECT_EQ(workspace_to_pretty_text(ws),
            "{\n  \"channels\": [],\n  \"observations\": [],\n"
            "  \"measurements\": [],\n  \"version\": null\n}");
}

// An empty list or an unset constraint leaves its key out, while "fixed" is written even when
// false. The same rule applies inside a constraint: "Gamma" without an uncertainty yields only its
// type, whereas "LogNormal" with 0.3 also gets rel_uncertainty.
TEST(WorkspaceWriter, ParameterSettingsFollowTheOmissionRules) {
  Workspace ws;
  ParameterConfig bare{.name = "mu"};
  ParameterConfig with_constraint{.name = "g", .constraint = ConstraintSpec{"Gamma", std::nullopt}};
  ParameterConfig full{.name = "x",
                       .inits = {1.0},
                       .bounds = {{0.0, 10.0}},
                       .fixed = true,
                       .auxdata = {1.0},
                       .sigmas = {0.1},
                       .constraint = ConstraintSpec{"LogNormal", 0.3}};
  // The three settings go from sparsest to fullest, and their positions 0, 1 and 2 are the indexes
  // checked below.
  ws.measurements.push_back({"m", {"mu", {bare, with_constraint, full}}});
  const auto value = *ws.to_value();
  const auto& params = value["measurements"][0]["config"]["parameters"];
  EXPECT_EQ(params[0], workspace_writer_test_parse(R"({"fixed": false, "name": "mu"})"));
  EXPECT_EQ(params[1],
            workspace_writer_test_parse(R"({"constraint": {"type": "Gamma"}, "fixed": false, "name": "g"})"));
  EXPECT_EQ(params[2], workspace_writer_test_parse(R"({"auxdata": [1.0], "bounds": [[0.0, 10.0]], "fixed": true,
      "constraint": {"rel_uncertainty": 0.3, "type": "LogNormal"}, "inits": [1.0], "name": "x",
      "sigmas": [0.1]})"));
  // Declared order in the text form.
  const std::string text = workspace_to_pretty_text(ws);
  // The indentation is part of the match. A setting's fields sit six levels deep, through root,
  // measurements, measurement, config, parameters and setting, which at two spaces each gives 12
  // spaces, with the closing brace at 10.
  EXPECT_NE(text.find("{\n            \"name\": \"mu\",\n            \"fixed\": false\n          }"), std::string::npos)
      << text;
  EXPECT_LT(text.find("\"inits\""), text.find("\"bounds\""));
  // rfind is needed because "constraint" occurs twice. The first one belongs to "g", which stands
  // before "x" and its "sigmas", so a plain find would make this comparison fail.
  EXPECT_LT(text.find("\"sigmas\""), text.rfind("\"constraint\""));
}

// JSON has no literal for infinity or NaN, so each such number becomes null in its own place and
// the list around it keeps its length. For example, lo_data {9.0, NaN} is written as [9.0, null].
TEST(WorkspaceWriter, ModifierDataByKindAndNonFiniteAsNull) {
  const Workspace ws = one_sample(
      {
          Modifier::NormFactor{"mu", std::nullopt},
          Modifier::Lumi{"lumi", workspace_writer_test_parse(R"({"b": 1, "a": [2, 3.5]})")},
          Modifier::NormSys{"ns", {std::numeric_limits<double>::infinity(), 0.9}},
          Modifier::HistoSys{"hs", {{11.0, 2.0}, {9.0, kNaN}}},
          Modifier::ShapeSys{"ss", {1.0, 0.5}},
          Modifier::StatError{"staterror_SR", {}},
          Modifier::TemplateMorphing{"tm", {{{1.0}, {}}}},
          Modifier::ShapeFactor{"sf", JsonValue(5)},
      },
      {10.0, kNaN});
  const auto value = *ws.to_value();
  const auto& sample = value["channels"][0]["samples"][0];
  EXPECT_EQ(sample["data"], workspace_writer_test_parse("[10.0, null]"));
  // The shape of "data" depends on the kind: null for a factor without data, an object for normsys
  // and histosys, a bare list for shapesys and staterror, and free JSON for lumi and shapefactor.
  // An empty staterror list stays [] instead of turning into null, and so does an empty inner
  // coefficient list.
  const JsonValue want = workspace_writer_test_parse(R"([
      {"data": null, "name": "mu", "type": "normfactor"},
      {"data": {"a": [2, 3.5], "b": 1}, "name": "lumi", "type": "lumi"},
      {"data": {"hi": null, "lo": 0.9}, "name": "ns", "type": "normsys"},
      {"data": {"hi_data": [11.0, 2.0], "lo_data": [9.0, null]}, "name": "hs", "type": "histosys"},
      {"data": [1.0, 0.5], "name": "ss", "type": "shapesys"},
      {"data": [], "name": "staterror_SR", "type": "staterror"},
      {"data": {"coefficients": [[1.0], []]}, "name": "tm", "type": "template_morphing"},
      {"data": 5, "name": "sf", "type": "shapefactor"}])");
  EXPECT_EQ(sample["modifiers"], want);
  // Integral contents print as doubles; integers held in free data stay integers.
  const std::string text = sorted_text(ws);
  // The text is checked as well as the tree because it shows whether a number was written as 10.0
  // or as 10.
  EXPECT_NE(text.find("10.0,\n"), std::string::npos);
  // The comma and line break follow the 5 because "name" sorts after "data" within the modifier.
  EXPECT_NE(text.find("\"data\": 5,\n"), std::string::npos);
  // A normsys with a null factor no longer reads as normsys (the sample's
  // null bin content would not read at all, so it is left out here).
  Workspace finite = ws;
  // The copy leaves the original workspace untouched and replaces only the bin contents. The
  // infinite hi factor of the normsys is still there and is written as null.
  finite.channels[0].samples[0].data = {10.0, 1.0};
  const auto back = Workspace::deserialize(sorted_text(finite));
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  // Index 2 is the normsys. Its null hi does not make the whole read fail; the entry is kept as
  // Unknown, so a non-finite factor loses its kind on a round trip.
  EXPECT_EQ(back->channels[0].samples[0].modifiers[2].kind(), Modifier::Kind::Unknown);
}

TEST(WorkspaceWriter, UnknownModifierIsWrittenAsHeldWithSortedKeys) {
  // The keys are deliberately given out of order, so sorted output cannot come from merely
  // repeating the input.
  const JsonValue held = workspace_writer_test_parse(R"({"type": "custom", "zeta": 1, "name": "n", "alpha": [1, -2]})");
  const Workspace ws = one_sample({Modifier::Unknown{held}});
  const std::string text = workspace_to_pretty_text(ws);
  const auto alpha = text.find("\"alpha\"");
  // Name and type are searched together with their values, because the channel and the sample
  // write a "name" key too.
  const auto name = text.find("\"name\": \"n\"");
  const auto type = text.find("\"type\": \"custom\"");
  const auto zeta = text.find("\"zeta\"");
  // Even in the declared-order text, the keys of an Unknown modifier come sorted: alpha, name,
  // type, zeta. A typed modifier would put its type first.
  EXPECT_TRUE(alpha < name && name < type && type < zeta) << text;
  EXPECT_EQ((*ws.to_value())["channels"][0]["samples"][0]["modifiers"][0], held);
}

TEST(WorkspaceWriter, BothFormsDescribeOneValueAndRoundTripThroughTheReader) {
  // All numbers here are finite on purpose. A null in place of a factor would bring the normsys
  // back as Unknown, and the equality with the original workspace would fail.
  Workspace ws = one_sample({Modifier::HistoSys{"h", {{1.0, 2.0}, {0.5, 1.5}}}, Modifier::NormSys{"n", {1.1, 0.9}},
                             Modifier::StatError{"staterror_SR", {0.1, 0.2}}});
  ws.measurements.push_back({"meas", {"mu", {{.name = "mu", .inits = {1.0}, .bounds = {{0.0, 5.0}}}}}});
  const auto tree = *ws.to_value();
  const std::string declared = workspace_to_pretty_text(ws);
  // Key order plays no part in comparing parsed objects, so this proves equal content. The order
  // itself has to be checked on the text below.
  EXPECT_EQ(workspace_writer_test_parse(declared), tree);

  // Declared order: channels, observations, measurements, version; a
  // modifier as type, name, data.
  EXPECT_LT(declared.find("\"observations\""), declared.find("\"measurements\""));
  EXPECT_LT(declared.find("\"type\": \"histosys\""), declared.find("\"name\": \"h\""));

  // The reader must accept both key orders and build the same workspace from each.
  for (const std::string& text : {declared, core::json::json_to_string_pretty(tree)}) {
    const auto back = Workspace::deserialize(text);
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    EXPECT_EQ(*back, ws);
    // Writing the re-read workspace again and comparing texts also catches a change in how a
    // number is printed, such as 10 in place of 10.0.
    EXPECT_EQ(core::json::json_to_string_pretty(*back->to_value()), core::json::json_to_string_pretty(tree));
  }
}

}  // namespace
}  // namespace qx::translate::pyhf
