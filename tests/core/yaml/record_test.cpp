// Records, enumerations, free-form values, paths and positions, and the
// whole-document failures of the configuration readers.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit_fixture.hpp"

namespace qx::core::yaml::kit_test {
namespace {

enum class Kind { Data, Mc };
enum class SystType { Norm, Weight, Tree };

const Enum<Kind>& yaml_describe(Tag<Kind>) {
  static const auto e = enumeration<Kind>().unit("data", Kind::Data).unit("mc", Kind::Mc);
  return e;
}

const Enum<SystType>& yaml_describe(Tag<SystType>) {
  static const auto e = enumeration<SystType>()
                            .unit("norm", SystType::Norm)
                            .unit("weight", SystType::Weight)
                            .unit("tree", SystType::Tree);
  return e;
}

struct Item {
  std::string name;
  Kind kind = Kind::Data;
  bool flag = false;
  std::optional<std::string> note;
  std::string label = "unset";
};

const Record<Item>& yaml_describe(Tag<Item>) {
  static const auto r = record<Item>("struct Item")
                            .field("name", &Item::name)
                            .field("kind", &Item::kind)
                            .field("flag", &Item::flag, defaulted)
                            .field("note", &Item::note)
                            .field("label", &Item::label, default_to(std::string("fallback")));
  return r;
}

struct Outer {
  std::string id;
  std::vector<Item> items;
  std::optional<Item> extra;
  std::vector<Value> any;
  std::string poi;
};

const Record<Outer>& yaml_describe(Tag<Outer>) {
  static const auto r = record<Outer>("struct Outer")
                            .field("id", &Outer::id)
                            .field("items", &Outer::items, defaulted)
                            .field("extra", &Outer::extra)
                            .field("any", &Outer::any, defaulted)
                            .field("Poi", &Outer::poi, defaulted)
                            .also("POI");
  return r;
}

struct NoRequired {
  bool enabled = true;
  std::vector<std::string> steps;
};

const Record<NoRequired>& yaml_describe(Tag<NoRequired>) {
  static const auto r = record<NoRequired>("struct NoRequired")
                            .field("enabled", &NoRequired::enabled, defaulted)
                            .field("steps", &NoRequired::steps, defaulted);
  return r;
}

TEST(YamlRecords, KeysInAnyOrderAndDefaults) {
  auto r = read_document<Outer>(
      "items:\n"
      "  - {kind: mc, name: a}\n"
      "  - name: b\n"
      "    kind: data\n"
      "    flag: TRUE\n"
      "    note: hi\n"
      "    label: x\n"
      "id: top\n"
      "POI: mu\n");
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(r->id, "top");
  ASSERT_EQ(r->items.size(), 2u);
  EXPECT_EQ(r->items[0].name, "a");
  EXPECT_EQ(r->items[0].kind, Kind::Mc);
  EXPECT_FALSE(r->items[0].flag);
  EXPECT_FALSE(r->items[0].note.has_value());
  EXPECT_EQ(r->items[0].label, "fallback");
  EXPECT_TRUE(r->items[1].flag);
  EXPECT_EQ(r->items[1].note, std::optional<std::string>("hi"));
  EXPECT_EQ(r->items[1].label, "x");
  EXPECT_FALSE(r->extra.has_value());
  EXPECT_EQ(r->poi, "mu");

  // A record without required fields takes all its defaults from an empty value.
  auto empty = read_v<NoRequired>("");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->enabled);
  EXPECT_TRUE(empty->steps.empty());
}

TEST(YamlRecords, FailuresNameTheRecordNodeOrTheValue) {
  const struct {
    const char* text;
    const char* message;
  } rows[] = {
      // The first absent required key in declaration order, at the mapping.
      {"id: x\nitems:\n  - {flag: true}\n", "items[0]: missing field `name` at line 3 column 5"},
      {"id: x\nitems:\n  - note: n\n    kind: mc\n", "items[0]: missing field `name` at line 3 column 5"},
      {"id: x\nitems:\n  - name: n\n", "items[0]: missing field `kind` at line 3 column 5"},
      // An empty value is an empty mapping: a bare dash, or a tagged empty node
      // where an optional record stands (an untagged one would be none).
      {"id: x\nextra: !local\n", "extra: missing field `name` at line 2 column 8"},
      {"id: x\nitems:\n  -\n", "items[0]: missing field `name` at line 3 column 4"},
      // A known key twice, even with equal values, at the mapping's start.
      {"id: x\nitems: [{name: a, kind: mc, name: a}]\n", "items[0]: duplicate field `name` at line 2 column 9"},
      {"id: x\nPoi: a\nPOI: b\n", "duplicate field `Poi`"},
      // Null, quoted empty text, scalars and sequences are no record.
      {"id: x\nextra: {name: a, kind: mc}\nitems: [~]\n",
       "items[0]: invalid type: unit value, expected struct Item at line 3 column 9"},
      {"id: x\nitems: ['']\n", "items[0]: invalid type: string \"\", expected struct Item at line 2 column 9"},
      {"id: x\nitems: [[a]]\n", "items[0]: invalid type: sequence, expected struct Item at line 2 column 9"},
      {"id: x\nitems: [7]\n", "items[0]: invalid type: integer `7`, expected struct Item at line 2 column 9"},
      // A key no field takes, at its own path and position, with the nearest
      // known name (any spelling of a field counts), or the known names.
      {"id: x\nitems: [{name: a, kind: mc, flg: true}]\n",
       "items[0].flg: unknown key `flg` (did you mean `flag`?) at line 2 column 29"},
      {"id: x\nPOi: mu\n", "POi: unknown key `POi` (did you mean `Poi`?) at line 2 column 1"},
      {"id: x\nunknown: [1, {deep: [2]}]\n",
       "unknown: unknown key `unknown` (expected one of `id`, `items`, `extra`, `any`, `Poi`, `POI`) at line 2 column 1"},
      {"id: x\n<<: {items: []}\n",
       "<<: unknown key `<<` (expected one of `id`, `items`, `extra`, `any`, `Poi`, `POI`) at line 2 column 1"},
      // A key that is a collection.
      {"id: x\n[a]: 1\n", "invalid type: sequence, expected field identifier at line 2 column 1"},
      {"id: x\nextra: {{a: 1}: 2}\n", "extra: invalid type: map, expected field identifier at line 2 column 9"},
      // The root: no path prefix, and no position at line 1 column 1.
      {"items: []\n", "missing field `id`"},
      {"- a\n", "invalid type: sequence, expected struct Outer"},
      {"~\n", "invalid type: unit value, expected struct Outer"},
  };
  for (const auto& row : rows) EXPECT_EQ(read_error<Outer>(row.text), row.message) << row.text;
}

TEST(YamlRecords, FlowAndBlockFormsAndAliasesReadTheSame) {
  auto block = read_document<Outer>("id: x\nextra:\n  name: a\n  kind: mc\n");
  auto flow = read_document<Outer>("{id: x, extra: {name: a, kind: mc}}");
  auto json = read_document<Outer>(R"({"id": "x", "extra": {"name": "a", "kind": "mc"}})");
  auto alias = read_document<Outer>("any: [&b {name: a, kind: mc}]\nid: x\nextra: *b\n");
  for (const auto* r : {&block, &flow, &json, &alias}) {
    ASSERT_TRUE(r->has_value()) << r->error().to_string();
    ASSERT_TRUE((*r)->extra.has_value());
    EXPECT_EQ((*r)->extra->name, "a");
    EXPECT_EQ((*r)->extra->kind, Kind::Mc);
  }
  // Through an alias a failure keeps the path of the alias and the position
  // of the anchored node.
  EXPECT_EQ(read_error<Outer>("any: [&b {name: a, kind: mc, flag: 1}]\nid: x\nextra: *b\n"),
            "extra.flag: invalid type: integer `1`, expected a boolean at line 1 column 36");
}

TEST(YamlEnumerations, NamesAndLocalTags) {
  const struct {
    const char* text;
    Kind kind;
  } reads[] = {{"mc", Kind::Mc},  {"'mc'", Kind::Mc},  {"\"data\"", Kind::Data},
               {"!mc", Kind::Mc}, {"!mc ~", Kind::Mc}, {"!data null", Kind::Data}};
  for (const auto& row : reads) EXPECT_EQ(read_v<Kind>(row.text), row.kind) << row.text;

  const struct {
    const char* text;
    const char* message;
  } rows[] = {
      {"MC", "unknown variant `MC`, expected `data` or `mc`"},
      {"''", "unknown variant ``, expected `data` or `mc`"},
      {"!MC", "unknown variant `MC`, expected `data` or `mc`"},
      {"!mc x", "invalid type: string \"x\", expected unit"},
      {"!mc ''", "invalid type: string \"\", expected unit"},
      {"[mc]", "invalid type: sequence, expected a YAML tag starting with '!'"},
      {"{mc: ~}", "invalid type: map, expected a YAML tag starting with '!'"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(v_error<Kind>(row.text), std::string("v: ") + row.message + " at line 1 column 4") << row.text;
  }
  EXPECT_EQ(v_error<SystType>("shape"),
            "v: unknown variant `shape`, expected one of `norm`, `weight`, `tree` at line 1 column 4");
  EXPECT_EQ(read_v<SystType>("tree"), SystType::Tree);
}

TEST(YamlFreeFormValues, KeepTheResolvedValueAndItsTags) {
  auto r = read_document<Outer>(
      "id: x\n"
      "any:\n"
      "  - {kind: smooth_histosys, params: {method: kernel, width: 2, scale: 1.5}}\n"
      "  - ~\n"
      "  - [true, '3', -4]\n"
      "  - !custom {a: 1}\n");
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  ASSERT_EQ(r->any.size(), 4u);
  const Value& step = r->any[0];
  EXPECT_EQ(*step.find("kind"), Value::string("smooth_histosys"));
  EXPECT_EQ(*step.find("params")->find("width"), Value::unsigned_integer(2));
  EXPECT_EQ(*step.find("params")->find("scale"), Value::floating(1.5));
  EXPECT_TRUE(r->any[1].is_null());
  EXPECT_EQ(r->any[2], Value::sequence({Value::boolean(true), Value::string("3"), Value::integer(-4)}));
  EXPECT_EQ(r->any[3].tag(), std::optional<std::string>("!custom"));
  EXPECT_EQ(read_error<Outer>("id: x\nany: [{n: !!int abc}]\n"),
            "any[0].n: the value `abc` does not fit the tag !!int at line 2 column 11");
}

// A text of `depth` flow sequences inside one another under a key of the
// root mapping (which is the first level).
std::string nested(std::size_t depth) {
  return "id: x\nany: " + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "\n";
}

TEST(YamlDocuments, WholeDocumentFailures) {
  // One document only, even when the first is complete.
  EXPECT_EQ(read_error<Outer>("id: x\n---\nid: y\n"),
            "deserializing from YAML containing more than one document is not supported");
  // The first document is read before the second is refused.
  EXPECT_EQ(read_error<Outer>("items: []\n---\n"), "missing field `id`");
  EXPECT_EQ(read_error<Outer>("id: x\nitems: 5\n---\nid: y\n"),
            "items: invalid type: integer `5`, expected a sequence at line 2 column 8");
  // 128 nested levels are read, the 129th fails at its own position.
  EXPECT_TRUE(read_document<Outer>(nested(128)).has_value());
  EXPECT_EQ(read_error<Outer>(nested(129)), "recursion limit exceeded at line 2 column 133");
  EXPECT_EQ(read_error<Outer>("id: x\nany: " + std::string(200, '[')),
            "recursion limit exceeded at line 2 column 133");
  // Syntax errors: problem, position, context (its position only when it
  // differs).
  EXPECT_EQ(read_error<Outer>("id: [1, 2\n"),
            "did not find expected ',' or ']' at line 2 column 1, while parsing a flow sequence at line 1 column 5");
  EXPECT_EQ(read_error<Outer>("id: *nope\n"), "unknown anchor at line 1 column 5");
  EXPECT_EQ(read_error<Outer>("a: &a [1, *a]\n"), "unknown anchor at line 1 column 11");
}

TEST(YamlDocuments, TextsWithoutContent) {
  for (const char* text : {"", "# only a comment\n", "\n\n"}) {
    EXPECT_EQ(read_error<Outer>(text), "missing field `id`") << '"' << text << '"';
    EXPECT_EQ(read_error<std::string>(text), "EOF while parsing a value") << '"' << text << '"';
    EXPECT_EQ(read_error<bool>(text), "EOF while parsing a value") << '"' << text << '"';
    EXPECT_EQ(read_error<Kind>(text), "EOF while parsing a value") << '"' << text << '"';
    auto none = read_document<std::optional<std::string>>(text);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
    auto list = read_document<std::vector<std::string>>(text);
    ASSERT_TRUE(list.has_value());
    EXPECT_TRUE(list->empty());
  }
  // An explicit empty document is an empty value, not the end of the input.
  auto empty = read_document<std::string>("---\n");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, "");
}

// Nine levels of nine aliases each would copy 9^9 values.
std::string alias_bomb() {
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x]\n";
  for (char level = 'b'; level <= 'i'; ++level) {
    const char prev = static_cast<char>(level - 1);
    bomb += std::string(1, level) + ": &" + level + " [";
    for (int i = 0; i < 9; ++i) bomb += std::string(i ? ", *" : "*") + prev;
    bomb += "]\n";
  }
  return bomb;
}

TEST(YamlDocuments, AliasExpansionCountsEveryCopiedValue) {
  EXPECT_EQ(read_error<Outer>(alias_bomb()), "repetition limit exceeded");
  // Four levels of ten aliases copy about 12,000 values from about 60 parse
  // events: far below the loader's absolute bound, but more than 100 copies
  // per event. Counting one per alias would let this through.
  std::string doubling = "id: x\na0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int level = 1; level <= 4; ++level) {
    const std::string prev = "a" + std::to_string(level - 1);
    const std::string name = "a" + std::to_string(level);
    doubling += name + ": &" + name + " [";
    for (int i = 0; i < 10; ++i) doubling += (i ? ", *" : "*") + prev;
    doubling += "]\n";
  }
  EXPECT_EQ(read_error<Outer>(doubling), "repetition limit exceeded");
  // Ordinary reuse passes.
  EXPECT_TRUE(read_document<Outer>("id: x\nany: [&b {x: 1, y: [2, 3]}, *b, *b, *b]\n").has_value());
}

}  // namespace
}  // namespace qx::core::yaml::kit_test
