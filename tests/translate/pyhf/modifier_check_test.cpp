// Damaged modifiers of known kinds: the workspace still reads (the element
// is kept whole), but the check names channel, sample, modifier, kind and
// the field that breaks the rule. Elements of other kinds pass.
#include "translate/pyhf/modifier_check.hpp"

#include <gtest/gtest.h>

namespace qx::translate::pyhf {
namespace {

// Pastes `element` unescaped as the second and last modifier of the only sample, so callers find
// it with back(). The well-formed "mu" before it shows that the check goes on past modifiers that
// pass. If reading fails, the test is marked failed and an empty workspace is returned.
Workspace with_modifier(const std::string& element) {
  const std::string doc = R"({"channels": [{"name": "SR", "samples": [{"name": "sig", "data": [1, 2],
      "modifiers": [{"name": "mu", "type": "normfactor", "data": null}, )" +
                          element + R"(]}]}], "observations": [{"name": "SR", "data": [1, 2]}],
      "measurements": [{"name": "m", "config": {"poi": "mu", "parameters": []}}], "version": "1.0.0"})";
  auto ws = Workspace::deserialize(doc);
  EXPECT_TRUE(ws.has_value()) << element;
  return ws ? std::move(*ws) : Workspace{};
}

TEST(ModifierCheck, DamagedKnownKindsNameTheField) {
  struct Case {
    const char* element;
    const char* message;  // after "channel 'SR', sample 'sig', "
  };
  // The rows cover the object form, integer types (1 is normsys) and the positional form. Where
  // the name is missing or not a string, the message shows it as ''. Field paths count from 0, so
  // the "2" in [1, "2"] is 'data.lo_data[1]'.
  const Case cases[] = {
      {R"({"name": "n", "type": "normsys", "data": {"hi": 1.1}})",
       "modifier 'n' of type 'normsys': field 'data.lo' is missing"},
      {R"({"name": "n", "type": "normsys", "data": {"hi": null, "lo": 0.9}})",
       "modifier 'n' of type 'normsys': field 'data.hi' must be a number, not null"},
      {R"({"name": "n", "type": "normsys", "data": [1.1]})",
       "modifier 'n' of type 'normsys': field 'data' must hold 2 values (\"hi\" and \"lo\"), not 1"},
      {R"({"name": "n", "type": 1, "data": "x"})",
       "modifier 'n' of type 'normsys': field 'data' must be an object with \"hi\" and \"lo\", not string"},
      {R"({"name": "h", "type": "histosys"})", "modifier 'h' of type 'histosys': field 'data' is missing"},
      {R"({"name": "h", "type": "histosys", "data": {"hi_data": [1, 2], "lo_data": [1, "2"]}})",
       "modifier 'h' of type 'histosys': field 'data.lo_data[1]' must be a number, not string"},
      {R"({"name": "s", "type": "staterror", "data": [0.1, null]})",
       "modifier 's' of type 'staterror': field 'data[1]' must be a number, not null"},
      {R"({"name": "s", "type": "shapesys"})", "modifier 's' of type 'shapesys': field 'data' is missing"},
      {R"({"name": "t", "type": "template_morphing", "data": {"coefficients": [[1], 2]}})",
       "modifier 't' of type 'template_morphing': field 'data.coefficients[1]' must be an array of numbers, not "
       "number"},
      {R"({"type": "lumi"})", "modifier '' of type 'lumi': field 'name' is missing"},
      {R"({"name": 7, "type": "shapefactor"})",
       "modifier '' of type 'shapefactor': field 'name' must be a string, not number"},
      {R"(["normsys", "n"])",
       "modifier 'n' of type 'normsys': the positional form must hold 3 values (type, name, data), not 2"},
      {R"(["staterror", "s", [1, true]])",
       "modifier 's' of type 'staterror': field 'data[1]' must be a number, not boolean"},
  };
  for (const auto& c : cases) {
    const Workspace ws = with_modifier(c.element);
    // The empty fallback of with_modifier has no channels, so this stops the test before the
    // indexing below.
    ASSERT_EQ(ws.channels.size(), 1u);
    // The reader does not report the damage; it keeps the element as Unknown. Only the separate
    // check turns it into an error, so code that skips the check sees no failure.
    EXPECT_TRUE(ws.channels[0].samples[0].modifiers.back().is<Modifier::Unknown>()) << c.element;
    const auto checked = check_known_modifiers(ws);
    ASSERT_FALSE(checked.has_value()) << c.element;
    EXPECT_EQ(checked.error().to_string(), std::string("Validation error: channel 'SR', sample 'sig', ") + c.message)
        << c.element;
  }
}

TEST(ModifierCheck, OtherKindsAndWellFormedModifiersPass) {
  // Three ways to pass. The types "NormSys", 8 (one past the last number, 7) and "custom_kind"
  // name no known kind, so their data is not looked at. 42 has no type at all. The last two are
  // well formed: ["lumi", "L"] may stop after the name, while the same short form of normsys is an
  // error in the test above.
  for (const char* element : {
           R"({"name": "n", "type": "NormSys", "data": {"hi": 1.1}})",  // not a known type text
           R"({"name": "n", "type": 8, "data": {}})",
           R"({"name": "n", "type": "custom_kind", "data": [1, 2]})",
           R"(42)",
           R"({"name": "n", "type": "normsys", "data": {"hi": 1.1, "lo": 0.9}})",
           R"(["lumi", "L"])",
       }) {
    const auto checked = check_known_modifiers(with_modifier(element));
    // The streamed text is evaluated only when the expectation fails, so error() is not called on
    // a successful result.
    EXPECT_TRUE(checked.has_value()) << element << ": " << checked.error().to_string();
  }
}

}  // namespace
}  // namespace qx::translate::pyhf
